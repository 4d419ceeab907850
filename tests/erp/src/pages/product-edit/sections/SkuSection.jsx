// SKU area: the ERP's own checkbox items for sizes (label.checkbox-item) and the SKU list.
import React from 'react';
import { Form } from 'antd';
import { useEditForm } from '../EditForm';

export const SIZE_ITEMS = [
  { text: '36-38' },
  { text: '39-41' },
  { text: 'EU 37.5' },
  { text: '38' },
  { text: 'One Size' },
  { text: 'XXL', disabled: true },
];

function CheckboxItem({ text, checked, disabled, onToggle }) {
  return (
    <label className={`checkbox-item${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}`}>
      <input type="checkbox" className="checkbox-item-input" checked={checked} disabled={disabled} onChange={onToggle} />
      <span title={text}>{text}</span>
    </label>
  );
}

export default function SkuSection() {
  const { draft, values, setValue } = useEditForm();
  const toggle = (text) => {
    const set = new Set(values.sku_sizes);
    if (set.has(text)) set.delete(text);
    else set.add(text);
    setValue('sku_sizes', SIZE_ITEMS.map((i) => i.text).filter((t) => set.has(t)));
  };
  return (
    <Form labelCol={{ flex: '120px' }} className="sku-form">
      <Form.Item className="sku-attr-item" label={<span className="attr-label">尺码</span>}>
        <div className="checkbox-item-group size-checkbox-group">
          {SIZE_ITEMS.map((it) => (
            <CheckboxItem
              key={it.text}
              text={it.text}
              disabled={!!it.disabled}
              checked={values.sku_sizes.includes(it.text)}
              onToggle={() => toggle(it.text)}
            />
          ))}
        </div>
      </Form.Item>
      <table className="sku-table">
        <thead>
          <tr><th>SKU编码</th><th>颜色</th><th>尺码</th><th>价格</th><th>库存</th></tr>
        </thead>
        <tbody>
          {draft.skus.map((s) => (
            <tr key={s.code} className="sku-row">
              <td className="sku-code">{s.code}</td>
              <td>{s.color}</td>
              <td>{s.size || '-'}</td>
              <td>{s.price}</td>
              <td>{s.stock}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Form>
  );
}
