// SKU attributes above the SKU table. Hosted modes show #skuAttrsInfo: required .attr-item rows
// (颜色, 容量) whose values are the ERP's own checkbox groups. Mode self shows them as antd
// Form.Items whose span.attr-label heads a hand-written div.sku-attrs group. Every mode then has
// 衬里材质, 材质, 套餐 (self only: 颜色, 容量 and the custom attribute) and 尺寸: size type rows
// (div.flex.mb-20 > span.w-90 + .checkbox-group) 常规, 均码, 旧版尺码 and Asian Normal, a
// .size-tip with the link 尺寸对应, and the custom-name table (.batch-table-wrap.cur-table, one
// row per ticked size: its text and an input.g-form-component). 尺寸对应 opens an antd Modal: one
// row per ticked legacy size (the size, an antd Select of new sizes), the link 一键对应 and a
// primary 确定 that ticks the chosen new sizes and unticks the legacy ones.
//
// Items are label.checkbox-item > input[type=checkbox] + span.sku-checkbox[title]; ticking sets
// the class checked on the label. The form keeps the ticks as sku_attrs ({attribute key: [item
// keys]}, sizes under size_<row>), the custom names as sku_size_names and the phone block as
// sku_phone.
//
// Flags: sku_ticks=<key>:<item>,<item>;… (starting ticks; default regular:S,M;old:XL,XXL),
// size_names=<size>:<name>;… (starting custom names), size_area=dims (the 尺寸 attribute holds
// dimension specifications 20*30厘米 … instead of size rows), size_map=wrong12 (一键对应 puts
// 常规-12XL on the XXL row) or stuck (确定 and Escape leave the dialog open), size_tip=none (no
// 尺寸对应 link), sku_attrs_disabled=<key>,… (every item of these attributes disabled),
// sku_phone=1 (the 适用手机机型 block: div.phone-model with label.brand-row radios and a
// .model-grid of antd checkboxes), sku_attrs=none (no SKU attributes at all).
import React, { useState } from 'react';
import { Checkbox, Form, Modal, Radio, Select } from 'antd';
import { boot, flag } from '../../../common/boot';
import { useEditForm } from '../EditForm';

const it = (key, text, title = text, extra = {}) => ({ key, text, title, ...extra });

// Attributes other than 尺寸: key, label, items, required, where (hosted: in #skuAttrsInfo).
export const SKU_ATTRS = [
  { key: 'color', label: '颜色', required: true, hostedArea: true, items: [
    it('red', '红色', 'Red'), it('black', '黑色', 'Black'), it('wine', '酒红', 'Wine Red'), it('multi', '多色', 'Multicolor'),
    it('gold', '金色', 'Gold', { disabled: true })] },
  { key: 'lining', label: '衬里材质', items: [it('poly', '涤纶', 'Polyester'), it('cotton', '棉', 'Cotton')] },
  { key: 'material', label: '材质', items: [
    it('leather', '皮革(已废弃)', 'Leather', { disabled: true }), it('cotton', '棉', 'Cotton'), it('poly', '涤纶', 'Polyester')] },
  { key: 'package', label: '套餐', items: [it('p1', '套餐一', 'Set 1'), it('p2', '套餐二', 'Set 2')] },
  { key: 'capacity', label: '容量', required: true, hostedArea: true, items: [it('ml', '500-700ml'), it('l1', '1L')] },
  { key: 'custom', label: "Kid's 款式", selfOnly: true, items: [it('a', '款式A'), it('b', '款式B')] },
];

const SIZE_ROWS = [
  { key: 'regular', label: '常规', items: ['XS', 'S', 'M', 'L', '1XL', '2XL', '3XL', '12XL'].map((s) => it(s, s)) },
  { key: 'onesize', label: '均码', items: [it('one', 'One Size')] },
  { key: 'old', label: '旧版尺码', items: ['S', 'M', 'L', 'XL', 'XXL', '2XL', 'XXXL'].map((s) => it(s, s)) },
  { key: 'asian', label: 'Asian Normal', items: [it('M', '亚洲M'), it('L', '亚洲L')] },
];
const DIM_ROWS = [
  { key: 'dims', label: '尺寸规格', items: ['20*30厘米', '30*40厘米', '40*60厘米', 'S'].map((s) => it(s, s)) },
];
const NEW_SIZES = ['XS', 'S', 'M', 'L', '1XL', '2XL', '3XL', '12XL'].map((s) => `常规-${s}`);
const PHONES = { Apple: ['iPhone 15', 'iPhone 15 Pro', 'iPhone 14'], Samsung: ['Galaxy S24', 'Galaxy S23'], Nokia: [] };

const sizeRows = () => (flag('size_area', '') === 'dims' ? DIM_ROWS : SIZE_ROWS);

function parsePairs(raw) {
  const out = {};
  for (const part of raw.split(';')) {
    const i = part.indexOf(':');
    if (i <= 0) continue;
    out[part.slice(0, i).trim()] = part.slice(i + 1);
  }
  return out;
}

export function initialSkuAttrs() {
  const ticks = parsePairs(flag('sku_ticks', flag('size_area', '') === 'dims' ? '' : 'regular:S,M;old:XL,XXL'));
  const out = {};
  for (const a of SKU_ATTRS) out[a.key] = [];
  for (const r of [...SIZE_ROWS, ...DIM_ROWS]) out[`size_${r.key}`] = [];
  for (const [k, v] of Object.entries(ticks)) {
    const key = out[k] !== undefined ? k : `size_${k}`;
    if (out[key] !== undefined) out[key] = v.split(',').map((s) => s.trim()).filter(Boolean);
  }
  return out;
}

export function initialSizeNames() {
  return parsePairs(flag('size_names', ''));
}

const disabledAttrs = () => flag('sku_attrs_disabled', '').split(',').map((s) => s.trim());

function Item({ item, checked, disabled, onToggle }) {
  return (
    <label className={`checkbox-item${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}`}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={onToggle} />
      <span className={`sku-checkbox${checked ? ' checked' : ''}`} title={item.title}>{item.text}</span>
    </label>
  );
}

function Group({ items, ticked, onToggle, allDisabled }) {
  return (
    <div className="checkbox-group">
      {items.map((i) => (
        <Item key={i.key} item={i} checked={ticked.includes(i.key)} disabled={allDisabled || !!i.disabled}
          onToggle={() => onToggle(i.key)} />
      ))}
    </div>
  );
}

function SizeMapModal({ open, legacy, onClose, onConfirm }) {
  const [chosen, setChosen] = useState({});
  const stuck = flag('size_map', '') === 'stuck';
  const oneKey = () => {
    const next = {};
    for (const s of legacy) {
      const m = /^(X+)L$/.exec(s);
      if (m) next[s] = `常规-${m[1].length}XL`;
      else if (['S', 'M', 'L'].includes(s)) next[s] = `常规-${s}`;
    }
    if (flag('size_map', '') === 'wrong12' && next.XXL) next.XXL = '常规-12XL';
    setChosen(next);
  };
  return (
    <Modal title="尺寸对应" open={open} okText="确定" cancelText="取消" width={560} keyboard={!stuck}
      onCancel={() => { if (!stuck) onClose(); }}
      onOk={() => { onConfirm(chosen); if (!stuck) onClose(); }}>
      <div className="size-map-head"><a className="one-key-map" onClick={oneKey}>一键对应</a></div>
      <div className="batch-table-wrap">
        <table>
          <thead><tr><th>旧版尺码</th><th /><th>新版尺码</th></tr></thead>
          <tbody>
            {legacy.map((s) => (
              <tr key={s}>
                <td>{s}</td>
                <td>→</td>
                <td>
                  <Select style={{ width: 200 }} placeholder="请选择" value={chosen[s]} options={NEW_SIZES.map((v) => ({ value: v, label: v }))}
                    onChange={(v) => setChosen({ ...chosen, [s]: v })} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Modal>
  );
}

function SizeAttr({ ticks, toggle, setTicks, names, setNames }) {
  const [mapOpen, setMapOpen] = useState(false);
  const rows = sizeRows();
  const legacy = ticks.size_old || [];
  const tickedSizes = rows.flatMap((r) => r.items.filter((i) => (ticks[`size_${r.key}`] || []).includes(i.key))
    .map((i) => ({ id: `${r.key}:${i.key}`, text: i.text })));
  const confirmMap = (chosen) => {
    const regular = new Set(ticks.size_regular || []);
    for (const v of Object.values(chosen)) regular.add(v.replace(/^常规-/, ''));
    setTicks({ ...ticks, size_regular: SIZE_ROWS[0].items.map((i) => i.key).filter((k) => regular.has(k)), size_old: [] });
  };
  return (
    <Form.Item className="sku-attr-form-item" label={<span className="attr-label">尺寸</span>}>
      <div className="sku-attrs size-attrs">
        {rows.map((r) => (
          <div className="flex mb-20" key={r.key}>
            <span className="w-90">{r.label}</span>
            <Group items={r.items} ticked={ticks[`size_${r.key}`] || []} onToggle={(k) => toggle(`size_${r.key}`, k)} />
          </div>
        ))}
        {flag('size_tip', '') !== 'none' && rows === SIZE_ROWS && (
          <div className="size-tip">旧版尺码即将下线，请<a onClick={() => setMapOpen(true)}>尺寸对应</a>到新版尺码</div>
        )}
        {tickedSizes.length > 0 && (
          <div className="batch-table-wrap cur-table">
            <table>
              <thead><tr><th>尺寸</th><th>自定义名称</th></tr></thead>
              <tbody>
                {tickedSizes.map((s) => (
                  <tr key={s.id}>
                    <td data-column-index="0">{s.text}</td>
                    <td data-column-index="1">
                      <input type="text" className="g-form-component ant-input" value={names[s.text] || ''}
                        onChange={(ev) => setNames({ ...names, [s.text]: ev.target.value })} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
      <SizeMapModal open={mapOpen} legacy={legacy} onClose={() => setMapOpen(false)} onConfirm={confirmMap} />
    </Form.Item>
  );
}

function PhoneBlock({ phone, setPhone }) {
  const models = PHONES[phone.brand] || [];
  return (
    <Form.Item label={<span className="attr-label">适用手机机型</span>}>
      <div className="phone-model">
        <Radio.Group value={phone.brand} onChange={(ev) => setPhone({ brand: ev.target.value, models: [] })}>
          {Object.keys(PHONES).map((b) => <Radio key={b} value={b} className="brand-row">{b}</Radio>)}
        </Radio.Group>
        <div className="model-grid">
          <Checkbox.Group value={phone.models} options={models} onChange={(v) => setPhone({ ...phone, models: v })} />
        </div>
      </div>
    </Form.Item>
  );
}

export default function SkuAttrsBlock() {
  const { values, setValue } = useEditForm();
  if (flag('sku_attrs', '') === 'none') return null;
  const ticks = values.sku_attrs;
  const hosted = boot.mode === 'full' || boot.mode === 'haituo';
  const setTicks = (t) => setValue('sku_attrs', t);
  const toggle = (key, item) => {
    const cur = ticks[key] || [];
    setTicks({ ...ticks, [key]: cur.includes(item) ? cur.filter((k) => k !== item) : [...cur, item] });
  };
  const off = disabledAttrs();
  const group = (a) => (
    <Group items={a.items} ticked={ticks[a.key] || []} onToggle={(k) => toggle(a.key, k)} allDisabled={off.includes(a.key)} />
  );
  const formItem = (a) => (
    <Form.Item key={a.key} required={!!a.required} className="sku-attr-form-item" label={<span className="attr-label">{a.label}</span>}>
      <div className="sku-attrs">{group(a)}</div>
    </Form.Item>
  );
  return (
    <div className="sku-attrs-block">
      {hosted && (
        <div id="skuAttrsInfo">
          {SKU_ATTRS.filter((a) => a.hostedArea).map((a) => (
            <div key={a.key} className="ant-form-item attr-item">
              <div className="ant-form-item-label"><label className={a.required ? 'ant-form-item-required' : ''}>
                <span className="attr-label">{a.label}</span></label></div>
              {group(a)}
            </div>
          ))}
        </div>
      )}
      {SKU_ATTRS.filter((a) => (hosted ? !a.hostedArea && !a.selfOnly : true)).map(formItem)}
      <SizeAttr ticks={ticks} toggle={toggle} setTicks={setTicks} names={values.sku_size_names}
        setNames={(n) => setValue('sku_size_names', n)} />
      {flag('sku_phone', '') === '1' && <PhoneBlock phone={values.sku_phone} setPhone={(p) => setValue('sku_phone', p)} />}
    </div>
  );
}
