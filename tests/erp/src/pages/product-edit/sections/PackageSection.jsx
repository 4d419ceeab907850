// Package and logistics data: the 300-entry freight template select with the ERP's search
// box, the gross weight (an Ant Design number input), the package size inputs (whole
// centimetres, controlled, with the resulting volume) and a native select.
import React, { useEffect, useState } from 'react';
import { Form, Input, InputNumber } from 'antd';
import ErpSearchSelect from '../../../common/ErpSearchSelect';
import { api } from '../../../common/api';
import { useEditForm } from '../EditForm';

export const PACKAGE_SIZE_ERROR = '请填写整数';

export default function PackageSection() {
  const { values, setValue, errors, setError } = useEditForm();
  const [freight, setFreight] = useState([]);
  useEffect(() => {
    api.options('freight').then((res) => setFreight(res.ok ? res.options : []));
  }, []);
  const sizeInput = (key) => (
    <Input
      type="text"
      className={`package-size-input package-${key}`}
      style={{ width: 110 }}
      value={values[`package_${key}`]}
      onChange={(e) => {
        setValue(`package_${key}`, e.target.value);
        setError('package_size', null);
      }}
    />
  );
  const dims = ['length', 'width', 'height'].map((k) => Number(String(values[`package_${k}`]).trim()));
  const volume = dims.every((d) => Number.isFinite(d) && d > 0) ? dims[0] * dims[1] * dims[2] : 0;
  return (
    <Form labelCol={{ flex: '120px' }} className="package-form">
      <Form.Item label="运费模板" required className="freight-form-item">
        <ErpSearchSelect
          className="freight-template-select"
          style={{ width: 360 }}
          placeholder="请选择运费模板"
          options={freight}
          value={values.freight_template}
          onChange={(v) => setValue('freight_template', v)}
        />
      </Form.Item>
      <Form.Item label="包装后重量" required htmlFor="form_item_grossWeight" className="gross-weight-form-item">
        <InputNumber
          id="form_item_grossWeight"
          className="gross-weight-input"
          style={{ width: 200 }}
          min={0}
          step={0.01}
          value={values.package_weight === '' ? null : values.package_weight}
          onChange={(v) => setValue('package_weight', v === null ? '' : v)}
          addonAfter="kg"
        />
      </Form.Item>
      <Form.Item
        label="包装后尺寸"
        required
        htmlFor="form_item_packageSize"
        className="package-size-form-item"
        validateStatus={errors.package_size ? 'error' : undefined}
        help={errors.package_size || undefined}
      >
        <div className="flex-y-center">
          {sizeInput('length')}
          <span className="size-x">×</span>
          {sizeInput('width')}
          <span className="size-x">×</span>
          {sizeInput('height')}
          <span className="size-unit">cm</span>
          <span className="package-volume">体积：{volume} cm³</span>
        </div>
      </Form.Item>
      <Form.Item label="发货期" className="delivery-form-item">
        <select
          id="deliveryPeriod"
          className="native-select"
          value={values.delivery_period}
          onChange={(e) => setValue('delivery_period', e.target.value)}
        >
          <option value="3">3天</option>
          <option value="5">5天</option>
          <option value="7">7天</option>
          <option value="15">15天</option>
        </select>
      </Form.Item>
    </Form>
  );
}
