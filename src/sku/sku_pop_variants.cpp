// POP SKU variants: the colours, materials, sizes, packages, further attributes and phone models
// that the user listed are ticked in the page's custom checkbox groups; nothing is unticked but
// by the single-size-type rule at the end.
#include "sku/sku_pop_variants.h"

#include "engine/settings_lookup.h"
#include "engine/step_fields.h"
#include "foundation/automation_aborted.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "sku/sku_module.h"
#include "sku/sku_size_page.h"

#include <algorithm>
#include <map>

namespace quorrel::sku {

namespace pop {

// A key counts only when its whole suffix after the stem and underscore is decimal digits, so with
// stem "pop_sku_color" the key "pop_sku_color_3" is taken while "pop_sku_color_3_name" and the
// older list key "pop_sku_colors" are passed over. Duplicate values are kept, and a config that is
// no object gives an empty list.
std::vector<std::string> _pop_collect_indexed_config_values(const Json& config, std::string_view stem) {
    std::vector<std::pair<std::string, std::string>> found;  // (number without leading zeros, value)
    if (!config.is_object()) return {};
    const std::string prefix = std::string(stem) + "_";
    for (auto it = config.begin(); it != config.end(); ++it) {
        const std::string& key = it.key();
        // The length test also guarantees a non-empty suffix; std::all_of is true for an empty
        // range, so a key that ends at the underscore would otherwise pass as a number.
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string num = key.substr(prefix.size());
        if (!std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const std::string v = engine::AutomationEngine::_pop_norm_whitespace(it.value());
        if (v.empty()) continue;
        // Leading zeros are stripped because the sort below compares lengths: "007" becomes "7",
        // and a suffix of zeros alone becomes "0".
        const auto p = num.find_first_not_of('0');
        found.emplace_back(p == std::string::npos ? "0" : num.substr(p), v);
    }
    // Without leading zeros a shorter digit string is the smaller number, and equal lengths
    // compare as text: "2" sorts before "10", "10" before "12". Nothing is converted to an
    // integer, so a very long suffix cannot overflow. The stable sort leaves keys such as "_2" and
    // "_02", which tie, in the order the config yields them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// A space does not separate tokens, so "light blue, red" gives the two tokens "light blue" and
// "red". Whitespace inside a token stays as typed here; the code that ticks the boxes normalises
// it before matching.
std::vector<std::string> _pop_parse_config_tokens(std::string_view text_value) {
    std::vector<std::string> out;
    const std::string unified = text::regex_replace(text_value, "[,，;；\\r\\n]", "\n");
    for (const auto& part : text::split(unified, "\n")) {
        const std::string t = text::trim(part);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

// Works in two passes: the first gathers the attribute names by number, the second looks up the
// values for each name. The ordered map makes the rows come out by ascending number, whatever the
// key order in the config. A row with a blank name is dropped without a warning, even if it has
// values.
std::vector<XattrRow> _pop_collect_xattr_custom_rows(const Json& config, const std::function<void(const std::string&)>& warn) {
    std::vector<XattrRow> out;
    if (!config.is_object()) return out;
    std::map<long long, std::string> names;
    for (auto it = config.begin(); it != config.end(); ++it) {
        // The limit of 15 digits keeps the captured number within long long, so std::stoll cannot
        // throw for being out of range.
        auto m = text::regex_captures(it.key(), R"(^pop_sku_xattr_(\d{1,15})_name$)");
        if (m) names[std::stoll((*m)[1])] = engine::AutomationEngine::_pop_norm_whitespace(it.value());
    }
    for (const auto& [i, name] : names) {
        if (name.empty()) continue;
        const std::string stem = "pop_sku_xattr_" + std::to_string(i);
        // The collector appends an underscore to the stem, so row 1 picks up "pop_sku_xattr_1_2"
        // but neither "pop_sku_xattr_12_1" nor its own "_name" key.
        auto values = _pop_collect_indexed_config_values(config, stem);
        if (values.empty()) {
            // The older single text is read only when the row has no indexed value; the two
            // sources are not merged. A null entry is treated like an absent key.
            auto legacy = config.find(stem + "_tokens");
            if (legacy != config.end() && !legacy->is_null()) values = _pop_parse_config_tokens(engine::value::text(*legacy));
        }
        if (values.empty()) {
            if (warn)
                warn("⚠️ POP SKU 自定义属性「" + name + "」未填写规格（请使用界面「添加规格」或旧版 " + stem +
                     "_tokens），跳过该行");
            continue;
        }
        out.emplace_back(name, std::move(values));
    }
    return out;
}

}  // namespace pop

using engine::LogLevel;
namespace sp = size_page;

// Returns the first displayed checkbox group that belongs to a label containing the given text, or
// nothing when there is no driver or no such group. The label test is containment, not equality,
// so a longer label that includes the text matches too.
std::optional<Element> SkuModule::_find_pop_sku_checkbox_group(const std::string& attr_label) {
    auto d = e_.driver();
    if (!d) return std::nullopt;
    // Attribute names can come from the user and may contain quotes, so the text has to be turned
    // into an XPath literal before it is joined into the expressions.
    const std::string lit = option_text::xpath_literal(attr_label);
    // Padding the class list with spaces makes this match the whole class name; a plain contains()
    // would also accept "ant-form-item-label".
    const std::string form_item = "div[contains(concat(' ',normalize-space(@class),' '),' ant-form-item ')]";
    const std::string label = "span[contains(@class,'attr-label')][contains(normalize-space(.)," + lit + ")]";
    // The paths are tried in this order and the first displayed match wins. The first climbs from
    // the label to its nearest form item; the second starts from a form item that holds the label
    // and looks below its sku-attrs area; the third drops the sku-attrs condition.
    const std::string xps[3] = {
        "//" + label + "/ancestor::" + form_item + "[1]//*[contains(concat(' ',normalize-space(@class),' '),' checkbox-group ')]",
        "//" + form_item + "[.//" + label + "]//div[contains(@class,'sku-attrs')]//*[contains(concat(' ',normalize-space(@class),' '),' checkbox-group ')]",
        "//" + form_item + "[.//" + label + "]//*[contains(concat(' ',normalize-space(@class),' '),' checkbox-group ')]",
    };
    auto zero = e_.dom_probes()._dom_probe_zero_implicit_wait();
    for (const auto& xp : xps) {
        auto found = d->find_all(webdriver::By::xpath(xp));
        // A lookup that fails counts as no match for that path, and the next one is still tried.
        if (!found) continue;
        for (const auto& el : *found) {
            auto shown = el.displayed();
            if (shown && *shown) return el;
        }
    }
    return std::nullopt;
}

// The result is a JSON record: "ok" tells whether the box is now ticked, "already" whether it was
// so before the call, and "reason" why nothing was done. Callers branch on "ok" and "already", so
// these two keys must stay in step with the script.
Json SkuModule::_pop_click_checkbox_token_in_group(const Element& group, const std::string& token) {
    const std::string tok = engine::AutomationEngine::_pop_norm_whitespace(token);
    if (tok.empty()) return Json{{"ok", false}, {"reason", "empty"}};
    auto d = e_.driver();
    if (!d) return Json{{"ok", false}, {"reason", "error"}};
    // Disabled boxes are left out first. The rest offer their full text, its single words and
    // their title texts as candidates: "XL (180)" can be hit by "XL (180)", "XL" or "(180)", but
    // not by "180". An exact match in any label goes before a case-insensitive one. A ticked box
    // is returned without a click, since clicking would untick it. If the click leaves the box
    // unticked, the state is set directly and input and change events are sent so that page
    // handlers hear of it.
    auto v = d->execute(R"JS(
const g = arguments[0], tok = arguments[1];
const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
const lower = tok.toLowerCase();
const labels = Array.from(g.querySelectorAll('label.checkbox-item')).filter((it) => {
  if (String(it.className || '').split(/\s+/).indexOf('disabled') >= 0) return false;
  const inp = it.querySelector('input[type="checkbox"]');
  return !!inp && !inp.disabled;
});
const candidates = (it) => {
  const out = [];
  const add = (s) => { const t = norm(s); if (!t) return; out.push(t); t.split(' ').forEach((w) => { if (w) out.push(w); }); };
  const box = it.querySelector('.sku-checkbox');
  if (box) add(box.innerText || box.textContent);
  add(it.innerText || it.textContent);
  it.querySelectorAll('[title]').forEach((el) => add(el.getAttribute('title')));
  return out;
};
let hit = labels.find((it) => candidates(it).indexOf(tok) >= 0);
if (!hit) hit = labels.find((it) => candidates(it).some((c) => c.toLowerCase() === lower));
if (!hit) return {ok: false, reason: 'not_found'};
const box = hit.querySelector('.sku-checkbox');
const label = (norm(box ? (box.innerText || box.textContent) : '') || norm(hit.innerText || hit.textContent)).slice(0, 120);
const inp = hit.querySelector('input[type="checkbox"]');
inp.scrollIntoView({block: 'center', behavior: 'instant'});
if (inp.checked) return {ok: true, already: true, label: label};
inp.click();
if (!inp.checked) {
  inp.checked = true;
  inp.dispatchEvent(new Event('input', {bubbles: true}));
  inp.dispatchEvent(new Event('change', {bubbles: true}));
}
return {ok: true, already: false, label: label};
)JS",
                        {group, tok});
    // A failed script and a result that is no record both become an ordinary "ok: false", so
    // callers need no separate error path.
    if (!v || !v->is_record()) return Json{{"ok", false}, {"reason", "error"}};
    return v->json();
}

// Ticks sizes within one size category only. The first token found fixes the category, and later
// tokens are sought in groups with that label alone: if "M" is found under one label, a following
// "40" that exists only under another is reported as not found. Token order therefore decides the
// category. The result is true as well when the matched boxes had been ticked before.
bool SkuModule::_pop_click_size_tokens_in_sku_root(const Element& root, const std::vector<std::string>& tokens,
                                                   const std::string& step_name, const std::string& label_cn) {
    bool acted = false;
    std::string locked;
    const auto rows = _iter_size_category_groups(root);
    for (const auto& raw : tokens) {
        e_._abort_if_stopped();
        const std::string tok = engine::AutomationEngine::_pop_norm_whitespace(raw);
        if (tok.empty()) continue;
        bool found = false;
        for (const auto& [label, group] : rows) {
            if (!locked.empty() && label != locked) continue;
            const Json r = _pop_click_checkbox_token_in_group(group, tok);
            if (!json::truthy(json::get_or_null(r, "ok"))) continue;
            found = acted = true;
            // A box that was already ticked fixes the category just like a fresh click, because
            // both come back as "ok".
            if (locked.empty()) locked = label;
            if (json::truthy(json::get_or_null(r, "already")))
                e_.log("ℹ️ 【" + step_name + "】" + label_cn + "：「" + tok + "」已勾选，跳过");
            else
                e_.log("✅ 【" + step_name + "】" + label_cn + "（" + label + "）：已勾选「" + tok + "」", LogLevel::Success);
            break;
        }
        if (!found)
            e_.log("⚠️ 【" + step_name + "】" + label_cn + "：未找到「" + tok + "」（须与勾选项全文或 title 一致；跨类型尺码不可混选）",
                   LogLevel::Warning);
    }
    // Runs even if no token was found, so a selection already on the page is subject to the same
    // rule.
    _enforce_single_size_type_selection(root, step_name);
    return acted;
}

// The steps depend on their order: find the block, choose the brand, then read and tick the
// models. Models without a brand are skipped with a warning; with both empty the method returns
// silently. Nothing is returned, so a caller learns of misses only through the log.
void SkuModule::_pop_apply_phone_models_block(const std::string& brand_raw, const std::vector<std::string>& models_raw,
                                              const std::string& step_name) {
    auto d = e_.driver();
    if (!d) return;
    const std::string brand = text::trim(brand_raw);
    std::vector<std::string> models;
    for (const auto& m : models_raw) {
        const std::string t = engine::AutomationEngine::_pop_norm_whitespace(m);
        if (!t.empty()) models.push_back(t);
    }
    if (brand.empty()) {
        if (!models.empty())
            e_.log("⚠️ POP SKU 变种：已填机型列表但未填手机品牌，跳过「适用手机机型」", LogLevel::Warning);
        return;
    }
    // Three searches, from direct to loose: a visible div whose class contains "phone-model", then
    // a visible form item around a label with the shorter phone text, then the visible form items
    // above a label with the full text, taken in document order. If none is visible the script
    // returns null and the step is skipped below.
    auto block_v = d->execute(R"JS(
const shown = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
const first = (list) => list.find(shown) || null;
const byClass = first(Array.from(document.querySelectorAll('div')).filter((d) => String(d.className || '').indexOf('phone-model') >= 0));
if (byClass) return byClass;
const labels = Array.from(document.querySelectorAll('.attr-label'));
const items = Array.from(document.querySelectorAll('div.ant-form-item'));
const holding = first(items.filter((it) => labels.some((l) => it.contains(l) && String(l.textContent || '').indexOf('适用手机') >= 0)));
if (holding) return holding;
const above = [];
for (const l of labels) {
  if (String(l.textContent || '').indexOf('适用手机机型') < 0) continue;
  for (let p = l.parentElement; p; p = p.parentElement) if (p.matches && p.matches('div.ant-form-item') && above.indexOf(p) < 0) above.push(p);
}
above.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) ? -1 : 1);
return first(above);
)JS");
    if (!block_v || !block_v->element()) {
        e_.log("⏭️ 【" + step_name + "】未找到「适用手机机型」区块，跳过");
        return;
    }
    const Element block = *block_v->element();
    sp::scroll_center(*d, block);
    pause(0.12);
    // Both the configured text and the page text go through this, so differences in case and in
    // runs of whitespace do not prevent a match.
    auto fold = [](const std::string& s) { return text::to_lower(engine::AutomationEngine::_pop_norm_whitespace(s)); };
    const std::string want_brand = fold(brand);
    bool brand_hit = false;
    // Yields pairs of row element and brand name. The name is the text of the last span directly
    // under the row; a row without such a span gives an empty name and is skipped by the loop
    // below.
    auto brands = d->execute(R"JS(
return Array.from(arguments[0].querySelectorAll('label.brand-row')).map((row) => {
  const spans = Array.from(row.children).filter((c) => c.tagName === 'SPAN');
  return [row, spans.length ? String(spans[spans.length - 1].textContent || '') : ''];
});
)JS",
                             {block});
    if (brands) {
        for (const auto& row : brands->items()) {
            const std::string name = row.at(1).text();
            const std::string n = fold(name);
            // A row matches if its name equals or contains the wanted brand, and rows are tried in
            // page order. The empty-name test comes first so that unnamed rows drop out.
            if (n.empty() || (n != want_brand && n.find(want_brand) == std::string::npos)) continue;
            // The script throws when the row has no radio input, which makes the call come back as
            // failed; the loop then warns and tries the next matching row.
            auto r = d->execute(
                "const i = arguments[0].querySelector('input.ant-radio-input'); if (!i) throw new Error('no radio input');"
                "i.click(); return true;",
                {*row.at(0).element()});
            if (!r) {
                e_.log("⚠️ 品牌「" + brand + "」点击失败: " + r.error().describe(), LogLevel::Warning);
                continue;
            }
            e_.log("✅ 【" + step_name + "】已选手机品牌：" + text::trim(name), LogLevel::Success);
            // This wait lies between choosing the brand and reading the model list below, giving
            // the page time to react to the choice.
            pause(0.4);
            brand_hit = true;
            break;
        }
    }
    // A missing brand is reported but does not end the method; the models are then looked for
    // among the entries the block currently shows.
    if (!brand_hit) e_.log("⚠️ 【" + step_name + "】未找到手机品牌「" + brand + "」", LogLevel::Warning);
    if (models.empty()) return;
    auto items_v = d->execute(R"JS(
const out = [];
arguments[0].querySelectorAll('.model-grid .ant-checkbox-wrapper, .model-grid label').forEach((el) => { if (out.indexOf(el) < 0) out.push(el); });
return out.map((el) => [el, String(el.innerText || el.textContent || '').replace(/[\r\n]+/g, ' ').replace(/  +/g, ' ')]);
)JS",
                              {block});
    // The entries are read once, with their folded text, and reused for every model. If the script
    // fails the list stays empty and each model counts as not found.
    std::vector<std::pair<Element, std::string>> items;
    if (items_v)
        for (const auto& row : items_v->items())
            if (auto el = row.at(0).element()) items.emplace_back(*el, fold(row.at(1).text()));
    // Start of the time window for the not-found warnings below: a miss after 1 second is logged,
    // one after 4.5 seconds is not. The ticking itself has no such limit.
    const double started = e_.clock().now();
    for (const auto& m : models) {
        e_._abort_if_stopped();
        const std::string want = fold(m);
        bool hit = false;
        for (const auto& [el, txt] : items) {
            if (txt.empty() || (txt != want && txt.find(want) == std::string::npos)) continue;
            // Set before the click is attempted, so an entry that was found but could not be
            // clicked is not reported as missing.
            hit = true;
            try {
                auto sel = d->execute(
                    "const i = arguments[0].querySelector('input.ant-checkbox-input'); return !!i && i.checked;", {el});
                // A ticked entry must not be clicked again, since that would untick it.
                if (sel && sel->truthy()) {
                    e_.log("ℹ️ 【" + step_name + "】机型「" + m + "」已勾选，跳过");
                    break;
                }
                auto r = d->execute(
                    "const i = arguments[0].querySelector('input.ant-checkbox-input'); (i || arguments[0]).click(); return true;",
                    {el});
                // After a failed click the search goes on with the next entry that matches the
                // same model.
                if (!r) continue;
                e_.log("✅ 【" + step_name + "】已勾选机型：" + m, LogLevel::Success);
                pause(0.12);
            } catch (const AutomationAborted&) {
                // A stop request has to leave the loop, so it is rethrown ahead of the general
                // handler, which drops other exceptions and moves on to the next model.
                throw;
            } catch (const std::exception&) {
            }
            break;
        }
        if (!hit && e_.clock().now() - started < 4.0)
            e_.log("⚠️ 【" + step_name + "】机型列表未全文匹配「" + m + "」（须与勾选项文案一致）", LogLevel::Warning);
    }
}

// Runs the fixed attributes, then the user's further attributes, then the phone models, and
// finally the page-wide size rule. False is returned only when there is no driver; a skipped step,
// missing groups and unmatched values all count as success and show up in the log.
bool SkuModule::_run_pop_sku_variants_step(const Json& step, const std::string& step_name) {
    if (e_.mode_key != "self") {
        e_.log("⏭️ 跳过【" + step_name + "】（仅自营/POP 模式可用）");
        return true;
    }
    if (!e_._pop_sku_variants_enabled()) {
        e_.log("⏭️ 跳过【" + step_name + "】（未启用主菜单「POP SKU 变种」）");
        return true;
    }
    auto d = e_.driver();
    if (!d) {
        e_.log("❌ 【" + step_name + "】浏览器未就绪", LogLevel::Error);
        return false;
    }
    // Indexed values take precedence, and the older single text is used only if there are none.
    // With "pop_sku_color_1" filled in, "pop_sku_colors" is ignored rather than added.
    auto values_of = [&](const char* stem, const char* legacy) {
        auto v = pop::_pop_collect_indexed_config_values(e_.config, stem);
        if (v.empty()) v = pop::_pop_parse_config_tokens(engine::resolve_config_value_str(e_.config, e_.mode_key, legacy));
        return v;
    };
    bool acted = false;
    // Ticks the values in the group with this label. The flag `custom` affects nothing but the
    // wording of the log line for a missing group. Boxes found already ticked also set `acted`.
    auto tick_group = [&](const std::string& label_cn, const std::vector<std::string>& values, bool custom) {
        auto group = _find_pop_sku_checkbox_group(label_cn);
        if (!group) {
            e_.log(custom ? "⏭️ 【" + step_name + "】无「" + label_cn + "」复选框组（自定义属性），跳过"
                          : "⏭️ 【" + step_name + "】无「" + label_cn + "」复选框组，跳过该维");
            return;
        }
        sp::scroll_center(*d, *group);
        pause(0.1);
        for (const auto& value : values) {
            e_._abort_if_stopped();
            const std::string tok = engine::AutomationEngine::_pop_norm_whitespace(value);
            const Json r = _pop_click_checkbox_token_in_group(*group, tok);
            if (json::truthy(json::get_or_null(r, "ok"))) {
                acted = true;
                if (json::truthy(json::get_or_null(r, "already")))
                    e_.log("ℹ️ 【" + step_name + "】" + label_cn + "：「" + tok + "」已勾选，跳过");
                else
                    e_.log("✅ 【" + step_name + "】" + label_cn + "：已勾选「" + tok + "」", LogLevel::Success);
            } else if (!tok.empty()) {
                // Reached only for a non-empty token; a value that normalises to nothing is
                // refused by the click method and passed over silently here.
                e_.log("⚠️ 【" + step_name + "】" + label_cn + "：未找到「" + tok +
                           "」（须与勾选项全文或 title 一致，大小写不敏感；可能已废弃/无此项）",
                       LogLevel::Warning);
            }
        }
        pause(0.25);
    };
    // Each row holds the page label, the stem of the indexed keys and the key of the older single
    // text.
    static const std::array<std::array<const char*, 3>, 4> kFixed{{{"颜色", "pop_sku_color", "pop_sku_colors"},
                                                                    {"材质", "pop_sku_material", "pop_sku_materials"},
                                                                    {"尺寸", "pop_sku_size", "pop_sku_sizes"},
                                                                    {"套餐", "pop_sku_package", "pop_sku_packages"}}};
    for (const auto& [label_cn, stem, legacy] : kFixed) {
        const auto values = values_of(stem, legacy);
        if (values.empty()) continue;
        // Sizes take their own path because their boxes are split into categories that must not be
        // mixed, which the plain group ticking does not check. Only the first size area found is
        // filled.
        if (std::string(label_cn) == "尺寸") {
            const auto roots = _find_size_sku_attr_roots();
            if (roots.empty()) {
                e_.log("⏭️ 【" + step_name + "】无「" + label_cn + "」SKU 属性区，跳过该维");
                continue;
            }
            sp::scroll_center(*d, roots.front());
            pause(0.1);
            if (_pop_click_size_tokens_in_sku_root(roots.front(), values, step_name, label_cn)) acted = true;
            pause(0.25);
            continue;
        }
        tick_group(label_cn, values, false);
    }
    for (const auto& [name, values] : pop::_pop_collect_xattr_custom_rows(
             e_.config, [&](const std::string& line) { e_.log(line, LogLevel::Warning); }))
        tick_group(name, values, true);

    const std::string brand = text::trim(engine::resolve_config_value_str(e_.config, e_.mode_key, "pop_sku_phone_brand"));
    std::vector<std::string> models = pop::_pop_collect_indexed_config_values(e_.config, "pop_sku_phone_model");
    if (models.empty())
        models = pop::_pop_parse_config_tokens(engine::resolve_config_value_str(e_.config, e_.mode_key, "pop_sku_phone_models"));
    // The phone block reports no result, so having either setting filled in is enough to count as
    // acted.
    if (!brand.empty() || !models.empty()) {
        _pop_apply_phone_models_block(brand, models, step_name);
        acted = true;
    }
    pause(0.35);
    // Placed before the check of `acted`, so the size rule is applied to the whole page even when
    // this step ticked nothing.
    _enforce_single_size_type_on_page(step_name);
    if (!acted) {
        // The step flag selects between a neutral line and a warning; the result is true either
        // way.
        if (engine::step_flag(step, "skip_if_not_found"))
            e_.log("⏭️ 【" + step_name + "】无任何填写项或未操作（视为跳过）");
        else
            e_.log("⚠️ 【" + step_name + "】未勾选任何配置项（主菜单各输入空？）", LogLevel::Warning);
        return true;
    }
    e_.log("✅ 【" + step_name + "】已按配置处理 POP SKU 变种（价格表列若有变化，阶段4 仍按 placeholder 定位填价）",
           LogLevel::Success);
    return true;
}

}  // namespace quorrel::sku
