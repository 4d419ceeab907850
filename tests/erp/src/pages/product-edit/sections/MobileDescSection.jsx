// 无线端描述: the editor choice (antd Radio, 使用新版编辑器 = new), the late 根据PC端描述一键生成
// link of the new editor, and the editor dialog whose modules appear some time after opening;
// 保存 in its title bar stores the description. The flag mobile_desc_present starts the draft
// with a generated description. 保存 and 关闭 follow `btn_space` (unspaced by default); the box
// #wirelessDescContentBox records how the last 保存 came (data-save-trusted: true for a real
// pointer click, false for a script's element.click()).
import React, { useEffect, useState } from 'react';
import { Button, Modal, Radio } from 'antd';
import { buttonSpace, flagMs, flagOn } from '../../../common/boot';
import { useEditForm } from '../EditForm';

function descPicture() {
  return `${window.location.origin}/static/pic/wireless_desc.png`;
}

export default function MobileDescSection() {
  const { values, setValue } = useEditForm();
  const [editor, setEditor] = useState('old');
  const [linkShown, setLinkShown] = useState(false);
  const [open, setOpen] = useState(false);
  const [generated, setGenerated] = useState(false);
  const [saveTrusted, setSaveTrusted] = useState('');
  useEffect(() => {
    if (flagOn('mobile_desc_present')) setValue('mobile_desc', `<img src="${descPicture()}">`);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (editor !== 'new') return undefined;
    const t = setTimeout(() => setLinkShown(true), flagMs('mobile_link_delay', 0));
    return () => clearTimeout(t);
  }, [editor]);
  const onGenerate = () => {
    setGenerated(false);
    setOpen(true);
    setTimeout(() => setGenerated(true), flagMs('mobile_generate_delay', 0));
  };
  const onSave = (e) => {
    setSaveTrusted(String(!!(e && e.isTrusted)));
    setValue('mobile_desc', `<img src="${descPicture()}">`);
    setOpen(false);
  };
  return (
    <div className="mobile-desc">
      <Radio.Group value={editor} onChange={(e) => setEditor(e.target.value)}>
        <Radio value="old">使用旧版编辑器</Radio>
        <Radio value="new">使用新版编辑器</Radio>
      </Radio.Group>
      {editor === 'new' && linkShown ? <span className="link" onClick={onGenerate}>根据PC端描述一键生成</span> : null}
      <div id="wirelessDescContentBox" className="details-box-all" data-save-trusted={saveTrusted}>
        {values.mobile_desc ? <img src={descPicture()} alt="" width="120" height="120" /> : <span>暂无无线端描述</span>}
      </div>
      <Modal open={open} footer={null} closable={false} width={720} title={
        <div className="editor-title">
          <span>新版编辑器</span>
          <div className="title-right">
            <Button className="btn-orange" type="primary" autoInsertSpace={buttonSpace(false)} onClick={onSave}>保存</Button>
            <Button autoInsertSpace={buttonSpace(false)} onClick={() => setOpen(false)}>关闭</Button>
          </div>
        </div>
      }>
        {generated ? (
          <div className="editor-modules"><img src={descPicture()} alt="" width="200" height="200" /></div>
        ) : (
          <div className="editor-empty">拖拽左侧模块进行添加</div>
        )}
      </Modal>
    </div>
  );
}
