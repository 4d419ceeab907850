// Title (a controlled input filled a moment after the page shows) and the supply channel.
import React from 'react';
import { Form, Input } from 'antd';
import { flag } from '../../../common/boot';
import { useEditForm } from '../EditForm';

export default function BasicInfoSection() {
  const { values, setValue } = useEditForm();
  return (
    <Form labelCol={{ flex: '120px' }} className="basic-info-form">
      <Form.Item label="产品标题" required className="title-form-item">
        <div className="inputContainer">
          <Input
            className="title-input"
            placeholder="请输入标题"
            value={values.title}
            onChange={(e) => setValue('title', e.target.value)}
            addonAfter={`${[...values.title].length}/128`}
          />
        </div>
      </Form.Item>
      {flag('source_input', '') !== 'none' && (
        <Form.Item label="供货渠道">
          <Input
            {...(flag('source_input', '') === 'name' ? { name: 'sourceUrl' } : { id: 'sourceList_0_path' })}
            className="source-url-input"
            placeholder="请输入供货渠道链接"
            value={values.source_url}
            onChange={(e) => setValue('source_url', e.target.value)}
          />
        </Form.Item>
      )}
      <Form.Item label="库存">
        <Input
          id="stockInput"
          className="stock-input"
          placeholder="请输入库存"
          value={values.stock}
          onChange={(e) => setValue('stock', e.target.value)}
        />
      </Form.Item>
    </Form>
  );
}
