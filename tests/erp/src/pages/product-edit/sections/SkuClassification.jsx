// The SKU table's SKU分类 column: per row a type select, the quantity input variationGoodsCode
// and a unit select (native selects; flag sku_class_cells=ant: antd Selects), and a send icon
// (i.icon_send.link) that opens the row menu with 应用到全部 (copies the row to every row). The
// header's span.link 批量 opens the batch dialog: an antd Modal holding native select.w-180, the
// input batchSkuCateNum, native select.w-80, the radio 全部SKU and a primary 确定 that writes
// every row and closes; flag sku_class_batch=panel gives the semi-hosted panel instead (a div.p20
// with antd type and unit selects and an input.input-number). Flags: sku_class=1 / 0 shows /
// hides the column (shown by default in mode full; with antd cells it is wide enough for its
// three widgets), sku_class_stuck=1 keeps the dialog open after 确定, sku_class_menu=ant makes the
// row menu an antd Dropdown (rendered in a portal at the end of the body, opened by a click with
// its animation; a closed menu stays in the page with the class ant-dropdown-hidden, and its
// item's data-menu-id is antd's own, ending in -all).
import React, { useState } from 'react';
import { Dropdown, Modal, Radio, Select } from 'antd';
import { boot, flag } from '../../../common/boot';

export const CLASS_TYPES = [
  { value: '1', label: '单品单件' },
  { value: '2', label: '同款多件' },
  { value: '3', label: '混合套装' },
];

// The 35 units of measure in the marketplace's order: an antd Select renders them through its
// virtual list, so only the options in view exist in the page until the list scrolls.
export const CLASS_UNITS = [
  { value: '100000000', label: '袋 (bag/bags)' },
  { value: '100000001', label: '桶 (barrel/barrels)' },
  { value: '100000002', label: '蒲式耳 (bushel/bushels)' },
  { value: '100078580', label: '箱 (carton)' },
  { value: '100078581', label: '厘米 (centimeter)' },
  { value: '100000003', label: '立方米 (cubic meter)' },
  { value: '100000004', label: '打 (dozen)' },
  { value: '100078584', label: '英尺 (feet)' },
  { value: '100000005', label: '加仑 (gallon)' },
  { value: '100000006', label: '克 (gram)' },
  { value: '100078587', label: '英寸 (inch)' },
  { value: '100000007', label: '千克 (kilogram)' },
  { value: '100078589', label: '千升 (kiloliter)' },
  { value: '100000008', label: '千米 (kilometer)' },
  { value: '100078559', label: '升 (liter/liters)' },
  { value: '100000009', label: '英吨 (long ton)' },
  { value: '100000010', label: '米 (meter)' },
  { value: '100000011', label: '公吨 (metric ton)' },
  { value: '100078560', label: '毫克 (milligram)' },
  { value: '100078596', label: '毫升 (milliliter)' },
  { value: '100078597', label: '毫米 (millimeter)' },
  { value: '100000012', label: '盎司 (ounce)' },
  { value: '100000014', label: '包 (pack/packs)' },
  { value: '100000013', label: '双 (pair)' },
  { value: '100000015', label: '件/个 (piece/pieces)' },
  { value: '100000016', label: '磅 (pound)' },
  { value: '100078603', label: '夸脱 (quart)' },
  { value: '100000017', label: '套 (set/sets)' },
  { value: '100000018', label: '美吨 (short ton)' },
  { value: '100078606', label: '平方英尺 (square feet)' },
  { value: '100078607', label: '平方英寸 (square inch)' },
  { value: '100000019', label: '平方米 (square meter)' },
  { value: '100078609', label: '平方码 (square yard)' },
  { value: '100000020', label: '吨 (ton)' },
  { value: '100078558', label: '码 (yard/yards)' },
];

export function skuClassShown() {
  const f = flag('sku_class', '');
  if (f === '1') return true;
  if (f === '0') return false;
  return boot.mode === 'full';
}

const antCells = () => flag('sku_class_cells', '') === 'ant';
const antMenu = () => flag('sku_class_menu', '') === 'ant';

function NativeSelect({ className, options, value, onChange }) {
  return (
    <select className={className} value={value} onChange={(ev) => onChange(ev.target.value)}>
      <option value="" />
      {options.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
    </select>
  );
}

export function AntSelect({ className, options, value, onChange, width }) {
  return (
    <Select
      className={className}
      style={{ width }}
      placeholder="请选择"
      value={value === '' ? undefined : value}
      options={options.map((o) => ({ value: o.value, label: o.label, title: o.label }))}
      onChange={(v) => onChange(v)}
    />
  );
}

// The row menu of the send icon (the page's own dropdown markup, written by hand).
function RowMenu({ onAll, onClose }) {
  return (
    <div className="ant-dropdown sku-class-menu" style={{ position: 'absolute', zIndex: 1050, right: 0, top: 28 }}>
      <ul className="ant-dropdown-menu ant-dropdown-menu-root ant-dropdown-menu-vertical" role="menu">
        <li className="ant-dropdown-menu-item" data-menu-id="all" title="应用到全部" role="menuitem"
          onClick={() => { onAll(); onClose(); }}>
          <span className="ant-dropdown-menu-title-content">应用到全部</span>
        </li>
      </ul>
    </div>
  );
}

export function ClassCell({ row, index, onCell, onApplyAll, columnIndex }) {
  const [menu, setMenu] = useState(false);
  const set = (field) => (v) => onCell(index, field, v);
  const quantity = (
    <input type="text" className="g-form-component ant-input sku-class-count" name="variationGoodsCode"
      value={row.class_count} onChange={(ev) => set('class_count')(ev.target.value)} />
  );
  return (
    <td data-column-index={columnIndex} className="sku-class-cell" style={{ position: 'relative', whiteSpace: 'nowrap' }}>
      {antCells() ? (
        <>
          <AntSelect className="sku-class-type" options={CLASS_TYPES} value={row.class_type} onChange={set('class_type')} width={110} />
          {quantity}
          <AntSelect className="sku-class-unit" options={CLASS_UNITS} value={row.class_unit} onChange={set('class_unit')} width={160} />
        </>
      ) : (
        <>
          <NativeSelect className="sku-class-type" options={CLASS_TYPES} value={row.class_type} onChange={set('class_type')} />
          {quantity}
          <NativeSelect className="sku-class-unit" options={CLASS_UNITS} value={row.class_unit} onChange={set('class_unit')} />
        </>
      )}
      {antMenu() ? (
        <Dropdown trigger={['click']} menu={{ items: [{ key: 'all', label: '应用到全部', title: '应用到全部' }],
          onClick: ({ key }) => { if (key === 'all') onApplyAll(index); } }}>
          <i className="icon_send link" title="发送">➤</i>
        </Dropdown>
      ) : (
        <>
          <i className="icon_send link" title="发送" onClick={() => setMenu(!menu)}>➤</i>
          {menu ? <RowMenu onAll={() => onApplyAll(index)} onClose={() => setMenu(false)} /> : null}
        </>
      )}
    </td>
  );
}

// The full-service batch dialog: native selects and the batchSkuCateNum input.
function BatchModal({ open, onClose, onApply }) {
  const [type, setType] = useState('');
  const [count, setCount] = useState('');
  const [unit, setUnit] = useState('');
  const [scope, setScope] = useState('all');
  return (
    <Modal title="批量修改SKU分类" open={open} okText="确定" cancelText="取消" onCancel={onClose}
      onOk={() => {
        if (scope === 'all') onApply({ class_type: type, class_count: count, class_unit: unit });
        if (flag('sku_class_stuck', '') !== '1') onClose();
      }}>
      <div className="p20 sku-class-batch">
        <span className="batch-label">SKU分类</span>
        <NativeSelect className="w-180" options={CLASS_TYPES} value={type} onChange={setType} />
        <input type="text" className="ant-input" name="batchSkuCateNum" value={count}
          onChange={(ev) => setCount(ev.target.value)} style={{ width: 80 }} />
        <NativeSelect className="w-80" options={CLASS_UNITS} value={unit} onChange={setUnit} />
        <div className="batch-scope">
          <Radio.Group value={scope} onChange={(ev) => setScope(ev.target.value)}>
            <Radio value="all">全部SKU</Radio>
            <Radio value="checked">已选SKU</Radio>
          </Radio.Group>
        </div>
      </div>
    </Modal>
  );
}

// The semi-hosted batch panel: antd type and unit selects and an input.input-number.
function BatchPanel({ open, onClose, onApply }) {
  const [type, setType] = useState('');
  const [count, setCount] = useState('');
  const [unit, setUnit] = useState('');
  return (
    <Modal title="批量设置" open={open} okText="确定" cancelText="取消" onCancel={onClose}
      onOk={() => {
        onApply({ class_type: type, class_count: count, class_unit: unit });
        if (flag('sku_class_stuck', '') !== '1') onClose();
      }}>
      <div className="p20 sku-class-panel">
        <div className="panel-row"><span>SKU分类</span>
          <AntSelect className="panel-type" options={CLASS_TYPES} value={type} onChange={setType} width={140} />
        </div>
        <div className="panel-row"><span>数量</span>
          <input type="text" className="ant-input input-number" value={count} onChange={(ev) => setCount(ev.target.value)} />
        </div>
        <div className="panel-row"><span>单位</span>
          <AntSelect className="panel-unit" options={CLASS_UNITS} value={unit} onChange={setUnit} width={180} />
        </div>
      </div>
    </Modal>
  );
}

export function ClassHead({ onAll }) {
  const [open, setOpen] = useState(false);
  const Dialog = flag('sku_class_batch', '') === 'panel' ? BatchPanel : BatchModal;
  return (
    <th className="sku-class-head" style={antCells() ? { width: 470 } : undefined}>
      SKU分类
      <span className="link" onClick={() => setOpen(true)}>批量</span>
      <Dialog open={open} onClose={() => setOpen(false)} onApply={onAll} />
    </th>
  );
}
