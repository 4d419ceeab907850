// Entry of the bundle: picks the page that the server named in window.__ERP__.
import React from 'react';
import { createRoot } from 'react-dom/client';
import { PAGES } from './pages';
import { boot } from './common/boot';

const Page = PAGES[boot.page];
const root = createRoot(document.getElementById('root'));
root.render(Page ? <Page /> : <div className="erp-error">未知页面: {String(boot.page)}</div>);
