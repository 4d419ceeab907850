// The 区域调价 card: the pricing method (调价方式), the regional price template select (its
// dropdown filters by a 请输入模板名称 box), the 调价区域 select-all box over a hand-written
// checklist of the 115 countries, and the Excel快速编辑 button whose Ant Design dropdown (a
// portal under body; item ids antd's own, rc-menu-uuid-…-copy and …-paste) holds two
// items. 复制 puts the regional sheet (the SKU columns, then one column per ticked country, or
// the first six without any ticked; a row per SKU) on the clipboard from its click handler (and
// in window.__erpClipboard); 粘贴 opens a modal with a paste box whose 导入 records the pasted
// text (window.__regionalImport and onImport). onChange reports method, template and countries.
// Flags: regional_template=<name> shows that template at the start, regional_template_locked=1
// makes the template select ignore picks, regional_countries=all starts with every country
// ticked, regional_no_all=1 leaves the select-all box out, regional_all_dead=1 makes the select-all
// box tick itself only (the countries stay as they were, as when the page's handler fails),
// regional_copy_dead=1 makes 复制 put nothing on the clipboard, regional_paste_dead=1 makes the
// paste box keep its text empty whatever is pasted.
import React, { useState } from 'react';
import { Button, Checkbox, Dropdown, Input, Modal, Select } from 'antd';
import { REGIONAL_PRICE_COUNTRIES } from './regionalCountries';
import { flag } from './boot';

export const REGIONAL_COUNTRIES = ['俄罗斯', '西班牙', '法国', '巴西', '美国', '韩国'];
export const REGIONAL_TEMPLATES = ['默认区域模板', '欧洲加价模板', '俄罗斯专用模板'];

export function regionalSheet(skus, countries = REGIONAL_COUNTRIES) {
  const header = ['颜色', '尺码', ...countries].join('\t');
  const rows = skus.map((s) => [s.color || '', s.size || '', ...countries.map(() => '')].join('\t'));
  return [header, ...rows].join('\n');
}

function copyText(text) {
  window.__erpClipboard = text;
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  document.body.removeChild(area);
}

export default function RegionalPriceCard({ skus, onImport, onChange }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [method, setMethod] = useState(undefined);
  const [template, setTemplate] = useState(flag('regional_template', '') || undefined);
  const locked = flag('regional_template_locked', '') === '1';
  const [filter, setFilter] = useState('');
  const [ticked, setTicked] = useState(
    flag('regional_countries', '') === 'all' ? REGIONAL_PRICE_COUNTRIES.map(([c]) => c) : []);
  const report = (over) => {
    if (onChange) onChange({ method, template, countries: ticked, ...over });
  };
  const deadAll = flag('regional_all_dead', '') === '1';
  const copyDead = flag('regional_copy_dead', '') === '1';
  const pasteDead = flag('regional_paste_dead', '') === '1';
  const [deadTicked, setDeadTicked] = useState(false);
  const all = deadAll ? deadTicked : ticked.length === REGIONAL_PRICE_COUNTRIES.length;
  const setCountries = (codes) => {
    setTicked(codes);
    report({ countries: codes });
  };
  const toggle = (code) => setCountries(ticked.includes(code) ? ticked.filter((c) => c !== code)
    : REGIONAL_PRICE_COUNTRIES.map(([c]) => c).filter((c) => c === code || ticked.includes(c)));
  const doImport = () => {
    window.__regionalImport = text;
    if (onImport) onImport(text);
    setOpen(false);
  };
  const sheetCountries = ticked.length
    ? REGIONAL_PRICE_COUNTRIES.filter(([c]) => ticked.includes(c)).map(([, n]) => n) : REGIONAL_COUNTRIES;
  const templates = REGIONAL_TEMPLATES.filter((t) => t.toLowerCase().includes(filter.trim().toLowerCase()));
  return (
    <div className="form-card">
      <div className="form-card-header"><h4>区域调价</h4></div>
      <div className="pro-modify-price modify-area">
        <div className="modify-selects">
          <Select className="modify-method" style={{ width: 160 }} placeholder="请选择调价方式" value={method}
            options={['直接报价', '按比例', '按金额'].map((m) => ({ value: m, label: m }))}
            onChange={(v) => { setMethod(v); report({ method: v }); }} />
          <Select className="modify-template" style={{ width: 220 }} placeholder="区域调价模板" value={template}
            options={templates.map((t) => ({ value: t, label: t }))}
            onChange={(v) => { if (locked) return; setTemplate(v); report({ template: v }); }}
            onDropdownVisibleChange={(v) => { if (!v) setFilter(''); }}
            dropdownRender={(list) => (
              <div>
                <div style={{ padding: 4 }}>
                  <Input placeholder="请输入模板名称" value={filter} onChange={(e) => setFilter(e.target.value)}
                    onKeyDown={(e) => e.stopPropagation()} />
                </div>
                {list}
              </div>
            )} />
        </div>
        {flag('regional_no_all', '') !== '1' && <Checkbox className="modify-all" checked={all} indeterminate={!all && ticked.length > 0}
          onChange={(e) => (deadAll ? setDeadTicked(e.target.checked)
            : setCountries(e.target.checked ? REGIONAL_PRICE_COUNTRIES.map(([c]) => c) : []))}>
          调价区域
        </Checkbox>}
        <div className="checkbox-group">
          {REGIONAL_PRICE_COUNTRIES.map(([code, name]) => (
            <label key={code} className={`checkbox-item${ticked.includes(code) ? ' checked' : ''}`}>
              <input type="checkbox" data-country={code} checked={ticked.includes(code)} onChange={() => toggle(code)} />
              <span>{name}</span>
            </label>
          ))}
        </div>
        <Dropdown
          trigger={['click']}
          overlayClassName="excel-menu"
          menu={{
            items: [{ key: 'copy', label: '复制' }, { key: 'paste', label: '粘贴' }],
            onClick: ({ key }) => {
              if (key === 'copy') { if (!copyDead) copyText(regionalSheet(skus, sheetCountries)); }
              else { setText(''); setOpen(true); }
            },
          }}
        >
          <Button>Excel快速编辑</Button>
        </Dropdown>
      </div>
      <Modal title="Excel快速编辑" open={open} onCancel={() => setOpen(false)}
        footer={[<Button key="c" onClick={() => setOpen(false)}>取消</Button>,
          <Button key="i" type="primary" onClick={doImport}>导入</Button>]}>
        <Input.TextArea rows={8} placeholder="请将Excel内容粘贴到此处" value={text} onChange={(e) => { if (!pasteDead) setText(e.target.value); }} />
      </Modal>
    </div>
  );
}
