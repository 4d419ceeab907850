// The 海关监管 dialog's other shapes on the ERP:
// - customs_form=lazy: rows that mount only after the earlier row was chosen (300 ms later), the
//   platform's (AI推荐) prefills (customs_ai=1) and the 税率代码 the platform writes a while after
//   the last choice (customs_tax_ms, default 800; customs_tax_digits=5 gives a 5-digit code);
// - customs_form=length: a length input with an inline 确定 and no select; once confirmed with a
//   value the selects mount (customs_len_prefill presets the length);
// - customs_form=notax: no select at all, a 税率代码 the platform fills after customs_tax_ms.
// Each form reports its values and whether 确定 may close the dialog through onState.
import React, { useEffect, useRef, useState } from 'react';
import { Button, Form, Input, Select } from 'antd';
import { flag, flagMs } from '../../../common/boot';

export const LAZY_FIELDS = [
  { key: 'object', label: '适用对象(Applicable Object)', options: ['儿童(Kids)', '成人(Adult)', '其他(Other)'] },
  { key: 'handmade', label: '是否手工制作(Handmade)', options: ['手工制作', '非手工制作'] },
  { key: 'battery', label: '是否含电池(Battery)', options: ['是(Yes)', '否(No)'] },
];

function log(entry) {
  (window.__customsLog = window.__customsLog || []).push(entry);
}

// The platform's tax code: written `customs_tax_ms` after the last choice once `complete`.
function useTaxCode(complete, stamp) {
  const [code, setCode] = useState('');
  useEffect(() => {
    setCode('');
    if (!complete) return undefined;
    const t = setTimeout(() => setCode(flag('customs_tax_digits', '') === '5' ? '96170' : '9617001900'),
      flagMs('customs_tax_ms', 800));
    return () => clearTimeout(t);
  }, [complete, stamp]);
  return code;
}

function TaxRow({ code }) {
  return (
    <Form.Item label="税率代码" className="customs-row-tax">
      <Input className="tax-code-input" readOnly value={code} placeholder="选择属性后自动生成" style={{ width: 280 }} />
    </Form.Item>
  );
}

function LazySelect({ field, value, onChange }) {
  return (
    <Select
      style={{ width: 280 }}
      popupClassName="customs-dropdown"
      placeholder="请选择"
      value={value || undefined}
      options={field.options.map((o) => ({ value: o, label: o }))}
      onChange={(v) => { log({ type: 'change', field: field.key, value: v }); onChange(v); }}
    />
  );
}

// Rows mount one after another: row i shows 300 ms after row i-1 was chosen.
export function LazyForm({ onState }) {
  const ai = flag('customs_ai', '') === '1';
  const [vals, setVals] = useState(() => (ai ? { object: '儿童(Kids) (AI推荐)' } : {}));
  const [shown, setShown] = useState(1);
  const [stamp, setStamp] = useState(0);
  useEffect(() => {
    const chosen = LAZY_FIELDS.slice(0, shown).every((f) => vals[f.key]);
    if (!chosen || shown >= LAZY_FIELDS.length) return undefined;
    const t = setTimeout(() => setShown((n) => n + 1), 300);
    return () => clearTimeout(t);
  }, [vals, shown]);
  const complete = shown === LAZY_FIELDS.length && LAZY_FIELDS.every((f) => vals[f.key]);
  const code = useTaxCode(complete, stamp);
  useEffect(() => { onState({ values: { ...vals, tax_code: code }, ok: complete && !!code }); }, [vals, code, complete]);
  const options = (f) => (ai && f.key === 'object' ? { ...f, options: f.options.concat(['儿童(Kids) (AI推荐)']) } : f);
  return (
    <Form labelCol={{ flex: '200px' }} className="customs-form customs-form-lazy">
      {LAZY_FIELDS.slice(0, shown).map((f) => (
        <Form.Item key={f.key} label={f.label} required className={`customs-row-${f.key}`}>
          <LazySelect field={options(f)} value={vals[f.key]}
            onChange={(v) => { setVals((m) => ({ ...m, [f.key]: v })); setStamp((n) => n + 1); }} />
        </Form.Item>
      ))}
      <TaxRow code={code} />
    </Form>
  );
}

// A length with its inline 确定; the selects mount once a length was confirmed.
export function LengthForm({ onState }) {
  const [length, setLength] = useState(flag('customs_len_prefill', ''));
  const [confirmed, setConfirmed] = useState('');
  const [object, setObject] = useState('');
  const inlineClicks = useRef(0);
  const code = useTaxCode(!!confirmed && !!object, object);
  useEffect(() => {
    onState({ values: { length: confirmed, object, tax_code: code }, ok: !!confirmed && !!object && !!code });
  }, [confirmed, object, code]);
  return (
    <Form labelCol={{ flex: '200px' }} className="customs-form customs-form-length">
      <Form.Item label="长度(Length)" className="customs-row-length">
        <div className="flex-y-center">
          <Input className="customs-length-input" style={{ width: 160 }} value={length} onChange={(e) => setLength(e.target.value)} />
          <Button type="primary" onClick={() => {
            inlineClicks.current += 1;
            log({ type: 'inline', field: 'length', value: length });
            if (String(length).trim()) setConfirmed(String(length).trim());
          }}>确定</Button>
        </div>
      </Form.Item>
      {confirmed ? (
        <>
          <Form.Item label="适用对象(Applicable Object)" required className="customs-row-object">
            <LazySelect field={LAZY_FIELDS[0]} value={object} onChange={setObject} />
          </Form.Item>
          <TaxRow code={code} />
        </>
      ) : null}
    </Form>
  );
}

// No select: the platform fills the tax code on its own.
export function NoSelectForm({ onState }) {
  const code = useTaxCode(true, 0);
  useEffect(() => { onState({ values: { tax_code: code }, ok: !!code }); }, [code]);
  return (
    <Form labelCol={{ flex: '200px' }} className="customs-form customs-form-notax">
      <TaxRow code={code} />
    </Form>
  );
}

// The edit page's own 税率代码 when the platform opens no dialog (customs_open=page_tax).
export function PageTaxCode() {
  return (
    <Form className="customs-page-tax">
      <Form.Item label="税率代码" className="customs-page-tax-item">
        <Input readOnly value="85176200" style={{ width: 200 }} />
      </Form.Item>
    </Form>
  );
}
