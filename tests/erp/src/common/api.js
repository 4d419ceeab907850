// JSON calls to the test ERP's server.
async function call(method, path, body) {
  const res = await fetch(path, {
    method,
    credentials: 'same-origin',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let json = {};
  try {
    json = await res.json();
  } catch (e) {
    json = { ok: false, message: `HTTP ${res.status}` };
  }
  if (res.status === 401) {
    window.location.assign(`/login?next=${encodeURIComponent(window.location.pathname + window.location.search)}`);
  }
  return json;
}

export const api = {
  drafts: (mode) => call('GET', `/api/drafts?mode=${encodeURIComponent(mode)}`),
  draft: (mode, id) => call('GET', `/api/draft?mode=${encodeURIComponent(mode)}&id=${encodeURIComponent(id)}`),
  categories: () => call('GET', '/api/categories'),
  options: (kind) => call('GET', `/api/options?kind=${encodeURIComponent(kind)}`),
  saveCategory: (mode, id, body) => call('POST', `/api/category?mode=${encodeURIComponent(mode)}&id=${encodeURIComponent(id)}`, body),
  save: (mode, id, body) => call('POST', `/api/save?mode=${encodeURIComponent(mode)}&id=${encodeURIComponent(id)}`, body),
};

export function delay(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
