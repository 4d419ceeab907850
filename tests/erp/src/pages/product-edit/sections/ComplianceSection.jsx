// Compliance: the tariff radio (self-operated mode) and the responsible-person and
// manufacturer selects, whose options load only once the section has come into view.
import React, { useEffect, useRef, useState } from 'react';
import { Button, Form } from 'antd';
import ErpSearchSelect from '../../../common/ErpSearchSelect';
import { api, delay } from '../../../common/api';
import { flagMs } from '../../../common/boot';
import { useEditForm } from '../EditForm';
import TariffQuoteField from './TariffQuoteField';
import QualificationBlock from './QualificationBlock';

const FIELDS = [
  { key: 'msrEuId', label: '欧盟责任人' },
  { key: 'msrTrId', label: '土耳其责任人' },
  { key: 'manufactureId', label: '制造商' },
];

export default function ComplianceSection() {
  const { mode, values, setValue } = useEditForm();
  const hostRef = useRef(null);
  const [options, setOptions] = useState(null);

  useEffect(() => {
    const section = hostRef.current && hostRef.current.closest('#complianceInfo');
    if (!section) return undefined;
    let done = false;
    const load = async () => {
      if (done) return;
      done = true;
      const wait = flagMs('compliance_delay', 0);
      if (wait > 0) await delay(wait);
      const lists = await Promise.all(FIELDS.map((f) => api.options(f.key)));
      const out = {};
      FIELDS.forEach((f, i) => { out[f.key] = lists[i].ok ? lists[i].options : []; });
      setOptions(out);
    };
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        io.disconnect();
        load();
      }
    });
    io.observe(section);
    return () => io.disconnect();
  }, []);

  return (
    <div ref={hostRef}>
      <Button type="primary" className="add-customs-btn" onClick={() => window.dispatchEvent(new Event('erp-open-customs'))}>
        添加海关监管
      </Button>
      <Form labelCol={{ flex: '140px' }} className="compliance-form">
        {mode === 'self' ? (
          <TariffQuoteField />
        ) : null}
        {FIELDS.map((f) => (
          <Form.Item key={f.key} label={f.label} className={`compliance-form-item compliance-${f.key}`}>
            <ErpSearchSelect
              id={`form_item_${f.key}`}
              className="compliance-select"
              style={{ width: 360 }}
              placeholder="请选择"
              options={options ? options[f.key] : []}
              notFoundContent={options ? undefined : '加载中...'}
              value={values[f.key]}
              onChange={(v) => setValue(f.key, v)}
            />
          </Form.Item>
        ))}
      </Form>
      <QualificationBlock />
    </div>
  );
}
