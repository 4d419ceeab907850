'use strict';
// Initial data of the test ERP: drafts per listing mode, shops, option lists.
// Everything here is deterministic so that tests can name rows, ids and texts.

const MODES = {
  self: {
    label: '自营模式',
    list: '/web/smt/smtProductList/draft',
    base: '/web/smt',
    prefix: 'S',
  },
  full: {
    label: '全托管模式',
    list: '/web/smtChoice/draft',
    base: '/web/smtChoice',
    prefix: 'F',
  },
  haituo: {
    label: '海托模式',
    list: '/web/smtlocalProduct/draft',
    base: '/web/smtlocalProduct',
    prefix: 'H',
  },
};

// Attribute forms of the edit page chosen by the page flag attr_form (the default form stays when
// it is absent). Each form lists its rows per area: [label, kind, required, options, start value].
// Kinds: select, multi (multiple select), check (checkbox group), number (value with a unit
// select showing its first unit), plain (a bare input), dselect (the ERP's wrapped select, red
// message until committed), dmulti (the wrapped select as a multiple select), material (material
// select). An origin row (label starting 产地) with
// 中国大陆(Origin) chosen adds the wrapped 中国省份(CN) row after it.
const ATTR_COLORS = ['红色', '蓝色', '绿色'];
const ATTR_STYLES = ['简约(Simple)', '复古(Vintage)'];
const ATTR_ORIGINS = ['中国大陆(Origin)', '美国(Origin)'];
const ATTR_MATERIALS = ['棉(Cotton)', '涤纶(Polyester)', '陶瓷(Ceramic)'];
const ATTR_FORMS = {
  // The general loop: three selects, the middle one without options.
  loop3: {
    'required-attrs': [['风格', 'select', 1, ATTR_STYLES], ['适用场景', 'select', 1, []], ['主体颜色', 'select', 1, ATTR_COLORS]],
  },
  // The general loop with a material item and checkbox groups, one of them optional.
  loop_groups: {
    'required-attrs': [['材质(Material)', 'material', 1, ATTR_MATERIALS], ['面料', 'check', 1, ['棉', '麻']],
      ['包装方式', 'check', 0, ['盒装', '袋装']], ['风格', 'select', 1, ATTR_STYLES]],
  },
  // The product-attribute page: every row kind, two labels differing only in white space, a number
  // showing its unit with an empty value, seven optional rows the example rules name.
  pop: {
    'product-attrs': [['材质 (Material)', 'material', 1, ATTR_MATERIALS], ['材质(Material)', 'material', 1, ATTR_MATERIALS],
      ['品牌', 'select', 1, ['无品牌(NoBrand)', 'OEM']], ['产地', 'select', 1, ATTR_ORIGINS], ['重量', 'number', 1, ['g', 'kg']],
      ['规格型号', 'plain', 1, []], ['适用人群', 'multi', 1, ['成人', '儿童']], ['面料', 'check', 1, ['棉', '麻']],
      ['款式', 'select', 0, ATTR_STYLES], ['图案', 'select', 0, ATTR_COLORS], ['领型', 'select', 0, ATTR_COLORS], ['袖长', 'select', 0, ATTR_COLORS],
      ['季节', 'select', 0, ATTR_COLORS], ['场景', 'select', 0, ATTR_COLORS], ['厚度', 'select', 0, ATTR_COLORS]],
  },
  // The re-check: five required selects empty, one showing a tag beside a leftover placeholder.
  recheck5: {
    'product-attrs': [['属性一', 'select', 1, ATTR_COLORS], ['属性二', 'select', 1, ATTR_COLORS], ['属性三', 'select', 1, ATTR_COLORS],
      ['属性四', 'select', 1, ATTR_COLORS], ['属性五', 'select', 1, ATTR_COLORS], ['已选属性', 'leftover', 1, ATTR_COLORS, '蓝色']],
  },
  // Mapped passes: ten empty required selects.
  mapped10: {
    'required-attrs': Array.from({ length: 10 }, (_, i) => [`必选项${i + 1}`, 'select', 1, ATTR_COLORS]),
  },
  // Hosted: brand first, origin (the province follows), the chemicals row, the folded further area.
  hosted: {
    'required-attrs': [['品牌', 'select', 1, ['无品牌(NoBrand)', 'OEM']], ['产地', 'select', 1, ATTR_ORIGINS],
      ['高关注化学品', 'multi', 1, ['邻苯二甲酸盐(Phthalates)', '无(None)']], ['风格', 'dselect', 1, ATTR_STYLES]],
    'other-attrs': [['颜色', 'select', 0, ATTR_COLORS]],
    smtDynamicAttr2: [['包装方式', 'select', 0, ['盒装', '袋装']]],
  },
  // Hosted with the chemicals answer as a wrapped select (its red message clears only on a commit).
  hosted_chem_wrapped: {
    'required-attrs': [['品牌', 'select', 1, ['无品牌(NoBrand)', 'OEM']],
      ['高关注化学品', 'dselect', 1, ['邻苯二甲酸盐(Phthalates)', '无(None)', '其他(Other)']]],
  },
  // Hosted with the chemicals answer as a wrapped multiple select.
  hosted_chem_wrapped_multi: {
    'required-attrs': [['品牌', 'select', 1, ['无品牌(NoBrand)', 'OEM']],
      ['高关注化学品', 'dmulti', 1, ['邻苯二甲酸盐(Phthalates)', '无(None)', '其他(Other)']]],
  },
  // The wrapped multiple chemicals select arriving with 无(None) chosen, its red message still shown.
  hosted_chem_wrapped_set: {
    'required-attrs': [['品牌', 'select', 1, ['无品牌(NoBrand)', 'OEM']],
      ['高关注化学品', 'dmulti', 1, ['邻苯二甲酸盐(Phthalates)', '无(None)', '其他(Other)'], ['无(None)']]],
  },
  // Hosted with a required select that offers nothing.
  hosted_left: {
    'required-attrs': [['品牌', 'select', 1, ['无品牌(NoBrand)', 'OEM']], ['认证类型', 'select', 1, []]],
  },
  // The province row already chosen (origin preset).
  province_set: {
    'required-attrs': [['产地', 'select', 1, ATTR_ORIGINS, '中国大陆(Origin)']],
    province: '浙江省(Zhejiang)',
  },
};
const PROVINCES = ['广东省(Guangdong)', '浙江省(Zhejiang)', '福建省(Fujian)'];

const DRAFTS_PER_MODE = 60;
// Row (1-based, initial order) of the draft of each mode whose save always fails.
const FAILING_ROW = 10;

const SHOPS = ['家居优选店', '数码配件店'];

const PRODUCTS = [
  ['陶瓷马克杯', '杯子', '家居用品 > 厨房用品 > 杯子'],
  ['不锈钢保温杯', '杯子', '家居用品 > 厨房用品 > 杯子'],
  ['纯棉短袖T恤', '服装', '服装/服饰配件 > 男装 > T恤'],
  ['碎花连衣裙', '服装', '服装/服饰配件 > 女装 > 连衣裙'],
  ['硅胶手机壳', '数码', '手机和通讯 > 手机配件 > 手机壳'],
  ['蓝牙耳机收纳盒', '数码', '消费电子 > 耳机配件 > 收纳盒'],
  ['北欧风抱枕套', '家纺', '家居用品 > 家纺 > 抱枕套'],
  ['加厚珊瑚绒地毯', '家纺', '家居用品 > 家纺 > 地毯'],
  ['木质桌面收纳架', '收纳', '家居用品 > 收纳整理 > 桌面收纳'],
  ['折叠晾衣架', '收纳', '家居用品 > 收纳整理 > 晾衣架'],
  ['儿童卡通雨伞', '雨具', '家居用品 > 雨具 > 雨伞'],
  ['USB充电台灯', '灯具', '灯具照明 > 台灯'],
  ['宠物牵引绳', '宠物', '家居用品 > 宠物用品 > 牵引绳'],
  ['瑜伽弹力带', '运动', '运动娱乐 > 健身 > 弹力带'],
  ['防滑运动袜', '服装', '服装/服饰配件 > 男装 > 袜子'],
];

const STYLES = ['简约', '复古', 'ins风', '日式', '韩版', '加大码', '轻奢', '原创'];

const COLORS = [
  ['红色', 'RED'], ['黑色', 'BLK'], ['白色', 'WHT'], ['蓝色', 'BLU'], ['灰色', 'GRY'], ['粉色', 'PNK'],
];
const SIZES = ['S', 'M', 'L', 'XL'];

// Marketplace categories offered by the mapping page's category select.
const CATEGORIES = (() => {
  const set = new Set(PRODUCTS.map((p) => p[2]));
  const extra = [
    '家居用品 > 厨房用品 > 餐具', '家居用品 > 厨房用品 > 锅具', '家居用品 > 浴室用品 > 毛巾',
    '家居用品 > 家居装饰 > 相框', '家居用品 > 家居装饰 > 挂钟', '服装/服饰配件 > 女装 > 卫衣',
    '服装/服饰配件 > 女装 > 半身裙', '服装/服饰配件 > 男装 > 衬衫', '服装/服饰配件 > 童装 > 套装',
    '手机和通讯 > 手机配件 > 数据线', '手机和通讯 > 手机配件 > 手机支架', '消费电子 > 耳机配件 > 耳机套',
    '灯具照明 > 吊灯', '灯具照明 > 夜灯', '运动娱乐 > 健身 > 瑜伽垫', '运动娱乐 > 户外 > 帐篷',
    '美容健康 > 化妆工具 > 化妆刷', '美容健康 > 美发工具 > 梳子', '玩具 > 益智玩具 > 拼图',
    '玩具 > 毛绒玩具 > 公仔', '汽车用品 > 车内饰品 > 挂件', '办公文教 > 笔类 > 中性笔',
    '办公文教 > 本册 > 笔记本', '箱包 > 女包 > 单肩包', '箱包 > 钱包 > 卡包', '鞋类 > 女鞋 > 凉鞋',
    '鞋类 > 男鞋 > 运动鞋', '珠宝饰品 > 项链', '珠宝饰品 > 耳环', '家装建材 > 五金工具 > 螺丝刀',
  ];
  for (const c of extra) set.add(c);
  return Array.from(set);
})();

const VARIANT_THEME_OPTIONS = [
  '颜色(Color)', '尺寸(Size)', '款式(Style)', '材质(Material)', '容量(Capacity)',
  '套餐(Package)', '发货地(Ships From)', '长度(Length)', '规格(Specifications)',
];

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// 300 freight templates; a few carry names that tests search for.
function freightTemplates() {
  const regions = ['标准', '美国专线', '欧洲专线', '俄罗斯专线', '巴西专线', '中东专线', '东南亚专线', '日韩专线', '澳洲专线', '全球包邮'];
  const out = [];
  for (let i = 1; i <= 300; i += 1) {
    out.push({ value: `tpl_${pad(i, 3)}`, label: `运费模板${pad(i, 3)}-${regions[i % regions.length]}` });
  }
  out[41] = { value: 'tpl_042', label: 'Quorrel包邮模板' };
  out[276] = { value: 'tpl_277', label: '海外仓发货模板(Local)' };
  return out;
}

function complianceOptions() {
  const countries = ['德国', '法国', '荷兰', '波兰', '西班牙', '意大利'];
  const eu = [];
  for (let i = 1; i <= 40; i += 1) {
    eu.push({ value: `eu_${pad(i, 2)}`, label: `EU Rep ${pad(i, 2)} GmbH (${countries[i % countries.length]})` });
  }
  const tr = [];
  for (let i = 1; i <= 20; i += 1) {
    tr.push({ value: `tr_${pad(i, 2)}`, label: `TR Temsilci ${pad(i, 2)} Ltd. (土耳其)` });
  }
  const mf = [];
  for (let i = 1; i <= 120; i += 1) {
    mf.push({ value: `mf_${pad(i, 3)}`, label: `制造商${pad(i, 3)} 有限公司` });
  }
  mf[7] = { value: 'mf_008', label: '义乌市星辰日用品有限公司' };
  return { msrEuId: eu, msrTrId: tr, manufactureId: mf };
}

// The code the ERP shows in a SKU row of the edit page, as collected drafts bring them: the
// Chinese variant name, the ERP's own numeric id, a valid code with the example settings'
// prefix QZ, the seller's own code, and in haituo 60-character codes on odd rows.
function pageCode(modeKey, n, code, colorName, offerId, k) {
  if (modeKey === 'haituo' && n % 2 === 1) {
    const long = `${code}-United States-Orange-Single-Seat-Cushion-Pattern`;
    return long.length >= 60 ? long.slice(0, 60) : long + 'X'.repeat(60 - long.length);
  }
  switch (n % 4) {
    case 1: return colorName;
    case 2: return `${offerId}${pad(k, 2)}`;
    case 3: return `QZ${code}`;
    default: return code;
  }
}

// The detail description the draft's editor starts with (pictures as server paths; the page
// makes them absolute). Every third draft holds a page collected from another marketplace (A+
// boilerplate); the others a supplier page of text and image modules. Both carry violation
// words in their text.
function detailHtml(id, n, name) {
  const pic = (k) => `/static/pic/${id}_d${k}.png`;
  if (n % 3 === 0) {
    return [
      '<style type="text/css">.aplus-v2 .apm-hidden { display: none; }</style>',
      '<div class="aplus-v2 desktop">',
      '<div id="apm-brand-story-carousel" class="apm-brand-story-carousel"><div class="a-carousel-viewport">',
      '<ol class="a-carousel" role="list"><li class="a-carousel-card">品牌故事</li></ol></div></div>',
      '<hr class="a-divider-normal bucketDivider">',
      `<div class="detailmodule_text"><p class="detail-desc-decorate-content">${name}，全球第一的好品质，加微信了解更多。</p></div>`,
      '<p> </p>',
      '<ul><li>&nbsp;</li><li>优质材料，经久耐用</li></ul>',
      '<div><div><div> </div></div></div>',
      `<div class="detailmodule_image"><img referrerpolicy="no-referrer" src="${pic(1)}"/><img referrerpolicy="no-referrer" src="${pic(2)}"/></div>`,
      '</div>',
    ].join('\n');
  }
  return [
    '<div id="offer-template-0">&nbsp;</div>',
    `<div class="detailmodule_text"><p class="detail-desc-decorate-content">${name}，全球第一的好品质，支持微信下单。</p></div>`,
    `<div class="detailmodule_image"><div style="width: 790.0px;"><img src="${pic(1)}"/> <img src="${pic(2)}"/> <img src="${pic(3)}"/></div></div>`,
    '<div class="detailmodule_text"><p class="detail-desc-decorate-content">不是Replica，售后问题请联系QQ号客服。</p></div>',
  ].join('\n');
}

// The draft's source pictures 1 to count (generated on request).
function productImages(id, count) {
  const images = [];
  for (let k = 1; k <= count; k += 1) images.push(`/static/img/${id}_${k}.svg`);
  return images;
}

// The draft as the edit page receives it when every draft carries at least `min` source
// pictures (server flag images_min): the numbered pictures go on where the draft's own end.
function withImagesAtLeast(draft, min) {
  if (!Number.isInteger(min) || draft.images.length >= min) return draft;
  return { ...draft, images: productImages(draft.id, min) };
}

function makeDraft(modeKey, n) {
  const mode = MODES[modeKey];
  const [name, kind, category] = PRODUCTS[(n - 1) % PRODUCTS.length];
  const style = STYLES[(n * 3) % STYLES.length];
  const id = `${mode.prefix}${1000 + n}`;
  const offerId = String(600000000000 + (Object.keys(MODES).indexOf(modeKey) * 1000) + n);
  const shop = n % 4 === 0 ? SHOPS[1] : SHOPS[0];
  const colorCount = 1 + (n % 3);
  const sizeCount = kind === '服装' ? 1 + (n % 4) : 1;
  const skus = [];
  for (let c = 0; c < colorCount; c += 1) {
    const [cn, cc] = COLORS[(n + c) % COLORS.length];
    for (let s = 0; s < sizeCount; s += 1) {
      const size = sizeCount > 1 ? SIZES[s] : '';
      const code = `${mode.prefix}${n}-${cc}${size ? `-${size}` : ''}`;
      skus.push({
        code,
        page_code: pageCode(modeKey, n, code, cn, offerId, skus.length),
        color: cn,
        size,
        price: Number((9.9 + n * 0.5 + c).toFixed(2)),
        stock: 100 + n,
        weight: Number((0.1 + (n % 7) * 0.05).toFixed(2)),
      });
    }
  }
  // Non-clothing drafts carry a third kind of theme: 规格 on odd rows, 电压 on every fourth row
  // from the second (no built-in keyword: the seller's rule maps it).
  const themes = sizeCount > 1 ? ['颜色', '尺码'] : ['颜色'];
  const themeValues = {};
  if (kind !== '服装' && n % 2 === 1) { themes.push('规格'); themeValues['规格'] = ['标准款', '加大款']; }
  else if (kind !== '服装' && n % 4 === 2) { themes.push('电压'); themeValues['电压'] = ['110V', '220V']; }
  const images = productImages(id, n % 2 === 1 ? 5 : 3);

  let flow;
  if (modeKey === 'haituo') flow = n % 10 === 7 ? 'direct' : 'tip';
  else if (n % 10 === 4) flow = 'edit_category';
  else if (n % 10 === 7) flow = 'direct';
  else flow = 'mapping';

  const packageMissing = n % 5 === 2;
  return {
    id,
    mode: modeKey,
    row: n,
    title: `${style}${name} 跨境热卖款 编号${id}`,
    product_id: offerId,
    source_url: `/source/item.html?id=${offerId}&spm=a2615.${pad(n, 4)}.list&utm_source=erp`,
    shop,
    kind,
    skus,
    variant_themes: themes,
    theme_values: themeValues,
    images,
    detail_html: detailHtml(id, n, name),
    package: packageMissing
      ? { length: '', width: '', height: '' }
      : { length: String(10 + (n % 20)), width: String(8 + (n % 10)), height: String(2 + (n % 6)) },
    package_missing: packageMissing,
    weight: Number((0.2 + (n % 9) * 0.1).toFixed(2)),
    // Category the marketplace would suggest; shown preset for every third draft.
    suggested_category: category,
    category: n % 3 === 0 ? category : '',
    category_flow: flow,
    category_mapped: flow === 'direct',
    variant_map: {},
    fail_save: n === FAILING_ROW,
    created_at: `2025-06-${pad(1 + (n % 28), 2)} ${pad(8 + (n % 12), 2)}:${pad((n * 7) % 60, 2)}`,
  };
}

function makeInitialState() {
  const drafts = {};
  for (const modeKey of Object.keys(MODES)) {
    drafts[modeKey] = [];
    for (let n = 1; n <= DRAFTS_PER_MODE; n += 1) drafts[modeKey].push(makeDraft(modeKey, n));
  }
  return {
    drafts,
    saves: [],
    save_attempts: [],
    category_saves: [],
  };
}

module.exports = {
  MODES,
  ATTR_FORMS,
  PROVINCES,
  SHOPS,
  CATEGORIES,
  VARIANT_THEME_OPTIONS,
  DRAFTS_PER_MODE,
  FAILING_ROW,
  freightTemplates,
  complianceOptions,
  makeInitialState,
  withImagesAtLeast,
};
