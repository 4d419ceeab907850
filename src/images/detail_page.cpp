/*
 * Produces the HTML of a product's detail description, either from main image links, from the
 * editor's translated source, from a polished stored source or from custom text and pictures, and
 * can also stitch and rewrite the editor's source in place. The builders return nullopt on failure
 * and let AutomationAborted through; all but the custom page end in finish(), which finalises the
 * page before adding head and tail content. They share the link list in engine_.product_data and
 * the engine's image processor. That processor is created only on request, so a route that needs
 * uploads must ask for its creation first.
 */
#include "images/detail_page.h"

#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "images/detail_editor.h"
#include "images/image_module.h"
#include "images/main_image_rules.h"
#include "engine/dynamic_value.h"
#include "services/api_helper.h"
#include "services/detail_html.h"
#include "services/image_processor.h"

#include <filesystem>

namespace quorrel::images {

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {

const char* const kPolishInstruction = "仿写润色，保持原意和格式，适合电商产品描述";

bool is_web(const std::string& u) {
    const std::string l = text::to_lower(text::char_prefix(text::trim(u), 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// The error_code overload reports a missing or locked file without throwing, so this can run
// inside the catch blocks below without replacing the exception in flight. An empty path means
// there was nothing to delete.
void remove_quietly(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) fs::remove(fs::path(path), ec);
}

// Commas, semicolons and whitespace all separate, and the one-or-more match never yields an empty
// marker: "A.com, b.com;" gives "a.com" and "b.com".
std::vector<std::string> split_markers(const std::string& raw) {
    std::vector<std::string> out;
    for (const auto& part : text::regex_find_all(raw, R"([^,;，；\s]+)"))
        out.push_back(text::to_lower(part));
    return out;
}

}  // namespace

// With create false this only reports what already exists. The result can be null in both modes,
// so callers have to test it or pass it to something that does.
services::ImageProcessor* DetailPage::processor(bool create) {
    if (!engine_.image_processor && create) {
        log("初始化图片处理器...");
        engine_.image_processor = engine_.service_clients().create_image_processor();
    }
    return engine_.image_processor ? engine_.image_processor->processor() : nullptr;
}

// Without a processor the result stays {nullopt, -1}, the same empty first member that callers
// treat as a failed merge, so they need no null check of their own.
std::pair<std::optional<std::string>, int> DetailPage::merge_stitch_groups(services::ImageProcessor* p,
                                                                         const std::string& html, int batch_size) {
    std::pair<std::optional<std::string>, int> merge{std::nullopt, -1};
    if (p) {
        // The scope lets the processor see that the engine has stopped while the merge is running;
        // it ends with this block, before the engine's own stop check.
        const services::ProcessorStopScope stop_scope(p, [&engine = engine_] { return !engine.is_running.load(); });
        merge = p->merge_1688_detail_html_stitch_groups(html, batch_size);
    }
    engine_._abort_if_stopped();  // a merge cut short by a stop is no failed merge
    return merge;
}

// Reads product_data afresh on each call, so a caller that has just refilled the list must call
// again to see the new links. Blank entries are dropped and the rest trimmed.
std::vector<std::string> DetailPage::uploaded_urls() const {
    std::vector<std::string> out;
    for (const auto& u : json_texts(json::get_or_null(engine_.product_data, "uploaded_image_urls"))) {
        const std::string t = text::trim(u);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

// Head and tail content is added after finalising, so those modules do not pass through the
// clean-up here. If finalising leaves nothing, the page goes on as it was built.
std::optional<std::string> DetailPage::finish(const std::string& html) {
    std::string out = editor_._finalize_detail_html(html);
    if (text::is_blank(out)) out = html;
    return _apply_detail_head_tail_images(out);
}

// ------------------------------------------------------------------------------ main page

std::optional<std::string> DetailPage::_build_detail_page_simple_html() {
    try {
        // The link list is tried as stored, then after a refill from the collected source images,
        // then after a fresh collection from the page. A later source is used only while the list
        // is still empty.
        const int wanted = images_._get_main_image_total_slots();
        std::vector<std::string> urls = uploaded_urls();
        if (urls.empty()) {
            log("⚠️ uploaded_image_urls 为空，尝试回退货源页原图链接…", LogLevel::Warning);
            // Nothing is taken from this call directly; only what has landed in product_data
            // counts, which is why the list is read again.
            images_._set_uploaded_image_urls_from_collected("详情页构建前补链");
            urls = uploaded_urls();
        }
        if (urls.empty()) {
            log("⚠️ uploaded_image_urls 为空，从页面 img-list 重新采集主图链接…", LogLevel::Warning);
            const auto collected = images_._collect_listing_main_image_urls("", "");
            if (!collected.empty()) {
                // Stored before use, so later readers of product_data see the same links, and the
                // reread below applies the usual trimming and blank removal.
                engine_.product_data["uploaded_image_urls"] = collected;
                log("✅ 重新采集到 " + std::to_string(collected.size()) + " 张主图链接", LogLevel::Success);
                urls = uploaded_urls();
            }
        }
        if (urls.empty()) {
            log("❌ 无图床/刊登主图链接，无法构建详情页", LogLevel::Error);
            return std::nullopt;
        }
        if (static_cast<int>(urls.size()) < wanted)
            log("⚠️ 主图链接 " + std::to_string(urls.size()) + " 张，少于期望 " + std::to_string(wanted) +
                    " 张，将使用已有链接",
                LogLevel::Warning);
        // With 8 links and 6 wanted, the first 6 stay. The lower bound of 0 matters because a
        // negative count cast to size_t would become a huge size and make resize throw.
        if (static_cast<int>(urls.size()) > wanted) urls.resize(static_cast<size_t>(std::max(wanted, 0)));

        if (editor_._should_use_xiangji_detail_translate()) {
            const int b = _detail_stitch_batch_size();
            log("📷 详情页象寄翻译：主图按每 " + std::to_string(b) + " 张纵向拼接后，再批量请求象寄 API");
            // Stitching first cuts the number of pictures to translate: 6 links at 3 per strip
            // become 2. This method does not create the processor itself, so with none present
            // stitching returns nullopt and the links are translated one by one.
            if (auto stitched = _stitch_main_urls_to_detail_bed_urls(urls, b)) {
                urls = images_._xiangji_translate_urls_generic(*stitched, "象寄翻译详情拼接图");
            } else {
                log("⚠️ 拼接后主图上传自建图床失败（如 HTTP 500 / 返回不可用 URL），改为「不拼接」直接用语张主图外链逐张走象寄",
                    LogLevel::Warning);
                urls = images_._xiangji_translate_urls_generic(images_._ensure_http_urls_for_xiangji(urls),
                                                               "象寄详情主图逐张翻译");
            }
        } else {
            log("📷 详情页将插入图床主图 " + std::to_string(urls.size()) + " 张（未启用详情拼接+翻译）");
        }
        const std::string html = text::trim(build_main_detail_page_html(urls));
        log("✅ 详情页简化HTML构建完成", LogLevel::Success);
        return finish(html);
    } catch (const AutomationAborted&) {
        // A stop leaves through this handler unchanged, whereas the handler below turns other
        // standard exceptions into an empty result that looks like an ordinary failed build.
        throw;
    } catch (const std::exception& ex) {
        diag::error(std::string("详情页简化HTML构建异常: ") + ex.what());
        log(std::string("❌ 详情页简化HTML构建异常: ") + ex.what(), LogLevel::Error);
        return std::nullopt;
    }
}

// ------------------------------------------------------------------------------ translated editor page

std::optional<std::string> DetailPage::_build_detail_page_xiangji_from_editor_html() {
    try {
        // Created before the source is read. A null result is tolerated: the merge then counts as
        // failed and the source keeps its own picture links.
        services::ImageProcessor* p = processor(true);
        const auto source = editor_._read_detail_page_source_from_editor();
        if (!source || text::is_blank(*source)) {
            log("❌ 象寄详情页：无法读取当前详情源码（请确认上一步已切到源码模式且编辑器内有内容）", LogLevel::Error);
            return std::nullopt;
        }
        std::string html = *source;
        if (editor_._smt_use_detail_ocr_pipeline()) {
            log("📷 象寄详情页：启用 OCR 增强流水线，跳过纵向三图拼接，按 OCR→剔除→四宫格→象寄 顺序处理原图");
        } else {
            const int b = _detail_stitch_batch_size();
            log("📷 象寄详情页：从源码提取全部插图，按每 " + std::to_string(b) + " 张拼接上传后再象寄翻译（不使用 6 张主图）");
            // A source without img tags is no error on this route; it still goes to translation,
            // while the in-place stitch step ends early in that case when nothing was merged.
            if (count_img_tags(html) == 0) {
                log("📷 源码中无 <img>，跳过拼接，直接对现有 HTML 中的图片（若有）请求象寄");
            } else {
                // Only the merged HTML is needed here, not the group count. A missing or blank
                // result leaves html as read from the editor, so translation still has the
                // original pictures.
                const std::optional<std::string> merged = merge_stitch_groups(p, html, b).first;
                if (merged && !text::is_blank(*merged))
                    html = *merged;
                else
                    log("⚠️ 详情插图拼接上传自建图床失败，跳过拼图，直接用当前源码里的图片 URL 走象寄（与自营一致：不靠本机 file://）。",
                        LogLevel::Warning);
            }
        }
        auto [translated, error] = images_._xiangji_translate_detail_html(html);
        // A non-empty error text is the failure signal. The whole page is then given up, so
        // untranslated HTML is not handed on as a finished result.
        if (!error.empty()) {
            log("❌ 象寄详情页翻译失败：" + error, LogLevel::Error);
            return std::nullopt;
        }
        log("✅ 象寄详情页 HTML 已生成（拼接插图→译图；若拼图上床失败则用原插图 URL）", LogLevel::Success);
        return finish(text::trim(translated));
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        diag::error(std::string("象寄详情页 HTML 构建异常: ") + ex.what());
        log(std::string("❌ 象寄详情页 HTML 构建异常: ") + ex.what(), LogLevel::Error);
        return std::nullopt;
    }
}

// ------------------------------------------------------------------------------ polish flow

std::optional<std::string> DetailPage::_process_detail_page_optimization(const Json&) {
    try {
        // The source comes from product_data, where it must have been stored beforehand; this
        // route does not read the editor.
        const std::string source = text::trim(
            engine::value::setting_text(json::get_or_null(engine_.product_data, "详情页优化-获取源码")));
        if (source.empty()) {
            log("⚠️ 未获取到详情页源码，跳过优化", LogLevel::Warning);
            return std::nullopt;
        }
        std::vector<std::string> urls = uploaded_urls();
        // Too few links do not stop the work: 4 links are passed on as 4, while 8 are cut to the
        // first 6.
        if (urls.size() < 6) {
            log("⚠️ 主图链接不足6张（当前" + std::to_string(urls.size()) + "张），详情将少用或沿用已有图",
                LogLevel::Warning);
        } else {
            urls.resize(6);
            log("📷 将替换为当前主图链接 6 张");
        }
        services::DeepSeekAPI* api = engine_.deepseek ? engine_.deepseek->api() : nullptr;
        // Stays an empty function when there is no client, and is handed on that way. When set, it
        // holds a raw pointer to the engine's client, so it must not outlive that client; its
        // second argument is ignored.
        PolishFn polish;
        if (api)
            polish = [api](const std::string& t, bool) { return api->polish_text(t, kPolishInstruction); };
        const auto page = polish_detail_page(source, urls, polish, [this](const std::string& line) { log(line); });
        auto out = finish(page.html);
        log("✅ 详情页优化处理完成", LogLevel::Success);
        return out;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        diag::error(std::string("详情页优化处理异常: ") + ex.what());
        log(std::string("❌ 详情页优化处理异常: ") + ex.what(), LogLevel::Error);
        return std::nullopt;
    }
}

// ------------------------------------------------------------------------------ stitching

bool DetailPage::_detail_html_has_supply_domain_images(const std::string& html) const {
    // Markers set on this object win and the configuration is then not consulted. Otherwise the
    // configured list is used, and a setting that is blank or holds only separators falls back to
    // the defaults.
    if (supply_markers) return detail_html_has_supply_domain_images(html, *supply_markers);
    auto markers = split_markers(config::SUPPLY_IMAGE_MARKERS());
    if (markers.empty()) markers = default_supply_image_markers();
    return detail_html_has_supply_domain_images(html, markers);
}

std::optional<std::vector<std::string>> DetailPage::_stitch_main_urls_to_detail_bed_urls(
    const std::vector<std::string>& urls, int batch_size) {
    // Deliberately asks for an existing processor only; the caller gets nullopt and can go on with
    // unstitched links.
    services::ImageProcessor* p = processor(false);
    if (!p) {
        log("❌ 图片处理模块未初始化，无法拼接详情图", LogLevel::Error);
        return std::nullopt;
    }
    std::vector<std::string> clean;
    for (const auto& u : urls)
        if (!text::is_blank(u)) clean.push_back(text::trim(u));
    // Blank links are removed before grouping so that they neither take a place in a strip nor
    // count as failed downloads.
    if (clean.empty()) return std::nullopt;
    // Each download and upload ends on a stop, and the stitch with it (between its requests).
    const services::ProcessorStopScope stop_scope(p, [&engine = engine_] { return !engine.is_running.load(); });
    // A batch size below 1 becomes 1, which also keeps the division below from dividing by zero.
    const size_t size = static_cast<size_t>(std::max(1, batch_size));
    // Rounds up so that a remainder gets its own group: 7 links at 3 per strip give (7 + 2) / 3 =
    // 3 groups, holding 3, 3 and 1.
    const size_t groups = (clean.size() + size - 1) / size;
    std::vector<std::string> out;
    for (size_t g = 0; g < groups; ++g) {
        // The end is clipped to the list: for the third group of 7 links at size 3, the range runs
        // from 6 to min(7, 9) = 7.
        std::vector<std::string> group(clean.begin() + static_cast<long>(g * size),
                                       clean.begin() + static_cast<long>(std::min(clean.size(), (g + 1) * size)));
        engine_._abort_if_stopped();
        log("   📎 详情拼接第 " + std::to_string(g + 1) + "/" + std::to_string(groups) + " 组（本组 " +
            std::to_string(group.size()) + " 张）…");
        // The downloaded files belong to this loop from here on, so each way out below has to
        // delete them.
        std::vector<std::string> files = p->download_images(group);
        if (!engine_.is_running.load()) {
            // Stopped during the downloads: what arrived is dropped, and no failure is reported.
            for (const auto& f : files) remove_quietly(f);
            engine_._abort_if_stopped();
        }
        // The result is all or nothing. One missing picture ends the whole run, since a strip made
        // from the rest would silently lose part of the description.
        if (files.size() < group.size()) {
            log("❌ 下载原图失败，无法拼接", LogLevel::Error);
            for (const auto& f : files) remove_quietly(f);
            return std::nullopt;
        }
        std::optional<std::string> strip;
        // The files are plain paths with no owner object, so an exception has to be caught, the
        // files removed and the exception passed on unchanged.
        try {
            strip = p->stitch_images_vertical(files);
        } catch (...) {
            for (const auto& f : files) remove_quietly(f);
            throw;
        }
        for (const auto& f : files) remove_quietly(f);
        if (!strip) return std::nullopt;
        std::optional<std::string> url;
        // Declared outside the try block so that the catch handler can also delete a compressed
        // copy when the upload throws.
        std::string squeezed;
        try {
            auto [to_send, temporary] = p->compress_jpeg_file_for_imagebed_upload(*strip);
            // Only a newly made file is recorded here. If compression hands back the strip itself,
            // squeezed stays empty and the strip is deleted once, under its own name.
            if (temporary) squeezed = to_send;
            url = p->upload_local_image(to_send);
        } catch (...) {
            remove_quietly(*strip);
            remove_quietly(squeezed);
            throw;
        }
        // Both temporary files go before the stop check, because that check may throw and would
        // otherwise leave them on disk.
        remove_quietly(*strip);
        remove_quietly(squeezed);
        engine_._abort_if_stopped();
        if (!url || text::is_blank(*url) || text::trim(*url).rfind("file:///", 0) == 0) {
            log("❌ 拼接图上传图床失败", LogLevel::Error);
            return std::nullopt;
        }
        out.push_back(text::trim(*url));
    }
    log("✅ 主图已按每 " + std::to_string(size) + " 张拼接上传，共 " + std::to_string(out.size()) + " 张长图",
        LogLevel::Success);
    return out;
}

// Finds the source text area, stitches or translates its pictures and writes the result back. True
// also covers the cases with nothing to do, such as a blank source; false means the step failed,
// and in the failures before the write the editor keeps its old source.
bool DetailPage::_run_1688_detail_stitch_upload(const Json& step) {
    const std::string name = [&] {
        const std::string n = text::trim(engine::value::setting_text(json::get_or_null(step, "name")));
        return n.empty() ? std::string("1688详情图拼接上传") : n;
    }();
    const int size = stitch_group_size_from_step_value(engine::value::setting_text(json::get_or_null(step, "action_value")));
    // Text that is not a number, zero and negative values all keep the 5 seconds; std::stod throws
    // on unreadable input, hence the handler that does nothing.
    double wait = 5;
    {
        const std::string w = text::trim(engine::value::setting_text(json::get_or_null(step, "wait_time")));
        try {
            if (!w.empty() && std::stod(w) > 0) wait = std::stod(w);
        } catch (const std::exception&) {
        }
    }
    services::ImageProcessor* p = processor(true);
    auto d = engine_.driver();
    if (!engine_.browser || !d) {
        log("❌ 浏览器未连接，无法执行 1688 详情图拼接", LogLevel::Error);
        return false;
    }
    log("📷 开始【" + name + "】（每 " + std::to_string(size) + " 张拼成纵向长图并上传图床）");

    // Candidates are tried in order: the step's own locator, its fallback, then two built-in
    // paths, the narrower one first. The first hit wins.
    std::optional<webdriver::Element> area;
    for (const std::string& xp :
         {engine::value::setting_text(json::get_or_null(step, "locator")),
          engine::value::setting_text(json::get_or_null(step, "fallback_locator")),
          std::string("//div[contains(@class,'cke_contents')]//textarea[contains(@class,'cke_source')]"),
          std::string("//textarea[contains(@class, 'cke_source')]")}) {
        const std::string x = text::trim(xp);
        // Some configured values begin with this phrase instead of an XPath, and they are skipped
        // like empty ones.
        if (x.empty() || x.rfind("当主定位失败", 0) == 0) continue;
        // Each candidate is given at least 8 seconds, so the step's wait time only has an effect
        // above that. With four candidates, a complete miss may take about 32 seconds.
        area = engine_.browser->find_element_safe(Locator::by_xpath(x), std::max(wait, 8.0), false);
        if (area) {
            log("   已定位源码框: " + text::char_prefix(x, 70) + "…");
            break;
        }
    }
    if (!area) {
        log("❌ 未找到 CKEditor 源码 textarea", LogLevel::Error);
        return false;
    }
    // The text area's current value (the property; the attribute only holds the initial text).
    std::string source;
    if (auto v = area->property("value"); v && v->is_string()) source = v->get<std::string>();
    // The attribute is only a second choice for when the property gave nothing. Its result is
    // nested, the outer level for the lookup and the inner one for an absent attribute, so both
    // are tested before the double dereference.
    if (source.empty())
        if (auto v = area->attribute("value"); v && *v) source = **v;
    if (text::is_blank(source)) {
        log("⚠️ 源码为空，跳过拼接", LogLevel::Warning);
        return true;
    }
    // This makes a repeated run harmless: once the links no longer match a supply marker, the step
    // succeeds without touching the source. Translation is skipped along with the stitching.
    if (!_detail_html_has_supply_domain_images(source)) {
        log("ℹ️ 源码中未发现 1688 货源图床域名的图片（上一步通常已写入译图或处理后的图片链接），跳过本步以免重复拼接");
        return true;
    }

    std::string html = source;
    // Records which route was taken, solely to choose the closing log message; the HTML itself
    // travels in html.
    enum class Path { ocr, stitched, fallback } path = Path::stitched;
    int groups = 0;
    const bool translate = editor_._should_use_xiangji_detail_translate();
    if (editor_._smt_use_detail_ocr_pipeline()) {
        path = Path::ocr;
        log("📷 【1688详情】启用 OCR 增强流水线，跳过纵向拼接，直接 OCR+四宫格+象寄");
        // With translation off, this branch leaves html equal to the source, and that same text is
        // written back below.
        if (translate) {
            auto [out, error] = images_._xiangji_translate_detail_html(html);
            if (!error.empty()) {
                log("❌ 详情图象寄翻译失败：" + error, LogLevel::Error);
                return false;
            }
            html = out;
        }
    } else {
        auto [merged, n] = merge_stitch_groups(p, html, size);
        if (!merged) {
            // A failed merge does not fail the step. html still holds the source as read, so the
            // pictures can be translated one by one, or written back unchanged if translation is
            // off.
            path = Path::fallback;
            log("⚠️ 【1688详情图】拼接上床失败；保留原始源码插图 URL，将继续尝试象寄逐图翻译。", LogLevel::Warning);
        } else if (n == 0 && count_img_tags(html) == 0) {
            // Ending here needs both no merged group and no img tag. A source that has pictures
            // but formed no group goes on, because they may still need translation.
            log("⏭️ 源码中无 <img>，未做拼接");
            return true;
        } else {
            html = *merged;
            groups = n;
        }
        if (translate) {
            log("🌐 象寄 API：翻译详情拼接图中的图片链接…");
            auto [out, error] = images_._xiangji_translate_detail_html(html);
            if (!error.empty()) {
                log("❌ 详情图象寄翻译失败：" + error, LogLevel::Error);
                return false;
            }
            html = out;
        }
    }

    // The false argument forbids the script to fall back on an arbitrary editor instance, so the
    // description cannot end up in an editor that does not hold the detail page.
    auto r = d->execute(kWriteDetailSourceJs, {webdriver::Arg(html), webdriver::Arg(false)});
    if (!r) {
        log("❌ JS 写回源码失败: " + r.error().describe(), LogLevel::Error);
        return false;
    }
    // The script can run without error and still write nothing; only a JSON true counts as
    // success.
    if (!(r->json().is_boolean() && r->json().get<bool>())) {
        log("❌ 写回源码失败（CKEDITOR 未就绪）", LogLevel::Error);
        return false;
    }
    if (path == Path::ocr)
        log("✅ 已写回源码（详情 OCR 增强流水线）", LogLevel::Success);
    else if (path == Path::fallback)
        log("✅ 已写回源码（拼接图上床失败降级：已对原插图逐张象寄）", LogLevel::Success);
    else
        log("✅ 已写回源码（共 " + std::to_string(groups) + " 组拼接图）", LogLevel::Success);
    return true;
}

// ------------------------------------------------------------------------------ custom page

std::optional<std::string> DetailPage::_resolve_detail_custom_image_url(const std::string& payload) {
    // A web address goes into the page as given, without being uploaded again. Any other value is
    // treated as the path of a local file.
    if (is_web(payload)) return payload;
    auto url = _upload_detail_extra_image(payload);
    if (url && text::to_lower(text::char_prefix(*url, 5)) == "file:") {
        log("  ❌ 图床上传失败，不能将本地路径写入详情: " + file_name_of(payload), LogLevel::Error);
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> DetailPage::_build_detail_page_custom_html() {
    try {
        std::vector<CustomBlock> blocks = parse_detail_custom_content_blocks(_get_detail_custom_content());
        // Extra pictures are appended after the content blocks, so they end up below the text and
        // pictures of the main content, in the order of their own list.
        for (const auto& path : parse_detail_custom_image_paths(_get_detail_custom_images_raw()))
            blocks.push_back({true, path});
        if (blocks.empty()) {
            log("❌ 自定义详情页：请在「文字内容」或「附加图片」中至少填写一项", LogLevel::Error);
            return std::nullopt;
        }
        (void)processor(true);
        log("📝 自定义详情页：共 " + std::to_string(blocks.size()) + " 个内容块（文字/图片）");
        // The placeholder is the first part from the start, so a size of 1 after the loop means
        // that no block produced anything.
        std::vector<std::string> parts = {services::DETAIL_OFFER_PLACEHOLDER};
        for (const auto& b : blocks) {
            if (!b.image) {
                const std::string module = build_detail_text_module_html(b.value);
                // Text that yields no module is left out without failing the page.
                if (module.empty()) continue;
                parts.push_back(module);
                log("  ✅ 文字模块（" + std::to_string(text::char_length(b.value)) + " 字）", LogLevel::Success);
                continue;
            }
            log("  📤 处理详情图片: " + (is_web(b.value) ? text::char_prefix(b.value, 80) : file_name_of(b.value)));
            if (auto url = _resolve_detail_custom_image_url(b.value)) {
                parts.push_back(_build_head_tail_image_module_html(*url));
                log("  ✅ 图片已上图床并写入模块", LogLevel::Success);
            } else {
                // One failed picture costs only its own block; the page fails only if no other
                // block succeeded.
                log("  ⚠️ 图片上传失败，已跳过: " + b.value, LogLevel::Warning);
            }
        }
        if (parts.size() == 1) {
            log("❌ 自定义详情页：无有效文字或图片可写入", LogLevel::Error);
            return std::nullopt;
        }
        const std::string html = text::join(parts, "\n\n");
        log("✅ 自定义详情页 HTML 构建完成", LogLevel::Success);
        // Goes straight to the head and tail step and not through finish(), so the custom content
        // is not finalised by this method.
        return _apply_detail_head_tail_images(html);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        diag::error(std::string("自定义详情页 HTML 构建异常: ") + ex.what());
        log(std::string("❌ 自定义详情页 HTML 构建异常: ") + ex.what(), LogLevel::Error);
        return std::nullopt;
    }
}

// ------------------------------------------------------------------------------ head and tail

bool DetailPage::_should_apply_detail_head_tail_images() const {
    return engine_._config_flag_enabled("detail_insert_head_tail_enabled");
}

// The single text setting wins. Only if it is blank are the _top and _bottom settings used, joined
// by a newline: "A" and "B" give two lines, while "A" with a blank bottom gives just "A". For side
// "head" the keys start with detail_head_text.
std::string DetailPage::_resolve_head_tail_text(const std::string& side) const {
    const std::string t = engine_._resolve_config_value_str("detail_" + side + "_text");
    if (!text::is_blank(t)) return text::trim(t);
    std::vector<std::string> parts;
    for (const char* end : {"_top", "_bottom"}) {
        const std::string v = engine_._resolve_config_value_str("detail_" + side + "_text" + end);
        if (!text::is_blank(v)) parts.push_back(text::trim(v));
    }
    return text::join(parts, "\n");
}

bool DetailPage::_head_tail_side_has_content(const std::string& side, const std::string& image_path) const {
    return !text::is_blank(image_path) || !text::is_blank(_resolve_head_tail_text(side));
}

// Looks at the settings only: a picture path counts even if the file is missing or its upload
// would fail, and the switch that enables insertion is not consulted.
bool DetailPage::_detail_head_tail_has_insert_content() const {
    return _head_tail_side_has_content("head", engine_._resolve_config_value_str("detail_head_image_path")) ||
           _head_tail_side_has_content("tail", engine_._resolve_config_value_str("detail_tail_image_path"));
}

std::string DetailPage::_build_head_tail_image_module_html(const std::string& url) {
    // Raised before use so that successive picture modules from this object get different ids;
    // from a counter of 0 the first id is 1000000001.
    ++_head_tail_cke_seq;
    return build_detail_image_module_html(url, 1000000000LL + _head_tail_cke_seq);
}

// Text comes before the picture. A missing one is simply left out, and if both are missing the
// result is an empty string.
std::string DetailPage::_build_head_tail_side_html(const std::string& side_text,
                                                   const std::optional<std::string>& image_url) {
    std::vector<std::string> parts;
    if (const std::string t = build_detail_text_module_html(side_text); !t.empty()) parts.push_back(t);
    if (image_url && !text::is_blank(*image_url)) parts.push_back(_build_head_tail_image_module_html(*image_url));
    return text::join(parts, "\n");
}

std::optional<std::string> DetailPage::_upload_detail_extra_image(const std::string& raw) {
    const std::string path = text::trim(raw);
    std::error_code ec;
    // The error_code form makes an inaccessible path count as not a file instead of throwing, and
    // directories are refused too.
    if (path.empty() || !fs::is_regular_file(fs::path(path), ec)) {
        log("⚠️ 详情页首尾图：文件不存在，已跳过 — " + path, LogLevel::Warning);
        return std::nullopt;
    }
    // The processor is not created here. The custom page requests it before its loop, but the main
    // image page does not, and without one only the picture is lost, not the text beside it.
    services::ImageProcessor* p = processor(false);
    if (!p) {
        log("⚠️ 详情页首尾图：图片处理未初始化，无法上传", LogLevel::Warning);
        return std::nullopt;
    }
    log("📤 上传详情页首尾图到图床: " + path);
    const auto url = p->upload_local_image(path);
    if (url && text::to_lower(text::char_prefix(text::trim(*url), 5)) == "file:") {
        log("❌ 详情图上传图床失败，不可用本地 file://: " + file_name_of(path), LogLevel::Error);
        return std::nullopt;
    }
    if (!url || text::is_blank(*url)) {
        log("⚠️ 详情页首尾图：上传失败 — " + file_name_of(path), LogLevel::Warning);
        return std::nullopt;
    }
    return text::trim(*url);
}

// A missing page stays missing, so head and tail content cannot turn a failed build into a result.
// With the switch off or nothing configured, the page comes back unchanged.
std::optional<std::string> DetailPage::_apply_detail_head_tail_images(const std::optional<std::string>& html) {
    if (!html) return std::nullopt;
    if (!_should_apply_detail_head_tail_images()) return html;
    const std::string head_path = engine_._resolve_config_value_str("detail_head_image_path");
    const std::string tail_path = engine_._resolve_config_value_str("detail_tail_image_path");
    const bool head = _head_tail_side_has_content("head", head_path);
    const bool tail = _head_tail_side_has_content("tail", tail_path);
    if (!head && !tail) {
        if (!text::is_blank(*html)) log("📷 已勾选插入首尾，但未设置首部/尾部文字或图片，跳过");
        return html;
    }
    // Builds one side and does its upload. A failed picture still leaves the side's text in place;
    // only when neither remains is the warning logged and an empty string returned.
    auto side = [&](const std::string& name, const std::string& path, const char* warn, const char* done) {
        const std::string t = _resolve_head_tail_text(name);
        std::optional<std::string> url;
        if (!text::is_blank(path)) url = _upload_detail_extra_image(path);
        if (!url && text::is_blank(t)) {
            log(warn, LogLevel::Warning);
            return std::string();
        }
        std::string out = _build_head_tail_side_html(t, url);
        if (!text::is_blank(out)) log(done, LogLevel::Success);
        return out;
    };
    // A side with nothing configured is not processed at all, which avoids logging an upload
    // failure for a picture nobody set.
    const std::string prefix = head ? side("head", head_path, "⚠️ 首图上传失败且无首部文字，跳过首部",
                                           "✅ 已在详情源码前部插入首部内容（文字在前、图在后）")
                                    : "";
    const std::string suffix = tail ? side("tail", tail_path, "⚠️ 尾图上传失败且无尾部文字，跳过尾部",
                                           "✅ 已在详情源码尾部插入尾部内容（文字在前、图在后）")
                                    : "";
    // If both sides came to nothing, the page is returned as it arrived, without the trimming
    // below.
    if (text::is_blank(prefix) && text::is_blank(suffix)) return html;
    std::string out = text::trim(*html);
    // The empty checks avoid stray newlines: body "B" with "H" and "T" gives H, B and T on
    // separate lines, and an empty body gives just H and T.
    if (!text::is_blank(prefix)) out = out.empty() ? prefix : prefix + "\n" + out;
    if (!text::is_blank(suffix)) out = out.empty() ? suffix : out + "\n" + suffix;
    return out;
}

}  // namespace quorrel::images
