// The customs supervision dialog (海关监管) that blocks a save until its selects are filled.
import React, { useState } from 'react';
import { App, Button, Form, Input, Modal, Select } from 'antd';

const FIELDS = [
  { key: 'battery', label: '是否含电池', options: ['是(Yes)', '否(No)'] },
  { key: 'magnetic', label: '是否带磁', options: ['是(Yes)', '否(No)'] },
  { key: 'liquid', label: '是否含液体', options: ['是(Yes)', '否(No)'] },
];

export default function CustomsDialog({ open, onDone, onCancel }) {
  const { message } = App.useApp();
  const [vals, setVals] = useState({});
  const allFilled = FIELDS.every((f) => vals[f.key]);
  return (
    <Modal
      open={open}
      title="海关监管"
      className="customs-modal"
      maskClosable={false}
      onCancel={onCancel}
      footer={[
        <Button key="cancel" onClick={onCancel}>取消</Button>,
        <Button
          key="ok"
          type="primary"
          onClick={() => {
            if (!allFilled) {
              message.error('请完善海关监管属性');
              return;
            }
            onDone(vals);
          }}
        >
          确定
        </Button>,
      ]}
    >
      <Form labelCol={{ flex: '120px' }} className="customs-form">
        {FIELDS.map((f) => (
          <Form.Item key={f.key} label={f.label} required>
            <Select
              style={{ width: 240 }}
              placeholder="请选择"
              value={vals[f.key]}
              options={f.options.map((o) => ({ value: o, label: o }))}
              onChange={(v) => setVals((m) => ({ ...m, [f.key]: v }))}
            />
          </Form.Item>
        ))}
        <Form.Item label="税率代码">
          <Input className="tax-code-input" readOnly value={allFilled ? '9617001900' : ''} placeholder="选择属性后自动生成" />
        </Form.Item>
      </Form>
    </Modal>
  );
}
