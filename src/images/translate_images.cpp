/*
 * Swaps picture addresses for translated ones, in plain lists and inside the detail HTML. OCR can
 * first pick out the pictures that hold source-language text, so that only those are sent, and the
 * results are put back by position to keep lists in line with their slots. Detail HTML takes one
 * of two ways: addresses replaced directly in the text, or a pipeline that filters pictures, joins
 * groups of four into one, translates, re-hosts and rebuilds the page. When a translation fails,
 * the list methods fall back to the addresses they sent. A stop of the engine ends the detail work
 * by an exception instead of a half-changed page.
 */
#include "images/translate_images.h"

#include "engine/neighbours.h"
#include "foundation/automation_aborted.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "images/detail_editor.h"
#include "images/detail_rules.h"
#include "images/image_module.h"
#include "services/coze_ocr.h"
#include "services/detail_grid.h"
#include "services/detail_html.h"
#include "services/http_url.h"
#include "services/image_processor.h"

#include <QRegularExpression>

#include <cstdio>
#include <map>

namespace quorrel::images {

using engine::LogLevel;

namespace {

std::string one_decimal(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    return buf;
}

std::string n(size_t v) { return std::to_string(v); }

// Protocol-relative addresses count here, whereas a translation must start with http or https
// before it is written back.
bool is_web_source(const std::string& raw) {
    const std::string t = text::to_lower(text::trim(raw));
    return t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0 || t.rfind("//", 0) == 0;
}

// A translated address as it may stand in src="...": http(s) only, with quotes, angle brackets
// and white space percent-encoded; empty when it is no http(s) address.
std::string src_safe_translation(const std::string& raw) {
    const std::string t = text::trim(raw);
    const std::string lower = text::to_lower(t);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return "";
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    // The unsigned type matters: bytes of 0x80 and above would be negative in a signed char and be
    // caught by the first test. As it is, UTF-8 bytes pass unchanged. A space (0x20) takes hex
    // digits 2 and 0 and becomes %20.
    for (unsigned char c : t) {
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The returned function keeps a reference to the engine and must not outlive it.
services::MediaLogFn engine_log_fn(AutomationEngine& e) {
    return [&e](const std::string& msg, const std::string& level) {
        e.log(msg, level == "WARNING" ? LogLevel::Warning : level == "ERROR" ? LogLevel::Error : LogLevel::Info);
    };
}

}  // namespace

// Only "2" gives 2; an empty or unknown text gives 1.
int xiangji_sync_value(const std::string& raw) {
    const std::string t = text::trim(raw);
    return t == "2" ? 2 : 1;
}

// ------------------------------------------------------------------------------------ decisions

bool ImageTranslator::_config_flag_enabled_default(std::string_view key, bool def) {
    return config_flag_enabled_default(engine_.config, engine_.mode_key, key, def);
}

// Both switches must be on and the account complete. The client is built just to test the account
// and is then dropped.
bool ImageTranslator::_should_use_xiangji_main_translate() {
    if (!engine_._config_flag_enabled("xiangji_image_translate_enabled")) return false;
    if (!engine_._config_flag_enabled("xiangji_translate_main_images")) return false;
    return _xiangji_build_api() != nullptr;
}

std::set<int> ImageTranslator::_bg_replace_selected_slots() {
    std::set<int> out;
    if (!engine_._config_flag_enabled("bg_replace_enabled")) return out;
    // With the four-grid on, the flag for image 6 is ignored even if it is set.
    const int last = engine_._is_four_grid_enabled() ? 5 : 6;
    for (int i = 1; i <= last; ++i)
        if (engine_._config_flag_enabled("bg_replace_image_" + std::to_string(i))) out.insert(i);
    return out;
}

bool ImageTranslator::_main_ocr_precheck_enabled() { return _config_flag_enabled_default("main_ocr_precheck_enabled", true); }

// A null result means that the user key or the translation key is blank; callers take it as "not
// configured". An account set on detail_ goes before the one from the config.
std::unique_ptr<services::XiangjiImageTranslateAPI> ImageTranslator::_xiangji_build_api() {
    const Json& account = detail_.xiangji_account ? *detail_.xiangji_account : config::XIANGJI_IMAGE_TRANSLATE_CONFIG();
    const std::string user = text::trim(json::get_string(account, "user_key"));
    const std::string key = text::trim(json::get_string(account, "img_trans_key"));
    if (user.empty() || key.empty()) return nullptr;
    return std::make_unique<services::XiangjiImageTranslateAPI>(
        user, key, text::trim(engine_._resolve_config_value_str("xiangji_api_base")), 180.0, xiangji_deps);
}

// Callers unpack the result by position as src, tgt, qos, wm, rm, sync, so the order here must
// stay in step with them.
XiangjiOptions ImageTranslator::_xiangji_request_options() {
    std::string src = text::trim(engine_._resolve_config_value_str("xiangji_source_language"));
    std::string tgt = text::trim(engine_._resolve_config_value_str("xiangji_target_language"));
    if (src.empty()) src = "CHS";
    if (tgt.empty()) tgt = "ENG";
    const std::string qos = engine_._config_flag_enabled("xiangji_qos_best_quality") ? "BestQuality" : "LowLatency";
    return {src, tgt, qos, 0, 0, xiangji_sync_value(engine_._resolve_config_value_str("xiangji_sync_mode"))};
}

// Uses the same CHS default as _xiangji_request_options, so the OCR check and the translation go
// by the same language.
std::string ImageTranslator::source_code() {
    const std::string src = text::trim(engine_._resolve_config_value_str("xiangji_source_language"));
    return src.empty() ? "CHS" : src;
}

bool ImageTranslator::ocr_available() {
    // A hook set on detail_.ocr takes the place of the service, separately for this question and
    // for the batch call below.
    return detail_.ocr.available ? detail_.ocr.available() : services::ocr_available();
}

services::UrlTextMap ImageTranslator::ocr_batch(const std::vector<std::string>& urls) {
    if (detail_.ocr.batch) return detail_.ocr.batch(urls);
    return services::fetch_detail_ocr_map(urls, [this](const std::string& msg, const std::string& level) {
        log(msg, level == "WARNING" ? LogLevel::Warning : LogLevel::Info);
    });
}

// If finalizing gives back nothing, the HTML that went in is kept, so the page is not emptied.
std::string ImageTranslator::finalize(const std::string& html) {
    std::string out = detail_._finalize_detail_html(html);
    return out.empty() ? html : out;
}

// ---------------------------------------------------------------------------------------- lists

std::vector<std::string> ImageTranslator::_xiangji_translate_urls_generic(const std::vector<std::string>& urls,
                                                                         const std::string& log_brief,
                                                                         const std::function<bool()>& stopped) {
    // Every return has one entry per input entry in the same order, and callers put results back
    // by index on the strength of that. Without a client, or when nothing was translated, the
    // input comes back as it was.
    auto api = _xiangji_build_api();
    if (!api) return urls;
    api->stop_check = stopped;
    if (urls.empty()) return {};
    const auto [src, tgt, qos, wm, rm, sync] = _xiangji_request_options();
    log("🌐 " + log_brief + "：" + n(urls.size()) + " 张，" + src + "→" + tgt + "，Qos=" + qos +
        "，Sync=" + std::to_string(sync));
    const auto r = api->translate_batch_urls(urls, src, tgt, sync, wm, rm, qos);
    if (!r.urls) {
        // A batch that failed because of a stop must not pass for a failed translation, or the run
        // would carry on with the original links.
        if (stopped && stopped()) throw AutomationAborted();
        log("⚠️ " + log_brief + "失败，使用原链接：" + r.error, LogLevel::Warning);
        return urls;
    }
    // The client answers per non-blank input URL; blanks keep their own entry.
    std::vector<std::string> out = urls;
    // k moves only on non-blank inputs. For inputs a, blank, b and answers A, B, the blank is
    // passed over without using an answer, and the result is A, blank, B.
    size_t ok = 0, k = 0;
    for (size_t i = 0; i < urls.size(); ++i) {
        if (text::is_blank(urls[i])) continue;
        // Fewer answers than expected leave the remaining entries at their own addresses.
        if (k >= r.urls->size()) break;
        const auto& t = (*r.urls)[k++];
        const std::string tr = t ? text::trim(*t) : "";
        if (!tr.empty() && tr != urls[i]) {
            out[i] = tr;
            ++ok;
        }
    }
    if (ok == 0) return urls;
    log("✅ " + log_brief + "：" + n(ok) + "/" + n(urls.size()) + " 张已替换为译图链接", LogLevel::Success);
    return out;
}

// Adds 1-based slots to the caller's set and returns that same set. When OCR is unavailable or has
// no web address to read, the candidates are not added and so still go to translation. When OCR
// ran but found no source-language text, they are all added.
std::set<int>& ImageTranslator::_smt_xiangji_ocr_skip_slots(const std::vector<std::string>& urls, std::set<int>& skip,
                                                            const std::string& label) {
    const std::string src = source_code();
    const std::string src_label = services::source_lang_display_label(src);
    if (!ocr_available()) {
        log("⚠️ [" + label + "] OCR 不可用，全部送象寄", LogLevel::Warning);
        return skip;
    }
    std::vector<int> candidates;
    for (size_t i = 0; i < urls.size(); ++i) {
        const int slot = static_cast<int>(i) + 1;
        if (skip.count(slot)) continue;
        if (text::is_blank(urls[i])) skip.insert(slot);
        else candidates.push_back(slot);
    }
    if (candidates.empty()) return skip;
    std::vector<std::string> entries;
    // entries follows the order of candidates, and the loop further down relies on pub doing the
    // same.
    for (int slot : candidates) entries.push_back(urls[static_cast<size_t>(slot - 1)]);
    const auto pub = module_._ensure_http_urls_for_xiangji(entries);
    std::vector<std::string> web;
    for (const auto& u : pub)
        if (services::has_http_scheme(u)) web.push_back(u);
    if (web.empty()) {
        log("⚠️ [" + label + "] OCR 无法获取公网 URL", LogLevel::Warning);
        return skip;
    }
    const double t0 = engine_.clock().now();
    const auto map = ocr_batch(web);
    const double took = engine_.clock().now() - t0;
    if (!services::ocr_map_has_source_lang(map, src)) {
        log("⚠️ [" + label + "] " + "OCR 未识别到源语言(" + src_label + ")文字，" + n(candidates.size()) +
                " 张不送象寄 · " + one_decimal(took) + "s",
            LogLevel::Warning);
        for (int slot : candidates) skip.insert(slot);
        return skip;
    }
    size_t match = 0, no_match = 0;
    // The index runs over candidates, not slots. With slots 1 to 4 and slot 2 already skipped,
    // candidates is 1, 3, 4, so pub[1] belongs to slot 3 and a mismatch there adds 3 to the set. A
    // missing public address counts as no match.
    for (size_t k = 0; k < candidates.size(); ++k) {
        const std::string u = k < pub.size() ? pub[k] : "";
        if (!u.empty() && services::url_ocr_matches_source_lang(u, map, src)) {
            ++match;
        } else {
            ++no_match;
            skip.insert(candidates[k]);
        }
    }
    log("🔍 [" + label + "] OCR（源语言 " + src_label + "）— 匹配 " + n(match) + " 张 · 非源语言跳过 " + n(no_match) +
        " 张 · " + one_decimal(took) + "s");
    return skip;
}

std::vector<std::string> ImageTranslator::_apply_xiangji_urls_with_ocr_precheck(const std::vector<std::string>& urls,
                                                                                const std::string& log_brief,
                                                                                const std::string& label,
                                                                                const std::set<int>* skip_slots_1based,
                                                                                bool use_ocr_precheck) {
    // A copy, so the slots found by OCR do not leak into the caller's set.
    std::set<int> skip = skip_slots_1based ? *skip_slots_1based : std::set<int>{};
    if (use_ocr_precheck) _smt_xiangji_ocr_skip_slots(urls, skip, label);
    if (skip.empty()) return _xiangji_translate_urls_generic(module_._ensure_http_urls_for_xiangji(urls), log_brief);

    std::vector<std::string> out = urls;
    std::vector<size_t> positions;
    std::vector<std::string> batch;
    // Gathers what is left and remembers where it came from. Five addresses with slots 2 and 5
    // skipped give positions 0, 2, 3 and a batch of three; the second result then goes back to
    // index 2.
    for (size_t i = 0; i < urls.size(); ++i) {
        if (skip.count(static_cast<int>(i) + 1)) continue;
        positions.push_back(i);
        batch.push_back(urls[i]);
    }
    if (batch.empty()) {
        log("⏭️ 象寄" + label + "：OCR 预检后无需送象寄（跳过 " + n(skip.size()) + " 张）");
        return out;
    }
    log("🌐 象寄" + label + "：OCR 已跳过 " + n(skip.size()) + " 张，其余 " + n(batch.size()) + " 张走象寄翻译");
    // If the translation fails, the addresses that were sent come back, so these entries then hold
    // the result of _ensure_http_urls_for_xiangji. Skipped entries keep what the caller passed in.
    const auto translated = _xiangji_translate_urls_generic(module_._ensure_http_urls_for_xiangji(batch), log_brief);
    for (size_t k = 0; k < positions.size() && k < translated.size(); ++k) out[positions[k]] = translated[k];
    return out;
}

std::vector<std::string> ImageTranslator::_apply_xiangji_main_urls(const std::vector<std::string>& urls,
                                                                   const std::set<int>* skip_slots_1based) {
    // OCR is not run when main image translation is switched off or has no account, since its
    // answer would decide nothing.
    const bool precheck = _main_ocr_precheck_enabled() && _should_use_xiangji_main_translate();
    return _apply_xiangji_urls_with_ocr_precheck(urls, "象寄批量翻译主图", "主图", skip_slots_1based, precheck);
}

// ---------------------------------------------------------------------------------- detail HTML

std::pair<std::string, std::string> ImageTranslator::_xiangji_translate_detail_html(const std::string& html) {
    // The result is the HTML and a message. In the direct way below, empty HTML with a message is
    // a failure, the unchanged HTML with a message means that no usable translation came back, and
    // an empty message means done or nothing to do.
    if (detail_._smt_use_detail_ocr_pipeline()) return _smt_translate_detail_html_with_ocr(html);
    auto api = _xiangji_build_api();
    if (!api) return {"", "未配置象寄 UserKey"};
    api->stop_check = [&engine = engine_] { return !engine.is_running.load(); };

    // Every source in document order, repeats included, with its place in the text.
    struct Source {
        qsizetype start, length;
        std::string value;
    };
    // Group 3 is the address, and the back-reference makes the closing quote match the opening
    // one. An address without quotes, or with spaces around the equals sign, is not found and
    // stays as it is.
    static const QRegularExpression re(R"((<img\b[^>]*\bsrc=)(["'])([^"']+)\2)",
                                       QRegularExpression::CaseInsensitiveOption);
    // The match positions count QString's UTF-16 units, not UTF-8 bytes, so the replacing has to
    // be done on the QString as well.
    const QString h = QString::fromStdString(html);
    std::vector<Source> sources;
    auto it = re.globalMatch(h);
    while (it.hasNext()) {
        const auto m = it.next();
        sources.push_back({m.capturedStart(3), m.capturedLength(3), m.captured(3).toStdString()});
    }
    if (sources.empty()) return {html, ""};
    const auto [src, tgt, qos, wm, rm, sync] = _xiangji_request_options();
    log("🌐 象寄翻译详情图：" + n(sources.size()) + " 个 img，" + src + "→" + tgt + "，Qos=" + qos +
        "，Sync=" + std::to_string(sync));
    // Only web sources are sent; a path or other scheme written in the page stays as it is.
    std::vector<size_t> sent_index;
    std::vector<std::string> sent;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!is_web_source(sources[i].value)) continue;
        sent_index.push_back(i);
        sent.push_back(sources[i].value);
    }
    // Indexed like sources, with sent_index as the link between the two. If the second of three
    // sources is a relative path, sent_index is 0, 2 and the second answer lands in
    // translation[2]. Entries that got no answer stay blank and are passed over below.
    std::vector<std::string> translation(sources.size());
    if (!sent.empty()) {
        const auto r = api->translate_batch_urls(sent, src, tgt, sync, wm, rm, qos);
        engine_._abort_if_stopped();  // a stop is not a failed translation
        if (!r.urls) return {"", r.error};
        for (size_t k = 0; k < sent_index.size() && k < r.urls->size(); ++k)
            if ((*r.urls)[k]) translation[sent_index[k]] = *(*r.urls)[k];
    }
    size_t ok = 0;
    QString out = h;
    // Goes from last to first so that the positions still to be used stay right. Going forward, an
    // address that grew by 5 characters at position 10 would move one at 50 to 55.
    for (size_t i = sources.size(); i-- > 0;) {
        const std::string& t = translation[i];
        if (text::is_blank(t) || text::trim(t) == text::trim(sources[i].value)) continue;
        // Only a translation that was written counts: one that is no web address, or that is the
        // source again once made safe, leaves the source in place.
        const std::string safe = src_safe_translation(t);
        if (safe.empty() || safe == sources[i].value) continue;
        out.replace(sources[i].start, sources[i].length, QString::fromStdString(safe));
        ++ok;
    }
    if (ok == 0) return {html, "象寄未返回有效译图"};
    log("✅ 象寄详情图翻译：" + n(ok) + "/" + n(sources.size()) + " 张已替换", LogLevel::Success);
    return {finalize(out.toStdString()), ""};
}

// The message is empty on both returns: steps that fail here fall back to the pictures as they
// were, and a stop leaves by exception.
std::pair<std::string, std::string> ImageTranslator::_smt_translate_detail_html_with_ocr(const std::string& html) {
    const std::string src = source_code();
    const std::string src_label = services::source_lang_display_label(src);
    std::vector<std::string> urls;
    for (const auto& u : services::parse_html_image_urls(html))
        if (services::has_http_scheme(u)) urls.push_back(u);  // web addresses only
    if (urls.empty()) return {html, ""};
    if (!engine_.image_processor) engine_.image_processor = engine_.service_clients().create_image_processor();
    // May still be null. Then no local copies are fetched, the size filter is passed over and no
    // grid can be made, but OCR and the translation of single pictures go on.
    services::ImageProcessor* ip = engine_.image_processor ? engine_.image_processor->processor() : nullptr;
    // Every download, upload and call of the pipeline ends on a stop, and the pipeline with it.
    const auto stopped = [&engine = engine_] { return !engine.is_running.load(); };
    // Has to be a named local: an unnamed one would end in the same statement.
    const services::ProcessorStopScope stop_scope(ip, stopped);
    log("📷 详情 OCR 流水线：从 HTML 提取 " + n(urls.size()) + " 张图片");
    const auto log_fn = engine_log_fn(engine_);

    const bool keyword_on = _config_flag_enabled_default("detail_ocr_filter_enabled", true);
    const bool grid_on = _config_flag_enabled_default("detail_grid_translate_enabled", true);
    // Local copies are fetched for the keyword filter and the grids. With both switched off the
    // map stays empty, and the size filter below does not run either.
    services::UrlLocalMap local;
    if ((keyword_on || grid_on) && ip) {
        local = services::prefetch_urls_to_local(
            urls, [ip](const std::string& u) { return ip->download_web_image(u); }, log_fn, stopped);
    }
    engine_._abort_if_stopped();
    std::set<std::string> removed;
    // Keeps three things in step: urls, the local copies and the set of addresses to take out of
    // the page. The loop must run before urls is overwritten, as it compares the old list with the
    // kept one.
    auto keep_only = [&](const std::vector<std::string>& kept) {
        std::set<std::string> k(kept.begin(), kept.end());
        for (const auto& u : urls)
            if (!k.count(u)) removed.insert(u);
        urls = kept;
        for (auto i = local.begin(); i != local.end();) i = k.count(i->first) ? std::next(i) : local.erase(i);
    };
    // Comes before OCR so that pictures dropped for their size are not sent to it.
    if (!local.empty()) keep_only(services::filter_urls_by_image_dimensions(urls, local, log_fn));

    services::UrlTextMap texts;
    bool has_source = false;
    if (!urls.empty()) {
        texts = ocr_batch(urls);
        engine_._abort_if_stopped();
        has_source = services::ocr_map_has_source_lang(texts, src);
        if (!has_source)
            log("⚠️ OCR 未识别到源语言(" + src_label + ")文字（详情图不送象寄；连续 4 张非源语言组跳过拼图与象寄）",
                LogLevel::Warning);
    }
    // When OCR found no source-language text, the keyword filter is passed over along with the
    // translation.
    if (keyword_on && has_source) {
        std::string raw = engine_._resolve_config_value_str("detail_ocr_keywords");
        // A blank setting brings in this default list; to turn the filter off, its own switch is
        // used.
        if (text::is_blank(raw)) raw = "微信,QQ,whatsapp,仿品,假货";
        const auto keywords = services::parse_keyword_list(raw);
        if (!keywords.empty()) {
            const auto kept = services::filter_urls_by_ocr_keywords(
                urls, keywords, {}, local, texts, log_fn,
                services::OcrHooks{[this] { return ocr_available(); },
                                   [this](const std::vector<std::string>& u) { return ocr_batch(u); }});
            // A filter that would drop every picture is ignored as a whole, and urls and removed
            // stay as they were.
            if (kept.empty()) {
                log("⚠️ 详情 OCR：关键词会剔光全部 " + n(urls.size()) + " 张图，已跳过关键词剔除以保留图片",
                    LogLevel::Warning);
            } else {
                keep_only(kept);
            }
        }
    }
    if (!removed.empty()) log("🗑️ 详情 OCR 流水线：已剔除 " + n(removed.size()) + " 张无用/违规图");

    auto holds = [&](const std::string& u) { return has_source && services::url_ocr_matches_source_lang(u, texts, src); };
    // One unit of work: submit is the address to translate, a single picture or a joined grid, and
    // sources are the page addresses that it stands for. The first source later carries the
    // result, and any others are taken out of the page.
    struct Entry {
        std::string submit;
        std::vector<std::string> sources;
        bool translate;
    };
    std::vector<Entry> entries;
    if (grid_on) {
        const auto groups = services::group_urls_for_detail_grid(urls, 4);
        log("🧩 详情四宫格：" + n(urls.size()) + " 张 → " + n(groups.size()) + " 组");
        const std::string g = n(groups.size());
        for (size_t gi = 0; gi < groups.size(); ++gi) {
            engine_._abort_if_stopped();
            const auto& group = groups[gi];
            const std::string label = std::to_string(gi + 1) + "/" + g;
            // Falls back to one entry per picture. With true, each picture is still translated
            // only if its own text is in the source language; with false, none is.
            auto singles = [&](bool translate_if_source) {
                for (const auto& u : group) entries.push_back({u, {u}, translate_if_source && holds(u)});
            };
            // A group of fewer than four is not joined. If ten pictures come as groups of 4, 4 and
            // 2, the last two are handled one by one.
            if (group.size() < 4) {
                singles(true);
                continue;
            }
            if (!(has_source && services::group_has_source_lang_ocr_text(group, texts, src))) {
                log("⏭️ 四宫格 " + label + " 不含源语言(" + src_label + ")，跳过拼接与象寄（保留原图 4 张）");
                singles(false);
                continue;
            }
            // Pictures whose download failed have no local copy, so files can be shorter than the
            // group; such a group is not joined.
            std::vector<std::string> files;
            for (const auto& u : group)
                if (auto f = local.find(u); f != local.end()) files.push_back(f->second);
            if (files.size() < 4) {
                log("⚠️ 四宫格 " + label + " 本地图不足 4 张，按单张处理", LogLevel::Warning);
                singles(true);
                continue;
            }
            std::optional<std::string> grid_url;
            if (ip)
                grid_url = services::create_smt_detail_grid_and_upload(
                    files, [ip](const std::string& p) { return ip->upload_local_image(p); },
                    services::SMT_GRID_MAX_SIZE, log_fn);
            if (grid_url && !grid_url->empty()) {
                // The joined picture is marked for translation as a whole, without asking holds()
                // for each of the four.
                entries.push_back({*grid_url, group, true});
                log("🧩 四宫格 " + label + " 已生成");
            } else {
                singles(true);
            }
        }
    } else {
        for (const auto& u : urls) entries.push_back({u, {u}, holds(u)});
    }

    size_t skipped = 0;
    std::vector<size_t> todo;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].translate) todo.push_back(i);
        else ++skipped;
    }
    if (skipped > 0) log("⏭️ 象寄：跳过 " + n(skipped) + " 张非源语言(" + src_label + ")详情图");
    // Filled only for entries marked for translation; the others stay empty and are not read
    // below.
    std::vector<std::string> result_url(entries.size());
    engine_._abort_if_stopped();
    if (!todo.empty()) {
        std::vector<std::string> submit;
        for (size_t i : todo) submit.push_back(entries[i].submit);
        const auto pub = module_._ensure_http_urls_for_xiangji(submit);
        // If the batch fails, the submitted addresses come back. For a grid that is the joined,
        // untranslated picture, which then still stands in for its four sources.
        const auto translated = _xiangji_translate_urls_generic(pub, "象寄批量翻译详情图", stopped);
        for (size_t k = 0; k < todo.size(); ++k)
            result_url[todo[k]] = k < translated.size() ? translated[k] : entries[todo[k]].submit;
    }

    std::map<std::string, std::string> url_map;
    for (size_t i = 0; i < entries.size(); ++i) {
        engine_._abort_if_stopped();
        const Entry& e = entries[i];
        if (e.translate) {
            // Moves the translated picture to the shop's own storage where needed. If that gives
            // no address, the one from the translation is used as it is.
            const std::string hosted = detail_._smt_upload_url_to_cos_if_needed(result_url[i], "详情译图回传 COS");
            url_map[e.sources.front()] = hosted.empty() ? result_url[i] : hosted;
            // For a grid made of a, b, c and d, the page's a now points to the grid, while b, c
            // and d are removed because the grid already shows them. A single picture has one
            // source, so nothing is removed.
            for (size_t k = 1; k < e.sources.size(); ++k) removed.insert(e.sources[k]);
        } else {
            // Pictures that were not translated go through hosting as well; if that gives nothing,
            // the page keeps their own address.
            const auto hosted = detail_._smt_ensure_publishable_urls({e.submit}, "详情原图");
            url_map[e.sources.front()] = hosted.empty() || hosted.front().empty() ? e.submit : hosted.front();
        }
    }
    // A stop during the last re-host: the page is not rebuilt from what is left.
    engine_._abort_if_stopped();
    // Works on the HTML as it came in. The steps above changed only the lists, the map and the
    // set, so leaving early at any of them leaves the page text untouched.
    const std::string rebuilt = services::rebuild_html_with_url_map(html, url_map, removed);
    size_t changed = 0;
    // Counts the addresses that really changed; one mapped to itself is not part of the logged
    // number.
    for (const auto& [from, to] : url_map) changed += from != to ? 1 : 0;
    if (changed > 0) log("✅ 详情 OCR 流水线：已更新 " + n(changed) + " 处 img URL", LogLevel::Success);
    return {finalize(rebuilt), ""};
}

}  // namespace quorrel::images
