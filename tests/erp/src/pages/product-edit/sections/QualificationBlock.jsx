// 资质 of 合规信息: the switch 是否提交欧盟资质 (self-operated page), the qualification area with its
// country tabs (Ant Design Tabs keyed by country code; a pane's items mount when the pane is first
// opened) holding image slots and text inputs, one item outside any pane, and the product manual's
// 上传文件 button. An image slot's hover menu and the 上传文件 dropdown are Ant Design Dropdowns in
// portals under body (item ids antd's own, rc-menu-uuid-…-net; a closed menu stays in the page as
// ant-dropdown-hidden): 网络图片 opens the URL dialog, 上传URL链接 the link dialog.
// window.__qualLog records what the page got.
//
// Flags: qual_ui=none (no qualification area), qual_ui=noid (tabs keyed without country codes,
// titles with counts such as 欧盟资质 (3)), qual_ui=index|tabkey (tabs keyed by position, 0, 1, …
// or tab1, tab2, …, under their plain titles), qual_eu_pl=1 (欧盟CE-DoC on the 波兰资质 tab instead of
// 欧盟资质), qual_switch_on=1 (the EU switch starts on), spec_upload=none|hidden (no 上传文件 button,
// or one that is present but not shown), spec_menu_clicks=N (the dropdown opens on the N-th click
// only), spec_list=upload|none (the file added through 上传URL链接 listed by an Ant Design Upload
// around the button that holds one file, at first the draft's earlier 说明书-旧.pdf, showing its
// name, not its link; or listed nowhere),
// qual_switch_remount=1 (the EU switch is drawn anew, a new element, whenever it turns),
// qual_slot=bg (a filled picture slot shows its picture as the background of its box, no img),
// qual_slot_hold=1 (a picture given to a slot loads until the page is told
// window.__qualSlotRelease(), which draws it at once), spec_menu=inline (the 上传文件 dropdown is
// drawn in place beside the button, not under body; closed, it stays there hidden),
// spec_entry=error (with spec_list=upload: the added file's entry uploads, then ends in error),
// spec_other_error=1 (notices that are not the upload's: an error message of the page that stays
// from the link dialog's opening, and on 添加 a form error under another field). The platform may
// refuse what it is given: qual_refuse=1 (the 网络图片 dialog's 添加 closes with an error and the
// slot stays empty), qual_switch_refuse=1 (the EU switch does not turn), spec_refuse=1 (the link
// dialog's 添加 closes with an error and lists no file), spec_silent=1 (the link dialog's 添加
// does nothing: no file, no notice, the dialog stays open). The two dialogs' 添加/取消 follow
// `btn_space` (unspaced without it).
import React, { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { App, Button, Dropdown, Form, Input, Modal, Spin, Switch, Tabs, Upload } from 'antd';
import { buttonSpace, flag, flagMs, flagOn } from '../../../common/boot';
import { useEditForm, ADD_IMG } from '../EditForm';

const SELF_ORDER = ['EU', 'UK', 'KR', 'US', 'BR', 'CL', 'MX', 'PL'];
const FULL_ORDER = ['EU', 'US', 'KR', 'BR', 'MX', 'UK', 'CL', 'PL'];
const TITLES = {
  EU: '欧盟资质', UK: '英国资质', KR: '韩国资质', US: '美国资质',
  BR: '巴西资质', CL: '智利资质', MX: '墨西哥资质', PL: '波兰资质',
};

function paneItems(euOnPl) {
  const eu = [
    { label: '外包装/标签实拍图-欧盟', type: 'image' },
    { label: '实物检测_RoHS检测报告', type: 'image' },
    { label: '欧盟CE-DoC', type: 'image' },
    { label: '产品安全信息/警示语', type: 'text' },
    { label: '欧盟GPSR合规标签', type: 'image' },
  ];
  const pl = [{ label: '外包装/标签实拍图-波兰', type: 'image' }];
  return {
    EU: euOnPl ? eu.filter((i) => i.label !== '欧盟CE-DoC') : eu,
    UK: [
      { label: '外包装/标签实拍图-英国', type: 'image' },
      { label: '外包装/标签实拍图-土耳其', type: 'image' },
      { label: "英国Maker's声明", type: 'text' },
    ],
    KR: [
      { label: 'KC认证编号（EMC）', type: 'text' },
      { label: 'KC认证证书_安全', type: 'image' },
      { label: '外包装/标签实拍图-韩国', type: 'image' },
    ],
    US: [
      { label: '美国FCC认证', type: 'image' },
      { label: '外包装/标签实拍图-美国', type: 'image' },
    ],
    BR: [
      { label: 'ANATEL认证', type: 'image' },
      { label: 'ANATEL认证编号', type: 'text' },
      { label: '外包装/标签实拍图-巴西', type: 'image' },
    ],
    CL: [{ label: 'SEC认证', type: 'image' }],
    MX: [
      { label: '墨西哥NOM认证', type: 'image' },
      { label: '外包装/标签实拍图-墨西哥', type: 'image' },
      { label: '墨西哥NOM证书编号', type: 'text' },
    ],
    PL: euOnPl ? pl.concat([{ label: '欧盟CE-DoC', type: 'image' }]) : pl,
  };
}

function qualLog(entry) {
  window.__qualLog = window.__qualLog || [];
  window.__qualLog.push(entry);
}

const QUAL_IMG_MENU = [
  { key: 'net', label: '网络图片', title: '网络图片' },
  { key: 'local', label: '本地图片', title: '本地图片' },
];

// An image slot: hovering it opens the add-picture menu (an Ant Design Dropdown in a portal under
// body) after antd's hover delay, with its animation; the menu closes when the pointer leaves slot
// and menu, and stays in the page as ant-dropdown-hidden. A picture still loading shows a spinner.
function ImageSlot({ label, url, loading, onNet }) {
  const pic = url ? '/static/pic/qual_done.png' : ADD_IMG;
  const asBackground = url && flag('qual_slot', '') === 'bg';
  let box;
  if (loading) {
    box = <div className="img-out img-box qual-slot-loading" style={{ width: 60, height: 60 }}><Spin size="small" /></div>;
  } else if (asBackground) {
    box = <div className="img-out img-box" style={{ width: 60, height: 60, backgroundImage: `url("${pic}")`, backgroundSize: 'cover' }} />;
  } else {
    box = (
      <div className="img-out img-box">
        <img className="img-css" src={pic} alt="" style={{ width: 60, height: 60 }} />
      </div>
    );
  }
  return (
    <Dropdown
      trigger={['hover']}
      overlayClassName="qual-img-dropdown"
      menu={{ items: QUAL_IMG_MENU, onClick: ({ key }) => { if (key === 'net') onNet(label); } }}
    >
      <div className="single-image can-image-viewer" style={{ position: 'relative', display: 'inline-block', width: 64, height: 64 }}>
        {box}
      </div>
    </Dropdown>
  );
}

function Item({ item, values, loading, setQual, onNet }) {
  const value = values.qualifications[item.label] || '';
  return (
    <div className="qualification-module-item" style={{ marginBottom: 8 }}>
      <div className="qualification-label">{item.label}：</div>
      <div className="qualification-form-item">
        {item.type === 'image' ? (
          <ImageSlot label={item.label} url={value} loading={!!loading[item.label]} onNet={onNet} />
        ) : (
          <Input type="text" style={{ width: 320 }} value={value} onChange={(e) => setQual(item.label, e.target.value)} />
        )}
      </div>
    </div>
  );
}

function SpecFileUpload() {
  const { message } = App.useApp();
  const { values, setValue } = useEditForm();
  const mode = flag('spec_upload', '');
  const needed = Number(flag('spec_menu_clicks', '1')) || 1;
  const clicks = useRef(0);
  const [menu, setMenu] = useState(false);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  // The Upload's entry of a file the platform is taking (spec_entry=error): name and status.
  const [entry, setEntry] = useState(null);
  const [otherError, setOtherError] = useState(false);
  useEffect(() => {
    const onKey = (e) => { if (e.key === 'Escape') setMenu(false); };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  if (mode === 'none') return null;
  const space = buttonSpace(false);
  const list = flag('spec_list', '');
  const others = flagOn('spec_other_error');
  const onClick = (e) => {
    // The ERP's dropdown answers a real click only, and now and then not the first one.
    if (!e.nativeEvent.isTrusted) return;
    clicks.current += 1;
    qualLog({ type: 'spec_click', n: clicks.current });
    if (clicks.current >= needed) setMenu(true);
  };
  const onAdd = () => {
    const urls = text.split(/\r?\n/).map((s) => s.trim()).filter(Boolean);
    if (flagOn('spec_silent')) return;
    if (others) setOtherError(true);
    if (flagOn('spec_refuse')) {
      message.error('文件链接无法访问');
      setOpen(false);
      return;
    }
    if (list === 'upload' && flag('spec_entry', '') === 'error' && urls.length) {
      urls.forEach((u) => qualLog({ type: 'spec_failed', url: u }));
      setEntry({ name: fileName(urls[urls.length - 1]), status: 'uploading' });
      setTimeout(() => setEntry((e) => (e ? { ...e, status: 'error' } : e)), 400);
      setText('');
      setOpen(false);
      return;
    }
    urls.forEach((u) => qualLog({ type: 'spec_url', url: u }));
    setValue('spec_file_urls', values.spec_file_urls.concat(urls));
    setText('');
    setOpen(false);
  };
  const items = [
    { key: '0', label: '上传本地文件', title: '上传本地文件' },
    { key: '1', label: '上传URL链接', title: '上传URL链接' },
  ];
  const onMenu = ({ key }) => {
    setMenu(false);
    if (key === '1') {
      if (others) message.error({ content: '运费模板同步失败', duration: 0, key: 'freight-sync' });
      setOpen(true);
    }
  };
  const inline = flag('spec_menu', '') === 'inline';
  const dropdown = (
    <Dropdown
      trigger={['click']}
      open={menu}
      getPopupContainer={inline ? (node) => node.parentElement : undefined}
      onOpenChange={(next) => { if (!next) setMenu(false); }}
      overlayClassName="spec-file-dropdown"
      menu={{ items, onClick: onMenu }}
    >
      <Button className="spec-upload-btn" autoInsertSpace={false} onClick={onClick}>上传文件</Button>
    </Dropdown>
  );
  // One file slot, as the platform keeps it: a new file takes the place of the draft's earlier one.
  const urls = values.spec_file_urls;
  const files = entry ? [{ uid: 'spec-file', ...entry }] : (urls.length ? urls.slice(-1) : ['https://files.example/spec/%E8%AF%B4%E6%98%8E%E4%B9%A6-%E6%97%A7.pdf'])
    .map((u) => ({ uid: 'spec-file', name: fileName(u), status: 'done' }));
  return (
    <>
    <Form.Item label="产品说明书" className="spec-file-form-item">
      <div style={{ display: mode === 'hidden' ? 'none' : 'block' }}>
        {list === 'upload' ? (
          <Upload className="spec-file-upload" openFileDialogOnClick={false} fileList={files} showUploadList={{ showRemoveIcon: false }}>
            {dropdown}
          </Upload>
        ) : dropdown}
        {list === 'upload' || list === 'none' ? null : (
          <ul className="spec-file-list">
            {values.spec_file_urls.map((u, i) => <li key={`${u}-${i}`}>{u}</li>)}
          </ul>
        )}
      </div>
      <Modal title="上传URL链接" open={open} okText="添加" cancelText="取消" okButtonProps={{ autoInsertSpace: space }} cancelButtonProps={{ autoInsertSpace: space }} onOk={onAdd} onCancel={() => setOpen(false)}>
        <Input.TextArea rows={4} placeholder="请输入文件链接地址" value={text} onChange={(e) => setText(e.target.value)} />
      </Modal>
    </Form.Item>
    {others ? (
      <Form.Item label="商品备注" className="spec-other-field" validateStatus={otherError ? 'error' : undefined} help={otherError ? '请填写商品备注' : undefined}>
        <Input style={{ width: 320 }} />
      </Form.Item>
    ) : null}
    </>
  );
}

// The name the platform shows for a linked file: the last part of the link's path.
function fileName(u) {
  return decodeURIComponent(u.split(/[?#]/)[0].split('/').pop() || u);
}

export default function QualificationBlock() {
  const { message } = App.useApp();
  const { mode, values, setValue } = useEditForm();
  const [netFor, setNetFor] = useState(null);
  const [netText, setNetText] = useState('');
  // Slots whose picture is still loading (qual_slot_hold=1), drawn when the page is told.
  const [loading, setLoading] = useState({});
  useEffect(() => {
    window.__qualSlotRelease = () => {
      flushSync(() => setLoading({}));
      return true;
    };
    return () => { delete window.__qualSlotRelease; };
  }, []);
  const ui = flag('qual_ui', '');
  const noid = ui === 'noid';
  const tabKey = (code, i) => (noid ? `t${i}_` : ui === 'index' ? String(i) : ui === 'tabkey' ? `tab${i + 1}` : code);
  const items = paneItems(flag('qual_eu_pl', '') === '1');
  useEffect(() => {
    if (flag('qual_switch_on', '') === '1') setValue('eu_qual_switch', true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const setQual = (label, v) => {
    qualLog({ type: 'text', label, value: v });
    setValue('qualifications', { ...values.qualifications, [label]: v });
  };
  const onNetAdd = () => {
    const url = netText.trim();
    if (url && netFor && flagOn('qual_refuse')) {
      qualLog({ type: 'refused', label: netFor, url });
      message.error('图片地址无效');
    } else if (url && netFor) {
      qualLog({ type: 'image', label: netFor, url });
      setValue('qualifications', { ...values.qualifications, [netFor]: url });
      if (flagOn('qual_slot_hold')) setLoading((l) => ({ ...l, [netFor]: true }));
    }
    setNetText('');
    setNetFor(null);
  };
  // A busy ERP opens the 网络图片 dialog a moment after the menu pick (qual_net_open_ms).
  const openNet = (label) => {
    const ms = flagMs('qual_net_open_ms', 0);
    if (ms > 0) setTimeout(() => setNetFor(label), ms);
    else setNetFor(label);
  };
  const space = buttonSpace(false);
  const order = mode === 'self' ? SELF_ORDER : FULL_ORDER;
  const tabs = order.map((code, i) => ({
    key: tabKey(code, i),
    label: noid ? `${TITLES[code]} (${items[code].length})` : TITLES[code],
    children: (
      <div className="qualification-module-box">
        {items[code].map((it) => (
          <Item key={it.label} item={it} values={values} loading={loading} setQual={setQual} onNet={openNet} />
        ))}
      </div>
    ),
  }));
  return (
    <div className="qualification-block">
      {mode === 'self' ? (
        <Form.Item label="是否提交欧盟资质" className="eu-qual-switch-item">
          <Switch
            key={flagOn('qual_switch_remount') ? String(!!values.eu_qual_switch) : 'eu-switch'}
            checked={!!values.eu_qual_switch}
            onChange={(on) => {
              qualLog({ type: 'switch', on });
              if (!flagOn('qual_switch_refuse')) setValue('eu_qual_switch', on);
            }}
          />
        </Form.Item>
      ) : null}
      {ui === 'none' ? null : (
        <div className="qualification-module-container">
          <Tabs id="qualTabs" items={tabs} />
          <div className="qualification-module-item qualification-extra">
            <div className="qualification-label">补充资质说明：</div>
            <div className="qualification-form-item">
              <Input type="text" style={{ width: 320 }} value={values.qualifications['补充资质说明'] || ''} onChange={(e) => setQual('补充资质说明', e.target.value)} />
            </div>
          </div>
        </div>
      )}
      <SpecFileUpload />
      <Modal title="网络图片" open={netFor !== null} okText="添加" cancelText="取消" okButtonProps={{ autoInsertSpace: space }} cancelButtonProps={{ autoInsertSpace: space }} onOk={onNetAdd} onCancel={() => setNetFor(null)}>
        <Input.TextArea rows={4} placeholder="请填写图片URL地址" value={netText} onChange={(e) => setNetText(e.target.value)} />
      </Modal>
    </div>
  );
}
