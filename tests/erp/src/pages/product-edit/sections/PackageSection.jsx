// Package and logistics data: the 300-entry freight template select with the ERP's search
// box, then (mode self only, as on the real ERP; the hosted modes keep weights and sizes in the
// SKU table) the gross weight (an Ant Design number input) and the package size inputs (whole
// centimetres, controlled, with the resulting volume; 请填写整数 shows as soon as a size is not a
// whole number), and a native select.
//
// Flags: pkg_weight=<kg> and pkg_size=<l,w,h> preset the gross weight and the sizes (blank
// entries allowed), pkg_volume=stuck keeps the volume at 0 whatever the sizes hold. The
// sea-hosted page shows the 发货地 places first (ShipFromField.jsx); freightFlags.js has the
// template select's flags.
import React, { useEffect, useState } from 'react';
import { Form, Input, InputNumber } from 'antd';
import ErpSearchSelect from '../../../common/ErpSearchSelect';
import { api } from '../../../common/api';
import { flag } from '../../../common/boot';
import { useEditForm } from '../EditForm';
import ShipFromField from './ShipFromField';
import { freightOptions, freightRefused } from './freightFlags';

export const PACKAGE_SIZE_ERROR = '请填写整数';
const WHOLE_CM = /^\d+$/;

// A size that the form refuses at once: not blank and not a whole number.
function notWhole(v) {
  const t = String(v ?? '').trim();
  return t !== '' && !WHOLE_CM.test(t);
}

export default function PackageSection() {
  const { mode, values, setValue, errors, setError } = useEditForm();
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
  const volume = flag('pkg_volume', '') !== 'stuck' && dims.every((d) => Number.isFinite(d) && d > 0)
    ? dims[0] * dims[1] * dims[2] : 0;
  const sizeError = errors.package_size
    || (['length', 'width', 'height'].some((k) => notWhole(values[`package_${k}`])) ? PACKAGE_SIZE_ERROR : null);
  const self = mode === 'self';
  return (
    <Form labelCol={{ flex: '120px' }} className="package-form">
      {mode === 'haituo' && <ShipFromField />}
      <Form.Item label="运费模板" required className="freight-form-item">
        <ErpSearchSelect
          className="freight-template-select"
          style={{ width: 360 }}
          placeholder="请选择运费模板"
          options={freightOptions(freight)}
          value={values.freight_template}
          onChange={(v) => { if (!freightRefused(v)) setValue('freight_template', v); }}
        />
      </Form.Item>
      {self && (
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
      )}
      {self && (
      <Form.Item
        label="包装后尺寸"
        required
        htmlFor="form_item_packageSize"
        className="package-size-form-item"
        validateStatus={sizeError ? 'error' : undefined}
        help={sizeError || undefined}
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
      )}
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
