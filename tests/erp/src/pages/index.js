// Page registry: the server names one of these keys in window.__ERP__.page.
import DraftListPage from './draft-list/DraftListPage';
import CategoryMappingPage from './category-mapping/CategoryMappingPage';
import ProductEditPage from './product-edit/ProductEditPage';
import ToolkitPage from './toolkit/ToolkitPage';
import AttrAreaPage from './attr-area/AttrAreaPage';
import SelectsPage from './selects/SelectsPage';
import PriceFormPage from './price-form/PriceFormPage';
import SkuVideoPage from './sku-video/SkuVideoPage';

export const PAGES = {
  'draft-list': DraftListPage,
  'category-mapping': CategoryMappingPage,
  'product-edit': ProductEditPage,
  toolkit: ToolkitPage,
  'attr-area': AttrAreaPage,
  selects: SelectsPage,
  'price-form': PriceFormPage,
  'sku-video': SkuVideoPage,
};
