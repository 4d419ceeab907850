// Form state of the product edit page, shared by its sections and the save bar.
import { createContext, useContext } from 'react';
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

// { draft, mode, values, setValue(key, value), errors, setError(key, text|null) }
export function useEditForm() {
  return useContext(EditFormContext);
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
