// 变种图片与视频: the SKU batch table (div.batch-table-wrap, one row per SKU of the draft with its
// variant picture in div.single-image > img.img-css; the draft's pictures in turn, so variants
// may share one), the batch 网络图片 dialog (one URL per line, line i onto row i; a blank line
// leaves its row as it is) and the
// product-video area (common/VideoArea.jsx). Flags: video=1 (the draft already has a video),
// video_delay=<ms> (the video shows that late), sku_pics=<p1,p2,...> (the starting variant
// pictures, one per SKU: a name of /static/pic/<name>.png, empty for a SKU without a picture),
// sku_pic_cell=1 (the pictures show in the SKU table's rows, SkuSection.jsx; this table keeps the
// button and the SKU column). The form records sku_pictures and video_url; the current variant
// pictures are readable as window.__skuPictures.
import React, { useState } from 'react';
import { Button, Input, Modal } from 'antd';
import { buttonSpace, flag, flagMs } from '../../../common/boot';
import VideoArea from '../../../common/VideoArea';
import { useEditForm, rasterPicture } from '../EditForm';

// The variant pictures a draft starts with.
export function initialSkuPictures(draft) {
  const preset = flag('sku_pics', null);
  if (preset !== null) return preset.split(',').map((n) => (n.trim() ? `${window.location.origin}/static/pic/${n.trim()}.png` : ''));
  const pics = draft.images.map(rasterPicture);
  return draft.skus.map((_, i) => (pics.length ? pics[i % pics.length] : ''));
}

export function initialVideo() {
  return flag('video', '') === '1' ? 'https://videos.example/existing.mp4' : '';
}

// The batch 网络图片 dialog; the text typed into it is its own state.
function BatchUrlDialog({ open, onClose, onUrls }) {
  const [text, setText] = useState('');
  const onOk = () => {
    onUrls(text.split(/\r?\n/).map((s) => s.trim()));
    onClose();
    setText('');
  };
  return (
    <Modal title="批量网络图片" open={open} okText="确定" cancelText="取消" okButtonProps={{ autoInsertSpace: buttonSpace(false) }} cancelButtonProps={{ autoInsertSpace: buttonSpace(false) }} onOk={onOk} onCancel={onClose}>
      <Input.TextArea rows={4} placeholder="请填写图片URL地址，每行一个，按变种顺序" value={text} onChange={(e) => setText(e.target.value)} />
    </Modal>
  );
}

export default function MediaSection() {
  const { draft, values, setValue } = useEditForm();
  const [open, setOpen] = useState(false);
  const pictures = values.sku_pictures || [];
  const inTable = flag('sku_pic_cell', '') === '1';
  window.__skuPictures = pictures;
  const onUrls = (urls) => setValue('sku_pictures', pictures.map((p, i) => (urls[i] ? urls[i] : p)));
  return (
    <div>
      <div className="batch-table-wrap">
        <Button className="batch-net-img" autoInsertSpace={buttonSpace(false)} onClick={() => setOpen(true)}>批量网络图片</Button>
        <table className="myj-table">
          <thead><tr>{!inTable && <th>图片</th>}<th>SKU</th></tr></thead>
          <tbody>
            {pictures.map((src, i) => (
              <tr key={i} className="batch-row">
                {!inTable && <td>
                  <div className="single-image img-item" style={{ display: 'inline-block', width: 60, height: 60 }}>
                    <img className="img-css" src={src} alt="" style={{ width: 60, height: 60, display: 'block' }} />
                  </div>
                </td>}
                <td>{draft.skus[i] ? draft.skus[i].code || `SKU-${i + 1}` : `SKU-${i + 1}`}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <BatchUrlDialog open={open} onClose={() => setOpen(false)} onUrls={onUrls} />
      <VideoArea video={values.video_url || ''} setVideo={(v) => setValue('video_url', v)} delay={flagMs('video_delay', 0)} />
    </div>
  );
}
