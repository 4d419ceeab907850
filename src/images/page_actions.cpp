// The listing's picture slots on the edit page: readiness of slots, the marketing-image wait,
// reading the listing's URLs back, local files for the file input, and the mobile description.
#include "engine/dynamic_value.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "images/image_module.h"
#include "images/main_image_rules.h"

#include <cmath>
#include <system_error>

namespace quorrel::images {

namespace fs = std::filesystem;
using engine::LogLevel;
using webdriver::By;

namespace {

constexpr const char* kScrollCentreJs = "arguments[0].scrollIntoView({block:'center',inline:'center'});";

// The order runs from the narrowest match to the loosest: click_displayed_from uses the first
// XPath with a displayed match, so a broad pattern placed earlier could win over the real link.
// The last entry also accepts longer texts that merely contain the label.
const std::vector<std::string> kGenerateLinkXpaths = {
    "//span[contains(@class,'link') and normalize-space()='根据PC端描述一键生成']",
    "//span[normalize-space()='根据PC端描述一键生成']",
    "//a[normalize-space()='根据PC端描述一键生成']",
    "//*[contains(@class,'link') and contains(normalize-space(),'根据PC端描述一键生成')]",
};

// Ant Design may write a two-character label spaced ("保 存"): the labels are compared without
// blanks.
const std::vector<std::string> kEditorSaveXpaths = {
    "//div[contains(@class,'title-right')]//button[contains(@class,'btn-orange')]"
    "[.//span[translate(normalize-space(),' ','')='保存']]",
    "//div[contains(@class,'title-right')]//button[.//span[translate(normalize-space(),' ','')='关闭']]"
    "/preceding-sibling::button[contains(@class,'btn-orange')]",
    "//button[contains(@class,'btn-orange')][.//span[translate(normalize-space(),' ','')='保存']]",
};

// Answers {ok, already, link, reason}. A visible generate link is taken as proof that the new
// editor is open, so the radio is left alone in that case. The label is looked up by its text
// first and by the radio value 'new' second. The reading right after the click can still be
// unchecked, which is why the caller goes on polling for the link after 'unchecked-after-click'.
constexpr const char* kSelectNewEditorJs = R"JS(
const vis = (el) => { if (!el) return false; const r = el.getBoundingClientRect(); const cs = getComputedStyle(el);
  return r.width > 0 && r.height > 0 && cs.display !== 'none' && cs.visibility !== 'hidden'; };
const squeeze = (s) => String(s || '').replace(/\s+/g, '');
const LINK = '根据PC端描述一键生成';
const linkThere = () => Array.from(document.querySelectorAll('span.link, a, span, button')).some((el) => {
  const t = squeeze(el.textContent); return (t === LINK || t.includes(LINK)) && vis(el); });
if (linkThere()) return {ok: true, already: true, link: true};
const labels = Array.from(document.querySelectorAll('label.ant-radio-wrapper')).filter(vis);
let target = labels.find((l) => Array.from(l.querySelectorAll('span')).some((s) => squeeze(s.textContent) === '使用新版编辑器'));
if (!target) target = labels.find((l) => l.querySelector("input.ant-radio-input[value='new']"));
if (!target) return {ok: false, reason: 'not-found', link: false};
const input = target.querySelector('input.ant-radio-input');
if (!input) return {ok: false, reason: 'no-radio', link: false};
const selected = () => input.checked === true || target.classList.contains('ant-radio-wrapper-checked');
if (selected()) return {ok: true, already: true, link: linkThere()};
target.scrollIntoView({block: 'center', inline: 'center'});
try { target.click(); } catch (e) { input.click(); }
input.dispatchEvent(new Event('input', {bubbles: true}));
input.dispatchEvent(new Event('change', {bubbles: true}));
const now = selected(); const link = linkThere();
return {ok: now || link, already: false, link: link, reason: (now || link) ? '' : 'unchecked-after-click'};
)JS";

// Blanks are stripped before the comparison, so a label broken up by spaces or line breaks still
// matches. Elements without a size are skipped, and true is returned only after a click has been
// sent.
constexpr const char* kGenerateLastResortJs = R"JS(
const squeeze = (s) => String(s || '').replace(/\s+/g, '');
const LINK = '根据PC端描述一键生成';
for (const el of document.querySelectorAll('span, a, button, div')) {
  const t = squeeze(el.textContent);
  if (!(t === LINK || t.includes(LINK))) continue;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) continue;
  el.scrollIntoView({block: 'center', inline: 'center'}); el.click(); return true;
}
return false;
)JS";

// Buttons inside a title-right box are tried before orange buttons elsewhere on the page.
// Stripping blanks lets "保 存" match "保存".
constexpr const char* kEditorSaveJs = R"JS(
const squeeze = (s) => String(s || '').replace(/\s+/g, '');
for (const box of document.querySelectorAll('.title-right, [class*="title-right"]')) {
  for (const b of box.querySelectorAll('button')) {
    if (squeeze(b.textContent).includes('保存')) { b.scrollIntoView({block: 'center'}); b.click(); return true; }
  }
}
for (const b of document.querySelectorAll('button.btn-orange, button[class*="btn-orange"]')) {
  if (squeeze(b.textContent).includes('保存')) { b.click(); return true; }
}
return false;
)JS";

// One reading of the marketing-image wait: arguments[0] the XPaths {module, items, button,
// listing, grid}, arguments[1] how many listing pictures count. Answers {spin, busy, market,
// listing, grid}: the spinner of a shown module, a loading 一键生成 button, and for the shown
// marketing pictures, the first listing pictures and the shown four-grid pictures [src, loaded]
// (the listing's with whether it shows first).
constexpr const char* kMarketTickJs = R"JS(
var X = arguments[0], listingMax = arguments[1];
function all(xp, root) {
  var out = [];
  try {
    var r = document.evaluate(xp, root || document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (var i = 0; i < r.snapshotLength; i++) out.push(r.snapshotItem(i));
  } catch (e) {}
  return out;
}
function shown(el) {
  try {
    var cs = window.getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  } catch (e) { return false; }
}
function pic(el) { return [el.getAttribute('src'), !!(el.complete && el.naturalWidth > 0)]; }
var spin = all(X.module).filter(shown).some(function (m) {
  return Array.prototype.some.call(m.querySelectorAll('.ant-spin-spinning, .ant-spin.ant-spin-spinning'), shown);
});
var busy = all(X.button).filter(shown).some(function (b) {
  return String(b.getAttribute('class') || '').toLowerCase().indexOf('ant-btn-loading') >= 0;
});
return {
  spin: spin, busy: busy,
  market: all(X.items).filter(shown).map(pic),
  listing: all(X.listing).slice(0, listingMax).map(function (el) { return [shown(el)].concat(pic(el)); }),
  grid: all(X.grid).filter(shown).map(pic)
};
)JS";

// A picture of the wait counts once its src is no placeholder and it has loaded.
bool picture_ready(const Json& pic, size_t src_at = 0) {
    // src_at is where the src sits in the entry, with the loaded flag right behind it. Market and
    // grid entries are [src, loaded], so 0 needs two elements; listing entries are [shown, src,
    // loaded], so 1 needs three. An img without a src attribute arrives as null and counts as not
    // ready.
    if (!pic.is_array() || pic.size() < src_at + 2 || !pic[src_at].is_string()) return false;
    return !is_add_image_placeholder_src(pic[src_at].get<std::string>()) && pic[src_at + 1] == true;
}

// A failed call, a null or a non-boolean answer counts as false, so callers can treat it as
// "nothing was clicked" and move on.
bool script_true(const webdriver::Result<webdriver::ScriptValue>& r) {
    return r && r->json().is_boolean() && r->json().get<bool>();
}

// Whole values lose their decimals and others keep one: 60.0 gives "60", 12.5 gives "12.5". The
// tolerance absorbs floating-point noise around whole numbers.
std::string fmt_seconds(double s) {
    if (std::fabs(s - std::round(s)) < 1e-9) return std::to_string(static_cast<long long>(std::round(s)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

}  // namespace

// ------------------------------------------------------------------------------ readiness

int ImageModule::_get_expected_listing_main_image_count() const {
    return expected_listing_main_image_count(engine_.product_data, _get_main_image_keep_count());
}

// Takes one snapshot of the page for the wait loop. A missing driver, a script error, an exception
// or a non-object answer yields a tick that is not ready instead of a failure, so the loop simply
// tries again on its next pass.
ImageModule::MarketTick ImageModule::read_market_tick(int expected) {
    MarketTick t;
    // Set before the first early return, so a failed reading and an empty module both carry a text
    // for the progress line. It is cleared once the module shows at least one picture.
    t.market.pending.push_back("未找到 market-img-module 营销图槽位");
    auto d = engine_.driver();
    if (!d) return t;
    // The grid picture is looked up in the last slot, because the total includes the grid slot
    // when four-grid is on: five kept pictures put it at slot 6. With four-grid off that position
    // is an ordinary slot, and the wait ignores the grid reading.
    const Json xpaths = {{"module", MARKET_IMG_MODULE_XPATH},
                         {"items", MARKET_IMG_MODULE_ITEM_IMG_XPATH},
                         {"button", ONE_CLICK_GENERATE_BUTTON_XPATH},
                         {"listing", listing_main_image_img_xpath()},
                         {"grid", listing_main_image_item_xpath(_get_main_image_total_slots()) +
                                      "//img[contains(@class,'img-css')]"}};
    Json r;
    try {
        // At least one listing picture must be requested: with 0 the script's slice would be empty
        // and listing_ready could never reach the 1 that the wait asks for.
        auto answer = d->execute(kMarketTickJs, {xpaths, std::max(1, expected)});
        if (!answer || !answer->json().is_object()) return t;
        r = answer->json();
    } catch (const std::exception&) {
        return t;
    }
    t.spinning = r.value("spin", false);
    t.busy = r.value("busy", false);
    const Json market = r.value("market", Json::array());
    // The guard matters for the ready flag below: with no shown pictures, 0 of 0 would otherwise
    // compare as complete.
    if (market.is_array() && !market.empty()) {
        t.market.pending.clear();
        t.market.slot_count = static_cast<int>(market.size());
        for (const Json& pic : market) {
            if (picture_ready(pic)) {
                ++t.market.ready_count;
                continue;
            }
            // The pending texts are only for the log. A picture lands here for a missing src, for
            // the placeholder, or for a real src that has not finished loading, so a normal URL in
            // this list is possible.
            const std::string src = pic.is_array() && !pic.empty() && pic[0].is_string() ? text::trim(pic[0].get<std::string>()) : "";
            t.market.pending.push_back(src.empty() ? "(空 src)" : cut_with_ellipsis(src, 72));
        }
        // One unfinished slot keeps the whole module unready: 3 of 4 is false, 4 of 4 is true.
        t.market.ready = t.market.ready_count == t.market.slot_count;
    }
    // Element 0 is the script's shown flag, so the src starts at index 1. Hidden pictures do not
    // count even when they are loaded.
    for (const Json& pic : r.value("listing", Json::array()))
        if (pic.is_array() && !pic.empty() && pic[0] == true && picture_ready(pic, 1)) ++t.listing_ready;
    for (const Json& pic : r.value("grid", Json::array()))
        if (picture_ready(pic)) t.grid_ready = true;
    return t;
}

// ------------------------------------------------------------------------------ marketing wait

bool ImageModule::_run_wait_one_click_market_generate_complete(double wait) {
    // False means only that there is no browser or that the run was stopped. A timeout still
    // returns true, so the caller cannot read true as proof that the pictures were generated.
    if (!engine_.browser) {
        log("❌ 等待一键生成：浏览器未连接", LogLevel::Error);
        return false;
    }
    // Zero or a negative wait means 60 seconds, and shorter waits are raised to 15: 0 gives 60, 5
    // gives 15, 90 stays 90.
    const double limit = wait <= 0 ? 60 : std::max(15.0, wait);
    const int expected = _get_expected_listing_main_image_count();
    const bool four_grid = engine_._is_four_grid_enabled();
    log("🔍 等待一键生成完成（最多 " + fmt_seconds(limit) + "s）：检测 market-img-module 营销图 + 主图区有效图（期望约 " +
        std::to_string(expected) + " 张，有图即可，不等满槽/四宫格位）");
    auto& clock = engine_.clock();
    // The deadline is fixed before the loop and a pause does not move it, so paused time counts
    // against the limit.
    const double deadline = clock.now() + limit;
    // Far enough in the past that the first unfinished pass logs its progress at once.
    double last_progress = -1e9;
    while (clock.now() < deadline) {
        if (!engine_.is_running.load()) return false;
        while (engine_.is_paused.load() && engine_.is_running.load()) clock.sleep(0.5);
        // One page script per pass reads everything below.
        const MarketTick tick = read_market_tick(expected);
        const bool spin = tick.spinning;
        const bool busy = tick.busy;
        const ModuleState& m = tick.market;
        const int ready = tick.listing_ready;
        // With four-grid off this is true from the start. It only shapes the log texts: a missing
        // grid picture never holds up the wait.
        const bool grid_ready = !four_grid || tick.grid_ready;
        // One valid listing picture is enough here, whatever the expected count, but each shown
        // marketing picture must be ready. The spinner and the loading button are checked as well,
        // since pictures from before the click can look complete while new ones are still being
        // made.
        if (m.ready && ready >= 1 && !spin && !busy) {
            log("✅ 一键生成完成：营销图 " + std::to_string(m.ready_count) + "/" + std::to_string(m.slot_count) +
                    " 张就绪，主图 " + std::to_string(ready) + " 张有效" +
                    (four_grid && !grid_ready ? "（四宫格第6槽未生成，已按「有图就行」继续）" : ""),
                LogLevel::Success);
            return true;
        }
        // Passes come about every 0.8 seconds, so this keeps the progress line to roughly one in
        // two seconds.
        if (clock.now() - last_progress >= 2.0) {
            last_progress = clock.now();
            std::vector<std::string> parts;
            if (m.slot_count > 0)
                parts.push_back("营销图 " + std::to_string(m.ready_count) + "/" + std::to_string(m.slot_count));
            else if (!m.pending.empty())
                parts.push_back(m.pending.front());
            parts.push_back("主图有效 " + std::to_string(ready) + "/" + std::to_string(expected));
            if (four_grid && !grid_ready) parts.push_back("四宫格位可选待生成");
            if (spin || busy) parts.push_back("生成中…");
            if (!m.pending.empty() && !m.ready) parts.push_back("待换占位: " + m.pending.front());
            // Rounded up for display, so 0.3 seconds left shows as 1 and not as 0.
            const double left = std::max(0.0, deadline - clock.now());
            log("⏳ 一键生成未完成（" + std::to_string(static_cast<long long>(std::ceil(left))) + "s 内继续） — " +
                text::join(parts, "，"));
        }
        const double left = deadline - clock.now();
        if (left <= 0) break;
        // The last sleep is cut to the time left, so with 0.3 seconds remaining it does not run
        // past the deadline by half a second.
        clock.sleep(std::min(0.8, left));
    }
    // Read once more, because pictures may have arrived during the last sleep; the summary below
    // then describes the page as it is now.
    const MarketTick tick = read_market_tick(expected);
    const ModuleState& m = tick.market;
    const int ready = tick.listing_ready;
    const bool grid_ready = !four_grid || tick.grid_ready;
    std::vector<std::string> parts{"营销图 " + std::to_string(m.ready_count) + "/" + std::to_string(m.slot_count),
                                   "主图有效 " + std::to_string(ready) + "/" + std::to_string(expected)};
    if (four_grid && !grid_ready) parts.push_back("四宫格位未生成(可忽略)");
    // Both branches end in the same return value; the condition only picks the warning, depending
    // on whether there is something to go on with.
    if (ready >= 1 || m.ready) {
        log("⚠️ 等待一键生成超时（" + fmt_seconds(limit) + "s）：" + text::join(parts, "，") +
                "；已有有效图片，按实际上传继续后续步骤",
            LogLevel::Warning);
    } else {
        log("⚠️ 等待一键生成超时（" + fmt_seconds(limit) + "s）：" + text::join(parts, "，") +
                (m.pending.empty() ? "" : "，仍占位: " + m.pending.front()) +
                "；主图/营销图均无有效图，但继续执行后续步骤",
            LogLevel::Warning);
    }
    return true;
}

// ------------------------------------------------------------------------------ listing URLs

std::vector<std::string> ImageModule::_collect_listing_main_image_urls(const std::string& locator,
                                                                       const std::string& fallback_locator,
                                                                       double wait, std::optional<int> max_count) {
    // Returns cleaned URLs in page order, possibly fewer than requested, and an empty list when
    // there is no browser or nothing usable is found.
    if (!engine_.browser) return {};
    // Without a limit from the caller the full slot count applies, and a limit below 1 is raised
    // to 1.
    const int max = std::max(1, max_count.value_or(_get_main_image_total_slots()));
    const std::string given = text::trim(locator);
    const std::string base = given.empty() ? DEFAULT_LISTING_IMG_LOCATOR : given;
    const std::string xpath = resolve_listing_main_image_xpath(base, _page_has_product_main_img_module());
    // The note appears only when the caller's own locator was changed, not when the default stood
    // in for a blank one.
    if (!given.empty() && xpath != given) log("ℹ️ 主图链接采集已限定为「产品主图 img-list / single-image」，不含详情图区");
    auto raw = engine_.browser->get_elements_attribute(xpath, "src", wait, max);
    // The limit applies to raw img elements, before cleaning, so a free slot's placeholder uses up
    // one of the places. The fallback runs only when this read returns nothing; entries dropped
    // later by the URL rules do not trigger it.
    if (raw.empty()) {
        std::string fb = text::trim(fallback_locator);
        if (fb.empty()) fb = DEFAULT_LISTING_IMG_FALLBACK;
        log("⚠️ 主图主定位未取到链接，尝试备用: " + text::char_prefix(fb, 100), LogLevel::Warning);
        raw = engine_.browser->get_elements_attribute(fb, "src", wait, max);
    }
    const auto unique = normalize_main_image_http_urls(raw);
    if (unique.size() < raw.size() && !unique.empty())
        log("ℹ️ 主图 URL 去重：页面 " + std::to_string(raw.size()) + " 个 img → " + std::to_string(unique.size()) +
            " 个唯一链接");
    return drop_add_image_placeholders(unique);
}

// Fails only without a browser or without a single valid URL. Fewer pictures than expected produce
// a warning, and the step still succeeds.
bool ImageModule::collect_listing_main_image_links(const Json& step, double wait) {
    log("🔗 从刊登区采集当前主图 URL（写入 uploaded_image_urls，供详情页优化使用）…");
    if (!engine_.browser) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return false;
    }
    const std::string locator = text::trim(json::get_string(step, "locator"));
    const std::string fallback = text::trim(json::get_string(step, "fallback_locator"));
    int max = _get_expected_listing_main_image_count();
    // max_count takes precedence over listing_main_image_max. A missing, null or blank value, or
    // one still in its {…} form, passes the turn to the next key. The first real text ends the
    // search even if it is no whole number, and then the expected count stays in force.
    for (const char* key : {"max_count", "listing_main_image_max"}) {
        auto it = step.find(key);
        if (it == step.end() || it->is_null()) continue;
        const std::string t = text::trim(engine::value::text(*it));
        if (t.empty()) continue;
        if (t.front() == '{' && t.back() == '}') continue;
        auto n = engine::value::parse_whole_number(t);
        // Clamped to 1..1000 while still a long long, so a huge number cannot overflow in the cast
        // to int: 0 becomes 1, 5000 becomes 1000.
        if (n) max = static_cast<int>(std::max<long long>(1, std::min<long long>(*n, 1000)));
        break;
    }
    const auto urls = _collect_listing_main_image_urls(locator, fallback, wait, max);
    if (urls.empty()) {
        log("❌ 未采集到任何有效主图链接", LogLevel::Error);
        return false;
    }
    if (static_cast<int>(urls.size()) < max)
        log("⚠️ 仅采集到 " + std::to_string(urls.size()) + "/" + std::to_string(max) + " 张有效主图（期望 " +
                std::to_string(max) + " 张，满槽 " + std::to_string(_get_main_image_total_slots()) + " 张）",
            LogLevel::Warning);
    // Written only after the empty check, so a failed collection leaves earlier URLs in
    // product_data untouched. Both keys receive the same list.
    engine_.product_data["uploaded_image_urls"] = urls;
    engine_.product_data["collected_main_image_urls"] = urls;
    log("✅ 已写入 uploaded_image_urls：" + std::to_string(urls.size()) + " 张（刊登页/平台 CDN 链接）", LogLevel::Success);
    for (size_t i = 0; i < urls.size() && static_cast<int>(i) < max; ++i)
        log("   " + std::to_string(i + 1) + ". " + cut_with_ellipsis(urls[i], 120));
    // The slide video is an extra: it starts after the URL lists are stored, and its result is
    // discarded, so a false from it does not fail the collection.
    if (engine_._generate_image_video_config_enabled() && !_should_skip_main_slide_video_due_to_existing())
        (void)_generate_main_slide_video_from_uploaded_urls();
    return true;
}

// ------------------------------------------------------------------------------ local files

std::vector<std::string> ImageModule::_collect_main_image_local_paths_for_upload() {
    // The recorded paths come first, in their stored order, which becomes the upload order. The
    // folder is a second source for when none of the recorded files exists.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& p : json_texts(json::get_or_null(engine_.product_data, "main_image_local_paths"))) {
        if (text::is_blank(p)) continue;
        const fs::path f = fs::u8path(text::trim(p));
        // With the error_code overload a path that cannot be checked counts as absent instead of
        // throwing.
        if (fs::is_regular_file(f, ec)) out.push_back(fs::absolute(f).string());
    }
    // One existing file is enough to skip the folder. If 3 of 5 recorded files remain, those 3 are
    // returned and the gaps are not filled from the folder.
    if (!out.empty()) return out;
    const std::string dir = json::get_string(engine_.product_data, "main_image_local_dir");
    if (text::is_blank(dir)) return out;
    // Follows the numbering of the processed files, 1.jpg upwards. A missing number is skipped
    // without ending the search, so 1, 2 and 4 give three paths in that order.
    for (int i = 1; i <= _get_main_image_total_slots(); ++i) {
        const fs::path f = fs::u8path(text::trim(dir)) / (std::to_string(i) + ".jpg");
        if (fs::is_regular_file(f, ec)) out.push_back(fs::absolute(f).string());
    }
    return out;
}

// Takes one path per line and checks the whole list before touching the page, so nothing is sent
// when a path is missing. True means the browser accepted the paths, not that the site finished
// uploading them.
bool ImageModule::_submit_multifile_via_input(const std::string& locator, const std::string& fallback_locator,
                                              const std::string& paths_text, double wait,
                                              const std::string& step_name) {
    const std::string t = text::trim(paths_text);
    if (paths_text.empty() || AutomationEngine::_is_unresolved_placeholder(t)) {
        log("❌ 【" + step_name + "】未解析到本地文件路径（请先完成主图采集与处理）", LogLevel::Error);
        return false;
    }
    std::vector<std::string> paths;
    // Windows line ends are unified first and blank lines dropped, so "a.jpg", an empty line and
    // "b.jpg" give two paths.
    for (auto line : text::split(text::replace_all(paths_text, "\r\n", "\n"), "\n")) {
        line = text::trim(line);
        if (!line.empty()) paths.push_back(line);
    }
    if (paths.empty()) {
        log("❌ 【" + step_name + "】本地文件列表为空", LogLevel::Error);
        return false;
    }
    std::error_code ec;
    // One missing file rejects the whole batch; sending the rest would shift the pictures that
    // follow into the wrong slots.
    for (const auto& p : paths)
        if (!fs::is_regular_file(fs::u8path(p), ec)) {
            log("❌ 本地文件不存在: " + text::char_prefix(p, 120), LogLevel::Error);
            return false;
        }
    if (!engine_.browser) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return false;
    }
    const std::string loc = text::trim(locator).empty() ? DEFAULT_FILE_INPUT_XPATH : text::trim(locator);
    // Zero or a negative wait means 10 seconds, and other values are at least 3.
    const double full = wait <= 0 ? 10 : std::max(3.0, wait);
    std::optional<engine::Element> input;
    const std::string fb = text::trim(fallback_locator);
    if (!fb.empty()) {
        // With a fallback at hand the main locator gets only a short try of 2 to 3 seconds, and
        // the fallback then gets the full wait. A full wait of 10 gives 2 (a quarter, rounded
        // down), 20 gives 3.
        const double quick = std::min(3.0, std::max(2.0, std::floor(full / 4)));
        input = engine_.browser->find_element_safe(loc, quick, false);
        if (!input) input = engine_.browser->find_element_safe(fb, full);
    } else {
        input = engine_.browser->find_element_safe(loc, full);
    }
    if (!input) {
        log("❌ 未找到 file 上传控件: " + text::char_prefix(loc, 120), LogLevel::Error);
        return false;
    }
    // WebDriver takes several files for one file input as paths joined by line breaks, in a single
    // call. The input must allow multiple files.
    auto st = input->send_keys(text::join(paths, "\n"));
    if (!st) {
        log("❌ 多文件路径提交失败: " + st.error().message, LogLevel::Error);
        return false;
    }
    log("✅ 已提交 " + std::to_string(paths.size()) + " 个本地文件到浏览器（顺序与列表一致）", LogLevel::Success);
    engine_.clock().sleep(0.35);
    _relocate_file_dialogs_offscreen_if_needed();
    return true;
}

// Does nothing outside the offscreen display mode. Exceptions end as a warning, so an upload that
// has already been submitted still counts as successful.
void ImageModule::_relocate_file_dialogs_offscreen_if_needed() {
    if (!engine_.browser || engine_.browser->display_mode() != "offscreen") return;
    try {
        const int n = engine_.browser->relocate_file_dialogs_offscreen();
        if (n > 0) log("ℹ️ 已将 " + std::to_string(n) + " 个本机文件选择框移至屏幕外");
    } catch (const std::exception& e) {
        log(std::string("⚠️ 移动本机文件框至屏幕外时出现异常: ") + e.what(), LogLevel::Warning);
    }
}

// In offscreen mode the dialogs are moved out of view and left open; in the other modes they are
// closed.
void ImageModule::_try_dismiss_windows_file_open_dialog() {
    if (engine_.browser && engine_.browser->display_mode() == "offscreen")
        _relocate_file_dialogs_offscreen_if_needed();
    else
        _dismiss_windows_file_open_dialog("aggressive");
}

void ImageModule::_dismiss_windows_file_open_dialog(const std::string& mode) {
#ifdef _WIN32
    // The mode is compared in lower case without outer blanks, and a blank one means "esc".
    std::string m = text::to_lower(text::trim(mode));
    if (m.empty()) m = "esc";
    if (!engine_.browser) return;
    if (engine_.browser->display_mode() == "offscreen") {
        try {
            // A failed move is ignored, because closing the dialogs is still attempted below.
            engine_.browser->relocate_file_dialogs_offscreen();
        } catch (const std::exception&) {
        }
        // Offscreen, the gentle modes are replaced by "both"; others, such as "aggressive", pass
        // through unchanged.
        if (m == "esc" || m == "escape" || m == "取消" || m == "close") m = "both";
    }
    engine_.clock().sleep(0.2);
    try {
        const int closed = engine_.browser->dismiss_all_file_dialogs(m);
        // Counted after the closing to tell the outcomes apart: 2 closed and 0 left is success, 0
        // and 0 returns silently because there was nothing to do, 1 and 1 is reported as partial,
        // and 0 closed with some left reaches the last message.
        const int left = static_cast<int>(engine_.browser->find_file_dialog_hwnds().size());
        if (closed > 0 && left == 0) {
            log("ℹ️ 已通过窗口句柄关闭 " + std::to_string(closed) + " 个本机文件对话框");
            return;
        }
        if (left == 0) return;
        if (closed > 0) {
            log("ℹ️ 已关闭 " + std::to_string(closed) + " 个本机文件框，仍有 " + std::to_string(left) + " 个");
            return;
        }
    } catch (const std::exception& e) {
        log(std::string("⚠️ 句柄关闭本机文件框失败: ") + e.what(), LogLevel::Warning);
    }
    log("ℹ️ 未关闭任何本机文件框（已跳过其它浏览器的上传窗口，避免干扰您手动操作）");
#else
    // Native file dialogs exist only on Windows.
    (void)mode;
#endif
}

// ------------------------------------------------------------------------------ mobile description

bool ImageModule::click_displayed_from(const std::vector<std::string>& xpaths) {
    // Clicks the first displayed match of the first XPath that has one; later XPaths are then not
    // tried. True means that a target was found and a click was sent, not that the page reacted,
    // so callers needing an effect must check for it themselves.
    auto d = engine_.driver();
    if (!d) return false;
    for (const auto& x : xpaths) {
        std::vector<engine::Element> els;
        try {
            els = displayed(x);
        } catch (const std::exception&) {
            // A lookup that throws costs only this XPath; the next one still gets its turn.
            continue;
        }
        if (els.empty()) continue;
        (void)d->execute(kScrollCentreJs, {els.front()});
        engine_.clock().sleep(0.12);
        // A native click can be refused when another element covers the target. The scripted click
        // goes straight to the element, and its own result is not checked.
        if (!els.front().click()) (void)d->execute("arguments[0].click();", {els.front()});
        return true;
    }
    return false;
}

// A lookup that throws counts as not visible for that XPath, so the polling in
// _select_new_mobile_desc_editor keeps going instead of aborting.
bool ImageModule::_mobile_desc_generate_link_visible() {
    for (const auto& x : kGenerateLinkXpaths) {
        try {
            if (!displayed(x).empty()) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Runs the selection script once and then only polls for the generate link, whose appearance shows
// that the new editor has loaded. It belongs before _click_mobile_desc_generate_from_pc, which
// needs that link.
bool ImageModule::_select_new_mobile_desc_editor(double wait) {
    auto d = engine_.driver();
    if (!engine_.browser || !d) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return false;
    }
    if (wait <= 0) wait = 3;
    auto r = d->execute(kSelectNewEditorJs);
    if (!r) {
        log("❌ 选中新版编辑器失败: " + r.error().message, LogLevel::Error);
        return false;
    }
    // An answer that is no object becomes an empty one. With neither ok nor a reason it passes the
    // checks below and is decided by the polling.
    const Json res = r->json().is_object() ? r->json() : Json::object();
    const bool ok = json::truthy(json::get_or_null(res, "ok"));
    const std::string reason = json::get_string(res, "reason");
    // A visible link or an already selected radio ends the method here; in the second case the
    // link is not waited for.
    if (json::truthy(json::get_or_null(res, "link")) || (ok && json::truthy(json::get_or_null(res, "already")))) {
        log("ℹ️ 「使用新版编辑器」UI 已就绪");
        return true;
    }
    // Only a missing label or radio is final. 'unchecked-after-click' falls through without a
    // message, since the link may still appear while the page updates.
    if (ok) {
        log("✅ 已选中「使用新版编辑器」", LogLevel::Success);
    } else if (reason == "not-found" || reason == "no-radio") {
        log("❌ 未找到「使用新版编辑器」（" + reason + "）", LogLevel::Error);
        return false;
    }
    // About a third of the wait, held between 0.8 and 1.2 seconds: 3 gives 1.05, 2 gives 0.8, 10
    // gives 1.2.
    const double limit = std::min(1.2, std::max(0.8, 0.35 * wait));
    auto& clock = engine_.clock();
    const double deadline = clock.now() + limit;
    while (clock.now() < deadline) {
        if (!engine_.is_running.load()) return false;
        if (_mobile_desc_generate_link_visible()) {
            log("✅ 新版编辑器 UI 已加载", LogLevel::Success);
            return true;
        }
        clock.sleep(0.06);
    }
    // A last look after the deadline catches a link that appeared during the final sleep.
    if (_mobile_desc_generate_link_visible()) {
        log("✅ 新版编辑器 UI 已加载", LogLevel::Success);
        return true;
    }
    log("❌ 选中新版编辑器后未出现「根据PC端描述一键生成」", LogLevel::Error);
    return false;
}

// Looks for the link every quarter second for at least 3 seconds, so a link that renders late is
// still found. A stop request ends it without an error line.
bool ImageModule::_click_mobile_desc_generate_from_pc(double wait) {
    auto d = engine_.driver();
    if (!engine_.browser || !d) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return false;
    }
    auto& clock = engine_.clock();
    const double deadline = clock.now() + std::max(3.0, wait);
    while (clock.now() < deadline) {
        if (!engine_.is_running.load()) return false;
        if (click_displayed_from(kGenerateLinkXpaths)) {
            log("✅ 已点击「根据PC端描述一键生成」", LogLevel::Success);
            return true;
        }
        clock.sleep(0.25);
    }
    // The looser script runs once, after the XPaths have used up the whole wait, so the precise
    // matches get every chance first.
    if (script_true(d->execute(kGenerateLastResortJs))) {
        log("✅ 已点击「根据PC端描述一键生成」（JS）", LogLevel::Success);
        return true;
    }
    log("❌ 未找到「根据PC端描述一键生成」", LogLevel::Error);
    return false;
}

// Waits at least 2 seconds. True means a save click was sent; whether the editor stored the text
// is not checked here.
bool ImageModule::_click_mobile_desc_editor_save(double wait) {
    auto d = engine_.driver();
    if (!engine_.browser || !d) return false;
    auto& clock = engine_.clock();
    const double deadline = clock.now() + std::max(2.0, wait);
    while (clock.now() < deadline) {
        if (!engine_.is_running.load()) return false;
        if (click_displayed_from(kEditorSaveXpaths)) {
            log("✅ 已点击新版编辑器「保存」", LogLevel::Success);
            return true;
        }
        // Unlike the generate click, the script is tried in each pass as soon as the XPaths find
        // nothing, so a button that only it can match does not cost the whole wait.
        if (script_true(d->execute(kEditorSaveJs))) {
            log("✅ 已点击新版编辑器「保存」（JS）", LogLevel::Success);
            return true;
        }
        clock.sleep(0.25);
    }
    log("❌ 未找到新版编辑器「保存」按钮", LogLevel::Error);
    return false;
}

}  // namespace quorrel::images
