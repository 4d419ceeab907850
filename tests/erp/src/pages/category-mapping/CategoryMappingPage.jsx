// The category-mapping page: marketplace category select with its links, the variant
// theme table and the 保存，下一步 button that leads to the product edit page. 自动识别分类 opens
// the 推荐分类 dialog; 选择分类 / 更换分类 open the category search dialog.
import React, { useEffect, useMemo, useState } from 'react';
import { App, Button, Checkbox, Form, Input, Modal, Radio, Result, Select, Spin } from 'antd';
import { Shell, PageSpinner, useReadyDelay } from '../../common/Shell';
import { api, delay } from '../../common/api';
import { boot, editUrl, flag, flagMs, flagOn } from '../../common/boot';

export default function CategoryMappingPage() {
  return (
    <Shell title="编辑分类">
      <MappingBody />
    </Shell>
  );
}

// Themes added by the flag ships_rows=<n>: their selects offer nothing but ships-from options.
const SHIPS_ONLY_OPTIONS = ['发货地(Ships From)', 'Ships From'];

function shipsThemes() {
  const n = Math.max(0, Math.min(12, parseInt(flagMs('ships_rows', 0), 10) || 0));
  return Array.from({ length: n }, (_, i) => (i === 0 ? '发货地' : `发货地${i + 1}`));
}

function themeOptions(theme, all) {
  if (theme.startsWith('发货地')) return SHIPS_ONLY_OPTIONS.map((o) => ({ value: o, label: o }));
  const ai = theme === '颜色' ? '颜色(Color)' : theme === '尺码' ? '尺寸(Size)' : '';
  return all.map((o) => ({ value: o, label: o === ai ? `${o}(AI推荐)` : o }));
}

// The source values of a theme (the value select after a theme is chosen).
function themeValues(draft, theme) {
  const pick = { 颜色: (s) => s.color, 尺码: (s) => s.size };
  const own = pick[theme] ? Array.from(new Set(draft.skus.map(pick[theme]).filter(Boolean))) : (draft.theme_values || {})[theme] || [];
  return own.length ? own : ['默认'];
}

function MappingBody() {
  const { message } = App.useApp();
  const [draft, setDraft] = useState(null);
  const [missing, setMissing] = useState(false);
  const [catalog, setCatalog] = useState(null);
  const [category, setCategory] = useState('');
  const [identifying, setIdentifying] = useState(false);
  const [recommend, setRecommend] = useState({ open: false, loading: false, options: [], choice: undefined });
  const [search, setSearch] = useState({ open: false, keyword: '', searching: false, results: null });
  // How often 自动识别分类 was clicked and the recommendation confirmed (data attributes).
  const [counts, setCounts] = useState({ identify: 0, confirm: 0 });
  const bump = (k) => setCounts((c) => ({ ...c, [k]: c[k] + 1 }));
  const [variantReady, setVariantReady] = useState(false);
  const [variantMap, setVariantMap] = useState({});
  // The value chosen and the box ticked per theme after its mapping; every theme pick renders the
  // rows anew (the ERP rebuilds the table), so element handles taken before it go stale.
  const [variantValues, setVariantValues] = useState({});
  const [variantTicks, setVariantTicks] = useState({});
  const [tableGen, setTableGen] = useState(0);
  const [saving, setSaving] = useState(false);
  const ready = useReadyDelay();
  // 保存，下一步 may render a while after the rest of the page (next_btn_delay).
  const [nextShown, setNextShown] = useState(flagMs('next_btn_delay', 0) <= 0);
  useEffect(() => {
    if (!ready || nextShown) return undefined;
    const t = setTimeout(() => setNextShown(true), flagMs('next_btn_delay', 0));
    return () => clearTimeout(t);
  }, [ready, nextShown]);

  useEffect(() => {
    api.draft(boot.mode, boot.id).then((res) => {
      if (!res.ok) { setMissing(true); return; }
      setDraft(res.draft);
      setCategory(res.draft.category || '');
    });
    api.categories().then((res) => setCatalog(res.ok ? res : { categories: [], variant_theme_options: [] }));
  }, []);

  // The variant-theme table loads after a category is chosen.
  useEffect(() => {
    setVariantReady(false);
    if (!category) return undefined;
    const t = setTimeout(() => setVariantReady(true), flagMs('variant_delay', 300));
    return () => clearTimeout(t);
  }, [category]);

  const categoryOptions = useMemo(() => (catalog ? catalog.categories.map((c) => ({ value: c, label: c })) : []), [catalog]);

  if (missing) return <Result status="warning" title="草稿不存在或已被处理" />;
  if (!draft || !catalog || !ready) return <PageSpinner />;

  const locked = flagOn('locked');
  const lockedCategory = category || draft.suggested_category;
  const showVariant = !flagOn('no_variant') && !locked && !!category;

  const themes = draft.variant_themes.concat(shipsThemes());
  // variant_pending=header|section: while the variant table loads the page shows, instead of the
  // spinner, the table's header without rows, or the section's title (which stays above the table).
  const pending = flag('variant_pending', '');
  const variantHead = (
    <thead>
      <tr>
        <th><div>来源平台变种主题</div></th>
        <th><div>速卖通变种主题</div></th>
      </tr>
    </thead>
  );

  const chooseCategory = (c) => {
    setCategory(c);
    setVariantMap({});
    setVariantValues({});
    setVariantTicks({});
  };

  // 自动识别分类: the 推荐分类 dialog loads for identify_delay, then offers three categories (the
  // predicted one first); with identify_fail the prediction fails and the dialog closes.
  const identify = async () => {
    bump('identify');
    setIdentifying(true);
    setRecommend({ open: true, loading: true, options: [], choice: undefined });
    await delay(flagMs('identify_delay', 600));
    setIdentifying(false);
    if (flagOn('identify_fail')) {
      setRecommend((r) => ({ ...r, open: false, loading: false }));
      message.error('分类预测上传图片失败');
      return;
    }
    const first = draft.suggested_category;
    const head = first.split(' > ')[0];
    const others = catalog.categories.filter((c) => c !== first);
    const near = others.filter((c) => c.startsWith(head)).concat(others.filter((c) => !c.startsWith(head)));
    const options = [first, near[0], near[1]];
    // recommend_preselect=<n>: the dialog opens with its n-th category already chosen.
    const pre = parseInt(flagMs('recommend_preselect', 0), 10) || 0;
    setRecommend((r) => ({ ...r, loading: false, options, choice: pre >= 1 && pre <= 3 ? options[pre - 1] : undefined }));
  };

  const confirmRecommend = () => {
    bump('confirm');
    chooseCategory(recommend.choice);
    setRecommend((r) => ({ ...r, open: false }));
    message.success('已选择推荐分类');
  };

  // search_keep=1: the dialog keeps its last keyword and results when it opens again, and a new
  // search leaves them on view (beside the spinner) until its own results arrive.
  const keepResults = flagOn('search_keep');
  const openSearch = () => setSearch((s) => (keepResults ? { ...s, open: true }
    : { open: true, keyword: '', searching: false, results: null }));

  const runSearch = async (value) => {
    const kw = String(value || '').trim().toLowerCase();
    setSearch((s) => ({ ...s, searching: true, results: keepResults ? s.results : null }));
    await delay(flagMs('search_delay', 300));
    const results = kw ? catalog.categories.filter((c) => c.toLowerCase().includes(kw)) : [];
    setSearch((s) => ({ ...s, searching: false, results }));
  };

  const pickResult = (c) => {
    chooseCategory(c);
    setSearch((s) => ({ ...s, open: false }));
  };

  const saveNext = async () => {
    const cat = locked ? lockedCategory : category;
    if (!cat) {
      message.error('请先选择速卖通分类');
      return;
    }
    if (showVariant && flagOn('require_variant')) {
      const unmapped = themes.filter((t) => !variantMap[t]);
      if (unmapped.length) {
        message.error(`请完成变种主题映射：${unmapped.join('、')}`);
        return;
      }
    }
    setSaving(true);
    const res = await api.saveCategory(boot.mode, boot.id, {
      category: cat, variant_map: variantMap, variant_values: variantValues, variant_ticks: variantTicks,
    });
    await delay(flagMs('next_delay', 300));
    setSaving(false);
    if (!res.ok) {
      message.error(res.message || '保存失败');
      return;
    }
    window.location.assign(editUrl(boot.mode, boot.id));
  };

  return (
    <div className="category-mapping-page" data-identify-clicks={counts.identify} data-recommend-confirms={counts.confirm}>
      <div className="mapping-card">
        <div className="mapping-product">
          <img className="mapping-product-img" src={draft.images[0]} alt="" />
          <div>
            <div className="mapping-product-title">{draft.title}</div>
            <div className="mapping-product-id">ID: {draft.id}</div>
          </div>
        </div>
        {flag('category_layout', '') === 'table' && !locked ? (
          // The ERP's other layout: a table whose header cell names 速卖通分类 and whose cell shows
          // the chosen category path as text, with the links beside it and no select.
          <table className="bg-white category-table">
            <thead>
              <tr><th><div>来源类目</div></th><th><div>速卖通分类</div></th></tr>
            </thead>
            <tbody>
              <tr>
                <td><div className="source-category">{draft.title.split(' ')[0]}</div></td>
                <td>
                  <div className="category-row">
                    <span className="category-path">{category || '请选择分类'}</span>
                    <span className="link auto-identify-link" onClick={identify}>自动识别分类</span>
                    {identifying ? <Spin size="small" className="identify-spin" /> : null}
                    <span className="link change-category-link" onClick={openSearch}>
                      {category ? '更换分类' : '选择分类'}
                    </span>
                  </div>
                </td>
              </tr>
            </tbody>
          </table>
        ) : (
        <Form className="mapping-form" labelCol={{ flex: '110px' }}>
          <Form.Item label="速卖通分类" className="category-form-item" required>
            {locked ? (
              <div className="category-fixed">{lockedCategory}</div>
            ) : (
              <div className="category-row">
                <Select
                  className="category-select"
                  style={{ width: 460 }}
                  placeholder="请选择分类"
                  showSearch
                  optionFilterProp="label"
                  value={category || undefined}
                  options={categoryOptions}
                  onChange={chooseCategory}
                />
                <span className="link auto-identify-link" onClick={identify}>自动识别分类</span>
                {identifying ? <Spin size="small" className="identify-spin" /> : null}
                <span className="link change-category-link" onClick={openSearch}>
                  {category ? '更换分类' : '选择分类'}
                </span>
              </div>
            )}
          </Form.Item>
        </Form>
        )}
        {showVariant && pending === 'section' ? <div className="variant-section-title">变种主题映射</div> : null}
        {showVariant ? (
          variantReady ? (
            <table className="bg-white variant-theme-table">
              {variantHead}
              <tbody>
                {themes.map((theme) => (
                  <tr key={`${theme}-${tableGen}`} className="variant-theme-row">
                    <td>
                      <div className="source-theme">{theme}</div>
                      <div className="source-values">{themeValues(draft, theme).join('、')}</div>
                    </td>
                    <td>
                      <Select
                        className="variant-theme-select"
                        style={{ width: 260 }}
                        placeholder="请选择"
                        value={variantMap[theme]}
                        options={themeOptions(theme, catalog.variant_theme_options)}
                        onChange={(v) => {
                          setVariantMap((m) => ({ ...m, [theme]: v }));
                          setTableGen((g) => g + 1);
                        }}
                      />
                      {variantMap[theme] ? (
                        <div className="variant-theme-values" style={{ display: 'flex', gap: 8, marginTop: 6 }}>
                          <div className="d-selector">
                            <Select
                              style={{ width: 180 }}
                              placeholder="请选择"
                              value={variantValues[theme]}
                              options={themeValues(draft, theme).map((v) => ({ value: v, label: v }))}
                              onChange={(v) => setVariantValues((m) => ({ ...m, [theme]: v }))}
                            />
                          </div>
                          <Checkbox
                            checked={!!variantTicks[theme]}
                            onChange={(e) => setVariantTicks((m) => ({ ...m, [theme]: e.target.checked }))}
                          >
                            自定义属性值
                          </Checkbox>
                        </div>
                      ) : null}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          ) : pending === 'header' ? (
            <table className="bg-white variant-theme-table">{variantHead}<tbody /></table>
          ) : (
            flagOn('variant_no_spinner') || pending === 'section' ? null : <div className="variant-loading"><Spin /></div>
          )
        ) : null}
        <div className="mapping-footer">
          {nextShown ? (
            <Button type="primary" loading={saving} disabled={flagOn('next_disabled')} onClick={saveNext}>保存，下一步</Button>
          ) : null}
        </div>
      </div>
      <Modal
        className="recommend-category-modal"
        title="推荐分类"
        open={recommend.open}
        okText="确定"
        cancelText="取消"
        okButtonProps={{ disabled: recommend.loading || !recommend.choice }}
        onOk={confirmRecommend}
        onCancel={() => setRecommend((r) => ({ ...r, open: false }))}
      >
        {recommend.loading ? (
          <div className="recommend-loading"><Spin /></div>
        ) : (
          <Radio.Group
            className="recommend-options"
            value={recommend.choice}
            onChange={(e) => setRecommend((r) => ({ ...r, choice: e.target.value }))}
          >
            {recommend.options.map((c) => (
              <div key={c} className="recommend-option"><Radio value={c}>{c}</Radio></div>
            ))}
          </Radio.Group>
        )}
      </Modal>
      <Modal
        className="category-search-modal"
        title="选择分类"
        open={search.open}
        footer={null}
        width={640}
        onCancel={() => setSearch((s) => ({ ...s, open: false }))}
      >
        <Input.Search
          name="searchCategory"
          placeholder="输入关键词搜索分类"
          enterButton="搜索"
          value={search.keyword}
          onChange={(e) => { const v = e.target.value; setSearch((s) => ({ ...s, keyword: v })); }}
          onSearch={runSearch}
        />
        {search.searching && !flagOn('search_no_spinner') ? <div className="search-loading"><Spin /></div> : null}
        {search.results ? (
          search.results.length ? (
            <div className="search-result">
              {search.results.map((c) => (
                <div key={c} className="search-result-item" onClick={() => pickResult(c)}>{c}</div>
              ))}
            </div>
          ) : (
            <div className="search-empty">未找到相关分类</div>
          )
        ) : null}
      </Modal>
    </div>
  );
}
