// The sea-hosted page's 发货地 (ship-from places): the ERP's own checkbox items in a required
// form item; the chosen places are the form's ship_from. Flags: ship_from_checked=<t1,t2>
// (places ticked at the start, by title), ship_from=stuck (the boxes ignore clicks).
import React from 'react';
import { flag, flagList } from '../../../common/boot';
import { useEditForm } from '../EditForm';

export const SHIP_FROM_PLACES = [
  { title: '英国', text: 'UK' },
  { title: '德国', text: 'DE' },
  { title: '法国', text: 'FR' },
  { title: '英国海外仓', text: 'UK Local' },
  { title: '西班牙', text: 'ES' },
];

export function initialShipFrom() {
  const start = flagList('ship_from_checked');
  return SHIP_FROM_PLACES.map((p) => p.title).filter((t) => start.includes(t));
}

export default function ShipFromField() {
  const { values, setValue } = useEditForm();
  const stuck = flag('ship_from', '') === 'stuck';
  const chosen = values.ship_from || [];
  const toggle = (title) => {
    if (stuck) return;
    const set = new Set(chosen);
    if (set.has(title)) set.delete(title);
    else set.add(title);
    setValue('ship_from', SHIP_FROM_PLACES.map((p) => p.title).filter((t) => set.has(t)));
  };
  return (
    <div className="ant-form-item ship-from-item">
      <div className="ant-form-item-row">
        <div className="ant-form-item-label"><span className="required">发货地</span></div>
        <div className="ant-form-item-control">
          <div className="checkbox-group ship-from-group">
            {SHIP_FROM_PLACES.map((p) => (
              <label key={p.title} className={`checkbox-item${chosen.includes(p.title) ? ' checked' : ''}`}>
                <input type="checkbox" checked={chosen.includes(p.title)} onChange={() => toggle(p.title)} />
                <span title={p.title}>{p.text}</span>
              </label>
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}
