// Flags of the 运费模板 select: freight_short=1 (a short list: the first five templates and the
// two named ones), freight_disabled=<value> (that option disabled), freight_preset=<value> (the
// template chosen at the start), freight_refuse=<value> (the page ignores a pick of it).
import { flag, flagOn } from '../../../common/boot';

const NAMED = ['tpl_042', 'tpl_277'];

export function freightOptions(all) {
  const off = flag('freight_disabled', '');
  const list = flagOn('freight_short') ? all.filter((o, i) => i < 5 || NAMED.includes(o.value)) : all;
  return off ? list.map((o) => (o.value === off ? { ...o, disabled: true } : o)) : list;
}

export function freightRefused(value) {
  const refused = flag('freight_refuse', '');
  return refused !== '' && value === refused;
}

export function freightPreset() {
  return flag('freight_preset', '');
}
