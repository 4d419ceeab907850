// SKU area: the ERP's own checkbox items for sizes (label.checkbox-item), then the price area:
// the SKU edit table (div#skuEditTable, one tr.skuDataItem per SKU, retail price and cargo value
// per row) or, for a product without variants, the single form (one retail price, stock,
// cargo-value, weight, size and code box); below it the 区域调价 card, whose import the save
// records as regional_import.
//
// Flags: sku_rows=<n> (rows of the table), sku_table=virtual (only the rows in view are mounted)
// or render (every row is a tr.render-container, rows out of view hold a .render-skeleton),
// sku_form=single (the single form until a size is ticked), sku_render_delay=<ms> (the price
// area renders late), sku_prices=empty|zero (starting prices), sku_code_col=name|goods (the code
// inputs carry only the name variationSku, or the placeholder 商品编码 under a 商品编码 header),
// sku_barcode_decoy=1 (the 货品条码 inputs are named goodsBarcode and carry the code column's
// placeholder), sku_codes=<c1,c2,...> (starting codes of the rows instead of the draft's),
// sku_weights=<w1,w2,...> and sku_stocks=<s1,s2,...> (starting weights and stocks per row),
// sku_dims=<l/w/h,l/w/h,...> (starting 长/宽/高 cells per row, empty by default). With
// package_inputs (see EditForm.js) the area also shows the batch size inputs packageLength,
// packageWidth and packageHeight. Hosted modes wrap the table in .smtSkuEditTable and name the
// price inputs "price". In haituo the goods-value column is named gloGoodsValue and a 物流费
// column (gloLogisticValue) follows it; each header carries a span.link 批量 that opens an antd
// Modal (批量改货值 / 批量改物流费: a Radio.Group in .editPrice-context, the input price1 and a
// primary 确定 that writes every row). Flags: glo_logistics=none (no logistics column),
// glo_logistics_rows=<n> (logistics inputs in the first n rows only), glo_head=required (the
// goods header holds div.required 货值 and a span.link without text), sku_dims_head=1 (the size
// header cell and a 长 input in it carry the empty attribute data-v-c8a461bf). The header batch
// stock input writes every row's stock on blur or Enter. Single form: single_weight=<w>,
// single_stock=<s>, single_dims=<l/w/h> (starting values of its boxes). The self-operated and
// full-service pages add the 物流属性 column (or the single form's row): SkuLogistics.jsx.
// sku_table=antd shows the table as an antd Table (header and body in their own tables, the body
// scrolling under a fixed header, the SKU column fixed on the left, rows tr.ant-table-row
// [data-row-key]); sku_table=antd_virtual the same Table with `virtual` on: antd's own windowed
// list (.rc-virtual-list), only the rows in view exist, as div.ant-table-row. With the SKU分类
// column shown, its cells hold antd selects around an antd InputNumber named variationGoodsCode. The page's
// current rows are readable as window.__skuRows.
// The antd variants' stock cells are antd InputNumbers (placeholder 请输入库存数量, name
// variationStock); they carry the same header batch stock input and, in haituo, the same 货值/物流费
// columns with their span.link 批量 dialogs. sku_row_keys=none: the hand-made virtual table's rows
// carry no data-row-key. glo_batch=drop: a batch dialog's 确定 closes it without writing;
// glo_batch=stay: 确定 leaves it open and writes nothing. sku_locked_from=<n>: rows from the n-th
// (0-based) on keep their weight, size and stock cells through writes (sku_locked_fields names other
// fields). sku_price_ph=none, sku_cell_format=1 and sku_readonly_rows=<i,j,...>: prices without
// placeholders, values shown formatted, rows without inputs (see the README).
// sku_table=render&sku_render_scroll=window|pane: render rows in a table that the window, or an
// outer pane around the whole SKU form (div.sku-scroll-pane, the size custom-name table above the
// SKU table inside it too), scrolls; each row draws its fields while it is on screen. With
// sku_pic_cell=1 render rows carry their variant pictures, drawn with the row's fields.
// sku_pic_cell=1 puts each row's variant picture into the table's SKU cell (div.single-image.img-item
// > img.img-css, the ERP's add-picture placeholder for a row without one; in the hand-made and the
// antd tables) instead of the 变种图片 batch table, whose 批量网络图片 dialog still writes them.
//
// Hosted SKU lists (modes full and haituo): hosted_sku_list=windowed draws the hosted table
// (.smtSkuEditTable) as a windowed list of the same kind as sku_table=virtual (only the rows near
// the view are mounted, spacer rows keep the height), which, as list libraries do, keeps
// HOSTED_OVERSCAN rows beyond each edge of the box mounted, so the page holds more price inputs
// than it shows and still fewer than its rows. Every row's values stay in window.__skuRows.
// hosted_sku_root=smt: the hosted table's element carries no id skuEditTable; only its wrapper
// .smtSkuEditTable names it.
//
// The SKU分类 column is SkuClassification.jsx's; sku_names=<n1,n2,...> and sku_class_counts=<c1,c2,...> give the rows'
// starting custom names (maxlength 20) and classification quantities.
import React, { useEffect, useMemo, useRef, useState } from 'react';
import { Form, Input, InputNumber, Modal, Radio, Table } from 'antd';
import { boot, flag, flagMs, flagOn } from '../../../common/boot';
import { useEditForm, ADD_IMG } from '../EditForm';
import RegionalPriceCard from '../../../common/RegionalPriceCard';
import { HiddenLogisticsCopy, LogisticsCell, LogisticsHead, SingleLogisticsRow, hasLogisticsColumn } from './SkuLogistics';
import { AntSelect, CLASS_TYPES, CLASS_UNITS, ClassCell, ClassHead, skuClassShown } from './SkuClassification';
import SkuAttrsBlock from './SkuAttrsBlock';

export const SIZE_ITEMS = [
  { text: '36-38' },
  { text: '39-41' },
  { text: 'EU 37.5' },
  { text: '38' },
  { text: 'One Size' },
  { text: 'XXL', disabled: true },
];

const ROW_HEIGHT = 48;
const HEAD_HEIGHT = 40;
const VIEW_ROWS = 10;

function CheckboxItem({ text, checked, disabled, onToggle }) {
  return (
    <label className={`checkbox-item${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}`}>
      <input type="checkbox" className="checkbox-item-input" checked={checked} disabled={disabled} onChange={onToggle} />
      <span title={text}>{text}</span>
    </label>
  );
}

function startPrice(p) {
  const how = flag('sku_prices', '');
  if (how === 'empty') return '';
  if (how === 'zero') return '0';
  return String(p);
}

// A row's starting code: the sku_codes flag's entry, else the code the draft brought.
function startCode(s, i, suffix) {
  const list = flag('sku_codes', '');
  if (list !== '') return list.split(',')[i] ?? '';
  const code = s.page_code ?? s.code;
  return code === '' ? '' : `${code}${suffix}`;
}

function codeColumn() {
  const how = flag('sku_code_col', '');
  if (how === 'name') return { placeholder: undefined, head: 'SKU编码' };
  if (how === 'goods') return { placeholder: '商品编码', head: '商品编码' };
  return { placeholder: 'SKU编码', head: 'SKU编码' };
}

function barcodeColumn() {
  if (flag('sku_barcode_decoy', '') === '1') return { name: 'goodsBarcode', placeholder: codeColumn().placeholder || '商品编码' };
  // With the SKU分类 column the name variationGoodsCode belongs to its quantity inputs.
  if (skuClassShown()) return { name: 'barcode', placeholder: '货品条码' };
  return { name: 'variationGoodsCode', placeholder: '货品条码' };
}

// The i-th entry of a comma list flag, or the fallback when the flag is absent.
function listEntry(name, i, fallback) {
  const list = flag(name, null);
  if (list === null) return fallback;
  return (list.split(',')[i] ?? '').trim();
}

// The table's rows from the draft's SKUs (repeated when sku_rows asks for more).
export function initialSkuRows(draft) {
  const n = Number(flag('sku_rows', '')) > 0 ? Math.floor(Number(flag('sku_rows', ''))) : draft.skus.length;
  const rows = [];
  for (let i = 0; i < n; i += 1) {
    const s = draft.skus[i % draft.skus.length];
    const suffix = i >= draft.skus.length ? `-${i + 1}` : '';
    rows.push({
      key: `${s.code}${suffix}`,
      variant: [s.color, s.size].filter(Boolean).join(' / '),
      custom_name: listEntry('sku_names', i, ''),
      class_type: '',
      class_count: listEntry('sku_class_counts', i, ''),
      class_unit: '',
      code: startCode(s, i, suffix),
      barcode: '',
      price: startPrice(s.price),
      weight: listEntry('sku_weights', i, String(s.weight)),
      length: listEntry('sku_dims', i, '').split('/')[0] ?? '',
      width: listEntry('sku_dims', i, '').split('/')[1] ?? '',
      height: listEntry('sku_dims', i, '').split('/')[2] ?? '',
      stock: listEntry('sku_stocks', i, String(s.stock)),
      cargo_value: '',
      logistics: '',
    });
  }
  return rows;
}

export function initialSingleForm(draft) {
  const s = draft.skus[0];
  const dims = flag('single_dims', '//').split('/');
  return { price: startPrice(s.price), stock: flag('single_stock', String(s.stock)), cargo_value: '',
    weight: flag('single_weight', String(s.weight)), length: dims[0] ?? '', width: dims[1] ?? '', height: dims[2] ?? '',
    code: flag('sku_codes', '').split(',')[0] ?? '' };
}

// Which rows are on screen for a scroll position of the table body, with `overscan` more rows
// mounted beyond each edge.
function rowsInView(scrollTop, total, overscan = 0) {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - overscan);
  const last = Math.min(total - 1, Math.floor((scrollTop + VIEW_ROWS * ROW_HEIGHT - 1) / ROW_HEIGHT) + overscan);
  return [first, last];
}

// Hosted SKU lists: hosted_sku_list=windowed (modes full and haituo) and its overscan rows.
const HOSTED_OVERSCAN = 3;
function hostedWindowed() {
  return (boot.mode === 'full' || boot.mode === 'haituo') && flag('hosted_sku_list', '') === 'windowed';
}
// The id of the SKU table's element: none for a hosted table under hosted_sku_root=smt.
function tableId(hosted) {
  return hosted && flag('hosted_sku_root', '') === 'smt' ? undefined : 'skuEditTable';
}

// sku_render_scroll=window|pane (with sku_table=render): the render table's body does not scroll
// itself; the window, or an outer pane around the SKU form (div.sku-scroll-pane), scrolls it.
// Each row draws its fields while it is on screen (an IntersectionObserver on the row) and a
// skeleton otherwise.
function renderScroll() {
  const how = flag('sku_render_scroll', '');
  return how === 'window' || how === 'pane' ? how : '';
}

function ShownRenderRow({ dataKey, children }) {
  const ref = useRef(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const io = new IntersectionObserver((entries) => {
      for (const en of entries) setShown(en.isIntersecting);
    });
    io.observe(el);
    return () => io.disconnect();
  }, []);
  return (
    <tr ref={ref} className="render-container" data-row-key={dataKey}>
      {shown ? children() : <td colSpan={11}><div className="render-skeleton" /></td>}
    </tr>
  );
}

// ---- Cells that show values as the page formats them (flags sku_price_ph, sku_cell_format,
// sku_readonly_rows; see the README).
// sku_price_ph=none: the 零售价 and 货值 inputs carry no placeholder (only their names).
function pricePlaceholder(text) { return flag('sku_price_ph', '') === 'none' ? undefined : text; }
// sku_cell_format=1: an input out of focus shows its row's value formatted: 零售价 and 物流费 with
// a currency sign (¥12.5), 货值 with thousands separators and two decimals (1,234.50), 重量 with
// its unit (0.5kg), the sizes with theirs (20 cm), 库存 with thousands separators (1,200); a
// custom name is cut to the input's maxlength as the page takes it. The rows keep the plain value.
function formatCell(field, v) {
  const n = Number(v);
  if (v === '' || v == null || !Number.isFinite(n)) return v;
  switch (field) {
    case 'price': case 'logistics': return `¥${v}`;
    case 'cargo_value': return n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    case 'weight': return `${v}kg`;
    case 'length': case 'width': case 'height': return `${v} cm`;
    case 'stock': return n.toLocaleString('en-US');
    default: return v;
  }
}
// sku_readonly_rows=<i,j,...>: those rows (0-based) show their price, goods value, logistics fee,
// weight, size and stock as text, without inputs.
const READONLY_FIELDS = ['price', 'cargo_value', 'logistics', 'weight', 'length', 'width', 'height', 'stock'];
function readonlyCell(index, field) {
  return READONLY_FIELDS.includes(field) && flag('sku_readonly_rows', '').split(',').map((t) => t.trim()).includes(String(index));
}

function Cell({ row, index, field, placeholder, name, onCell, columnIndex, maxLength }) {
  const [focused, setFocused] = useState(false);
  if (readonlyCell(index, field)) return <td data-column-index={columnIndex}><span className="sku-cell-text">{row[field]}</span></td>;
  const formatted = flagOn('sku_cell_format');
  return (
    <td data-column-index={columnIndex}>
      <input
        type="text"
        maxLength={maxLength}
        className="g-form-component ant-input sku-cell-input"
        name={name}
        placeholder={placeholder}
        value={formatted && !focused ? formatCell(field, row[field]) : row[field]}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onChange={(ev) => {
          const v = ev.target.value;
          onCell(index, field, formatted && maxLength ? v.slice(0, maxLength) : v);
        }}
      />
    </td>
  );
}

function glo() { return boot.mode === 'haituo'; }

// sku_locked_from=<n>: rows from the n-th (0-based) on ignore writes to their weight, size and
// stock cells (the cell snaps back to the row's value); sku_locked_fields=<f1,f2,...> names the
// row fields locked instead (e.g. price,cargo_value).
function lockedFields() {
  const list = flag('sku_locked_fields', '').split(',').map((t) => t.trim()).filter(Boolean);
  return list.length ? list : ['weight', 'length', 'width', 'height', 'stock'];
}
function lockedFrom() {
  const n = Number(flag('sku_locked_from', ''));
  return flag('sku_locked_from', '') !== '' && n >= 0 ? n : Infinity;
}

// sku_row_keys=none: the hand-made table's rows carry no data-row-key (every kind: fully drawn,
// virtual and render rows).
function rowKeysShown() { return flag('sku_row_keys', '') !== 'none'; }

// ---- Row and column shapes of the hand-made table (flags sku_wrap_row, sku_hide_cols,
// sku_name_col; see the README).
// sku_wrap_row=<i>: the i-th row's variant name is long and wraps in its narrow cell, so that row
// stands taller than the others.
const WRAPPED_VARIANT_TAIL = ' / 加长加宽宽松版型 大码 男女同款 春夏秋冬四季通用 户外运动休闲百搭 送礼自用两相宜 新款上市';
function wrapRow() {
  const n = Number(flag('sku_wrap_row', ''));
  return flag('sku_wrap_row', '') !== '' && n >= 0 ? n : -1;
}
// sku_hide_cols=<weight,dims,stock>: the table draws no such column (neither header nor cells).
function colShown(name) {
  return !flag('sku_hide_cols', '').split(',').map((t) => t.trim()).includes(name);
}
// sku_name_col=alias: the custom-name inputs are named skuAlias with the placeholder 请输入别名
// (still the table's second column under the 自定义名称 header, maxlength 20).
function nameInput() {
  return flag('sku_name_col', '') === 'alias'
    ? { name: 'skuAlias', placeholder: '请输入别名' } : { name: 'customName', placeholder: '自定义名称' };
}
// sku_row_key=code: the hand-made table keys each row by its current code (data-row-key and the
// row's identity), so a row whose code changes is drawn again under a new key.
function rowKeyOf(row) { return flag('sku_row_key', '') === 'code' ? `code:${row.code}` : row.key; }
// ---- end of row and column shapes

function logisticsRows() {
  const n = Number(flag('glo_logistics_rows', ''));
  return n > 0 ? n : Infinity;
}

// The header's batch edit of one column: span.link 批量 opening an antd Modal with price1.
function BatchEditModal({ title, open, onClose, onApply }) {
  const [mode, setMode] = useState(2);
  const [price, setPrice] = useState('');
  return (
    <Modal
      title={title}
      open={open}
      okText="确定"
      cancelText="取消"
      okButtonProps={{ autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
      onCancel={onClose}
      onOk={() => {
        const how = flag('glo_batch', '');
        if (how === 'stay') return;
        if (how !== 'drop' && mode === 1 && price.trim() !== '') onApply(price.trim());
        onClose();
      }}
    >
      <div className="editPrice-context">
        <Radio.Group value={mode} onChange={(ev) => setMode(ev.target.value)}>
          <Radio value={1}>统一修改为</Radio>
          <Radio value={2}>按比例修改</Radio>
        </Radio.Group>
        <Input name="price1" value={price} onChange={(ev) => setPrice(ev.target.value)} style={{ width: 160 }} />
      </div>
    </Modal>
  );
}

function GloHeadContent({ label, field, title, onColumnAll, required }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      {required ? <div className="required">{label}</div> : `${label}（CNY）`}
      <span className="link" onClick={() => setOpen(true)}>{required ? <i className="anticon" /> : '批量'}</span>
      <BatchEditModal title={title} open={open} onClose={() => setOpen(false)} onApply={(v) => onColumnAll(field, v)} />
    </>
  );
}

function GloHead(props) {
  return <th><GloHeadContent {...props} /></th>;
}

// The header's batch stock input: writes every row's stock on blur or Enter.
function BatchStockInput({ onStockAll }) {
  const [batchStock, setBatchStock] = useState('');
  const applyStock = () => { if (batchStock.trim() !== '') onStockAll(batchStock.trim()); };
  return (
    <input
      type="text"
      className="g-form-component ant-input sku-batch-stock"
      placeholder="库存"
      value={batchStock}
      onChange={(ev) => setBatchStock(ev.target.value)}
      onBlur={applyStock}
      onKeyDown={(ev) => { if (ev.key === 'Enter') applyStock(); }}
    />
  );
}

export function skuPictureCells() { return flag('sku_pic_cell', '') === '1'; }

// A row's variant picture in its SKU cell, or the add-picture placeholder when it has none.
function RowPicture({ src }) {
  return (
    <div className="single-image img-item" style={{ display: 'inline-block', width: 40, height: 40, marginRight: 6, verticalAlign: 'middle' }}>
      <img className="img-css" src={src || ADD_IMG} alt="" style={{ width: 40, height: 40, display: 'block' }} />
    </div>
  );
}

function RowCells({ row, index, hosted, onCell, onApplyAll, picture }) {
  return (
    <>
      <td data-column-index={0} className="sku-variant"
        style={index === wrapRow() ? { maxWidth: 90, whiteSpace: 'normal', wordBreak: 'break-all' } : undefined}>
        {skuPictureCells() && <RowPicture src={picture} />}
        {row.variant}{index === wrapRow() ? WRAPPED_VARIANT_TAIL : ''}
      </td>
      <Cell row={row} index={index} field="custom_name" placeholder={nameInput().placeholder} name={nameInput().name} onCell={onCell} columnIndex={1} maxLength={20} />
      <Cell row={row} index={index} field="code" placeholder={codeColumn().placeholder} name="variationSku" onCell={onCell} columnIndex={2} />
      <Cell row={row} index={index} field="barcode" placeholder={barcodeColumn().placeholder} name={barcodeColumn().name} onCell={onCell} columnIndex={3} />
      <Cell row={row} index={index} field="price" placeholder={pricePlaceholder('零售价')} name={hosted ? 'price' : 'retailPrice'} onCell={onCell} columnIndex={4} />
      {colShown('weight') && <Cell row={row} index={index} field="weight" placeholder="重量" name="variationWeight" onCell={onCell} columnIndex={5} />}
      {colShown('dims') && <Cell row={row} index={index} field="length" placeholder="长" name="variationLength" onCell={onCell} columnIndex={6} />}
      {colShown('dims') && <Cell row={row} index={index} field="width" placeholder="宽" name="variationWidth" onCell={onCell} columnIndex={7} />}
      {colShown('dims') && <Cell row={row} index={index} field="height" placeholder="高" name="variationHeight" onCell={onCell} columnIndex={8} />}
      {colShown('stock') && <Cell row={row} index={index} field="stock" placeholder="库存" name="variationStock" onCell={onCell} columnIndex={9} />}
      <Cell row={row} index={index} field="cargo_value" placeholder={pricePlaceholder('货值')} name={glo() ? 'gloGoodsValue' : 'goodsValue'} onCell={onCell} columnIndex={10} />
      {glo() && flag('glo_logistics', '') !== 'none' && (
        index < logisticsRows() ? (
          <Cell row={row} index={index} field="logistics" placeholder="物流费" name="gloLogisticValue" onCell={onCell} columnIndex={11} />
        ) : <td data-column-index={11} />
      )}
      {hasLogisticsColumn() && <LogisticsCell columnIndex={12} />}
      {skuClassShown() && <ClassCell row={row} index={index} onCell={onCell} onApplyAll={onApplyAll} columnIndex={hasLogisticsColumn() ? 13 : 12} />}
    </>
  );
}

function SkuEditTable({ rows, pictures, onCell, onStockAll, onColumnAll, onClassAll }) {
  const onApplyAll = (i) => onClassAll({ class_type: rows[i].class_type, class_count: rows[i].class_count, class_unit: rows[i].class_unit });
  const hosted = boot.mode === 'full' || boot.mode === 'haituo';
  const kind = hostedWindowed() ? 'virtual' : flag('sku_table', '');
  const [scrollTop, setScrollTop] = useState(0);
  const bodyRef = useRef(null);
  const [first, last] = rowsInView(scrollTop, rows.length, hostedWindowed() ? HOSTED_OVERSCAN : 0);

  let body;
  if (kind === 'render' && renderScroll() !== '') {
    body = rows.map((row, i) => (
      <ShownRenderRow key={rowKeyOf(row)} dataKey={rowKeysShown() ? rowKeyOf(row) : undefined}>
        {() => <RowCells row={row} index={i} hosted={hosted} onCell={onCell} onApplyAll={onApplyAll} picture={pictures[i]} />}
      </ShownRenderRow>
    ));
  } else if (kind === 'render') {
    body = rows.map((row, i) => (
      <tr key={rowKeyOf(row)} className="render-container" data-row-key={rowKeysShown() ? rowKeyOf(row) : undefined}>
        {i >= first && i <= last ? (
          <RowCells row={row} index={i} hosted={hosted} onCell={onCell} onApplyAll={onApplyAll} picture={pictures[i]} />
        ) : (
          <td colSpan={11}><div className="render-skeleton" /></td>
        )}
      </tr>
    ));
  } else if (kind === 'virtual') {
    const top = first * ROW_HEIGHT;
    const bottom = Math.max(0, (rows.length - last - 1) * ROW_HEIGHT);
    body = [
      <tr key="__top" className="virtual-spacer" style={{ height: top }} aria-hidden="true" />,
      ...rows.slice(first, last + 1).map((row, k) => (
        <tr key={rowKeyOf(row)} className="skuDataItem" data-row-key={rowKeysShown() ? rowKeyOf(row) : undefined}>
          <RowCells row={row} index={first + k} hosted={hosted} onCell={onCell} onApplyAll={onApplyAll} picture={pictures[first + k]} />
        </tr>
      )),
      <tr key="__bottom" className="virtual-spacer" style={{ height: bottom }} aria-hidden="true" />,
    ];
  } else {
    body = rows.map((row, i) => (
      <tr key={rowKeyOf(row)} className="skuDataItem" data-row-key={rowKeysShown() ? rowKeyOf(row) : undefined}>
        <RowCells row={row} index={i} hosted={hosted} onCell={onCell} onApplyAll={onApplyAll} picture={pictures[i]} />
      </tr>
    ));
  }

  const table = (
    <div id={tableId(hosted)} className="sku-edit-table">
      <div
        className="ant-table-body"
        ref={bodyRef}
        style={kind === 'render' && renderScroll() !== '' ? undefined : { maxHeight: HEAD_HEIGHT + VIEW_ROWS * ROW_HEIGHT, overflowY: 'auto' }}
        onScroll={(ev) => setScrollTop(Math.max(0, ev.currentTarget.scrollTop))}
      >
        <table className="myj-table">
          <thead>
            <tr>
              <th>SKU</th>
              <th><div className="custom-name">自定义名称</div></th>
              <th>{codeColumn().head}</th>
              <th>货品条码</th>
              <th>零售价</th>
              {colShown('weight') && <th>重量(kg)</th>}
              {!colShown('dims') ? null : flag('sku_dims_head', '') === '1' ? (
                <th colSpan={3} data-v-c8a461bf="">
                  包装尺寸(cm)
                  <input type="text" data-v-c8a461bf="" className="g-form-component ant-input" placeholder="长" />
                </th>
              ) : (
                <th colSpan={3}>包装尺寸(cm)<div className="sub-head">长 / 宽 / 高</div></th>
              )}
              {colShown('stock') && (
                <th>
                  库存
                  <BatchStockInput onStockAll={onStockAll} />
                </th>
              )}
              {glo() ? (
                <GloHead label="货值" field="cargo_value" title="批量改货值" onColumnAll={onColumnAll}
                  required={flag('glo_head', '') === 'required'} />
              ) : <th>货值</th>}
              {glo() && flag('glo_logistics', '') !== 'none' && (
                <GloHead label="物流费" field="logistics" title="批量改物流费" onColumnAll={onColumnAll} />
              )}
              {hasLogisticsColumn() && <LogisticsHead />}
              {skuClassShown() && <ClassHead onAll={onClassAll} />}
            </tr>
          </thead>
          <tbody>{body}</tbody>
        </table>
      </div>
    </div>
  );
  return hosted ? <div className="smtSkuEditTable">{table}</div> : table;
}

// The SKU table as an antd Table: the same inputs as the hand-made table, one column each.
function AntdSkuTable({ rows, pictures, onCell, virtual, onStockAll, onColumnAll }) {
  const hosted = boot.mode === 'full' || boot.mode === 'haituo';
  const input = (field, placeholder, name, maxLength) => (_, row, index) => (
    <input
      type="text"
      maxLength={maxLength}
      className="g-form-component ant-input sku-cell-input"
      name={name}
      placeholder={placeholder}
      value={row[field]}
      onChange={(ev) => onCell(index, field, ev.target.value)}
    />
  );
  const columns = [
    { title: 'SKU', dataIndex: 'variant', key: 'variant', fixed: 'left', width: 140, className: 'sku-variant',
      render: (v, _, index) => <>{skuPictureCells() && <RowPicture src={pictures[index]} />}{v}</> },
    { title: <div className="custom-name">自定义名称</div>, key: 'custom_name', width: 150, render: input('custom_name', '自定义名称', 'customName', 20) },
    { title: codeColumn().head, key: 'code', width: 170, render: input('code', codeColumn().placeholder, 'variationSku') },
    { title: '货品条码', key: 'barcode', width: 150, render: input('barcode', barcodeColumn().placeholder, barcodeColumn().name) },
    { title: '零售价', key: 'price', width: 120, render: input('price', pricePlaceholder('零售价'), hosted ? 'price' : 'retailPrice') },
    { title: '重量(kg)', key: 'weight', width: 120, render: input('weight', '重量', 'variationWeight') },
    { title: '长', key: 'length', width: 100, render: input('length', '长', 'variationLength') },
    { title: '宽', key: 'width', width: 100, render: input('width', '宽', 'variationWidth') },
    { title: '高', key: 'height', width: 100, render: input('height', '高', 'variationHeight') },
    // The stock cell is an antd InputNumber, as on the real page's antd table.
    {
      title: <>库存<BatchStockInput onStockAll={onStockAll} /></>,
      key: 'stock',
      width: 160,
      render: (_, row, index) => (
        <InputNumber placeholder="请输入库存数量" name="variationStock" value={row.stock}
          onChange={(v) => onCell(index, 'stock', v == null ? '' : String(v))} />
      ),
    },
    {
      title: glo() ? (
        <GloHeadContent label="货值" field="cargo_value" title="批量改货值" onColumnAll={onColumnAll}
          required={flag('glo_head', '') === 'required'} />
      ) : '货值',
      key: 'cargo_value',
      width: 140,
      render: input('cargo_value', pricePlaceholder('货值'), glo() ? 'gloGoodsValue' : 'goodsValue'),
    },
  ];
  if (glo() && flag('glo_logistics', '') !== 'none') {
    const logistics = input('logistics', '物流费', 'gloLogisticValue');
    columns.push({
      title: <GloHeadContent label="物流费" field="logistics" title="批量改物流费" onColumnAll={onColumnAll} />,
      key: 'logistics',
      width: 140,
      render: (v, row, index) => (index < logisticsRows() ? logistics(v, row, index) : null),
    });
  }
  // The SKU分类 column of this table: antd selects around an antd InputNumber (no input name).
  if (skuClassShown()) {
    columns.push({
      title: 'SKU分类',
      key: 'class',
      width: 420,
      render: (_, row, index) => (
        <span className="sku-class-ant">
          <AntSelect className="sku-class-type" options={CLASS_TYPES} value={row.class_type} onChange={(v) => onCell(index, 'class_type', v)} width={110} />
          <InputNumber className="sku-class-count" name="variationGoodsCode" value={row.class_count} onChange={(v) => onCell(index, 'class_count', v == null ? '' : String(v))} />
          <AntSelect className="sku-class-unit" options={CLASS_UNITS} value={row.class_unit} onChange={(v) => onCell(index, 'class_unit', v)} width={160} />
        </span>
      ),
    });
  }
  const table = (
    <div id={tableId(hosted)} className="sku-edit-table">
      <Table
        rowKey="key"
        columns={columns}
        dataSource={rows}
        pagination={false}
        virtual={virtual}
        rowClassName="skuDataItem"
        scroll={{ x: (skuClassShown() ? 1820 : 1400) + (glo() ? 180 : 0), y: VIEW_ROWS * ROW_HEIGHT }}
      />
    </div>
  );
  return hosted ? <div className="smtSkuEditTable">{table}</div> : table;
}

// The batch package size inputs (named packageLength / packageWidth / packageHeight).
function PackageInputs() {
  const { values, setValue } = useEditForm();
  const p = values.package_inputs;
  if (!p) return null;
  const names = { length: 'packageLength', width: 'packageWidth', height: 'packageHeight' };
  return (
    <div className="package-batch-inputs">
      <span className="package-batch-label">批量包装尺寸</span>
      {Object.keys(names).filter((k) => k in p).map((k) => (
        <input
          key={k}
          type="text"
          className="g-form-component ant-input"
          name={names[k]}
          value={p[k]}
          onChange={(ev) => setValue('package_inputs', { ...p, [k]: ev.target.value })}
        />
      ))}
    </div>
  );
}

function SingleItem({ label, children }) {
  return (
    <div className="ant-form-item sku-single-item">
      <label className="sku-single-label">{label}</label>
      <div className="sku-single-control">{children}</div>
    </div>
  );
}

function SingleForm({ single, setSingle }) {
  const set = (k) => (v) => setSingle({ ...single, [k]: v == null ? '' : String(v) });
  const text = (k) => (ev) => setSingle({ ...single, [k]: ev.target.value });
  return (
    <div className="sku-single-form">
      <SingleItem label="零售价"><Input placeholder="请输入零售价格" value={single.price} onChange={text('price')} /></SingleItem>
      <SingleItem label="库存"><InputNumber placeholder="请输入库存数量" value={single.stock} onChange={set('stock')} /></SingleItem>
      <SingleItem label="货值"><Input placeholder="请输入货值" value={single.cargo_value} onChange={text('cargo_value')} /></SingleItem>
      <SingleItem label="重量"><InputNumber placeholder="请输入重量" value={single.weight} onChange={set('weight')} /></SingleItem>
      <SingleItem label="包装尺寸">
        <InputNumber placeholder="长" value={single.length} onChange={set('length')} />
        <InputNumber placeholder="宽" value={single.width} onChange={set('width')} />
        <InputNumber placeholder="高" value={single.height} onChange={set('height')} />
      </SingleItem>
      <SingleItem label="SKU编码">
        <Input className="w-250" maxLength={50} value={single.code} onChange={text('code')} />
      </SingleItem>
    </div>
  );
}

export default function SkuSection() {
  const { draft, values, setValue } = useEditForm();
  const rows = values.sku_rows;
  const single = values.sku_single;
  const [shown, setShown] = useState(() => flagMs('sku_render_delay', 0) <= 0);
  useEffect(() => {
    if (shown) return undefined;
    const t = setTimeout(() => setShown(true), flagMs('sku_render_delay', 0));
    return () => clearTimeout(t);
  }, [shown]);
  const toggle = (text) => {
    const set = new Set(values.sku_sizes);
    if (set.has(text)) set.delete(text);
    else set.add(text);
    setValue('sku_sizes', SIZE_ITEMS.map((i) => i.text).filter((t) => set.has(t)));
  };
  const onCell = useMemo(() => (index, field, v) => {
    if (index >= lockedFrom() && lockedFields().includes(field)) return;
    setValue('sku_rows', (values.sku_rows || []).map((r, i) => (i === index ? { ...r, [field]: v } : r)));
  }, [values.sku_rows, setValue]);
  const onStockAll = (v) => setValue('sku_rows', (values.sku_rows || []).map((r) => ({ ...r, stock: v })));
  const onColumnAll = (field, v) => setValue('sku_rows', (values.sku_rows || []).map((r) => ({ ...r, [field]: v })));
  // A batch classification writes its non-empty fields into every row.
  const onClassAll = (v) => setValue('sku_rows', (values.sku_rows || []).map((r) => {
    const out = { ...r };
    for (const k of Object.keys(v)) if (v[k] !== '') out[k] = v[k];
    return out;
  }));
  const singleForm = flag('sku_form', '') === 'single' && values.sku_sizes.length === 0;

  let area;
  if (!shown) area = <div className="sku-area-loading" />;
  else if (singleForm) {
    area = (
      <>
        <SingleForm single={single} setSingle={(s) => setValue('sku_single', s)} />
        {hasLogisticsColumn() && <SingleLogisticsRow />}
      </>
    );
  }
  else if (!hostedWindowed() && (flag('sku_table', '') === 'antd' || flag('sku_table', '') === 'antd_virtual')) {
    area = <AntdSkuTable rows={rows} pictures={values.sku_pictures || []} onCell={onCell}
      virtual={flag('sku_table', '') === 'antd_virtual'} onStockAll={onStockAll} onColumnAll={onColumnAll} />;
  }
  else area = <SkuEditTable rows={rows} pictures={values.sku_pictures || []} onCell={onCell} onStockAll={onStockAll} onColumnAll={onColumnAll} onClassAll={onClassAll} />;
  window.__skuRows = rows;

  const form = (
    <Form labelCol={{ flex: '120px' }} className="sku-form">
      <SkuAttrsBlock />
      <Form.Item className="sku-attr-item" label={<span className="attr-label">尺码</span>}>
        <div className="checkbox-item-group size-checkbox-group">
          {SIZE_ITEMS.map((it) => (
            <CheckboxItem
              key={it.text}
              text={it.text}
              disabled={!!it.disabled}
              checked={values.sku_sizes.includes(it.text)}
              onToggle={() => toggle(it.text)}
            />
          ))}
        </div>
      </Form.Item>
      <PackageInputs />
      <div className="sku-price-area">{area}</div>
      <HiddenLogisticsCopy />
      <RegionalPriceCard
        skus={(rows || []).map((r) => ({ color: r.variant, size: '' }))}
        onImport={(t) => setValue('regional_import', t)}
        onChange={(r) => setValue('regional', r)}
      />
    </Form>
  );
  if (flag('sku_table', '') === 'render' && renderScroll() === 'pane') {
    return <div className="sku-scroll-pane" style={{ maxHeight: '60vh', overflowY: 'auto' }}>{form}</div>;
  }
  return form;
}
