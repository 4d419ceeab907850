// Build step (run under node, not part of the page bundle): renders every Ant Design component
// once on the server and writes the style sheet they register to dist/antd.css, with the map of
// style paths Ant Design reads on the client. A page that loads this sheet takes each component's
// styles from it instead of generating and injecting them on every page load; a component whose
// styles are not in the sheet still generates its own at run time, as before.
import fs from 'node:fs';
import path from 'node:path';
import React from 'react';
import { renderToString } from 'react-dom/server';
import * as antd from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { createCache, extractStyle, StyleProvider } from '@ant-design/cssinjs';

const { ConfigProvider, Form, Input, Menu, Select, message, notification } = antd;

// Components that need a context of their own to render (lower-case exports are no components).
const SKIP = new Set(['ConfigProvider', 'Grid', 'Tour']);

// A few components draw more of their parts with these props than with none.
const EXTRA = [
  <Form key="form"><Form.Item label="x" name="x" help="x"><Input /></Form.Item></Form>,
  <Menu key="menu" items={[{ key: 'a', label: 'a' }]} />,
  <Select key="select-multi" mode="multiple" value={['a']} options={[{ value: 'a', label: 'a' }]} />,
  <Input.TextArea key="textarea" />,
  <Input.Search key="search" />,
  <message._InternalPanelDoNotUseOrYouWillBeFired key="message" content="x" />,
  <notification._InternalPanelDoNotUseOrYouWillBeFired key="notification" message="x" />,
];

function nodesOf(name, Comp) {
  const Panel = Comp._InternalPanelDoNotUseOrYouWillBeFired;
  const nodes = [];
  if (Panel) nodes.push(<Panel key={`${name}-panel`} />);
  if (name === 'Dropdown') nodes.push(<Comp key={name} menu={{ items: [] }}><span /></Comp>);
  else nodes.push(<Comp key={name} />);
  return nodes;
}

const cache = createCache();
const render = (node) => {
  try {
    renderToString(
      <StyleProvider cache={cache}>
        <ConfigProvider locale={zhCN}>{node}</ConfigProvider>
      </StyleProvider>,
    );
  } catch (e) {
    // a component that cannot render without its context contributes nothing
  }
};
for (const [name, Comp] of Object.entries(antd)) {
  if (SKIP.has(name) || name[0] !== name[0].toUpperCase()) continue;
  if (typeof Comp !== 'function' && !(Comp && typeof Comp === 'object' && Comp.$$typeof)) continue;
  for (const node of nodesOf(name, Comp)) render(node);
}
EXTRA.forEach(render);

const out = process.argv[2] || path.join('dist', 'antd.css');
fs.writeFileSync(out, extractStyle(cache, { plain: true }));
