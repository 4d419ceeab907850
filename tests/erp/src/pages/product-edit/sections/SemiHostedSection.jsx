// The semi-hosted (半托管) block of the self edit page: the 参与 box and the green 编辑半托管信息
// button. The button asks through a confirm (继续发布 goes on) and opens the semi-hosted editor:
// 货品信息 (是否原箱 and 物流属性 with 批量 links), 变种信息 (产品价格 inputs, SKU codes in
// controlled inputs form_item_{N}_skuCode, JIT库存 with a 批量 link) and the save link
// 保存并返回编辑速卖通信息 (…主商品信息 with the flag choice.link=main), which records the
// editor's values in the form's `choice` (and window.__choice) and closes the editor.
// Flags: choice.code_order=reverse numbers the code inputs from the last row up; choice.box=是|否
// shows that original box at the start.
import React, { useState } from 'react';
import { App, Button, Checkbox, Form, Input, Modal, Select } from 'antd';
import { useEditForm } from '../EditForm';
import { flag } from '../../../common/boot';
import LogisticsDialog from '../dialogs/LogisticsDialog';

function Editor({ rows, onSave }) {
  const reverse = flag('choice.code_order', '') === 'reverse';
  const [box, setBox] = useState(flag('choice.box', '') || '');
  const [boxOpen, setBoxOpen] = useState(false);
  const [boxPick, setBoxPick] = useState(undefined);
  const [logistics, setLogistics] = useState([]);
  const [logisticsOpen, setLogisticsOpen] = useState(false);
  const [prices, setPrices] = useState(rows.map(() => ''));
  const [codes, setCodes] = useState(rows.map(() => ''));
  const [jit, setJit] = useState(rows.map(() => ''));
  const [jitOpen, setJitOpen] = useState(false);
  const [jitValue, setJitValue] = useState('');
  const linkText = flag('choice.link', '') === 'main' ? '保存并返回编辑主商品信息' : '保存并返回编辑速卖通信息';
  const codeIndex = (i) => (reverse ? rows.length - 1 - i : i);
  return (
    <div className="choice-editor">
      <h3>货品信息</h3>
      <table className="choice-goods">
        <thead>
          <tr>
            <th>货品</th>
            <th><span className="required">是否原箱</span> <span className="link" onClick={() => { setBoxPick(box || undefined); setBoxOpen(true); }}>批量</span></th>
            <th><span className="required">物流属性</span> <span className="link flex-y-center" onClick={() => setLogisticsOpen(true)}>批量</span></th>
          </tr>
        </thead>
        <tbody>
          <tr><td>{rows.length} 个变种</td><td className="goods-box">{box}</td><td className="goods-logistics">{logistics.join(',')}</td></tr>
        </tbody>
      </table>
      <h3>变种信息</h3>
      <table className="choice-variants">
        <thead>
          <tr>
            <th>变种</th>
            <th>产品价格</th>
            <th>SKU编码</th>
            <th>JIT库存 <span className="link" onClick={() => { setJitValue(''); setJitOpen(true); }}>批量</span></th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={r.key}>
              <td>{r.variant}</td>
              <td><input className="input-number" value={prices[i]} onChange={(e) => setPrices(prices.map((p, k) => (k === i ? e.target.value : p)))} /></td>
              <td><Input id={`form_item_${codeIndex(i)}_skuCode`} value={codes[i]}
                onChange={(e) => setCodes(codes.map((c, k) => (k === i ? e.target.value : c)))} /></td>
              <td className="jit">{jit[i]}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <span className="link save-return" onClick={() => onSave({
        original_box: box, logistics, prices, jit,
        codes: rows.map((_, n) => codes[rows.findIndex((__, i) => codeIndex(i) === n)]),
      })}>{linkText}</span>
      <Modal title="批量修改原箱" open={boxOpen} onCancel={() => setBoxOpen(false)}
        footer={[<Button key="c" onClick={() => setBoxOpen(false)}>取消</Button>,
          <Button key="ok" type="primary" onClick={() => { setBox(boxPick || ''); setBoxOpen(false); }}>确定</Button>]}>
        <Select className="w200" style={{ width: 200 }} placeholder="请选择" value={boxPick}
          options={[{ value: '是', label: '是' }, { value: '否', label: '否' }]} onChange={setBoxPick} />
      </Modal>
      <Modal title="批量修改JIT库存" open={jitOpen} onCancel={() => setJitOpen(false)}
        footer={[<Button key="c" onClick={() => setJitOpen(false)}>取消</Button>,
          <Button key="ok" type="primary" onClick={() => { setJit(rows.map(() => jitValue)); setJitOpen(false); }}>确定</Button>]}>
        <input className="input-number" name="inventoryNum1" placeholder="示例：999" value={jitValue}
          onChange={(e) => setJitValue(e.target.value)} />
      </Modal>
      <LogisticsDialog open={logisticsOpen} onCancel={() => setLogisticsOpen(false)}
        onDone={(picked) => { setLogistics(picked); setLogisticsOpen(false); }} />
    </div>
  );
}

export default function SemiHostedSection() {
  const { values, setValue } = useEditForm();
  const { modal } = App.useApp();
  const [joined, setJoined] = useState(false);
  const [editing, setEditing] = useState(false);
  const ask = () => {
    modal.confirm({
      title: '资质提示',
      content: '请确认发布前已上传外包装及欧盟负责人资质',
      okText: '返回修改',
      cancelText: '继续发布',
      onCancel: () => setEditing(true),
    });
  };
  return (
    <div className="choice-section">
      <Form.Item label="半托管">
        <Checkbox id="form_item_isJoinChoice" checked={joined} onChange={(e) => setJoined(e.target.checked)}>参与</Checkbox>
        <Button className="btn-green" disabled={!joined} onClick={ask}>编辑半托管信息</Button>
      </Form.Item>
      {editing && (
        <Editor rows={values.sku_rows || []} onSave={(v) => {
          window.__choice = { joined, ...v, saved: true };
          setValue('choice', window.__choice);
          setEditing(false);
        }} />
      )}
    </div>
  );
}
