// The self-operated page's 报价是否含关税 radio (value "1" excludes tariffs, "2" includes them).
// Flags: tax_radio=stuck (the radio ignores clicks: the page keeps its value), tax_hidden_copy=1
// (a hidden copy of the group with both choice texts before the real one).
import React from 'react';
import { Form, Radio } from 'antd';
import { flag, flagOn } from '../../../common/boot';
import { useEditForm } from '../EditForm';

const OPTIONS = [
  { value: '1', label: '不含关税报价' },
  { value: '2', label: '含关税报价' },
];

export default function TariffQuoteField() {
  const { values, setValue } = useEditForm();
  const stuck = flag('tax_radio', '') === 'stuck';
  return (
    <>
      {flagOn('tax_hidden_copy') && (
        <div className="tax-quote-hidden-copy" style={{ display: 'none' }}>
          <Form.Item label="报价是否含关税" className="tax-quote-form-item-copy">
            <Radio.Group className="tax-quote-radio-copy" value={values.tax_quote_copy || undefined}
              onChange={(e) => setValue('tax_quote_copy', e.target.value)} options={OPTIONS} />
          </Form.Item>
        </div>
      )}
      <Form.Item label="报价是否含关税" required className="tax-quote-form-item">
        <Radio.Group
          className="tax-quote-radio"
          value={values.tax_quote || undefined}
          onChange={(e) => { if (!stuck) setValue('tax_quote', e.target.value); }}
          options={OPTIONS}
        />
      </Form.Item>
    </>
  );
}
