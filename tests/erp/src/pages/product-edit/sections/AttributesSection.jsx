// Product attributes: in mode self the product attribute template select first, then
// attribute rows with single selects, a multi-select, an auto-complete and an Ant Design
// checkbox group, required ones first.
import React, { useMemo, useState } from 'react';
import { AutoComplete, Checkbox, Form, Input, Select } from 'antd';
import { flagOn } from '../../../common/boot';
import { useEditForm } from '../EditForm';

const opts = (list) => list.map((t) => ({ value: t, label: t }));

export const ATTRIBUTE_OPTIONS = {
  brand: opts(['无品牌(NoBrand)', 'Quorrel', 'Generic', 'OEM']),
  origin: opts(['中国大陆(Origin)', '美国(Origin)', '日本(Origin)', '韩国(Origin)', '越南(Origin)']),
  material: opts(['棉(Cotton)', '涤纶(Polyester)', '陶瓷(Ceramic)', '不锈钢(Stainless Steel)', '硅胶(Silicone)', '木(Wood)', '塑料(Plastic)', '无(None)', '其他(Other)']),
  highConcern: opts(['邻苯二甲酸盐(Phthalates)', '无(None)', '无', '其他(Other)']),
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

function AttrLabel({ text, en }) {
  return (
    <span className="attr-label">
      {text}
      {en ? <span className="attr-label-en">({en})</span> : null}
    </span>
  );
}

export default function AttributesSection() {
  const { mode, values, setValue } = useEditForm();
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
        <Form.Item className="attr-form-item" label={<AttrLabel text="材质" en="Material" />} required>
          {single('attr_material', ATTRIBUTE_OPTIONS.material)}
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="高关注化学品" en="High-concerned Chemical" />} required>
          <Select
            mode="multiple"
            className="attr-select multi-select"
            style={{ width: 320 }}
            placeholder="请选择"
            value={values.attr_high_concern}
            options={ATTRIBUTE_OPTIONS.highConcern}
            onChange={(v) => setValue('attr_high_concern', v)}
          />
        </Form.Item>
        <Form.Item className="attr-form-item" label={<AttrLabel text="适用季节" en="Season" />} required>
          <Checkbox.Group
            className="season-checkbox-group"
            options={ATTRIBUTE_OPTIONS.season}
            value={values.attr_season}
            onChange={(v) => setValue('attr_season', v)}
          />
        </Form.Item>
      </div>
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
