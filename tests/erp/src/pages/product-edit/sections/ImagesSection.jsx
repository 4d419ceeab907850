// 图片信息: the 编辑图片 hover menu (Ant Design dropdown, 清空图片), the 产品主图 module with its
// picture slots (free slots show the add-picture placeholder, whose hover menu, an Ant Design
// dropdown in a portal under body, offers 网络图片 and 本地图片; antd gives its items their own
// data-menu-id, rc-menu-uuid-…-net, and keeps a closed menu as ant-dropdown-hidden), the
// network-picture dialog (pictures re-hosted on the ERP), the multi-file input, the marketing pictures filled
// by 一键生成, and the collected product's own pictures (the source view, with decoy lists in
// the description area).
import React, { useState } from 'react';
import { App, Button, Dropdown, Flex, Input, Modal, Spin } from 'antd';
import { buttonSpace, flagMs } from '../../../common/boot';
import { useEditForm, ADD_IMG, rasterPicture } from '../EditForm';

const MAIN_SLOTS = 6;
const MARKET_SLOTS = 2;

function MenuLabel({ icon, text }) {
  return (
    <Flex align="center">
      <span className="attach-icons">{icon}</span>
      <span className="m-left5">{text}</span>
    </Flex>
  );
}

function picture(name) {
  return `${window.location.origin}/static/pic/${name}.png`;
}

function nameHash(text) {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return h.toString(16);
}

function Slot({ src }) {
  return (
    <div className="single-image img-item">
      <img className="img-css" src={src} alt="" />
    </div>
  );
}

const ADD_MENU = [
  { key: 'net', label: '网络图片' },
  { key: 'local', label: '本地图片' },
];

// A free slot: hovering it opens the add-picture menu after antd's hover delay, with its
// animation; the menu closes when the pointer leaves slot and menu.
function FreeSlot({ onNet }) {
  return (
    <Dropdown
      trigger={['hover']}
      overlayClassName="add-img-dropdown"
      menu={{ items: ADD_MENU, onClick: ({ key }) => { if (key === 'net') onNet(); } }}
    >
      <div className="single-image img-item">
        <img className="img-css" src={ADD_IMG} alt="" />
      </div>
    </Dropdown>
  );
}

// The 网络图片 dialog keeps its text itself, as the ERP's dialog does: a key typed into it
// re-renders the dialog, not the picture section. onAdd also learns whether 添加 was a real
// pointer click.
function NetPicturesDialog({ open, onAdd, onCancel }) {
  const [netText, setNetText] = useState('');
  const onOk = (e) => {
    onAdd(netText.split(/\r?\n/).map((s) => s.trim()).filter(Boolean), !!(e && e.nativeEvent && e.nativeEvent.isTrusted));
    setNetText('');
  };
  return (
    <Modal title="网络图片" open={open} okText="添加" cancelText="取消" okButtonProps={{ autoInsertSpace: buttonSpace(false) }} cancelButtonProps={{ autoInsertSpace: buttonSpace(false) }} onOk={onOk} onCancel={onCancel}>
      <Input.TextArea rows={6} placeholder="请填写图片URL地址" value={netText} onChange={(e) => setNetText(e.target.value)} />
    </Modal>
  );
}

export default function ImagesSection() {
  const { message } = App.useApp();
  const { draft, values, setValue } = useEditForm();
  const [netOpen, setNetOpen] = useState(false);
  const [netAddTrusted, setNetAddTrusted] = useState('');
  const [busy, setBusy] = useState(false);
  const items = [
    { key: 'clear', label: <MenuLabel icon="delete" text="清空图片" /> },
    { key: 'translate', label: <MenuLabel icon="translate" text="图片翻译" /> },
    { key: 'resize', label: <MenuLabel icon="photo_size_select_large" text="批量改尺寸" /> },
  ];
  const onMenu = ({ key }) => {
    if (key === 'clear') setValue('images', []);
    else message.info('测试环境未提供该功能');
  };
  const addPictures = (urls) => setValue('images', values.images.concat(urls).slice(0, MAIN_SLOTS));
  const onNetAdd = (urls, trusted) => {
    setNetAddTrusted(String(trusted));
    // Like the ERP, network pictures are copied to its own picture host; the form keeps the
    // addresses as typed.
    setValue('net_urls', values.net_urls.concat(urls));
    addPictures(urls.map((u) => picture(`net_${nameHash(u)}`)));
    setNetOpen(false);
  };
  const onFiles = (e) => {
    const names = Array.from(e.target.files || []).map((f) => f.name);
    setValue('local_files', names);
    // The ERP stores chosen files on its own picture host and shows them from there.
    addPictures(names.map((n) => picture(`up_${n.replace(/[^A-Za-z0-9_-]/g, '_')}`)));
  };
  const onGenerate = () => {
    setBusy(true);
    setTimeout(() => {
      setBusy(false);
      setValue('market_images', Array.from({ length: MARKET_SLOTS }, (_, i) => picture(`market_${draft.id}_${i + 1}`)));
    }, flagMs('market_delay', 0));
  };
  const free = Math.max(0, MAIN_SLOTS - values.images.length);
  const market = values.market_images.length ? values.market_images : Array(MARKET_SLOTS).fill(ADD_IMG);
  return (
    <div className="main-images">
      <div className="img-options">
        <span className="img-count">产品图片（{values.images.length}/{MAIN_SLOTS}）</span>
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
      <div className="productMainImgModule" data-net-add-trusted={netAddTrusted}>
        <div className="img-list">
          {values.images.map((src, i) => (
            <Slot key={`${src}-${i}`} src={src} />
          ))}
          {Array.from({ length: free }, (_, k) => (
            <FreeSlot key={`free-${k}`} onNet={() => setNetOpen(true)} />
          ))}
        </div>
        <input type="file" multiple accept="image/*" className="main-img-file" onChange={onFiles} />
        <ul className="chosen-files">
          {values.local_files.map((n, i) => <li key={`${n}-${i}`}>{n}</li>)}
        </ul>
      </div>
      <NetPicturesDialog open={netOpen} onAdd={onNetAdd} onCancel={() => setNetOpen(false)} />
      <div className="market-img-module">
        <div className="market-title">
          营销图
          <Button size="small" loading={busy} onClick={onGenerate}>一键生成</Button>
        </div>
        <Spin spinning={busy}>
          <div className="market-img-list">
            {market.map((src, i) => (
              <div className="market-img-item" key={`${src}-${i}`}><img className="img-css" src={src} alt="" /></div>
            ))}
          </div>
        </Spin>
      </div>
      <div className="source-view">
        <div className="source-title">货源图片</div>
        <div className="img-list">
          {draft.images.map((src, i) => (
            <div className="single-image img-item" key={`src-${i}`}><img className="img-css" src={rasterPicture(src)} alt="" /></div>
          ))}
        </div>
      </div>
      <div className="product-desc">
        <div className="img-list">
          <div className="single-image img-item"><img className="img-css" src={picture('detail_decoy')} alt="" /></div>
        </div>
      </div>
    </div>
  );
}
