// With the flag save_errors=1 the edit page shows, at load, what an edit page may show after a
// refused save besides its form checks: a notification, form items in error (one with a titled
// label), red texts holding 重复 (one short, one over 200 characters). With tall=1 a spacer
// pushes them below the first screen.
import React, { useEffect } from 'react';
import { App, Form, Input } from 'antd';
import { flagOn } from '../../common/boot';

export const LONG_DUPLICATE_TEXT = `变体属性值重复：${'颜色-尺码组合'.repeat(40)}`;

export default function SaveErrorsProbe() {
  const { notification } = App.useApp();
  useEffect(() => {
    notification.error({ message: '保存失败，请检查表单', duration: 0 });
  }, [notification]);
  return (
    <div className="save-errors-probe">
      {flagOn('tall') && <div className="tall-spacer" style={{ height: 2400 }} />}
      <Form labelCol={{ flex: '120px' }}>
        <Form.Item label="商品编码" validateStatus="error" help="商品编码重复" className="probe-code-item">
          <Input />
        </Form.Item>
        <Form.Item validateStatus="error" help="请输入英文标题" className="probe-untitled-item">
          <Input />
        </Form.Item>
        <Form.Item validateStatus="error" help={LONG_DUPLICATE_TEXT} className="probe-long-item">
          <Input />
        </Form.Item>
      </Form>
      <p><span className="probe-red" style={{ color: '#ff4d4f' }}>SKU属性值重复</span></p>
      <p><span className="probe-red-long" style={{ color: 'red' }}>{`另一${LONG_DUPLICATE_TEXT}`}</span></p>
      <p><span className="probe-black">这里也写了重复两字，但不是红色</span></p>
    </div>
  );
}
