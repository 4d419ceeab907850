// A mode's draft list: shop tags, the virtual table and, in the sea-hosted mode, the
// 提示 dialog that asks for the category before a draft can be edited.
import React, { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { App, Button, Spin } from 'antd';
import { Shell, useReadyDelay } from '../../common/Shell';
import { api } from '../../common/api';
import { boot, editUrl, flag, flagMs, flagOn, mappingUrl } from '../../common/boot';
import CategoryTipDialog from '../../common/CategoryTipDialog';
import VxeTable from './VxeTable';

const ALL = '';

function ShopTags({ shops, total, current, onPick }) {
  const items = [{ name: ALL, label: `全部(${total})` }, ...shops.map((s) => ({ name: s.name, label: `${s.name}(${s.count})` }))];
  return (
    <div className="shop-filter">
      <span className="shop-filter-label">店铺：</span>
      <div className="d-tag-group">
        {items.map((it) => (
          <div
            key={it.name || '__all'}
            className={`d-tag-group-item${it.name === current ? ' active' : ''}`}
            data-shop={it.name}
            onClick={() => onPick(it.name)}
          >
            {it.label}
          </div>
        ))}
      </div>
    </div>
  );
}

function openEdit(url) {
  if (flagOn('edit_same_tab')) window.location.assign(url);
  else window.open(url, '_blank');
}

export default function DraftListPage() {
  return (
    <Shell title="草稿箱">
      <DraftListBody />
    </Shell>
  );
}

function DraftListBody() {
  const { message } = App.useApp();
  const mode = boot.mode;
  const [data, setData] = useState(null);
  const [shop, setShop] = useState(flag('shop', ALL));
  const [tipFor, setTipFor] = useState(null);
  const ready = useReadyDelay();

  // A failed fetch shows the ERP's error notice over a list without rows.
  const notices = useRef(message);
  notices.current = message;
  const fetchRows = useCallback(() => {
    api.drafts(mode).then((res) => {
      if (!res.ok) notices.current.error(res.message || '获取草稿列表失败');
      setData(res.ok ? res : { shops: [], total: 0, drafts: [] });
    });
  }, [mode]);
  const load = useCallback(() => {
    setData(null);
    fetchRows();
  }, [fetchRows]);
  useEffect(load, [load]);

  // A draft saved in another tab leaves this list at once; the list also reloads its rows
  // when its tab becomes visible again. `list_autorefresh=0` keeps a stale list.
  useEffect(() => {
    if (flag('list_autorefresh', '1') === '0') return undefined;
    const bc = typeof BroadcastChannel === 'function' ? new BroadcastChannel('erp-drafts') : null;
    if (bc) bc.onmessage = (ev) => { if (ev.data && ev.data.mode === mode) fetchRows(); };
    const onVisible = () => { if (document.visibilityState === 'visible') fetchRows(); };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      if (bc) bc.close();
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [mode, fetchRows]);

  const rows = useMemo(() => {
    if (!data) return [];
    return shop ? data.drafts.filter((d) => d.shop === shop) : data.drafts;
  }, [data, shop]);

  const onEdit = useCallback((id) => {
    const d = rows.find((r) => r.id === id);
    if (!d) return;
    const flow = flag('flow', '') || d.category_flow;
    if (mode === 'haituo' && flow === 'tip' && !d.category_mapped && flag('tip_on', 'list') === 'list') {
      setTipFor(d);
      return;
    }
    openEdit(editUrl(mode, id));
  }, [rows, mode]);

  const onDelete = useCallback(() => {
    message.info('测试环境不删除草稿');
  }, [message]);

  const loading = !data || !ready;
  return (
    <>
      <div className="draft-list-page">
        <div className="draft-toolbar">
          {data ? <ShopTags shops={data.shops} total={data.total} current={shop} onPick={setShop} /> : null}
          <Button className="draft-refresh" onClick={load}>刷新</Button>
        </div>
        <Spin spinning={loading} tip="加载中...">
          <div className="draft-table-box">
            {loading ? <div className="draft-table-placeholder" /> : (
              <VxeTable
                rows={rows}
                rowHeight={flagMs('vt_row_height', 60)}
                bodyHeight={flagMs('vt_height', 560)}
                editIn={flag('edit_in', 'fixed')}
                syncRender={!flagOn('vt_async', true)}
                renderDelay={flagMs('vt_render_delay', 0)}
                drawAll={flagOn('vt_full', false)}
                reuseRows={flagOn('vt_reuse', false)}
                onEdit={onEdit}
                onDelete={onDelete}
              />
            )}
          </div>
        </Spin>
        <div className="draft-total">共 {rows.length} 条</div>
      </div>
      <CategoryTipDialog
        open={!!tipFor}
        onCancel={() => setTipFor(null)}
        onEditCategory={() => {
          const d = tipFor;
          setTipFor(null);
          if (d) openEdit(mappingUrl(mode, d.id));
        }}
      />
    </>
  );
}
