// The SKU logistics attributes (物流属性) of the self-operated and full-service pages: the SKU
// table's header cell with its 批量 link, each row's cell, the single row with its edit icon for
// a product without a SKU table, and the 物流属性 dialog (one attribute per product, antd Radio
// choices; 纯电 is disabled and 普货 shows as "普 货："). The chosen attributes are the form's
// sku_logistics. Flags: logistics_open=never (the openers do nothing), logistics_form=checkbox
// (the older dialog: a .logistics-attr-selector checkbox form under another title),
// logistics_hidden_copy=1 (a copy of the dialog inside a hidden wrap, drawn on the page),
// logistics_refuse=1 (the platform refuses the choice: 确定 shows an error and the dialog stays),
// logistics_confirm_hold=1 (a busy platform saves the choice first: 确定 spins, window.__logisticsHeld
// is true, and the dialog closes with the choice once window.__logisticsRelease() is called).
import React, { useState } from 'react';
import { App, Button, Checkbox, Modal, Radio } from 'antd';
import { boot, flag, flagOn } from '../../../common/boot';
import { useEditForm } from '../EditForm';

export const LOGISTICS_ATTRS = [
  { value: '普货', label: '普 货：' },
  { value: '带电', label: '带电' },
  { value: '纯电', label: '纯电', disabled: true },
  { value: '液体', label: '液体' },
  { value: '粉末', label: '粉末' },
  { value: '带磁', label: '带磁' },
];

export function hasLogisticsColumn() {
  return boot.mode === 'self' || boot.mode === 'full';
}

// The dialog. `onDone` gets the chosen attributes (a list); 确定 with nothing chosen keeps it open.
export function SkuLogisticsDialog({ open, start, onDone, onCancel }) {
  const { message } = App.useApp();
  const older = flag('logistics_form', '') === 'checkbox';
  const [picked, setPicked] = useState(start || []);
  const [saving, setSaving] = useState(false);
  const ok = () => {
    if (!picked.length) {
      message.error('请至少选择一个物流属性');
      return;
    }
    if (flagOn('logistics_refuse')) {
      message.error('物流属性保存失败，请稍后重试');
      return;
    }
    if (flagOn('logistics_confirm_hold')) {
      const chosen = picked;
      setSaving(true);
      window.__logisticsHeld = true;
      window.__logisticsRelease = () => {
        window.__logisticsHeld = false;
        setSaving(false);
        onDone(chosen);
      };
      return;
    }
    onDone(picked);
  };
  return (
    <Modal
      open={open}
      title={older ? '设置属性' : '物流属性'}
      className="sku-logistics-modal"
      maskClosable={false}
      onCancel={onCancel}
      footer={[
        <Button key="cancel" onClick={onCancel}>取消</Button>,
        <Button key="ok" type="primary" loading={saving} onClick={ok}>确定</Button>,
      ]}
    >
      {older ? (
        <div className="logistics-attr-selector">
          <Checkbox.Group options={LOGISTICS_ATTRS} value={picked} onChange={setPicked} />
        </div>
      ) : (
        <Radio.Group className="sku-logistics-radio" options={LOGISTICS_ATTRS} value={picked[0]}
          onChange={(e) => setPicked([e.target.value])} />
      )}
    </Modal>
  );
}

// A drawn copy of the dialog whose wrap carries ant-modal-wrap-hidden.
export function HiddenLogisticsCopy() {
  if (!flagOn('logistics_hidden_copy')) return null;
  return (
    <div className="ant-modal-wrap ant-modal-wrap-hidden logistics-hidden-copy" style={{ position: 'static' }}>
      <div className="ant-modal" style={{ width: 400 }}>
        <div className="ant-modal-content" style={{ minHeight: 80 }}>
          <div className="ant-modal-header"><div className="ant-modal-title">物流属性</div></div>
          <div className="ant-modal-body">
            <label className="ant-radio-wrapper"><span className="ant-radio"><input type="radio" value="普货" /></span><span>普货</span></label>
          </div>
          <div className="ant-modal-footer"><button type="button">确定</button></div>
        </div>
      </div>
    </div>
  );
}

function useOpener() {
  const { values, setValue } = useEditForm();
  const [open, setOpen] = useState(false);
  const dialog = (
    <SkuLogisticsDialog
      open={open}
      start={values.sku_logistics}
      onCancel={() => setOpen(false)}
      onDone={(v) => { setOpen(false); setValue('sku_logistics', v); }}
    />
  );
  return [() => { if (flag('logistics_open', '') !== 'never') setOpen(true); }, dialog];
}

// The header cell: self-operated 物流属性 批量; full-service a required label and a flex link.
export function LogisticsHead() {
  const [openIt, dialog] = useOpener();
  return (
    <th className="sku-logistics-head">
      {boot.mode === 'full' ? (
        <>
          <span className="required">物流属性</span>
          <span className="link flex-y-center" onClick={openIt}>批量</span>
        </>
      ) : (
        <>物流属性 <span className="link" onClick={openIt}>批量</span></>
      )}
      {dialog}
    </th>
  );
}

export function LogisticsCell({ columnIndex }) {
  const { values } = useEditForm();
  return <td data-column-index={columnIndex} className="sku-logistics-cell">{(values.sku_logistics || []).join(',')}</td>;
}

// A product without a SKU table: one row with an edit icon.
export function SingleLogisticsRow() {
  const { values } = useEditForm();
  const [openIt, dialog] = useOpener();
  return (
    <div className="single-logistics-attr-row">
      <span>物流属性</span>
      <span className="single-logistics-attr-value">{(values.sku_logistics || []).join(',') || '未设置'}</span>
      <i className="anticon single-logistics-attr-edit" onClick={openIt}>✎</i>
      {dialog}
    </div>
  );
}
