/*
 * Puts the configured qualifications on the edit page one after another: pictures go to the image
 * bed and then by address through the 网络图片 dialog, texts go into the item's input. The step first
 * sets the EU switch where needed and reads the page index, then locates each label, opens its tab
 * and fills the item. The tab must be open before an item is filled, because the item XPaths used
 * there ask for the active pane. For a picture the order is upload, note what the slot shows, open
 * the menu, give the address, confirm, and wait for the slot to change. A failed item is logged
 * and the next one follows, while a stop leaves the step as AutomationAborted.
 */
#include "compliance/qualification_upload.h"
#include "compliance/customs_scripts.h"
#include "compliance/page_lookup.h"
#include "engine/generic_actions.h"

#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/browser_wait.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "images/bg_replace.h"
#include "platform/private_temp.h"
#include "services/gpsr_label.h"
#include "services/image_processor.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quorrel::compliance {

using engine::LogLevel;
namespace fs = std::filesystem;

namespace {

const char* const kEuSwitchXpath =
    "//div[@id='complianceInfo']//label[contains(.,'是否提交欧盟资质')]/ancestor::div[contains(@class,'ant-form-item')]"
    "//button[@role='switch']";
// Wider than _qualification_url_textarea_xpath(): it goes by the placeholder alone and does not
// ask for the ant-input class.
const char* const kUrlTextareaAlt = "//textarea[contains(@placeholder,'请填写图片URL地址')]";
// How long the 网络图片 dialog's URL box may take to show (engine seconds).
constexpr double kUrlBoxWait = 5.0;
// Ant Design may space the dialog's two-character labels ("添 加"): compared without blanks.
const std::string& add_button_xpath() {
    // Goes by the 取消 button in front of it, so that another primary 添加 button elsewhere on the
    // page does not match. Built once, on first use.
    static const std::string xp = engine::tolerant_xpath(
        "//button[.//span[normalize-space()='取消']]/following-sibling::button[contains(@class, 'ant-btn-primary') and "
        ".//span[normalize-space()='添加']]");
    return xp;
}
// The least time the slot may take to show the picture it was given, and the switch its new
// state (engine seconds); the step's longer wait raises it.
constexpr double kReadBackWait = 3.0;

// The EU switch: the one of the 是否提交欧盟资质 form item, else the first switch of the
// compliance section.
const char* const kEuSwitchFindFn = R"JS(
function __euSwitch(xpath) {
  const r = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
  if (r.singleNodeValue) return r.singleNodeValue;
  const c = document.getElementById('complianceInfo');
  return c ? c.querySelector('button[role="switch"]') : null;
}
)JS";

// Argument: the item's XPath. The pictures the first displayed item shows in its slot, as
// pictures or as background images of its boxes (the add placeholder left out), one address a
// line; null when no such item is displayed.
const char* const kSlotPicturesScript = R"JS(
const snap = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
const drawn = (e) => e.getClientRects().length > 0;
for (let i = 0; i < snap.snapshotLength; i++) {
  const it = snap.snapshotItem(i);
  if (!drawn(it)) continue;
  const out = [];
  for (const e of [it, ...it.querySelectorAll('*')]) {
    if (!drawn(e)) continue;
    if (e.tagName === 'IMG') out.push(e.currentSrc || e.getAttribute('src') || '');
    const bg = getComputedStyle(e).backgroundImage || '';
    for (const m of bg.matchAll(/url\(\s*(['"]?)(.*?)\1\s*\)/g)) out.push(m[2]);
  }
  return out.filter((src) => src && !/addImg/.test(src)).join('\n');
}
return null;
)JS";

// The last resort for choosing 网络图片, used when the locators brought no click. It takes the last
// dropdown that is not hidden and looks for the item by key, then by title, then by text. An id
// ending in "-net" or equal to "net" matches, while "internet" does not, because the key must
// stand alone or follow a hyphen. True means a click was sent, not that the dialog has opened.
const char* const kNetImageScript = R"JS(
// Menus closed earlier stay in the page as ant-dropdown-hidden; antd gives the items generated
// ids that end with the item's key.
const drops = Array.from(document.querySelectorAll('.ant-dropdown'))
  .filter((d) => (d.getAttribute('style') || '').indexOf('display: none') < 0 && !d.classList.contains('ant-dropdown-hidden'));
const drop = drops[drops.length - 1];
if (!drop) return false;
const net = (li) => /(^|-)net$/.test(li.getAttribute('data-menu-id') || '');
let li = Array.from(drop.querySelectorAll('li[data-menu-id]')).find(net) || drop.querySelector('li[title="网络图片"]');
if (!li) li = Array.from(drop.querySelectorAll('.ant-dropdown-menu-item')).find((e) => (e.textContent || '').indexOf('网络图片') >= 0);
if (!li) return false;
li.click();
return true;
)JS";

// Arguments: hover XPath, click XPath (after kDisplayedFn). Both ends of a hover-and-click as
// displayed now, brought to the middle of the view (the hover target first); null when either
// has no displayed match.
const char* const kHoverPairScript = R"JS(
var pre = __cq_firstShown([arguments[0]]), target = __cq_firstShown([arguments[1]]);
if (!pre || !target) return null;
pre.scrollIntoView({block: 'center', inline: 'nearest'});
target.scrollIntoView({block: 'center', inline: 'nearest'});
return [pre, target];
)JS";

// Reads a config value as a switch. Of the numbers only the integer 1 is on, so 2 and 1.0 are off,
// as are arrays and objects.
bool on_word(const Json& v) {
    if (v.is_null()) return true;  // missing counts as on
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() == 1;
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    // Compared exactly: "TRUE", "ON" or a word with a blank around it counts as off.
    for (const char* w : {"1", "true", "True", "yes", "on", "Yes", "On"})
        if (s == w) return true;
    return false;
}

}  // namespace

// Polls until a match is displayed and answers an XPath that names just that one. It looks at
// least once, even with a wait of 0. No value means no browser or driver, time run out, or a sleep
// cut short; the caller cannot tell these apart, and no exception is raised for the last.
std::optional<std::string> displayed_match_xpath(AutomationEngine& engine, const std::string& xpath, double wait) {
    if (!engine.browser) return std::nullopt;
    auto d = engine.driver();
    if (!d) return std::nullopt;
    const double deadline = engine.clock().now() + wait;
    while (true) {
        // If the third match is the first displayed one, the answer is "(xpath)[3]". The position
        // is the one seen now and may no longer fit after the page redraws.
        if (auto hit = first_displayed_match(d.get(), {xpath}))
            return "(" + xpath + ")[" + std::to_string(hit->position) + "]";
        if (engine.clock().now() >= deadline) return std::nullopt;
        if (!engine._sleep_interruptible(0.1)) return std::nullopt;
    }
}

// Falls back to the plain XPath when nothing was displayed in time, so that the following click
// still makes its own attempt and reports the failure.
std::string first_visible_match_xpath(AutomationEngine& engine, const std::string& xpath, double wait) {
    return displayed_match_xpath(engine, xpath, wait).value_or(xpath);
}

// ------------------------------------------------------------------------- the step

bool QualificationUpload::upload_qualifications(double wait) {
    // The wait given can lengthen the read-back but not shorten it below the minimum: 1 gives 3
    // seconds, 8 gives 8. The switch and the picture slot both use this value, so it is set before
    // either is touched.
    read_back_wait_ = std::max(kReadBackWait, wait);
    try {
        engine_.log("🔍 开始检查配置的资质项...");
        const ConfiguredQualifications configured = page_.get_configured_qualifications();
        if (configured.empty()) {
            engine_.log("⏭️  未配置任何资质，跳过阶段8");
            return true;
        }
        engine_.log("📋 配置了 " + std::to_string(configured.size()) + " 个资质");
        // An index left from an earlier run may describe another state of the page, and its active
        // flags would make tab clicks be skipped.
        page_.drop_index();
        if (scroll_section_) scroll_section_();
        if (_should_enable_eu_qualification_switch(configured)) {
            (void)_ensure_eu_qualification_switch(true);
            page_.drop_index();
        }
        // Either a tab or an item is enough for the page to count as having qualifications; tabs
        // alone may stand for panes not drawn yet.
        auto empty = [](const QualificationPageIndex& i) { return i.tabs.empty() && i.items.empty(); };
        if (empty(page_._qualification_page_index(true))) {
            // An empty scan may be a page still drawing or a script that failed, so there is one
            // more look after 0.2 s. A page empty twice is taken as a product that needs no
            // qualifications, which counts as success.
            engine_.clock().sleep(0.2);
            page_.drop_index();
            if (empty(page_._qualification_page_index(true))) {
                engine_.log("⏭️  页面上无资质容器，可能此产品无需资质");
                engine_.log("   已配置的资质将被跳过");
                return true;
            }
        }
        const auto& index = page_._qualification_page_index();
        engine_.log("🔍 本页资质板块 " + std::to_string(index.tabs.size()) + " 个，已识别字段 " +
                    std::to_string(index.items.size()) + " 个");

        int success_count = 0;
        int skip_count = 0;
        for (const auto& [label, q] : configured.items()) {
            // After a stop the remaining images must not reach the image bed.
            engine_._abort_if_stopped();
            engine_.log("📤 处理资质: " + label);
            // Gives the label as the page writes it, which can differ from the configured one. The
            // XPaths below need the page's form. The search may already have changed the open tab.
            const auto [matched, tab] = page_._locate_configured_qualification(label);
            if (!matched) {
                engine_.log("⏭️  本页未找到 " + label + "，跳过");
                ++skip_count;
                continue;
            }
            // An empty tab code means the item belongs to no known tab, so there is nothing to
            // switch. If the index already has the tab as active, this returns without a click.
            if (!tab.empty() && !page_._click_qualification_country_tab(tab)) {
                const std::string shown = page_._qualification_tab_display_name(tab).value_or(tab);
                engine_.log("⚠️ 无法切换到「" + shown + "」板块，跳过 " + label, LogLevel::Warning);
                ++skip_count;
                continue;
            }
            const std::string& page_label = *matched;
            // Only a log line: it tells that a label expected under another country was found on
            // the PL tab. The handling stays the same.
            if (tab == "PL") {
                const auto inferred = page_._infer_qualification_tab_for_label(label);
                if (inferred && *inferred != "PL") engine_.log("   ↳ 「" + page_label + "」在「波兰资质」板块");
            }
            std::string source = q.file_path;
            // With the flag on, the rendered label takes the place of the configured file for this
            // one config key. A failed rendering skips the item and does not fall back to the
            // configured file.
            if (q.config_key == GPSR_CONFIG_KEY && engine_._config_flag_enabled("gpsr_label_generate")) {
                source = _render_gpsr_label_png();
                if (source.empty()) {
                    engine_.log("⚠️ 欧盟 GPSR 标签生成失败", LogLevel::Warning);
                    ++skip_count;
                    continue;
                }
            }
            // Stays false for a type other than image or text, so such an entry is logged as
            // failed.
            bool ok = false;
            if (q.type == "image")
                ok = _upload_qualification_image_in_tab(page_label, source);
            else if (q.type == "text")
                ok = _fill_qualification_text_in_tab(page_label, q.file_path);
            if (ok) {
                ++success_count;
                engine_.log("✅ " + page_label + " 处理成功", LogLevel::Success);
            } else {
                engine_.log("⚠️ " + page_label + " 处理失败，继续处理其他资质", LogLevel::Warning);
            }
        }
        // Failed items are in neither counter, so they are the difference. With 5 configured, 3
        // done and 1 skipped, one has failed.
        engine_.log("📊 资质处理完成: 成功 " + std::to_string(success_count) + ", 跳过 " + std::to_string(skip_count) +
                    ", 共 " + std::to_string(configured.size()));
        // True means the step ran to its end, not that each item succeeded. False is left for an
        // exception that broke off the whole loop.
        return true;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("❌ 资质上传失败: ") + e.what(), LogLevel::Error);
        diag::error(std::string("资质上传异常: ") + e.what());
        return false;
    }
}

// In the full and haituo modes the switch is left alone whatever the config says. Otherwise a
// missing auto_enable_eu_qualification_switch counts as on, and one configured entry is enough if
// either its label or its config key is in the EU lists.
bool QualificationUpload::_should_enable_eu_qualification_switch(const ConfiguredQualifications& configured) const {
    if (engine_.mode_key == "full" || engine_.mode_key == "haituo") return false;
    if (!on_word(json::get_or_null(engine_.config, "auto_enable_eu_qualification_switch"))) return false;
    const auto& labels = EU_QUALIFICATION_LABELS();
    const auto& keys = EU_QUALIFICATION_CONFIG_KEYS();
    for (const auto& [label, q] : configured.items()) {
        if (std::find(labels.begin(), labels.end(), label) != labels.end()) return true;
        if (std::find(keys.begin(), keys.end(), q.config_key) != keys.end()) return true;
    }
    return false;
}

// Brings the switch to the wanted state and answers whether it got there. A switch already in that
// state is not clicked, since a click would turn it the other way.
bool QualificationUpload::_ensure_eu_qualification_switch(bool want_on) {
    const std::string state = want_on ? "开启" : "关闭";
    auto d = engine_.driver();
    if (!d) {
        engine_.log("⚠️ 未找到「是否提交欧盟资质」开关", LogLevel::Warning);
        return false;
    }
    auto r = d->execute(std::string(kEuSwitchFindFn) + "return __euSwitch(arguments[0]);", {std::string(kEuSwitchXpath)});
    if (!r) {
        engine_.log("⚠️ 操作欧盟资质开关失败: " + r.error().describe(), LogLevel::Warning);
        return false;
    }
    auto sw = r->element();
    if (!sw) {
        engine_.log("⚠️ 未找到「是否提交欧盟资质」开关", LogLevel::Warning);
        return false;
    }
    auto checked = sw->attribute("aria-checked");
    if (!checked) {
        engine_.log("⚠️ 操作欧盟资质开关失败: " + checked.error().describe(), LogLevel::Warning);
        return false;
    }
    // A switch without the aria-checked attribute counts as off.
    const bool on = checked->value_or("") == "true";
    if (on == want_on) {
        engine_.log("✅ 「是否提交欧盟资质」开关已是" + state + "状态");
        return true;
    }
    // A sticky bar may cover the switch where it happens to sit: bring it to the middle first.
    (void)d->execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", {*sw});
    auto clicked = sw->click();
    if (!clicked) {
        engine_.log("⚠️ 操作欧盟资质开关失败: " + clicked.error().describe(), LogLevel::Warning);
        return false;
    }
    // Done only once the switch says so. The page may draw a new switch for the new state: it
    // is looked up again for every read.
    const double deadline = engine_.clock().now() + read_back_wait_;
    // Sleeps before each read, so the first look comes 0.15 s after the click and there is at
    // least one look whatever the deadline. A sleep cut short leads to the stop check, which ends
    // the step if a stop was asked for.
    while (true) {
        if (!engine_._sleep_interruptible(0.15)) engine_._abort_if_stopped();
        auto now_checked = d->execute(std::string(kEuSwitchFindFn) +
                                          "const s = __euSwitch(arguments[0]);"
                                          "return s ? s.getAttribute('aria-checked') : null;",
                                      {std::string(kEuSwitchXpath)});
        // Null means no switch was found at this moment, perhaps during a redraw, and is not an
        // answer. Without this test a missing switch would pass as "off": its text is not "true",
        // which equals want_on when that is false.
        if (now_checked && !now_checked->is_null() && (now_checked->text() == "true") == want_on) break;
        if (engine_.clock().now() >= deadline) {
            engine_.log("⚠️ 「是否提交欧盟资质」开关点击后仍未" + state, LogLevel::Warning);
            return false;
        }
    }
    engine_.log("✅ 已" + state + "「是否提交欧盟资质」开关");
    return true;
}

// Draws the label from config values and the current product title and answers the path of the
// picture. An empty string means failure, already logged here with its cause.
std::string QualificationUpload::_render_gpsr_label_png() {
    auto read = [this](const std::string& key) { return engine_._resolve_config_value_str(key); };
    const Json fields = gpsr_label_fields(read, images::current_product_title_for_prompt(engine_.product_data));
    std::string error;
    // A label_dir callback, when set, decides the folder and its folder is used as it is.
    // Otherwise the label goes into an smt_gpsr folder under the process's temporary directory.
    std::optional<fs::path> dir = label_dir ? label_dir(&error) : platform::process_temp_dir(&error);
    if (!dir) {
        engine_.log("❌ 生成 GPSR 标签失败: " + error, LogLevel::Error);
        return "";
    }
    const fs::path out = (label_dir ? *dir : *dir / "smt_gpsr") / gpsr_label_file_name(fields);
    auto drawn = services::render_gpsr_label(fields, out, &error);
    if (!drawn) {
        engine_.log("❌ 生成 GPSR 标签失败: " + error, LogLevel::Error);
        return "";
    }
    const std::string title = fields.value("title", "");
    // For the log only: a title of 30 characters is shown as its first 28 and an ellipsis, one of
    // exactly 28 without it.
    const std::string shown = text::char_prefix(title, 28) + (text::char_length(title) > 28 ? "…" : "");
    engine_.log("✅ 已生成欧盟 GPSR 标签：" + shown, LogLevel::Success);
    return drawn->string();
}

// Expects the page's own label and its tab already open, because the slot and the add button are
// looked for in the active pane. Each step returns false at its first failure, so a later step can
// count on the dialog or menu the earlier one opened.
bool QualificationUpload::_upload_qualification_image_in_tab(const std::string& label, const std::string& file_path) {
    try {
        std::error_code ec;
        // The path is held as UTF-8, hence u8path. The error_code form makes an unreadable path a
        // plain "not a file" instead of an exception.
        if (file_path.empty() || !fs::is_regular_file(fs::u8path(file_path), ec)) {
            engine_.log("❌ 文件不存在: " + file_path, LogLevel::Error);
            return false;
        }
        engine_.log("📤 上传 " + label + " 到图床...");
        // The engine may have no image processor, or one without a working processor behind it.
        // Both end as a failed upload below. The upload comes before any click, so when it fails
        // no menu or dialog is left open on the page.
        services::ImageProcessor* ip = engine_.image_processor ? engine_.image_processor->processor() : nullptr;
        std::optional<std::string> url = ip ? ip->upload_local_image(file_path) : std::nullopt;
        if (!url || url->empty()) {
            engine_.log("❌ " + label + " 上传图床失败", LogLevel::Error);
            return false;
        }
        // Must be read before the add menu is opened: slot_took_picture compares against it to
        // tell a new picture from one that was there already.
        const std::string before = slot_pictures(label).value_or("");
        if (!_click_qualification_add_image(label)) {
            engine_.log("❌ 未找到 " + label + " 的添加图片入口", LogLevel::Error);
            return false;
        }
        if (!_click_qualification_network_image()) {
            engine_.log("❌ 未能点击「网络图片」菜单", LogLevel::Error);
            return false;
        }
        // The browser is set here, since _click_qualification_add_image answers false without one.
        auto& b = *engine_.browser;
        // Only the shown dialog's box: the edit page keeps other dialogs' URL boxes (the main
        // pictures' among them) hidden in the page, and a busy page may show this one late.
        bool typed = false;
        // The first path gets the full 5.0 s, the second 0.5 s, so a box that does not show costs
        // about 5.5 s of waiting.
        double wait = kUrlBoxWait;
        for (const std::string& xp : {_qualification_url_textarea_xpath(), std::string(kUrlTextareaAlt)}) {
            auto shown = wait_first_displayed(engine_, {xp}, wait);
            wait = 0.5;  // the second path only widens the first
            if (!shown) continue;
            // Written at once; typed where the write does not hold.
            if (write_url_box(shown->el, *url) ||
                b.input_text("(" + xp + ")[" + std::to_string(shown->position) + "]", *url, 1)) {
                typed = true;
                break;
            }
        }
        if (!typed) {
            engine_.log("❌ 输入图片 URL 失败", LogLevel::Error);
            return false;
        }
        // Several dialogs may hold such a button, so the displayed one is picked by position. The
        // lookup and the click each get up to 2 s.
        if (!b.click_element(first_visible_match_xpath(engine_, add_button_xpath(), 2), 2)) {
            engine_.log("❌ 点击添加按钮失败", LogLevel::Error);
            return false;
        }
        // A click on the button alone does not count as success. The picture has to show in the
        // slot, or the item is reported as failed.
        if (!slot_took_picture(label, before, *url)) {
            engine_.log("❌ " + label + " 点击添加后未显示图片", LogLevel::Error);
            return false;
        }
        return true;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("❌ 上传资质图片异常: ") + e.what(), LogLevel::Error);
        return false;
    }
}

// An empty string means the item is displayed with no picture in it; no value means the item could
// not be read or is not displayed. The callers here treat both as no picture.
std::optional<std::string> QualificationUpload::slot_pictures(const std::string& label) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(kSlotPicturesScript, {page_._qualification_item_xpath(label, true)});
    if (!r || !r->json().is_string()) return std::nullopt;
    return r->json().get<std::string>();
}

// Polls the slot until it shows the given picture or the read-back time runs out. There is at
// least one look, 0.2 s after the call.
bool QualificationUpload::slot_took_picture(const std::string& label, const std::string& before,
                                            const std::string& url) {
    const double deadline = engine_.clock().now() + read_back_wait_;
    while (true) {
        if (!engine_._sleep_interruptible(0.2)) engine_._abort_if_stopped();
        const std::string now_shown = slot_pictures(label).value_or("");
        // Something must show, and it must be either different from before or contain the given
        // address. With A before, "A and B" passes as a change. If A itself was given again, the
        // list stays the same and the address test lets it pass. An empty slot does not pass, even
        // if it held a picture before.
        if (!now_shown.empty() && (now_shown != before || now_shown.find(url) != std::string::npos)) return true;
        if (engine_.clock().now() >= deadline) return false;
    }
}

// Writes by script and then reads the value back, since a page that manages its own inputs can put
// the old value back. Only an exact match counts; otherwise the caller types the address instead.
bool QualificationUpload::write_url_box(const webdriver::Element& box, const std::string& url) {
    if (!engine_.browser) return false;
    auto written = engine_.browser->_set_input_value_via_js(box, url, true);
    if (!written || !*written) return false;
    auto held = box.property("value");
    return held && held->is_string() && held->get<std::string>() == url;
}

// XPath 1.0 has no ends-with, so the key test cuts the last four characters itself: for an id of
// 10 characters it starts at position 7 and compares those four with "-net". The order runs from
// strict to loose, and _click_qualification_network_image uses the first entry for its quick try,
// so keep the strictest in front.
std::vector<std::string> QualificationUpload::_qualification_net_image_menu_xpaths() {
    // The item's key is net: as written, or as the end of antd's generated id (rc-menu-uuid-…-net).
    // A menu closed earlier stays in the page inside an ant-dropdown-hidden container: never it.
    const std::string net = "(@data-menu-id='net' or substring(@data-menu-id, string-length(@data-menu-id) - 3) = '-net')";
    // The blanks put around the class list make the test match a whole class name and not a part
    // of a longer one.
    const std::string shown = "not(ancestor::div[contains(concat(' ', normalize-space(@class), ' '), ' ant-dropdown-hidden ')])";
    // The first two ask for the item's title or text and take the last match in the page. The
    // third drops that test and goes by the key inside a dropdown that is not hidden.
    return {
        "(//li[" + net + " and @title='网络图片' and " + shown + "])[last()]",
        "(//li[" + net + " and .//span[normalize-space()='网络图片'] and " + shown + "])[last()]",
        "//div[contains(@class,'ant-dropdown') and not(contains(@style,'display: none')) and "
        "not(contains(concat(' ', normalize-space(@class), ' '), ' ant-dropdown-hidden '))]//li[" + net + "]",
    };
}

// Places to click for adding a picture, from the narrowest to the widest: the picture box of the
// form item, the addImg placeholder in the form item, then that placeholder anywhere in the item.
// The parentheses keep the added steps applying to the whole item expression, even if it is a
// union.
std::vector<std::string> QualificationUpload::_qualification_add_image_click_xpaths(const std::string& item_xpath) {
    const std::string item = "(" + item_xpath + ")";
    const std::string form = item + "//div[contains(@class,'qualification-form-item')]";
    return {
        form + "//div[contains(@class,'single-image')]//div[contains(@class,'img-out') and contains(@class,'img-box')]",
        form + "//img[contains(@src,'addImg')]",
        item + "//img[contains(@src,'addImg')]",
    };
}

std::string QualificationUpload::_qualification_url_textarea_xpath() {
    return "//textarea[contains(@class,'ant-input') and contains(@placeholder,'请填写图片URL地址')]";
}

// The wait applies to each of the three locators in turn, so with 0.8 a miss can take about 2.4 s.
bool QualificationUpload::_qualification_net_image_menu_visible(double max_wait) {
    if (!engine_.browser) return false;
    for (const auto& xp : _qualification_net_image_menu_xpaths())
        if (engine_.browser->element_exists(xp, max_wait)) return true;
    return false;
}

// Has three answers. No value means the gesture was not tried, because the driver, the script or
// one of the two ends was missing. False means it was tried and failed, true that it was carried
// out. The caller decides by this whether the slower attempt on the same pair still makes sense.
std::optional<bool> QualificationUpload::hover_click_shown(const std::string& hover_xpath, const std::string& click_xpath,
                                                         double pause) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    static const std::string script = std::string(scripts::kDisplayedFn) + kHoverPairScript;
    auto r = d->execute(script, {hover_xpath, click_xpath});
    if (!r) return std::nullopt;
    const auto ends = r->elements();
    if (ends.size() != 2) return std::nullopt;
    browser_wait::pause_seconds(0.06);  // after the two scrolls, as the toolkit's hover-and-click
    // The pause is given in seconds and becomes whole milliseconds: 0.35 turns into 350.
    const auto ms = std::chrono::milliseconds(static_cast<long long>(pause * 1000));
    // Hover and click go as one chain, so the pointer moves straight from the picture to the
    // target. The first pause gives controls that appear on hover time to show.
    if (!d->actions().move_to(ends[0]).pause(ms).move_to(ends[1]).pause(ms).click().perform()) return false;
    diag::info("✅ 悬停并点击成功");
    return true;
}

// Opens the add-picture menu of one item and answers true only when the network-image entry can be
// seen. A click that opened nothing does not count, and the next target is tried.
bool QualificationUpload::_click_qualification_add_image(const std::string& label) {
    if (!engine_.browser) return false;
    auto& b = *engine_.browser;
    const std::string item = page_._qualification_item_xpath(label, true);
    engine_.log("   ↳ 资质项定位: " + text::char_prefix(item, 120) + "...");
    // Scrolling is a help and not a condition: if the item does not show within a second, the
    // attempts below still run with their own waits.
    if (auto hit = wait_first_displayed(engine_, {item}, 1)) {
        auto d = engine_.driver();
        if (d) (void)d->execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", {hit->el});
        engine_.clock().sleep(0.25);
    }
    const std::string form = "(" + item + ")//div[contains(@class,'qualification-form-item')]";
    // Prefers the slot marked can-image-viewer as the hover target; the fallback takes any
    // single-image box of the form item.
    const std::string hover_first = form + "//div[contains(@class,'single-image') and contains(@class,'can-image-viewer')]";
    const std::string hover_fallback = form + "//div[contains(@class,'single-image')]";
    for (const auto& target : _qualification_add_image_click_xpaths(item)) {
        engine_.log("   ↳ 悬停 single-image → 点击添加图（qualification-module-container 内）");
        // Both ends displayed at once: hovered and clicked without looking them up again; else the
        // toolkit's hover-and-click, which waits for them.
        const std::optional<bool> quick = hover_click_shown(hover_first, target, 0.35);
        // Tried from left to right until one works: the quick gesture, the toolkit's hover on the
        // same target, two tries over the wider box, and a plain click. The second runs only if
        // the quick gesture was not tried; if it was tried and failed, the same pair is not
        // repeated.
        bool clicked = quick.value_or(false) ||
                       (!quick && b.hover_and_click_element(target, 1, hover_first, "", "", 0.35)) ||
                       b.hover_and_click_element(target, 1, hover_fallback, "", "", 0.35) ||
                       b.hover_and_click_element(target, 1, hover_fallback, "", "", 0.35) ||
                       b.click_element(target, 1, false, 2);
        if (!clicked) continue;
        engine_.clock().sleep(0.35);
        if (_qualification_net_image_menu_visible(0.8)) return true;
    }
    return false;
}

// Works in three stages: a quick look at the strictest locator, rounds over the full list, and at
// last a script that searches the open dropdown itself. The menu must already be open, as
// _click_qualification_add_image leaves it.
bool QualificationUpload::_click_qualification_network_image() {
    if (!engine_.browser) return false;
    auto& b = *engine_.browser;
    // Taken before the quick try, so time that try uses on the engine clock comes off the 1.2 s
    // for the rounds below.
    const double start = engine_.clock().now();
    // The first locator's item displayed now: found and scrolled to in one script, clicked by
    // script after the scroll's pause, as the toolkit's script click does.
    if (auto d = engine_.driver()) {
        static const std::string script = std::string(scripts::kDisplayedFn) + scripts::kFirstShownScrolledSmooth;
        auto shown = d->execute(script, {_qualification_net_image_menu_xpaths().front()});
        if (auto el = shown ? shown->element() : std::nullopt) {
            browser_wait::pause_seconds(0.5);
            // A script click reaches the item even when something lies over it, which a pointer
            // click would not. If it fails, control falls through to the rounds below.
            if (d->execute("arguments[0].click();", {*el})) {
                diag::info("✅ JS点击成功");
                engine_.clock().sleep(0.15);
                return true;
            }
        }
    }
    // The limit is checked between rounds only, so a round that has begun goes through its
    // locators even if it runs past 1.2 s.
    while (engine_.clock().now() - start < 1.2) {
        for (const auto& xp : _qualification_net_image_menu_xpaths()) {
            if (b.js_click_element(xp, 1, true)) {
                engine_.clock().sleep(0.15);
                return true;
            }
        }
        engine_.clock().sleep(0.12);
    }
    auto d = engine_.driver();
    if (!d) return false;
    auto r = d->execute(kNetImageScript);
    return r && r->truthy();
}

// Expects the item's tab to be open, like the image variant. Success is what input_text reports.
bool QualificationUpload::_fill_qualification_text_in_tab(const std::string& label, const std::string& text_content) {
    try {
        engine_.log("📝 填写 " + label + ": " + text_content);
        // The outer parentheses with [1] take the first text input of the whole item expression,
        // not the first under each parent.
        const std::string input = "((" + page_._qualification_item_xpath(label, true) + ")//input[@type='text'])[1]";
        if (!engine_.browser || !engine_.browser->input_text(input, text_content, 1)) {
            engine_.log("❌ 填写 " + label + " 失败", LogLevel::Error);
            return false;
        }
        engine_.clock().sleep(0.1);
        return true;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        engine_.log(std::string("❌ 填写文本资质异常: ") + e.what(), LogLevel::Error);
        return false;
    }
}

// Prepares a single call made outside the main loop: opens the tab the label is expected on, if
// one can be inferred, then takes the page's spelling from the index. A failed switch is ignored,
// and a label without a match is used as given, so the following step reports the failure.
std::string QualificationUpload::matched_or_given(const std::string& label) {
    if (const auto tab = page_._infer_qualification_tab_for_label(label)) (void)page_._click_qualification_country_tab(*tab);
    return page_._resolve_page_qualification_label(label).value_or(label);
}

// Does one item without the loop's preparations: the EU switch is not touched, and the file is
// used as given even where the loop would render a GPSR label.
bool QualificationUpload::upload_qualification_image(const std::string& label, const std::string& file_path) {
    return _upload_qualification_image_in_tab(matched_or_given(label), file_path);
}

// The same entry for a text item; an unmatched label fails when its input is not found.
bool QualificationUpload::fill_qualification_text(const std::string& label, const std::string& text_content) {
    return _fill_qualification_text_in_tab(matched_or_given(label), text_content);
}

}  // namespace quorrel::compliance
