#include "compliance/spec_pdf_upload.h"
#include "compliance/customs_scripts.h"
#include "compliance/page_lookup.h"
#include "engine/generic_actions.h"

#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/browser_wait.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"
#include "platform/private_temp.h"
#include "services/api_helper.h"
#include "services/image_bed.h"
#include "services/image_processor.h"
#include "services/spec_pdf.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorrel::compliance {

using engine::LogLevel;
namespace fs = std::filesystem;

const std::vector<std::string>& SpecPdfUpload::_PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU_ALT() {
    static const std::vector<std::string> v = {
        "//li[@data-menu-id='1' and contains(@class,'ant-dropdown-menu-item')]",
        "//li[contains(@class,'ant-dropdown-menu-item')][.//span[contains(@class,'ant-dropdown-menu-title-content') and "
        "normalize-space()='上传URL链接']]",
        "//span[contains(@class,'ant-dropdown-menu-title-content') and "
        "normalize-space()='上传URL链接']/ancestor::li[contains(@class,'ant-dropdown-menu-item')][1]",
    };
    return v;
}

std::pair<std::optional<fs::path>, bool> SpecPdfUpload::_resolve_manual_product_spec_pdf_path() const {
    const std::string base = "product_spec_manual_pdf_path";
    std::vector<std::string> names = {base};
    if (!engine_.mode_key.empty()) names.push_back(engine_.mode_key + "__" + base);
    for (const char* m : {"self", "full", "haituo"}) names.push_back(std::string(m) + "__" + base);
    std::vector<std::string> candidates;
    for (const auto& n : names) {
        const Json& v = json::get_or_null(engine_.config, n);
        if (!v.is_string()) continue;
        const std::string t = text::trim(v.get<std::string>());
        if (t.empty() || std::find(candidates.begin(), candidates.end(), t) != candidates.end()) continue;
        candidates.push_back(t);
    }
    if (candidates.empty()) return {std::nullopt, false};
    for (const auto& c : candidates) {
        const fs::path p = fs::u8path(c);
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && text::to_lower(p.extension().string()) == ".pdf")
            return {fs::absolute(p, ec), false};
    }
    return {std::nullopt, true};
}

std::optional<fs::path> SpecPdfUpload::generate_pdf() {
    auto d = engine_.driver();
    engine_.log("📋 提取产品属性...");
    const Json attrs = d ? services::extract_product_attrs(*d) : Json::object();
    if (!attrs.is_object() || attrs.empty()) {
        engine_.log("⏭️ 未提取到产品属性，跳过产品说明书");
        return fs::path();  // nothing to do: the step succeeds
    }
    engine_.log("✅ 提取到 " + std::to_string(attrs.size()) + " 个属性", LogLevel::Success);
    std::optional<Json> spec;
    if (engine_.deepseek) {
        engine_.log("🤖 DeepSeek 生成英文产品说明书...");
        if (services::DeepSeekAPI* api = engine_.deepseek->api())
            spec = services::generate_spec_with_deepseek(attrs, *api, api->client_deps());
    }
    if (!spec) engine_.log("⚠️ DeepSeek 生成失败，使用属性直接生成", LogLevel::Warning);
    std::string error;
    const auto dir = output_dir ? output_dir(&error) : platform::process_temp_dir(&error);
    std::optional<fs::path> pdf;
    if (dir) {
        const fs::path out = *dir / PRODUCT_SPEC_PDF_NAME;
        pdf = spec ? services::create_pdf_from_spec(*spec, out) : services::create_pdf_from_attrs_fallback(attrs, out);
    }
    if (!pdf) {
        engine_.log("❌ PDF 生成失败", LogLevel::Error);
        return std::nullopt;
    }
    engine_.log("✅ PDF 生成成功", LogLevel::Success);
    return pdf;
}

bool SpecPdfUpload::_run_product_spec_pdf_upload() {
    if (!engine_.browser || !engine_.driver()) {
        engine_.log("❌ 浏览器未就绪", LogLevel::Error);
        return false;
    }
    // An address left by the previous product must never reach this one's placeholders.
    engine_.product_data.erase(PRODUCT_SPEC_PDF_URL_KEY);
    if (!engine_.browser->element_exists(_PRODUCT_SPEC_XPATH_UPLOAD_FILE, 2)) {
        engine_.log("⏭️ 当前页无「上传文件」入口，跳过产品说明书整步（不生成 PDF、不上传图床）");
        return true;
    }
    const auto [manual, unusable] = _resolve_manual_product_spec_pdf_path();
    if (unusable) {
        engine_.log("❌ 已填写产品说明书 PDF 路径，但文件不存在或不是 .pdf，已中止（不会自动生成）", LogLevel::Error);
        return false;
    }
    fs::path pdf;
    if (manual) {
        engine_.log("📄 使用本地产品说明书 PDF（跳过自动生成）: " + manual->filename().string());
        pdf = *manual;
    } else {
        auto made = generate_pdf();
        if (!made) return false;
        if (made->empty()) return true;
        pdf = *made;
    }
    services::ImageProcessor* ip = engine_.image_processor ? engine_.image_processor->processor() : nullptr;
    if (!ip || !ip->imagebed) {
        engine_.log("❌ 图片处理模块未初始化", LogLevel::Error);
        return false;
    }
    const auto url = services::upload_pdf_to_imagebed(pdf, *ip->imagebed);
    if (!url || url->empty()) {
        engine_.log("❌ PDF 上传图床失败", LogLevel::Error);
        return false;
    }
    engine_.log("✅ PDF 已上传: " + text::char_prefix(*url, 60) + "...", LogLevel::Success);
    engine_.product_data[PRODUCT_SPEC_PDF_URL_KEY] = *url;
    pdf_name_ = pdf.filename().string();
    const bool filled = _fill_product_spec_pdf_url_on_page(*url);
    pdf_name_.clear();
    if (!filled) return false;
    engine_.log("✅ 产品说明书 PDF 上传完成", LogLevel::Success);
    return true;
}

bool SpecPdfUpload::_fill_product_spec_pdf_url_on_page(const std::string& pdf_url) {
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            engine_.log("🔄 第 " + std::to_string(attempt) + " 次重试：重新点击「上传文件」…");
            if (auto d = engine_.driver()) {
                if (auto body = d->find(webdriver::By::css("body"))) (void)body->send_keys(webdriver::keys::Escape);
            }
            if (!engine_._sleep_interruptible(0.12)) return false;
        }
        engine_.log("🖱️ 点击上传文件…");
        if (!_product_spec_click_upload_file(2.0)) {
            engine_.log("❌ 点击上传文件 失败", LogLevel::Error);
            return false;
        }
        if (!_product_spec_wait_visible(_PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU, "", PRODUCT_SPEC_UI_MAX_WAIT,
                                        "上传URL链接菜单项", PRODUCT_SPEC_UI_POLL)) {
            if (attempt == kAttempts) {
                engine_.log("❌ 等待「上传URL链接」菜单项超时", LogLevel::Error);
                return false;
            }
            continue;
        }
        engine_.log("🖱️ 点击上传URL链接…");
        if (_product_spec_click_upload_url_menu(PRODUCT_SPEC_UI_MAX_WAIT, PRODUCT_SPEC_UI_POLL)) break;
        if (attempt == kAttempts) {
            engine_.log("❌ 点击上传URL链接 失败（已重试）", LogLevel::Error);
            return false;
        }
        engine_.log("⚠️ 上传URL链接 点击失败，将重试打开「上传文件」下拉", LogLevel::Warning);
    }
    if (!_product_spec_wait_visible(_PRODUCT_SPEC_XPATH_URL_TEXTAREA, "", PRODUCT_SPEC_UI_MAX_WAIT, "文件链接输入框",
                                    PRODUCT_SPEC_UI_POLL)) {
        engine_.log("❌ 等待链接输入框超时", LogLevel::Error);
        return false;
    }
    engine_.log("📝 输入 PDF 链接…");
    const std::string address = text::trim(pdf_url);
    if (!engine_.browser->input_text(_PRODUCT_SPEC_XPATH_URL_TEXTAREA, address, 2, true) &&
        !engine_.dom_probes()._fill_ant_controlled_input_by_xpath(_PRODUCT_SPEC_XPATH_URL_TEXTAREA, address, 2)) {
        engine_.log("❌ 输入PDF链接 失败", LogLevel::Error);
        return false;
    }
    // Ant Design may space the dialog's two-character labels ("添 加"): compared without blanks.
    static const std::string add = engine::tolerant_xpath(_PRODUCT_SPEC_XPATH_ADD_BTN);
    if (!_product_spec_wait_visible(add, "", std::min(PRODUCT_SPEC_UI_MAX_WAIT, 3.0), "添加按钮", PRODUCT_SPEC_UI_POLL)) {
        engine_.log("❌ 等待「添加」按钮超时", LogLevel::Error);
        return false;
    }
    // The notices showing now are not this upload's.
    const auto before = listed_files(address, true);
    engine_.log("🖱️ 点击添加…");
    if (!_product_spec_native_click(add, "", {}, 1, "添加") &&
        !_product_spec_click_with_fallbacks(add, "", {}, 1, "添加", 1.2)) {
        engine_.log("❌ 点击添加 失败", LogLevel::Error);
        return false;
    }
    // Done once the upload's file list shows the link or the file's name in a finished entry, or
    // holds one finished entry more than before. A page without such a list is taken at its word
    // once the link dialog has closed, unless it shows an error of this upload. An error notice
    // shows for a few seconds only: one seen at any look counts.
    const double deadline = engine_.clock().now() + PRODUCT_SPEC_UI_MAX_WAIT;
    bool list_seen = false;
    bool dialog_open = true;
    std::string error;
    while (true) {
        if (!engine_._sleep_interruptible(0.12)) return false;
        const auto listed = listed_files(address);
        if (listed) {
            if (listed->list && listed->grew_from(before.value_or(ListedFiles{}))) return true;
            list_seen = list_seen || listed->list;
            dialog_open = listed->dialog_open;
            if (listed->errors > 0 && error.empty()) error = listed->error.empty() ? "?" : listed->error;
        }
        if (engine_.clock().now() >= deadline || (!list_seen && !error.empty())) break;
    }
    if (list_seen) {
        engine_.log("❌ 点击添加后文件列表未出现 PDF 链接", LogLevel::Error);
        return false;
    }
    if (!error.empty()) {
        engine_.log("❌ 点击添加后页面提示错误，PDF 链接未被接受：" + error, LogLevel::Error);
        return false;
    }
    if (dialog_open) {
        engine_.log("❌ 点击添加后「上传URL链接」对话框未关闭，PDF 链接未被接受", LogLevel::Error);
        return false;
    }
    engine_.log("⚠️ 未找到「上传文件」旁的文件列表，无法确认 PDF 已列出", LogLevel::Warning);
    return true;
}

namespace {

// Arguments: the 上传文件 button's XPath, the link, the name the link's path ends with, the PDF's
// own file name, the link dialog's text box XPath, and whether to take the error notices showing
// now as not this upload's. The upload's own list: the Upload component's .ant-upload-list around
// the button, else the nearest .ant-upload-list, then the nearest plain list, among the button's
// ancestors up to its form item; never a menu (a dropdown drawn in place) and never a list the
// page does not show. Entries count in their finished state only (not uploading, failed or
// removed). This upload's errors: notices that came after the mark, either the page's messages
// and notifications or form errors inside the link dialog or the button's form item. Answers
// {list, entries, linked: entries showing the link or its name, named: entries showing the file's
// name, errors, error: the latest one's text, dialog_open}; null without the button.
constexpr const char* kListedFilesScript = R"JS(
const b = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!b) return null;
const link = arguments[1], linkName = arguments[2], ownName = arguments[3];
const box = document.evaluate(arguments[4], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
const shown = (e) => {
  const r = e.getBoundingClientRect(), cs = getComputedStyle(e);
  return r.width > 0 && r.height > 0 && cs.display !== 'none' && cs.visibility !== 'hidden';
};
// Laid out and visible, though perhaps empty (an Upload list without files has no height).
const drawn = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const item = b.closest('.ant-form-item');
const modal = box ? (box.closest('.ant-modal') || box.closest('.ant-modal-wrap')) : null;
const closing = !!modal && Array.from(modal.classList).some((c) => /-leave(-active)?$/.test(c));
const notices = Array.from(document.querySelectorAll(
  '.ant-message-error, .ant-notification-notice-error, .ant-form-item-explain-error'));
if (arguments[5] || !(window.__quorrelSpecSeen instanceof WeakSet)) {
  window.__quorrelSpecSeen = new WeakSet(notices);
}
const seen = window.__quorrelSpecSeen;
const ours = notices.filter((e) => !seen.has(e) && shown(e) &&
  (!e.matches('.ant-form-item-explain-error') || (modal && modal.contains(e)) || (item && item.contains(e))));
const out = {list: false, entries: 0, linked: 0, named: 0, errors: ours.length,
             error: ours.length ? (ours[ours.length - 1].innerText || '').trim() : '',
             dialog_open: !!box && shown(box) && !closing};
// The button's ancestors up to its form item (without one, the four nearest).
const scopes = [];
for (let el = b.parentElement; el && (item || scopes.length < 4); el = el.parentElement) {
  scopes.push(el);
  if (el === item) break;
}
const menu = '.ant-dropdown, .ant-dropdown-menu, .ant-menu, .ant-select-dropdown, [role="menu"], [role="listbox"]';
const pick = (root, sel) => Array.from(root.querySelectorAll(sel)).find((e) => drawn(e) && !e.closest(menu)) || null;
let list = null, plain = false;
const wrap = b.closest('.ant-upload-wrapper');
if (wrap) list = pick(wrap, '.ant-upload-list');
for (const el of scopes) if (!list) list = pick(el, '.ant-upload-list');
for (const el of scopes) if (!list) { list = pick(el, 'ul, ol'); plain = !!list; }
if (!list) return out;
out.list = true;
let entries = Array.from(plain ? list.querySelectorAll('li') : list.querySelectorAll('.ant-upload-list-item'));
if (!plain && !entries.length) entries = Array.from(list.children);
entries = entries.filter((e) => drawn(e) && !/(^|\s)ant-upload-list-item-(error|uploading|removed)(\s|$)/.test(e.className));
out.entries = entries.length;
const has = (texts, n) => !!n && texts.some((t) => t.indexOf(n) >= 0);
for (const e of entries) {
  const texts = [e.textContent || ''];
  for (const t of e.querySelectorAll('[title]')) texts.push(t.getAttribute('title'));
  for (const a of e.querySelectorAll('a[href]')) texts.push(a.getAttribute('href'));
  if (has(texts, link) || has(texts, linkName)) out.linked++;
  if (has(texts, ownName)) out.named++;
}
return out;
)JS";

// The last part of the link's path, decoded: the name a file list may show for it.
std::string link_file_name(const std::string& link) {
    std::string path = link.substr(0, link.find_first_of("?#"));
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(path)).toStdString();
}

}  // namespace

std::optional<SpecPdfUpload::ListedFiles> SpecPdfUpload::listed_files(const std::string& link, bool mark_notices) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(kListedFilesScript, {std::string(_PRODUCT_SPEC_XPATH_UPLOAD_FILE), link, link_file_name(link),
                                             pdf_name_, std::string(_PRODUCT_SPEC_XPATH_URL_TEXTAREA), mark_notices});
    if (!r || !r->is_record()) return std::nullopt;
    auto number = [&r](const char* key) {
        const Json& v = (*r)[key].json();
        return v.is_number_integer() ? v.get<int>() : 0;
    };
    ListedFiles out;
    out.list = (*r)["list"].truthy();
    out.entries = number("entries");
    out.linked = number("linked");
    out.named = number("named");
    out.errors = number("errors");
    out.error = (*r)["error"].text();
    out.dialog_open = (*r)["dialog_open"].truthy();
    return out;
}

bool SpecPdfUpload::_product_spec_click_upload_file(double wait_time) {
    return _product_spec_native_click(_PRODUCT_SPEC_XPATH_UPLOAD_FILE, "", {}, wait_time, "上传文件") ||
           _product_spec_click_with_fallbacks(_PRODUCT_SPEC_XPATH_UPLOAD_FILE, "", {}, wait_time, "上传文件", 1.5);
}

bool SpecPdfUpload::_product_spec_click_upload_url_menu(double ui_wait, double /*ui_poll*/) {
    const auto& alt = _PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU_ALT();
    return _product_spec_click_with_fallbacks(_PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU, alt[0], {alt[1], alt[2]}, 1,
                                              "上传URL链接", std::min(ui_wait, 1.5)) ||
           _product_spec_native_click(_PRODUCT_SPEC_XPATH_UPLOAD_URL_MENU, alt[0], {alt[1], alt[2]}, 1, "上传URL链接");
}

bool SpecPdfUpload::_product_spec_wait_visible(const std::string& locator, const std::string& fallback, double max_sec,
                                               const std::string& label, double poll_sec) {
    std::vector<std::string> locators;
    for (const auto& l : {locator, fallback})
        if (!text::is_blank(l)) locators.push_back(l);
    if (locators.empty()) return false;
    auto& clock = engine_.clock();
    const double deadline = clock.now() + std::max(1.0, max_sec);
    const double poll = std::max(0.05, poll_sec);
    const std::string show = label.empty() ? "元素" : label;
    // Each check lets the page look for up to two seconds itself (one round trip while a menu or
    // dialog opens), so that a stop or pause is still seen within two seconds. The number of checks
    // is bounded too, for a clock that moves only when the engine sleeps.
    constexpr double kCheckWindow = 2.0;
    const int max_checks = static_cast<int>(std::ceil(std::max(1.0, max_sec) / kCheckWindow)) + 1;
    int checks = 0;
    just_seen_.reset();
    while (clock.now() < deadline && checks < max_checks) {
        if (!engine_.is_running.load()) return false;
        if (engine_.is_paused.load()) {
            if (!engine_._sleep_interruptible(poll)) return false;
            continue;
        }
        ++checks;
        auto d = engine_.driver();
        const double window = std::clamp(deadline - clock.now(), 0.0, kCheckWindow);
        if (auto hit = first_displayed_match_within(d.get(), locators, window, poll)) {
            just_seen_.emplace(locators[hit->path], hit->el);
            if (!label.empty()) engine_.log("✅ 已出现：" + label, LogLevel::Success);
            return true;
        }
        if (checks == 1 || checks == 8 || checks == 16)
            engine_.log("   … 等待「" + show + "」出现（第 " + std::to_string(checks) + " 次检测）");
        if (!engine_._sleep_interruptible(0.0)) return false;
    }
    return false;
}

std::optional<webdriver::Element> SpecPdfUpload::first_visible(const std::string& locator, double wait) {
    if (just_seen_ && just_seen_->first == locator) {
        webdriver::Element el = std::move(just_seen_->second);
        just_seen_.reset();
        return el;
    }
    just_seen_.reset();
    auto hit = wait_first_displayed(engine_, {locator}, wait);
    if (!hit) return std::nullopt;
    return hit->el;
}

namespace {

// Whether the element is displayed and enabled, and its option title inside (null when none),
// in one round trip.
constexpr const char* kClickableAndTitle = R"JS(
var el = arguments[0];
if (!el || !el.isConnected) return {ok: false, inner: null};
var ok = __cq_displayed(el) && !el.disabled && !(el.closest && el.closest('fieldset[disabled]'));
return {ok: ok, inner: el.querySelector('.ant-dropdown-menu-title-content')};
)JS";

std::vector<std::string> locator_list(const std::string& locator, const std::string& fallback,
                                      const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (const auto& l : {locator, fallback})
        if (!text::is_blank(l)) out.push_back(l);
    for (const auto& l : extra)
        if (!text::is_blank(l)) out.push_back(l);
    return out;
}

}  // namespace

bool SpecPdfUpload::_product_spec_native_click(const std::string& locator, const std::string& fallback,
                                               const std::vector<std::string>& extra, double wait_time,
                                               const std::string& label) {
    if (!engine_.browser) return false;
    auto& b = *engine_.browser;
    const std::string tag = label.empty() ? "元素" : label;
    for (const auto& l : locator_list(locator, fallback, extra)) {
        // Displayed now and not just seen by a wait: found and its smooth scroll started in one
        // script, followed by the toolkit scroll's own pause.
        std::optional<webdriver::Element> el;
        if (!(just_seen_ && just_seen_->first == l)) {
            just_seen_.reset();
            static const std::string script = std::string(scripts::kDisplayedFn) + scripts::kFirstShownScrolledSmooth;
            if (auto d = engine_.driver())
                if (auto r = d->execute(script, {l})) el = r->element();
        }
        if (el) {
            browser_wait::pause_seconds(0.5);
        } else {
            el = first_visible(l, wait_time);
            if (!el) continue;
            b.scroll_to_element(*el);
        }
        if (!engine_._sleep_interruptible(0.05)) return false;
        auto clicked = el->click();
        if (clicked) {
            engine_.log("✅ " + tag + "点击（普通点击）", LogLevel::Success);
            return true;
        }
        engine_.log("⚠️ " + (label.empty() ? l : label) + " 普通点击失败: " + clicked.error().describe(),
                    LogLevel::Warning);
    }
    return false;
}

bool SpecPdfUpload::_product_spec_click_with_fallbacks(const std::string& locator, const std::string& fallback,
                                                       const std::vector<std::string>& extra, double wait_time,
                                                       const std::string& label, std::optional<double> find_max_wait) {
    if (!engine_.browser) return false;
    auto d = engine_.driver();
    if (!d) return false;
    const std::string tag = label.empty() ? "元素" : label;
    const double find_wait = find_max_wait.value_or(wait_time);
    for (const auto& l : locator_list(locator, fallback, extra)) {
        try {
            auto el = first_visible(l, find_wait);
            if (!el) continue;
            (void)d->execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", {*el});
            if (!engine_._sleep_interruptible(0.08)) return false;
            const double until = engine_.clock().now() + std::min(1.2, find_wait);
            static const std::string check = std::string(scripts::kDisplayedFn) + kClickableAndTitle;
            bool clickable = false;
            std::optional<webdriver::Element> inner;
            while (true) {
                auto r = d->execute(check, {*el});
                if (r && r->is_record()) inner = (*r)["inner"].element();
                if (r && (*r)["ok"].truthy()) {
                    clickable = true;
                    break;
                }
                if (engine_.clock().now() >= until) break;
                if (!engine_._sleep_interruptible(0.05)) return false;
            }
            if (!clickable && !engine_._sleep_interruptible(0.1)) return false;
            std::vector<webdriver::Element> targets = {*el};
            if (inner) targets.push_back(*inner);
            std::string last_err;
            for (const auto& t : targets) {
                if (auto r = t.click()) {
                    engine_.log("✅ " + tag + "点击（普通点击）", LogLevel::Success);
                    return true;
                } else {
                    last_err = r.error().describe();
                }
                if (auto r = d->actions().move_to(t).pause(std::chrono::milliseconds(40)).click().perform()) {
                    engine_.log("✅ " + tag + "点击（指针动作）", LogLevel::Success);
                    return true;
                } else {
                    last_err = r.error().describe();
                }
                if (auto r = d->execute("arguments[0].click(); return true;", {t}); r && r->truthy()) {
                    engine_.log("✅ " + tag + "点击（JS点击）", LogLevel::Success);
                    return true;
                } else if (!r) {
                    last_err = r.error().describe();
                }
                if (auto r = d->execute("arguments[0].dispatchEvent(new MouseEvent('click', "
                                        "{bubbles: true, cancelable: true, view: window})); return true;",
                                        {t});
                    r && r->truthy()) {
                    engine_.log("✅ " + tag + "点击（MouseEvent）", LogLevel::Success);
                    return true;
                } else if (!r) {
                    last_err = r.error().describe();
                }
            }
            engine_.log("❌ " + tag + " 点击失败（已尝试多种方式）: " + last_err, LogLevel::Error);
            return false;
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception&) {
            continue;
        }
    }
    engine_.log("❌ " + tag + " 未找到可见元素", LogLevel::Error);
    return false;
}

}  // namespace quorrel::compliance
