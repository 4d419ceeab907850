// The customs supervision dialog (海关监管). It opens when a save is blocked (fail_form=customs)
// and from the compliance section's 添加海关监管 button. By default it asks three yes/no
// questions; with customs_form=full it is the long dialog of the ERP: antd form rows and the
// ERP's own rows (.attr-form-item / .attr-label), searchable and plain selects, a 300-option
// virtual list, an auto-complete material field, age bounds and the read-only tax code
// (customs_tax_late=1: its row mounts only after 头的种类 was answered, its select empty until
// the code comes, and the confirmed values carry tax_code).
// Every option carries the ERP's value_name attribute. window.__customsLog records what the
// user does: {type: 'open' | 'search' | 'change' | 'ok' | 'inline', field, value}. The lazy,
// length-only and select-less shapes are in CustomsLazyForms.jsx. customs_ok=second closes at
// the second 确定 only, never never closes, disabled shows a disabled 确定; customs_open=none
// opens no dialog and page_tax shows the page's own 税率代码 instead. What reaches 确定 is logged as
// {type: 'press', field: 'click' | 'pointerdown', value: 'trusted' | 'script'}. A busy ERP draws
// the dialog's frame first and its form customs_body_ms later (each time it opens).
// customs_close_on_open=1: the platform closes the dialog itself, nothing kept, as soon as one of
// its selects is opened.
import React, { useEffect, useRef, useState } from 'react';
import { App, AutoComplete, Button, Form, Input, Modal, Select } from 'antd';
import { flag, flagMs } from '../../../common/boot';
import { LazyForm, LengthForm, NoSelectForm, PageTaxCode } from './CustomsLazyForms';

const BASIC_FIELDS = [
  { key: 'battery', label: '是否含电池', options: ['是(Yes)', '否(No)'] },
  { key: 'magnetic', label: '是否带磁', options: ['是(Yes)', '否(No)'] },
  { key: 'liquid', label: '是否含液体', options: ['是(Yes)', '否(No)'] },
];

const pad3 = (n) => String(n).padStart(3, '0');
const REGIONS = Array.from({ length: 300 }, (_, i) => `地区${pad3(i + 1)}`);
const USES = ['家用', '其他(Other)', '商用', 'N/A (not applicable)'].concat(
  Array.from({ length: 16 }, (_, i) => `用途${String(i + 5).padStart(2, '0')}`));

// erp: the ERP's own row markup; search: showSearch; auto: an auto-complete; value: preset.
const FULL_FIELDS = [
  { key: 'head', label: '* 头的种类', erp: true, search: true, options: ['圆头(Round)', '扁头(Flat)', '其他(Other)'] },
  { key: 'age', label: '适用年龄', erp: true,
    options: ['<3岁', '3-6岁', '<3岁(Under 3)', '>12-18岁', '>12岁(Over 12 years)', '包括12岁以上(>12岁)', '> 12岁', '其他(Other)'] },
  { key: 'kids', label: "Children's 类型", erp: true, options: ['玩具', '服装'] },
  { key: 'material', label: '材质', auto: true, options: ['棉(Cotton)', '涤纶(Polyester)', 'N/A'] },
  { key: 'suggest_age', label: '建议年龄', search: true, options: ['1岁', '3岁', '6岁', '14岁'] },
  { key: 'handmade', label: '是否手工制作(Handmade)', options: ['是(Yes)', '否(No)'] },
  { key: 'fragile', label: '是否易碎(Fragile)', options: ['是(Yes)', '否(No)', '不确定', '部分', '其他(Other)'] },
  { key: 'region', label: '原产地区', options: REGIONS },
  { key: 'packing', label: '包装类型', search: true, options: ['纸盒', '塑料袋', '其他(Other)'] },
  { key: 'finish', label: '表面处理', options: ['普通', '其他(Other)', 'N/A (not applicable)'] },
  { key: 'use', label: '用途', options: USES },
  { key: 'color', label: '颜色', options: ['红色', '蓝色'], value: '红色' },
  { key: 'color_en', label: '颜色(Color)', options: ['红色(Red)', '蓝色(Blue)'] },
  { key: 'style_a', label: '款式', options: ['A款', 'B款'] },
  { key: 'style_b', label: '款式', options: ['C款', 'D款'] },
];

function log(entry) {
  (window.__customsLog = window.__customsLog || []).push(entry);
}

// antd leaves the ERP's value_name attribute off its options; the ERP's page adds it.
function useValueNames() {
  useEffect(() => {
    const mark = () => {
      document.querySelectorAll('.customs-dropdown .ant-select-item-option').forEach((o) => {
        const t = o.getAttribute('title');
        if (t && o.getAttribute('value_name') !== t) o.setAttribute('value_name', t);
      });
    };
    const mo = new MutationObserver(mark);
    mo.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['title'] });
    return () => mo.disconnect();
  }, []);
}

function FieldControl({ field, value, onChange }) {
  const [text, setText] = useState(value || '');
  useEffect(() => { setText(value || ''); }, [value]);
  const common = {
    style: { width: 280 },
    popupClassName: 'customs-dropdown',
    onOpenChange: (open) => { if (open) log({ type: 'open', field: field.key }); },
  };
  if (field.auto) {
    // Only a suggestion counts: text that is none of them is dropped when the field loses focus.
    const commit = (v) => { setText(v); onChange(v); };
    return (
      <AutoComplete
        {...common}
        className="customs-auto"
        placeholder="请输入"
        value={text}
        options={field.options.filter((o) => !text || o.toLowerCase().includes(text.toLowerCase())).map((o) => ({ value: o }))}
        onSearch={(v) => { log({ type: 'search', field: field.key, value: v }); setText(v); }}
        onSelect={(v) => { log({ type: 'change', field: field.key, value: v }); commit(v); }}
        onBlur={() => { if (!field.options.includes(text)) commit(''); }}
      />
    );
  }
  return (
    <Select
      {...common}
      placeholder="请选择"
      showSearch={!!field.search}
      notFoundContent="暂无数据"
      value={value || undefined}
      options={field.options.map((o) => ({ value: o, label: o }))}
      onSearch={field.search ? (v) => log({ type: 'search', field: field.key, value: v }) : undefined}
      onChange={(v) => { log({ type: 'change', field: field.key, value: v }); onChange(v); }}
    />
  );
}

// The platform writes the tax code `customs_tax_ms` (800) after 头的种类 was chosen, as on the
// lazy form; a new choice there starts the wait again.
function useFullTaxCode(head) {
  const [code, setCode] = useState('');
  useEffect(() => {
    setCode('');
    if (!head) return undefined;
    const t = setTimeout(() => setCode('9617001900'), flagMs('customs_tax_ms', 800));
    return () => clearTimeout(t);
  }, [head]);
  return code;
}

// customs_tax_late=1: the 税率代码 row mounts 300 ms after 头的种类 was answered, as the lazy
// form's rows mount after the row before, and its select holds no option until the platform
// writes the code.
function useLateTaxRow(head) {
  const late = flag('customs_tax_late', '') === '1';
  const [shown, setShown] = useState(!late);
  useEffect(() => {
    if (!late || shown || !head) return undefined;
    const t = setTimeout(() => setShown(true), 300);
    return () => clearTimeout(t);
  }, [late, shown, head]);
  return { late, shown };
}

function FullForm({ vals, setVals, remount, code }) {
  const set = (key) => (v) => setVals((m) => ({ ...m, [key]: v }));
  const taxRow = useLateTaxRow(vals.head);
  const taxOptions = taxRow.late && !code ? [] : [{ value: '9617001900', label: '9617001900' }];
  return (
    <Form labelCol={{ flex: '180px' }} className="customs-form customs-form-full">
      {FULL_FIELDS.map((f) => (f.erp ? (
        <div key={`${f.key}-${remount}`} className={`attr-form-item customs-row-${f.key}`}>
          <span className="attr-label">{f.label}</span>
          <div className="attr-control"><FieldControl field={f} value={vals[f.key]} onChange={set(f.key)} /></div>
        </div>
      ) : (
        <Form.Item key={f.key} label={f.label} className={`customs-row-${f.key}`}>
          <FieldControl field={f} value={vals[f.key]} onChange={set(f.key)} />
        </Form.Item>
      )))}
      {taxRow.shown ? (
        <Form.Item label="税率代码" className="customs-row-tax">
          <Select style={{ width: 280 }} className="tax-code-select" popupClassName="customs-dropdown" placeholder="选择属性后自动生成"
            notFoundContent="暂无数据" value={code || undefined} options={taxOptions} />
        </Form.Item>
      ) : null}
    </Form>
  );
}

export default function CustomsDialog({ open, onDone, onCancel }) {
  const { message } = App.useApp();
  const shape = flag('customs_form', '');
  const full = shape === 'full';
  const Other = { lazy: LazyForm, length: LengthForm, notax: NoSelectForm }[shape] || null;
  const [other, setOther] = useState({ values: {}, ok: false });
  const okMode = flag('customs_ok', '');
  const okClicks = useRef(0);
  const opener = flag('customs_open', '');
  const initial = () => (full ? Object.fromEntries(FULL_FIELDS.filter((f) => f.value).map((f) => [f.key, f.value])) : {});
  const [vals, setVals] = useState(initial);
  const [remount, setRemount] = useState(0);
  const valsRef = useRef(vals);
  valsRef.current = vals;
  useValueNames();
  useEffect(() => {
    window.__customsRemount = () => setRemount((n) => n + 1);
    window.__customsValues = () => valsRef.current;
    return () => { delete window.__customsRemount; delete window.__customsValues; };
  }, []);
  const bodyMs = flagMs('customs_body_ms', 0);
  const [bodyShown, setBodyShown] = useState(bodyMs <= 0);
  useEffect(() => {
    if (bodyMs <= 0) return undefined;
    if (!open) {
      setBodyShown(false);
      return undefined;
    }
    const t = setTimeout(() => setBodyShown(true), bodyMs);
    return () => clearTimeout(t);
  }, [open, bodyMs]);
  useEffect(() => {
    if (!open || flag('customs_close_on_open', '') !== '1') return undefined;
    const onDown = (e) => {
      const sel = e.target.closest && e.target.closest('.customs-modal .ant-select');
      if (sel) setTimeout(() => onCancel(), 0);
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [open, onCancel]);
  const fullCode = useFullTaxCode(full ? vals.head : '');
  const taxLate = full && flag('customs_tax_late', '') === '1';
  const allFilled = Other ? other.ok : full ? !!vals.head && !!fullCode : BASIC_FIELDS.every((f) => vals[f.key]);
  const okRef = useRef(null);
  // What reaches 确定: every click on it, trusted (a real press) or a script's, and, while it is
  // disabled (where the browser drops clicks), a real press or a script's click() on it.
  useEffect(() => {
    const onPress = (e) => {
      const b = okRef.current;
      if (!b || !b.contains(e.target)) return;
      if (e.type === 'click' || b.disabled) log({ type: 'press', field: e.type, value: e.isTrusted ? 'trusted' : 'script' });
    };
    document.addEventListener('click', onPress, true);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      document.removeEventListener('click', onPress, true);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, []);
  const okMounted = (b) => {
    okRef.current = b;
    if (!b || b.click !== HTMLButtonElement.prototype.click) return;
    const own = HTMLButtonElement.prototype.click;
    b.click = function click() {
      if (this.disabled) log({ type: 'press', field: 'click', value: 'script' });
      own.call(this);
    };
  };
  return (
    <>
      {opener === 'page_tax' ? <PageTaxCode /> : null}
      {full ? (
        // A copy the ERP left behind from an earlier product: rendered, hidden.
        <Modal open={false} forceRender title="海关监管" className="customs-modal-stale" wrapClassName="ant-modal-wrap-hidden" footer={null}>
          <Form className="customs-form">
            {BASIC_FIELDS.slice(0, 2).map((f) => (
              <Form.Item key={f.key} label={f.label}><Select style={{ width: 200 }} placeholder="请选择" options={[]} /></Form.Item>
            ))}
          </Form>
        </Modal>
      ) : null}
      <Modal
        open={open && opener !== 'none' && opener !== 'page_tax'}
        destroyOnClose={!!Other}
        title="海关监管"
        className="customs-modal"
        width={full ? 760 : 520}
        maskClosable={false}
        onCancel={onCancel}
        footer={[
          <Button key="cancel" onClick={onCancel}>取消</Button>,
          <Button
            key="ok"
            ref={okMounted}
            type="primary"
            disabled={okMode === 'disabled'}
            onClick={() => {
              okClicks.current += 1;
              log({ type: 'ok', value: String(okClicks.current) });
              if (okMode === 'never' || (okMode === 'second' && okClicks.current < 2)) return;
              if (!allFilled) {
                message.error('请完善海关监管属性');
                return;
              }
              onDone(Other ? other.values : taxLate ? { ...vals, tax_code: fullCode } : vals);
            }}
          >
            确定
          </Button>,
        ]}
      >
        {!bodyShown ? null : Other ? <Other onState={setOther} /> : full ? <FullForm vals={vals} setVals={setVals} remount={remount} code={fullCode} /> : (
          <Form labelCol={{ flex: '120px' }} className="customs-form">
            {BASIC_FIELDS.map((f) => (
              <Form.Item key={f.key} label={f.label} required>
                <Select
                  style={{ width: 240 }}
                  placeholder="请选择"
                  value={vals[f.key]}
                  options={f.options.map((o) => ({ value: o, label: o }))}
                  onChange={(v) => setVals((m) => ({ ...m, [f.key]: v }))}
                />
              </Form.Item>
            ))}
            <Form.Item label="税率代码">
              <Input className="tax-code-input" readOnly value={allFilled ? '9617001900' : ''} placeholder="选择属性后自动生成" />
            </Form.Item>
          </Form>
        )}
      </Modal>
    </>
  );
}
