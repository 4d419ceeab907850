/*
 * Takes a product's main images from the open page to a list of URLs for the listing: collect,
 * optionally replace backgrounds and translate, download, build a grid, place fixed pictures,
 * process, number and upload. The steps hand over through engine_.product_data, where
 * original_images is the working list, collected_main_image_urls the page's own links and
 * uploaded_image_urls the result. collect_and_process_main_images has to run first, because the
 * fallback used after a failed upload reads the links it stored. The local folder belongs to one
 * product number and is reused until that number changes.
 */
#include "images/image_module.h"

#include "foundation/automation_aborted.h"

#include "foundation/browser_automation.h"
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "images/main_image_rules.h"
#include "services/image_processor.h"

#include <ctime>
#include <system_error>

namespace quorrel::images {

namespace fs = std::filesystem;
using engine::LogLevel;

// Several helpers receive *this before the module is fully built, so their constructors must not
// call back into members that are not initialised yet.
ImageModule::ImageModule(AutomationEngine& engine)
    : engine_(engine),
      detail_page_(std::make_unique<DetailPage>(engine, *this, detail_)),
      bg_replace_(std::make_unique<BgReplace>(engine)),
      translator_(std::make_unique<ImageTranslator>(engine, *this, detail_)),
      sku_images_(std::make_unique<SkuVariantImages>(engine, *this)),
      slide_video_(std::make_unique<SlideVideo>(engine, *this)) {}

std::optional<fs::path> ImageModule::current_product_dir() const {
    // A number of 0 or less counts as 1, the same rule as in _prepare_product_main_image_dir; the
    // two must agree. The comparison keeps the previous product's folder from being returned for
    // the current one.
    const int seq = engine_._session_product_seq > 0 ? engine_._session_product_seq : 1;
    if (current_dir_.empty() || current_dir_seq_ != seq) return std::nullopt;
    return current_dir_;
}

// The module works on the engine it is plugged into and must not be used once that engine is gone.
void plug_in_image_module(AutomationEngine& engine) {
    engine::Neighbours modules;
    modules.images = std::make_shared<ImageModule>(engine);
    engine.plug_in(modules);
}

services::ImageProcessor* ImageModule::processor() const {
    // May be null, so callers have to test it; process_collected then skips its work, and the
    // download and translation helpers below return early.
    return engine_.image_processor ? engine_.image_processor->processor() : nullptr;
}

int ImageModule::_get_main_image_keep_count() const {
    return main_image_keep_count(engine_.config, engine_.mode_key, engine_._is_four_grid_enabled());
}

int ImageModule::_get_main_image_total_slots() const {
    // The switch is read once and used for both calls, so the keep count and the slot count rest
    // on the same answer.
    const bool grid = engine_._is_four_grid_enabled();
    return main_image_total_slots(main_image_keep_count(engine_.config, engine_.mode_key, grid), grid);
}

// An absent driver and a failed lookup both give an empty list, and an element whose visibility
// cannot be read is left out. Callers therefore cannot tell an error from a missing element.
std::vector<engine::Element> ImageModule::displayed(const std::string& xpath) {
    std::vector<engine::Element> out;
    auto d = engine_.driver();
    if (!d) return out;
    auto zero = engine_._dom_probe_zero_implicit_wait();  // probes of absent parts cost no wait
    auto found = d->find_all(webdriver::By::xpath(xpath));
    if (!found) return out;
    for (const auto& el : *found) {
        auto shown = el.displayed();
        if (shown && *shown) out.push_back(el);
    }
    return out;
}

bool ImageModule::_page_has_product_main_img_module() {
    try {
        return !displayed(LISTING_MODULE_PROBE_XPATH).empty();
    } catch (const std::exception&) {
        // A failed probe counts as no listing module, so _active_main_image_img_xpath falls back
        // to the source page's XPath.
        return false;
    }
}

std::string ImageModule::_active_main_image_img_xpath() {
    return _page_has_product_main_img_module() ? listing_main_image_img_xpath() : source_page_main_image_img_xpath();
}

// ------------------------------------------------------------------------------ main image step

bool ImageModule::collect_and_process_main_images(const std::string& locator, const std::string& attribute,
                                                  double wait, int max_images) {
    // The dispatcher has logged the step's first line.
    const bool four_grid = engine_._is_four_grid_enabled();
    if (!engine_.browser) {
        log("❌ 未能采集到图片", LogLevel::Error);
        return false;
    }
    const std::string given = text::trim(locator);
    // The caller's locator is a request only: the resolver may put another XPath in its place,
    // depending on whether the listing module is displayed. The log line below tells the user when
    // that happened.
    const std::string xpath = resolve_listing_main_image_xpath(given, _page_has_product_main_img_module());
    if (!given.empty() && xpath != given) log("ℹ️ 主图采集已限定为「产品主图 img-list / single-image」，不含详情图区");
    // An empty attribute means src, and a maximum of 0 or less means 6.
    const auto raw = engine_.browser->get_elements_attribute(
        xpath, attribute.empty() ? "src" : attribute, wait, max_images > 0 ? max_images : 6);
    const auto unique = normalize_main_image_http_urls(raw);
    if (raw.size() > unique.size() && !unique.empty())
        log("ℹ️ 主图 URL 去重：页面 " + std::to_string(raw.size()) + " 个 img → " + std::to_string(unique.size()) +
            " 个唯一链接");
    // Placeholders are dropped after the duplicate count has been logged, so that message compares
    // img tags with distinct links. If nothing but placeholders was found, the step fails here.
    const auto urls = drop_add_image_placeholders(unique);
    if (urls.empty()) {
        log("❌ 未能采集到图片", LogLevel::Error);
        return false;
    }
    auto& pd = engine_.product_data;
    pd["original_images"] = urls;
    // Both lists start out equal. original_images may be rewritten by the background replacement
    // and the translation, while this one keeps the page's links for
    // _set_uploaded_image_urls_from_collected.
    pd["collected_main_image_urls"] = urls;
    log("✅ 采集到 " + std::to_string(urls.size()) +
            (four_grid ? " 张图片（四宫格模式：四宫格首图+5张主图）" : " 张图片（已关闭四宫格：6张主图）"),
        LogLevel::Success);

    // The AI background replacement hands its result back through original_images.
    if (auto bg = _get_bg_replace_config()) {
        log("🎨 开始AI背景更换（同步处理）...");
        try {
            // The outcome is read from original_images further down, not from a return value.
            // After a failure other than a stop, the step goes on with whatever that list then
            // holds.
            bg_replace_->_process_bg_replace_sync(urls, *bg);
        } catch (const AutomationAborted&) {
            // This handler has to stand before the general one, or a stop could be logged as a
            // failed replacement and the step would carry on.
            throw;  // the step ends as stopped
        } catch (const std::exception& e) {
            engine_._log_bg_replace_fail(e.what(), std::nullopt, "，保留原图继续");
        }
    }
    std::vector<std::string> working = json_texts(json::get_or_null(pd, "original_images"));
    // The page's links are used only when the key is gone; a list that is present but empty is
    // taken as it is.
    if (!pd.contains("original_images")) working = urls;
    if (_should_use_xiangji_main_translate()) {
        // The slots chosen for background replacement are passed along as the ones to skip in the
        // translation.
        const auto skip = translator_->_bg_replace_selected_slots();
        working = translator_->_apply_xiangji_main_urls(working, &skip);
        // Written back so that later readers of product_data get the translated pictures too.
        pd["original_images"] = working;
    }

    return process_collected(working, four_grid);
}

// False is returned only when no original could be downloaded. A missing processor, a failed
// upload and a caught exception are logged and give true, so true does not prove that
// uploaded_image_urls was set; _ensure_uploaded_image_urls_ready checks that.
bool ImageModule::process_collected(const std::vector<std::string>& working, bool four_grid) {
    auto* ip = processor();
    if (ip == nullptr) {
        log("⚠️ 图片处理模块未初始化", LogLevel::Warning);
        return true;
    }
    auto& pd = engine_.product_data;
    const Json& cfg = engine_.config;
    const std::string& mode = engine_.mode_key;
    // The processor keeps this flag, so it is set again for each product and follows a changed
    // setting.
    ip->set_imagebed_border_disabled(json::truthy(json::get_or_null(cfg, "imagebed_border_disabled")));
    log(four_grid ? "🎨 开始处理图片（生成4宫格+上传图床）..." : "🎨 开始处理图片（6张主图+上传图床（无四宫格））...");
    try {
        const Json watermark = watermark_config(cfg, mode);
        const Json grid = grid_config(cfg, mode, four_grid);
        const Json dedup = deduplication_config(cfg, mode);
        std::vector<std::string> fixed;
        try {
            fixed = fixed_images(cfg, mode);
        } catch (const std::exception& e) {
            diag::warning(std::string("获取固定图片配置异常: ") + e.what());
            // Six empty entries mean that nothing is replaced. The inner try keeps a broken
            // fixed-image setting from ending the whole step through the outer handler.
            fixed.assign(6, "");
        }
        // The grid picture takes one of the six slots, so five originals are enough with it: 1 + 5
        // = 6.
        const size_t limit = four_grid ? 5 : 6;

        log("📥 开始下载原图...");
        // min keeps the range inside the list when the page gave fewer pictures than the limit.
        std::vector<std::string> first(working.begin(), working.begin() + std::min(limit, working.size()));
        std::vector<std::string> downloads = ip->download_images(first);
        // A partial download is accepted and the step goes on with what came through; only an
        // empty result ends it.
        if (downloads.empty()) {
            log("❌ 下载原图失败", LogLevel::Error);
            return false;
        }
        log("✅ 成功下载 " + std::to_string(downloads.size()) + " 张原图", LogLevel::Success);
        if (four_grid && downloads.size() < 5)
            log("⚠️ 四宫格模式期望 5 张原图，实际成功 " + std::to_string(downloads.size()) +
                    " 张（请检查页面主图数量或网络）",
                LogLevel::Warning);

        std::optional<std::string> grid_path;
        if (four_grid) {
            // The cells are the first four downloads. Fixed pictures are placed later, so they do
            // not appear inside the grid.
            std::vector<std::string> cells(downloads.begin(), downloads.begin() + std::min<size_t>(4, downloads.size()));
            std::optional<std::string> made;
            if (grid.is_object() && json::truthy(json::get_or_null(grid, "enabled"))) {
                log("🖼️ 开始生成增强版4宫格图（包含数字雨等效果）...");
                // digital_rain is read from a const object, which cannot add a missing key, so
                // grid_config has to supply it whenever the grid is enabled.
                made = ip->create_grid_image_enhanced(cells, std::nullopt, false, watermark.is_object() ? watermark : Json(),
                                                      false, std::nullopt, false, grid["digital_rain"], nullptr);
            } else {
                log("🖼️ 开始生成普通4宫格图（基础拼接）...");
                made = ip->create_grid_image(cells, std::nullopt, false);
            }
            if (!made) {
                log("⚠️ 4宫格图生成失败", LogLevel::Warning);
            } else if (made->rfind("http://", 0) == 0 || made->rfind("https://", 0) == 0) {
                // A grid given as a URL is fetched first, so that grid_path names a local file
                // like the downloads it is joined with. If that fails it stays empty and the step
                // goes on without a grid.
                grid_path = ip->download_image(*made);
                if (!grid_path) log("⚠️ 下载4宫格图失败", LogLevel::Warning);
            } else {
                std::error_code ec;
                // The error_code form makes a failed lookup count as a missing file instead of
                // throwing.
                if (fs::exists(fs::u8path(*made), ec))
                    grid_path = made;
                else
                    log("⚠️ 4宫格图路径不存在", LogLevel::Warning);
            }
        } else {
            log("📷 已关闭四宫格：跳过拼图，仅使用 6 张主图");
        }

        log("🔄 检查固定图片替换/插入...");
        int placed = 0;
        // Positions count from 1. With 3 downloads and fixed pictures for positions 2 and 4, the
        // second is replaced and the fourth appended, giving 4 pictures. As the list grows, a
        // later position is compared with the new size.
        for (size_t i = 1; i <= limit && i <= fixed.size(); ++i) {
            const std::string f = text::trim(fixed[i - 1]);
            std::error_code ec;
            // Entries that are blank or name no existing regular file are passed over, and the
            // download in that position stays.
            if (f.empty() || !fs::is_regular_file(fs::u8path(f), ec)) continue;
            const std::string name = fs::u8path(f).filename().string();
            if (i <= downloads.size()) {
                downloads[i - 1] = f;
                log("✅ 图片" + std::to_string(i) + "已替换为固定图片: " + name, LogLevel::Success);
            } else {
                log("✅ 插入固定图片至第" + std::to_string(i) + "张（原主图 " + std::to_string(downloads.size()) +
                        " 张）: " + name,
                    LogLevel::Success);
                downloads.push_back(f);
            }
            ++placed;
        }
        if (placed > 0) log("✅ 共替换/插入 " + std::to_string(placed) + " 张固定图片", LogLevel::Success);

        std::vector<std::string> pictures;
        // The grid goes in front because the order of this list decides the file numbers and the
        // upload order, and with them which picture comes first in the listing.
        if (grid_path) pictures.push_back(*grid_path);
        pictures.insert(pictures.end(), downloads.begin(), downloads.end());

        // The lambda turns the stored border setting into a path. A result that is not an object
        // means that no common size is wanted, and the checks below rely on that.
        const Json canvas = unify_size_config(cfg, mode, [](const std::string& stored) {
            return config::resolve_main_image_border_path(stored);
        });
        if (canvas.is_object()) {
            log("📐 主图将统一为 " + std::to_string(canvas["width"].get<long long>()) + "×" +
                std::to_string(canvas["height"].get<long long>()) + " px（" + fit_label(canvas["fit"]) + "）");
            if (canvas.contains("border_path"))
                log("🖼️ PNG 边框: " + fs::u8path(canvas["border_path"].get<std::string>()).filename().string());
        }
        const bool any = watermark.is_object() || dedup.is_object() || canvas.is_object();
        // With none of the three settings active the batch call is skipped and the pictures stay
        // as they are.
        if (any) {
            log("🖼️ 开始统一处理图片（水印/去重/统一尺寸）…");
            pictures = ip->process_images_batch(pictures, watermark, dedup, canvas);
            log("✅ 图片处理完成", LogLevel::Success);
        }

        const fs::path dir = _prepare_product_main_image_dir();
        const auto numbered = write_numbered_jpegs(pictures, dir, [this](const std::string& l) {
            log(l, LogLevel::Warning);
        });
        // The local paths are recorded only when files were written, so that product_data does not
        // get an empty list.
        if (!numbered.empty()) {
            pd["main_image_local_paths"] = numbered;
            pd["main_image_local_dir"] = fs::absolute(dir).string();
        }

        log("📤 开始上传所有图片到图床...");
        std::vector<std::string> raw_urls;
        // The numbered files are uploaded when there are some, else the pictures they would have
        // been made from. A file that fails to upload is left out and the others still go up.
        for (const auto& p : numbered.empty() ? pictures : numbered)
            if (auto u = ip->upload_local_image(p)) raw_urls.push_back(*u);
        // Whether the upload succeeded is judged on the cleaned list, so results that are not
        // http(s) links do not count.
        const auto uploaded = normalize_main_image_http_urls(raw_urls);
        if (uploaded.empty()) {
            log("⚠️ 主图上传图床失败（未得到公网 URL）。将回退货源页原图链接供「网络图片」填入；请检查腾讯云 COS / "
                "图床配置与网络。",
                LogLevel::Warning);
            // The page's own links take the place of the upload. The step still reports true, even
            // when those links are missing as well.
            if (!_set_uploaded_image_urls_from_collected("图床上传失败"))
                log("⚠️ 图片处理失败：无图床 URL，且货源原图链接也不可用", LogLevel::Warning);
            return true;
        }
        const std::string n = std::to_string(uploaded.size());
        log("✅ 成功上传 " + n + " 张图片到图床（公网 URL）", LogLevel::Success);
        for (size_t i = 0; i < uploaded.size() && i < 6; ++i)
            log("   " + std::to_string(i + 1) + ". " + text::char_prefix(uploaded[i], 140));
        if (grid_path) {
            log("   - 4宫格图: 1张（第1张/首图）");
            // The subtraction cannot wrap around, since an empty list has already returned above.
            log("   - 主图2-6: " + std::to_string(uploaded.size() - 1) + " 张");
        } else if (four_grid) {
            log("   - 主图1-5: " + n + " 张");
            log("   - 4宫格图: 未生成");
        } else {
            log("   - 主图1-6: " + n + " 张（无四宫格）");
        }
        pd["uploaded_image_urls"] = uploaded;
        // The flag may be left from an earlier fallback and would mark these uploaded links as the
        // page's own.
        pd.erase("main_image_used_original_url_fallback");
        log("✅ 共处理并上传 " + n + " 张图片", LogLevel::Success);
        log(grid_path ? "   - 四宫格第1张 + 原图5张" : four_grid ? "   - 仅主图（四宫格未生成）" : "   - 6张均为采集主图");
    } catch (const std::exception& e) {
        // Covers everything from reading the settings to storing the result. Values already
        // written to product_data, such as the local paths, stay there.
        log(std::string("⚠️ 图片处理失败: ") + e.what(), LogLevel::Warning);
        diag::warning(std::string("main image processing: ") + e.what());
    }
    return true;
}

fs::path ImageModule::_prepare_product_main_image_dir() {
    const int seq = engine_._session_product_seq > 0 ? engine_._session_product_seq : 1;
    // A second call for the same product returns the same folder instead of claiming another. It
    // is created again in case it was deleted in the meantime.
    if (!current_dir_.empty() && current_dir_seq_ == seq) {
        fs::create_directories(current_dir_);
        engine_.product_data["main_image_local_dir"] = current_dir_.string();
        return current_dir_;
    }
    fs::path root = engine_._main_images_local_root;
    if (root.empty()) root = engine_._resolve_main_images_local_root();
    std::string mmdd = engine_._session_main_date_part;
    std::string hhmm = engine_._session_main_hhmm;
    if (mmdd.empty() || hhmm.empty()) {
        // The clock fills in only the parts the session has not set, both from the same moment: 7
        // March, 09:05 gives "0307" and "0905". Each needs five bytes with its terminator, which
        // fits the buffer.
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[8];
        std::strftime(buf, sizeof buf, "%m%d", &tm);
        if (mmdd.empty()) mmdd = buf;
        std::strftime(buf, sizeof buf, "%H%M", &tm);
        if (hhmm.empty()) hhmm = buf;
    }
    current_dir_ = fs::absolute(claim_product_folder(root, mmdd, product_folder_name(hhmm, seq), claimed_dirs_));
    // The folder and its number belong together and are set only after the claim has succeeded.
    // The reuse test above and current_product_dir trust the pair.
    current_dir_seq_ = seq;
    engine_.product_data["main_image_local_dir"] = current_dir_.string();
    return current_dir_;
}

std::vector<std::string> ImageModule::_download_collected_urls_to_numbered_files(const std::vector<std::string>& urls,
                                                                                const fs::path& dir, int max_count) {
    std::vector<std::string> out;
    auto* ip = processor();
    if (ip == nullptr) return out;
    fs::create_directories(dir);
    for (int i = 0; i < max_count && i < static_cast<int>(urls.size()); ++i) {
        const std::string u = text::trim(urls[i]);
        if (u.empty()) continue;
        // The number comes from the position in the list, not from the count of successes: if the
        // second entry is blank, the files are 1.jpg and 3.jpg. The returned list holds just the
        // paths that were downloaded.
        const fs::path target = fs::absolute(dir / (std::to_string(i + 1) + ".jpg"));
        if (auto got = ip->download_image(u, target)) out.push_back(*got);
    }
    return out;
}

// Puts the collected page links in place of uploaded ones. False means that no usable link was
// collected, and product_data is then left unchanged.
bool ImageModule::_set_uploaded_image_urls_from_collected(const std::string& reason, std::optional<int> max_count) {
    auto& pd = engine_.product_data;
    auto urls = normalize_main_image_http_urls(json_texts(json::get_or_null(pd, "collected_main_image_urls")));
    // Without a given maximum the listing's slot count is the cap, and a cap below 1 is raised to
    // 1. With 6 slots, 8 links are cut to the first 6.
    const int cap = std::max(1, max_count.value_or(_get_main_image_total_slots()));
    if (static_cast<int>(urls.size()) > cap) urls.resize(static_cast<size_t>(cap));
    if (urls.empty()) return false;
    pd["uploaded_image_urls"] = urls;
    // Lets later steps tell page links from uploaded ones; process_collected removes it after a
    // successful upload.
    pd["main_image_used_original_url_fallback"] = true;
    log("⚠️ 主图" + reason + "，已回退使用货源页原图链接 " + std::to_string(urls.size()) +
            " 张（供「网络图片」填入；店小秘侧通常仍可拉取 alicdn 等 CDN）",
        LogLevel::Warning);
    for (size_t i = 0; i < urls.size() && i < 6; ++i)
        log("   " + std::to_string(i + 1) + ". " + cut_with_ellipsis(urls[i], 120));
    return true;
}

// Checks the stored list before it is used: usable links are kept, and otherwise the page's links
// are put in. The result is false only when neither source gives a usable link.
bool ImageModule::_ensure_uploaded_image_urls_ready(const std::string& context) {
    auto& pd = engine_.product_data;
    const Json current = json::get_or_null(pd, "uploaded_image_urls");
    if (current.is_array()) {
        std::vector<std::string> non_blank;
        for (const auto& s : json_texts(current))
            if (!text::is_blank(s)) non_blank.push_back(s);
        const auto norm = normalize_main_image_http_urls(non_blank);
        if (!norm.empty()) {
            // The list is written back only if the clean-up made it shorter, so a good list stays
            // as it was stored.
            if (norm.size() < non_blank.size()) {
                pd["uploaded_image_urls"] = norm;
                log("⚠️ 已剔除无效主图链接（如 file://），保留公网 URL " + std::to_string(norm.size()) + " 张",
                    LogLevel::Warning);
            }
            return true;
        }
        bool has_file = false;
        for (const auto& s : non_blank)
            if (text::to_lower(text::trim(s)).rfind("file:", 0) == 0) has_file = true;
        if (has_file) {
            log("⚠️ uploaded_image_urls 为本地 file://，店小秘网络图片无法使用，将回退货源原图链接", LogLevel::Warning);
            // Emptied before the fallback, so that local file links do not stay behind if the
            // fallback finds nothing either.
            pd["uploaded_image_urls"] = Json::array();
        }
    }
    return _set_uploaded_image_urls_from_collected(context.empty() ? "备用链接" : "备用链接（" + context + "）");
}

// Turns entries into links the translation can fetch, where that is possible. Blank entries are
// dropped, so the result can be shorter than the input and positions may shift; without a
// processor the input comes back unchanged.
std::vector<std::string> ImageModule::_ensure_http_urls_for_xiangji(const std::vector<std::string>& entries) {
    auto* ip = processor();
    if (ip == nullptr) return entries;
    // Only files of the program's own image folders go to the image bed; any other path stays
    // as it is, so page text can never publish a file from elsewhere on this computer.
    std::vector<fs::path> own_roots;
    std::error_code ec;
    for (const fs::path& r : {ip->cache_dir, engine_._main_images_local_root.empty()
                                                 ? engine_._resolve_main_images_local_root()
                                                 : engine_._main_images_local_root}) {
        if (r.empty()) continue;
        // Symbolic links and ".." are resolved for the roots as well as for the tested file, so
        // that both sides compare as real paths. A root that cannot be resolved is left out.
        auto canon = fs::weakly_canonical(fs::absolute(r), ec);
        if (!ec) own_roots.push_back(canon);
    }
    auto inside_own = [&](const fs::path& p) {
        auto canon = fs::weakly_canonical(fs::absolute(p), ec);
        if (ec) return false;
        for (const auto& root : own_roots) {
            // The comparison goes by path components: below a root "/a/img", "/a/img/x.jpg" gives
            // "x.jpg" and counts as inside, while "/a/img2/x.jpg" gives "../img2/x.jpg" and does
            // not.
            auto rel = canon.lexically_relative(root);
            if (!rel.empty() && *rel.begin() != ".." && !rel.is_absolute()) return true;
        }
        return false;
    };
    std::vector<std::string> out;
    for (const auto& raw : entries) {
        std::string t = text::trim(raw);
        if (t.empty()) continue;
        // A link that starts with "//" takes its scheme from the page it stands on; outside the
        // page it needs one of its own.
        if (t.rfind("//", 0) == 0) t = "https:" + t;
        if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
            out.push_back(t);
            continue;
        }
        const fs::path p = fs::u8path(t);
        if (fs::is_regular_file(p, ec) && inside_own(p)) {
            auto u = ip->upload_local_image(t);
            if (u && (u->rfind("http://", 0) == 0 || u->rfind("https://", 0) == 0)) {
                out.push_back(*u);
                continue;
            }
            log("⚠️ 象寄：本地图上传图床失败，原样传入可能无效: " + p.filename().string(), LogLevel::Warning);
        }
        // Reached by other paths, by entries that are not files and by own files whose upload
        // failed. They are passed on unchanged, so the entry keeps its place in the list.
        out.push_back(t);
    }
    return out;
}

}  // namespace quorrel::images
