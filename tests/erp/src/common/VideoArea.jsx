// The product-video area of an edit page: with a video, its cover box, name and the links 播放 and
// 删除; without, 添加视频 (antd Dropdown) with 网络上传, which opens the antd Modal 视频地址 (a
// textarea whose placeholder names 视频, buttons 取消 and 确定), and a file input. The video shows
// `delay` ms after a URL or a file was given. Its two-character buttons follow `btn_space`
// (unspaced by default).
// `coverLinks`: the cover box carries a 删除 link of its own (first in the page's order), as a
// video card with a hover toolbar does; `onCover` receives a function that re-renders the cover
// box at once (new nodes, so handles taken before it are stale), as a card whose player reloads.
import React, { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { Button, Dropdown, Input, Modal } from 'antd';
import { buttonSpace } from './boot';

export default function VideoArea({ video, setVideo, delay = 0, coverLinks = false, onCover }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [cover, setCover] = useState(0);
  useEffect(() => {
    if (onCover) onCover(() => flushSync(() => setCover((c) => c + 1)));
  }, []);
  const show = (v) => setTimeout(() => setVideo(v), delay);
  const spaced = buttonSpace(false);
  return (
    <div className="video-area" style={{ padding: 8 }}>
      {video ? (
        <div className="video-operate">
          <div key={cover} className="video-operate-img-box" style={{ width: 80, height: 45, background: '#333' }}>
            {coverLinks ? <a className="link video-cover-delete" style={{ color: '#fff' }} onClick={() => setVideo('')}>删除</a> : null}
          </div>
          <div className="video-name">{video.split('/').pop()}</div>
          <div className="video-operate-box">
            <a className="link" onClick={() => {}}>播放</a>
            {' '}
            <a className="link" onClick={() => setVideo('')}>删除</a>
          </div>
        </div>
      ) : (
        <div className="video-empty">
          <Dropdown trigger={['hover', 'click']} menu={{ items: [{ key: 'net', label: '网络上传' }], onClick: () => setOpen(true) }}>
            <Button className="add-video-btn" autoInsertSpace={spaced}>添加视频</Button>
          </Dropdown>
          <input type="file" accept="video/mp4" className="video-file-input" onChange={(e) => e.target.files[0] && show(e.target.files[0].name)} />
        </div>
      )}
      <Modal
        title="视频地址"
        open={open}
        okText="确定"
        cancelText="取消"
        okButtonProps={{ autoInsertSpace: spaced }}
        cancelButtonProps={{ autoInsertSpace: spaced }}
        onCancel={() => setOpen(false)}
        onOk={() => {
          setOpen(false);
          if (text.trim()) show(text.trim());
          setText('');
        }}
      >
        <Input.TextArea placeholder="请输入视频地址" value={text} onChange={(e) => setText(e.target.value)} />
      </Modal>
    </div>
  );
}
