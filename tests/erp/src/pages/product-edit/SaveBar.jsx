// The save bar: 保存并移入待发布 with its checks, blocking dialogs and save outcomes.
import React, { useEffect, useState } from 'react';
import { App, Button, Modal } from 'antd';
import { api, delay } from '../../common/api';
import { boot, flag, flagMs, flagOn, modeInfo } from '../../common/boot';
import { useEditForm } from './EditForm';
import { PACKAGE_SIZE_ERROR } from './sections/PackageSection';
import { missingDefaultAttrs } from './sections/AttributesSection';
import { missingTableAttrs, tableForm } from './sections/TableAttributes';
import CustomsDialog from './dialogs/CustomsDialog';
import { SkuLogisticsDialog } from './sections/SkuLogistics';

const WHOLE_CM = /^\d+$/;

export default function SaveBar() {
  const { message, modal } = App.useApp();
  const form = useEditForm();
  const { mode, values, setError } = form;
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [customsOpen, setCustomsOpen] = useState(false);
  const [customsDone, setCustomsDone] = useState(null);
  const [logisticsOpen, setLogisticsOpen] = useState(false);
  const [logisticsDone, setLogisticsDone] = useState(null);
  const [successOpen, setSuccessOpen] = useState(false);

  // The compliance section's 添加海关监管 button opens the same dialog.
  useEffect(() => {
    const show = () => setCustomsOpen(true);
    window.addEventListener('erp-open-customs', show);
    return () => window.removeEventListener('erp-open-customs', show);
  }, []);

  const blockers = flag('fail_form', '').split(',').map((s) => s.trim()).filter(Boolean);

  const packageSizeOk = () => ['package_length', 'package_width', 'package_height'].every((k) => WHOLE_CM.test(String(values[k]).trim()));

  const doSave = async (extra) => {
    setSaving(true);
    await delay(flagMs('save_delay', 500));
    const res = await api.save(mode, boot.id, {
      form: { ...values, customs: extra.customs || null, logistics: extra.logistics || null },
      flags: { fail_save: flag('fail_save', '') },
    });
    setSaving(false);
    if (!res.ok) {
      if (res.form === 'modal') modal.error({ title: '校验失败', content: res.message });
      else message.error(res.message || '保存失败', flagMs('error_toast_ms', 5000) / 1000);
      return;
    }
    setSaved(true);
    if (typeof BroadcastChannel === 'function') {
      const bc = new BroadcastChannel('erp-drafts');
      bc.postMessage({ type: 'saved', mode, id: boot.id });
      bc.close();
    }
    const outcome = flag('save_result', 'modal');
    if (outcome === 'toast') message.success('操作成功', 5);
    else if (outcome === 'toast_hint') message.success('保存完成，请到列表查看', 5);
    else if (outcome === 'list') window.location.assign(modeInfo(mode).list);
    else if (outcome === 'close') window.close();
    else if (outcome === 'none') { /* nothing shown */ }
    else setSuccessOpen(true);
  };

  const onSave = async (over = {}) => {
    if (saving) return;
    const customs = over.customs !== undefined ? over.customs : customsDone;
    const logistics = over.logistics !== undefined ? over.logistics : logisticsDone;
    if (blockers.includes('customs') && !customs) {
      setCustomsOpen(true);
      return;
    }
    if (blockers.includes('logistics') && !logistics && !(values.sku_logistics || []).length) {
      setLogisticsOpen(true);
      return;
    }
    const checkSizes = flag('validate', mode === 'self' ? '1' : '0');
    if (flagOn('validate') || (checkSizes !== '0' && mode === 'self')) {
      if (!packageSizeOk()) {
        setError('package_size', PACKAGE_SIZE_ERROR);
        const item = document.querySelector('.package-size-form-item');
        if (item) item.scrollIntoView({ block: 'center' });
        return;
      }
    }
    // validate_attrs=1: a required attribute still empty refuses the save.
    if (flagOn('validate_attrs')) {
      const missing = tableForm() ? missingTableAttrs(values) : missingDefaultAttrs(values);
      if (missing.length) {
        message.error('请完善必填属性', flagMs('error_toast_ms', 5000) / 1000);
        return;
      }
    }
    if (flagOn('save_confirm')) {
      modal.confirm({
        title: '确认保存',
        content: '确定将该产品保存并移入待发布吗？',
        onOk: () => doSave({ customs, logistics }),
      });
      return;
    }
    await doSave({ customs, logistics });
  };

  return (
    <div className="edit-save-bar">
      <Button className="save-publish-btn" type="primary" loading={saving} onClick={() => onSave()}>
        保存并移入待发布
      </Button>
      {saved ? <span className="save-state">已保存</span> : null}
      <CustomsDialog
        open={customsOpen}
        onCancel={() => setCustomsOpen(false)}
        onDone={(v) => { setCustomsOpen(false); setCustomsDone(v); }}
      />
      <SkuLogisticsDialog
        open={logisticsOpen}
        start={values.sku_logistics}
        onCancel={() => setLogisticsOpen(false)}
        onDone={(v) => { setLogisticsOpen(false); setLogisticsDone(v); form.setValue('sku_logistics', v); }}
      />
      <Modal
        open={successOpen}
        title="操作成功"
        className="save-success-modal"
        maskClosable={false}
        onCancel={() => setSuccessOpen(false)}
        footer={[<Button key="ok" type="primary" onClick={() => setSuccessOpen(false)}>知道了</Button>]}
      >
        <div className="save-success-text">产品已移入待发布，请到待发布列表查看。</div>
      </Modal>
    </div>
  );
}
