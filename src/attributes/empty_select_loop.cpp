/*
 * Fills the empty dropdowns of an attribute form one per iteration until none is left, the
 * iteration cap is reached or an error ends the loop. Each iteration reads the page afresh into
 * Candidate records, through one script or else through single queries, and takes the first whose
 * title has not failed before. That one goes to the material, d-selector or plain fill, and a
 * choice made by the last two is passed on for learning. Checkbox groups are handled when no
 * dropdown is left, after a failed fill and once more at the end. Processed counts, failed titles
 * and the cap live only within one call, while facts about a select are cached in its Candidate
 * for one iteration.
 */
#include "attributes/empty_select_loop.h"

#include "attributes/fill_helpers.h"
#include "attributes/record_fields.h"
#include "foundation/ant_select.h"
#include "foundation/automation_aborted.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace quorrel::attributes {

using engine::LogLevel;
using webdriver::By;

namespace {

// Appended directly to a container XPath, so it matches descendants of that container. One checked
// box anywhere inside a group takes the whole group out of the result.
constexpr const char* kUntickedGroups =
    "//div[contains(@class,'ant-checkbox-group')][not(.//span[contains(@class,'ant-checkbox-checked')])]";
// Matches the bare prompt only, ignoring surrounding whitespace. This and the looser form below
// serve the mapped-only sweep; the loop itself uses the step's own locators.
constexpr const char* kPlaceholderExact =
    "//span[contains(@class, 'ant-select-selection-placeholder') and normalize-space(text())='请选择']";
// Also accepts a longer prompt that contains the words, such as 请选择颜色, which the exact form
// rejects.
constexpr const char* kPlaceholderLoose =
    "//span[contains(@class, 'ant-select-selection-placeholder') and contains(text(), '请选择')]";

// A step that is no object, a missing key and a value of another type all read as an empty string,
// so a number given as a locator counts as no locator.
std::string str_field(const Json& step, const char* key) {
    if (!step.is_object()) return "";
    auto it = step.find(key);
    return it != step.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string python_bool(bool b) { return b ? "True" : "False"; }

// The select container of a placeholder (argument 0): its nearest ant-select ancestor up to five
// levels up, else null.
const char* const kSelectOfJs =
    "var el = arguments[0];"
    "for (var i = 0; i < 5 && el; i++) { el = el.parentElement;"
    "  if (el && String(el.className || '').indexOf('ant-select') >= 0) return el; }"
    "return null;";

// Arguments: locator, fallback locator (after the still-empty test, the row finder and the
// percentage test). Every element match of the locator (else of the fallback) whose select still
// shows no value, with its label, select container (up to five levels up), row, material shape
// (a flex-y-center ancestor holding a select and a percentage input) and d-selector shape.
const char* const kLoopPassScript = R"JS(
function __selectOf(ph) {
%SELECT_OF%
}
function __rowOf() {
%ROW_OF%
}
function __all(xp) {
  var r = document.evaluate(xp, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null), out = [];
  for (var i = 0; i < r.snapshotLength; i++) { var n = r.snapshotItem(i); if (n.nodeType === 1) out.push(n); }
  return out;
}
var found = __all(arguments[0]);
if (!found.length && arguments[1]) found = __all(arguments[1]);
var out = [];
for (var i = 0; i < found.length; i++) {
  var ph = found[i];
  if (!__stillEmpty(ph)) continue;
  var container = __selectOf(ph);
  var row = __rowOf(ph), label = '';
  if (row) { var l = row.querySelector('span.attr-label') || row.querySelector('.attr-label'); label = l ? String(l.innerText || '').trim() : ''; }
  var material = false;
  el = ph;
  for (var m = 0; m < 22 && el && !material; m++) { el = el.parentElement;
    if (el && String(el.className || '').indexOf('flex-y-center') >= 0 && el.querySelector('.ant-select') && hasPct(el)) material = true; }
  out.push({ph: ph, container: container, row: row, label: label, material: material,
            dSelector: !!(row && row.querySelector('div.d-selector, .in-selector'))});
}
return out;
)JS";

// The text of an element as shown (empty when it is not rendered).
const char* const kLoopVisFn =
    "const __vis = (el) => { if (!el) return ''; try { if (!el.getClientRects || !el.getClientRects().length) return ''; }"
    " catch (e) { return ''; } return String(el.innerText || '').trim(); };\n";

}  // namespace

// With n = 1 the formula gives max(29, 41) = 41, at n = 5 both terms are 45, n = 10 gives 65, and
// from n = 44 (201) the limit of 200 applies. That limit binds the formula only; a number set in
// the step may go beyond it.
int EmptySelectLoop::iteration_cap(const Json& step, int n) {
    const int formula = std::min(std::max(4 * n + 25, n + 40), 200);
    if (!step.is_object()) return formula;
    auto it = step.find("max_loop_iterations");
    if (it == step.end() || it->is_null()) return formula;
    // Clamped into 1..INT_MAX before the cast: a larger number would wrap round to a negative cap.
    constexpr long long kMaxCap = std::numeric_limits<int>::max();
    // Has to come before the signed test, which is also true for unsigned values: a number above
    // the signed 64-bit range would turn negative there and end up as a cap of 1.
    if (it->is_number_unsigned())
        return static_cast<int>(std::clamp<unsigned long long>(it->get<unsigned long long>(), 1, kMaxCap));
    // Negative numbers arrive here and are raised to 1, so the loop gets at least one iteration.
    if (it->is_number_integer()) return static_cast<int>(std::clamp<long long>(it->get<long long>(), 1, kMaxCap));
    if (it->is_number()) {
        // Fractions are cut toward zero before the clamp: 12.7 gives 12, and 0.9 gives 0, which
        // becomes 1. Infinity and NaN fall back to the formula, since casting them to int would be
        // undefined.
        const double v = std::trunc(it->get<double>());
        if (!std::isfinite(v)) return formula;
        return static_cast<int>(std::clamp(v, 1.0, static_cast<double>(kMaxCap)));
    }
    if (it->is_string()) {
        const std::string t = text::trim(it->get<std::string>());
        // Only an optional sign followed by digits counts as a number; texts such as "12.5" or
        // "20x" use the formula.
        if (t.empty() || !text::regex_full_match(t, R"([+-]?\d+)")) return formula;
        if (t[0] == '-') return 1;
        const std::string digits = t.substr(t[0] == '+' ? 1 : 0);
        // Counts digits after the leading zeros. More than 18 of them could overflow stoll, which
        // would throw, and are beyond INT_MAX anyway, so the largest cap is returned at once. A
        // text of zeros only passes this test and is clamped to 1 below.
        if (digits.find_first_not_of('0') != std::string::npos && digits.size() - digits.find_first_not_of('0') > 18) return kMaxCap;
        return static_cast<int>(std::clamp<long long>(std::stoll(digits), 1, kMaxCap));
    }
    // Reached by the remaining types, such as booleans, arrays and objects.
    return formula;
}

// Every fact is set on the returned candidates, even when the page had none: a missing label
// becomes an empty string and a missing container or row an empty handle. The accessors below
// therefore do not ask the page again for candidates that come from here.
std::optional<std::vector<EmptySelectLoop::Candidate>> EmptySelectLoop::read_pass(const std::string& locator,
                                                                                   const std::string& fallback) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    // Assembled once and reused by later calls. The row and select snippets are function bodies
    // that read arguments[0], so wrapping them in __rowOf and __selectOf makes that the
    // placeholder passed in instead of the script's own first argument, the locator.
    static const std::string script = std::string(kLoopVisFn) + PageWidgets::STILL_EMPTY_JS + AttrFormRows::PERCENT_TEST_JS +
                                      text::replace_all(text::replace_all(kLoopPassScript, "%ROW_OF%", AttrFormRows::ROW_OF_JS),
                                                        "%SELECT_OF%", kSelectOfJs);
    // An empty fallback is passed as it is; the script treats the empty string as false and does
    // not evaluate it as an XPath.
    auto r = d->execute(script, {locator, fallback});
    if (!r || !r->is_list()) return std::nullopt;
    std::vector<Candidate> out;
    for (const auto& item : r->items()) {
        auto ph = item["ph"].element();
        // One entry without a usable placeholder rejects the whole pass, so the caller switches to
        // the single queries instead of working on a partial list.
        if (!ph) return std::nullopt;
        Candidate c;
        c.ph = *ph;
        c.label = text::trim(item["label"].text());
        c.container = item["container"].element().value_or(Element{});
        c.row = item["row"].element().value_or(Element{});
        c.material_structure = item["material"].truthy();
        c.d_selector = item["dSelector"].truthy();
        out.push_back(std::move(c));
    }
    return out;
}

// Reads the label at most once per candidate. The reference points into the candidate and is valid
// only while that candidate lives.
const std::string& EmptySelectLoop::label_of(Candidate& c) {
    if (!c.label) c.label = rows_._get_form_item_label_text_from_placeholder(c.ph);
    return *c.label;
}

const Element& EmptySelectLoop::container_of(Candidate& c) {
    if (!c.container) {
        // Set before the query so that a failed or empty answer is remembered as "none found" and
        // not asked for again.
        c.container = Element{};
        if (auto d = engine_.driver()) {
            auto r = d->execute(kSelectOfJs, {c.ph});
            if (r && r->element()) c.container = *r->element();
        }
    }
    return *c.container;
}

const Element& EmptySelectLoop::row_of(Candidate& c) {
    if (!c.row) c.row = rows_._find_form_item_row_from_placeholder(c.ph);
    return *c.row;
}

// Climbs from the placeholder only when the pass left the fact open; a false from the page script
// is an answer too and is kept.
bool EmptySelectLoop::material_structure_of(Candidate& c) {
    if (!c.material_structure) c.material_structure = rows_._row_looks_like_material_composition(c.ph);
    return *c.material_structure;
}

bool EmptySelectLoop::d_selector_of(Candidate& c) {
    if (!c.d_selector) {
        // Without a row there is nothing to inspect, and the select is then treated as a plain
        // one.
        const Element& row = row_of(c);
        c.d_selector = !row.empty() && rows_._row_uses_d_selector(row);
    }
    return *c.d_selector;
}

void EmptySelectLoop::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

void EmptySelectLoop::escape_body() { (void)engine_.page_widgets().escape_body(); }

// The fallback is tried only when the main locator worked and matched nothing. A failing main
// query ends the call with no list, which callers can tell apart from an empty list.
std::optional<std::vector<Element>> EmptySelectLoop::query(const std::string& locator, const std::string& fallback,
                                                           std::string* error) {
    auto d = engine_.driver();
    if (!d) {
        if (error) *error = "浏览器未连接";
        return std::nullopt;
    }
    auto first = d->find_all(By::xpath(locator));
    if (!first) {
        if (error) *error = first.error().message;
        return std::nullopt;
    }
    // An empty list is a valid answer here: it means no match and no fallback to try.
    if (!first->empty() || fallback.empty()) return *first;
    auto second = d->find_all(By::xpath(fallback));
    if (!second) {
        if (error) *error = second.error().message;
        return std::nullopt;
    }
    return *second;
}

// Without required_only this is a plain count of matches, optional groups included, as used for
// the size of the job. With it each group is checked on the page, as the verdict needs. No browser
// or a failed query counts as 0.
int EmptySelectLoop::count_unticked_groups(const std::string& cb_root, bool required_only) {
    auto d = engine_.driver();
    if (!d) return 0;
    auto r = d->find_all(By::xpath(cb_root + kUntickedGroups));
    if (!r) return 0;
    if (!required_only) return static_cast<int>(r->size());
    auto& widgets = engine_.page_widgets();
    int count = 0;
    for (const auto& group : *r) {
        try {
            if (widgets._is_required_attr_checkbox_group(group)) ++count;
        } catch (const AutomationAborted&) {
            // Rethrown ahead of the general handler so that a stop of the run leaves this loop.
            // Other errors only leave the one group out of the count.
            throw;
        } catch (const std::exception&) {
        }
    }
    return count;
}

// Takes the first in the given order and ignores the step; there is no result only for an empty
// list.
std::optional<Element> EmptySelectLoop::_pick_placeholder_for_empty_select_loop(const std::vector<Element>& placeholders, const Json&) {
    if (placeholders.empty()) return std::nullopt;
    return placeholders.front();
}

bool EmptySelectLoop::loop_fill_empty_selects(const Json& step) {
    auto d = engine_.driver();
    if (!d) return false;
    std::string step_name = text::trim(str_field(step, "name"));
    if (step_name.empty()) step_name = "未命名步骤";
    const bool skip_if_not_found = flag_of(step, "skip_if_not_found");
    const std::string scope_root = rows_._attr_container_xpath_for_loop(step);
    const bool hosted = engine_.mode_key == "full" || engine_.mode_key == "haituo";
    // In the full and haituo modes checkbox groups are looked for in the required area and not in
    // the step's own scope. The learning flush still uses the step's scope.
    const std::string cb_root = hosted ? AttrFormRows::REQUIRED_AREA : scope_root;
    std::string locator = str_field(step, "locator");
    std::string fallback = text::trim(str_field(step, "fallback_locator"));
    const bool only_mapped = flag_of(step, "optional_empty_select_only_if_mapped");
    const bool need_numeric = values_._empty_attr_rules_need_numeric_unit_pass(step);

    // The mapped-only sweep takes over completely and its result is the step's result; nothing
    // below runs for such a step.
    if (only_mapped) {
        const auto roots = values_._attr_numeric_unit_scan_roots(step, hosted, scope_root, true);
        return mapped_._run_pop_product_attrs_mapped_select_fast(step, cb_root, need_numeric, roots,
                                                                                 cb_root + kPlaceholderExact,
                                                                                 cb_root + kPlaceholderLoose, hosted);
    }
    const auto scan_roots = values_._attr_numeric_unit_scan_roots(step, hosted, scope_root, false);

    // The implicit wait stays at 0 for the whole action and is back at its normal value on every
    // exit, errors and stops included.
    auto zero = engine_._dom_probe_zero_implicit_wait();

    engine_.log("🔍 开始查找所有空值选择框...");
    engine_.log("   定位器: " + text::char_prefix(locator, 100) + "...");
    std::vector<Element> placeholders;
    auto first = d->find_all(By::xpath(locator));
    if (first) {
        placeholders = *first;
        if (placeholders.empty() && !fallback.empty()) {
            engine_.log("   主定位器未找到，尝试备用定位器...");
            if (auto second = d->find_all(By::xpath(fallback))) placeholders = *second;
        }
    } else {
        // Used only when the direct query reported an error, not when it matched nothing. Main and
        // fallback locator each get a short search of their own.
        placeholders = engine_.find_elements_safe(locator, 0.2);
        if (placeholders.empty() && !fallback.empty()) placeholders = engine_.find_elements_safe(fallback, 0.2);
    }
    const int empty_groups = count_unticked_groups(cb_root);
    // Decides on the raw matches before anything is filled. An empty form is a failure unless the
    // step allows skipping.
    if (placeholders.empty() && empty_groups == 0) {
        if (skip_if_not_found) {
            engine_.log("⏭️ 跳过步骤【" + step_name + "】（无下拉空值且无未勾选的多选组）");
            return true;
        }
        engine_.log("❌ 未找到空值选择框", LogLevel::Error);
        return false;
    }
    // Counts raw matches, before the test for selects that already show a value, plus unticked
    // groups of both kinds. Three placeholders and two groups give n = 5 and so a default cap of
    // 45.
    const int n = static_cast<int>(placeholders.size()) + empty_groups;
    engine_.log("✅ 找到 " + std::to_string(placeholders.size()) + " 个下拉空值、" + std::to_string(empty_groups) +
                " 个未勾选多选组，开始循环处理...");
    for (size_t i = 0; i < placeholders.size() && i < 5; ++i) {
        std::string t;
        // WebDriver returns rendered text only, so a hidden placeholder gives an empty string;
        // textContent supplies its words for the log.
        if (auto r = placeholders[i].text(); r && !text::trim(*r).empty()) t = *r;
        else if (auto p = placeholders[i].property("textContent"); p && p->is_string()) t = p->get<std::string>();
        engine_.log("   空值选择框 " + std::to_string(i + 1) + ": " + text::char_prefix(text::trim(t), 50));
    }
    const int cap = iteration_cap(step, n);
    engine_.log("   本轮最大循环次数: " + std::to_string(cap) + "（初始空框约 " + std::to_string(n) + " 个）");

    // Wholly unticked required groups left under the checkbox root fail the step, or skip it with
    // skip_if_not_found; none: no verdict. An optional group nobody ticks is no fault of the form.
    auto groups_left_verdict = [&]() -> std::optional<bool> {
        // Counted afresh on each call, because groups may have been ticked since the count at the
        // start.
        const int groups_left = count_unticked_groups(cb_root, true);
        if (groups_left == 0) return std::nullopt;
        engine_.log("⚠️ 仍有 " + std::to_string(groups_left) + " 组必填多选（复选框）整组未勾选，请人工检查页面或权限", LogLevel::Warning);
        if (skip_if_not_found) {
            engine_.log("⏭️ 跳过步骤【" + step_name + "】（多选组未勾选且已设 skip_if_not_found）");
            return true;
        }
        return false;
    };
    // The finish once no placeholder is left: learning flushed, then the same group check as
    // after the loop, so that an unticked group is never reported as done.
    auto finish = [&](const std::string& success_line) {
        // Flushed before the verdict, so what was learned is kept even when an unticked group
        // makes the step fail.
        rules_._finalize_empty_attr_loop_learning(scope_root, step);
        if (auto verdict = groups_left_verdict()) return *verdict;
        engine_.log(success_line, LogLevel::Success);
        return true;
    };
    // A stop of the run ends the loop between iterations (the scope restores the wait).
    const bool stoppable = engine_.is_running.load();
    int processed = 0;
    // The first numeric pass adds to the same total as the dropdowns, so the step can succeed on
    // filled number rows alone.
    if (need_numeric) processed += values_._run_attr_numeric_unit_pass(scan_roots, step);
    auto& widgets = engine_.page_widgets();
    std::set<std::string> failed_titles;
    int iteration = 0;
    while (iteration < cap) {
        ++iteration;
        // The running flag was sampled once before the loop. A call made while it was already
        // false leaves this check out for all of its iterations.
        if (stoppable) engine_._abort_if_stopped();
        engine_.log("🔄 第 " + std::to_string(iteration) + " 轮循环，已处理 " + std::to_string(processed) + " 个...");
        // Gives the page a moment to settle after the previous fill; the first iteration has
        // nothing to wait for.
        if (iteration > 1) pause(0.05);
        // One script reads the pass; where it cannot answer, the same reads one by one.
        std::vector<Candidate> phs;
        if (auto pass = read_pass(locator, fallback)) {
            phs = std::move(*pass);
        } else {
            std::vector<Element> found;
            std::string query_error;
            if (auto q = query(locator, fallback, &query_error)) found = *q;
            else engine_.log("⚠️ 查找空值选择框时出错: " + query_error, LogLevel::Warning);
            // Only the placeholder is set here; label, container, row and shapes stay open and are
            // read one by one when the code below asks for them.
            for (auto& ph : rows_._filter_truly_empty_placeholders(found)) phs.push_back(Candidate{std::move(ph)});
        }
        // A title that could not be filled stays empty on the page and would be picked first again
        // in every iteration. Titles are compared in normalised form, so a second row with the
        // same title is left out as well.
        if (!failed_titles.empty()) {
            std::vector<Candidate> kept;
            for (auto& c : phs) {
                const std::string t = AttrRules::_normalize_attr_label_match_text(label_of(c));
                if (!failed_titles.count(t)) kept.push_back(std::move(c));
            }
            phs = std::move(kept);
            if (phs.empty())
                engine_.log("ℹ️ 剩余空值下拉均无法自动选填（已跳过 " + std::to_string(failed_titles.size()) + " 项），结束循环");
        }
        if (phs.empty()) {
            // Runs only once no dropdown is left to try. When groups were ticked the page is read
            // again before finishing, as another empty select may show by then.
            const int cb = snapshot_._process_unchecked_checkboxes(cb_root, step);
            if (cb > 0) {
                processed += cb;
                engine_.log("✅ 已处理 " + std::to_string(cb) + " 组必填多选（复选框），继续检查是否还有空项…");
                pause(0.08);
                continue;
            }
            return finish("✅ 所有空值选择框已处理完成（共处理 " + std::to_string(processed) + " 个）");
        }
        engine_.log("📊 当前还有 " + std::to_string(phs.size()) + " 个空值选择框待处理");
        try {
            std::vector<Element> shown;
            for (const auto& c : phs) shown.push_back(c.ph);
            // Dereferenced without a test because phs cannot be empty here: the branch above
            // either continues or returns.
            const Element picked = *_pick_placeholder_for_empty_select_loop(shown, step);
            Candidate* chosen = &phs.front();
            for (auto& c : phs)
                if (c.ph == picked) {
                    chosen = &c;
                    break;
                }
            const Element ph = chosen->ph;
            if (container_of(*chosen).empty()) {
                engine_.log("⚠️ 无法找到选择框容器，跳过", LogLevel::Warning);
                break;
            }
            const std::string title = label_of(*chosen);
            std::string bare;
            // Read anew for each select, so a rule setting that changes while the loop runs
            // applies from the next select on.
            if (auto it = engine_.config.find(AttrRules::SETTING); it != engine_.config.end() && it->is_string()) bare = it->get<std::string>();
            const auto mapped = AttrRules::_match_attr_rule_option(title, AttrRules::_parse_empty_attr_rules(bare));
            // Lining labels skip the material form and go straight to the ordinary fill, even when
            // their row has the material shape.
            if (!AttrRules::_is_lining_material_label(title)) {
                const bool by_title = AttrRules::_is_material_form_label(title);
                // The shape is asked for only when the title did not decide, which saves page
                // reads for candidates from the single queries.
                const bool by_structure = !by_title && material_structure_of(*chosen);
                if (by_title || by_structure) {
                    engine_.log("  🧵 材质成分块：标题='" + text::char_prefix(title, 100) + "', 标题匹配=" + python_bool(by_title) +
                                ", 结构匹配=" + python_bool(by_structure));
                    // A false result is not final: the same placeholder goes on to the ordinary
                    // fill below.
                    if (material_._fill_material_form_from_placeholder(ph)) {
                        ++processed;
                        pause(0.06);
                        continue;
                    }
                }
            }
            if (mapped)
                engine_.log("   使用品牌信息映射: 「" + text::char_prefix(title, 40) + "…」→ 选项含「" + *mapped + "」");
            engine_.log("🖱️ 填选第 " + std::to_string(processed + 1) + " 个空值下拉…");
            // A wrapped select is committed before its dropdown closes: the quick path's ESC
            // would undo a fresh pick there.
            const Element row = row_of(*chosen);
            std::string result;
            if (d_selector_of(*chosen)) {
                // Checked again because the page was read at the start of the iteration and a
                // material attempt may have come in between. An empty mapping text stands for "no
                // rule".
                result = widgets._ant_select_placeholder_still_empty(ph) ? selects_._fill_d_selector_attr_row(row, ph, mapped.value_or(""))
                                                                         : "already-filled";
            } else {
                result = widgets._fast_fill_empty_select_from_placeholder(ph, mapped, false);
            }
            // Neither counted nor learned, since no choice was made here. The iteration is still
            // used up, so the cap also bounds repeats of this case.
            if (result == "already-filled") continue;
            if (!result.empty()) {
                ++processed;
                engine_.log("✅ 已选择第 " + std::to_string(processed) + " 个选项: " + result, LogLevel::Success);
                // The learning gets the chosen option and whether a rule had already supplied it,
                // so a mapped pick can be told from an automatic one.
                rules_._learn_empty_attr_after_auto_select(title, result, mapped.has_value(), false, true, true);
                continue;
            }
            engine_.log("⚠️ 未找到下拉选项", LogLevel::Warning);
            // An untitled select is not remembered: its empty key would shut out every other
            // untitled select too. It may be tried again, bounded by the cap.
            if (!text::trim(title).empty()) failed_titles.insert(AttrRules::_normalize_attr_label_match_text(title));
            escape_body();
            pause(0.03);
            std::vector<Element> again;
            // Looks again after the failed attempt, this time at raw matches without the emptiness
            // test. With no match left, groups are ticked and the loop goes round once more, or
            // the step finishes.
            if (auto q = query(locator, fallback)) again = *q;
            if (again.empty()) {
                if (snapshot_._process_unchecked_checkboxes(cb_root, step) > 0) continue;
                return finish("✅ 确认所有空值选择框已处理完成（共处理 " + std::to_string(processed) + " 个）");
            }
            // The loop condition would end the loop here as well; this branch puts the reason in
            // the log and goes straight to the closing passes.
            if (iteration >= cap) {
                engine_.log("⚠️ 已达到最大循环次数（" + std::to_string(cap) + "），停止处理", LogLevel::Warning);
                break;
            }
            (void)snapshot_._process_unchecked_checkboxes(cb_root, step);
            engine_.log("⚠️ 仍有 " + std::to_string(again.size()) + " 个空值选择框，但无法选择选项，跳过当前选择框继续下一个",
                        LogLevel::Warning);
        } catch (const AutomationAborted&) {
            // A stop must leave the whole action and not be logged as a fault of one select, so it
            // is passed on before the general handler.
            throw;
        } catch (const std::exception& e) {
            // Another error ends the loop but not the step: the closing passes still run, and the
            // result depends on what was filled until then.
            engine_.log(std::string("⚠️ 处理空值选择框时出错: ") + e.what(), LogLevel::Warning);
            break;
        }
    }

    // Runs again because number rows may have appeared or changed with the selects just filled.
    // Its count can still turn the result into a success.
    if (need_numeric) processed += values_._run_attr_numeric_unit_pass(scan_roots, step);
    rules_._finalize_empty_attr_loop_learning(scope_root, step);
    // Taken before the last ticking of checkboxes, so it describes the dropdowns as the loop and
    // the numeric pass left them.
    std::vector<Element> left;
    if (auto q = query(locator, fallback)) left = *q;
    const bool ticked = snapshot_._process_unchecked_checkboxes(cb_root, step) > 0;
    // Comes before the success tests: a required group left unticked decides the result even when
    // many dropdowns were filled.
    if (auto verdict = groups_left_verdict()) return *verdict;
    // One filled item or one ticked group is enough for success, even if some dropdowns are still
    // empty. The tests below are reached only when nothing at all was done.
    if (processed > 0 || ticked) {
        engine_.log("✅ 循环处理完成，共处理 " + std::to_string(processed) + " 个空值选择框", LogLevel::Success);
        return true;
    }
    if (left.empty()) {
        engine_.log("✅ 所有空值选择框已处理完成（共处理 " + std::to_string(processed) + " 个）", LogLevel::Success);
        return true;
    }
    if (skip_if_not_found) {
        engine_.log("⏭️ 跳过步骤【" + step_name + "】（仍有空值选择框但无法处理）");
        return true;
    }
    engine_.log("❌ 未能处理任何空值选择框", LogLevel::Error);
    return false;
}

}  // namespace quorrel::attributes
