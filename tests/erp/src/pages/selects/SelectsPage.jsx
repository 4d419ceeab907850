// A page of Ant Design selects and checkbox groups for the select drivers' tests: labelled rows
// built from real Form.Items (the `ant-form-item` div holds the label), package and
// compliance scopes, placeholder wording, a multi-select with chips, a select that opens only
// from its arrow, the ERP's searchable select with the "输入搜索值" box, a 300-option virtual
// list, stale hidden dropdowns, an auto-complete, attribute rows with empty selects, an antd
// Checkbox.Group and the ERP's own `label.checkbox-item` group, and letter sizes ("L码").
import React, { useState } from 'react';
import { AutoComplete, Checkbox, ConfigProvider, Form, Select } from 'antd';
import ErpSearchSelect from '../../common/ErpSearchSelect';
import { flag, flagMs, flagOn } from '../../common/boot';

const opts = (labels) => labels.map((l) => ({ value: l, label: l }));
const pad3 = (n) => String(n).padStart(3, '0');

const SHIP_FROM = opts(['中国大陆(Origin)', '美国(Origin)', '德国']);
const MAKERS = opts(['深圳制造厂', "Maker's Own", '广州工厂']);
const BRANDS = opts(["O'Neil Co", 'Plain Brand']);
const WORDING = opts(['PLEASE Select', '请选择颜色', '红色']);
const COLORS = opts(['红色', '蓝色', '绿色', '无(None)']);
const SHIPS = opts(['Ships From', 'Color', 'Size']);
const LONG = opts(Array.from({ length: 300 }, (_, i) => `选项 ${pad3(i + 1)}`));
const TEMPLATES = opts([...Array.from({ length: 400 }, (_, i) => `运费模板 ${pad3(i + 1)}`), '特快专线 Alpha']);
const MATERIALS = opts(['涤纶(Polyester)', '棉(Cotton)', '丝(Silk)', '无(None)']);
const STYLES = opts(['简约', '复古', '运动']);
const CHEMS = opts(['有', '无(None)', '无']);
const MAKER_SUGGEST = ['深圳市星辰科技有限公司', '广州市海风贸易有限公司', '杭州市青山工艺品厂'].map((v) => ({ value: v }));
const SIZES = ['36-38', '39-41', '42-44'];
// Letter sizes as the ERP writes them: a letter with its Chinese word, beside longer sizes.
const LETTER_SIZES = opts(['XL', 'Large', 'L码', 'M码']);
const LETTER_SIZES_PLAIN = opts(['L码', 'XL', 'L']);
const ERP_ITEMS = [
  { text: 'S', disabled: true },
  { text: 'M' },
  { text: 'One Size' },
  { text: '36-38' },
  { text: '39-41' },
  { text: 'EU 37.5', disabled: true },
];

// A labelled row: a real Form.Item (the `ant-form-item` div holds the label column and the
// control column; the select stands in `ant-form-item-control-input-content`).
function Row({ label, id, children }) {
  return (
    <div className="sel-row" id={id}>
      <Form.Item label={label} className="sel-form-item">
        {children}
      </Form.Item>
    </div>
  );
}

// An attribute row of the edit page: `attr-form-item` with an `attr-label` title.
function AttrRow({ label, required, id, children }) {
  return (
    <div className="attr-form-item sel-row" id={id}>
      <div className="attr-label">
        {required ? <span className="required">*</span> : null}
        {label}
      </div>
      <div className="sel-control">{children}</div>
    </div>
  );
}

// A select whose box does not open it: only a click on its arrow does.
function ArrowOnlySelect() {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState(undefined);
  return (
    <div
      id="sel-arrow-wrap"
      onClick={(e) => {
        if (e.target.closest && e.target.closest('.ant-select-arrow')) setOpen(true);
      }}
    >
      <Select
        id="form_item_arrowOnly"
        className="sel-arrow-only"
        style={{ width: 240 }}
        placeholder="请选择"
        open={open}
        onOpenChange={(v) => {
          if (!v) setOpen(false);
        }}
        value={value}
        onChange={(v) => {
          setValue(v);
          setOpen(false);
        }}
        options={COLORS}
      />
    </div>
  );
}

// The ERP's own checkbox group: label.checkbox-item > input + span[title].
function ErpCheckboxGroup() {
  const [checked, setChecked] = useState({});
  return (
    <div className="custom-checkbox-group" id="sel-erp-checks">
      {ERP_ITEMS.map((it) => (
        <label key={it.text} className={`checkbox-item${it.disabled ? ' disabled' : ''}`}>
          <input
            type="checkbox"
            disabled={!!it.disabled}
            checked={!!checked[it.text]}
            onChange={(e) => setChecked((c) => ({ ...c, [it.text]: e.target.checked }))}
          />
          <span title={it.text}>{it.text}</span>
        </label>
      ))}
      <span id="sel-erp-checks-state">{Object.keys(checked).filter((k) => checked[k]).join(',')}</span>
    </div>
  );
}

export default function SelectsPage() {
  const [form] = Form.useForm();
  const [autoValue, setAutoValue] = useState(flag('auto_value', ''));
  const [template, setTemplate] = useState('');
  const edge = flagMs('edge_width', 0);
  // Ant Design's motion is on, as on every page of the ERP; motion=0 turns it off.
  const motionOff = !flagOn('motion', true);

  return (
    <ConfigProvider theme={{ token: { motion: !motionOff } }}>
      <div className="erp-main" id="sel-page">
        <h2 className="erp-page-title">下拉组件</h2>
        <Form form={form} name="form_item" component="div" initialValues={{ multi: ['红色'], wording1: 'PLEASE Select', wording2: '请选择颜色' }}>
          <div id="packageInfo" className="sel-section">
            <Row label="发货地" id="row-ship-from">
              <Form.Item noStyle name="shipFrom">
                <Select style={{ width: 240 }} placeholder="请选择" options={SHIP_FROM} />
              </Form.Item>
            </Row>
          </div>
          <div id="complianceInfo" className="sel-section">
            <Row label="制造商" id="row-maker">
              <Form.Item noStyle name="manufactureId">
                <Select style={{ width: 240 }} placeholder="请选择" options={MAKERS} />
              </Form.Item>
            </Row>
            <Row label="O'Neil 品牌" id="row-quote">
              <Form.Item noStyle name="quoteBrand">
                <Select style={{ width: 240 }} placeholder="请选择" options={BRANDS} />
              </Form.Item>
            </Row>
          </div>
          <div className="sel-section">
            <Row label="措辞一" id="row-wording1">
              <Form.Item noStyle name="wording1">
                <Select style={{ width: 240 }} options={WORDING} />
              </Form.Item>
            </Row>
            <Row label="措辞二" id="row-wording2">
              <Form.Item noStyle name="wording2">
                <Select style={{ width: 240 }} options={WORDING} />
              </Form.Item>
            </Row>
            <Row label="多选颜色" id="row-multi">
              <Form.Item noStyle name="multi">
                <Select mode="multiple" style={{ width: 320 }} placeholder="请选择" options={COLORS} />
              </Form.Item>
            </Row>
            <Row label="箭头展开" id="row-arrow">
              <ArrowOnlySelect />
            </Row>
            <Row label="变种属性" id="row-ships">
              <Form.Item noStyle name="ships">
                <Select style={{ width: 240 }} placeholder="请选择" options={SHIPS} />
              </Form.Item>
            </Row>
            <Row label="长列表" id="row-long">
              <Form.Item noStyle name="longList">
                <Select style={{ width: 240 }} placeholder="请选择" options={LONG} />
              </Form.Item>
            </Row>
            <Row label="运费模板" id="row-template">
              <ErpSearchSelect id="form_item_template" options={TEMPLATES} value={template} onChange={setTemplate} style={{ width: 260 }} />
            </Row>
            <Row label="制造商名称" id="row-auto">
              <AutoComplete
                id="form_item_makerName"
                style={{ width: 300 }}
                placeholder="请输入制造商"
                options={MAKER_SUGGEST}
                value={autoValue}
                onChange={setAutoValue}
                filterOption={(input, o) => o.value.includes(input)}
              />
            </Row>
          </div>
          <div className="sel-section product-attrs" id="sel-attrs">
            <AttrRow label="材质" required id="attr-material">
              <Select style={{ width: 240 }} placeholder="请选择" options={MATERIALS} />
            </AttrRow>
            <AttrRow label="风格" id="attr-style">
              <Select style={{ width: 240 }} placeholder="请选择" options={STYLES} />
            </AttrRow>
            <AttrRow label="颜色" id="attr-color">
              <Select style={{ width: 240 }} placeholder="请选择" options={COLORS} />
            </AttrRow>
            <AttrRow label="高关注化学品" required id="attr-chem">
              <Select mode="multiple" style={{ width: 240 }} placeholder="请选择" options={CHEMS} />
            </AttrRow>
            <AttrRow label="品牌名称" id="attr-auto">
              <AutoComplete style={{ width: 240 }} placeholder="请输入" options={MAKER_SUGGEST} filterOption={(input, o) => o.value.includes(input)} />
            </AttrRow>
            <Form.Item label="尺码" required name="sizes" className="sel-ant-checks">
              <Checkbox.Group options={SIZES} />
            </Form.Item>
            <Form.Item label="附加" name="extra" className="sel-ant-checks-blank">
              <Checkbox.Group options={[{ value: 'x', label: '' }, { value: 'y', label: '其他' }]} />
            </Form.Item>
            <div className="ant-form-item-row" id="sel-bare-checks">
              <div className="ant-checkbox-group">
                <input type="checkbox" id="sel-bare-input" />
              </div>
            </div>
            <ErpCheckboxGroup />
          </div>
          <div className="sel-section" id="sel-letter-sizes">
            {[['size-letter', LETTER_SIZES], ['size-letter-plain', LETTER_SIZES_PLAIN]].map(([id, sizes]) => (
              <AttrRow key={id} label="尺码" id={id}>
                <Select style={{ width: 240 }} placeholder="请选择" options={sizes} />
              </AttrRow>
            ))}
          </div>
        </Form>
        <div className="ant-select-dropdown ant-select-dropdown-hidden sel-stale" style={{ position: 'fixed', left: 600, top: 60, width: 200, height: 120 }}>
          <div className="ant-select-item ant-select-item-option" title="陈旧选项">
            <div className="ant-select-item-option-content">陈旧选项</div>
          </div>
        </div>
        {edge > 0 ? (
          <div className="ant-select-dropdown sel-edge" style={{ position: 'fixed', left: 900, top: 60, width: edge, height: 100, padding: 0, boxSizing: 'border-box', background: '#fff' }}>
            <div className="ant-select-item ant-select-item-option" title="边缘选项">
              <div className="ant-select-item-option-content">边缘选项</div>
            </div>
          </div>
        ) : null}
      </div>
    </ConfigProvider>
  );
}
