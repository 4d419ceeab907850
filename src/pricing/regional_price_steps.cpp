// The regional price area of the edit page: the direct quote (pricing method, country boxes,
// the Excel quick-edit copy, the rebuilt sheet pasted and imported) and the template choice.
#include "compliance/freight_select.h"
#include "engine/generic_actions.h"
#include "engine/product_keys.h"
#include "foundation/ant_select.h"
#include "foundation/automation_aborted.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"
#include "pricing/money.h"
#include "pricing/pricing_module.h"
#include "pricing/regional_price_countries.h"

#include <algorithm>
#include <cmath>

namespace quorrel::pricing {

using engine::Element;
using engine::LogLevel;
using engine::StepResult;
using webdriver::By;
namespace pk = engine::product_keys;
namespace keys = webdriver::keys;

namespace {

// These match on a class substring, so a block carrying further classes is still found.
constexpr const char* kBlock = "//div[contains(@class,'pro-modify-price')]";
// Fallback for a page where kBlock finds nothing. On the ancestor axis [1] is the nearest match,
// so this gives the innermost form-card div around the heading, not the whole form.
constexpr const char* kCardBlock = "//h4[contains(.,'区域调价')]/ancestor::div[contains(@class,'form-card')][1]";

// Drops the fraction (4.9 becomes 4). NaN and infinity become 0 because casting them to int is
// undefined; callers then raise the result to their own minimum.
int whole_seconds(double w) { return std::isfinite(w) ? static_cast<int>(w) : 0; }

// An entry that to_decimal cannot read becomes 0.0 instead of being dropped. The list is matched
// to sheet rows by position, so dropping one entry would shift every later price to the wrong SKU.
std::vector<double> price_list(const Json& v) {
    std::vector<double> out;
    if (!v.is_array()) return out;
    for (const Json& x : v) out.push_back(round_decimals(to_decimal(x).value_or(0.0), 2));
    return out;
}

// Turns a failed driver status into an exception, so that a run of clicks and key presses can
// share one catch block and one log line.
void check(const webdriver::Status& st) {
    if (!st) throw std::runtime_error(st.error().message);
}

}  // namespace

// Parsed afresh from the setting on each call. Unusable entries are already gone from the result,
// so an empty map means that there is no country to adjust.
RegionalAdjustments PricingModule::_parse_regional_price_adjustments() {
    return parse_regional_price_adjustments(e_._resolve_config_value_str("regional_price_adjustments"));
}

// Tries three sources in order: the prices filled into the page, the calculated ones, then the
// collected ones. An empty array counts as missing and moves on to the next source, and each
// fallback is logged as a warning because the quote then rests on other figures.
std::vector<double> PricingModule::_get_filled_retail_prices_for_regional() {
    auto filled = e_.product_data.find(std::string(pk::kFilledRetailPrices));
    if (filled != e_.product_data.end() && filled->is_array() && !filled->empty()) return price_list(*filled);
    const std::vector<double> calculated = _ensure_calculated_retail_prices();
    if (!calculated.empty()) {
        log("⚠️ 未找到 filled_retail_prices，回退使用 calculated_retail_prices（算出的零售价）", LogLevel::Warning);
        std::vector<double> out;
        for (double p : calculated) out.push_back(round_decimals(p, 2));
        return out;
    }
    // The last source. When this is missing or empty too, the caller gets an empty list and the
    // direct quote step fails before it touches the page.
    auto collected = e_.product_data.find("获取价格");
    if (collected != e_.product_data.end() && collected->is_array() && !collected->empty()) {
        log("⚠️ 未找到 filled_retail_prices，回退使用「获取价格」采集值", LogLevel::Warning);
        return price_list(*collected);
    }
    return {};
}

// Opens the quick-edit menu and clicks the item with the given id; the direct quote step calls it
// with "copy" and later with "paste". True means that both elements were found and clicked, not
// that the page has acted on it.
bool PricingModule::_click_excel_quick_edit_menu(const std::string& menu_id, double wait) {
    // Whole seconds held between 3 and 10: a wait of 1.5 becomes 1 and then 3, a wait of 30
    // becomes 10.
    const double w = std::clamp(whole_seconds(wait), 3, 10);
    const auto click = [&](const Element& el) {
        scroll_center(el);
        pause(0.15);
        // The driver's click can be refused, for instance when another element covers the button;
        // the script click does not depend on that.
        if (!el.click()) js_click(el);
    };
    auto button = wait_clickable("//button[.//span[normalize-space()='Excel快速编辑']]", w);
    if (!button) {
        log("  ❌ 未找到 Excel快速编辑 按钮: 等待超时", LogLevel::Error);
        return false;
    }
    click(*button);
    // Gives the menu time to open before its item is looked for.
    pause(0.35);
    // The menu item by its id; Ant Design's menus prefix the ids they generate (…-copy).
    auto item = wait_clickable(engine::tolerant_xpath("//li[@data-menu-id=" + option_text::xpath_literal(menu_id) + "]"), w);
    if (!item) {
        log("  ❌ 未找到菜单 " + menu_id + ": 等待超时", LogLevel::Error);
        return false;
    }
    click(*item);
    pause(0.5);
    return true;
}

// Goes from the most specific path to the loosest and returns the first element of the first path
// that matches. Each path has its own wait, so a missing list can take three full waits. The error
// text is written only on failure, and the pointer may be null.
std::optional<Element> PricingModule::_find_regional_price_checkbox_group(double wait, std::string* error) {
    const double w = std::clamp(whole_seconds(wait), 3, 10);
    for (const char* xp : {"//div[contains(@class,'pro-modify-price') and contains(@class,'modify-area')]"
                           "//div[contains(@class,'checkbox-group')]",
                           "//div[contains(@class,'pro-modify-price')]//div[contains(@class,'modify-area')]"
                           "//div[contains(@class,'checkbox-group')]",
                           "//div[contains(@class,'pro-modify-price')]//div[contains(@class,'checkbox-group')]"}) {
        auto found = wait_all(xp, w);
        if (found.empty()) continue;
        scroll_center(found.front());
        pause(0.25);
        return found.front();
    }
    if (error) *error = "等待超时";
    return std::nullopt;
}

// Finds the select-all control by label text, from the 调价区域 label down to a plain 全选 text, and
// makes sure it is clicked. True says that the control was found and handled; whether the
// countries are ticked has to be read back, as _check_regional_price_country_boxes does.
bool PricingModule::_try_click_regional_select_all(double wait) {
    const double w = std::clamp(whole_seconds(wait), 3, 10);
    for (const char* xp :
         {"//div[contains(@class,'pro-modify-price')]//label[contains(@class,'ant-checkbox-wrapper')]"
          "[.//span[contains(normalize-space(.),'调价区域')]]",
          "//div[contains(@class,'pro-modify-price')]//label[contains(@class,'ant-checkbox-wrapper')]"
          "[.//span[normalize-space()='全选']]",
          "//div[contains(@class,'pro-modify-price')]//span[normalize-space()='全选']"
          "/ancestor::label[contains(@class,'ant-checkbox-wrapper')][1]",
          "//div[contains(@class,'modify-area')]//span[normalize-space()='全选']"
          "/ancestor::label[contains(@class,'ant-checkbox-wrapper')][1]",
          "//div[contains(@class,'pro-modify-price')]//*[normalize-space()='全选' and (self::span or self::a or "
          "self::button)]"}) {
        auto el = wait_clickable(xp, w);
        if (!el) continue;
        scroll_center(*el);
        pause(0.1);
        // A click toggles, so the state is read first: clicking a select-all that is already
        // ticked would clear the countries. An element without a checkbox inside it, which the
        // last path can give, reads as not ticked and is clicked.
        const auto ticked = e_.driver()->execute(
            "const i = arguments[0].querySelector('input[type=checkbox]');"
            "return !!i && i.checked;",
            {*el});
        if (!(ticked && ticked->truthy()) && !el->click()) js_click(*el);
        pause(0.35);
        return true;
    }
    // Reached when none of the paths gave a clickable element. The script strips all whitespace
    // from the label text before comparing, so a label split by spaces or line breaks still
    // matches, and it too leaves a ticked box alone.
    const auto done = page_script(
        "const block = document.querySelector('.pro-modify-price') || document.querySelector('[class*=\"pro-modify-price\"]');"
        "if (!block) return false;"
        "for (const l of block.querySelectorAll('label.ant-checkbox-wrapper, label.checkbox-item')) {"
        "  const t = (l.textContent || '').replace(/\\s+/g, '');"
        "  if (t.indexOf('调价区域') < 0 && t.indexOf('全选') < 0) continue;"
        "  const i = l.querySelector('input[type=checkbox]');"
        "  if (i) { i.scrollIntoView({block: 'center'}); if (!i.checked) i.click(); } else l.click();"
        "  return true;"
        "}"
        "return false;");
    if (!done || !json::truthy(*done)) return false;
    pause(0.35);
    return true;
}

// Several labels can carry the same country code; one ticked box among them is enough. Whatever
// cannot be read counts as not ticked, so a driver error never passes for a tick.
bool PricingModule::_regional_country_checkbox_checked(const Element& group, const std::string& code) {
    auto found = group.find_all(By::xpath(".//label[contains(@class,'checkbox-item')][.//input[@data-country=" +
                                          option_text::xpath_literal(code) + "]]"));
    if (!found) return false;
    for (const Element& label : *found) {
        auto input = label.find(By::css("input[type=checkbox]"));
        if (!input) continue;
        auto sel = input->selected();
        if (sel && *sel) return true;
    }
    return false;
}

// Stops at the first code that is not ticked. An empty code list gives true.
bool PricingModule::_verify_regional_country_boxes_checked(const Element& group, const std::vector<std::string>& codes) {
    for (const auto& code : codes)
        if (!_regional_country_checkbox_checked(group, code)) return false;
    return true;
}

// Acts on the first visible label of the country and skips hidden duplicates. True means already
// ticked or clicked; the caller counts the ticks afterwards from the page.
bool PricingModule::_click_regional_country_checkbox(const Element& group, const std::string& code) {
    auto found = group.find_all(By::xpath(".//label[contains(@class,'checkbox-item')][.//input[@data-country=" +
                                          option_text::xpath_literal(code) + "]]"));
    if (!found) return false;
    for (const Element& label : *found) {
        auto shown = label.displayed();
        if (!shown || !*shown) continue;
        auto input = label.find(By::css("input[type=checkbox]"));
        if (!input) return false;
        auto sel = input->selected();
        // Already ticked: another click would untick it.
        if (sel && *sel) return true;
        if (!js_click(*input)) return false;
        // Spaces out the clicks when the caller goes through many countries in a row.
        pause(REGIONAL_PRICE_CHECKBOX_GAP);
        return true;
    }
    return false;
}

// Counts every ticked checkbox in the group, whichever country it stands for. No driver or a
// failed script gives 0, which looks the same as nothing ticked.
int PricingModule::_count_regional_country_boxes_checked(const Element& group) {
    auto d = e_.driver();
    if (!d) return 0;
    auto r = d->execute(
        "return Array.from(arguments[0].querySelectorAll(\"input[type='checkbox']\")).filter((i) => i.checked).length;",
        {group});
    return r ? static_cast<int>(r->json().is_number() ? r->json().get<double>() : 0) : 0;
}

// Reads all ticks in one script call instead of several driver calls per country. Here any counts
// all ticked boxes, present the codes that have a box, configured the codes with a ticked one.
// With codes RU, US and BR, boxes only for RU and US, and only RU ticked, present is 2 and
// configured is 1. A code with several boxes counts once.
PricingModule::RegionalTicks PricingModule::_read_regional_country_ticks(const Element& group,
                                                                         const std::vector<std::string>& codes) {
    RegionalTicks out;
    auto d = e_.driver();
    if (!d) return out;
    auto r = d->execute(
        "const boxes = Array.from(arguments[0].querySelectorAll(\"input[type='checkbox']\"));"
        "const out = {any: boxes.filter((i) => i.checked).length, present: 0, configured: 0};"
        "for (const c of arguments[1]) {"
        "  const mine = boxes.filter((i) => i.getAttribute('data-country') === c);"
        "  if (!mine.length) continue;"
        "  out.present += 1;"
        "  if (mine.some((i) => i.checked)) out.configured += 1;"
        "}"
        "return out;",
        {group, Json(codes)});
    if (!r || !r->json().is_object()) return out;
    const Json& j = r->json();
    // A missing or non-numeric field reads as 0 instead of throwing.
    const auto count = [&](const char* key) { return j.contains(key) && j[key].is_number() ? j[key].get<int>() : 0; };
    out.any = count("any");
    out.present = count("present");
    out.configured = count("configured");
    return out;
}

// Tries select-all first and falls back to ticking the configured countries one by one. Both ways
// are judged by reading the boxes back from the group element found at the start.
bool PricingModule::_check_regional_price_country_boxes(const std::vector<std::string>& codes, double wait) {
    std::string error;
    auto group = _find_regional_price_checkbox_group(wait, &error);
    if (!group) {
        log("  ⚠️ 未找到区域调价国家列表: " + error, LogLevel::Warning);
        return false;
    }
    if (_try_click_regional_select_all(wait)) {
        log("  ⚡ 已点击「调价区域」全选");
        pause(0.4);
        // The click counts when the boxes read back ticked: some, and every configured country
        // the list holds.
        const auto ticked = _read_regional_country_ticks(*group, codes);
        // Without any > 0 a failed read would pass, since 0 equals 0. Codes with no box on the
        // page do not block: with three configured and two present, two ticks are enough.
        if (ticked.any > 0 && ticked.configured == ticked.present) {
            log("  ✅ 已全选 " + std::to_string(ticked.any) + " 个调价国家", LogLevel::Success);
            return true;
        }
    }
    if (!codes.empty()) {
        log("  ⚠️ 全选失败，改为逐个勾选配置国家…", LogLevel::Warning);
        for (const auto& code : codes) {
            // A stopped run ends the clicking early; what was ticked so far is still counted
            // below.
            if (!e_.is_running.load()) break;
            (void)_click_regional_country_checkbox(*group, code);
        }
        // Counted as read back from the boxes, not as clicked.
        const int ok_count = _read_regional_country_ticks(*group, codes).configured;
        // One ticked country is enough to go on; the log line shows the share, such as 2/5.
        if (ok_count > 0) {
            log("  ✅ 已勾选 " + std::to_string(ok_count) + "/" + std::to_string(codes.size()) + " 个配置国家",
                LogLevel::Success);
            return true;
        }
    }
    log("  ❌ 未能点击「调价区域」全选", LogLevel::Error);
    return false;
}

// Any mode other than "template", in whatever letter case, takes the direct quote. There, no
// configured country skips the step, while missing base prices or a missing browser fail it before
// anything on the page is changed. From then on the order is fixed: the copied sheet is the base
// of the rebuilt one, so method and countries must be set before the copy, and the import comes
// last.
StepResult PricingModule::_run_regional_direct_quote_step(const Json& step, const std::string& step_name, double wait) {
    if (text::to_lower(e_._resolve_config_value_str("regional_price_mode")) == "template")
        return _run_regional_template_select_step(step, step_name, wait);
    const RegionalAdjustments adjustments = _parse_regional_price_adjustments();
    if (adjustments.empty()) {
        log("⏭️ 跳过【" + step_name + "】（未配置区域调价国家/比例）");
        return StepResult::step_skipped;
    }
    const std::vector<double> bases = _get_filled_retail_prices_for_regional();
    if (bases.empty()) {
        log("❌ 【" + step_name + "】无 SKU 零售价数据（请先执行「重新计算价格并填入」）", LogLevel::Error);
        return StepResult::failed;
    }
    auto d = e_.driver();
    if (!d) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return StepResult::failed;
    }
    const int w = whole_seconds(wait);
    log("  📊 区域调价: " + std::to_string(adjustments.size()) + " 国已配置比例, " + std::to_string(bases.size()) +
        " 条 SKU 基准价（其余国家按原价）");
    // Collected in the map's ascending code order. A code outside the country table is kept and
    // logged under the code itself.
    std::vector<std::string> codes;
    for (const auto& [code, adj] : adjustments) {
        codes.push_back(code);
        log("    · " + regional_price_name_for_code(code).value_or(code) + " (" + code + "): " +
            (adj.subtract ? "减少" : "增加") + " " + regional_pct_text(adj.pct) + "%");
    }

    try {
        auto block = wait_all(kBlock, std::max(3, w));
        if (block.empty()) throw std::runtime_error("未找到区域调价区块");
        // The leading dot keeps the search inside the block; the first select in it is taken as
        // the 调价方式 dropdown.
        auto select = block.front().find(By::xpath(".//div[contains(@class,'ant-select')]"));
        if (!select) throw std::runtime_error("未找到调价方式下拉");
        PageWidgets::OpenPickOptions opts;
        opts.match_terms = std::vector<std::string>{"直接报价"};
        if (!e_.page_widgets()._open_ant_select_and_pick_option(*select, "直接报价", "调价方式", opts)) {
            log("  ❌ 未能选择「直接报价」", LogLevel::Error);
            return StepResult::failed;
        }
        log("  ✅ 调价方式: 直接报价");
    } catch (const AutomationAborted&) {
        // Passed on ahead of the general handler, so that an abort is not reported as a dropdown
        // failure and turned into a failed step.
        throw;
    } catch (const std::exception& ex) {
        log(std::string("  ❌ 打开调价方式下拉失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }

    // The country boxes are looked for only after the page has had time to follow the new pricing
    // method.
    pause(0.6);
    if (!_check_regional_price_country_boxes(codes, wait)) return StepResult::failed;
    pause(0.4);
    // The clipboard still holds what was last put there (the previous product's rebuilt sheet
    // above all): it is emptied first, so that only what this page's copy put there is read.
    empty_clipboard();
    if (!_click_excel_quick_edit_menu("copy", wait)) return StepResult::failed;
    pause(0.6);
    // Only a taken copy goes on. The number of base prices goes along so that the copy can be
    // judged against the product's SKU count.
    switch (take_regional_copy(bases.size())) {
        case RegionalCopy::taken:
            break;
        case RegionalCopy::empty:
            log("  ❌ 复制后剪贴板为空（页面未复制区域调价表）", LogLevel::Error);
            return StepResult::failed;
        case RegionalCopy::refused:
            return StepResult::failed;
    }
    // The copied text is taken from product_data, not from the clipboard. A missing key reads as
    // empty text, for which the builder returns an empty sheet, and the step fails below.
    const std::string copied = json::to_text(e_.product_data.value(std::string(pk::kExcelCopiedData), Json("")));
    const std::string sheet = build_regional_direct_quote_sheet(
        copied, bases, adjustments, [this](const std::string& line, LogLevel level) { log(line, level); });
    if (sheet.empty()) {
        log("  ❌ 生成区域调价 Excel 失败", LogLevel::Error);
        return StepResult::failed;
    }
    // The row count includes the header, so three SKU rows are logged as 4.
    log("  ✅ 已生成区域调价表 (" + std::to_string(split_excel_clipboard_lines(sheet, true).size()) + " 行)");
    if (!_click_excel_quick_edit_menu("paste", wait)) return StepResult::failed;

    pause(0.4);
    try {
        auto boxes = wait_all("//textarea[contains(@placeholder,'请将Excel内容粘贴到此处')]", std::max(3, w));
        if (boxes.empty()) throw std::runtime_error("未找到粘贴框");
        const Element& box = boxes.front();
        scroll_center(box);
        check(box.click());
        pause(0.15);
        // Selecting and deleting first makes the paste replace whatever the box holds instead of
        // adding to it.
        check(box.send_keys(keys::select_all()));
        pause(0.1);
        check(box.send_keys(keys::Delete));
        pause(0.1);
        // Put there right before Ctrl+V: the clipboard is shared with other programs, so the time
        // in which its content could change is kept short.
        put_regional_sheet(sheet);
        check(box.send_keys(keys::chord({keys::Control, "v"})));
        pause(0.35);
        // 导入 takes what the box holds: the box has to read back as the rebuilt sheet.
        if (const auto held = paste_box_mismatch(box, sheet)) {
            log("  ❌ 粘贴框内容与区域调价表不一致（读回 " + std::to_string(text::char_length(*held)) + " 字符），未导入",
                LogLevel::Error);
            return StepResult::failed;
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        log(std::string("  ❌ 填写粘贴框失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
    try {
        // Ant Design puts a space between the two characters of a short Chinese button label;
        // translate() removes it, so "导 入" matches as well.
        auto button = wait_clickable("//button[contains(@class,'ant-btn-primary')][.//span[translate(normalize-space(.),' ','')='导入']]",
                                     std::max(3, w));
        if (!button) throw std::runtime_error("等待超时");
        check(button->click());
        // Leaves the page time to take in the import before the next step starts. The ok below
        // rests on the button having been clicked.
        pause(0.8);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        log(std::string("  ❌ 点击导入失败: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
    log("✅ 【" + step_name + "】区域调价导入完成", LogLevel::Success);
    return StepResult::ok;
}

// Looks for the select by its placeholder first, without waiting, since the caller has already
// waited for the block. A select that already has a value shows no placeholder, which is why the
// script below also goes by the shown item and by position.
std::optional<Element> PricingModule::_find_regional_price_template_select_root(const std::optional<Element>& block) {
    for (const char* xp :
         {"//span[contains(@class,'ant-select-selection-placeholder') and contains(normalize-space(),'区域调价模板')]"
          "/ancestor::div[contains(@class,'ant-select')][1]",
          "//div[contains(@class,'form-card-header') and contains(.,'区域调价')]//span[contains(@class,"
          "'ant-select-selection-placeholder') and contains(.,'区域调价模板')]/ancestor::div[contains(@class,'ant-select')][1]",
          "//h4[contains(.,'区域调价')]/ancestor::div[contains(@class,'form-card')][1]//span[contains(@class,"
          "'ant-select-selection-placeholder') and contains(.,'区域调价模板')]/ancestor::div[contains(@class,'ant-select')][1]",
          "//div[contains(@class,'pro-modify-price')]//span[contains(@class,'ant-select-selection-placeholder') and "
          "contains(.,'区域调价模板')]/ancestor::div[contains(@class,'ant-select')][1]"}) {
        auto found = wait_all(xp, 0);
        if (!found.empty()) return found.front();
    }
    // Uses the caller's block when there is one, otherwise the first of the two block paths that
    // matches now.
    std::optional<Element> scope = block;
    if (!scope)
        for (const char* xp : {kBlock, kCardBlock}) {
            auto found = wait_all(xp, 0);
            if (!found.empty()) {
                scope = found.front();
                break;
            }
        }
    if (!scope) return std::nullopt;
    auto d = e_.driver();
    if (!d) return std::nullopt;
    // Considers outermost selects only and skips the one that shows a pricing method. The last
    // select whose label names the template wins. Without one, position decides: with two selects
    // showing 直接报价 and a chosen template's name, neither is kept and the last, the template's, is
    // returned. A single select is returned whatever it shows, and a block without any gives null.
    auto r = d->execute(
        "const sels = Array.from(arguments[0].querySelectorAll('div.ant-select'))"
        "  .filter((s) => !s.parentElement || !s.parentElement.closest('div.ant-select'));"
        "let kept = null;"
        "for (const s of sels) {"
        "  const ph = s.querySelector('.ant-select-selection-placeholder');"
        "  const it = s.querySelector('.ant-select-selection-item');"
        "  let label = ph ? (ph.textContent || '').trim() : '';"
        "  if (!label && it) label = (it.textContent || '').trim() || (it.getAttribute('title') || '').trim();"
        "  if (label.indexOf('调价方式') >= 0 || ['按比例', '直接报价', '按金额'].includes(label)) continue;"
        "  if (label.indexOf('区域调价模板') >= 0 || (label.indexOf('请选择') >= 0 && label.indexOf('模板') >= 0)) kept = s;"
        "}"
        "if (kept) return kept;"
        "return sels.length >= 2 ? sels[sels.length - 1] : (sels[0] || null);",
        {*scope});
    if (!r) return std::nullopt;
    return r->element();
}

// Picks the configured template by name and, when that fails, takes the first one offered. An
// empty name skips the step before the browser is needed.
StepResult PricingModule::_run_regional_template_select_step(const Json&, const std::string& step_name, double wait) {
    const std::string name = e_._resolve_config_value_str("regional_price_template_name");
    if (name.empty()) {
        log("⏭️ 跳过【" + step_name + "】（模板模式但未配置模板名称）");
        return StepResult::step_skipped;
    }
    auto d = e_.driver();
    if (!d) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return StepResult::failed;
    }
    // A wait of zero or less counts as 3 seconds; others are held between 2 and 4, so 0.5 becomes
    // 2 and 10 becomes 4.
    const int e = std::clamp(wait > 0 ? whole_seconds(wait) : 3, 2, 4);
    log("📋 区域调价引用模板：" + text::char_prefix(name, 40));
    std::optional<Element> root;
    try {
        std::optional<Element> block;
        // Each path gets the full wait, so the card path is tried only after kBlock has run out of
        // time.
        for (const char* xp : {kBlock, kCardBlock}) {
            auto found = wait_all(xp, e);
            if (!found.empty()) {
                block = found.front();
                break;
            }
        }
        if (!block) throw std::runtime_error("未找到区域调价信息区块");
        root = _find_regional_price_template_select_root(block);
        if (!root) throw std::runtime_error("未找到「区域调价模板」下拉框");
        log("  📍 已定位「区域调价模板」下拉（非调价方式）");
    } catch (const std::exception& ex) {
        log(std::string("  ❌ 未找到区域调价模板下拉: ") + ex.what(), LogLevel::Error);
        return StepResult::failed;
    }
    if (!compliance::_open_haituo_freight_select_dropdown(e_, d.get(), *root)) {
        log("  ❌ 打开区域调价模板下拉失败", LogLevel::Error);
        return StepResult::failed;
    }
    pause(0.12);
    auto dropdown = e_.page_widgets()._find_visible_ant_select_dropdown();
    if (!dropdown) {
        log("  ❌ 区域调价模板下拉未展开", LogLevel::Error);
        return StepResult::failed;
    }
    std::optional<Element> search;
    // With e between 2 and 4 the search lasts 2 seconds for 2 and 2.5 seconds for 3 or 4.
    const double search_end = e_.clock().now() + std::min(2.5, std::max(1.2, static_cast<double>(e)));
    while (!search) {
        // From the open dropdown to the whole page, so an input outside the dropdown is taken only
        // when the dropdown has none that is enabled.
        for (const char* xp : {"//div[contains(@class,'ant-select-dropdown') and not(contains(@class,"
                               "'ant-select-dropdown-hidden'))]//input[contains(@class,'ant-input') and "
                               "@placeholder='请输入模板名称']",
                               "//div[contains(@class,'pro-modify-price')]//input[contains(@class,'ant-input') and "
                               "@placeholder='请输入模板名称']",
                               "//input[contains(@class,'ant-input') and @placeholder='请输入模板名称']"}) {
            for (const Element& el : wait_all(xp, 0)) {
                auto enabled = el.enabled();
                if (enabled && *enabled) {
                    search = el;
                    break;
                }
            }
            if (search) break;
        }
        // The limit is tested after a pass, so the paths are tried at least once. A false from
        // pause() ends the search as well.
        if (search || e_.clock().now() >= search_end || !pause(0.06)) break;
    }
    if (!search) {
        log("  ❌ 未找到区域调价模板搜索框", LogLevel::Error);
        return StepResult::failed;
    }
    // Sets the value through the prototype's own setter. Frameworks such as React track the value
    // on the element itself, and after a plain assignment they would take the input event for no
    // change and not filter the list.
    const auto js_type = [&](bool scroll) {
        auto r = d->execute(std::string(scroll ? "arguments[0].scrollIntoView({block: 'nearest'});" : "") +
                                "const el = arguments[0];"
                                "el.focus();"
                                "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                                "set.call(el, arguments[1]);"
                                "el.dispatchEvent(new Event('input', {bubbles: true}));"
                                "el.dispatchEvent(new Event('change', {bubbles: true}));"
                                "return true;",
                            {*search, name});
        // Raised as an exception so that the attempts below can fall through from one to the next.
        if (!r) throw std::runtime_error(r.error().message);
    };
    // Three attempts: script, keyboard, then script without scrolling. Each replaces the whole
    // value, so text left by a broken attempt is not added to. Only the failure of the third fails
    // the step.
    try {
        js_type(true);
        pause(0.18);
    } catch (const std::exception& ex) {
        log(std::string("  ⚠️ JS 输入模板名称失败: ") + ex.what() + "，尝试键盘…", LogLevel::Warning);
        try {
            scroll_center(*search);
            pause(0.04);
            check(search->click());
            pause(0.04);
            check(search->send_keys(keys::select_all()));
            check(search->send_keys(keys::Backspace));
            check(search->send_keys(name));
            pause(0.18);
        } catch (const std::exception& ex2) {
            log(std::string("  ⚠️ 常规输入模板名称失败: ") + ex2.what() + "，尝试 JS 重试…", LogLevel::Warning);
            try {
                js_type(false);
            } catch (const std::exception& ex3) {
                log(std::string("  ❌ 输入模板名称失败: ") + ex3.what(), LogLevel::Error);
                return StepResult::failed;
            }
        }
    }
    // Filtering can redraw the list, so the dropdown is looked up again; the earlier handle stays
    // in use when none is found.
    if (auto now = e_.page_widgets()._find_visible_ant_select_dropdown()) dropdown = now;
    if (compliance::_pick_haituo_freight_template_option(e_, d.get(), *dropdown, *root, name, false, "区域调价模板")) {
        log("✅ 【" + step_name + "】已选择区域调价模板", LogLevel::Success);
        return StepResult::ok;
    }
    // A name that matches no template leaves the filtered list empty: the search is cleared so
    // the first template can be taken.
    const auto options_left = d->execute(
        "return arguments[0].querySelectorAll('div.ant-select-item-option:not(.ant-select-item-option-disabled)').length;",
        {*dropdown});
    // Cleared only when no enabled option is left. If options remain, or the count could not be
    // read, the search text stays and the pick below works on the list as it is.
    if (options_left && options_left->json() == 0) {
        (void)d->execute(
            "const el = arguments[0];"
            "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
            "set.call(el, ''); el.dispatchEvent(new Event('input', {bubbles: true}));",
            {*search});
        pause(0.18);
        if (auto now = e_.page_widgets()._find_visible_ant_select_dropdown()) dropdown = now;
    }
    // A configured name that could not be picked does not fail the step as long as this fallback
    // finds an option; only the 首项 in the log tells the two results apart.
    if (compliance::_pick_haituo_freight_template_option(e_, d.get(), *dropdown, *root, "", true, "区域调价模板")) {
        log("✅ 【" + step_name + "】已选择区域调价模板（首项）", LogLevel::Success);
        return StepResult::ok;
    }
    log("  ❌ 未能选择区域调价模板选项", LogLevel::Error);
    return StepResult::failed;
}

}  // namespace quorrel::pricing
