// The semi-hosted editor of a self-mode listing: join, open the editor, the qualification
// reminder, the original box and logistics attributes in batch, the semi-hosted prices and SKU
// codes, and the finish (JIT stock, save and return). Also the header batch links and dialog
// confirms the SKU classification steps share.
#include "compliance/logistics_attr_modal.h"
#include "foundation/ant_select.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"
#include "pricing/money.h"
#include "pricing/pricing_module.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace quorrel::pricing {

using engine::Element;
using engine::LogLevel;
using webdriver::By;
namespace keys = webdriver::keys;

namespace {

// Seconds the page gets between two actions before the next element is looked up or clicked.
constexpr double kPause = 0.35;

// Returns "" for a record that is no object, a missing key or a null, so callers only test for an
// empty text to take their default. Numbers and other values come back as trimmed text.
std::string record_text(const Json& step, const char* key) {
    if (!step.is_object() || !step.contains(key) || step[key].is_null()) return "";
    return text::trim(json::to_text(step[key]));
}

// The step wait of a record: its wait_time, `fallback` when absent, empty, 0 or no number.
double record_wait(const Json& step, double fallback) {
    // Only a missing value, a value that is no number, and 0 lead to the fallback. A negative
    // number passes through, so the caller has to bound the result, as the original-box step does.
    const auto v = to_decimal(step.is_object() && step.contains("wait_time") ? step["wait_time"] : Json());
    return v && *v != 0 ? *v : fallback;
}

}  // namespace

// The result points at the engine's config and its lookup captures this module, so it must not
// outlive either. It is built anew for each price calculation, which keeps the copied mode key
// current.
ChoiceSettings PricingModule::choice_settings() {
    ChoiceSettings s;
    s.config = &e_.config;
    s.mode_key = e_.mode_key;
    s.lookup = [this](std::string_view key) { return e_._resolve_config_value_str(key); };
    return s;
}

std::optional<std::vector<double>> PricingModule::_compute_choice_semi_hosted_prices(const Json& collected) {
    return compute_choice_semi_hosted_prices(collected, choice_settings(),
                                             [this](const std::string& line, LogLevel level) { log(line, level); });
}

// ---------------------------------------------------------------- shared page helpers

bool PricingModule::_click_th_batch_link(const std::string& keyword, const std::string& section_hint) {
    // Without a browser the answer is false and the page widgets are never reached, so callers
    // need no driver check of their own before the click.
    return e_.driver() && e_.page_widgets()._click_th_batch_link(keyword, section_hint);
}

bool PricingModule::_click_ant_modal_primary_confirm(const std::string& title_hint) {
    return e_.driver() && e_.page_widgets()._click_ant_modal_primary_confirm(title_hint);
}

// ---------------------------------------------------------------- original box

std::string PricingModule::_batch_original_box_modal_xpath() {
    // Matches the dialog's content box through its title, so the select searched inside it cannot
    // be one of the page behind the dialog.
    return "//div[contains(@class,'ant-modal-content')][.//div[contains(@class,'ant-modal-title') and "
           "contains(normalize-space(.),'批量修改原箱')]]";
}

// Expects the batch dialog to be opening or open already and only picks the option; the caller
// presses the confirm button afterwards. The wait argument is not used: the time comes from the
// record's wait_time, so a caller must put it there.
bool PricingModule::_run_batch_original_box_modal_select(const Json& step, double) {
    const double wait = record_wait(step, 10);
    std::string key = record_text(step, "box_config_key");
    if (key.empty()) key = "original_box";
    auto d = e_.driver();
    if (!d) {
        log("❌ 批量原箱选择：浏览器未连接", LogLevel::Error);
        return false;
    }
    // Whole seconds between 3 and 15: a wait of 1 becomes 3, 10 stays 10 and 60 becomes 15.
    const int w = std::clamp(static_cast<int>(wait), 3, 15);
    if (wait_all(_batch_original_box_modal_xpath(), w).empty()) {
        log("❌ 未出现「批量修改原箱」弹层", LogLevel::Error);
        return false;
    }
    // The dialog gets a moment after it first appears and is then looked up again without waiting,
    // so the element used below is the current one. If several match, the last is taken.
    pause(0.4);
    auto modals = wait_all(_batch_original_box_modal_xpath(), 0);
    if (modals.empty()) {
        log("❌ 未找到「批量修改原箱」弹层", LogLevel::Error);
        return false;
    }
    const Element modal = modals.back();
    std::optional<Element> select;
    // The selectors run from the narrowest class set to any select at all, and the first hit ends
    // the search. The order matters, since the last one would also match what the earlier ones
    // single out.
    for (const char* css : {"div.ant-select.w200.ant-select-single", "div.ant-select.w200", "div.ant-select.ant-select-single",
                            "div.ant-select"}) {
        if (auto el = modal.find(By::css(css))) {
            select = *el;
            break;
        }
    }
    if (!select) {
        log("❌ 弹层内未找到原箱下拉框", LogLevel::Error);
        return false;
    }
    // A blank value under the record's key falls back to the main product's setting. If that is
    // blank too, the target is still defined: everything except "0" asks for 是.
    std::string value = e_._resolve_config_value_str(key);
    if (value.empty()) value = e_._resolve_config_value_str("original_box");
    const std::string target = original_box_target(value);
    const std::string cur = e_.page_widgets()._get_ant_select_chosen_label(*select);
    // A select that already shows the target is left closed and counts as success, so the caller
    // confirms the dialog in this case as well.
    if (original_box_selection_matches(cur, target == "是")) {
        log("  ⏭️ 原箱已为「" + cur + "」（目标 " + target + "），跳过");
        return true;
    }
    PageWidgets::OpenPickOptions opts;
    opts.fast = true;
    opts.match_terms = std::vector<std::string>{target};
    if (e_.page_widgets()._open_ant_select_and_pick_option(*select, target, "批量原箱", opts)) {
        log("  ✅ 批量原箱已选「" + target + "」", LogLevel::Success);
        return true;
    }
    log("  ❌ 批量原箱选择「" + target + "」失败", LogLevel::Error);
    return false;
}

// ---------------------------------------------------------------- logistics attributes

bool PricingModule::_run_choice_logistics_batch(const std::vector<std::string>& labels, double wait) {
    // No configured labels is a success, and it is settled before the link is clicked, so no
    // dialog is opened that would then have nothing to confirm.
    if (labels.empty()) {
        log("  ⏭️ 半托管物流属性未配置，跳过");
        return true;
    }
    if (!_click_th_batch_link("物流属性", "货品信息")) {
        log("  ⚠️ 未找到半托管「物流属性-批量」", LogLevel::Warning);
        return false;
    }
    auto d = e_.driver();
    if (!d || !pause(0.5)) return false;
    const double w = wait > 0 ? wait : 10;
    // The time limit is never under 5 seconds: a wait of 3 gives 5, 20 gives 20, and 0 or less
    // first becomes 10.
    const double end = e_.clock().now() + std::max(5.0, w);
    std::optional<Element> modal;
    // The search runs before the time is checked, so a dialog that is already there is found at
    // once, and one that shows up during the last pause is still seen.
    while (!(modal = compliance::_find_visible_logistics_attr_modal(d.get()))) {
        if (e_.clock().now() >= end) break;
        if (!pause(0.2)) return false;
    }
    if (!modal) {
        log("  ❌ 半托管物流属性弹窗未出现", LogLevel::Error);
        return false;
    }
    pause(0.35);
    int ticked = 0;
    for (const auto& label : labels) {
        // A label that cannot be ticked only logs a warning and the others go on. With three
        // labels and one missing, the two ticked ones are confirmed and the result is true.
        const auto tick = compliance::_click_logistics_attr_checkbox_in_modal(d.get(), label, modal);
        if (tick.ok) {
            ++ticked;
            log("  ✅ 半托管物流属性「" + label + "」", LogLevel::Success);
        } else {
            log("  ⚠️ 半托管物流属性「" + label + "」未勾选", LogLevel::Warning);
        }
        pause(0.2);
    }
    // With nothing ticked the dialog is not confirmed and the step reports failure.
    if (ticked == 0) return false;
    if (!_click_ant_modal_primary_confirm("物流属性")) {
        log("  ❌ 半托管物流属性弹窗「确定」失败", LogLevel::Error);
        return false;
    }
    log("  ✅ 半托管物流属性批量已确定", LogLevel::Success);
    return true;
}

// ---------------------------------------------------------------- qualification reminder

bool PricingModule::_try_click_qualification_continue_publish_modal(double timeout) {
    // Looks for the reminder for at least 1 second. False means that no reminder came or that the
    // run was stopped; it is no error, since the dialog does not appear each time, and the caller
    // uses the answer only to choose its next pause.
    const double end = e_.clock().now() + std::max(1.0, timeout);
    while (true) {
        if (!e_.is_running.load()) return false;
        // Tried from strict to loose: a non-primary button in a dialog that is not hidden, then a
        // dialog whose text names the publishing or packaging reminder, then any confirm button
        // with this caption. The first visible match is clicked.
        for (const char* xp :
             {"//div[contains(@class,'ant-modal-wrap') and not(contains(@style,'display: none'))]//div[contains(@class,"
              "'ant-modal-confirm-btns')]//button[contains(@class,'ant-btn') and not(contains(@class,'ant-btn-primary'))]"
              "[.//span[normalize-space()='继续发布']]",
              "//div[contains(@class,'ant-modal-content')][.//div[contains(@class,'ant-modal-confirm-content')][contains(.,"
              "'确认发布') or contains(.,'外包装') or contains(.,'欧盟')]]//button[.//span[normalize-space()='继续发布']]",
              "//div[contains(@class,'ant-modal-confirm-btns')]//button[.//span[normalize-space()='继续发布']]"}) {
            auto el = first_visible(xp);
            if (!el) continue;
            scroll_center(*el);
            pause(0.08);
            js_click(*el);
            log("  ✅ 已点击资质提示弹窗「继续发布」", LogLevel::Success);
            pause(0.65);
            return true;
        }
        // The time check follows the search, so at least one full pass over the three patterns is
        // made. A pause cut short by a stop of the run ends the loop too.
        if (e_.clock().now() >= end || !pause(0.2)) return false;
    }
}

// ---------------------------------------------------------------- SKU codes

std::string PricingModule::_choice_sku_code_input_xpath() {
    // Inputs with "batch" in their id are left out; otherwise such a field would be counted as a
    // SKU row and shift the codes.
    return "//input[contains(@id,'_skuCode') and contains(@class,'ant-input') and not(contains(@id,'batch'))]";
}

// Position i ties everything together here: the i-th input by id number, the i-th main code and
// the i-th generated code belong to one row. Any change that drops or reorders entries in one list
// must do the same in the others.
bool PricingModule::_fill_choice_semi_hosted_sku_codes() {
    auto d = e_.driver();
    std::vector<Element> inputs = wait_all(_choice_sku_code_input_xpath(), 0);
    if (!d || inputs.empty()) {
        log("  ⚠️ 未找到半托管 SKU编码输入框（form_item_*_skuCode）", LogLevel::Warning);
        return false;
    }
    static const std::regex id_number("form_item_(\\d+)_skuCode");
    // Rows are ordered by the number in their id, compared as a number: form_item_3_skuCode comes
    // before form_item_12_skuCode, which a text comparison would reverse. Inputs without a number
    // get the largest value and go last, and the stable sort keeps their page order.
    std::vector<std::pair<long long, std::size_t>> order;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        long long n = std::numeric_limits<long long>::max();
        auto id = inputs[i].attribute("id");
        std::smatch m;
        std::string idv = id && *id ? **id : "";
        if (std::regex_search(idv, m, id_number)) n = std::stoll(m[1].str());
        order.emplace_back(n, i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Element> sorted;
    for (const auto& [n, i] : order) sorted.push_back(inputs[i]);

    auto& sku = e_.sku();
    std::vector<std::string> main_codes;
    // An entry that is no string becomes "" instead of being skipped, so the later codes keep
    // their row.
    if (auto it = e_.product_data.find("listing_sku_codes"); it != e_.product_data.end() && it->is_array())
        for (const Json& c : *it) main_codes.push_back(c.is_string() ? c.get<std::string>() : "");
    const bool any_main = std::any_of(main_codes.begin(), main_codes.end(), [](const auto& c) { return !text::trim(c).empty(); });
    const std::size_t n = sorted.size();
    std::vector<std::string> codes;
    int generated = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A row takes the main product's code only if it is non-empty after cleaning and passes
        // the platform check. Rows beyond the end of the main list start from "" and so get a code
        // of their own.
        const std::string main = sku._sanitize_original_sku_code(i < main_codes.size() ? main_codes[i] : "", 50);
        if (!main.empty() && sku._sku_code_original_platform_ok(main)) {
            codes.push_back(main);
            continue;
        }
        std::string code;
        // In the mode that keeps original codes, the text now in the input is tried first, and a
        // default body replaces it when it is empty or rejected. In the other mode the code is
        // built from the format with the row's zero-based index.
        if (sku._sku_code_gen_uses_original()) {
            auto v = sorted[i].property("value");
            const std::string current = v && v->is_string() ? v->get<std::string>() : "";
            code = sku._sanitize_original_sku_code(current, 50);
            if (code.empty() || !sku._sku_code_original_platform_ok(code))
                code = sku._sanitize_original_sku_code(sku._sku_default_code_body(false), 50);
        } else {
            code = sku._sanitize_original_sku_code(sku._build_sku_code_from_format(false, static_cast<int>(i)), 50);
        }
        // Last resort, so that no row stays blank: the first row gets SKU1, the third SKU3.
        if (code.empty()) code = "SKU" + std::to_string(i + 1);
        codes.push_back(code);
        // Counts each row that did not take its main code, including rows that keep the text
        // already in their input.
        ++generated;
    }
    // Runs on the complete list, because main codes can repeat among themselves or match a
    // generated one, which could not be seen while the rows were handled one by one.
    codes = sku._ensure_unique_sku_codes(codes, 50);
    if (any_main)
        log("  半托管 SKU编码沿用主商品编码，共 " + std::to_string(n) + " 行" +
            (generated ? "（补生成 " + std::to_string(generated) + " 行）" : std::string()));
    else
        log("  半托管 SKU编码按主商品规则生成，共 " + std::to_string(n) + " 行");
    log("📝 JS 批量填入半托管SKU编码：共 " + std::to_string(n) + " 行");
    Json values = Json::array();
    for (const auto& c : codes) values.push_back(c);
    int filled = 0;
    // React ignores an input event when its value tracker already holds the new text. The script
    // therefore writes through the prototype's own value setter, puts the old text back into the
    // tracker and only then sends the events, so the form takes over the value. It returns the
    // number of inputs written.
    auto r = d->execute(
        "const els = arguments[0], vals = arguments[1]; let n = 0;"
        "for (let i = 0; i < els.length && i < vals.length; i++) {"
        "  const el = els[i], v = vals[i];"
        "  el.scrollIntoView({block: 'center'});"
        "  const proto = Object.getPrototypeOf(el);"
        "  const desc = Object.getOwnPropertyDescriptor(proto, 'value') ||"
        "               Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');"
        "  const prev = el.value;"
        "  desc.set.call(el, v);"
        "  if (el._valueTracker) el._valueTracker.setValue(prev);"
        "  try { el.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste', data: v})); }"
        "  catch (e) { el.dispatchEvent(new Event('input', {bubbles: true})); }"
        "  el.dispatchEvent(new Event('change', {bubbles: true}));"
        "  el.dispatchEvent(new Event('blur', {bubbles: true}));"
        "  n++;"
        "}"
        "return n;",
        {webdriver::Arg(sorted), webdriver::Arg(values)});
    // A failed call leaves the count at 0. As there is at least one row here, it ends in the
    // failure branch below.
    if (!r) {
        log("❌ JS 批量填入半托管SKU编码异常: " + r.error().message, LogLevel::Error);
    } else if (r->json().is_number()) {
        filled = static_cast<int>(r->json().get<double>());
    }
    // Only a full count sets the completed flag; with 11 of 12 rows written the flag stays as it
    // was and the result is false.
    if (filled == static_cast<int>(n)) {
        log("  ✅ 半托管 SKU编码已批量写入 " + std::to_string(filled) + "/" + std::to_string(n) + " 行", LogLevel::Success);
        for (std::size_t i = 0; i < std::min<std::size_t>(5, n); ++i)
            log("  · 行 " + std::to_string(i + 1) + ": " + codes[i]);
        e_._sku_code_gen_completed = true;
        return true;
    }
    log("  ❌ 半托管 SKU编码未写完（" + std::to_string(filled) + "/" + std::to_string(n) + " 行）", LogLevel::Error);
    return false;
}

// ---------------------------------------------------------------- edit step

bool PricingModule::_run_choice_semi_hosted_step(const Json& step, const std::string& step_name, double wait, bool) {
    // Another mode or a switched-off setting counts as done, so the step returns true without
    // touching the page.
    if (e_.mode_key != "self") {
        log("⏭️ 跳过【" + step_name + "】（仅自营）");
        return true;
    }
    if (!e_._choice_semi_hosted_enabled()) {
        log("⏭️ 跳过【" + step_name + "】（未启用半托管编辑）");
        return true;
    }
    auto d = e_.driver();
    if (!d) {
        log("❌ 【" + step_name + "】浏览器未就绪", LogLevel::Error);
        return false;
    }
    // The finish step acts only when this flag is set. It is cleared before the first page access
    // and set right after the edit button is clicked, so it tells that the editor was opened, not
    // that its fields were filled.
    e_._choice_semi_hosted_panel_open = false;

    auto join = e_.find_elements_safe("//*[@id='form_item_isJoinChoice']", 3);
    if (join.empty()) {
        log("  ⚠️ 未找到半托管参与勾选框: 等待超时", LogLevel::Warning);
        // Whether a missing checkbox fails the step is up to the record: only a truthy
        // skip_if_not_found turns it into a success.
        return step.is_object() && json::truthy(step.value("skip_if_not_found", Json(false)));
    }
    auto ticked = join.front().selected();
    if (ticked && *ticked) {
        log("  ⏭️ 半托管「参与」已勾选");
    } else {
        js_click(join.front());
        log("  ✅ 已勾选「参与」半托管服务");
    }
    pause(kPause);
    // The pattern finds the caption and climbs to its parent button. The second pattern drops the
    // green class, in case the button is styled differently.
    auto button = first_visible("//button[contains(@class,'btn-green')]//span[normalize-space()='编辑半托管信息']/..");
    if (!button) button = first_visible("//button[.//span[normalize-space()='编辑半托管信息']]");
    if (!button) {
        log("  ❌ 未找到「编辑半托管信息」按钮", LogLevel::Error);
        return false;
    }
    scroll_center(*button);
    pause(kPause);
    js_click(*button);
    log("  ✅ 已点击「编辑半托管信息」");
    // The reminder would cover the editor, so it is dealt with before any field is touched. Its
    // click has already waited 0.65 seconds, hence the shorter pause after it.
    pause(_try_click_qualification_continue_publish_modal(4.0) ? 1.0 : 1.5);
    e_._choice_semi_hosted_panel_open = true;

    scroll_text_into_view("货品信息");
    pause(kPause);
    // The original box and the logistics attributes are optional here: a failure in either is
    // logged and the step goes on. The prices further down are not, and their failure ends it.
    if (_click_th_batch_link("是否原箱", "货品信息")) {
        pause(0.45);
        // The wait is passed inside the record because the called method reads it from there. A
        // wait of 0 becomes its default of 10.
        const Json record{{"wait_time", wait}, {"box_config_key", "choice_original_box"}};
        if (_run_batch_original_box_modal_select(record, wait)) {
            if (_click_ant_modal_primary_confirm("批量修改原箱"))
                log("  ✅ 半托管批量原箱已完成");
            else
                log("  ❌ 半托管批量原箱「确定」失败", LogLevel::Error);
        } else {
            log("  ⚠️ 半托管批量原箱选择未完成");
        }
    } else {
        log("  ⚠️ 未找到半托管「是否原箱-批量」");
    }
    if (!_run_choice_logistics_batch(parse_choice_logistics_attrs(e_._resolve_config_value_str("choice_logistics_attrs")),
                                     wait))
        log("  ⚠️ 半托管物流属性步骤未完全成功", LogLevel::Warning);

    scroll_text_into_view("变种信息");
    pause(kPause);
    // The prices collected earlier in the run are the base of the calculation, so without a
    // non-empty list the step fails before any price input is touched.
    auto collected = e_.product_data.find("获取价格");
    if (collected == e_.product_data.end() || !collected->is_array() || collected->empty()) {
        log("  ❌ 未找到阶段4采集价（product_data[获取价格]）", LogLevel::Error);
        return false;
    }
    const auto prices = _compute_choice_semi_hosted_prices(*collected);
    if (!prices || prices->empty()) return false;
    const std::string price_xpath =
        "//th[contains(.,'产品价格')]/ancestor::table[1]//tbody/tr//input[contains(@class,'input-number')]";
    // While a dialog closes the page keeps its scroll lock and rows outside the view do not count
    // as displayed: wait a little until every price input present is displayed.
    std::vector<Element> inputs = e_.sku()._visible_elements_by_xpath(price_xpath);
    // Waits at least 3 seconds for the two counts to meet. With 8 of 12 inputs displayed the loop
    // goes on; once the time is up, the step continues with those displayed by then.
    const double settle_end = e_.clock().now() + std::max(3.0, wait);
    while (inputs.size() < wait_all(price_xpath, 0).size() && e_.clock().now() < settle_end && pause(0.2))
        inputs = e_.sku()._visible_elements_by_xpath(price_xpath);
    if (inputs.empty()) {
        log("  ❌ 未找到半托管产品价格输入框", LogLevel::Error);
        return false;
    }
    std::vector<std::string> values;
    // Price i goes to input i, and inputs beyond the list get the last price: with 3 prices and 5
    // inputs, rows 4 and 5 take the third. Surplus prices are not used.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        values.push_back(num_text(i < prices->size() ? (*prices)[i] : prices->back()));
    const int filled = e_.sku()._fill_sku_table_column_batch_js(price_xpath, values, "半托管产品价格", 0, inputs);
    // Only a count of 0 or less fails the step; a partial fill shows in the logged count.
    if (filled <= 0) {
        log("  ❌ 半托管产品价格 JS 批量填入失败", LogLevel::Error);
        return false;
    }
    log("  ✅ 半托管产品价格 JS 批量填入 " + std::to_string(filled) + "/" + std::to_string(inputs.size()) + " 行",
        LogLevel::Success);
    // The codes are written only when their setting is on, and a failure there leaves the step
    // successful.
    if (e_._config_flag_enabled("choice_sku_code_gen_enabled") && !_fill_choice_semi_hosted_sku_codes())
        log("  ⚠️ 半托管 SKU 编码未按主商品规则写完，主流程仍继续", LogLevel::Warning);
    log("✅ 【" + step_name + "】半托管编辑区已就绪（待 SKU 分类/保存）", LogLevel::Success);
    return true;
}

// ---------------------------------------------------------------- finish

bool PricingModule::_run_choice_semi_hosted_finish(const Json& step, const std::string& step_name, double wait) {
    if (e_.mode_key != "self") return true;
    auto d = e_.driver();
    if (!d) {
        log("❌ 【" + step_name + "】浏览器未就绪", LogLevel::Error);
        return false;
    }
    // Nothing to save when the editor was not opened, for example after a skipped or early-ended
    // edit step, so this counts as success.
    if (!e_._choice_semi_hosted_panel_open) {
        log("  ⏭️ 半托管编辑页未打开，跳过【" + step_name + "】");
        return true;
    }
    const std::string jit = e_._resolve_config_value_str("choice_jit_inventory");
    if (!jit.empty() && _click_th_batch_link("JIT库存", "变种信息")) {
        // Any failure in the stock dialog is thrown to the one handler below, which logs a
        // warning. The save further down therefore runs with or without the stock.
        try {
            pause(0.45);
            // At least 3 whole seconds: a wait of 2 gives 3, and 0 or less gives 5.
            const int w = std::max(3, static_cast<int>(wait > 0 ? wait : 5));
            auto boxes = wait_all("//input[contains(@class,'input-number') and (@name='inventoryNum1' or "
                                  "contains(@placeholder,'示例'))]",
                                  w);
            if (boxes.empty()) throw std::runtime_error("未找到 JIT 库存输入框");
            auto check = [](const webdriver::Status& st) {
                if (!st) throw std::runtime_error(st.error().message);
            };
            check(boxes.front().clear());
            check(boxes.front().send_keys(jit));
            if (!_click_ant_modal_primary_confirm()) throw std::runtime_error("未找到「确定」");
        } catch (const std::exception& ex) {
            log(std::string("  ⚠️ JIT 库存批量失败: ") + ex.what(), LogLevel::Warning);
        }
    }
    pause(kPause);
    std::optional<Element> link;
    // The captions for returning to the 速卖通 page come before those for the main product page, and
    // the first visible match wins. The last two patterns accept a button or a plain link in place
    // of the span.
    for (const char* xp : {"//span[contains(@class,'link') and contains(normalize-space(),'保存并返回编辑速卖通信息')]",
                           "//span[normalize-space()='保存并返回编辑速卖通信息']",
                           "//span[contains(@class,'link') and contains(normalize-space(),'保存并返回编辑主商品信息')]",
                           "//span[normalize-space()='保存并返回编辑主商品信息']",
                           "//button[.//span[contains(normalize-space(),'保存并返回编辑主商品信息')]]",
                           "//a[contains(normalize-space(),'保存并返回编辑主商品信息')]"}) {
        if ((link = first_visible(xp))) break;
    }
    if (!link) {
        log("  ❌ 未找到「保存并返回编辑速卖通信息」", LogLevel::Error);
        return false;
    }
    js_click(*link);
    pause(0.5);
    log("  ✅ 已点击「保存并返回编辑速卖通信息」");
    // Cleared once the link is clicked, so a second finish step in the same run skips instead of
    // searching for a link on the wrong page.
    e_._choice_semi_hosted_panel_open = false;
    const int wait_sec = choice_finish_wait_seconds(record_text(step, "action_value"));
    log("  ⏳ 等待 " + std::to_string(wait_sec) + " 秒…");
    // The wait gives way to a stop of the run.
    if (!pause(wait_sec)) return false;
    log("✅ 【" + step_name + "】半托管信息处理完成", LogLevel::Success);
    return true;
}

// ---------------------------------------------------------------- SKU classification select

bool PricingModule::_select_sku_classification_dropdown(const Json& step, double wait) {
    std::string value = text::trim(e_.replace_config_variables(record_text(step, "action_value")));
    static const std::regex placeholder("^\\{([^{}]+)\\}$");
    std::smatch m;
    // A value that is still one whole {name} after the replacement is resolved here.
    // {choice_sku_classification_type} loses its prefix and is looked up as
    // sku_classification_type; a name outside the three known ones gives "", which ends in the
    // warning below.
    if (std::regex_match(value, m, placeholder)) {
        std::string name = text::trim(m[1].str());
        if (name.rfind("choice_", 0) == 0) name = name.substr(7);
        value = (name == "sku_classification_type" || name == "sku_classification_count" ||
                 name == "sku_classification_unit")
                    ? e_._resolve_sku_classification_config(name)
                    : "";
    }
    std::string label = record_text(step, "name");
    if (label.empty()) label = "SKU分类";
    if (value.empty()) {
        log("  ⚠️ 「" + label + "」配置值为空", LogLevel::Warning);
        return false;
    }
    std::string labels;
    // The three type numbers and their names go through the type labels; every other value is
    // treated as a unit.
    if (value == "1" || value == "2" || value == "3" || value == "单品单件" || value == "同款多件" || value == "混合套装") {
        labels = AutomationEngine::_sku_classification_type_label(value);
    } else {
        const std::string unit = e_.sku()._sku_classification_unit_display(value);
        // For a unit shown as "X (Y)" the text handed on is "X (Y),X", the full label and then its
        // short form. Without a bracket the label stands alone.
        const auto cut = unit.find(" (");
        labels = cut == std::string::npos ? unit : unit + "," + unit.substr(0, cut);
    }
    // Works on a copy, so the caller's step keeps its own action_value. A step that is no object
    // becomes a record with this one field.
    Json record = step.is_object() ? step : Json::object();
    record["action_value"] = labels;
    return e_.sku()._pick_sku_ant_select_by_labels(record, wait);
}

}  // namespace quorrel::pricing
