// An attribute area like the edit page's, filled in advance, for the specification sheet's
// attribute reader: Ant Design selects (single and multiple), a checkbox group, text inputs, a
// label that appears twice, a dynamic-attribute row, rows without a label or without a value.
import React from 'react';
import { Checkbox, ConfigProvider, Form, Input, Select } from 'antd';

const opts = (list) => list.map((t) => ({ value: t, label: t }));

function AttrLabel({ children }) {
  return <span className="attr-label">{children}</span>;
}

export default function AttrAreaPage() {
  return (
    <ConfigProvider>
      <div style={{ padding: 24 }}>
        <h2>属性区</h2>
        <Form labelCol={{ flex: '230px' }} className="attr-form" id="attr-area">
          <Form.Item className="attr-form-item" label={<AttrLabel>品牌</AttrLabel>}>
            <Select style={{ width: 320 }} defaultValue="NoBrand" options={opts(['NoBrand', 'Quorrel'])} />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>{'  材质 \n  (Material) '}</AttrLabel>}>
            <Select style={{ width: 320 }} defaultValue="不锈钢(Stainless Steel)"
              options={opts(['棉(Cotton)', '不锈钢(Stainless Steel)'])} />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>颜色</AttrLabel>}>
            <Select style={{ width: 320 }} defaultValue="红色" options={opts(['红色', '蓝色'])} />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>适用季节</AttrLabel>}>
            <Checkbox.Group className="season-checkbox-group" options={['春季', '夏季', '秋季', '冬季']}
              defaultValue={['春季', '秋季']} />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>重量</AttrLabel>}>
            <Input style={{ width: 320 }} defaultValue=" 500 g " />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>重量单位</AttrLabel>}>
            <Input style={{ width: 320 }} defaultValue="kg" />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>功能</AttrLabel>}>
            <Select mode="multiple" style={{ width: 320 }} defaultValue={['防水(Waterproof)', '便携(Portable)']}
              options={opts(['防水(Waterproof)', '便携(Portable)', '可折叠(Foldable)'])} />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>空属性</AttrLabel>}>
            <Select style={{ width: 320 }} placeholder="请选择" options={opts(['甲', '乙'])} />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<span className="plain-label">无标签</span>}>
            <Input style={{ width: 320 }} defaultValue="不应出现" />
          </Form.Item>
          <Form.Item className="attr-form-item" label={<AttrLabel>颜色</AttrLabel>}>
            <Select style={{ width: 320 }} defaultValue="蓝色" options={opts(['红色', '蓝色'])} />
          </Form.Item>
          <div className="smtDynamicAttr2 dynamic-row">
            <span className="dynamic-attr-label">尺寸</span>
            <input type="text" defaultValue="20x30 cm" />
          </div>
          <div className="custom-attr-form-item-row">
            <span className="attr-label">型号</span>
            <input className="ant-input" defaultValue="QR-100" />
          </div>
        </Form>
      </div>
    </ConfigProvider>
  );
}
