/*
 * Reads a product's detail HTML from the page's editor in the browser, cleans it and writes HTML
 * back, and also waits for the product title to appear. The longest path keeps the original page:
 * the source is read, freed of boilerplate and violation words, filtered by the text recognised in
 * its pictures, cut to a picture limit, tidied, and handed to an optional finishing callback. The
 * cleaning steps pass one HTML string along, so their order matters. An abort leaves as an
 * exception, while most other failures are logged and end in an unchanged or empty result.
 */
#include "images/detail_editor.h"

#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "images/main_image_rules.h"
#include "services/detail_html.h"
#include "services/http_url.h"
#include "services/image_processor.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quorrel::images {

using engine::LogLevel;

namespace {

// The editor's source in one script: the source view's text area, a CKEditor instance, a
// tinymce editor, then the longest HTML-like text area of the page and of each reachable frame.
const char* const kReadEditorJs = R"JS(
try {
  var src = document.querySelector('div.cke_contents textarea.cke_source') || document.querySelector('textarea.cke_source');
  if (src) { var sv = String(src.value || '').trim(); if (sv) return sv; }
  if (typeof CKEDITOR !== 'undefined' && CKEDITOR.instances) {
    for (var k in CKEDITOR.instances) {
      var inst = CKEDITOR.instances[k];
      var d = inst && inst.getData ? String(inst.getData() || '') : '';
      if (d.trim()) return d;
    }
  }
  if (typeof tinymce !== 'undefined' && tinymce.editors) {
    var eds = tinymce.editors;
    for (var i = 0; i < eds.length; i++) {
      var c = eds[i] && eds[i].getContent ? String(eds[i].getContent() || '') : '';
      if (c.trim()) return c;
    }
  }
  var docs = [document];
  var frames = document.querySelectorAll('iframe, frame');
  for (var f = 0; f < frames.length; f++) {
    try { if (frames[f].contentDocument) docs.push(frames[f].contentDocument); } catch (e) {}
  }
  for (var di = 0; di < docs.length; di++) {
    var best = '';
    try {
      var tas = docs[di].querySelectorAll('textarea');
      for (var t = 0; t < tas.length; t++) {
        var v = String(tas[t].value || '').trim();
        if (v.length < 20 || v.indexOf('<') < 0) continue;
        if (!(v.indexOf('detailmodule') >= 0 || v.indexOf('<div') >= 0 || v.indexOf('<img') >= 0 || v.indexOf('<p') >= 0)) continue;
        if (v.length > best.length) best = v;
      }
    } catch (e) {}
    if (best) return best;
  }
} catch (e) {}
return null;
)JS";

}  // namespace

// Writes the HTML into the source view's text area, else into the CKEditor instance that holds
// the detail page (else, unless arguments[1] is false, the first one that can be written). True
// when something was written.
const char* const kWriteDetailSourceJs = R"JS(
var html = arguments[0];
var anyInstance = arguments.length < 2 || arguments[1] !== false;
var ta = document.querySelector('div.cke_contents textarea.cke_source') || document.querySelector('textarea.cke_source');
if (ta) {
  ta.focus();
  ta.value = html;
  ['input', 'change', 'blur'].forEach(function (n) { ta.dispatchEvent(new Event(n, {bubbles: true})); });
  return true;
}
if (typeof CKEDITOR !== 'undefined' && CKEDITOR.instances) {
  var first = null, chosen = null;
  for (var k in CKEDITOR.instances) {
    var inst = CKEDITOR.instances[k];
    if (!inst || typeof inst.setData !== 'function') continue;
    if (!first) first = inst;
    var d = '';
    try { d = inst.getData ? String(inst.getData() || '') : ''; } catch (e) {}
    if (d.indexOf('detailmodule') >= 0 || d.length > 500) { chosen = inst; break; }
  }
  var target = chosen || (anyInstance ? first : null);
  if (target) { target.setData(html); return true; }
}
return false;
)JS";

namespace {

// The first node of an XPath: its value (property, else attribute), else its text, trimmed.
const char* const kXpathValueJs = R"JS(
try {
  var n = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  if (!n) return '';
  var v = n.value;
  if (v === undefined || v === null || String(v).trim() === '') v = n.getAttribute ? n.getAttribute('value') : null;
  if (v !== undefined && v !== null && String(v).trim() !== '') return String(v).trim();
  return String(n.textContent || '').trim();
} catch (e) { return ''; }
)JS";

// Used when the detail_ocr_keywords setting is blank.
const char* const kDefaultOcrKeywords = "微信,QQ,whatsapp,仿品,假货";

// http:// or https:// in any letter case.
bool is_web_url(const std::string& u) { return services::has_http_scheme(text::to_lower(text::char_prefix(u, 8))); }

// A max_images that is missing, not an integer, zero or negative gives 40.
int builtin_max_images() {
    const Json& v = json::get_or_null(config::DETAIL_PAGE_CONFIG(), "max_images");
    return v.is_number_integer() && v.get<int>() > 0 ? v.get<int>() : 40;
}

}  // namespace

// ------------------------------------------------------------------------------------ the editor

std::optional<std::string> DetailEditor::_read_detail_page_source_from_editor() {
    auto d = engine_.driver();
    if (!engine_.browser || !d) return std::nullopt;
    // Gives the editor a moment to settle before the script reads it.
    engine_.clock().sleep(0.6);
    std::optional<std::string> got;
    if (auto r = d->execute(kReadEditorJs); r && r->json().is_string()) got = r->json().get<std::string>();
    // The locators are tried only when the script failed, returned null or returned blank text.
    // Blank text counts as nothing read, so callers get either trimmed content or nullopt.
    if (!got || text::is_blank(*got)) {
        got.reset();
        for (const char* xp : {"//div[contains(@class,'cke_contents')]//textarea[contains(@class,'cke_source')]",
                               "//textarea[contains(@class, 'cke_source')]", "//textarea[contains(@id, 'ckeditor')]"}) {
            auto t = engine_.browser->get_element_text(Locator::by_xpath(xp), 5);
            if (t && !text::is_blank(*t)) {
                got = t;
                break;
            }
        }
    }
    if (!got) return std::nullopt;
    return text::trim(*got);
}

// Makes up to two attempts, each starting with the script and then going through the locators
// until one accepts the text. Returns true only if one of them reported success, and logs the
// outcome either way.
bool DetailEditor::_write_detail_html_to_ckeditor(const std::string& html, const std::string& locator,
                                                  const std::string& fallback_locator, double wait_time,
                                                  const std::string& step_label) {
    const std::string label = step_label.empty() ? "详情页" : step_label;
    // Refused before the browser is touched, so an empty result of an earlier step can't wipe the
    // detail page.
    if (text::is_blank(html)) {
        log("❌ " + label + "输入内容为空", LogLevel::Error);
        return false;
    }
    auto d = engine_.driver();
    if (!engine_.browser || !d) {
        log("❌ " + label + "输入失败：浏览器未连接", LogLevel::Error);
        return false;
    }
    engine_.clock().sleep(1.0);
    // Five seconds is the lower bound: a wait_time of 2 becomes 5, while 12 stays 12.
    const double wait = std::max(wait_time, 5.0);
    // The caller's own locators come first and the general ones after them. Either of the first
    // two may be blank and is then skipped in the loop.
    const std::vector<std::string> locators = {
        locator, fallback_locator, "//div[contains(@class,'cke_contents')]//textarea[contains(@class,'cke_source')]",
        "//textarea[contains(@class, 'cke_source')]",
        "//div[contains(@id,'cke_') and contains(@id,'_contents')]//textarea"};
    bool written = false;
    for (int attempt = 1; attempt <= 2 && !written; ++attempt) {
        if (attempt == 2) {
            log("   第1次输入未成功，等待1秒后重试...");
            engine_.clock().sleep(1.0);
        }
        // Only the HTML is passed, so the script's second argument defaults to true and it may
        // write to the first writable editor when none holds the detail page.
        auto r = d->execute(kWriteDetailSourceJs, {webdriver::Arg(html)});
        if (r && r->json().is_boolean() && r->json().get<bool>()) {
            log("   使用 CKEditor API / JS 设置成功");
            written = true;
            break;
        }
        // Only a script that failed to run is logged here. One that ran and found no editor
        // returns false and goes on to the locators without a line.
        if (!r) log("   JS输入失败: " + r.error().describe() + "，尝试定位器...", LogLevel::Warning);
        for (const std::string& loc : locators) {
            if (text::is_blank(loc)) continue;
            if (engine_.browser->input_text(Locator::by_xpath(loc), html, wait, true)) {
                log("   使用定位器输入成功: " + text::char_prefix(loc, 50) + "...");
                written = true;
                break;
            }
        }
    }
    if (!written) {
        log("❌ " + label + "输入失败（所有方式都失败）", LogLevel::Error);
        return false;
    }
    log("✅ " + label + "输入成功: " + text::char_prefix(html, 50) + "...", LogLevel::Success);
    return true;
}

// ------------------------------------------------------------------------------------ clean-ups

std::string DetailEditor::_finalize_detail_html(const std::string& html) {
    // Two settings decide the outcome. With images-only on, the text modules go; otherwise useless
    // text is cleaned, which is the default; with both off the HTML is returned as it came.
    if (text::is_blank(html)) return html;
    const auto& cfg = engine_.config;
    const bool images_only = config_flag_enabled_default(cfg, engine_.mode_key, "detail_images_only", false);
    const bool clean_useless = config_flag_enabled_default(cfg, engine_.mode_key, "detail_clean_useless_text", true);
    if (!images_only && !clean_useless) return html;
    // Exactly one of the two flags is true: past the test above, images-only being off means that
    // cleaning is on.
    return services::clean_detail_html_text_modules(
        html, images_only, !images_only,
        [this](const std::string& message, const std::string& level) { log(message, engine::log_level_from_word(level)); });
}

std::pair<std::string, Json> DetailEditor::_clean_amazon_aplus_boilerplate_html(const std::string& html) {
    // Blank input gives an empty statistics object, so callers must not expect its keys to be
    // there.
    if (text::is_blank(html)) return {html, Json::object()};
    auto [out, stats] = clean_aplus_boilerplate_html(html);
    return {out, stats.to_json()};
}

std::vector<std::string> DetailEditor::_get_detail_violation_words() {
    // Joins the built-in list with the words the user entered; neither replaces the other.
    return merge_violation_words(json_texts(json::get_or_null(config::DETAIL_PAGE_CONFIG(), "violation_words")),
                                 split_user_violation_words(plain_self_full_value(engine_.config, "detail_violation_words")));
}

int DetailEditor::_get_detail_max_images() {
    const int builtin = builtin_max_images();
    const std::string raw = plain_self_full_value(engine_.config, "detail_max_images");
    // An empty setting takes the built-in limit directly. Any other text is parsed, with the
    // built-in limit handed along.
    return raw.empty() ? builtin : parse_detail_max_images(raw, builtin);
}

// A supplied ocr.available takes the place of the service's own check.
bool DetailEditor::ocr_available() const { return ocr.available ? ocr.available() : services::ocr_available(); }

// With create false this only hands out a processor the engine already has. The pointer belongs to
// the engine's image_processor, and callers have to test it for null.
services::ImageProcessor* DetailEditor::processor(bool create) {
    if (!engine_.image_processor && create) engine_.image_processor = engine_.service_clients().create_image_processor();
    return engine_.image_processor ? engine_.image_processor->processor() : nullptr;
}

// Removes the pictures whose recognised text matches a keyword. Each case that can't give a
// verdict, such as the filter being off, OCR being unavailable, or there being no pictures or no
// keywords, returns the HTML unchanged.
std::string DetailEditor::_strip_original_detail_images_by_ocr_keywords(const std::string& html) {
    if (text::is_blank(html)) return html;
    if (!config_flag_enabled_default(engine_.config, engine_.mode_key, "detail_ocr_filter_enabled", true)) return html;
    if (!ocr_available()) {
        log("⚠️ OCR 服务不可用，保持原详情页跳过关键词剔除", LogLevel::Warning);
        return html;
    }
    const auto urls = services::parse_html_image_urls(html);
    if (urls.empty()) return html;
    std::string raw_keywords = engine_._resolve_config_value_str("detail_ocr_keywords");
    if (text::is_blank(raw_keywords)) raw_keywords = kDefaultOcrKeywords;
    const auto keywords = services::parse_keyword_list(raw_keywords);
    // A setting that isn't blank can still yield no keywords, and then no OCR call is spent.
    if (keywords.empty()) return html;
    (void)processor(true);

    log("🔍 保持原详情页：OCR 关键词剔除，共 " + std::to_string(urls.size()) + " 张");
    auto log_fn = [this](const std::string& message, const std::string& level) {
        log(message, engine::log_level_from_word(level));
    };
    // The texts of all pictures are fetched once here, through the supplied batch function if
    // there is one.
    const services::UrlTextMap texts = ocr.batch ? ocr.batch(urls) : services::fetch_detail_ocr_map(urls, log_fn);
    // A stop during the OCR call ends the step as stopped, not with a verdict on the page.
    engine_._abort_if_stopped();
    // These hooks feed the filter the texts fetched above, so it needs no second OCR call. The
    // batch hook ignores its argument and holds texts by reference, which is fine only because
    // both are locals of this method.
    services::OcrHooks hooks;
    hooks.available = [] { return true; };
    hooks.batch = [&texts](const std::vector<std::string>&) { return texts; };
    const auto kept = services::filter_urls_by_ocr_keywords(urls, keywords, {}, std::nullopt, texts, log_fn, hooks);
    const std::set<std::string> kept_set(kept.begin(), kept.end());
    std::set<std::string> dropped;
    for (const auto& u : urls)
        if (!kept_set.count(u)) dropped.insert(u);
    if (dropped.empty()) {
        log("✅ 详情图未命中 OCR 关键词");
        return html;
    }
    // Equal counts mean that no picture would be left, so the page is returned as it came. Eight
    // hits among eight different pictures keep all eight; seven hits go on and leave one.
    if (dropped.size() == urls.size()) {
        log("⚠️ 保持原详情页：OCR 关键词会剔光全部 " + std::to_string(urls.size()) +
                " 张详情图，已跳过剔除以保留图片（请收窄关键词，如去掉「工厂/批发/商家」）",
            LogLevel::Warning);
        return html;
    }
    log("🗑️ 保持原详情页：OCR 关键词剔除 " + std::to_string(dropped.size()) + " 张，保留 " +
        std::to_string(urls.size() - dropped.size()) + " 张");
    return services::rebuild_html_with_url_map(html, {}, dropped);
}

// ------------------------------------------------------------------------------------ decisions

bool DetailEditor::_should_use_xiangji_detail_translate() {
    // A set xiangji_account takes precedence over the configured account; the decision itself is
    // made by the free function of the same name.
    const Json& account = xiangji_account ? *xiangji_account : config::XIANGJI_IMAGE_TRANSLATE_CONFIG();
    return should_use_xiangji_detail_translate(engine_.config, engine_.mode_key, engine_._get_detail_optimize_mode(),
                                               account);
}

bool DetailEditor::_smt_use_detail_ocr_pipeline() { return ocr_available() && _should_use_xiangji_detail_translate(); }

// ------------------------------------------------------------------------------------ publishable URLs

bool DetailEditor::_smt_is_publishable_cos_url(const std::string& url) {
    // A set bed_domain replaces the domain taken from the image bed configuration.
    return is_publishable_bed_url(url, bed_domain ? *bed_domain : imagebed_base_domain(config::IMAGEBED_CONFIG()));
}

// Returns an address the page can use: empty if no absolute address can be formed, the address
// itself if it is already publishable, the uploaded one after a successful re-host, and otherwise
// the old link. A failed re-host therefore never costs the page a picture.
std::string DetailEditor::_smt_upload_url_to_cos_if_needed(const std::string& url, const std::string& label) {
    const std::string u = services::ensure_absolute_http_url(url);
    if (u.empty()) return "";
    if (_smt_is_publishable_cos_url(u)) return u;
    // Passing false means that no processor is created for this; without one the absolute address
    // is returned and no warning is logged.
    services::ImageProcessor* p = processor(false);
    if (!p) return u;
    // Only web addresses are re-hosted: a path written in a page's HTML never reads a local file.
    if (is_web_url(u)) {
        try {
            // Download, upload and the check of the new address are nested, so a miss at any of
            // them falls through to the warning below.
            if (auto local = p->download_web_image(u)) {
                if (auto up = p->upload_local_image(*local)) {
                    const std::string t = text::trim(*up);
                    if (is_web_url(t))
                        return t;
                }
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& ex) {
            // Logged only, and the stop test after the try still runs, so a download that the stop
            // broke off with an error ends as an abort and not as a kept link.
            diag::warning(std::string("详情图转存失败: ") + ex.what());
        }
        // A download or upload ended by the run's stop is no failed re-host.
        if (p->stop_requested()) throw AutomationAborted();
    }
    if (!label.empty()) log("⚠️ " + label + "无法转 COS 直链，保留原链", LogLevel::Warning);
    // Gives back the link exactly as it was passed in, not its absolute form u.
    return url;
}

// Order is kept but addresses that come back empty are left out, so three inputs can give two
// outputs. Callers must not pair the two lists by index.
std::vector<std::string> DetailEditor::_smt_ensure_publishable_urls(const std::vector<std::string>& urls,
                                                                    const std::string& label) {
    std::vector<std::string> out;
    for (const auto& u : urls) {
        std::string r = _smt_upload_url_to_cos_if_needed(u, label);
        if (!r.empty()) out.push_back(std::move(r));
    }
    return out;
}

// ------------------------------------------------------------------------------------ title input

std::string DetailEditor::_read_title_input_value(const std::string& xpath) {
    // Asks the browser for the element's text first and falls back to a script that reads the
    // node's value, then its text. Every failure gives an empty string, so the polling caller
    // simply tries again.
    if (text::is_blank(xpath) || !engine_.browser) return "";
    if (auto t = engine_.browser->get_element_text(Locator::by_xpath(xpath), 1); t && !text::is_blank(*t))
        return text::trim(*t);
    auto d = engine_.driver();
    if (!d) return "";
    auto r = d->execute(kXpathValueJs, {webdriver::Arg(xpath)});
    if (!r || !r->json().is_string()) return "";
    return text::trim(r->json().get<std::string>());
}

// Polls the title field until it holds text or the time is up. nullopt stands for no locator, a
// stop or a timeout; a stop is reported by the return value here and not by an exception.
std::optional<std::string> DetailEditor::_wait_and_get_product_title(const std::string& locator,
                                                                     const std::string& fallback_locator,
                                                                     double seconds) {
    const auto locators = AutomationEngine::_expand_step_locators(locator, fallback_locator);
    if (locators.empty()) {
        log("❌ 未配置标题输入框定位器", LogLevel::Error);
        return std::nullopt;
    }
    const int limit = clamp_title_wait_seconds(seconds);
    log("⏳ 等待原标题加载（最多 " + std::to_string(limit) + " 秒，每 0.5 秒检测一次）…");
    auto& clock = engine_.clock();
    const double start = clock.now();
    // Fixed once at the start, so time spent paused counts against the limit too.
    const double deadline = start + limit;
    int pass = 0;
    while (clock.now() < deadline) {
        ++pass;
        if (!engine_.is_running.load()) return std::nullopt;
        // The inner loop waits out a pause and still watches is_running, because a run stopped
        // while paused would otherwise hang here.
        while (engine_.is_paused.load()) {
            if (!engine_.is_running.load()) return std::nullopt;
            clock.sleep(0.5);
        }
        for (const auto& loc : locators) {
            const std::string v = _read_title_input_value(loc);
            if (!v.empty()) {
                log("✅ 原标题已出现（第 " + std::to_string(pass) + " 次检测，" + std::to_string(text::char_length(v)) +
                        " 字符）",
                    LogLevel::Success);
                return v;
            }
        }
        // Logs on passes 1, 4, 8, 12 and so on. With half a second between passes that is about
        // one line every two seconds.
        if (pass == 1 || pass % 4 == 0) {
            // Truncated to whole seconds and capped, so a pass that overruns never reports more
            // than the limit.
            const int elapsed = std::min(limit, static_cast<int>(clock.now() - start));
            log("   … 标题仍为空，继续等待（已等待约 " + std::to_string(elapsed) + " 秒）");
        }
        if (!engine_._sleep_interruptible(0.5)) return std::nullopt;
    }
    // One last look after the deadline catches a title that arrived during the final sleep.
    for (const auto& loc : locators) {
        const std::string v = _read_title_input_value(loc);
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------------------------ keep-original page

std::optional<std::string> DetailEditor::_build_detail_page_keep_original_html(
    const std::function<std::optional<std::string>()>& fallback,
    const std::function<std::optional<std::string>(const std::string&)>& finish) {
    // Runs the cleaning steps in a fixed order on one string. The fallback callback supplies the
    // page when the editor holds nothing worth keeping, and a missing callback gives nullopt.
    try {
        const auto source = _read_detail_page_source_from_editor();
        if (!source || text::is_blank(*source)) {
            log("⚠️ 保持原详情页：当前详情为空，降级为「主图拼详情页」（最多6张）", LogLevel::Warning);
            return fallback ? fallback() : std::nullopt;
        }
        // Markup can be present without any real text or picture, so a source that isn't blank may
        // still go to the fallback.
        if (!detail_source_has_meaningful_content(*source)) {
            log("⚠️ 保持原详情页：无有效文字/图片，降级为「主图拼详情页」（最多6张）", LogLevel::Warning);
            return fallback ? fallback() : std::nullopt;
        }
        log("📄 保持原详情页：读取源码 " + std::to_string(text::char_length(*source)) + " 字符");

        auto [html, stats] = clean_aplus_boilerplate_html(*source);
        if (stats.chars_removed > 0)
            log("🧹 已清理 Amazon/A+ 占位代码：减少 " + std::to_string(stats.chars_removed) + " 字符（style×" +
                std::to_string(stats.styles) + "，轮播×" + std::to_string(stats.carousel_blocks) + "，空节点×" +
                std::to_string(stats.empty_nodes) + "）");
        else
            log("ℹ️ 未发现需清理的 A+ 占位代码");

        auto [clean, found] = remove_violation_words_from_html(html, _get_detail_violation_words());
        html = std::move(clean);
        if (!found.empty()) {
            // The line shows at most 15 words: 20 found list the first 15 followed by an ellipsis.
            std::vector<std::string> shown(found.begin(), found.begin() + std::min<size_t>(15, found.size()));
            log("🛡️ 已删除违规词：" + text::join(shown, ", ") + (found.size() > 15 ? "…" : ""));
        } else {
            log("✅ 文字部分未发现违规词");
        }

        // Runs before the limit so that dropped pictures don't use up places. With 45 different
        // pictures, a limit of 40 and 6 dropped, 39 remain and none is cut for number; cutting
        // first could lose 5 good ones from the end.
        html = _strip_original_detail_images_by_ocr_keywords(html);

        const int limit = _get_detail_max_images();
        auto [limited, removed] = limit_detail_html_images(html, limit);
        html = std::move(limited);
        // Counted after the cut, so left + removed is the earlier total: 47 pictures with a limit
        // of 40 give 40 + 7.
        const int left = count_img_tags(html);
        if (removed > 0)
            log("✂️ 详情图原 " + std::to_string(left + removed) + " 张，超过 " + std::to_string(limit) +
                " 张上限，已删除末尾 " + std::to_string(removed) + " 张");
        else
            log("✅ 详情图共 " + std::to_string(left) + " 张（≤" + std::to_string(limit) + "）");

        // Kept as the way back if the text cleaning below returns nothing or loses every picture.
        const std::string before = html;
        std::string finalised = _finalize_detail_html(html);
        if (text::is_blank(finalised)) finalised = before;
        // Fires only when all pictures are gone; a page that had none beforehand passes.
        if (count_img_tags(before) > 0 && count_img_tags(finalised) == 0) {
            log("⚠️ 文字清理后详情图丢失，已改回清理前的图片内容", LogLevel::Warning);
            finalised = before;
            // Going back to before also brings its text back, so with images-only on the page is
            // rebuilt from the pictures alone. A blank rebuild leaves before in place.
            if (config_flag_enabled_default(engine_.config, engine_.mode_key, "detail_images_only", false)) {
                const std::string rebuilt = services::rebuild_detail_html_images_only(before);
                if (!text::is_blank(rebuilt)) finalised = rebuilt;
            }
        }
        std::optional<std::string> page = finalised;
        // What finish returns is final: a nullopt from it becomes this method's result even though
        // the cleaning succeeded.
        if (finish) page = finish(finalised);
        log("✅ 保持原详情页处理完成", LogLevel::Success);
        return page;
    } catch (const AutomationAborted&) {
        // Must stand before the general handler, or a stop could be logged as a processing error
        // and returned as an empty page.
        throw;
    } catch (const std::exception& ex) {
        diag::error(std::string("保持原详情页处理异常: ") + ex.what());
        log(std::string("❌ 保持原详情页处理异常: ") + ex.what(), LogLevel::Error);
        return std::nullopt;
    }
}

}  // namespace quorrel::images
