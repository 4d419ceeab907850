// The reading actions 获取文本 and 获取属性: texts and attributes of the ERP page stored in the
// product record under the step's name, with the behaviours keyed on step names (the detail
// editor's source, the title wait and its optimisation, price collection, hand-offs to the
// image and SKU collectors).
#include "engine/automation_engine.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "engine/generic_actions.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace quorrel::engine {

namespace {


// Cuts a locator list at each bar and trims the parts. An XPath union is cut too: //a | //b
// becomes two locators tried in turn. Blank parts are dropped unless the caller needs the original
// positions.
std::vector<std::string> bar_parts(const std::string& text, bool keep_empty = false) {
    std::vector<std::string> out;
    for (const std::string& p : text::split(text, "|")) {
        std::string t = text::trim(p);
        if (!t.empty() || keep_empty) out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::string> read_text(AutomationEngine& e, const std::string& xpath, double wait) {
    auto b = e.browser;
    if (!b || text::trim(xpath).empty()) return std::nullopt;
    return b->get_element_text(Locator::by_xpath(xpath), wait);
}

// A script's text answer, or nothing (errors included).
std::optional<std::string> script_text(AutomationEngine& e, const std::string& script) {
    auto d = e.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(script);
    if (!r) return std::nullopt;
    // The page scripts answer null when they find nothing usable; null is not a string, so it
    // becomes an empty optional and the caller goes on to its next source. An empty string would
    // still count as an answer.
    const Json j = r->json();
    if (!j.is_string()) return std::nullopt;
    return j.get<std::string>();
}

// ------------------------------------------------------------------------------------ detail source

const char* const kCkeditorJs = R"JS(
try {
  if (typeof CKEDITOR === 'undefined' || !CKEDITOR.instances) return null;
  for (var k in CKEDITOR.instances) {
    var d = CKEDITOR.instances[k].getData ? CKEDITOR.instances[k].getData() : '';
    if (d && (d.indexOf('detailmodule') >= 0 || d.length > 500)) return d;
  }
} catch (e) {}
return null;
)JS";

// Applies the same test as the CKEditor script: an editor's content is taken if it contains
// detailmodule or is longer than 500 characters. Short content of some other editor on the page is
// passed over, and null sends the caller to the next source.
const char* const kTinymceJs = R"JS(
try {
  if (typeof tinymce === 'undefined' || !tinymce.editors) return null;
  var eds = tinymce.editors;
  for (var i = 0; i < eds.length; i++) {
    var d = eds[i].getContent ? eds[i].getContent() : '';
    if (d && (d.indexOf('detailmodule') >= 0 || d.length > 500)) return d;
  }
} catch (e) {}
return null;
)JS";

// Reads the live value first and the value attribute only if that is blank. The result needs more
// than 100 characters and either detailmodule or a div, so a short placeholder text is not taken
// for the description.
const char* const kCkeditorTextareaJs = R"JS(
var t = document.querySelector('textarea[id^="ckeditor"]');
if (!t) return null;
var v = String(t.value || '').trim();
if (!v) v = String(t.getAttribute('value') || '').trim();
if (v.length > 100 && (v.indexOf('detailmodule') >= 0 || v.indexOf('<div') >= 0)) return v;
return null;
)JS";

// Looks through the main document and then the frames whose document the page may access; the
// first document with a usable text wins. Within a document a module marker outranks visibility
// and length: a hidden text of 400 characters with detailmodule_html is chosen before a visible
// one of 3000 without it. Next come the longest visible candidate and the first hidden one over
// 200 characters. Last, the main document's cke_source textareas are tried, with more than 100
// characters required.
const char* const kTextareaScanJs = R"JS(
function docs() {
  var out = [document];
  var frames = document.querySelectorAll('iframe, frame');
  for (var i = 0; i < frames.length; i++) {
    try { if (frames[i].contentDocument) out.push(frames[i].contentDocument); } catch (e) {}
  }
  return out;
}
function pick(doc) {
  var tas = doc.querySelectorAll('textarea');
  var cands = [];
  for (var i = 0; i < tas.length; i++) {
    var v = String(tas[i].value || '').trim();
    if (v.length < 50 || v.indexOf('<') < 0) continue;
    if (!(v.indexOf('<div') >= 0 || v.indexOf('<img') >= 0 || v.indexOf('<p>') >= 0 || v.indexOf('detailmodule') >= 0)) continue;
    var r = tas[i].getBoundingClientRect();
    cands.push({v: v, visible: !!tas[i].offsetParent && r.width > 0});
  }
  var marker = function (c) { return c.v.indexOf('detailmodule_text') >= 0 || c.v.indexOf('detailmodule_html') >= 0; };
  for (var j = 0; j < cands.length; j++) if (cands[j].visible && marker(cands[j])) return cands[j].v;
  for (var k = 0; k < cands.length; k++) if (marker(cands[k])) return cands[k].v;
  var best = null;
  for (var m = 0; m < cands.length; m++) if (cands[m].visible && (!best || cands[m].v.length > best.length)) best = cands[m].v;
  if (best) return best;
  for (var n = 0; n < cands.length; n++) if (cands[n].v.length > 200) return cands[n].v;
  return null;
}
var ds = docs();
for (var d = 0; d < ds.length; d++) {
  try { var got = pick(ds[d]); if (got) return got; } catch (e) {}
}
var src = document.querySelectorAll('textarea.cke_source');
for (var s = 0; s < src.length; s++) {
  var sv = String(src[s].value || '').trim();
  if (sv.length > 100) return sv;
}
return null;
)JS";

const char* const kCkeSourceValueJs = R"JS(
var t = document.querySelector('textarea.cke_source');
return t ? String(t.value || '') : null;
)JS";

// Only reads the page, to describe its editors, textareas and frames in the log when no source was
// found. The throw sends a frame without an accessible document to the same message as one that
// raises an error.
const char* const kDetailDiagnosisJs = R"JS(
var parts = [];
if (typeof CKEDITOR === 'undefined') parts.push('CKEDITOR: 不存在');
else { var names = []; for (var k in (CKEDITOR.instances || {})) names.push(k); parts.push('CKEDITOR: ' + (names.length ? names.join(',') : '无实例')); }
if (typeof tinymce === 'undefined') parts.push('tinymce: 不存在');
else { var ids = []; var eds = tinymce.editors || []; for (var i = 0; i < eds.length; i++) ids.push(eds[i].id); parts.push('tinymce: ' + (ids.length ? ids.join(',') : '无实例')); }
function describe(doc, prefix) {
  var tas = doc.querySelectorAll('textarea');
  for (var i = 0; i < tas.length; i++) {
    var v = String(tas[i].value || '').trim();
    parts.push(prefix + 'textarea#' + i + ' id=' + (tas[i].id || '') + ' class=' + String(tas[i].className || '').slice(0, 40) +
      ' len=' + v.length + ' pre=' + v.slice(0, 60).replace(/\n/g, ' '));
  }
  parts.push(prefix + 'cke_source count=' + doc.querySelectorAll('textarea.cke_source').length);
}
describe(document, 'main:');
var frames = document.querySelectorAll('iframe, frame');
for (var f = 0; f < frames.length; f++) {
  try { if (!frames[f].contentDocument) throw 0; describe(frames[f].contentDocument, 'iframe' + f + ':'); }
  catch (e) { parts.push('iframe' + f + ': 无法访问'); }
}
return parts.join(' | ');
)JS";

// The marker or an HTML fragment is enough at any length, while plain text needs more than 500
// characters: 500 is refused and 501 accepted. That length is counted in characters after
// trimming.
bool accepted_detail_text(const std::string& t) {
    if (text::trim(t).empty()) return false;
    if (text::contains(t, "detailmodule")) return true;
    if (text::contains(t, "<") && (text::contains(t, "div") || text::contains(t, "img") || text::contains(t, "p>"))) return true;
    return text::char_length(text::trim(t)) > 500;
}

// Works from the most direct source to the most general: editor APIs, textareas read by script,
// XPath locators, frames, and a last read without conditions. The first acceptable text is
// returned at once, so a slow stage is reached only when the quicker ones gave nothing. When all
// fail, a page description is logged and the step fails.
std::optional<std::string> read_detail_source(AutomationEngine& e, const StepCall& c) {
    e.clock().sleep(1);
    if (auto v = script_text(e, kCkeditorJs)) {
        e.log("   使用 CKEDITOR.instances.getData() 成功", LogLevel::Info);
        return v;
    }
    if (auto v = script_text(e, kTinymceJs)) {
        e.log("   使用 tinymce.getContent() 成功", LogLevel::Info);
        return v;
    }
    if (auto v = script_text(e, kCkeditorTextareaJs)) {
        e.log("   使用 textarea[id^=ckeditor] 获取成功", LogLevel::Info);
        return v;
    }
    if (auto v = script_text(e, kTextareaScanJs)) {
        e.log("   使用JS获取详情描述 textarea（含 detailmodule_text 或 HTML）", LogLevel::Info);
        return v;
    }
    // Raises short waits for the XPath reads: a step wait of 2 becomes 5, while 8 stays 8. It is
    // passed to each read in turn, so a page without any of these elements can take several times
    // as long.
    const double w5 = std::max(c.wait, 5.0);
    std::vector<std::string> locators = {c.locator, c.fallback_locator,
                                         "//textarea[contains(@id, 'ckeditor')]",
                                         "//textarea[contains(@class, 'cke_source')]",
                                         "//textarea[@role='textbox' and contains(@class, 'cke_source')]",
                                         "//textarea[contains(@aria-label, '所见即所得') or contains(@title, '所见即所得')]",
                                         "//div[contains(@class, 'cke_contents')]//textarea",
                                         "//div[contains(@id, 'cke_') and contains(@id, '_contents')]//textarea"};
    // The text of the last locator read stands when none qualifies.
    std::optional<std::string> last;
    for (size_t i = 0; i < locators.size(); ++i) {
        if (text::trim(locators[i]).empty()) continue;
        auto t = read_text(e, locators[i], w5);
        last = t;
        if (!t || !accepted_detail_text(*t)) continue;
        const bool by_marker = !text::trim(*t).empty() &&
                               (text::contains(*t, "detailmodule") || (text::contains(*t, "<") && (text::contains(*t, "div") || text::contains(*t, "img") || text::contains(*t, "p>"))));
        if (by_marker && i >= 2) e.log("   使用定位器: " + text::char_prefix(locators[i], 50) + "...", LogLevel::Info);
        return t;
    }
    // A text that failed the test but is not empty ends the search here, before the frames are
    // entered.
    if (last && !last->empty()) return last;
    // Frames, one by one; the session returns to the main document after each.
    if (auto d = e.driver()) {
        auto frames = d->find_all(webdriver::By::xpath("//iframe | //frame"));
        const size_t n = frames ? frames->size() : 0;
        for (size_t idx = 0; idx < n; ++idx) {
            try {
                // Handles found before a frame switch may be stale, so the frames are searched
                // again for each index. The count from the first search is kept, and the loop ends
                // if the page now has fewer.
                auto again = d->find_all(webdriver::By::xpath("//iframe | //frame"));
                if (!again || idx >= again->size()) break;
                if (!d->switch_to_frame((*again)[idx])) continue;
                std::optional<std::string> t = read_text(e, "//textarea[contains(@class, 'cke_source')]", w5);
                if (!t || t->empty()) t = read_text(e, "//textarea", std::max(c.wait, 3.0));
                (void)d->switch_to_parent_frame();
                if (t && text::char_length(text::trim(*t)) > 100) {
                    e.log("   在 iframe[" + std::to_string(idx) + "] 内获取成功", LogLevel::Info);
                    return t;
                }
                last = t;  // a shorter text of the last frame stands
            } catch (const AutomationAborted&) {
                (void)d->switch_to_parent_frame();
                // The frame is left before the abort travels on; otherwise later lookups would
                // search inside this frame instead of the main document.
                throw;
            } catch (const std::exception&) {
                (void)d->switch_to_parent_frame();
            }
        }
    }
    if (last && !last->empty()) return last;
    if (auto v = script_text(e, kCkeSourceValueJs); v && !v->empty()) {
        e.log("   使用JS获取 textarea.value 成功", LogLevel::Info);
        return v;
    }
    if (auto d = e.driver()) {
        auto r = d->execute(kDetailDiagnosisJs);
        if (r && r->json().is_string())
            e.log("   [诊断] " + r->json().get<std::string>(), LogLevel::Warning);
        else
            e.log("   [诊断异常] " + (r ? std::string("无结果") : r.error().describe()), LogLevel::Warning);
    }
    return std::nullopt;
}

// ------------------------------------------------------------------------------------ title

void optimise_title(AutomationEngine& e, const std::string& read_text_value) {
    // Affects just the wording of the fallback message: it tells an AI call without a result from
    // AI that was not available.
    bool called = false;
    if (e.deepseek) {
        called = true;
        e.log("🤖 正在使用DeepSeek AI优化标题...", LogLevel::Info);
        try {
            std::optional<std::string> prompt;
            const std::string p = e._resolve_config_value_str("ai_title_prompt");
            if (!text::trim(p).empty()) prompt = p;
            const auto answer = e.deepseek->optimize_title(read_text_value, prompt);
            if (answer && !text::trim(*answer).empty()) {
                e.product_data["optimized_title"] = text::trim(*answer);
                e.log("✅ 优化后标题: " + text::char_prefix(text::trim(*answer), 100) + "...", LogLevel::Success);
            } else {
                std::string line = "⚠️ DeepSeek API 无有效返回（常见原因：网络不通、密钥失效、请求超时）";
                const std::string err = text::trim(e.deepseek->last_error());
                if (!err.empty()) line += "：" + text::char_prefix(err, 160);
                line += "，将用中文原标题兜底";
                e.log(line, LogLevel::Warning);
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& ex) {
            e.log(std::string("⚠️ DeepSeek优化失败: ") + ex.what(), LogLevel::Warning);
        }
    } else {
        e.log("⚠️ DeepSeek 未初始化（deepseek_enabled 关闭或组件初始化失败），将用中文原标题兜底", LogLevel::Warning);
    }
    // All paths except an abort meet here, whether the AI answered, failed or was not set up. A
    // missing or blank optimized_title becomes the trimmed original, so later steps need not
    // handle its absence.
    auto it = e.product_data.find("optimized_title");
    const bool blank = it == e.product_data.end() || it->is_null() || text::trim(value::text(*it)).empty();
    if (blank) {
        e.product_data["optimized_title"] = text::trim(read_text_value);
        e.log(called ? "ℹ️ 已用中文原标题作为 optimized_title（AI 未生效）" : "ℹ️ optimized_title 已用当前获取的标题兜底",
              LogLevel::Info);
    }
    // Runs after the fallback, so it covers the AI title and the original title alike.
    e.sku()._apply_ai_title_truncate_if_enabled();
}

// The title wait of 获取原标题: the read title, or the step's result word when none came.
std::variant<std::string, StepResult> wait_for_title(AutomationEngine& e, const StepCall& c) {
    const Json& r = c.record();
    double limit = 30;
    if (auto it = r.find("title_wait_seconds"); it != r.end() && !it->is_null() &&
                                               !(it->is_string() && text::trim(it->get<std::string>()).empty())) {
        const auto n = value::to_number(*it);
        if (!n) throw std::invalid_argument("title_wait_seconds 不是数字: " + value::text(*it));
        if (*n != 0) limit = *n;
    }
    bool fast = false;
    if (auto it = e.product_data.find("title_fetch_fast"); it != e.product_data.end()) {
        fast = value::truthy(*it);
        // The flag is used up by this read, so it speeds up one title step and the next one waits
        // normally unless it is set again.
        e.product_data.erase("title_fetch_fast");
    }
    if (fast) limit = std::min(limit, 1.5);

    std::string title = text::trim(e._read_title_input_value_js());
    if (title.empty() && !fast)
        e.log("⏳ 等待标题非空（最多 " + std::to_string(static_cast<long long>(std::llround(limit))) + "s）…", LogLevel::Info);
    // Normal waits last at least 3 seconds and fast ones between 0.6 and 1.5. The default 30 gives
    // 1.5 in fast mode; a setting of 1 gives 3 normally and 1 in fast mode; 0.2 gives 0.6 in fast
    // mode.
    const double deadline = e.clock().now() + (fast ? std::max(0.6, limit) : std::max(3.0, limit));
    std::vector<std::string> locators;
    if (!text::trim(c.locator).empty()) locators.push_back(c.locator);
    for (const std::string& p : bar_parts(c.fallback_locator)) locators.push_back(p);
    double per_locator;
    {
        // Keeps each locator read short so that the script read gets its turn often. The step wait
        // is cut to a whole number and held at 2 seconds: 10 gives 2, 1 gives 1, and 0.5 is cut to
        // 0, which stands for 2.
        const auto w = value::to_whole_number(Json(std::trunc(c.wait)));
        const double whole = w ? static_cast<double>(*w) : 0;
        per_locator = whole == 0 ? 2 : std::max(0.15, std::min(whole, 2.0));
    }
    while (title.empty() && e.clock().now() < deadline) {
        if (!e.is_running.load()) {
            e.product_data["title_fetch_ok"] = false;
            return StepResult::stopped;
        }
        title = text::trim(e._read_title_input_value_js());
        // Fast mode relies on the script read alone, since one locator read could use up its whole
        // limit of at most 1.5 seconds.
        if (title.empty() && !fast) {
            for (const std::string& loc : locators) {
                auto t = read_text(e, loc, per_locator);
                if (t && !text::trim(*t).empty()) {
                    title = text::trim(*t);
                    break;
                }
            }
        }
        if (!title.empty()) break;
        if (!e._sleep_interruptible(fast ? 0.08 : 0.12)) {
            e.product_data["title_fetch_ok"] = false;
            return StepResult::stopped;
        }
    }
    if (title.empty()) {
        e.log("⚠️ 等待标题超时，跳过标题获取与 AI 输入，保留页面原标题", LogLevel::Warning);
        e.product_data["title_fetch_ok"] = false;
        // Reported as skipped, not failed, because the page keeps the title it has and nothing is
        // stored for this step.
        return StepResult::step_skipped;
    }
    return title;
}

// The step name chooses the source: the detail editor, the title wait, or a plain read with
// fallbacks. The text is then stored under that same name, so renaming a step changes both its
// behaviour and the key under which its result is found.
StepResult get_text_action(AutomationEngine& e, const StepCall& c) {
    const std::string& name = c.step_name;
    const Json& r = c.record();
    std::optional<std::string> got;
    if (name == "详情页优化-获取源码") {
        got = read_detail_source(e, c);
    } else if (name == "获取原标题" && step_flag(r, "wait_until_title_nonempty")) {
        auto waited = wait_for_title(e, c);
        if (std::holds_alternative<StepResult>(waited)) return std::get<StepResult>(waited);
        got = std::get<std::string>(waited);
    } else {
        got = read_text(e, c.locator, c.wait);
        if (!got || got->empty()) {
            got.reset();
            for (const std::string& p : bar_parts(c.fallback_locator)) {
                auto t = read_text(e, p, c.wait);
                if (t && !text::trim(*t).empty()) {
                    got = text::trim(*t);
                    break;
                }
            }
        }
    }
    if (!got || got->empty()) {
        if (name == "获取原标题") e.product_data["title_fetch_ok"] = false;
        return StepResult::failed;
    }
    e.log("✅ 获取文本: " + text::char_prefix(*got, 100) + "...", LogLevel::Success);
    e.product_data[name] = *got;
    // Any step whose name contains 标题 goes through optimisation, but just 获取原标题 reports
    // title_fetch_ok, and it reports true only after optimise_title has returned.
    if (text::contains(name, "标题")) {
        optimise_title(e, *got);
        if (name == "获取原标题") e.product_data["title_fetch_ok"] = true;
    }
    return StepResult::ok;
}

// ------------------------------------------------------------------------------------ prices

// The texts of every match (one per element, blanks kept); nothing when none matched.
std::optional<std::vector<std::string>> read_values(AutomationEngine& e, const std::string& xpath,
                                                    const std::string& what, double wait) {
    auto b = e.browser;
    if (!b || text::trim(xpath).empty()) return std::nullopt;
    // Blank entries are asked for so that entry n belongs to the nth input; dropping them would
    // shift later prices onto the wrong rows.
    auto values = b->get_elements_attribute(Locator::by_xpath(xpath), what, wait, std::nullopt, /*include_empty=*/true);
    if (values.empty()) return std::nullopt;
    return values;
}

std::string price_list_text(const std::vector<double>& prices) {
    std::vector<std::string> parts;
    for (double p : prices) parts.push_back(value::text(Json(p)));
    return "[" + text::join(parts, ", ") + "]";
}

// Gathers raw values first and turns them into prices afterwards. Later sources run only while
// values are missing, except the hosted probe, which may replace the column. fallback_marked
// records that the values came from a no-SKU source, which later decides how a list without
// positive prices is treated.
StepResult collect_prices(AutomationEngine& e, const StepCall& c, const std::string& what) {
    auto& sku = e.sku();
    const double w = c.wait;
    const double no_sku_wait = AutomationEngine::_no_sku_fast_wait(Json(std::trunc(w)));
    const double collect_wait = e._hosted_mode_price_collect_wait(Json(std::trunc(w)));
    const bool hosted = e.mode_key == "full" || e.mode_key == "haituo";

    e.log("💰 检测到价格采集步骤，批量获取所有价格...", LogLevel::Info);
    sku._ensure_sku_mode_for_price_steps(c.locator);

    std::optional<std::vector<std::string>> values;
    bool fallback_marked = false;
    if (auto col = sku._read_virtual_render_column("零售价", {c.locator})) {
        values = *col;
        e._apply_has_sku_mode_flags();
    }
    if (hosted) {
        // The probe replaces the column when it has at least as many rows: with 40 rows read, 12
        // probed prices are ignored and 40 are taken.
        const Json probe = sku._hosted_sku_price_probe_js();
        // The probe reads the price inputs the page holds: on a list that draws only part of its
        // rows that is fewer rows than the column read above, which then stays.
        if (probe.is_object() && probe.contains("prices") && probe["prices"].is_array() && !probe["prices"].empty() &&
            (!values || probe["prices"].size() >= values->size())) {
            std::vector<std::string> v;
            for (const Json& p : probe["prices"]) v.push_back(value::text(p));
            values = v;
            e._apply_has_sku_mode_flags();
            e.log("⚡ 全托管/海托：JS 直读 name=price（跳过 XPath 等待链）", LogLevel::Info);
        }
    }
    if (!values) {
        if (e._is_no_sku_product()) {
            e.log("📦 无 SKU：直读「请输入零售价格」单框（跳过 SKU 表主定位）", LogLevel::Info);
            const auto xps = sku._no_sku_retail_price_input_xpaths();
            for (size_t i = 0; i < xps.size() && !values; ++i) {
                e.log("   无SKU定位 " + std::to_string(i + 1) + ": " + text::char_prefix(xps[i], 80) + "...", LogLevel::Info);
                if (auto v = read_values(e, xps[i], what, no_sku_wait)) {
                    values = v;
                    fallback_marked = true;
                    e.product_data["_used_fallback_locator"] = true;
                    e.log("✅ 无SKU定位 " + std::to_string(i + 1) + " 成功获取价格", LogLevel::Success);
                }
            }
        } else {
            values = read_values(e, c.locator, what, sku._page_looks_like_no_sku_price_form() ? no_sku_wait : collect_wait);
        }
    }
    if (!values && !c.fallback_locator.empty() && !fallback_marked) {
        e.log("⚠️ 主定位器未找到价格元素，尝试使用备用定位器（可能无SKU）...", LogLevel::Warning);
        // Blank parts are kept so that the logged number is the position in the configured text.
        // They cost no lookup, because read_values refuses a blank locator.
        const auto parts = bar_parts(c.fallback_locator, true);
        for (size_t i = 0; i < parts.size() && !values; ++i) {
            e.log("   尝试备用定位器 " + std::to_string(i + 1) + "/" + std::to_string(parts.size()) + ": " +
                      text::char_prefix(parts[i], 80) + "...",
                  LogLevel::Info);
            if (auto v = read_values(e, parts[i], what, 5)) {
                values = v;
                fallback_marked = true;
                e.product_data["_used_fallback_locator"] = true;
                e.log("✅ 备用定位器 " + std::to_string(i + 1) + " 成功获取价格（无SKU模式）", LogLevel::Success);
            }
        }
    }
    if (!values) {
        const auto xps = sku._sku_table_retail_price_input_xpaths();
        const auto whole = value::to_whole_number(Json(std::trunc(w)));
        // Caps each read at 8 seconds, as several patterns may be tried in turn: a step wait of 20
        // gives 8, one of 5 gives 5.
        const double table_wait = std::min(whole ? static_cast<double>(*whole) : 0.0, 8.0);
        for (size_t i = 0; i < xps.size() && !values; ++i) {
            e.log("   尝试 SKU 表零售价定位 " + std::to_string(i + 1) + ": " + text::char_prefix(xps[i], 72) + "...",
                  LogLevel::Info);
            if (auto v = read_values(e, xps[i], what, table_wait)) {
                values = v;
                e._apply_has_sku_mode_flags();
                e.log("✅ SKU 表零售价定位成功（变种勾选后动态表格）", LogLevel::Success);
            }
        }
    }
    if (!fallback_marked && !values) e.product_data.erase("_used_fallback_locator");
    // SKU table inputs on the page outweigh the way the values were found: the product counts as
    // having SKUs, and the placeholder path below loses this evidence.
    if (fallback_marked && values && sku._page_has_sku_table_retail_inputs()) {
        e._apply_has_sku_mode_flags();
        fallback_marked = false;
    }

    std::vector<double> prices;
    if (values) {
        // Keeps one price per value so that positions still match the rows: 12.5, blank and abc
        // become 12.5, 0 and 0. Infinity and NaN are also stored as 0.
        for (const std::string& raw : *values) {
            const std::string t = text::trim(raw);
            if (t.empty()) {
                prices.push_back(0);
                continue;
            }
            const auto n = value::to_number(Json(t));
            if (n && std::isfinite(*n)) {
                prices.push_back(*n);
            } else {
                e.log("⚠️ 价格格式无效，按 0 处理: " + raw, LogLevel::Warning);
                prices.push_back(0);
            }
        }
    }
    const bool no_sku_evidence = fallback_marked || sku._page_looks_like_no_sku_price_form();
    // One positive price is enough to store the whole list with its zeros, so 0 and 9.9 are saved
    // as they are.
    const bool any_positive = std::any_of(prices.begin(), prices.end(), [](double p) { return p > 0; });
    if (any_positive) {
        e.product_data[c.step_name] = prices;
        e.product_data.erase("_no_sku_empty_price_placeholder");
        e.log("✅ 采集到 " + std::to_string(prices.size()) + " 个价格: " + price_list_text(prices), LogLevel::Success);
        return StepResult::ok;
    }
    // Has to come before the check for zeros: an empty price field of a product without SKUs also
    // gives a list holding 0, which would otherwise be stored as a price.
    if (no_sku_evidence) return step_result(sku._apply_no_sku_empty_price_placeholder(c.step_name));
    // Without no-SKU evidence, zeros are stored with a warning and the step still succeeds; only
    // an empty list fails.
    if (!prices.empty()) {
        e.product_data[c.step_name] = prices;
        e.log("⚠️ 采集到 " + std::to_string(prices.size()) + " 个价格但均为 0: " + price_list_text(prices), LogLevel::Warning);
        return StepResult::ok;
    }
    e.log("❌ 未能采集到价格（主定位器和备用定位器都失败）", LogLevel::Error);
    return StepResult::failed;
}

StepResult get_attribute_action(AutomationEngine& e, const StepCall& c) {
    const std::string& name = c.step_name;
    const Json& r = c.record();
    const std::string attribute = c.action_value;
    // The tests run in order and the first match wins, so a name containing 主图 goes to the image
    // collector whatever else it contains.
    if ((text::contains(name, "采集") && text::contains(name, "图片")) || text::contains(name, "主图")) {
        e.log("🖼️ 检测到图片采集步骤，尝试获取多个图片...", LogLevel::Info);
        return step_result(e.images().collect_and_process_main_images(c.locator, attribute, c.wait, 6));
    }
    if (name == "采集包装重量" || name.rfind("采集包装尺寸_", 0) == 0)
        return step_result(e.sku()._execute_collect_packaging_attribute_step(name, step_flag(r, "skip_if_not_found")));
    // The weight and price collectors are used for these two attributes only; the same step names
    // with another attribute, such as title, fall through to the plain read below.
    const bool value_or_text = attribute == "value" || attribute == "text";
    if (name == "采集SKU重量" && value_or_text)
        return step_result(e.sku()._execute_collect_sku_weights_step(c.locator, c.fallback_locator, c.wait, attribute,
                                                                     step_flag(r, "skip_if_not_found"),
                                                                     step_flag(r, "exact_wait_time")));
    if (text::contains(name, "获取价格") && value_or_text) return collect_prices(e, c, attribute);

    auto b = e.browser;
    std::optional<std::string> v;
    if (b) v = b->get_element_attribute(Locator::by_xpath(c.locator), attribute, c.wait);
    // An attribute that is present but empty counts as not found, and nothing is stored under the
    // step's name.
    if (v && !v->empty()) {
        e.product_data[name] = *v;
        e.log("✅ 保存数据: " + name + " = " + *v, LogLevel::Success);
        return StepResult::ok;
    }
    e.log("❌ 未获取到属性值", LogLevel::Error);
    return StepResult::failed;
}

}  // namespace

// The table holds lambdas with a plain pointer, so the engine must stay at its address while they
// can be called.
void register_reading_actions(AutomationEngine& engine) {
    auto& table = engine.action_table();
    AutomationEngine* e = &engine;
    table.add("获取文本", [e](const StepCall& c) { return get_text_action(*e, c); }, true);
    table.add("获取属性", [e](const StepCall& c) { return get_attribute_action(*e, c); }, true);
}

}  // namespace quorrel::engine
