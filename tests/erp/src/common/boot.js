// What the server put into the page: page key, mode, draft id, flags, mode table.
export const boot = window.__ERP__ || { page: '', flags: {}, carry: '', modes: {} };

// Short key of this page, used for page-scoped flags such as "edit.slow" or "list.slow".
const PAGE_KEYS = { 'draft-list': 'list', 'category-mapping': 'mapping', 'product-edit': 'edit', toolkit: 'toolkit' };
export const pageKey = PAGE_KEYS[boot.page] || boot.page;

// A flag value: "<page>.<name>" wins over "<name>".
export function flag(name, fallback = '') {
  const flags = boot.flags || {};
  let v = flags[`${pageKey}.${name}`];
  if (v === undefined || v === null) v = flags[name];
  return v === undefined || v === null ? fallback : String(v);
}

// A switch flag; `fallback` is its value when the flag is not given at all.
export function flagOn(name, fallback = false) {
  const s = flag(name, fallback ? '1' : '').trim().toLowerCase();
  return s !== '' && s !== '0' && s !== 'false' && s !== 'no' && s !== 'off';
}

// Whether antd spaces a two-character button label ("保 存" rather than "保存"). The real ERP does
// either: antd's default spaces them, a page may turn that off. The flag `btn_space` (on/off)
// forces one form on every such button; without it each button keeps its page's own form.
export function buttonSpace(pageDefault = true) {
  const raw = flag('btn_space', '').trim();
  if (raw === '') return pageDefault;
  return flagOn('btn_space');
}

export function flagMs(name, fallback) {
  const raw = flag(name, '');
  if (raw === '') return fallback;
  const n = Number(raw);
  return Number.isFinite(n) && n >= 0 ? n : fallback;
}

export function flagList(name) {
  return flag(name)
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
}

export function modeInfo(mode = boot.mode) {
  return (boot.modes && boot.modes[mode]) || { label: '', list: '/', base: '/' };
}

// Address of another page of the same mode, with the flags of this page carried along.
export function pageUrl(path, params = {}) {
  const q = new URLSearchParams(boot.carry || '');
  for (const [k, v] of Object.entries(params)) q.set(k, v);
  const s = q.toString();
  return s ? `${path}?${s}` : path;
}

export function editUrl(mode, id) {
  return pageUrl(`${modeInfo(mode).base}/edit`, { id });
}

export function mappingUrl(mode, id) {
  const p = flagOn('mapping_alt') ? 'productCategory' : 'modifyCategory';
  return pageUrl(`${modeInfo(mode).base}/${p}`, { id });
}
