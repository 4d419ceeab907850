// The 提示 dialog that asks for the marketplace category first, with its 编辑分类 button.
import React from 'react';
import { Button, Modal } from 'antd';

export default function CategoryTipDialog({ open, onCancel, onEditCategory }) {
  return (
    <Modal
      open={open}
      title="提示"
      className="category-tip-modal"
      maskClosable={false}
      onCancel={onCancel}
      footer={[
        <Button key="cancel" onClick={onCancel}>取消</Button>,
        <Button key="edit" type="primary" onClick={onEditCategory}>编辑分类</Button>,
      ]}
    >
      <p>该产品尚未设置速卖通分类，请先编辑分类后再编辑产品。</p>
    </Modal>
  );
}
