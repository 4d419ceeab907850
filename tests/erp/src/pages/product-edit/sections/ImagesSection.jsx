// Main images with the 编辑图片 hover menu (Ant Design dropdown) and its 清空图片 entry.
import React from 'react';
import { App, Dropdown, Flex } from 'antd';
import { useEditForm } from '../EditForm';

function MenuLabel({ icon, text }) {
  return (
    <Flex align="center">
      <span className="attach-icons">{icon}</span>
      <span className="m-left5">{text}</span>
    </Flex>
  );
}

export default function ImagesSection() {
  const { message } = App.useApp();
  const { values, setValue } = useEditForm();
  const items = [
    { key: 'clear', label: <MenuLabel icon="delete" text="清空图片" /> },
    { key: 'translate', label: <MenuLabel icon="translate" text="图片翻译" /> },
    { key: 'resize', label: <MenuLabel icon="photo_size_select_large" text="批量改尺寸" /> },
  ];
  const onMenu = ({ key }) => {
    if (key === 'clear') setValue('images', []);
    else message.info('测试环境未提供该功能');
  };
  return (
    <div className="main-images">
      <div className="img-options">
        <span className="img-count">产品图片（{values.images.length}/6）</span>
        <Dropdown menu={{ items, onClick: onMenu }} trigger={['hover']} forceRender overlayClassName="img-options-menu">
          <a className="img-options-action-btn" onClick={(e) => e.preventDefault()}>
            <Flex align="center" justify="space-between">
              <span className="attach-icons">crop</span>
              <span className="m-left5">编辑图片</span>
              <i className="icon_down" />
            </Flex>
          </a>
        </Dropdown>
      </div>
      <div className="image-list">
        {values.images.length === 0 ? <div className="image-empty">暂无图片</div> : null}
        {values.images.map((src, i) => (
          <div className="image-item" key={`${src}-${i}`} data-index={i}>
            <img src={src} alt="" />
            <span className="image-index">{i === 0 ? '主图' : i + 1}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
