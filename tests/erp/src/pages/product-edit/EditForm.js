// Form state of the product edit page, shared by its sections and the save bar.
import { createContext, useContext, useLayoutEffect, useMemo, useReducer, useRef } from 'react';
import { initialSkuRows, initialSingleForm } from './sections/SkuSection';
import { initialSkuAttrs, initialSizeNames } from './sections/SkuAttrsBlock';
import { ATTR_VALUE_ROW_DEFAULTS, attrPresetValues } from './sections/AttributesSection';
import { tableStartValues } from './sections/TableAttributes';
import { absoluteDetailHtml } from './sections/DetailSection';
import { initialSkuPictures, initialVideo } from './sections/MediaSection';
import { flag } from '../../common/boot';
import { initialShipFrom } from './sections/ShipFromField';
import { freightPreset } from './sections/freightFlags';

// The package sizes: the pkg_size flag's entries (l,w,h; blanks allowed), else the draft's.
function packageSize(draft) {
  const preset = flag('pkg_size', null);
  if (preset === null) return draft.package;
  const [length = '', width = '', height = ''] = preset.split(',').map((s) => s.trim());
  return { length, width, height };
}

// The gross weight: the pkg_weight flag (blank allowed), else the draft's.
function packageWeight(draft) {
  const preset = flag('pkg_weight', null);
  if (preset === null) return draft.weight;
  return preset.trim() === '' ? '' : Number(preset);
}

export const EditFormContext = createContext(null);

// The form's values live in a store with per-field subscriptions, as an antd Form keeps them:
// a change re-renders only the components that read the changed field, not the whole page (a
// page that re-rendered every section on each key typed into the title would be many times
// slower to type into than the ERP's form).
export function createFormStore(initial) {
  let current = initial;
  let version = 0;
  const listeners = new Set();
  return {
    get: () => current,
    version: () => version,
    set(key, value) {
      if (Object.is(current[key], value)) return;
      current = { ...current, [key]: value };
      version += 1;
      for (const fn of [...listeners]) fn(key);
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

// A view of the store's values that notes which fields its component reads (in render, effects
// or handlers; reading them all, as a spread does, notes every field). Reads give the current
// values.
function trackedValues(store, used) {
  const all = () => used.add('*');
  return new Proxy({}, {
    get(_, key) {
      if (typeof key === 'string') used.add(key);
      return store.get()[key];
    },
    has(_, key) { if (typeof key === 'string') used.add(key); return key in store.get(); },
    ownKeys() { all(); return Reflect.ownKeys(store.get()); },
    getOwnPropertyDescriptor(_, key) {
      if (typeof key === 'string') used.add(key);
      const v = store.get();
      if (!Object.prototype.hasOwnProperty.call(v, key)) return undefined;
      return { value: v[key], writable: true, enumerable: true, configurable: true };
    },
  });
}

// { draft, mode, values, setValue(key, value), errors, setError(key, text|null) }; the
// component re-renders when a field it has read changes.
export function useEditForm() {
  const ctx = useContext(EditFormContext);
  const { store } = ctx;
  const used = useRef(null);
  if (used.current === null) used.current = new Set();
  const [, rerender] = useReducer((x) => x + 1, 0);
  const version = store.version();
  useLayoutEffect(() => {
    const off = store.subscribe((key) => {
      if (used.current.has('*') || used.current.has(key)) rerender();
    });
    if (store.version() !== version) rerender();
    return off;
  }, [store, version]);
  const values = useMemo(() => trackedValues(store, used.current), [store, version]);
  return { ...ctx, values };
}

// The draft's picture as the ERP shows it: a raster file at an absolute address.
export function rasterPicture(src) {
  const m = /\/static\/img\/([A-Za-z0-9_-]+)\.svg$/.exec(src);
  return m ? `${window.location.origin}/static/pic/${m[1]}.png` : new URL(src, window.location.origin).href;
}

// The ERP's placeholder picture of an empty slot.
export const ADD_IMG = '/static/pic/addImg.png';

// The SKU area's packageLength/packageWidth/packageHeight inputs: package_inputs=<l,w,h> shows
// them with these values, package_inputs_missing=<length|width|height> leaves one out.
function packageInputs() {
  const preset = flag('package_inputs', null);
  if (preset === null) return null;
  const [length = '', width = '', height = ''] = preset.split(',').map((s) => s.trim());
  const out = { length, width, height };
  delete out[flag('package_inputs_missing', '')];
  return out;
}

// Initial values of the form from the draft record (the title is filled later).
export function initialValues(draft) {
  return {
    title: '',
    source_url: new URL(draft.source_url, window.location.origin).href,
    images: draft.images.map(rasterPicture),
    net_urls: [],
    local_files: [],
    market_images: [],
    sku_pictures: initialSkuPictures(draft),
    video_url: initialVideo(),
    mobile_desc: '',
    detail_html: absoluteDetailHtml(draft.detail_html),
    detail_note: '',
    attr_template: '',
    attr_brand: '',
    attr_origin: '',
    attr_material: '',
    attr_high_concern: [],
    attr_model: '',
    attr_season: [],
    attr_age: '',
    attr_feature: '',
    ...ATTR_VALUE_ROW_DEFAULTS,
    ...attrPresetValues(),
    ...tableStartValues(),
    sku_sizes: [],
    sku_attrs: initialSkuAttrs(),
    sku_size_names: initialSizeNames(),
    sku_phone: { brand: '', models: [] },
    sku_rows: initialSkuRows(draft),
    sku_single: initialSingleForm(draft),
    regional_import: '',
    regional: null,
    choice: null,
    freight_template: freightPreset(),
    ship_from: initialShipFrom(),
    sku_logistics: [],
    package_length: packageSize(draft).length,
    package_width: packageSize(draft).width,
    package_height: packageSize(draft).height,
    package_weight: packageWeight(draft),
    package_inputs: packageInputs(),
    stock: String(draft.skus.reduce((a, s) => a + s.stock, 0)),
    delivery_period: '7',
    tax_quote: '',
    msrEuId: '',
    msrTrId: '',
    manufactureId: '',
    eu_qual_switch: false,
    qualifications: {},
    spec_file_urls: [],
  };
}
