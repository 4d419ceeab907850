#!/usr/bin/env node
// The demo config document of scripts/run.sh: node demo_config.js <document> <ERP address>
//
// A missing document is written as the demo: every mode takes every setting its example stage
// files need from tests/erp/stages/example_config.json (the settings the end-to-end tests run
// with), then a short batch (3 products from row 1) and the run setting erp_base_url of every
// mode pointing at the test ERP. An existing document keeps everything; only its modes'
// erp_base_url entries take the new address. A document that does not parse is left alone (the
// program reports it when it loads it) and the script fails.
// Writes go through a temporary file and a rename.
//
// Then sets the test ERP's page flags of the demo (DEMO_ERP_FLAGS): every draft carries at least
// five source pictures, as a seller's draft has them for the four-grid main picture the modes
// make (a four-grid picture and five main pictures).
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const MODES = ['self', 'full', 'haituo'];
const DEMO_ERP_FLAGS = { images_min: '5' };

function exampleSettings() {
  const file = path.join(__dirname, '..', 'tests', 'erp', 'stages', 'example_config.json');
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function demoDocument(url) {
  const example = exampleSettings();
  const profiles = {};
  for (const mode of MODES) {
    profiles[mode] = {
      ...(example[mode] || {}),
      erp_base_url: url,
      start_position: '1',
      product_count: '3',
    };
  }
  return {
    _saved_at: new Date().toISOString().replace('T', ' ').slice(0, 19),
    _config_name: 'default',
    active_mode: 'self',
    profiles,
    shared: {},
  };
}

// POST /__config of the test ERP at url with the demo's flags; rejects with the reason.
function setErpFlags(url) {
  const body = JSON.stringify({ flags: DEMO_ERP_FLAGS });
  return new Promise((resolve, reject) => {
    const req = http.request(new URL('/__config', url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      timeout: 10000,
    }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`HTTP ${res.statusCode}`))));
    });
    req.on('timeout', () => req.destroy(new Error('no answer within 10 s')));
    req.on('error', reject);
    req.end(body);
  });
}

async function main() {
  const [file, url] = process.argv.slice(2);
  if (!file || !url) {
    process.stderr.write('usage: demo_config.js <document> <ERP address>\n');
    process.exit(2);
  }
  let doc;
  if (fs.existsSync(file)) {
    try {
      doc = JSON.parse(fs.readFileSync(file, 'utf8').replace(/^\uFEFF/, ''));
    } catch (e) {
      process.stderr.write(`demo_config: ${file} is not valid JSON (${e.message}); left unchanged\n`);
      process.exit(1);
    }
    if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
      process.stderr.write(`demo_config: ${file} is not a JSON object; left unchanged\n`);
      process.exit(1);
    }
    if (!doc.profiles || typeof doc.profiles !== 'object') doc.profiles = {};
    for (const mode of MODES) {
      if (!doc.profiles[mode] || typeof doc.profiles[mode] !== 'object') doc.profiles[mode] = {};
      doc.profiles[mode].erp_base_url = url;
    }
  } else {
    doc = demoDocument(url);
  }
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(tmp, JSON.stringify(doc, null, 2) + '\n', { encoding: 'utf8', mode: 0o600 });
  fs.renameSync(tmp, file);
  try {
    await setErpFlags(url);
  } catch (e) {
    process.stderr.write(`demo_config: the test ERP at ${url} did not take the demo's flags (${e.message})\n`);
    process.exit(1);
  }
}

main();
