// The action 检测保存结果: after the save button was clicked, polls the ERP's page for any sign of
// a successful save (a dialog, a toast, a success text, a return to the draft list). A success
// marks the product saved and reports it; a failure describes what blocks the save, gives the
// customs dialog one more chance, writes the start-row marker, leaves a failure bundle and report,
// and answers save_failed. A run stopped by the user answers stopped, without bundle or report.
#include "engine/automation_engine.h"
#include "engine/edit_flow_util.h"
#include "engine/product_keys.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace quorrel::engine {

using namespace edit_flow;

namespace {

const std::vector<std::string>& success_words() {
    static const std::vector<std::string> v = {"操作成功", "待发布", "产品已移入待发布", "待发布产品",
                                               "移入待发布", "移到待发布", "请到"};
    return v;
}

// Texts accepted from the success XPaths' matches.
const std::vector<std::string>& accepted_texts() {
    static const std::vector<std::string> v = {"产品已移入待发布", "待发布产品", "待发布", "操作成功"};
    return v;
}

const std::vector<std::string>& toast_selectors() {
    static const std::vector<std::string> v = {".ant-message-notice-content", ".ant-notification-notice-message",
                                               ".ant-message-custom-content",
                                               ".ant-message .ant-message-notice-content"};
    return v;
}

const std::vector<std::string>& builtin_success_xpaths() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        for (const char* container : {"//div[@class='ant-modal-content']", "//div[contains(@class, 'ant-modal-body')]"})
            for (const char* element : {"div", "span"})
                for (const char* t : {"产品已移入待发布", "待发布", "操作成功"})
                    out.push_back(std::string(container) + "//" + element + "[contains(., '" + t + "')]");
        return out;
    }();
    return v;
}

bool holds_any(const std::string& s, const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// The attribute that marks what the page showed before the save click.
constexpr const char* kBeforeSaveMark = "data-quorrel-before-save";

const char* const kMarkBeforeSaveJs = R"JS(
var sels = arguments[0], mark = arguments[1];
var els = document.querySelectorAll(sels.join(', '));
for (var i = 0; i < els.length; i++) els[i].setAttribute(mark, '1');
return els.length;
)JS";

// True when the element lies inside something marked before the save click.
const char* const kMarkedBeforeSaveJs = R"JS(
return !!(arguments[0] && arguments[0].closest && arguments[0].closest('[' + arguments[1] + ']'));
)JS";

const char* const kToastScanJs = R"JS(
var words = arguments[0], sels = arguments[1], mark = arguments[2];
var els = document.querySelectorAll(sels.join(', '));
for (var i = 0; i < els.length; i++) {
  if (els[i].closest('[' + mark + ']')) continue;
  var t = String(els[i].innerText || els[i].textContent || '').trim();
  if (!t) continue;
  for (var j = 0; j < words.length; j++) if (t.indexOf(words[j]) >= 0) return t;
}
return '';
)JS";

// The element's textContent, else its visible text, else innerText; trimmed ("" when none).
std::string element_text(const Element& el, bool with_inner_text) {
    if (auto p = el.property("textContent"); p && p->is_string()) {
        const std::string t = text::trim(p->get<std::string>());
        if (!t.empty()) return t;
    }
    if (auto t = el.text(); t) {
        const std::string s = text::trim(*t);
        if (!s.empty()) return s;
    }
    if (with_inner_text) {
        if (auto p = el.property("innerText"); p && p->is_string()) return text::trim(p->get<std::string>());
    }
    return "";
}

// True when the page's list visibly shows its empty state (vxe-table's empty block, antd's empty
// table) and holds no row at all. A list still loading (a spinner turning) or not drawn yet is
// not empty.
const char* const kListShowsEmptyJs = R"JS(
function shown(el) {
  if (!el.getClientRects().length) return false;
  var cs = window.getComputedStyle(el);
  return cs.visibility !== 'hidden' && cs.display !== 'none' && Number(cs.opacity) !== 0;
}
function anyShown(sel) {
  var els = document.querySelectorAll(sel);
  for (var i = 0; i < els.length; i++) if (shown(els[i])) return true;
  return false;
}
if (document.querySelector('tr.vxe-body--row, tr.ant-table-row')) return false;
if (anyShown('.ant-spin-spinning, .vxe-loading.is--visible, .vxe-table--loading.is--visible')) return false;
return anyShown('.vxe-table--empty-block, .vxe-table--empty-placeholder, ' +
                '.ant-table-placeholder, .ant-table .ant-empty');
)JS";

// An error notice (antd's error message, error notification or error alert) draws the list
// empty when its fetch failed, and a message leaves after a few seconds: the reloaded list's
// document records every one that appears from its first moment. Run on each new document of
// the list tab while the draft is looked for.
const char* const kListErrorWatchJs = R"JS(
(function () {
  if (window.__quorrelListErrors) return;
  var seen = [];
  window.__quorrelListErrors = seen;
  var SEL = '.ant-message-notice-error, .ant-message-error, .ant-notification-notice-error, ' +
            '.ant-notification-notice-icon-error, .ant-alert-error';
  function look(node) {
    if (!node || node.nodeType !== 1) return;
    var hits = node.matches(SEL) ? [node] : [];
    var inner = node.querySelectorAll(SEL);
    for (var i = 0; i < inner.length; i++) hits.push(inner[i]);
    for (var h = 0; h < hits.length; h++) {
      var box = hits[h].closest('.ant-message-notice, .ant-notification-notice, .ant-alert') || hits[h];
      if (seen.indexOf(box) < 0) seen.push(box);
    }
  }
  new MutationObserver(function (muts) {
    for (var m = 0; m < muts.length; m++)
      for (var a = 0; a < muts[m].addedNodes.length; a++) look(muts[m].addedNodes[a]);
  }).observe(document, {childList: true, subtree: true});
  if (document.documentElement) look(document.documentElement);
})();
)JS";

// The text of the first error notice the list's document showed ("" when none; a notice
// without text gives "-").
const char* const kListErrorReadJs = R"JS(
var seen = window.__quorrelListErrors || [];
for (var i = 0; i < seen.length; i++) {
  var t = String(seen[i].textContent || '').replace(/\s+/g, ' ').trim();
  return t || '-';
}
return '';
)JS";

bool marked_before_save(Session* d, const Element& el) {
    auto r = d->execute(kMarkedBeforeSaveJs, {el, std::string(kBeforeSaveMark)});
    return r && r->truthy();
}


// Some ERPs close the edit tab once the save went through; a tab can also close before its save
// did. The session then drives a window that is gone: make the first remaining window (the draft
// list the edit tab was opened from) current. True when the session's window was gone and it
// switched. A handle that cannot be read for another reason is read again; one that stays
// unreadable is not taken for a closed tab.
bool leave_closed_window(Session* d) {
    if (d == nullptr) return false;
    auto handles = d->window_handles();
    if (!handles || handles->empty()) return false;
    auto current = d->window_handle();
    for (int again = 0; !current && current.error().kind != webdriver::ErrorKind::NoSuchWindow && again < 2; ++again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        current = d->window_handle();
    }
    if (current) {
        if (std::find(handles->begin(), handles->end(), *current) != handles->end()) return false;
    } else if (current.error().kind != webdriver::ErrorKind::NoSuchWindow) {
        return false;
    }
    return static_cast<bool>(d->switch_to_window(handles->front()));
}

}  // namespace

void edit_flow::mark_dialogs_before_save(Session* d) {
    if (d == nullptr) return;
    std::vector<std::string> sels = toast_selectors();
    sels.push_back(".ant-modal-content");
    (void)d->execute(kMarkBeforeSaveJs, {sels, std::string(kBeforeSaveMark)});
}

bool AutomationEngine::_scan_save_success_signals(Session* d) {
    if (d == nullptr) return false;
    try {
        (void)images()._dismiss_main_slide_video_url_modal(false);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        diag::debug(std::string("关闭视频地址弹窗失败: ") + e.what());
    }

    try {
        auto found = d->find_all(webdriver::By::xpath("//div[contains(@class,'ant-modal-content')]"));
        if (found) {
            for (const auto& el : *found) {
                auto shown = el.displayed();
                if (!shown || !*shown) continue;
                const std::string t = element_text(el, false);
                if (!t.empty() && holds_any(t, success_words()) && !marked_before_save(d, el)) {
                    log("✅ 检测到成功提示弹窗: " + text::char_prefix(t, 100), LogLevel::Success);
                    return true;
                }
            }
        }
    } catch (const std::exception&) {
    }

    try {
        auto r = d->execute(kToastScanJs, {success_words(), toast_selectors(), std::string(kBeforeSaveMark)});
        if (r && r->json().is_string()) {
            const std::string t = r->json().get<std::string>();
            if (!t.empty()) {
                log("✅ 检测到成功提示(toast): " + text::char_prefix(t, 100), LogLevel::Success);
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

void AutomationEngine::_mark_product_save_success() {
    product_data["_product_save_ok"] = true;
    try {
        diagnostics().report_save_success();
    } catch (const std::exception& e) {
        diag::warning(std::string("保存成功上报失败: ") + e.what());
    }
    if (!flag(product_data, "_pending_publish_tip_logged")) {
        product_data["_pending_publish_tip_logged"] = true;
        log("💡 温馨提示：商品已保存在待发布界面，图片仅保留10天，请尽快上架发布，过期则无法发布。", LogLevel::Info);
    }
}

AutomationEngine::DraftOnList AutomationEngine::_look_for_opened_draft_on_list() {
    auto b = browser;
    auto d = driver();
    if (!b || !d) return DraftOnList::unjudged;
    const Json opened = product_data.value(std::string(product_keys::kOpenedListRow), Json());
    long long index = 0;
    std::string key;
    if (opened.is_object()) {
        if (auto n = value::to_whole_number(opened.value("index", Json()))) index = *n;
        if (opened.contains("key") && !opened["key"].is_null()) key = text::trim(value::text(opened["key"]));
    }
    if (index < 1) {
        auto n = value::to_whole_number(config.value("start_position", Json("1")));
        index = n && *n > 0 ? *n : 1;
    }
    const int row = static_cast<int>(std::min<long long>(index, 1000000));
    const std::string place = "（原第 " + std::to_string(row) + " 行）";

    // The list tab may still show the rows it had when the edit tab opened: only a reload tells.
    // The reloaded document records the error notices it shows (a failed fetch draws the list
    // empty); the watch is taken off the tab again afterwards.
    std::string watch_id;
    if (auto w = d->devtools("Page.addScriptToEvaluateOnNewDocument", Json{{"source", kListErrorWatchJs}}); w)
        watch_id = json::get_string(*w, "identifier");
    const bool recovered = _recover_product_list_page("保存后核对列表", 8.0);
    if (!watch_id.empty())
        (void)d->devtools("Page.removeScriptToEvaluateOnNewDocument", Json{{"identifier", watch_id}});

    // A list whose shop could not be confirmed shows other shops' rows too: the draft is then
    // looked for down to the list's end.
    bool whole_list = false;
    if (!recovered) {
        if (!_is_on_product_list_page(d.get())) {
            log("⚠️ 列表未能重新载入，无法确认草稿已离开列表", LogLevel::Warning);
            return DraftOnList::unjudged;
        }
        if (!_wait_vxe_edit_links_visible(1.0)) {
            // The saved draft was the list's last one: the reloaded list shows its empty state. A
            // list whose fetch failed shows the ERP's error notice and may look just as empty.
            const auto failed = run_page_script(kListErrorReadJs);
            const std::string error = failed && failed->is_string() ? failed->get<std::string>() : "";
            if (!error.empty()) {
                log("⚠️ 列表载入出错（" + text::char_prefix(error, 100) + "），无法确认草稿已离开列表", LogLevel::Warning);
                return DraftOnList::unjudged;
            }
            const auto empty = run_page_script(kListShowsEmptyJs);
            if (empty && empty->is_boolean() && empty->get<bool>()) {
                log("ℹ️ 重新载入的列表已无草稿，所开草稿已离开列表", LogLevel::Info);
                return DraftOnList::left;
            }
            log("⚠️ 列表未能重新载入，无法确认草稿已离开列表", LogLevel::Warning);
            return DraftOnList::unjudged;
        }
        whole_list = true;
    }
    // What the reloaded list shows already is not the save's notice.
    edit_flow::mark_dialogs_before_save(d.get());
    if (key.empty()) {
        log("ℹ️ 未记录所开草稿的行标识，按重新载入后列表第 " + std::to_string(row) + " 行判断", LogLevel::Info);
        const Json r = b->look_up_vxe_list_row(row, "", row);
        const bool drawn = r.is_object() && json::truthy(r.value("ok", Json(false))) && r.value("seen", 0) > 0;
        if (!drawn) {
            log("⚠️ 重新载入的列表未画出行，无法确认保存", LogLevel::Warning);
            return DraftOnList::unjudged;
        }
        return DraftOnList::left;
    }
    // Drafts may have come in above it meanwhile: it is looked for a little below its place too.
    const Json r = b->look_up_vxe_list_row(row, key, whole_list ? 1000000 : row + 10);
    if (!r.is_object() || !json::truthy(r.value("ok", Json(false))) || r.value("seen", 0) < 1) {
        log("⚠️ 重新载入的列表未画出行，无法确认草稿已离开列表", LogLevel::Warning);
        return DraftOnList::unjudged;
    }
    if (json::truthy(r.value("found", Json(false)))) {
        log("⚠️ 所开草稿仍在列表第 " + std::to_string(r.value("index", row)) + " 行" + place + "，保存未生效",
            LogLevel::Warning);
        return DraftOnList::listed;
    }
    if (json::truthy(r.value("capped", Json(false)))) {
        log("⚠️ 所开草稿不在列表前 " + std::to_string(r.value("seen", 0)) + " 行" + place + "，列表未能看完，无法确认",
            LogLevel::Warning);
        return DraftOnList::not_seen;
    }
    log("ℹ️ 所开草稿已不在列表" + place, LogLevel::Info);
    return DraftOnList::left;
}

AutomationEngine::DraftOnList AutomationEngine::_wait_opened_draft_left_list(double deadline) {
    bool seen_listed = false;
    for (;;) {
        const DraftOnList v = _look_for_opened_draft_on_list();
        if (v == DraftOnList::left) return v;
        if (v == DraftOnList::listed) seen_listed = true;
        // A list too long to read to its end is no shorter at the next look.
        if (v == DraftOnList::not_seen && !seen_listed) return v;
        if (!is_running.load() || clock_->now() >= deadline) break;
        pause_plain(0.75);
        if (!is_running.load() || clock_->now() >= deadline) break;
    }
    return seen_listed ? DraftOnList::listed : DraftOnList::unjudged;
}

StepResult AutomationEngine::detect_save_result(const std::optional<std::string>& action_value,
                                                const Json* step_config) {
    const Json step = step_config ? *step_config : Json::object();
    try {
        long long initial = 3;
        if (action_value && !text::trim(*action_value).empty()) {
            std::string why;
            auto n = value::parse_whole_number(*action_value, &why);
            if (!n) throw std::invalid_argument("invalid literal for int() with base 10: '" + *action_value + "'");
            initial = *n;
        }
        long long step_wait = 10;
        if (step.is_object() && step.contains("wait_time")) {
            const Json& wv = step["wait_time"];
            std::optional<long long> n;
            if (wv.is_number()) n = value::to_whole_number(wv);
            else if (wv.is_string()) n = value::parse_whole_number(wv.get<std::string>());
            if (n && *n != 0) step_wait = *n;
        }
        if (!driver()) throw std::runtime_error("浏览器未连接");

        const double max_poll = std::max({24.0, static_cast<double>(initial + 20), static_cast<double>(step_wait + 12)});
        log("⏳ 开始检测保存结果（轮询最多 " + whole_text(max_poll) + "s）…", LogLevel::Info);
        pause_plain(static_cast<double>(std::clamp<long long>(initial, 1, 2)));
        const double deadline = clock_->now() + max_poll;

        std::vector<std::string> xpaths;
        if (step.is_object() && step.contains("success_selectors")) {
            const Json& sel = step["success_selectors"];
            if (sel.is_array()) {
                for (const auto& v : sel)
                    if (v.is_string() && !text::trim(v.get<std::string>()).empty()) xpaths.push_back(v.get<std::string>());
            } else if (sel.is_string() && !text::trim(sel.get<std::string>()).empty()) {
                xpaths.push_back(sel.get<std::string>());
            }
        } else {
            xpaths = builtin_success_xpaths();
        }

        bool success = false;
        bool edit_tab_closed = false;
        bool judged_on_list = false;
        double last_progress = -1e9;
        {
            // Each round tests what the page shows now: a path that matches nothing must not wait
            // out the session's implicit wait (13 look-ups a round); the next round comes anyway.
            auto zero_wait = _dom_probe_zero_implicit_wait();
            while (clock_->now() < deadline) {
                if (!is_running.load()) break;
                auto d = driver();
                try {
                    if (leave_closed_window(d.get())) {
                        log("ℹ️ 编辑页标签已关闭，回到列表页判断保存结果", LogLevel::Info);
                        edit_tab_closed = true;
                        // A notice the list tab already shows is not the save's.
                        edit_flow::mark_dialogs_before_save(d.get());
                    }
                } catch (const std::exception&) {
                }
                if (_scan_save_success_signals(d.get())) {
                    success = true;
                    break;
                }
                for (const auto& x : xpaths) {
                    if (success || !d) break;
                    try {
                        auto found = d->find_all(webdriver::By::xpath(x));
                        if (!found) continue;
                        for (const auto& el : *found) {
                            auto shown = el.displayed();
                            if (!shown || !*shown) continue;
                            const std::string t = element_text(el, true);
                            if (!t.empty() && holds_any(t, accepted_texts()) && !marked_before_save(d.get(), el)) {
                                log("✅ 检测到成功提示: " + text::char_prefix(t, 100), LogLevel::Success);
                                success = true;
                                break;
                            }
                        }
                    } catch (const std::exception&) {
                    }
                }
                if (success) break;
                try {
                    // Back on the list after the edit tab closed, the reloaded list must also show
                    // the draft gone: a tab that closed before its save went through leaves it
                    // listed. A list may drop a saved draft late, so it is looked at again until
                    // the deadline; a list that tells nothing either way does not fail the save.
                    if (flag(product_data, "_product_save_click_ok") && d && tab_count(d.get()) <= 1 &&
                        _is_on_product_list_page(d.get())) {
                        if (edit_tab_closed) judged_on_list = true;
                        const DraftOnList seen =
                            edit_tab_closed ? _wait_opened_draft_left_list(deadline) : DraftOnList::left;
                        if (seen != DraftOnList::listed && is_running.load()) {
                            if (seen != DraftOnList::left)
                                log("⚠️ 列表未能确认所开草稿已离开，保存按钮已点且已回到列表页，不判为保存失败",
                                    LogLevel::Warning);
                            log("✅ 保存后已回到列表页（无成功弹窗但保存按钮已点），视为成功", LogLevel::Success);
                            success = true;
                        }
                    }
                } catch (const AutomationAborted&) {
                    throw;
                } catch (const std::exception&) {
                }
                if (success || judged_on_list) break;
                const double now = clock_->now();
                if (now - last_progress >= 4.0) {
                    log("🔍 继续等待保存成功提示…", LogLevel::Info);
                    last_progress = now;
                }
                pause_plain(0.75);
            }
        }

        if (success) {
            log("✅ 保存成功！", LogLevel::Success);
            _mark_product_save_success();
            return StepResult::ok;
        }
        // A user stop is not a failed save: no failure bundle, no report.
        if (!is_running.load()) return StepResult::stopped;

        auto d = driver();
        // What blocks the save is read off the edit page; once it closed there is none to read.
        const std::string blockers =
            edit_tab_closed ? "" : text::trim(compliance()._describe_save_blockers(d.get()));
        if (!blockers.empty()) {
            log("❌ 保存未完成：" + blockers + "，平台未弹出成功提示", LogLevel::Error);
            if (compliance()._customs_modal_detected(d.get())) {
                log("ℹ️ 保存失败后再次尝试填写海关监管…", LogLevel::Info);
                const Json retry{{"skip_if_not_found", false}, {"wait_time", 30}};
                // The fill answers true after a soft skip, and for a dialog that closed with nothing
                // filled, too: only a dialog its own 确定 closed was filled.
                if (compliance()._run_customs_supervision_smart_fill(retry, 30) && compliance()._customs_fill_confirmed() &&
                    !compliance()._customs_modal_detected(d.get()))
                    log("ℹ️ 海关已补填，请人工核对后重跑本商品或继续批量", LogLevel::Warning);
            }
        } else {
            log("❌ 未检测到保存成功弹窗，判定为保存失败", LogLevel::Error);
        }
        _log_save_fail_start_marker();
        try {
            diagnostics().capture_and_report_save_failure(blockers.empty() ? "未检测到保存成功弹窗" : blockers);
        } catch (const std::exception& e) {
            diag::warning(std::string("保存失败上报异常: ") + e.what());
        }
        return StepResult::save_failed;
    } catch (const AutomationAborted&) {
        // A stop raised inside a neighbour's wait (the customs retry): the run is ending.
        return StepResult::stopped;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        log("❌ 检测保存结果时出错: " + what, LogLevel::Error);
        diag::error("检测保存结果异常: " + what);
        try {
            _log_save_fail_start_marker();
        } catch (const std::exception&) {
        }
        try {
            diagnostics().capture_and_report_save_failure("检测保存结果异常: " + what);
        } catch (const std::exception& e2) {
            diag::warning(std::string("保存失败上报异常: ") + e2.what());
        }
        return StepResult::save_failed;
    }
}

}  // namespace quorrel::engine
