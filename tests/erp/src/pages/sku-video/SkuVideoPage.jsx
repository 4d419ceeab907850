// SKU variant pictures and the product-video area of an edit page, for the picture steps.
//
// Flags:
//   form=batch|cur|sku|haituo|noslots|single|none (batch): the SKU table's form. batch: rows in
//     div.batch-table-wrap; cur: rows in div.cur-table; sku: rows in div#skuEditTable; haituo:
//     rows in div.batch-table-wrap with two pictures each; noslots: div.batch-table-wrap rows
//     without pictures; single: the single retail-price box of a product without SKUs; none:
//     nothing.
//   pics=<p1,p2,...> (a,b,c): one entry per row: a picture name (an absolute address of /static/pic/<name>.png, as the ERP writes CDN addresses),
//     "ph" (the ERP's add-picture placeholder), "lazy:<name>" (empty src, the address in
//     data-src), "data" (a data: URI) or "path:<text>" (the text itself as src).
//   mask_ms=<ms>: an antd Modal shows at start and closes after that time (its wrap fades out).
//   video=1: the video area starts with a video (删除 / 播放 links, cover box, name).
//   video_delay=<ms> (0): the video shows that late after a URL or file was given.
//   video_cover_links=1: the video's cover box carries its own 删除 link, first in the page;
//     window.__skuVideo.rerenderCover() re-renders that box at once (new nodes).
// The video area is the edit page's (common/VideoArea.jsx). The state is readable as
// window.__skuVideo: { video: <url or file name or ''> }.
import React, { useEffect, useState } from 'react';
import { Input, Modal } from 'antd';
import { flag, flagMs, flagOn } from '../../common/boot';
import VideoArea from '../../common/VideoArea';

function srcOf(entry) {
  if (entry === 'ph') return { src: '/static/dianxiaomi/assets/addImg.png' };
  if (entry === 'data') return { src: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' };
  if (entry.startsWith('path:')) return { src: entry.slice(5) };
  if (entry.startsWith('lazy:')) return { src: '', 'data-src': `${window.location.origin}/static/pic/${entry.slice(5)}.png` };
  return { src: `${window.location.origin}/static/pic/${entry}.png` };
}

function Picture({ entry }) {
  const attrs = srcOf(entry);
  return (
    <div className="single-image img-item" style={{ display: 'inline-block', width: 60, height: 60, margin: 2 }}>
      <img className="img-css" alt="" style={{ width: 60, height: 60, display: 'block', background: '#eee' }} {...attrs} />
    </div>
  );
}

function Rows({ pics, perRow, withPictures }) {
  return (
    <table className="myj-table">
      <thead><tr><th>图片</th><th>SKU</th></tr></thead>
      <tbody>
        {pics.map((p, i) => (
          <tr key={i} className="skuDataItem">
            <td>
              {withPictures && Array.from({ length: perRow }, (_, k) => <Picture key={k} entry={k === 0 ? p : `${p}-b`} />)}
            </td>
            <td>{`SKU-${i + 1}`}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function SkuArea() {
  const form = flag('form', 'batch');
  const pics = flag('pics', 'a,b,c').split(',').filter((s) => s !== '');
  if (form === 'none') return null;
  if (form === 'single') {
    return <div id="noSkuForm"><Input style={{ width: 240 }} placeholder="请输入零售价格" /></div>;
  }
  if (form === 'cur') return <div className="cur-table"><Rows pics={pics} perRow={1} withPictures /></div>;
  if (form === 'sku') return <div id="skuEditTable"><Rows pics={pics} perRow={1} withPictures /></div>;
  return (
    <div className="batch-table-wrap">
      <Rows pics={pics} perRow={form === 'haituo' ? 2 : 1} withPictures={form !== 'noslots'} />
    </div>
  );
}

function PageVideo({ onChange, onCover }) {
  const [video, setVideo] = useState(flag('video', '') === '1' ? 'https://videos.example/old.mp4' : '');
  useEffect(() => onChange(video), [video]);
  return (
    <VideoArea video={video} setVideo={setVideo} delay={flagMs('video_delay', 0)}
      coverLinks={flagOn('video_cover_links')} onCover={onCover} />
  );
}

export default function SkuVideoPage() {
  const maskMs = flagMs('mask_ms', 0);
  const [mask, setMask] = useState(maskMs > 0);
  useEffect(() => {
    if (maskMs > 0) {
      const t = setTimeout(() => setMask(false), maskMs);
      return () => clearTimeout(t);
    }
    return undefined;
  }, []);
  const state = (window.__skuVideo = window.__skuVideo || { video: '' });
  return (
    <div id="sku-video-page">
      <Modal title="批量上传图片" open={mask} footer={null} closable={false}>
        <p>处理中…</p>
      </Modal>
      <SkuArea />
      <PageVideo onChange={(v) => { state.video = v; }} onCover={(f) => { state.rerenderCover = f; }} />
    </div>
  );
}
