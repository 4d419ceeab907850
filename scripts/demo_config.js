#!/usr/bin/env node
// The demo config document of scripts/run.sh: node demo_config.js <document> <ERP address>
//
// A missing document is written as the demo: every mode's required settings filled, a short
// batch (3 products from row 1), one second between steps, smart category on in self mode, and
// the run setting erp_base_url of every mode pointing at the test ERP. An existing document keeps
// everything; only its modes' erp_base_url entries take the new address. A document that does not
// parse is left alone (the program reports it when it loads it) and the script fails.
// Writes go through a temporary file and a rename.
'use strict';

const fs = require('fs');
const path = require('path');

function demoDocument(url) {
  const common = {
    erp_base_url: url,
    shop_name: '全部',
    start_position: '1',
    product_count: '3',
    step_wait_time: '1',
  };
  return {
    _saved_at: new Date().toISOString().replace('T', ' ').slice(0, 19),
    _config_name: 'default',
    active_mode: 'self',
    profiles: {
      self: {
        ...common,
        product_category: '厨房用品',
        template_name: '家居通用模板',
        wholesale_quantity: '2',
        wholesale_discount: '5',
        smart_category_auto: '1',
      },
      full: { ...common, brand_name: 'DemoBrand', category_pick_mode: 'smart', product_category: '厨房用品' },
      haituo: { ...common, brand_name: 'DemoBrand', product_category: '厨房用品' },
    },
    shared: {},
  };
}

function main() {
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
    for (const mode of ['self', 'full', 'haituo']) {
      if (!doc.profiles[mode] || typeof doc.profiles[mode] !== 'object') doc.profiles[mode] = {};
      doc.profiles[mode].erp_base_url = url;
    }
  } else {
    doc = demoDocument(url);
  }
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(tmp, JSON.stringify(doc, null, 2) + '\n', { encoding: 'utf8', mode: 0o600 });
  fs.renameSync(tmp, file);
}

main();
