// The 区域调价 card: an Excel quick-edit button with two hand-written menu items. 复制 puts the
// regional sheet (the SKU columns, then one column per country, a row per SKU) on the clipboard
// from its click handler; 粘贴 opens a modal with a paste box whose 导入 records the pasted text
// (window.__regionalImport and onImport).
import React, { useState } from 'react';
import { Button, Input, Modal } from 'antd';

export const REGIONAL_COUNTRIES = ['俄罗斯', '西班牙', '法国', '巴西', '美国', '韩国'];

export function regionalSheet(skus) {
  const header = ['颜色', '尺码', ...REGIONAL_COUNTRIES].join('\t');
  const rows = skus.map((s) => [s.color || '', s.size || '', ...REGIONAL_COUNTRIES.map(() => '')].join('\t'));
  return [header, ...rows].join('\n');
}

function copyText(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  document.body.removeChild(area);
}

export default function RegionalPriceCard({ skus, onImport }) {
  const [menu, setMenu] = useState(false);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const doImport = () => {
    window.__regionalImport = text;
    if (onImport) onImport(text);
    setOpen(false);
  };
  return (
    <div className="form-card">
      <h4>区域调价</h4>
      <div className="pro-modify-price modify-area">
        <Button onClick={() => setMenu(!menu)}>Excel快速编辑</Button>
        {menu && (
          <ul className="ant-dropdown-menu excel-menu">
            <li className="ant-dropdown-menu-item" data-menu-id="copy"
              onClick={() => { copyText(regionalSheet(skus)); setMenu(false); }}>复制</li>
            <li className="ant-dropdown-menu-item" data-menu-id="paste"
              onClick={() => { setText(''); setOpen(true); setMenu(false); }}>粘贴</li>
          </ul>
        )}
      </div>
      <Modal title="Excel快速编辑" open={open} onCancel={() => setOpen(false)}
        footer={[<Button key="c" onClick={() => setOpen(false)}>取消</Button>,
          <Button key="i" type="primary" onClick={doImport}>导入</Button>]}>
        <Input.TextArea rows={8} placeholder="请将Excel内容粘贴到此处" value={text} onChange={(e) => setText(e.target.value)} />
      </Modal>
    </div>
  );
}
