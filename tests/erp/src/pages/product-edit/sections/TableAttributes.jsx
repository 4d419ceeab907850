// An attribute form built from the server's table (page flag attr_form names the form): each
// area (required-attrs, other-attrs behind its +展开 link, smtDynamicAttr2, product-attrs) holds
// its rows in table order. Values live under tattr_<area>_<index>; a row's start value shows until
// the row is changed. Required rows carry the title's span.required mark.
import React, { useState } from 'react';
import { Checkbox, Form, Input, Select } from 'antd';
import { boot, flag } from '../../../common/boot';
import { useEditForm } from '../EditForm';
import { CHINA_ORIGIN, DSelectorItem, LeftoverPlaceholderSelect, NumberInput, ProvinceRow } from './AttributesSection';

const opts = (list) => list.map((t) => ({ value: t, label: t }));
const AREAS = ['required-attrs', 'other-attrs', 'smtDynamicAttr2', 'product-attrs'];

export function tableForm() {
  return (boot.attrForms || {})[flag('attr_form', '')] || null;
}

// Start values of the form's rows (and of the province row) for the form state.
export function tableStartValues() {
  const form = tableForm();
  const out = {};
  if (!form) return out;
  for (const area of AREAS) (form[area] || []).forEach((row, i) => { if (row[4] !== undefined) out[rowKey(area, i)] = row[4]; });
  if (form.province) out.attr_province = form.province;
  return out;
}

export const rowKey = (area, i) => `tattr_${area}_${i}`;

export function rowValue(values, area, i, row) {
  const k = rowKey(area, i);
  if (Object.prototype.hasOwnProperty.call(values, k)) return values[k];
  if (row[4] !== undefined) return row[4];
  return ['multi', 'check', 'dmulti'].includes(row[1]) ? [] : '';
}

// The labels of the table form's required rows still empty, the province included.
export function missingTableAttrs(values) {
  const form = tableForm();
  const out = [];
  if (!form) return out;
  for (const area of AREAS) {
    (form[area] || []).forEach((row, i) => {
      const v = rowValue(values, area, i, row);
      const empty = Array.isArray(v) ? v.length === 0 : !String(v || '').trim();
      if (row[2] && empty) out.push(row[0]);
      if (row[0].startsWith('产地') && v === CHINA_ORIGIN && !String(values.attr_province || '').trim()) out.push('中国省份');
    });
  }
  return out;
}

function Row({ area, i, row }) {
  const { values, setValue } = useEditForm();
  const [label, kind, required, options] = row;
  const k = rowKey(area, i);
  const v = rowValue(values, area, i, row);
  const set = (x) => setValue(k, x);
  let control;
  if (kind === 'select' || kind === 'material') {
    control = <Select className="attr-select" style={{ width: 320 }} placeholder="请选择" value={v || undefined}
      options={opts(options)} onChange={set} allowClear />;
  } else if (kind === 'multi') {
    control = <Select mode="multiple" className="attr-select multi-select" style={{ width: 320 }} placeholder="请选择"
      value={v} options={opts(options)} onChange={set} />;
  } else if (kind === 'check') {
    control = <Checkbox.Group options={options} value={v} onChange={set} />;
  } else if (kind === 'number') {
    const unitKey = `${k}_unit`;
    const unit = values[unitKey] || options[0];
    control = (
      <div className="number-unit" style={{ display: 'flex', gap: 8 }}>
        <NumberInput value={v} onChange={set} />
        <Select className="unit-select" style={{ width: 100 }} value={unit} options={opts(options)}
          onChange={(x) => setValue(unitKey, x)} />
      </div>
    );
  } else if (kind === 'plain') {
    control = <Input style={{ width: 320 }} placeholder="请输入" value={v} onChange={(e) => set(e.target.value)} />;
  } else if (kind === 'dselect' || kind === 'dmulti') {
    control = null;
  } else if (kind === 'leftover') {
    control = <LeftoverPlaceholderSelect k={k} options={opts(options)} />;
  }
  const title = required ? <span className="attr-label required">{label}</span> : <span className="attr-label">{label}</span>;
  return (
    <>
      {kind === 'dselect' || kind === 'dmulti' ? (
        <DSelectorItem className="attr-form-item" label={title} k={k} options={opts(options)} message={`请选择${label}`}
          multiple={kind === 'dmulti'} />
      ) : (
        <Form.Item className="attr-form-item" label={title}>{control}</Form.Item>
      )}
      {label.startsWith('产地') && v === CHINA_ORIGIN ? <ProvinceRow committed={!!(tableForm() || {}).province} /> : null}
    </>
  );
}

export default function TableAttributes() {
  const form = tableForm() || {};
  const [otherOpen, setOtherOpen] = useState(false);
  const area = (name) => (form[name] || []).map((row, i) => <Row key={`${name}-${row[0]}`} area={name} i={i} row={row} />);
  return (
    <Form labelCol={{ flex: '230px' }} className="attr-form">
      <div className="required-attrs">{area('required-attrs')}</div>
      {form['other-attrs'] ? (
        <>
          <div className="text-align-right">
            {otherOpen ? null : <span className="link" onClick={() => setOtherOpen(true)} style={{ cursor: 'pointer', color: '#1677ff' }}>+展开</span>}
          </div>
          <div className="other-attrs" style={{ display: otherOpen ? 'block' : 'none' }}>{area('other-attrs')}</div>
        </>
      ) : null}
      {form.smtDynamicAttr2 ? <div className="smtDynamicAttr2">{area('smtDynamicAttr2')}</div> : null}
      <div className="product-attrs">{area('product-attrs')}</div>
    </Form>
  );
}
