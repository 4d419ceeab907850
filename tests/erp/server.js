#!/usr/bin/env node
'use strict';
// The test ERP's HTTP server: serves the bundled pages, keeps the server-side state
// (drafts per mode, saves, login) and offers the test-control endpoints.
//
//   node tests/erp/server.js [--port N] [--verbose] [--no-stdin-watch]
//
// Binds 127.0.0.1 only, prints exactly one line "ERP_LISTENING http://127.0.0.1:<port>" on
// stdout once it listens, and exits when stdin closes or on SIGTERM/SIGINT.

const http = require('http');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const crypto = require('crypto');
const { URL } = require('url');
const data = require('./lib/data');

const ROOT = __dirname;
const DIST = path.join(ROOT, 'dist');
const STATIC = path.join(ROOT, 'static');

function parseArgs(argv) {
  const opts = { port: 0, verbose: false, stdinWatch: true };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--port' && i + 1 < argv.length) {
      opts.port = Number(argv[i + 1]);
      i += 1;
    } else if (a.startsWith('--port=')) {
      opts.port = Number(a.slice('--port='.length));
    } else if (a === '--verbose') {
      opts.verbose = true;
    } else if (a === '--no-stdin-watch') {
      opts.stdinWatch = false;
    } else {
      process.stderr.write(`erp: unknown argument ${a}\n`);
      process.exit(2);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
    process.stderr.write('erp: --port needs a number from 0 to 65535\n');
    process.exit(2);
  }
  return opts;
}

const opts = parseArgs(process.argv.slice(2));

// ---------------------------------------------------------------------------------------
// Server-side state

let state;
let token;
let autoLogin;
let loggedIn;
let config;
// List fetches failed since the flags were last set (`drafts_fetch_fail`).
let fetchFailsSinceConfig = 0;

function reset({ login = true } = {}) {
  state = data.makeInitialState();
  // Saved drafts the lists still show (`saved_linger_fetches`): {mode, draft, index, left}.
  state.lingering = [];
  state.list_fetches_failed = 0;
  token = crypto.randomBytes(12).toString('hex');
  autoLogin = login;
  loggedIn = login;
  config = { flags: {} };
  fetchFailsSinceConfig = 0;
}
reset();

function modeOf(key) {
  return Object.prototype.hasOwnProperty.call(data.MODES, key) ? data.MODES[key] : null;
}

function findDraft(modeKey, id) {
  const list = state.drafts[modeKey] || [];
  const index = list.findIndex((d) => d.id === id);
  return index < 0 ? null : { draft: list[index], index };
}

function draftSummary(d) {
  return {
    id: d.id,
    title: d.title,
    product_id: d.product_id,
    source_url: d.source_url,
    shop: d.shop,
    skus: d.skus.map((s) => s.code),
    price: d.skus.length ? d.skus[0].price : 0,
    image: d.images[0] || '',
    category_flow: d.category_flow,
    category_mapped: d.category_mapped,
    fail_save: d.fail_save,
    created_at: d.created_at,
  };
}

function truthy(v) {
  if (v === undefined || v === null) return false;
  const s = String(v).trim().toLowerCase();
  return s !== '' && s !== '0' && s !== 'false' && s !== 'no' && s !== 'off';
}

// ---------------------------------------------------------------------------------------
// HTTP helpers

function send(res, status, body, headers = {}) {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
  res.writeHead(status, { 'Content-Length': buf.length, 'Cache-Control': 'no-store', ...headers });
  res.end(buf);
}

function sendJson(res, status, obj, headers = {}) {
  send(res, status, JSON.stringify(obj), { 'Content-Type': 'application/json; charset=utf-8', ...headers });
}

function redirect(res, location, headers = {}) {
  send(res, 302, '', { Location: location, ...headers });
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > 5 * 1024 * 1024) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readJson(req) {
  const text = await readBody(req);
  if (!text.trim()) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? v : {};
  } catch (e) {
    const err = new Error('invalid JSON body');
    err.status = 400;
    throw err;
  }
}

function parseCookies(req) {
  const out = {};
  const header = req.headers.cookie || '';
  for (const part of header.split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = part.slice(i + 1).trim();
  }
  return out;
}

function sessionCookie() {
  return `erp_session=${token}; Path=/; HttpOnly; SameSite=Lax`;
}

function hasSession(req) {
  return parseCookies(req).erp_session === token;
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// Page flags: the server's configured flags overlaid by the page address's query.
const NON_FLAG_KEYS = new Set(['id', 'mode', '__login', 'next']);

function pageFlags(url) {
  const flags = { ...config.flags };
  for (const [k, v] of url.searchParams) if (!NON_FLAG_KEYS.has(k)) flags[k] = v;
  return flags;
}

// Query text of the flags given on this page's address, carried to the pages it opens.
function carryQuery(url) {
  const p = new URLSearchParams();
  for (const [k, v] of url.searchParams) if (!NON_FLAG_KEYS.has(k)) p.append(k, v);
  return p.toString();
}

function pageHtml(title, boot) {
  const json = JSON.stringify(boot).replace(/</g, '\\u003c');
  return `<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>${escapeHtml(title)}</title>
${assetHash('antd.css') ? `<link rel="stylesheet" href="${assetUrl('antd.css')}">\n` : ''}<link rel="stylesheet" href="${assetUrl('erp.css')}">
</head>
<body>
<div id="root"></div>
<script>window.__ERP__ = ${json};</script>
<script src="${assetUrl('app.js')}"></script>
</body>
</html>
`;
}

function renderPage(res, url, page, extra = {}, headers = {}) {
  const mode = extra.mode ? data.MODES[extra.mode] : null;
  const titles = {
    'draft-list': '草稿箱',
    'category-mapping': '分类映射',
    'product-edit': '编辑产品',
    toolkit: '工具页',
  };
  const boot = {
    page,
    flags: pageFlags(url),
    carry: carryQuery(url),
    modes: Object.fromEntries(Object.entries(data.MODES).map(([k, m]) => [k, { label: m.label, list: m.list, base: m.base }])),
    ...extra,
  };
  const title = `${titles[page] || page}${mode ? ` - ${mode.label}` : ''}`;
  send(res, 200, pageHtml(title, boot), { 'Content-Type': 'text/html; charset=utf-8', ...headers });
}

// ---------------------------------------------------------------------------------------
// Static files

const MIME = {
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.html': 'text/html; charset=utf-8',
};

// The bundle and the style sheet are addressed by their content, as the real ERP addresses its
// built assets: "/static/app.js?v=<hash>" never changes, so the browser keeps it (and its compiled
// code) between page loads instead of fetching and compiling a megabyte of script each time.
const ASSET_FILES = {
  'app.js': path.join(DIST, 'app.js'),
  'antd.css': path.join(DIST, 'antd.css'),
  'erp.css': path.join(STATIC, 'erp.css'),
};
const assetHashes = {};
function assetHash(name) {
  if (!(name in assetHashes)) {
    try {
      assetHashes[name] = crypto.createHash('sha256').update(fs.readFileSync(ASSET_FILES[name])).digest('hex').slice(0, 16);
    } catch (e) {
      assetHashes[name] = '';
    }
  }
  return assetHashes[name];
}
function assetUrl(name) {
  const v = assetHash(name);
  return v ? `/static/${name}?v=${v}` : `/static/${name}`;
}

function serveFile(res, file, url) {
  fs.readFile(file, (err, buf) => {
    if (err) {
      send(res, 404, 'not found', { 'Content-Type': 'text/plain; charset=utf-8' });
      return;
    }
    const headers = { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' };
    const name = path.basename(file);
    if (url && ASSET_FILES[name] === file && url.searchParams.get('v') === assetHash(name)) {
      headers['Cache-Control'] = 'public, max-age=31536000, immutable';
    }
    send(res, 200, buf, headers);
  });
}

const IMAGE_COLORS = ['#e57373', '#64b5f6', '#81c784', '#ffb74d', '#ba68c8', '#4db6ac', '#a1887f'];

// A small raster picture (PNG, one colour per name) for pages whose scripts read naturalWidth.
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function productImagePng(name, side = 200) {
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  const hex = name.toLowerCase().includes('addimg') ? '#f0f0f0' : IMAGE_COLORS[h % IMAGE_COLORS.length];
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const row = Buffer.alloc(1 + side * 3);
  for (let x = 0; x < side; x += 1) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: side }, () => row));
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function productImageSvg(name) {
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  const color = IMAGE_COLORS[h % IMAGE_COLORS.length];
  const label = escapeHtml(name);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="800" height="800" viewBox="0 0 800 800">
<rect width="800" height="800" fill="${color}"/>
<circle cx="400" cy="360" r="180" fill="#ffffff" fill-opacity="0.6"/>
<text x="400" y="680" font-size="64" text-anchor="middle" fill="#222" font-family="sans-serif">${label}</text>
</svg>
`;
}

// ---------------------------------------------------------------------------------------
// Routes

function listRoute(pathname) {
  for (const [key, m] of Object.entries(data.MODES)) {
    if (pathname === m.list) return { mode: key, kind: 'list' };
    if (pathname === `${m.base}/modifyCategory`) return { mode: key, kind: 'mapping' };
    if (pathname === `${m.base}/productCategory`) return { mode: key, kind: 'mapping' };
    if (pathname === `${m.base}/edit`) return { mode: key, kind: 'edit' };
  }
  return null;
}

function loginPage(next) {
  const n = escapeHtml(next);
  return `<!doctype html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>登录</title><link rel="stylesheet" href="${assetUrl('erp.css')}"></head>
<body class="login-page">
<form class="login-box" method="get" action="/login/submit">
  <h2>ERP 登录</h2>
  <input type="hidden" name="next" value="${n}">
  <label>账号 <input id="login-user" name="user" value="tester" autocomplete="off"></label>
  <label>密码 <input id="login-password" type="password" name="password" value="" autocomplete="off"></label>
  <button id="login-btn" class="login-btn" type="submit">登录</button>
</form>
</body>
</html>
`;
}

function safeNext(raw) {
  const next = typeof raw === 'string' ? raw : '';
  // Only paths on this server: no scheme, no host, no protocol-relative form.
  if (!next.startsWith('/') || next.startsWith('//') || next.startsWith('/\\')) return data.MODES.self.list;
  return next;
}

function gate(req, res, url, isApi) {
  if (hasSession(req)) return { ok: true, headers: {} };
  if (autoLogin || url.searchParams.get('__login') === '1') {
    loggedIn = true;
    return { ok: true, headers: { 'Set-Cookie': sessionCookie() } };
  }
  if (isApi) {
    sendJson(res, 401, { ok: false, message: '未登录' });
  } else {
    // Some login pages carry the list path unencoded in `next` (login_raw_next), so their own
    // address holds the list keyword.
    const target = encodeURIComponent(url.pathname + url.search);
    const next = truthy(pageFlags(url).login_raw_next) ? target.replace(/%2F/gi, '/') : target;
    redirect(res, `/login?next=${next}`);
  }
  return { ok: false };
}

async function handleTestControl(req, res, url) {
  const p = url.pathname;
  if (p === '/__ping') return sendJson(res, 200, { ok: true });
  if (p === '/__state' && req.method === 'GET') {
    return sendJson(res, 200, {
      logged_in: loggedIn,
      auto_login: autoLogin,
      config,
      counts: Object.fromEntries(Object.entries(state.drafts).map(([k, v]) => [k, v.length])),
      drafts: state.drafts,
      saves: state.saves,
      save_attempts: state.save_attempts,
      category_saves: state.category_saves,
      list_fetches_failed: state.list_fetches_failed,
    });
  }
  if (p === '/__reset' && req.method === 'POST') {
    const login = url.searchParams.has('login') ? truthy(url.searchParams.get('login')) : true;
    reset({ login });
    return sendJson(res, 200, { ok: true, logged_in: loggedIn });
  }
  if (p === '/__logout' && req.method === 'POST') {
    token = crypto.randomBytes(12).toString('hex');
    autoLogin = false;
    loggedIn = false;
    return sendJson(res, 200, { ok: true });
  }
  if (p === '/__config' && req.method === 'POST') {
    const body = await readJson(req);
    const flags = body.flags && typeof body.flags === 'object' ? body.flags : {};
    config.flags = {};
    for (const [k, v] of Object.entries(flags)) config.flags[k] = String(v);
    fetchFailsSinceConfig = 0;
    return sendJson(res, 200, { ok: true, config });
  }
  return sendJson(res, 404, { ok: false, message: 'unknown test endpoint' });
}

async function handleApi(req, res, url, headers) {
  const p = url.pathname;
  const modeKey = url.searchParams.get('mode') || '';
  const id = url.searchParams.get('id') || '';

  if (p === '/api/drafts' && req.method === 'GET') {
    const mode = modeOf(modeKey);
    if (!mode) return sendJson(res, 400, { ok: false, message: '未知模式' }, headers);
    // Flag drafts_fetch_fail=<n>: the next n list fetches after the flags were set fail, as a
    // busy ERP's do.
    if (fetchFailsSinceConfig < Number(config.flags.drafts_fetch_fail || 0)) {
      fetchFailsSinceConfig += 1;
      state.list_fetches_failed += 1;
      return sendJson(res, 500, { ok: false, message: '系统繁忙，获取草稿列表失败，请稍后重试' }, headers);
    }
    // A saved draft the list still shows (saved_linger_fetches) stands where it stood.
    const shown = state.drafts[modeKey].slice();
    const lingering = state.lingering.filter((l) => l.mode === modeKey).sort((a, b) => a.index - b.index);
    for (const l of lingering) {
      shown.splice(Math.min(l.index, shown.length), 0, l.draft);
      l.left -= 1;
    }
    state.lingering = state.lingering.filter((l) => l.left > 0);
    // Flag drafts_upto=<n>: the lists show only the drafts of initial rows 1 to n.
    const upto = Number(config.flags.drafts_upto || 0);
    const list = upto > 0 ? shown.filter((d) => d.row <= upto) : shown;
    const shops = data.SHOPS.map((name) => ({ name, count: list.filter((d) => d.shop === name).length }));
    let drafts = list.map(draftSummary);
    // Flag source_ids=mixed: source ids with capital letters, as other marketplaces write them.
    if (config.flags.source_ids === 'mixed') {
      drafts = drafts.map((d) => ({ ...d, source_url: d.source_url.replace(/([?&]id=)(\d+)/, '$1Ab$2') }));
    }
    return sendJson(res, 200, { ok: true, mode: modeKey, label: mode.label, total: list.length, shops, drafts }, headers);
  }
  if (p === '/api/draft' && req.method === 'GET') {
    const found = findDraft(modeKey, id);
    if (!found) return sendJson(res, 404, { ok: false, message: '草稿不存在或已被处理' }, headers);
    const draft = data.withImagesAtLeast(found.draft, Number(config.flags.images_min || 0));
    return sendJson(res, 200, { ok: true, draft }, headers);
  }
  if (p === '/api/categories' && req.method === 'GET') {
    return sendJson(res, 200, { ok: true, categories: data.CATEGORIES, variant_theme_options: data.VARIANT_THEME_OPTIONS }, headers);
  }
  if (p === '/api/options' && req.method === 'GET') {
    const kind = url.searchParams.get('kind') || '';
    if (kind === 'freight') return sendJson(res, 200, { ok: true, options: data.freightTemplates() }, headers);
    const compliance = data.complianceOptions();
    if (Object.prototype.hasOwnProperty.call(compliance, kind)) {
      return sendJson(res, 200, { ok: true, options: compliance[kind] }, headers);
    }
    return sendJson(res, 404, { ok: false, message: 'unknown option list' }, headers);
  }
  if (p === '/api/category' && req.method === 'POST') {
    const body = await readJson(req);
    const found = findDraft(modeKey, id);
    if (!found) return sendJson(res, 404, { ok: false, message: '草稿不存在或已被处理' }, headers);
    const category = typeof body.category === 'string' ? body.category.trim() : '';
    if (!category) return sendJson(res, 400, { ok: false, message: '请先选择分类' }, headers);
    found.draft.category = category;
    found.draft.category_mapped = true;
    found.draft.variant_map = body.variant_map && typeof body.variant_map === 'object' ? body.variant_map : {};
    const record = (v) => (v && typeof v === 'object' ? v : {});
    state.category_saves.push({
      mode: modeKey, id, category, variant_map: found.draft.variant_map,
      variant_values: record(body.variant_values), variant_ticks: record(body.variant_ticks), at: new Date().toISOString(),
    });
    return sendJson(res, 200, { ok: true }, headers);
  }
  if (p === '/api/save' && req.method === 'POST') {
    const body = await readJson(req);
    const found = findDraft(modeKey, id);
    const form = body.form && typeof body.form === 'object' ? body.form : {};
    const flags = body.flags && typeof body.flags === 'object' ? body.flags : {};
    if (!found) {
      state.save_attempts.push({ mode: modeKey, id, ok: false, reason: 'missing', at: new Date().toISOString() });
      return sendJson(res, 404, { ok: false, message: '草稿不存在或已被处理' }, headers);
    }
    const forced = flags.fail_save !== undefined && truthy(flags.fail_save);
    if (found.draft.fail_save || forced) {
      const reason = found.draft.fail_save ? 'draft' : 'flag';
      state.save_attempts.push({ mode: modeKey, id, ok: false, reason, form, at: new Date().toISOString() });
      return sendJson(res, 200, {
        ok: false,
        message: '保存失败：SKU编码与已有产品重复，请修改后重试',
        form: String(flags.fail_save || '').toLowerCase() === 'modal' ? 'modal' : 'toast',
      }, headers);
    }
    state.drafts[modeKey].splice(found.index, 1);
    // Flag saved_linger_fetches=<n>: the lists keep showing the saved draft for their next n
    // fetches (an ERP whose list drops a saved draft a moment late).
    const linger = Number(config.flags.saved_linger_fetches || 0);
    if (linger > 0) state.lingering.push({ mode: modeKey, draft: found.draft, index: found.index, left: linger });
    const record = { mode: modeKey, id, title: found.draft.title, row: found.index + 1, form, at: new Date().toISOString() };
    state.saves.push(record);
    state.save_attempts.push({ mode: modeKey, id, ok: true, reason: '', form, at: record.at });
    // `session_expires_after_saves=<n>`: the session expires once n drafts were saved (the save
    // itself still goes through), as /__logout does.
    const expireAfter = Number(config.flags.session_expires_after_saves || 0);
    if (expireAfter > 0 && state.saves.length >= expireAfter) {
      token = crypto.randomBytes(12).toString('hex');
      autoLogin = false;
      loggedIn = false;
    }
    return sendJson(res, 200, { ok: true }, headers);
  }
  return sendJson(res, 404, { ok: false, message: 'unknown api' }, headers);
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const p = url.pathname;

  if (p.startsWith('/__')) return handleTestControl(req, res, url);

  if (p === '/static/app.js' || p === '/static/app.js.map' || p === '/static/antd.css') {
    return serveFile(res, path.join(DIST, path.basename(p)), url);
  }
  if (p.startsWith('/static/pic/')) {
    const name = decodeURIComponent(p.slice('/static/pic/'.length)).replace(/\.png$/, '');
    if (!/^[A-Za-z0-9_-]{1,80}$/.test(name)) return send(res, 404, 'not found');
    return send(res, 200, productImagePng(name), { 'Content-Type': 'image/png' });
  }
  if (p.startsWith('/static/img/')) {
    const name = decodeURIComponent(p.slice('/static/img/'.length)).replace(/\.svg$/, '');
    if (!/^[A-Za-z0-9_-]{1,64}$/.test(name)) return send(res, 404, 'not found');
    return send(res, 200, productImageSvg(name), { 'Content-Type': 'image/svg+xml' });
  }
  if (p.startsWith('/static/')) {
    const rel = p.slice('/static/'.length);
    if (!/^[A-Za-z0-9_.-]+$/.test(rel) || rel.startsWith('.')) return send(res, 404, 'not found');
    return serveFile(res, path.join(STATIC, rel), url);
  }

  if (p === '/favicon.ico') return send(res, 204, '');

  if (p === '/login' && req.method === 'GET') {
    return send(res, 200, loginPage(safeNext(url.searchParams.get('next'))), { 'Content-Type': 'text/html; charset=utf-8' });
  }
  if (p === '/login/submit') {
    loggedIn = true;
    return redirect(res, safeNext(url.searchParams.get('next')), { 'Set-Cookie': sessionCookie() });
  }
  if (p === '/api/login' && req.method === 'POST') {
    loggedIn = true;
    return sendJson(res, 200, { ok: true }, { 'Set-Cookie': sessionCookie() });
  }
  if (p === '/logout') {
    token = crypto.randomBytes(12).toString('hex');
    autoLogin = false;
    loggedIn = false;
    return redirect(res, '/login', { 'Set-Cookie': 'erp_session=; Path=/; Max-Age=0' });
  }

  if (p === '/' || p === '/index.html') {
    const links = Object.entries(data.MODES)
      .map(([k, m]) => `<li><a href="${m.list}">${escapeHtml(m.label)} 草稿箱</a> (${k})</li>`)
      .join('\n');
    return send(res, 200, `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>测试 ERP</title></head><body><h1>测试 ERP</h1><ul>\n${links}\n<li><a href="/toolkit">工具页</a></li></ul></body></html>`, { 'Content-Type': 'text/html; charset=utf-8' });
  }

  if (p === '/source/item.html') {
    const offer = escapeHtml(url.searchParams.get('id') || '');
    return send(res, 200, `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>货源 ${offer}</title></head><body><h1 id="offer-title">货源商品 ${offer}</h1></body></html>`, { 'Content-Type': 'text/html; charset=utf-8' });
  }

  if (p === '/toolkit') return renderPage(res, url, 'toolkit');
  if (p === '/widgets/attr-area') return renderPage(res, url, 'attr-area');
  if (p === '/widgets/selects') return renderPage(res, url, 'selects');
  if (p === '/widgets/price-form') return renderPage(res, url, 'price-form');
  if (p === '/widgets/sku-video') return renderPage(res, url, 'sku-video');
  if (p === '/toolkit/child') {
    return send(res, 200, '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>子页面</title></head><body><h1 id="child-title">子页面</h1></body></html>', { 'Content-Type': 'text/html; charset=utf-8' });
  }
  if (p === '/toolkit/self-close') {
    const after = Math.max(0, Math.min(60000, Number(url.searchParams.get('after')) || 300));
    return send(res, 200, `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>自动关闭</title></head><body><h1 id="self-close-title">此标签页即将关闭</h1><script>setTimeout(function(){window.close();}, ${after});</script></body></html>`, { 'Content-Type': 'text/html; charset=utf-8' });
  }

  if (p.startsWith('/api/')) {
    const g = gate(req, res, url, true);
    if (!g.ok) return undefined;
    return handleApi(req, res, url, g.headers);
  }

  const route = listRoute(p);
  if (route) {
    const g = gate(req, res, url, false);
    if (!g.ok) return undefined;
    const mode = data.MODES[route.mode];
    if (route.kind === 'list') return renderPage(res, url, 'draft-list', { mode: route.mode }, g.headers);
    const id = url.searchParams.get('id') || '';
    if (route.kind === 'mapping') return renderPage(res, url, 'category-mapping', { mode: route.mode, id }, g.headers);
    // The edit address of a draft that still needs the mapping page leads there first.
    const found = findDraft(route.mode, id);
    const flags = pageFlags(url);
    const flow = flags['edit.flow'] || flags.flow || (found ? found.draft.category_flow : '');
    if (found && !found.draft.category_mapped && flow === 'mapping') {
      const q = new URLSearchParams(url.search);
      q.delete('__login');
      const mappingPath = truthy(flags.mapping_alt) ? 'productCategory' : 'modifyCategory';
      return redirect(res, `${mode.base}/${mappingPath}?${q.toString()}`, g.headers);
    }
    return renderPage(res, url, 'product-edit', { mode: route.mode, id, attrForms: data.ATTR_FORMS, provinces: data.PROVINCES }, g.headers);
  }

  return send(res, 404, 'not found', { 'Content-Type': 'text/plain; charset=utf-8' });
}

// ---------------------------------------------------------------------------------------
// Start-up

if (!fs.existsSync(path.join(DIST, 'app.js'))) {
  process.stderr.write('erp: dist/app.js is missing; run "npm ci && npm run build" in tests/erp\n');
  process.exit(1);
}

const server = http.createServer((req, res) => {
  if (opts.verbose) process.stderr.write(`erp: ${req.method} ${req.url}\n`);
  handle(req, res).catch((err) => {
    const status = err && err.status ? err.status : 500;
    if (status >= 500) process.stderr.write(`erp: ${req.method} ${req.url} failed: ${err && err.stack ? err.stack : err}\n`);
    if (!res.headersSent) sendJson(res, status, { ok: false, message: String(err && err.message ? err.message : err) });
    else res.destroy();
  });
});

// Keep-alive connections from the browser must not hold the process open at exit.
const sockets = new Set();
server.on('connection', (s) => {
  sockets.add(s);
  s.on('close', () => sockets.delete(s));
});

function shutdown(code) {
  server.close();
  for (const s of sockets) s.destroy();
  process.exit(code);
}

server.on('error', (err) => {
  process.stderr.write(`erp: cannot listen: ${err.message}\n`);
  process.exit(1);
});

server.listen(opts.port, '127.0.0.1', () => {
  process.stdout.write(`ERP_LISTENING http://127.0.0.1:${server.address().port}\n`);
});

process.on('SIGTERM', () => shutdown(0));
process.on('SIGINT', () => shutdown(0));
if (opts.stdinWatch) {
  process.stdin.on('end', () => shutdown(0));
  process.stdin.on('close', () => shutdown(0));
  process.stdin.on('error', () => shutdown(0));
  process.stdin.resume();
}
