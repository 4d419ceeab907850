// The SKU attribute area's material first item and size rules: one size type at a time (a lone
// size becomes One Size), new sizes realigned from the size custom names, dimension
// specifications kept as specifications.
#include "engine/step_fields.h"
#include "foundation/automation_aborted.h"
#include "foundation/ant_select.h"
#include "foundation/text_util.h"
#include "services/api_helper.h"
#include "sku/sku_module.h"
#include "sku/sku_size_page.h"
#include "sku/sku_size_rules.h"

#include <algorithm>
#include <cmath>

namespace quorrel::sku {

using engine::LogLevel;
using engine::step_flag;
using engine::step_text;
namespace sr = size_rules;
namespace sp = size_page;

namespace {

// An empty step name gives an empty prefix instead of 【】, so the size type helpers can log the
// same line with or without a step.
std::string tag_of(const std::string& step_name) { return step_name.empty() ? "" : "【" + step_name + "】"; }

// The step's wait_time; blank, 0 or unreadable give the fallback.
double step_wait(const Json& step, double fallback) {
    const double w = engine::step_seconds(step, "wait_time", 0);
    // Passing 0 as the default above makes 0 the mark for "not set", so a negative number takes
    // the fallback as well.
    return w > 0 ? w : fallback;
}

// The test reads the whole text of the node, descendants included: 材质 passes, while 衬里材质 and 内里材质
// are refused. It is a bare predicate and has to follow a node step such as span directly.
const char* kNotLining = "[contains(normalize-space(.),'材质') and not(contains(.,'衬里')) and not(contains(.,'内里'))]";
// The padding spaces make this a whole-word class test, so ant-form-item-control does not pass for
// ant-form-item. It carries no leading slashes because it is used both after // and after
// ancestor::.
const char* kFormItem = "div[contains(concat(' ',normalize-space(@class),' '),' ant-form-item ')]";

// The order of the list is its priority, since the caller stops at the first locator that matches
// anything. The step's own locators come first with blank ones dropped, then three built-in ones
// from strict to loose: the form item nearest to an attr-label, a form item holding such a label
// and a sku-attrs block, and lastly a form item with any suitable span.
std::vector<std::string> material_locators(const Json& step) {
    std::vector<std::string> out;
    for (const char* key : {"locator", "fallback_locator"}) {
        const std::string l = text::trim(step_text(step, key));
        if (!l.empty()) out.push_back(l);
    }
    const std::string label = std::string("span[contains(@class,'attr-label')]") + kNotLining;
    out.push_back("//" + label + "/ancestor::" + kFormItem + "[1]//*[contains(concat(' ',normalize-space(@class),' '),' checkbox-group ')]");
    out.push_back(std::string("//") + kFormItem + "[.//" + label +
                  "]//div[contains(@class,'sku-attrs')]//*[contains(concat(' ',normalize-space(@class),' '),' checkbox-group ')]");
    out.push_back(std::string("//") + kFormItem + "[.//span" + kNotLining + "]//*[contains(concat(' ',normalize-space(@class),' '),' checkbox-group ')]");
    return out;
}

}  // namespace

// ---------------------------------------------------------------- material first item

bool SkuModule::_ensure_sku_attr_material_checkbox_first_if_empty(const Json& step, const std::string& step_name) {
    // Finds the material checkbox group, leaves it alone if something is ticked, and otherwise
    // ticks the first enabled item. With skip_if_not_found set, a missing group, a group without
    // an enabled item and an exception all count as success. A missing browser session fails the
    // step in either case.
    auto d = e_.driver();
    if (!d) {
        e_.log("❌ 【" + step_name + "】浏览器未就绪", LogLevel::Error);
        return false;
    }
    const bool skip = step_flag(step, "skip_if_not_found");
    try {
        double w = std::max(1.0, step_wait(step, 3));
        // The skip flag shortens the search because absence is an accepted result. With wait_time
        // 3 and the flag set, w becomes 2 and the loop below runs ceil(2 / 0.12) = 17 rounds. The
        // first round has no pause, so about 1.9 seconds are spent pausing.
        if (skip) w = std::min(w, 2.0);
        const auto locators = material_locators(step);
        std::optional<Element> group;
        {
            // The guard has to be a named object: it then lives until the end of this block and
            // covers all search rounds. As a temporary it would be gone before the first find_all.
            auto zero = e_.dom_probes()._dom_probe_zero_implicit_wait();
            const double every = skip ? 0.12 : 0.2;
            const int rounds = std::max(1, static_cast<int>(std::ceil(w / every)));
            for (int round = 0; round < rounds && !group; ++round) {
                if (round > 0) pause(every);
                for (const auto& xp : locators) {
                    auto found = d->find_all(webdriver::By::xpath(xp));
                    if (!found || found->empty()) continue;
                    for (const auto& el : *found) {
                        auto shown = el.displayed();
                        if (shown && *shown) {
                            group = el;
                            break;
                        }
                    }
                    // When nothing the locator found is displayed, the first hidden match is
                    // taken. The break that follows ends the search for this round in both cases,
                    // so a looser locator is not consulted once a stricter one has matched
                    // something.
                    if (!group) group = found->front();
                    break;
                }
            }
        }
        if (!group) {
            if (skip) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.0f", w);
                e_.log(std::string("⏭️ 跳过步骤【") + step_name + "】（" + buf + "s 内未找到 SKU 材质复选框组）");
                return true;
            }
            e_.log("❌ 【" + step_name + "】未找到 SKU 材质复选框组（已尝试 " + std::to_string(locators.size()) + " 种定位）",
                   LogLevel::Error);
            return false;
        }
        sp::scroll_center(*d, *group);
        pause(0.15);
        // A script that fails here reads as "nothing ticked", and control goes on to the ticking
        // script below.
        auto any = d->execute("return Array.from(arguments[0].querySelectorAll('input[type=\"checkbox\"]')).some((i) => i.checked);",
                              {*group});
        if (any && any->truthy()) {
            e_.log("✅ 【" + step_name + "】材质已有勾选项，无需默认首项");
            return true;
        }
        // Items are passed over when their class list has the word disabled or their input is
        // disabled. Setting checked from script fires no events, so after the click the script
        // sends input and change itself to let the page's listeners notice the new state. It
        // returns from inside the loop, so one item at most is ticked per call.
        auto r = d->execute(R"JS(
for (const it of arguments[0].querySelectorAll('label.checkbox-item')) {
  if (String(it.className || '').split(/\s+/).indexOf('disabled') >= 0) continue;
  const inp = it.querySelector('input[type="checkbox"]');
  if (!inp || inp.disabled) continue;
  it.scrollIntoView({block: 'center', behavior: 'instant'});
  inp.focus();
  inp.click();
  if (!inp.checked) inp.checked = true;
  inp.dispatchEvent(new Event('input', {bubbles: true}));
  inp.dispatchEvent(new Event('change', {bubbles: true}));
  const ev = document.createEvent('HTMLEvents');
  ev.initEvent('change', true, true);
  inp.dispatchEvent(ev);
  return {ok: true, text: String(it.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 60), checked: !!inp.checked};
}
return {ok: false};
)JS",
                            {*group});
        // A script error becomes an exception here, so the handler below logs it and the skip flag
        // decides the result, as for other failures in this block.
        if (!r) throw std::runtime_error(r.error().describe());
        if (!(*r)["ok"].truthy()) {
            e_.log("⚠️ 【" + step_name + "】未找到可勾选的材质项（可能均为已废弃）", LogLevel::Warning);
            return skip;
        }
        std::string t = (*r)["text"].text();
        if (t.empty()) t = "(无文本)";
        e_.log("✅ 【" + step_name + "】已默认勾选材质首项：" + t + " (checked=" + ((*r)["checked"].truthy() ? "True" : "False") +
                   ")",
               LogLevel::Success);
        pause(0.12);
        return true;
    } catch (const AutomationAborted&) {
        // This handler stands before the general one so that a stop request reaches the caller and
        // is not turned into a step result.
        throw;
    } catch (const std::exception& ex) {
        e_.log("❌ 【" + step_name + "】异常: " + ex.what(), LogLevel::Error);
        return skip;
    }
}

// ---------------------------------------------------------------- size roots and rows

std::vector<Element> SkuModule::_find_size_sku_attr_roots() {
    auto d = e_.driver();
    return d ? sp::size_roots(*d) : std::vector<Element>{};
}

std::vector<std::pair<std::string, Element>> SkuModule::_iter_size_category_groups(const Element& root) {
    std::vector<std::pair<std::string, Element>> out;
    auto d = e_.driver();
    if (!d) return out;
    for (auto& row : sp::size_rows(*d, root)) out.emplace_back(row.label, row.group);
    return out;
}

// Sorts the rows of one root into the three kinds the realignment works with. A kind that is
// absent stays empty, so callers test each group before they dereference it. Rows of kind other
// are dropped here, and if two rows share a kind the later one is kept.
SkuModule::SizeTypeGroups SkuModule::_find_checkbox_groups_in_sku_root(const Element& root) {
    SizeTypeGroups g;
    for (const auto& [label, group] : _iter_size_category_groups(root)) {
        switch (sr::size_row_kind(label)) {
            case sr::SizeRowKind::regular: g.regular = group; break;
            case sr::SizeRowKind::onesize: g.onesize = group; break;
            case sr::SizeRowKind::old: g.old = group; break;
            default: break;
        }
    }
    return g;
}

// Compares tokens rather than label texts, so extra wording in a label does not matter as long as
// it normalizes to the same size. Both sides are upper-cased, so "2xl" finds 2XL. Labels that
// normalize to "" are passed over, which by the rule in the header includes the legacy ones. The
// first match wins.
std::optional<Element> SkuModule::_find_checkbox_label_by_size_token(const Element& group, const std::string& token) {
    auto d = e_.driver();
    if (!d || token.empty()) return std::nullopt;
    const std::string want = token == sr::kOneSizeToken ? token : text::to_upper(token);
    for (const auto& it : sp::group_items(*d, group)) {
        const std::string t = sr::_normalize_new_size_checkbox_token(it.text);
        if (!t.empty() && (t == sr::kOneSizeToken ? t : text::to_upper(t)) == want) return it.el;
    }
    return std::nullopt;
}

int SkuModule::_count_checked_in_checkbox_group(const Element& group) {
    auto d = e_.driver();
    return d ? sp::count_checked(*d, group) : 0;
}

// ---------------------------------------------------------------- one size type

bool SkuModule::_prefer_single_size_as_onesize(const Element& root, const std::string& step_name) {
    // Turns a lone tick in another size type into One Size. It returns true only when the One Size
    // item was ticked, which tells _enforce_single_size_type_selection that the root is settled.
    auto d = e_.driver();
    if (!d) return false;
    // The rows come with their ticked counts, read by the same script.
    const auto rows = sp::size_rows(*d, root);
    // The pointer holds the last row with ticks, which is the sole one once the total is known to
    // be 1. Counts of 0, 1, 0 give total 1 and the second row, while 1, 1, 0 give total 2 and
    // leave the page alone.
    int total = 0;
    const sp::SizeRow* only = nullptr;
    for (const auto& row : rows) {
        total += row.checked;
        if (row.checked > 0) only = &row;
    }
    if (total != 1 || only == nullptr || sr::_is_onesize_category_label(only->label)) return false;
    const auto groups = _find_checkbox_groups_in_sku_root(root);
    // This test has to come before the unticking: a root without a one-size row would otherwise
    // lose its single size with nothing to replace it.
    if (!groups.onesize) return false;
    auto& w = e_.page_widgets();
    w._uncheck_all_in_checkbox_group(only->group);
    bool ticked = false;
    if (auto item = _find_checkbox_label_by_size_token(*groups.onesize, sr::kOneSizeToken))
        ticked = w._set_custom_checkbox_item_checked(*item, true);
    else
        ticked = !w._click_custom_checkbox_group_item(*groups.onesize, std::string("One Size")).empty();
    if (!ticked) return false;
    e_.log("ℹ️ " + tag_of(step_name) + "仅 1 个尺码，已改为均码 One Size（取消「" + only->label + "」下原勾选）");
    return true;
}

// Leaves ticks in one size type per root, after first trying the lone-size rule. True means that
// the page was changed; false covers a missing session, nothing to settle, and no tick that could
// be removed.
bool SkuModule::_enforce_single_size_type_selection(const Element& root, const std::string& step_name) {
    auto d = e_.driver();
    if (!d) return false;
    if (_prefer_single_size_as_onesize(root, step_name)) return true;
    const auto rows = sp::size_rows(*d, root);
    if (rows.size() < 2) return false;
    // The two lists run in parallel and hold just the rows with ticks, so the winner's index
    // refers to them and not to rows. Counts of 3, 0, 3 give entries 0 and 1 with page_index 0 and
    // 2, which keeps the page order available for the last tie-break.
    std::vector<sr::SizeRowTally> active;
    std::vector<Element> groups;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int n = rows[i].checked;
        if (n <= 0) continue;
        active.push_back({rows[i].label, n, static_cast<int>(i)});
        groups.push_back(rows[i].group);
    }
    if (active.size() <= 1) return false;
    // At least two entries are present here, so the -1 for an empty list cannot occur. With three
    // ticks each, 常规 (priority 2) beats 旧版 (priority 8); with four ticks 旧版 would win, because the
    // number of ticks is compared first.
    const int win = sr::single_size_type_winner(active);
    auto& w = e_.page_widgets();
    std::vector<std::string> removed;
    for (size_t i = 0; i < active.size(); ++i) {
        if (static_cast<int>(i) == win) continue;
        for (const auto& it : sp::group_items(*d, groups[i])) {
            if (!it.checked) continue;
            if (!w._set_custom_checkbox_item_checked(it.el, false)) continue;
            removed.push_back(text::char_prefix(active[i].label + ":" + (it.text.empty() ? active[i].label : it.text), 24));
        }
    }
    if (removed.empty()) return false;
    // The cut affects the log line alone, as the unticking is already done by this point.
    if (removed.size() > 10) removed.resize(10);
    e_.log("ℹ️ " + tag_of(step_name) + "跨类型尺码不可共选，保留「" + active[win].label + "」（" +
           std::to_string(active[win].checked) + " 项），已取消：" + text::join(removed, "、"));
    return true;
}

void SkuModule::_enforce_single_size_type_on_page(const std::string& step_name) {
    auto d = e_.driver();
    if (!d) return;
    // Each root has its own try block, so an error in one does not keep the others from being
    // settled.
    for (const auto& root : _find_size_sku_attr_roots()) {
        try {
            sp::scroll_center(*d, root);
            _enforce_single_size_type_selection(root, step_name);
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception&) {
        }
    }
}

// ---------------------------------------------------------------- custom names

std::vector<SkuModule::SizeCustomNameRow> SkuModule::_read_size_custom_name_rows(const std::optional<Element>& form_item) {
    // Reads the current batch table as pairs of platform name and custom name. The custom name is
    // the input's value, or the cell's text if the cell has no such input. Rows with fewer than
    // two cells and rows blank in both columns are left out. A script failure gives the same empty
    // list as a page without the table.
    std::vector<SizeCustomNameRow> out;
    auto d = e_.driver();
    if (!d || !form_item) return out;
    auto v = d->execute(R"JS(
const out = [];
for (const tr of arguments[0].querySelectorAll('.batch-table-wrap.cur-table table tbody tr')) {
  const cells = tr.querySelectorAll('td');
  if (cells.length < 2) continue;
  const inp = cells[1].querySelector('input.g-form-component');
  out.push([String(cells[0].innerText || cells[0].textContent || '').trim(), inp ? String(inp.value || '').trim() : String(cells[1].innerText || '').trim(), inp]);
}
return out;
)JS",
                        {*form_item});
    if (!v) return out;
    for (const auto& row : v->items()) {
        SizeCustomNameRow r{text::trim(row.at(0).text()), text::trim(row.at(1).text()), {}};
        // The input stays an empty Element when the cell had none;
        // _fill_dimension_spec_custom_names tests for that before it writes.
        if (auto el = row.at(2).element()) r.input = *el;
        if (r.platform.empty() && r.custom.empty()) continue;
        out.push_back(std::move(r));
    }
    return out;
}

void SkuModule::_clear_size_custom_name_inputs(const std::optional<Element>& form_item) {
    auto d = e_.driver();
    if (!d || !form_item) return;
    // The name inputs are gathered in two ways, by column index and by second cell, and indexOf
    // keeps an input found by both from being listed twice. The final filter drops blank inputs,
    // so they are not written to needlessly.
    auto v = d->execute(R"JS(
const out = [];
const wrap = arguments[0].querySelectorAll('.batch-table-wrap.cur-table');
for (const w of wrap) {
  w.querySelectorAll('[data-column-index="1"] input.g-form-component').forEach((i) => { if (out.indexOf(i) < 0) out.push(i); });
  for (const tr of w.querySelectorAll('tbody tr')) {
    const cells = tr.querySelectorAll('td');
    if (cells.length < 2) continue;
    cells[1].querySelectorAll('input.g-form-component').forEach((i) => { if (out.indexOf(i) < 0) out.push(i); });
  }
}
return out.filter((i) => String(i.value || '').trim() !== '');
)JS",
                        {*form_item});
    if (!v) return;
    for (const auto& input : v->elements()) e_.dom_probes()._input_gform_value(input, "", 0);
}

// Makes the ticks follow the custom names and then clears the names. It returns false if there are
// no custom names or if none of several rows could be parsed. A single unparsable name is cleared
// and still counts as handled.
bool SkuModule::_realign_new_size_checkboxes_from_custom_names(const Element& root, std::optional<Element> form_item,
                                                               const std::string& step_name) {
    auto d = e_.driver();
    if (!d) return false;
    if (!form_item) form_item = sp::form_item_of(*d, root);
    std::vector<SizeCustomNameRow> active;
    for (auto& r : _read_size_custom_name_rows(form_item))
        if (!r.custom.empty()) active.push_back(r);
    if (active.empty()) return false;
    // The dimension test has to run before any size parsing. A name that is a measurement would
    // otherwise be parsed as a size, and the paths below clear the custom names whether or not
    // that succeeds.
    if (_sku_size_area_is_dimension_spec(root, active)) return _fill_dimension_spec_custom_names(root, active, step_name);

    e_.log("📐 【" + step_name + "】检测到尺寸自定义名称 " + std::to_string(active.size()) + " 行，按自定义名修正 (新) 尺码勾选…");
    bool onesize_mode = false;
    std::vector<std::string> targets;
    // A one-size name counts only when it stands alone, since One Size cannot be combined with
    // other sizes. In a table of several rows it is ignored: L码, XXL【大码】 and 均码 give the targets L
    // and 2XL.
    if (active.size() == 1) {
        const std::string tok = sr::_parse_new_size_token_from_custom_name(active[0].custom);
        if (tok == sr::kOneSizeToken) {
            onesize_mode = true;
        } else if (!tok.empty()) {
            targets.push_back(tok);
        } else {
            _clear_size_custom_name_inputs(form_item);
            e_.log("  ⚠️ 无法从自定义名「" + active[0].custom + "」解析尺码，已清空", LogLevel::Warning);
            return true;
        }
    } else {
        for (const auto& r : active) {
            const std::string tok = sr::_parse_new_size_token_from_custom_name(r.custom);
            if (tok == sr::kOneSizeToken) {
                e_.log("  ⚠️ 多行中含单一码类名称，忽略行「" + r.custom + "」", LogLevel::Warning);
            } else if (!tok.empty()) {
                e_.log("  📌 「" + r.custom + "」→ (新) " + tok);
                // Names that parse to the same token give one target, in order of first
                // appearance, so XXL and 2XL together add 2XL once.
                if (std::find(targets.begin(), targets.end(), tok) == targets.end()) targets.push_back(tok);
            } else {
                e_.log("  ⚠️ 无法解析自定义名「" + r.custom + "」，跳过该行", LogLevel::Warning);
            }
        }
    }
    auto& w = e_.page_widgets();
    const auto groups = _find_checkbox_groups_in_sku_root(root);
    if (onesize_mode) {
        w._uncheck_all_in_checkbox_group(groups.regular);
        w._uncheck_all_in_checkbox_group(groups.old);
        if (groups.onesize) {
            if (auto item = _find_checkbox_label_by_size_token(*groups.onesize, sr::kOneSizeToken)) {
                if (w._set_custom_checkbox_item_checked(*item, true)) e_.log("  ✅ 已勾选 (新) One Size", LogLevel::Success);
            } else {
                const std::string picked = w._click_custom_checkbox_group_item(groups.onesize, std::string("One Size"));
                if (!picked.empty()) e_.log("  ✅ 已勾选 " + picked, LogLevel::Success);
            }
        }
        _clear_size_custom_name_inputs(form_item);
        // Rows of kind other are not in groups and were not touched above. This call weighs all
        // rows that still have ticks and leaves one type.
        _enforce_single_size_type_selection(root, step_name);
        pause(0.25);
        return true;
    }
    if (targets.empty()) {
        e_.log("  ❌ " + std::to_string(active.size()) + " 行自定义名均无法解析为尺码，未修正勾选", LogLevel::Error);
        _clear_size_custom_name_inputs(form_item);
        return false;
    }
    for (const auto& g : {groups.regular, groups.old}) {
        if (!g) continue;
        for (const auto& it : sp::group_items(*d, *g)) {
            if (!it.checked) continue;
            const std::string tok = sr::_normalize_new_size_checkbox_token(it.text);
            // With targets L and 2XL, a ticked M is removed and a ticked L stays. A label without
            // a token is skipped here and left to the size type rule at the end.
            if (tok.empty() || std::find(targets.begin(), targets.end(), tok) != targets.end()) continue;
            if (w._set_custom_checkbox_item_checked(it.el, false)) e_.log("  ↩ 取消勾选 " + text::char_prefix(it.text, 36));
        }
    }
    w._uncheck_all_in_checkbox_group(groups.onesize);
    if (groups.regular) {
        for (const auto& tok : targets) {
            if (auto item = _find_checkbox_label_by_size_token(*groups.regular, tok)) {
                if (!w._is_custom_checkbox_label_checked(*item) && w._set_custom_checkbox_item_checked(*item, true))
                    e_.log("  ✅ 勾选 (新) " + tok, LogLevel::Success);
                // A label found by its token ends the work for this size, whether it was already
                // ticked or has just been set. The click by text below is for sizes without a
                // token match.
                continue;
            }
            const std::string picked = w._click_custom_checkbox_group_item(groups.regular, tok);
            if (!picked.empty())
                e_.log("  ✅ 勾选 " + picked, LogLevel::Success);
            else
                e_.log("  ⚠️ 未找到 (新) " + tok + " 选项", LogLevel::Warning);
        }
    }
    // The names are cleared after the ticks have been derived from them. A later call then finds
    // no active rows and returns early instead of realigning again.
    _clear_size_custom_name_inputs(form_item);
    _enforce_single_size_type_selection(root, step_name);
    pause(0.25);
    return true;
}

// ---------------------------------------------------------------- dimension specifications

namespace {

// Every size item of the root: label.checkbox-item or an Ant Design checkbox wrapper.
std::vector<sp::CheckboxItem> dimension_items(webdriver::Session& d, const Element& root, size_t limit) {
    std::vector<sp::CheckboxItem> out;
    auto v = d.execute(R"JS(
return Array.from(arguments[0].querySelectorAll('label.checkbox-item, label.ant-checkbox-wrapper')).slice(0, arguments[1]).map((it) => {
  const inp = it.querySelector('input[type="checkbox"]');
  return [it, String(it.innerText || it.textContent || '').replace(/\s+/g, ' ').trim(), !!inp && inp.checked];
});
)JS",
                       {root, static_cast<int>(limit)});
    if (!v) return out;
    for (const auto& row : v->items())
        if (auto el = row.at(0).element()) out.push_back({*el, row.at(1).text(), row.at(2).truthy(), false});
    return out;
}

}  // namespace

bool SkuModule::_sku_size_area_is_dimension_spec(const Element& root, const std::vector<SizeCustomNameRow>& active) {
    auto d = e_.driver();
    if (!d) return false;
    std::vector<std::string> samples;
    for (const auto& r : active) samples.push_back(r.platform);
    // The first 80 items are enough for a sample. The platform names of the active rows are
    // counted with them, and by the header's rule at least two dimension texts are needed and they
    // must outnumber the sizes.
    for (const auto& it : dimension_items(*d, root, 80)) samples.push_back(it.text);
    return sr::samples_look_like_dimension_specs(samples);
}

// True means that an item with the same dimensions exists, including one that was ticked before.
// Keys ignore the order of the sides, so 40×25 cm finds 25*40厘米. The limit passed below is high
// enough to look at the whole list.
bool SkuModule::_check_dimension_spec_option(const Element& root, const std::string& text_value) {
    auto d = e_.driver();
    const std::string key = sr::_dimension_spec_key(text_value);
    if (!d || key.empty()) return false;
    for (const auto& it : dimension_items(*d, root, 100000)) {
        if (sr::_dimension_spec_key(it.text) != key) continue;
        if (!it.checked) e_.page_widgets()._set_custom_checkbox_item_checked(it.el, true);
        return true;
    }
    return false;
}

// Keeps the rows as specifications: it ticks the matching options and lets the AI service rewrite
// the names where possible. It returns true on all paths, so the realignment treats the root as
// handled even when no name changed.
bool SkuModule::_fill_dimension_spec_custom_names(const Element& root, const std::vector<SizeCustomNameRow>& active,
                                                  const std::string& step_name) {
    e_.log("📐 【" + step_name + "】这是尺寸规格，不按尺码解析，保留 " + std::to_string(active.size()) + " 行并尝试 AI 填写");
    int checked = 0;
    // The custom name is tried only if the platform name matched no option, and a row adds at most
    // one to the count.
    for (const auto& r : active)
        if (_check_dimension_spec_option(root, r.platform) || _check_dimension_spec_option(root, r.custom)) ++checked;
    if (checked > 0) e_.log("  ✅ 尺寸规格已对齐勾选 " + std::to_string(checked) + " 行", LogLevel::Success);

    // One row without an input switches the AI step off for all rows, because the answers are
    // written back by row index.
    bool inputs = true;
    for (const auto& r : active) inputs = inputs && !r.input.empty();
    // A missing setting leaves the service enabled, while a setting that is present but null,
    // blank or false turns it off.
    bool ai_on = true;
    if (auto it = e_.config.find("deepseek_enabled"); it != e_.config.end())
        ai_on = !(it->is_null() || text::trim(engine::value::text(*it)).empty() || !engine::value::truthy(*it));
    services::DeepSeekAPI* api = e_.deepseek ? e_.deepseek->api() : nullptr;
    if (!inputs || api == nullptr || !ai_on) {
        e_.log("ℹ️ 尺寸规格自定义名保持原样");
        return true;
    }
    std::vector<std::string> names;
    for (const auto& r : active) names.push_back(r.custom);
    std::optional<std::vector<std::string>> lines;
    try {
        lines = api->translate_sku_custom_names_to_english(names, 20);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
    }
    int written = 0;
    // Answers belong to rows by position alone, so a list of another length cannot be assigned and
    // is dropped whole. After an exception lines is still empty and the names stay as they were.
    if (lines && lines->size() == names.size()) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string line = text::trim((*lines)[i]);
            if (line.empty() || line == names[i]) continue;
            if (e_.dom_probes()._input_gform_value(active[i].input, line, 0)) {
                ++written;
                e_.log("  ✅ 尺寸规格「" + text::char_prefix(names[i], 24) + "」→ " + line, LogLevel::Success);
            }
        }
    }
    if (written > 0)
        e_.log("✅ 尺寸规格自定义名已 AI 填写 " + std::to_string(written) + " 行", LogLevel::Success);
    else
        e_.log("ℹ️ 尺寸规格 AI 未改写，自定义名保持原样");
    return true;
}

}  // namespace quorrel::sku
