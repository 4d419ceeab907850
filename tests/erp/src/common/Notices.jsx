// The ERP's own notice dialogs (announcements, version news, reminders) and one
// workflow-looking announcement, opened by the flag `notices`.
import React, { useEffect, useState } from 'react';
import { Button, Modal } from 'antd';
import { flagList, flagMs } from './boot';

export const NOTICE_KINDS = {
  system: { title: '系统公告', body: '平台将于今晚 23:00 至次日 01:00 进行系统维护，届时部分功能暂不可用。', closable: true },
  version: { title: '版 本 更 新', body: '新版本已上线：批量编辑与图片空间体验优化。', closable: true },
  details: {
    title: '店铺提醒',
    body: '您的店铺有 3 条违规提醒未处理，请及时查看。',
    closable: false,
    buttons: ['查看详情', '我知道了'],
  },
  vip: { title: '温馨提示', body: '您的VIP套餐将于 3 天后过期，过期后部分功能将无法使用。', closable: true },
  ignore: { title: '', body: '检测到浏览器缩放比例不是 100%，可能影响页面显示。忽略提示', closable: false, buttons: ['关闭'] },
  plan: { title: '到期提醒', body: '您购买的图片空间扩容包即将到期。', closable: true },
  workflow: { title: '系统公告', body: '您有 12 个产品待发布，请尽快前往待发布列表处理。', closable: true },
  other: { title: '活动报名', body: '双十一活动报名通道已开启，欢迎报名参加。', closable: true },
};

export default function NoticeHost() {
  const kinds = flagList('notices').filter((k) => NOTICE_KINDS[k]);
  const delay = flagMs('notice_delay', 0);
  // A notice that was shown stays mounted once closed: antd plays its closing motion and then
  // leaves the dialog hidden in the page, as on the real ERP.
  const [shown, setShown] = useState(delay > 0 ? [] : kinds);
  const [closed, setClosed] = useState([]);
  useEffect(() => {
    if (delay <= 0 || !kinds.length) return undefined;
    const t = setTimeout(() => setShown(kinds), delay);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const close = (k) => setClosed((list) => (list.includes(k) ? list : [...list, k]));
  return (
    <>
      {shown.map((k, i) => {
        const n = NOTICE_KINDS[k];
        const footer = n.buttons
          ? n.buttons.map((b) => (
            <Button key={b} type={b === '查看详情' ? 'default' : 'primary'} onClick={b === '查看详情' ? undefined : () => close(k)}>
              {b}
            </Button>
          ))
          : null;
        return (
          <Modal
            key={k}
            open={!closed.includes(k)}
            title={n.title || undefined}
            closable={n.closable}
            maskClosable={false}
            footer={footer}
            zIndex={1100 + i}
            className={`erp-notice erp-notice-${k}`}
            onCancel={() => close(k)}
          >
            <p className="erp-notice-body">{n.body}</p>
          </Modal>
        );
      })}
    </>
  );
}
