// The product edit page: title, sections, notice dialogs and the save bar. A draft whose
// category still has to be chosen shows the 提示 dialog with 编辑分类 instead.
import React, { useCallback, useEffect, useMemo, useState } from 'react';
import { Result } from 'antd';
import { Shell, PageSpinner, useReadyDelay } from '../../common/Shell';
import { api } from '../../common/api';
import { boot, flag, flagMs, flagOn, mappingUrl } from '../../common/boot';
import CategoryTipDialog from '../../common/CategoryTipDialog';
import { EditFormContext, createFormStore, initialValues } from './EditForm';
import { SECTIONS } from './sections';
import SaveBar from './SaveBar';
import SaveErrorsProbe from './SaveErrorsProbe';

export default function ProductEditPage() {
  return (
    <Shell title="编辑产品">
      <EditBody />
    </Shell>
  );
}

function EditBody() {
  const [draft, setDraft] = useState(null);
  const [missing, setMissing] = useState(false);
  const ready = useReadyDelay();
  useEffect(() => {
    api.draft(boot.mode, boot.id).then((res) => {
      if (res.ok) setDraft(res.draft);
      else setMissing(true);
    });
  }, []);
  if (missing) return <Result status="warning" title="草稿不存在或已被处理" />;
  if (!draft || !ready) return <PageSpinner />;
  const flow = flag('flow', '') || draft.category_flow;
  if ((flow === 'edit_category' || flow === 'tip' || flow === 'mapping') && !draft.category_mapped) {
    return <CategoryGate />;
  }
  return <EditView draft={draft} />;
}

// The edit page of a draft without a category: an empty frame under the 提示 dialog.
function CategoryGate() {
  const [open, setOpen] = useState(true);
  const go = () => {
    const url = mappingUrl(boot.mode, boot.id);
    setOpen(false);
    if (flagOn('edit_category_new_tab')) window.open(url, '_blank');
    else window.location.assign(url);
  };
  return (
    <div className="edit-category-gate">
      <div className="edit-gate-text">请先编辑分类</div>
      <CategoryTipDialog open={open} onCancel={() => setOpen(false)} onEditCategory={go} />
    </div>
  );
}

// React's props of a DOM node (what its component rendered last).
function reactProps(node) {
  for (const k of Object.keys(node)) if (k.startsWith('__reactProps$')) return node[k];
  return null;
}

// What a render does to the page's controlled fields, without rendering every component: a
// controlled input or text area whose shown value differs from its state gets the state's value
// again, a controlled check box or radio its state's tick (React's own rule for each). Rendering
// every section four times a second instead kept the page's main thread a third busy, and every
// command sent to the page waited on it.
function restoreControlledFields() {
  for (const el of document.querySelectorAll('input, textarea')) {
    const props = reactProps(el);
    if (!props) continue;
    if (el.type === 'checkbox' || el.type === 'radio') {
      if (props.checked != null && el.checked !== !!props.checked) el.checked = !!props.checked;
      continue;
    }
    if (props.value == null) continue;
    if (el.type === 'number') {
      // eslint-disable-next-line eqeqeq
      if ((props.value === 0 && el.value === '') || el.value != props.value) el.value = String(props.value);
    } else if (el.value !== String(props.value)) {
      el.value = String(props.value);
    }
  }
}

function EditView({ draft }) {
  const mode = boot.mode;
  const [store] = useState(() => createFormStore(initialValues(draft)));
  const [errors, setErrors] = useState({});

  const setValue = useCallback((key, value) => store.set(key, value), [store]);
  const setError = useCallback((key, text) => setErrors((e) => {
    const next = { ...e };
    if (text) next[key] = text;
    else delete next[key];
    return next;
  }), []);

  // The title arrives a moment after the page shows.
  useEffect(() => {
    if (flagOn('no_title')) return undefined;
    const t = setTimeout(() => { if (!store.get().title) store.set('title', draft.title); }, flagMs('title_delay', 400));
    return () => clearTimeout(t);
  }, [draft, store]);

  // `close_tab=<ms>`: the tab closes itself this long after the page shows (a tab the user or
  // the ERP closed in the middle of a product).
  useEffect(() => {
    const ms = flagMs('close_tab', 0);
    if (ms <= 0) return undefined;
    const t = setTimeout(() => window.close(), ms);
    return () => clearTimeout(t);
  }, []);

  // The page re-renders its fields regularly, as the ERP's page does; a controlled input then
  // shows its state again, so that a value written without the page's events does not stay.
  useEffect(() => {
    const ms = flagMs('rerender_ms', 250);
    if (ms <= 0) return undefined;
    const t = setInterval(restoreControlledFields, ms);
    return () => clearInterval(t);
  }, []);

  const ctx = useMemo(() => ({ draft, mode, store, setValue, errors, setError }), [draft, mode, store, setValue, errors, setError]);
  const sections = SECTIONS.filter((s) => s.modes.includes(mode));

  return (
    <EditFormContext.Provider value={ctx}>
      <div className="product-edit-page">
        <div className="side-nav">
          {sections.map((s) => (
            <a key={s.id} className="side-nav-item" href={`#${s.id}`} data-anchor={s.id}>{s.title}</a>
          ))}
        </div>
        <div className="edit-content">
          {flagOn('save_errors') && <SaveErrorsProbe />}
          {sections.map((s) => (
            <div key={s.id} id={s.id} className="edit-section">
              <div className="edit-section-title">{s.title}</div>
              <s.Component />
            </div>
          ))}
        </div>
        <SaveBar />
      </div>
    </EditFormContext.Provider>
  );
}
