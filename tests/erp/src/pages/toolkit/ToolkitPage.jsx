// A page of generic widgets for the element toolkit's tests: covered button, hover menu,
// new-tab links, hidden template copies, re-rendered and late elements, inputs and lists, a
// button whose cover leaves under the pointer, a long-text area that counts its key and input
// events, a native select whose texts and values cross, a controlled Ant Design number box, and
// batch-edit entries whose dialog is a real Ant Design Modal (its OK button renders 确 定), and,
// with the flag `ph_select`, an Ant Design select whose placeholder a step names (its text takes
// no pointer events: the select's search input lies under it); `ph_select=busy` keeps the select
// under a spinning Spin, whose mask takes every press.
import React, { useEffect, useState } from 'react';
import { Checkbox, ConfigProvider, InputNumber, Modal, Select, Spin } from 'antd';
import { flag, flagMs } from '../../common/boot';

function useCounter() {
  const [n, setN] = useState(0);
  return [n, () => setN((x) => x + 1)];
}

// The SKU table's batch-edit entries: each opens the same dialog with the 20-character switch;
// 确定 records the entry with the switch's state.
const BATCH_ENTRIES = ['SKU名称', 'SKU编码', '申报名称'];

function BatchEdit() {
  const [entry, setEntry] = useState(null);
  const [trim, setTrim] = useState(false);
  const [done, setDone] = useState([]);
  return (
    <div id="tk-batch">
      {BATCH_ENTRIES.map((name) => (
        <a key={name} className="tk-batch-edit" onClick={() => { setTrim(false); setEntry(name); }}>
          批量编辑{name}
        </a>
      ))}
      <span id="tk-batch-done" className="tk-echo">{done.join(',')}</span>
      <Modal
        title="批量编辑"
        open={entry !== null}
        className="tk-batch-modal"
        okText="确定"
        cancelText="取消"
        onOk={() => { setDone((d) => [...d, `${entry}:${trim ? 1 : 0}`]); setEntry(null); }}
        onCancel={() => setEntry(null)}
      >
        <p>{entry}</p>
        <Checkbox checked={trim} onChange={(e) => setTrim(e.target.checked)}>超出20字符时自动移除字符</Checkbox>
      </Modal>
    </div>
  );
}

const CHEMICAL_OPTIONS = [
  { value: 'none', label: '无(none)' },
  { value: 'svhc', label: '含高关注物质(SVHC)' },
];

function PlaceholderSelect() {
  const shape = flag('ph_select', '').trim().toLowerCase();
  const [value, setValue] = useState(undefined);
  if (shape === '' || shape === '0' || shape === 'off') return null;
  const select = (
    <Select id="tk-ph-select" className="tk-ph-select" placeholder="请选择" style={{ width: 260 }}
      value={value} onChange={setValue} options={CHEMICAL_OPTIONS} />
  );
  return (
    <section className="tk-block" id="tk-block-ph-select">
      <h3 className="tk-block-title">高关注化学品</h3>
      {shape === 'busy' ? <Spin spinning>{select}</Spin> : select}
      <span id="tk-ph-select-echo" className="tk-echo">{value || ''}</span>
    </section>
  );
}

function Block({ title, children, id }) {
  return (
    <section className="tk-block" id={id}>
      <h3 className="tk-block-title">{title}</h3>
      {children}
    </section>
  );
}

export default function ToolkitPage() {
  const [covered, clickCovered] = useCounter();
  const [overlay, clickOverlay] = useCounter();
  const [plain, clickPlain] = useCounter();
  const [hoverOpen, setHoverOpen] = useState(false);
  const [hoverClicks, clickHover] = useCounter();
  const [copyShown, clickCopyShown] = useCounter();
  const [copyHidden, clickCopyHidden] = useCounter();
  const [version, setVersion] = useState(1);
  const [delayedShown, setDelayedShown] = useState(false);
  const [controlled, setControlled] = useState('初始值');
  const [selectValue, setSelectValue] = useState('a');
  const [, setTick] = useState(0);
  const hideTimer = React.useRef(null);
  const [shieldUp, setShieldUp] = useState(true);
  const [shielded, clickShielded] = useCounter();
  const [longKeys, countLongKey] = useCounter();
  const [longInputs, countLongInput] = useCounter();
  const [longInputType, setLongInputType] = useState('');
  const [orderValue, setOrderValue] = useState('x');
  const [numberValue, setNumberValue] = useState(3);

  useEffect(() => {
    const t = setTimeout(() => setDelayedShown(true), flagMs('delay', 1000));
    return () => clearTimeout(t);
  }, []);

  useEffect(() => {
    const every = flagMs('rerender_every', 0);
    if (every <= 0) return undefined;
    const t = setInterval(() => setVersion((v) => v + 1), every);
    return () => clearInterval(t);
  }, []);

  // Regular re-render, so that the controlled input shows its state again.
  useEffect(() => {
    const t = setInterval(() => setTick((x) => x + 1), flagMs('rerender_ms', 250));
    return () => clearInterval(t);
  }, []);

  const openHover = () => {
    clearTimeout(hideTimer.current);
    setHoverOpen(true);
  };
  const closeHover = () => {
    clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setHoverOpen(false), 200);
  };

  return (
    <ConfigProvider>
      <div className="toolkit-page">
        <h2>工具页</h2>
        <PlaceholderSelect />

        <Block title="计数按钮" id="tk-block-click">
          <button id="tk-click-btn" type="button" onClick={clickPlain}>点击计数</button>
          <span id="tk-click-count" className="tk-count">{plain}</span>
        </Block>

        <Block title="被遮挡的按钮" id="tk-block-covered">
          <div className="tk-covered-box">
            <button id="tk-covered-btn" type="button" onClick={clickCovered}>被遮挡的按钮</button>
            <div id="tk-overlay" className="tk-overlay" onClick={clickOverlay} />
          </div>
          <div>按钮点击 <span id="tk-covered-count" className="tk-count">{covered}</span> 遮罩点击 <span id="tk-overlay-count" className="tk-count">{overlay}</span></div>
        </Block>

        <Block title="悬停菜单" id="tk-block-hover">
          <div className="tk-hover-wrap" onMouseEnter={openHover} onMouseLeave={closeHover}>
            <span id="tk-hover-trigger" className="tk-hover-trigger">悬停显示菜单</span>
            <div id="tk-hover-menu" className="tk-hover-menu" style={{ display: hoverOpen ? 'block' : 'none' }}>
              <a id="tk-hover-item-1" className="tk-hover-item" onClick={clickHover}>菜单项一</a>
              <a id="tk-hover-item-2" className="tk-hover-item">菜单项二</a>
            </div>
          </div>
          <div>菜单项点击 <span id="tk-hover-count" className="tk-count">{hoverClicks}</span></div>
        </Block>

        <Block title="新标签页" id="tk-block-tabs">
          <a id="tk-blank-link" href="/toolkit/child" target="_blank" rel="opener">打开新标签页</a>
          {' '}
          <a id="tk-self-close-link" href={`/toolkit/self-close?after=${flagMs('close_after', 300)}`} target="_blank" rel="opener">打开会自动关闭的标签页</a>
        </Block>

        <Block title="隐藏模板副本" id="tk-block-copies">
          <div className="tk-menu-copy tk-menu-template" style={{ display: 'none' }}>
            <button type="button" className="tk-copy-btn" onClick={clickCopyHidden}>复制链接</button>
          </div>
          <div className="tk-menu-copy">
            <button type="button" className="tk-copy-btn" onClick={clickCopyShown}>复制链接</button>
          </div>
          <div>显示副本点击 <span id="tk-copy-count" className="tk-count">{copyShown}</span> 隐藏副本点击 <span id="tk-copy-hidden-count" className="tk-count">{copyHidden}</span></div>
          <div className="tk-multi" style={{ display: 'none' }}>第一项</div>
          <div className="tk-multi" style={{ visibility: 'hidden' }}>第二项</div>
          <div className="tk-multi">第三项</div>
          <div id="tk-hidden-el" style={{ display: 'none' }}>隐藏元素</div>
          <div id="tk-zero-size" style={{ width: 0, height: 0, overflow: 'hidden' }}>零尺寸元素</div>
        </Block>

        <Block title="重新渲染" id="tk-block-rerender">
          <button id="tk-rerender-btn" type="button" onClick={() => setVersion((v) => v + 1)}>重新渲染</button>
          <div key={version} id="tk-rerender-target" className="tk-rerender-target" data-version={version}>第 {version} 版</div>
        </Block>

        <Block title="延迟出现" id="tk-block-delayed">
          {delayedShown ? <div id="tk-delayed" className="tk-delayed">延迟出现的元素</div> : <div className="tk-waiting">等待中…</div>}
        </Block>

        <Block title="输入" id="tk-block-inputs">
          <div><input id="tk-text-input" type="text" placeholder="普通输入框" /></div>
          <div>
            <input id="tk-controlled-input" type="text" value={controlled} onChange={(e) => setControlled(e.target.value)} />
            <span id="tk-controlled-echo" className="tk-echo">{controlled}</span>
          </div>
          <div><textarea id="tk-textarea" rows={3} cols={60} placeholder="长文本" /></div>
          <div>
            <select id="tk-native-select" value={selectValue} onChange={(e) => setSelectValue(e.target.value)}>
              <option value="a">苹果</option>
              <option value="b">香蕉</option>
              <option value="c">橙子</option>
            </select>
            <span id="tk-select-echo" className="tk-echo">{selectValue}</span>
          </div>
        </Block>

        <Block title="移开指针后可点的按钮" id="tk-block-shield">
          <div style={{ position: 'relative', display: 'inline-block' }}>
            <button id="tk-shield-btn" type="button" onClick={clickShielded}>遮罩下的按钮</button>
            {shieldUp ? (
              <div id="tk-shield" onMouseMove={() => setShieldUp(false)}
                style={{ position: 'absolute', left: 0, top: 0, right: 0, bottom: 0, background: 'rgba(0,0,0,0.06)', zIndex: 2 }} />
            ) : null}
          </div>
          <span id="tk-shield-count" className="tk-count">{shielded}</span>
        </Block>

        <Block title="长文本与受控数字" id="tk-block-long">
          <div>
            <textarea id="tk-long-textarea" rows={3} cols={60} placeholder="详情 HTML"
              onKeyDown={countLongKey}
              onInput={(e) => { countLongInput(); setLongInputType((e.nativeEvent && e.nativeEvent.inputType) || 'plain'); }} />
            <div>按键 <span id="tk-long-keys" className="tk-count">{longKeys}</span>
              输入事件 <span id="tk-long-inputs" className="tk-count">{longInputs}</span>
              末次类型 <span id="tk-long-input-type" className="tk-echo">{longInputType}</span></div>
          </div>
          <div>
            <select id="tk-select-order" value={orderValue} onChange={(e) => setOrderValue(e.target.value)}>
              <option value="x">1</option>
              <option value="1">二</option>
              <option value="z">三</option>
              <option value="w">四</option>
            </select>
            <span id="tk-select-order-echo" className="tk-echo">{orderValue}</span>
          </div>
          <div>
            <InputNumber id="tk-number-input" className="g-form-component" value={numberValue}
              onChange={(v) => setNumberValue(v)} style={{ width: 160 }} />
            <span id="tk-number-echo" className="tk-echo">{numberValue === null || numberValue === undefined ? '' : String(numberValue)}</span>
          </div>
        </Block>

        <Block title="批量编辑" id="tk-block-batch">
          <BatchEdit />
        </Block>

        <Block title="列表" id="tk-block-lists">
          <ul id="tk-list">
            <li className="tk-list-item" data-v="一">甲</li>
            <li className="tk-list-item">乙</li>
            <li className="tk-list-item" data-v="三">丙</li>
          </ul>
          <div id="tk-input-list">
            <input className="tk-list-input" defaultValue="值一" />
            <input className="tk-list-input" defaultValue="值二" />
          </div>
        </Block>

        <div className="tk-spacer" />
        <div id="tk-far" className="tk-far">页面底部的元素</div>
      </div>
    </ConfigProvider>
  );
}
