// Form state of the product edit page, shared by its sections and the save bar.
import { createContext, useContext } from 'react';
import { initialSkuRows, initialSingleForm } from './sections/SkuSection';
import { ATTR_VALUE_ROW_DEFAULTS, attrPresetValues } from './sections/AttributesSection';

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

// Initial values of the form from the draft record (the title is filled later).
export function initialValues(draft) {
  return {
    title: '',
    source_url: new URL(draft.source_url, window.location.origin).href,
    images: draft.images.map(rasterPicture),
    net_urls: [],
    local_files: [],
    market_images: [],
    mobile_desc: '',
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
    sku_sizes: [],
    sku_rows: initialSkuRows(draft),
    sku_single: initialSingleForm(draft),
    regional_import: '',
    freight_template: '',
    package_length: draft.package.length,
    package_width: draft.package.width,
    package_height: draft.package.height,
    package_weight: draft.weight,
    stock: String(draft.skus.reduce((a, s) => a + s.stock, 0)),
    delivery_period: '7',
    tax_quote: '',
    msrEuId: '',
    msrTrId: '',
    manufactureId: '',
  };
}
