// The logistics attribute dialog (物流属性) that blocks a save until one attribute is ticked.
import React, { useState } from 'react';
import { App, Button, Checkbox, Modal } from 'antd';

const ATTRS = ['普货', '带电', '纯电', '液体', '粉末', '带磁'];

export default function LogisticsDialog({ open, onDone, onCancel }) {
  const { message } = App.useApp();
  const [picked, setPicked] = useState([]);
  return (
    <Modal
      open={open}
      title="设置物流属性"
      className="logistics-modal"
      maskClosable={false}
      onCancel={onCancel}
      footer={[
        <Button key="cancel" onClick={onCancel}>取消</Button>,
        <Button
          key="ok"
          type="primary"
          onClick={() => {
            if (!picked.length) {
              message.error('请至少选择一个物流属性');
              return;
            }
            onDone(picked);
          }}
        >
          确定
        </Button>,
      ]}
    >
      <div className="logistics-attrs">
        <span className="logistics-label">物流属性：</span>
        <Checkbox.Group options={ATTRS} value={picked} onChange={setPicked} />
      </div>
    </Modal>
  );
}
