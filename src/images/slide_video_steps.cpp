/*
 * Builds a slideshow MP4 from the listing's main pictures, sends it to the image bed and works the
 * video area of the edit page. The steps hand over through product_data: the local MP4 path, the
 * hosted URL and the flags for a video already on the page. Generation downloads the pictures,
 * builds the file and tries the upload straight away; both stages ask the config switch and the
 * existing-video rule again. The generation step reports true even when nothing was built, so the
 * keys in product_data, not its result, tell whether there is a video. The page steps find their
 * elements by XPath and log what they could not do.
 */
#include "images/slide_video_steps.h"

#include "engine/dynamic_value.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "images/image_module.h"
#include "images/main_image_rules.h"
#include "services/bgm_mode.h"
#include "services/slide_video.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace quorrel::images {

namespace fs = std::filesystem;
using engine::LogLevel;
using webdriver::By;

const char* const kFfmpegMissingText =
    "⚠️ 未检测到 ffmpeg，跳过主图视频。 处理：①将 ffmpeg（建议同时放 ffprobe）与主程序放在同一文件夹；"
    "②或把 ffmpeg 安装目录加入系统 PATH；③设置环境变量 SMT_FFMPEG_DIR 或 FFMPEG_DIR 指向已含 ffmpeg 的文件夹；"
    "④或联系发布方在打包目录放入 ffmpeg 后重新生成安装包。";

namespace {

// One displayed match is enough to say that the page has a video. The name element is kept out of
// this list because it must also hold text.
const std::vector<std::string> kExistingVideoXpaths = {
    "//div[contains(@class,'video-operate')]//a[contains(@class,'link') and contains(normalize-space(.),'删除')]",
    "//div[contains(@class,'video-operate-box')]//a[contains(@class,'link')][contains(normalize-space(.),'播放')]",
    "//div[contains(@class,'video-operate-img-box')]",
};
const char* const kVideoNameXpath = "//div[contains(@class,'video-name')]";
// The exact label is tried before the looser match. The [1] counts per parent element, so several
// cards can still give several links, and the delete step goes through them in turn.
const std::vector<std::string> kDeleteXpaths = {
    "//div[contains(@class,'video-operate')]//a[contains(@class,'link') and normalize-space(.)='删除'][1]",
    "//div[contains(@class,'video-operate')]//a[contains(@class,'link')][contains(normalize-space(.),'删除')]",
};
// Tried after the caller's own locators; any single match ends the wait for the upload.
const std::vector<std::string> kUploadDoneXpaths = {
    "//div[contains(@class,'video-name')]",
    "//div[contains(@class,'video-operate-img-box')]",
    "//div[contains(@class,'video-operate-box')]//a[contains(@class,'link')][contains(normalize-space(.),'播放')]",
};
const char* const kDefaultFileInput = "//input[@type='file']";

// Goes through the dialogs from the last in the document to the first and clicks the cancel button
// of a visible one whose title or textarea placeholder mentions a video, so other dialogs stay
// open. offsetParent is null for fixed elements even when they are shown, hence the extra position
// test. White space is taken out of the button text because Ant Design puts a space between two
// Chinese characters.
constexpr const char* kDismissVideoModalJs = R"JS(
const wraps = Array.from(document.querySelectorAll('.ant-modal-wrap'));
for (let i = wraps.length - 1; i >= 0; i--) {
  const w = wraps[i];
  if (w.classList.contains('ant-modal-wrap-hidden')) continue;
  const cs = getComputedStyle(w);
  if (cs.display === 'none' || cs.visibility === 'hidden') continue;
  if (w.offsetParent === null && cs.position !== 'fixed') continue;
  const title = w.querySelector('.ant-modal-title');
  const ta = w.querySelector('textarea');
  const titled = title && (title.textContent || '').includes('视频');
  const boxed = ta && (ta.getAttribute('placeholder') || '').includes('视频');
  if (!titled && !boxed) continue;
  for (const b of Array.from(w.querySelectorAll('button'))) {
    if ((b.textContent || '').replace(/\s+/g, '').includes('取消')) { b.click(); return true; }
  }
}
return false;
)JS";

constexpr const char* kScrollMiddleJs = "arguments[0].scrollIntoView({block:'center',inline:'center'});";

bool is_http(const std::string& s) { return text::to_lower(text::trim(s)).rfind("http", 0) == 0; }

// A missing key, a null and a blank text all come back as an empty string, so callers need one
// test for "not set".
std::string text_key(const Json& pd, const char* key) {
    const Json& v = json::get_or_null(pd, key);
    return v.is_null() ? "" : text::trim(engine::value::text(v));
}

bool dir_exists(const fs::path& p) {
    // With the error_code overload a path that cannot be read counts as no directory instead of
    // throwing.
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

// Any text outside the four skip words means replace, the empty one included: " Keep " gives
// skip_if_exists, "other" gives replace.
std::string normalize_main_slide_video_mode(const std::string& raw) {
    const std::string m = text::to_lower(text::trim(raw));
    if (m == "skip" || m == "keep" || m == "keep_existing" || m == "skip_if_exists") return "skip_if_exists";
    return "replace";
}

std::string SlideVideo::_resolve_main_slide_video_mode() {
    return normalize_main_slide_video_mode(engine_._resolve_config_value_str("main_slide_video_mode"));
}

// ------------------------------------------------------------------------------ existing video

bool SlideVideo::_main_slide_product_video_exists_on_page() {
    auto d = engine_.driver();
    if (!d) return false;
    // Held in a local until the function returns, so that XPaths without a match do not each wait
    // out the driver's implicit wait.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    // A failed search, or an element whose visibility or text cannot be read, counts as not shown.
    // An exception ends the check of this one XPath and the next is still tried.
    auto shown = [&](const std::string& x, bool need_text) {
        try {
            auto found = d->find_all(By::xpath(x));
            if (!found) return false;
            for (const auto& el : *found) {
                auto vis = el.displayed();
                if (!vis || !*vis) continue;
                if (!need_text) return true;
                auto t = el.text();
                if (t && !text::is_blank(*t)) return true;
            }
        } catch (const std::exception&) {
        }
        return false;
    };
    for (const auto& x : kExistingVideoXpaths)
        if (shown(x, false)) return true;
    return shown(kVideoNameXpath, true);
}

// The first answer is stored in product_data and reused for the rest of the product. Without that,
// a video uploaded by these very steps would be found by a later probe and taken for one that was
// there before. In replace mode neither the stored flags nor the page are looked at.
bool SlideVideo::_should_skip_main_slide_video_due_to_existing() {
    if (_resolve_main_slide_video_mode() == "replace") return false;
    auto& pd = engine_.product_data;
    if (json::truthy(json::get_or_null(pd, "_main_slide_video_skip_existing_flow"))) return true;
    if (pd.contains("_main_slide_video_has_existing")) return json::truthy(pd["_main_slide_video_has_existing"]);
    const bool found = existing_video_probe ? existing_video_probe() : _main_slide_product_video_exists_on_page();
    // Stored for a negative answer too, otherwise each later step would probe the page again.
    pd["_main_slide_video_has_existing"] = found;
    if (found) {
        pd["_main_slide_video_skip_existing_flow"] = true;
        log("⏭️ 商品视频区已有原视频，跳过主图视频生成/上传（有原视频不处理）");
    }
    return found;
}

// Blank and null entries are passed over, so the first key with real text wins: the plain key, the
// current mode's key, then the self, full and haituo ones. If mode_key is "haituo" and only
// self__image_video_bgm_mode is set, that value is used. The custom path is looked up under the
// plain and the current mode's key alone, so it is not borrowed from another mode.
std::pair<std::string, std::string> SlideVideo::_get_image_video_bgm_settings() {
    auto first_non_blank = [&](const std::vector<std::string>& keys) {
        for (const auto& k : keys) {
            auto it = engine_.config.find(k);
            if (it == engine_.config.end() || it->is_null()) continue;
            const std::string t = text::trim(engine::value::text(*it));
            if (!t.empty()) return t;
        }
        return std::string();
    };
    const std::string m = "image_video_bgm_mode";
    std::string mode = first_non_blank({m, engine_.mode_key + "__" + m, "self__" + m, "full__" + m, "haituo__" + m});
    if (mode.empty()) mode = "preset_1";
    const std::string c = "image_video_bgm_custom_path";
    return {mode, first_non_blank({c, engine_.mode_key + "__" + c})};
}

// ------------------------------------------------------------------------------ generation

std::optional<fs::path> SlideVideo::video_file() {
    // The disk is asked on each call, so a recorded path whose file has since been deleted or
    // moved counts as no video.
    for (const char* key : {"main_slide_video_mp4_path", "detail_video_mp4_path"}) {
        const std::string p = text_key(engine_.product_data, key);
        if (p.empty()) continue;
        std::error_code ec;
        if (fs::is_regular_file(fs::u8path(p), ec)) return fs::u8path(p);
        return std::nullopt;  // the first non-empty one decides
    }
    return std::nullopt;
}

// Finds a directory that already exists and creates none. The module's current product directory
// goes before the recorded one. With no result, _maybe_generate_main_slide_video gives up, while
// the URL-based step has the module prepare a directory.
std::optional<fs::path> SlideVideo::output_dir() {
    if (auto cur = module_.current_product_dir(); cur && dir_exists(*cur)) return cur;
    const std::string d = text_key(engine_.product_data, "main_image_local_dir");
    if (!d.empty() && dir_exists(fs::u8path(d))) return fs::u8path(d);
    return std::nullopt;
}

// Every return leaves main_slide_video_mp4_path either pointing at the file just built or erased,
// so later steps cannot pick up a path from an earlier run.
void SlideVideo::_maybe_generate_main_slide_video(const std::vector<std::string>& image_paths) {
    auto& pd = engine_.product_data;
    pd.erase("detail_video_mp4_path");
    // This URL belongs to an earlier MP4. The upload methods stop early when a URL is ready, so a
    // leftover one could keep the new file from being uploaded.
    pd.erase("main_slide_video_cos_url");
    if (!engine_._generate_image_video_config_enabled()) {
        pd.erase("main_slide_video_mp4_path");
        return;
    }
    const auto dir = output_dir();
    if (!dir) {
        log("⚠️ 无本链接主图本地目录，跳过主图幻灯片视频（MP4 仅写入各链接图片文件夹内的 main_slide.mp4）",
            LogLevel::Warning);
        pd.erase("main_slide_video_mp4_path");
        return;
    }
    const auto ffmpeg = find_ffmpeg ? find_ffmpeg() : services::find_ffmpeg();
    if (!ffmpeg) {
        log(std::string(kFfmpegMissingText) + "\n" + services::ffmpeg_probe_not_found_details(), LogLevel::Warning);
        pd.erase("main_slide_video_mp4_path");
        return;
    }
    const fs::path out = *dir / "main_slide.mp4";
    const auto [mode, custom] = _get_image_video_bgm_settings();
    std::optional<std::string> custom_mp3;
    // The path is passed on only when the mode comes out as custom; a path left in the config
    // under a preset mode is ignored.
    if (services::normalize_bgm_mode(mode) == "custom" && !text::trim(custom).empty()) custom_mp3 = text::trim(custom);
    bool ok;
    if (build) {
        ok = build(image_paths, out, mode, custom_mp3);
    } else {
        ok = services::build_slideshow_mp4(image_paths, out, mode, custom_mp3,
                                           [this](const std::string& msg, const std::string& level) {
                                               // The builder gives its level as text; WARNING stays
                                               // a warning and everything else is logged as info.
                                               log(msg, level == "WARNING" ? LogLevel::Warning : LogLevel::Info);
                                           });
    }
    std::error_code ec;
    // The builder's word is not enough: the file must also be on disk before its path is recorded.
    if (ok && fs::is_regular_file(out, ec)) {
        const std::string ap = fs::absolute(out).string();
        pd["main_slide_video_mp4_path"] = ap;
        log("📹 主图幻灯片视频: " + ap + "（与同链接主图在同一文件夹时可与 1.jpg～6.jpg 一并管理）", LogLevel::Success);
    } else {
        pd.erase("main_slide_video_mp4_path");
    }
}

// Every path returns true, whether a video was made or not. Callers who need to know must look at
// the path and URL keys.
bool SlideVideo::_generate_main_slide_video_from_uploaded_urls() {
    auto& pd = engine_.product_data;
    if (!engine_._generate_image_video_config_enabled() || _should_skip_main_slide_video_due_to_existing()) return true;
    // video_file() also accepts detail_video_mp4_path, so the main key is checked as well before
    // the file is reused. The upload that follows ends at once if the URL is ready, and otherwise
    // gives an earlier failed upload another try.
    if (video_file() && !text_key(pd, "main_slide_video_mp4_path").empty()) {
        log("ℹ️ 主图视频已就绪: " + text_key(pd, "main_slide_video_mp4_path"));
        (void)_try_upload_main_slide_video_cos_after_mp4();
        return true;
    }
    auto urls = normalize_main_image_http_urls(json_texts(json::get_or_null(pd, "uploaded_image_urls")));
    // The collected pictures are a fallback for when no usable address is left among the uploaded
    // ones; the two lists are not mixed.
    if (urls.empty()) urls = normalize_main_image_http_urls(json_texts(json::get_or_null(pd, "collected_main_image_urls")));
    if (urls.empty()) {
        log("⚠️ 无可用主图 URL，无法生成主图视频", LogLevel::Warning);
        return true;
    }
    if (!engine_.image_processor || !engine_.image_processor->processor()) {
        log("⚠️ 图片处理模块未初始化，无法下载主图生成视频", LogLevel::Warning);
        return true;
    }
    fs::path dir;
    // An existing product directory is preferred, so the numbered pictures and the MP4 end up
    // beside the main images.
    if (auto d = output_dir()) dir = *d;
    else dir = module_._prepare_product_main_image_dir();
    // Nine addresses with six slots give six downloads; three addresses give three.
    const int max_n = std::min(static_cast<int>(urls.size()), module_._get_main_image_total_slots());
    log("📹 正在从 " + std::to_string(max_n) + " 张刊登主图生成幻灯片视频（落盘至 " + dir.string() + "）…");
    const auto paths = module_._download_collected_urls_to_numbered_files(urls, dir, max_n);
    if (paths.empty()) {
        log("⚠️ 下载刊登主图到本地失败，无法生成主图视频（后续上传步骤将跳过）", LogLevel::Warning);
        return true;
    }
    // Both keys must be set before the build: _maybe_generate_main_slide_video calls output_dir(),
    // which falls back to main_image_local_dir when the module has no current directory to offer.
    pd["main_image_local_paths"] = paths;
    pd["main_image_local_dir"] = fs::absolute(dir).string();
    try {
        _maybe_generate_main_slide_video(paths);
    } catch (const std::exception& e) {
        log(std::string("⚠️ 主图视频生成异常（已忽略）: ") + e.what(), LogLevel::Warning);
        return true;
    }
    if (!video_file() || text_key(pd, "main_slide_video_mp4_path").empty()) {
        log("⚠️ 主图视频未生成（常见原因：未安装 ffmpeg），后续上传步骤将跳过", LogLevel::Warning);
        return true;
    }
    (void)_try_upload_main_slide_video_cos_after_mp4();
    return true;
}

// ------------------------------------------------------------------------------ upload

bool SlideVideo::_try_upload_main_slide_video_cos_after_mp4() {
    // True means that a hosted URL is ready. False covers a switched-off feature, a kept existing
    // video, a missing MP4 and a failed upload alike.
    if (!engine_._generate_image_video_config_enabled() || _should_skip_main_slide_video_due_to_existing()) return false;
    // Asked before the local file, so a video that is already hosted still counts after its MP4
    // has gone.
    if (engine_._main_slide_video_cos_url_ready()) return true;
    if (!video_file()) return false;
    log("☁️ MP4 已生成，正在上传 COS 获取视频 URL…");
    if (_main_slide_video_upload_to_cos()) return true;
    log("⚠️ 主图视频 COS 上传失败，将跳过店小秘「添加视频/网络上传」等步骤", LogLevel::Warning);
    return false;
}

// Does not look at the config switch or the existing-video rule;
// _try_upload_main_slide_video_cos_after_mp4 does that before it calls this.
bool SlideVideo::_main_slide_video_upload_to_cos() {
    auto& pd = engine_.product_data;
    if (engine_._main_slide_video_cos_url_ready()) {
        log("ℹ️ 主图视频 COS 链接已就绪: " + text::char_prefix(text_key(pd, "main_slide_video_cos_url"), 80) + "…");
        return true;
    }
    const auto file = video_file();
    if (!file) {
        log("❌ 无有效本地 MP4（main_slide_video_mp4_path）", LogLevel::Error);
        return false;
    }
    log("☁️ 正在上传主图视频到腾讯云 COS: " + file->string());
    std::error_code ec;
    // The size is for the log alone. 15728640 bytes are shown as 15.00; a size that cannot be read
    // shows as 0.00 and the upload goes on.
    const auto size = fs::file_size(*file, ec);
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.2f", ec ? 0.0 : static_cast<double>(size) / 1048576.0);
    log(std::string("   视频文件大小: ") + mb + " MB");
    std::optional<Json> result;
    try {
        if (upload_video) result = upload_video(file->string());
        else result = services::ImageBedAPI().upload_image(file->string());
    } catch (const std::exception& e) {
        log(std::string("❌ 主图视频 COS 上传异常: ") + e.what(), LogLevel::Error);
        _mark_main_slide_video_cos_failed(e.what());
        return false;
    }
    if (!result || !json::truthy(json::get_or_null(*result, "success"))) {
        log("❌ 主图视频 COS 上传失败", LogLevel::Error);
        // The first of the three keys with a non-empty value gives the reason; if none has one, a
        // general hint is logged instead.
        std::string err;
        if (result)
            for (const char* k : {"error", "message", "detail"}) {
                const Json& v = json::get_or_null(*result, k);
                if (json::truthy(v)) {
                    err = engine::value::text(v);
                    break;
                }
            }
        if (!err.empty()) log("   原因: " + err, LogLevel::Error);
        else log("   常见原因：网络超时、COS 配置/密钥错误、视频过大或 COS 权限不足");
        _mark_main_slide_video_cos_failed(err.empty() ? "COS 返回失败" : err);
        return false;
    }
    // The first key with a value decides, and the later ones are then not tried. If none has a
    // value, url stays empty and is turned down by the check below.
    std::string url;
    for (const char* k : {"image_url", "url", "public_url"}) {
        const Json& v = json::get_or_null(*result, k);
        if (json::truthy(v)) {
            url = text::trim(engine::value::text(v));
            break;
        }
    }
    if (!is_http(url)) {
        log("❌ COS 返回无效 URL", LogLevel::Error);
        return false;
    }
    // The query is cut off first, so a name like a.mp4?sign=1 passes. An address with .mp4
    // elsewhere, such as in the query, passes too. A mismatch brings a warning and the URL is
    // still stored.
    const std::string path = text::to_lower(url.substr(0, url.find('?')));
    if (!(path.size() >= 4 && path.compare(path.size() - 4, 4, ".mp4") == 0) &&
        text::to_lower(url).find(".mp4") == std::string::npos)
        log("⚠️ COS URL 未以 .mp4 结尾，店小秘可能拒收；仍尝试提交", LogLevel::Warning);
    pd["main_slide_video_cos_url"] = url;
    log("✅ 主图视频 COS URL: " + url, LogLevel::Success);
    return true;
}

void SlideVideo::_mark_main_slide_video_cos_failed(const std::string& reason) {
    // Nothing is written to product_data here; later steps notice the failure by the missing URL.
    // The dialog is closed with force because an earlier attempt may have used up the single
    // unforced one.
    if (!reason.empty()) log("⚠️ 主图视频 COS 不可用: " + reason, LogLevel::Warning);
    (void)_dismiss_main_slide_video_url_modal(true);
}

// ------------------------------------------------------------------------------ page steps

bool SlideVideo::_dismiss_main_slide_video_url_modal(bool force) {
    auto d = engine_.driver();
    if (!engine_.browser || !d) return false;
    auto& pd = engine_.product_data;
    if (json::truthy(json::get_or_null(pd, "_video_modal_dismiss_attempted")) && !force) return false;
    // Set before the script runs, so an attempt that finds no dialog or fails also counts. Later
    // calls for the same product do nothing unless forced.
    pd["_video_modal_dismiss_attempted"] = true;
    try {
        auto r = d->execute(kDismissVideoModalJs);
        if (r && r->json().is_boolean() && r->json().get<bool>()) {
            log("ℹ️ 已关闭「视频地址」弹窗");
            return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

// Every path returns true, so a video that could not be deleted does not stop the run. One
// successful click ends the step, which means at most one video is removed per call.
bool SlideVideo::_main_slide_video_delete_if_exists() {
    auto d = engine_.driver();
    if (!d) return true;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    for (const auto& x : kDeleteXpaths) {
        try {
            auto found = d->find_all(By::xpath(x));
            if (!found) continue;
            for (const auto& el : *found) {
                auto vis = el.displayed();
                if (!vis || !*vis) continue;
                (void)d->execute(kScrollMiddleJs, {el});
                // Clicked by script, since a driver click can be refused when another element
                // covers the link.
                auto r = d->execute("arguments[0].click(); return true;", {el});
                if (!r) {
                    // The card may have re-rendered under the handle: try the next link found.
                    diag::warning("视频删除链接点击失败: " + r.error().describe());
                    continue;
                }
                log("✅ 已尝试删除原有商品视频（若存在）", LogLevel::Success);
                engine_.clock().sleep(0.35);
                return true;
            }
        } catch (const std::exception& e) {
            diag::warning(std::string("视频删除链接点击失败: ") + e.what());
        }
    }
    log("ℹ️ 未检测到已有商品视频，继续下一步");
    return true;
}

// True means that the path was handed to the file input, not that the page has finished uploading;
// _main_slide_video_wait_upload_done is there for that.
bool SlideVideo::_main_slide_video_upload_file(const std::string& locator, double wait) {
    const auto file = video_file();
    if (!file) {
        log("❌ 无有效路径（main_slide_video_mp4_path）", LogLevel::Error);
        return false;
    }
    std::string loc = text::trim(locator);
    if (loc.empty()) loc = kDefaultFileInput;
    // A wait of 0 or less becomes 10 seconds, 1 is raised to 3, and 20 stays 20.
    const double timeout = std::max(3.0, wait > 0 ? wait : 10.0);
    std::optional<webdriver::Element> el;
    if (engine_.browser) el = engine_.browser->find_element_safe(Locator::by_xpath(loc), timeout);
    if (!el) {
        log("❌ 未找到文件上传控件: " + text::char_prefix(loc, 120), LogLevel::Error);
        return false;
    }
    // WebDriver needs the full path to fill a file input.
    const std::string ap = fs::absolute(*file).string();
    auto sent = el->send_keys(ap);
    if (!sent) {
        log("❌ 文件路径提交失败: " + sent.error().describe(), LogLevel::Error);
        return false;
    }
    log("✅ 已提交本地 MP4：" + ap, LogLevel::Success);
    module_._try_dismiss_windows_file_open_dialog();
    return true;
}

bool SlideVideo::_main_slide_video_wait_upload_done(double max_seconds, const std::vector<std::string>& extra) {
    std::vector<std::string> locators;
    // Blank locators and repeats are dropped, since each extra one would cost a probe in every
    // round.
    auto add = [&](const std::string& raw) {
        const std::string t = text::trim(raw);
        if (!t.empty() && std::find(locators.begin(), locators.end(), t) == locators.end()) locators.push_back(t);
    };
    for (const auto& x : extra) add(x);
    for (const auto& x : kUploadDoneXpaths) add(x);
    auto probe = [&](const std::string& x) {
        if (upload_done_probe) return upload_done_probe(x);
        return engine_.browser && engine_.browser->element_exists(x, 2);
    };
    const int max_wait = static_cast<int>(max_seconds);
    int elapsed = 0;
    // elapsed counts the 2-second pauses and not the time spent probing. A limit of 120 gives up
    // to 60 rounds; with three default locators that each use their full 2 seconds, a round takes
    // about 8. A limit of 0 returns false without a probe, and there is none after the last pause.
    while (elapsed < max_seconds) {
        for (const auto& x : locators) {
            if (probe(x)) {
                log("✅ 主图生成视频已上传完成（检测到视频已就绪区域）", LogLevel::Success);
                engine_.clock().sleep(0.8);
                return true;
            }
        }
        engine_.clock().sleep(2);
        elapsed += 2;
        log("⏳ 等待主图生成视频上传… " + std::to_string(elapsed) + "/" + std::to_string(max_wait) + " 秒");
    }
    log("❌ 等待主图生成视频上传超时", LogLevel::Error);
    return false;
}

}  // namespace quorrel::images
