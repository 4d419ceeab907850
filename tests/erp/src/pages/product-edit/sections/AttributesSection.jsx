// Product attributes: in mode self the product attribute template select first, then
// attribute rows with single selects, a multi-select, an auto-complete and an Ant Design
// checkbox group, required ones first. Typed rows: a number input in div.input-number-wrapper
// (or antd's InputNumber with number_input=antd) with a unit select, a plain input, the ERP's wrapped select (div.d-selector around an antd
// Select.in-selector), a lining-material decoy; the folded further attributes (div.other-attrs,
// opened by its +展开 link) and in haituo the dynamic area div.smtDynamicAttr2. Required rows
// carry the marks the ERP uses: the form item's own, span.required in the title, a bare * span,
// an ancestor with ant-form-item-required.
import React, { useEffect, useMemo, useRef, useState } from 'react';
import { AutoComplete, Checkbox, Form, Input, InputNumber, Radio, Select } from 'antd';
import { boot, flag, flagOn } from '../../../common/boot';
import TableAttributes from './TableAttributes';
import { useEditForm } from '../EditForm';

const opts = (list) => list.map((t) => ({ value: t, label: t }));

export const ATTRIBUTE_OPTIONS = {
  brand: opts(['无品牌(NoBrand)', 'Quorrel', 'Generic', 'OEM']),
  origin: opts(['中国大陆(Origin)', '美国(Origin)', '日本(Origin)', '韩国(Origin)', '越南(Origin)']),
  material: opts(['棉(Cotton)', '涤纶(Polyester)', '陶瓷(Ceramic)', '不锈钢(Stainless Steel)', '硅胶(Silicone)', '木(Wood)', '塑料(Plastic)', '无(None)', '其他(Other)']),
  highConcern: opts(['邻苯二甲酸盐(Phthalates)', '无(None)', '无', '其他(Other)']),
  highConcernNoNone: opts(['邻苯二甲酸盐(Phthalates)', '双酚A(BPA)', '其他(Other)']),
  model: opts(['QR-001', 'QR-002', 'QR-100', 'QR-200S']),
  season: ['春季', '夏季', '秋季', '冬季', '四季通用'],
  age: opts(['0-3岁', '3-6岁', '> 3岁（包括）', '＞14岁', '成人(Adult)']),
  feature: opts(['防水(Waterproof)', '便携(Portable)', '可折叠(Foldable)', '环保(Eco-friendly)']),
};

// The seller's product attribute templates (self mode): choosing one fills the attribute rows.
const TEMPLATE_FILLS = [
  { attr_brand: '无品牌(NoBrand)', attr_origin: '中国大陆(Origin)', attr_material: '陶瓷(Ceramic)', attr_season: ['四季通用'] },
  { attr_brand: 'Quorrel', attr_origin: '中国大陆(Origin)', attr_material: '棉(Cotton)', attr_season: ['夏季'] },
  { attr_brand: 'Generic', attr_origin: '越南(Origin)', attr_material: '涤纶(Polyester)', attr_season: ['春季', '秋季'] },
  { attr_brand: 'OEM', attr_origin: '中国大陆(Origin)', attr_material: '硅胶(Silicone)', attr_season: ['四季通用'] },
];
export const ATTR_TEMPLATES = (() => {
  const named = ['家居通用模板', '服装夏季模板', '服装春秋模板', '数码配件模板'];
  const out = named.map((name, i) => ({ name, fill: TEMPLATE_FILLS[i] }));
  for (let i = 1; i <= 36; i += 1) {
    out.push({ name: `属性模板${String(i).padStart(2, '0')}`, fill: TEMPLATE_FILLS[i % TEMPLATE_FILLS.length] });
  }
  return out;
})();

// An antd Select whose dropdown (popupRender) starts with the ERP's template-name filter box above the
// (virtual) list of templates.
function AttrTemplateSelect() {
  const { values, setValue } = useEditForm();
  const [filter, setFilter] = useState('');
  const options = useMemo(() => {
    const f = filter.trim().toLowerCase();
    return ATTR_TEMPLATES.filter((t) => !f || t.name.toLowerCase().includes(f)).map((t) => ({ value: t.name, label: t.name }));
  }, [filter]);
  const pick = (name) => {
    const t = ATTR_TEMPLATES.find((x) => x.name === name);
    if (!t) return;
    setValue('attr_template', name);
    for (const [k, v] of Object.entries(t.fill)) setValue(k, Array.isArray(v) ? v.slice() : v);
    setFilter('');
  };
  return (
    <div className="attr-template-row">
      <Select
        className="attr-template-select"
        style={{ width: 320 }}
        placeholder={flagOn('ref_template') ? '引用模板' : '产品属性模板'}
        value={values.attr_template || undefined}
        options={options}
        onChange={pick}
        popupRender={(menu) => (
          <div className="attr-template-dropdown">
            <div className="attr-template-filter">
              <Input
                placeholder="请输入模板名称"
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
                onKeyDown={(e) => e.stopPropagation()}
              />
            </div>
            {menu}
          </div>
        )}
      />
    </div>
  );
}

// Typed rows' values; units start as the ERP shows them.
export const ATTR_VALUE_ROW_DEFAULTS = {
  attr_power: '', attr_power_unit: 'W',
  attr_length: '', attr_length_unit: 'mm',
  attr_spec_no: '',
  attr_style: '',
  attr_lining: '',
  attr_weight_opt: '', attr_weight_opt_unit: 'g',
  attr_capacity: '', attr_capacity_unit: 'ml',
  attr_other_color: '',
  attr_pkg_len: '', attr_pkg_len_unit: 'inch',
};

// Flag-dependent starting values: the material composition rows (material=rows; with
// material_preset=<pct> the first row starts at 涤纶(Polyester) and that percentage) and the
// high-concern chemicals answer (high_concern_preset=1 starts with 无(None) chosen).
// In the hosted modes the lining item arrives with the value the hosted listing carried over
// (with the leftover placeholder the ERP keeps in a filled select): the attribute sweeps never
// pick a lining item, so an empty one in the required area would fail every hosted product.
// lining_empty=1 keeps it empty in every mode.
export function attrPresetValues() {
  const pct = flag('material_preset', '');
  const first = pct ? { material: '涤纶(Polyester)', pct } : { material: '', pct: '' };
  return {
    attr_material_rows: [first, { material: '', pct: '' }, { material: '', pct: '' }],
    attr_material_ticks: [],
    attr_high_concern: flagOn('high_concern_preset') ? ['无(None)'] : [],
    attr_lining: (boot.mode === 'full' || boot.mode === 'haituo') && !flagOn('lining_empty') ? '棉(Cotton)' : '',
  };
}

const UNITS = {
  power: opts(['W', 'kW']),
  length: opts(['mm', 'cm', 'm']),
  weight: opts(['g', 'kg']),
  capacity: opts(['ml', 'L']),
  pkg: opts(['inch', 'mm']),
};

// The number input of a number row: a plain Input inside div.input-number-wrapper (the self-mode
// layout), or with number_input=antd Ant Design's InputNumber (input.ant-input-number-input).
// With number_blur_validate=1 the row checks its value on every blur and renders again, which
// puts the form's value back into an input emptied without an input event. With
// attr_value_format=1 the plain number input shows its value with thousands separators while out
// of focus (1,500); the form keeps the plain number.
export function NumberInput({ value, onChange }) {
  const [, setChecks] = useState(0);
  const [focused, setFocused] = useState(false);
  const validate = flagOn('number_blur_validate') ? () => setChecks((n) => n + 1) : undefined;
  const grouped = flagOn('attr_value_format') && !focused && value !== '' && value != null && Number.isFinite(Number(value));
  const onBlur = () => { setFocused(false); if (validate) validate(); };
  if (flag('number_input', '') === 'antd') {
    return (
      <InputNumber className="attr-number-input" stringMode style={{ width: 180 }} placeholder="请输入"
        value={value === '' || value == null ? null : value} onChange={(v) => onChange(v == null ? '' : String(v))} />
    );
  }
  return (
    <div className="input-number-wrapper">
      <Input style={{ width: 180 }} placeholder="请输入"
        value={grouped ? Number(value).toLocaleString('en-US', { maximumFractionDigits: 6 }) : value}
        onChange={(e) => onChange(e.target.value)} onFocus={() => setFocused(true)} onBlur={onBlur} />
    </div>
  );
}

// A number with its unit select; with number_flex=1 laid out in a div.flex-y-center, as the ERP
// lays out many of its rows.
function NumberUnit({ k, units }) {
  const { values, setValue } = useEditForm();
  return (
    <div className={flagOn('number_flex') ? 'number-unit flex-y-center' : 'number-unit'} style={{ display: 'flex', gap: 8 }}>
      <NumberInput value={values[k]} onChange={(v) => setValue(k, v)} />
      <Select className="unit-select" style={{ width: 100 }} value={values[`${k}_unit`] || undefined}
        placeholder="请选择" options={units} onChange={(v) => setValue(`${k}_unit`, v)} />
    </div>
  );
}

// A plain input; with the page flag attr_plain_reverts_once its first change is dropped (the
// ERP's formatter re-renders the old value); with attr_plain_digits=1 it keeps only the digits
// of what is typed (a field for numbers); with attr_value_format=1 it keeps what is typed in
// capitals (a model number field).
function PlainInput({ k }) {
  const { values, setValue } = useEditForm();
  const dropped = useRef(false);
  return (
    <Input className="plain-attr-input" style={{ width: 320 }} placeholder="请输入" value={values[k]}
      onChange={(e) => {
        if (flagOn('attr_plain_reverts_once') && !dropped.current) { dropped.current = true; setValue(k, values[k]); return; }
        const typed = flagOn('attr_plain_digits') ? e.target.value.replace(/\D+/g, '') : e.target.value;
        setValue(k, flagOn('attr_value_format') ? typed.toUpperCase() : typed);
      }} />
  );
}

// The ERP's wrapped select: the red 请选择… message clears only when a commit event (a native
// change reaching the wrapper) sees a value; ESC within a moment of a pick takes the fresh value
// back. With dselector_validate=blur the message clears only when focus leaves the wrapper with a
// value (a change event does nothing). `multiple`: a multiple select (a second click on a chosen
// option removes it); the wrapper counts the chosen options removed by a pick in data-removals.
export function DSelector({ k, options, message, committed = false, onError, multiple = false }) {
  const { values, setValue } = useEditForm();
  const ref = useRef(null);
  const pickedAt = useRef(0);
  const beforePick = useRef(multiple ? [] : '');
  const value = values[k] === undefined ? (multiple ? [] : '') : values[k];
  const valueRef = useRef(value);
  valueRef.current = value;
  const [err, setErr] = useState(!committed);
  const [removals, setRemovals] = useState(0);
  const has = (v) => (Array.isArray(v) ? v.length > 0 : !!v);
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    // With dselector_stuck=1 the message never clears (the ERP refuses the value).
    const commit = () => { if (has(valueRef.current) && !flagOn('dselector_stuck')) setErr(false); };
    const onBlur = (e) => { if (!el.contains(e.relatedTarget)) commit(); };
    const onBlurOnly = flag('dselector_validate', '') === 'blur';
    // (a cleared value shows the message again until the next commit)
    const onKey = (e) => {
      if (e.key === 'Escape' && Date.now() - pickedAt.current < 1500) {
        pickedAt.current = 0;
        setValue(k, multiple ? beforePick.current : '');
      }
    };
    if (onBlurOnly) el.addEventListener('focusout', onBlur);
    else el.addEventListener('change', commit);
    el.addEventListener('keydown', onKey, true);
    return () => {
      el.removeEventListener('focusout', onBlur);
      el.removeEventListener('change', commit);
      el.removeEventListener('keydown', onKey, true);
    };
  }, [k, setValue, multiple]);
  const shown = err || !has(value);
  // Reported to the form item that shows the message through antd's validation (onError given).
  useEffect(() => { if (onError) onError(shown); }, [shown, onError]);
  const onChange = (v) => {
    if (multiple && valueRef.current.some((x) => !v.includes(x))) setRemovals((n) => n + 1);
    beforePick.current = valueRef.current;
    pickedAt.current = Date.now();
    setErr(true);
    setValue(k, v);
  };
  return (
    <div>
      <div className="d-selector" ref={ref} data-removals={removals}>
        <Select className={multiple ? 'in-selector multi-select' : 'in-selector'} mode={multiple ? 'multiple' : undefined}
          style={{ width: 320 }} placeholder="请选择" showSearch
          value={multiple ? value : value || undefined} options={options} onChange={onChange} />
      </div>
      {shown && !onError ? (
        <div className="ant-form-item-explain ant-form-item-explain-connected">
          <div className="ant-form-item-explain-error" style={{ color: '#ff4d4f' }}>{message}</div>
        </div>
      ) : null}
    </div>
  );
}

// A wrapped-select row as a form item. With dselector_error=form its red message comes from antd's
// own form validation (the item's validateStatus and help: ant-form-item-has-error, an animated
// explain list) instead of the ERP's hand-written message.
export function DSelectorItem({ className, label, k, options, message, committed = false, multiple = false }) {
  const [err, setErr] = useState(!committed);
  if (flag('dselector_error', '') !== 'form') {
    return (
      <Form.Item className={className} label={label}>
        <DSelector k={k} options={options} message={message} committed={committed} multiple={multiple} />
      </Form.Item>
    );
  }
  return (
    <Form.Item className={className} label={label} validateStatus={err ? 'error' : undefined} help={err ? message : undefined}>
      <DSelector k={k} options={options} message={message} committed={committed} onError={setErr} multiple={multiple} />
    </Form.Item>
  );
}

// A single select that, like the ERP, leaves its placeholder node behind (hidden) after a pick.
export function LeftoverPlaceholderSelect({ k, options }) {
  const { values, setValue } = useEditForm();
  const ref = useRef(null);
  useEffect(() => {
    const sel = ref.current && ref.current.querySelector('.ant-select-selector');
    if (!sel || !values[k] || sel.querySelector('.ant-select-selection-placeholder')) return;
    const ph = document.createElement('span');
    ph.className = 'ant-select-selection-placeholder leftover-placeholder';
    ph.style.visibility = 'hidden';
    ph.textContent = '请选择';
    sel.appendChild(ph);
  }, [k, values]);
  return (
    <div ref={ref}>
      <Select className="attr-select" style={{ width: 320 }} placeholder="请选择" value={values[k] || undefined}
        options={options} onChange={(v) => setValue(k, v)} />
    </div>
  );
}

// The material item as the ERP builds it (material=rows): rows of a material select and a
// percentage input; the page nests div.flex-y-center around the whole row and around its
// controls. With material=checkbox or material=radio the item is a group of materials instead.
function MaterialComposition() {
  const { values, setValue } = useEditForm();
  const rows = values.attr_material_rows;
  const setRow = (i, patch) => setValue('attr_material_rows', rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <div className="material-composition">
      {rows.map((r, i) => (
        // eslint-disable-next-line react/no-array-index-key
        <div key={i} className="flex-y-center material-row" style={{ display: 'flex', gap: 8, marginBottom: 6 }}>
          <div className="flex-y-center" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <Select className="material-select" style={{ width: 220 }} placeholder="请选择" value={r.material || undefined}
              options={ATTRIBUTE_OPTIONS.material} allowClear onChange={(v) => setRow(i, { material: v || '' })} />
            <div className="input-number-wrapper" style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
              <input className="ant-input input-number" style={{ width: 80 }} placeholder="请输入" value={r.pct}
                onChange={(e) => setRow(i, { pct: e.target.value })} />
              <span className="percent-sign">%</span>
            </div>
          </div>
          {i > 0 ? <span className="link material-remove" style={{ color: '#1677ff', cursor: 'pointer' }}
            onClick={() => setValue('attr_material_rows', rows.filter((_, j) => j !== i))}>删除</span> : null}
        </div>
      ))}
      <span className="link material-add" style={{ color: '#1677ff', cursor: 'pointer' }}
        onClick={() => setValue('attr_material_rows', rows.concat([{ material: '', pct: '' }]))}>+ 添加材质</span>
    </div>
  );
}

function MaterialItem() {
  const { values, setValue } = useEditForm();
  const form = flag('material', '');
  const names = ATTRIBUTE_OPTIONS.material.map((o) => o.value);
  if (form === 'rows') return <MaterialComposition />;
  if (form === 'checkbox') {
    return <Checkbox.Group className="material-checkbox-group" options={names} value={values.attr_material_ticks}
      onChange={(v) => setValue('attr_material_ticks', v)} />;
  }
  if (form === 'radio') {
    return <Radio.Group className="material-radio-group" options={names} value={values.attr_material || undefined}
      onChange={(e) => setValue('attr_material', e.target.value)} />;
  }
  return (
    <Select className="attr-select" style={{ width: 320 }} placeholder="请选择" value={values.attr_material || undefined}
      options={ATTRIBUTE_OPTIONS.material} onChange={(v) => setValue('attr_material', v)} allowClear />
  );
}

// 高关注化学品: a multiple select (a second click on a chosen option removes it), or with
// high_concern=single a single select; high_concern_no_none=1 offers no none option.
function HighConcernItem() {
  const { values, setValue } = useEditForm();
  const options = flagOn('high_concern_no_none') ? ATTRIBUTE_OPTIONS.highConcernNoNone : ATTRIBUTE_OPTIONS.highConcern;
  if (flag('high_concern', '') === 'single') {
    const v = values.attr_high_concern;
    return (
      <Select className="attr-select" style={{ width: 320 }} placeholder="请选择" value={v && v.length ? v[0] : undefined}
        options={options} onChange={(x) => setValue('attr_high_concern', x ? [x] : [])} />
    );
  }
  return (
    <Select mode="multiple" className="attr-select multi-select" style={{ width: 320 }} placeholder="请选择"
      value={values.attr_high_concern} options={options} onChange={(v) => setValue('attr_high_concern', v)} />
  );
}

export function AttrLabel({ text, en }) {
  return (
    <span className="attr-label">
      {text}
      {en ? <span className="attr-label-en">({en})</span> : null}
    </span>
  );
}

export const CHINA_ORIGIN = '中国大陆(Origin)';

// The ERP adds the wrapped 中国省份(CN) select once the origin is mainland China.
export function ProvinceRow({ committed = false }) {
  return (
    <DSelectorItem className="attr-form-item value-row-province" label={<span className="attr-label required">中国省份(CN)</span>}
      k="attr_province" options={opts(boot.provinces || [])} message="请选择中国省份" committed={committed} />
  );
}

// The labels of the default form's required attributes still empty (the save check of validate_attrs).
export function missingDefaultAttrs(values) {
  const out = [];
  const empty = (v) => (Array.isArray(v) ? v.length === 0 : !String(v || '').trim());
  if (empty(values.attr_brand)) out.push('品牌');
  if (empty(values.attr_origin)) out.push('产地');
  const rows = values.attr_material_rows || [];
  if (empty(values.attr_material) && empty(values.attr_material_ticks) && !(rows[0] && rows[0].material)) out.push('材质');
  if (empty(values.attr_high_concern)) out.push('高关注化学品');
  if (empty(values.attr_season)) out.push('适用季节');
  if (empty(values.attr_style)) out.push('风格');
  if (values.attr_origin === CHINA_ORIGIN && empty(values.attr_province)) out.push('中国省份');
  return out;
}

export default function AttributesSection() {
  const { mode, values, setValue } = useEditForm();
  if (flag('attr_form', '') && boot.attrForms && boot.attrForms[flag('attr_form', '')]) return <TableAttributes />;
  const [otherOpen, setOtherOpen] = useState(false);
  const single = (key, list) => (
    <Select
      className="attr-select"
      style={{ width: 320 }}
      placeholder="请选择"
      value={values[key] || undefined}
      options={list}
      onChange={(v) => setValue(key, v)}
      allowClear
    />
  );
  return (
    <Form labelCol={{ flex: '230px' }} className="attr-form">
      {mode === 'self' ? <AttrTemplateSelect /> : null}
      <div className="required-attrs">
        <Form.Item className="attr-form-item" label={<AttrLabel text="品牌" en="Brand Name" />} required>
          {single('attr_brand', ATTRIBUTE_OPTIONS.brand)}
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="产地" en="Origin" />} required>
          {single('attr_origin', ATTRIBUTE_OPTIONS.origin)}
        </Form.Item>
        {values.attr_origin === CHINA_ORIGIN ? <ProvinceRow /> : null}
        <Form.Item className="attr-form-item" label={<AttrLabel text="材质" en="Material" />} required>
          <MaterialItem />
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="高关注化学品" en="High-concerned Chemical" />} required>
          <HighConcernItem />
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="适用季节" en="Season" />} required>
          <Checkbox.Group
            className="season-checkbox-group"
            options={ATTRIBUTE_OPTIONS.season}
            value={values.attr_season}
            onChange={(v) => setValue('attr_season', v)}
          />
        </Form.Item>
        <Form.Item className="attr-form-item value-row-power" label={<AttrLabel text="最大输出功率" />} required>
          <NumberUnit k="attr_power" units={UNITS.power} />
        </Form.Item>
        <Form.Item className="attr-form-item value-row-length"
          label={<span className="attr-label">长度(Length)<span className="required">*</span></span>}>
          <NumberUnit k="attr_length" units={UNITS.length} />
        </Form.Item>
        <Form.Item className="attr-form-item value-row-spec"
          label={<span><span className="star">*</span><span className="attr-label">规格型号</span></span>}>
          <PlainInput k="attr_spec_no" />
        </Form.Item>
        <DSelectorItem className="attr-form-item value-row-style" label={<span className="attr-label required">风格(Style)</span>}
          k="attr_style" options={opts(['简约(Simple)', '复古(Vintage)', '现代(Modern)'])} message="请选择风格" />
        <Form.Item className="attr-form-item value-row-lining"
          label={<div className="label-wrapper"><span className="required" title="必填" /><AttrLabel text="衬里材质" en="Lining Material" /></div>}>
          <LeftoverPlaceholderSelect k="attr_lining" options={opts(['棉(Cotton)', '涤纶(Polyester)'])} />
        </Form.Item>
        <Form.Item className="attr-form-item value-row-weight" label={<AttrLabel text="产品净重" />}>
          <NumberUnit k="attr_weight_opt" units={UNITS.weight} />
        </Form.Item>
      </div>
      <div className="text-align-right">
        {otherOpen ? null : <span className="link" onClick={() => setOtherOpen(true)} style={{ cursor: 'pointer', color: '#1677ff' }}>+展开</span>}
      </div>
      <div className="other-attrs" style={{ display: otherOpen ? 'block' : 'none' }}>
        <div className="ant-form-item-required other-capacity">
          <Form.Item className="attr-form-item value-row-capacity" label={<AttrLabel text="容量" en="Capacity" />}>
            <NumberUnit k="attr_capacity" units={UNITS.capacity} />
          </Form.Item>
        </div>
        <Form.Item className="attr-form-item" label={<AttrLabel text="颜色" en="Color" />}>
          {single('attr_other_color', opts(['红色', '蓝色']))}
        </Form.Item>
      </div>
      {mode === 'haituo' ? (
        <div className="smtDynamicAttr2">
          <Form.Item className="attr-form-item value-row-pkg" label={<AttrLabel text="包装长度" en="Package Length" />} required>
            <div style={{ display: 'flex', gap: 8 }}>
              <Input style={{ width: 180 }} placeholder="请输入" value={values.attr_pkg_len}
                onChange={(e) => setValue('attr_pkg_len', e.target.value)} />
              <Select className="unit-select" style={{ width: 100 }} value={values.attr_pkg_len_unit || undefined}
                options={UNITS.pkg} onChange={(v) => setValue('attr_pkg_len_unit', v)} />
            </div>
          </Form.Item>
        </div>
      ) : null}
      <div className="product-attrs">
        <Form.Item className="attr-form-item" label={<AttrLabel text="型号" en="Model Number" />}>
          <AutoComplete
            className="attr-auto-complete"
            style={{ width: 320 }}
            placeholder="请输入"
            value={values.attr_model}
            options={ATTRIBUTE_OPTIONS.model}
            filterOption={(input, option) => String(option.value).toLowerCase().includes(input.toLowerCase())}
            onChange={(v) => setValue('attr_model', v)}
          />
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="适用年龄" en="Age Range" />}>
          {single('attr_age', ATTRIBUTE_OPTIONS.age)}
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="功能" en="Feature" />}>
          {single('attr_feature', ATTRIBUTE_OPTIONS.feature)}
        </Form.Item>
      </div>
    </Form>
  );
}
