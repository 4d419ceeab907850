// The price area of an edit page in its two shapes, for the price collection: the single form
// of a product without SKUs (one retail-price box) or the SKU edit table with one retail-price
// input and one cargo-value input per row. Flags: form=single|table (single), price=<text> (the
// single box's value, empty by default), prices=<a,b,...> (the table rows' values; 12.5,13.8).
// The current values are readable as window.__priceForm (retail and cargo lists). regional=1
// adds the 区域调价 card for the table's SKUs; glo=1 gives the table the sea-hosted goods-value
// (gloGoodsValue) and logistics-fee (gloLogisticValue) columns in place of the cargo column.
import React, { useState } from 'react';
import { ConfigProvider, Form, Input } from 'antd';
import { flag } from '../../common/boot';
import RegionalPriceCard from '../../common/RegionalPriceCard';

function SingleForm() {
  const [price, setPrice] = useState(flag('price', ''));
  const [cargo, setCargo] = useState('');
  window.__priceForm = { retail: [price], cargo: [cargo] };
  return (
    <Form labelCol={{ flex: '120px' }} className="no-sku-form" id="noSkuForm">
      <Form.Item label="零售价">
        <Input style={{ width: 240 }} placeholder="请输入零售价格" value={price} onChange={(e) => setPrice(e.target.value)} />
      </Form.Item>
      <Form.Item label="货值">
        <Input style={{ width: 240 }} placeholder="请输入货值" value={cargo} onChange={(e) => setCargo(e.target.value)} />
      </Form.Item>
    </Form>
  );
}

function SkuTable() {
  const [prices, setPrices] = useState(flag('prices', '12.5,13.8').split(','));
  const [cargo, setCargo] = useState(() => prices.map(() => ''));
  const [fees, setFees] = useState(() => prices.map(() => ''));
  const glo = flag('glo', '') === '1';
  window.__priceForm = { retail: prices, cargo, fees };
  return (
    <div id="skuEditTable">
      <table className="myj-table">
        <thead><tr><th>SKU编码</th><th>零售价</th><th>货值</th>{glo && <th>物流费</th>}</tr></thead>
        <tbody>
          {prices.map((p, i) => (
            <tr key={i} className="skuDataItem" data-row-key={i}>
              <td>{`SKU-${i + 1}`}</td>
              <td>
                <input
                  className="g-form-component ant-input"
                  name="price"
                  placeholder="零售价"
                  value={p}
                  onChange={(e) => setPrices(prices.map((x, k) => (k === i ? e.target.value : x)))}
                />
              </td>
              <td>
                <input
                  className="g-form-component ant-input"
                  name={glo ? 'gloGoodsValue' : 'goodsValue'}
                  placeholder="货值"
                  value={cargo[i]}
                  onChange={(e) => setCargo(cargo.map((x, k) => (k === i ? e.target.value : x)))}
                />
              </td>
              {glo && (
                <td>
                  <input
                    className="g-form-component ant-input"
                    name="gloLogisticValue"
                    placeholder="物流费"
                    value={fees[i]}
                    onChange={(e) => setFees(fees.map((x, k) => (k === i ? e.target.value : x)))}
                  />
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export default function PriceFormPage() {
  return (
    <ConfigProvider>
      <div style={{ padding: 24 }} id="price-area">
        <h2>价格与库存</h2>
        {flag('form', 'single') === 'table' ? <SkuTable /> : <SingleForm />}
        {flag('regional', '') === '1' && (
          <RegionalPriceCard skus={flag('prices', '12.5,13.8').split(',').map((p, i) => ({ color: `颜色${i + 1}`, size: 'M' }))} />
        )}
      </div>
    </ConfigProvider>
  );
}
