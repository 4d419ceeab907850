// The click ("点击"), text entry ("输入文本") and value-only entry ("有值才输入文本") actions, with
// the behaviours keyed on exact step names, and the one-key translate click.
#include "engine/automation_engine.h"
#include "engine/edit_flow_util.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "engine/generic_actions.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/option_text.h"
#include "foundation/page_displayed.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace quorrel::engine {

namespace {


// Any type other than "css_selector", an empty or unknown one included, is read as XPath.
Locator locator_of(const std::string& value, const std::string& locator_type) {
    return locator_type == "css_selector" ? Locator::by_css(value) : Locator::by_xpath(value);
}

std::string prefix(const std::string& s, size_t n) { return text::char_prefix(s, n); }

// The "|" parts of a fallback text, trimmed; `keep_empty` keeps empty parts.
std::vector<std::string> split_alternatives(const std::string& fallback, bool keep_empty) {
    std::vector<std::string> out;
    for (const std::string& part : text::split(fallback, "|")) {
        std::string t = text::trim(part);
        if (!t.empty() || keep_empty) out.push_back(std::move(t));
    }
    return out;
}

// ------------------------------------------------------------------------------------ click

// The two SKU-code skips of the code-prefix and code-settings steps; nothing when neither applies.
std::optional<StepResult> sku_code_skip(AutomationEngine& e, const std::string& step_name) {
    // The completed flag is tested first because both flags may be set; the two cases differ in
    // the logged reason, not in the result.
    if (e._sku_code_gen_completed) {
        e.log("⏭️ 跳过步骤【" + step_name + "】（SKU编码已在同流程中完成）", LogLevel::Info);
        return StepResult::step_skipped;
    }
    if (e._sku_code_gen_attempted) {
        e.log("⏭️ 跳过步骤【" + step_name + "】（已由「SKU编码一键生成」合并完成）", LogLevel::Info);
        return StepResult::step_skipped;
    }
    return std::nullopt;
}

// Serves both the step that opens the field and the step that picks the value. A row that already
// shows a value is left alone, and the field step then answers skip_next so that the pick is
// passed over as well. With no value, the field step does nothing and the pick step does the whole
// job inside the row.
StepResult hazardous_chemicals_row(AutomationEngine& e, const StepCall& c) {
    auto& attrs = e.attributes();
    auto d = e.driver();
    Element row = attrs._find_high_concern_chemical_attr_row(d.get());
    std::string shown = !row.empty() ? attrs._high_concern_row_already_filled(row) : "";
    const bool field_step = c.step_name == "点击高关注化学品输入框";
    if (!shown.empty()) {
        e.log("ℹ️ 高关注化学品已有值「" + prefix(shown, 48) + "」，跳过本步及后续选「无」以免反选清空", LogLevel::Info);
        return field_step ? StepResult::skip_next : StepResult::ok;
    }
    if (field_step) {
        e.log("ℹ️ 高关注化学品由下一步行内点选，跳过本步点击", LogLevel::Info);
        return StepResult::ok;
    }
    // One more look when the first found no row, since the page may have drawn it in the meantime.
    if (row.empty()) row = attrs._find_high_concern_chemical_attr_row(d.get());
    if (!row.empty()) {
        // The fast way is tried first; the other way runs when the fast one returns an empty
        // label, which means nothing was chosen.
        for (bool fast : {true, false}) {
            const std::string label = attrs._answer_high_concern_chemical_attr_row(row, "无(none)", fast);
            if (!label.empty()) {
                e.log("✅ 已选择高关注化学品: " + label, LogLevel::Success);
                return StepResult::ok;
            }
        }
    }
    e.log("⚠️ 高关注化学品行内选「无(none)」未写入 DOM", LogLevel::Warning);
    return StepResult::failed;
}

// The rich-text editor's 源码 button toggles between the editing view and the source view: a
// second click switches back. Answers whether the editor of the first button the XPath finds
// (or, without one, the page's first editor) shows its source text area.
constexpr const char* kEditorInSourceViewScript = R"JS(
var b = null;
try {
  b = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
} catch (e) {}
var chrome = b && b.nodeType === 1 ? b.closest('.cke') : null;
var area = (chrome || document).querySelector('.cke_contents textarea.cke_source');
return !!(area && area.isConnected && area.getClientRects().length > 0);
)JS";

// CSS locators are ruled out because the view script evaluates the step's locator as XPath.
bool is_source_view_toggle(const StepCall& c) {
    return c.locator_type != "css_selector" && text::contains(c.locator, "cke_button__source");
}

// The returned check holds the engine by reference and must not outlive it; the XPath is copied.
// The driver is fetched anew at each call, and a missing driver or failed script reads as "source
// view not shown".
BrowserAutomation::ClickEffect source_view_shown(AutomationEngine& e, const std::string& xpath) {
    return [&e, xpath] {
        auto d = e.driver();
        if (!d) return false;
        auto r = d->execute(kEditorInSourceViewScript, {xpath});
        return r && r->json() == true;
    };
}

// ------------------------------------------------------------------------ tolerant locators

// Stage steps name buttons and menu items the way one page wrote them. Ant Design writes the
// same controls a little differently: it spaces two-character button labels ("确 定" for 确定) and
// gives menu items ids of its own that end with the item's key (rc-menu-uuid-…-net for net).
// The tolerant form of a step's XPath compares labels with their blanks removed on both sides
// and takes a menu id that is the key or ends with "-key"; it is used only where the exact form
// shows nothing.

size_t char_count(const std::string& s) {
    // Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "确定" is 6 bytes but
    // counts 2. XPath's string-length and substring work in characters, so a byte count would cut
    // a menu id at the wrong place.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// Takes out the plain space and no other blank, the same character that the translate() call in
// the rewritten XPath removes from the page's text. The two sides must stay alike or labels stop
// matching.
std::string without_blanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Rewrites every match of `re` by `make` (given the match); the rest is kept as it is.
template <typename Make>
std::string rewrite_each(const std::string& in, const std::regex& re, Make make) {
    std::string out;
    auto last = in.cbegin();
    for (std::sregex_iterator it(in.begin(), in.end(), re), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        out += make(*it);
        last = (*it)[0].second;
    }
    // The text after the last match; with no match this copies the whole input, which is how
    // tolerant_xpath can tell that nothing changed.
    out.append(last, in.cend());
    return out;
}

// The quoted text of a match whose literal is group 2 ('…') or group 3 ("…").
std::string quoted(const std::smatch& m) { return m[2].matched ? m[2].str() : m[3].str(); }

}  // namespace

// Answers "" when the XPath has nothing to relax. Example: //button[normalize-space()='确 定']
// becomes //button[translate(normalize-space(),' ','')='确定'], which matches the button with or
// without the space.
std::string tolerant_xpath(const std::string& xpath) {
    // In the two label patterns group 1 is the argument of normalize-space (a dot, text() or
    // nothing) and is carried over into the rewritten call; groups 2 and 3 are the literal in
    // single or double quotes.
    static const std::regex label_eq(
        R"re(normalize-space\(\s*(\.|text\(\))?\s*\)\s*=\s*(?:'([^']*)'|"([^"]*)"))re");
    static const std::regex label_contains(
        R"re(contains\(\s*normalize-space\(\s*(\.|text\(\))?\s*\)\s*,\s*(?:'([^']*)'|"([^"]*)")\s*\))re");
    static const std::regex menu_id(R"re(@data-menu-id\s*=\s*(?:'([^']*)'|"([^"]*)"))re");
    auto blanks_off = [](const std::smatch& m) {
        return "translate(normalize-space(" + m[1].str() + "),' ','')";
    };
    std::string out = rewrite_each(xpath, label_contains, [&](const std::smatch& m) {
        return "contains(" + blanks_off(m) + "," + option_text::xpath_literal(without_blanks(quoted(m))) + ")";
    });
    // This pass does not touch what the contains pass wrote: there normalize-space(...) is
    // followed by a comma, and this pattern needs an equals sign.
    out = rewrite_each(out, label_eq, [&](const std::smatch& m) {
        return blanks_off(m) + "=" + option_text::xpath_literal(without_blanks(quoted(m)));
    });
    out = rewrite_each(out, menu_id, [](const std::smatch& m) {
        // This pattern has no argument group, so its literal is group 1 or 2 and quoted() would
        // read the wrong groups.
        const std::string key = m[1].matched ? m[1].str() : m[2].str();
        const std::string tail = "-" + key;
        // For the key net the tail "-net" has 4 characters, so the test takes substring from
        // string-length minus 3, the last four characters. The id rc-menu-uuid-1-net matches; an
        // id ending in "internet" does not, because its last four are "rnet". XPath 1.0 has no
        // ends-with function, hence the substring.
        return "(@data-menu-id=" + option_text::xpath_literal(key) +
               " or substring(@data-menu-id,string-length(@data-menu-id)-" + std::to_string(char_count(tail) - 1) +
               ")=" + option_text::xpath_literal(tail) + ")";
    });
    return out == xpath ? std::string() : out;
}

namespace {

// Which of the two forms has a displayed match, in one page script. A form the page cannot
// evaluate counts as showing nothing.
const std::string kFormsShownScript = std::string(page_scripts::kDisplayedFn) + R"JS(
function look(xp) {
  var any = false, disp = false;
  try {
    var snap = document.evaluate(xp, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    any = snap.snapshotLength > 0;
    for (var i = 0; i < snap.snapshotLength && !disp; i++) disp = __cq_displayed(snap.snapshotItem(i));
  } catch (err) {}
  return [any, disp];
}
var a = look(arguments[0]), b = look(arguments[1]);
return {exact_present: a[0], exact_shown: a[1], tolerant_shown: b[1]};
)JS";

struct FormsShown {
    bool exact_present = false;
    bool exact_shown = false;
    bool tolerant_shown = false;
};

// A missing driver, a failed script or an answer that is not an object gives the all-false result,
// the same as a page that shows neither form, so the caller simply goes on looking.
FormsShown forms_shown(AutomationEngine& e, const std::string& exact, const std::string& tolerant) {
    FormsShown out;
    auto d = e.driver();
    if (!d) return out;
    auto r = d->execute(kFormsShownScript, {exact, tolerant});
    if (!r || !r->json().is_object()) return out;
    const Json& j = r->json();
    out.exact_present = j.value("exact_present", false);
    out.exact_shown = j.value("exact_shown", false);
    out.tolerant_shown = j.value("tolerant_shown", false);
    return out;
}

// click_element on a step's locator, with the tolerant form of an XPath after the exact form
// missed: while the page shows nothing for the exact form but something for the tolerant one,
// the tolerant one is clicked. The look lasts up to the wait and ends as soon as the exact form
// is displayed (or the tolerant one alone); the exact click then gets what is left of the wait.
bool click_step_locator(AutomationEngine& e, const std::string& locator, const std::string& locator_type, double wait,
                        bool new_tab, int attempts, bool skip_if_not_found, bool skip_js_fallback,
                        const BrowserAutomation::ClickEffect& took_effect) {
    auto b = e.browser;
    const std::string tolerant = locator_type == "css_selector" ? std::string() : tolerant_xpath(locator);
    auto click = [&](const Locator& l, double w) {
        return b->click_element(l, w, new_tab, attempts, skip_if_not_found, skip_js_fallback, took_effect);
    };
    // CSS locators and XPaths without a label or menu id to relax take this path, with the whole
    // wait and no looks beforehand.
    if (tolerant.empty()) return click(locator_of(locator, locator_type), wait);

    // The tolerant click starts with the full wait again, whatever the looks have used, so the
    // step as a whole can last longer than its wait.
    auto click_tolerant = [&] {
        e.log("🔁 精确定位未找到可见元素，改用容错定位（忽略文字空格、菜单 id 前缀）", LogLevel::Info);
        return click(Locator::by_xpath(tolerant), wait);
    };
    auto& clock = e.clock();
    const double start = clock.now();
    constexpr double kPoll = 0.15;
    // Bounds the loop by count as well as by time, so it ends even if the clock does not advance.
    // A wait of 10 gives 67 polls plus one, 68 looks; a wait of zero or less gives one look.
    const int max_looks = static_cast<int>(std::ceil(std::max(wait, 0.0) / kPoll)) + 1;
    FormsShown seen;
    for (int look = 0; look < max_looks; ++look) {
        seen = forms_shown(e, locator, tolerant);
        if (seen.exact_shown) break;
        if (seen.tolerant_shown) return click_tolerant();
        // Tested after the look, so a zero wait still gets one look at the page.
        if (clock.now() - start >= wait) break;
        if (!e._sleep_interruptible(kPoll)) {
            // If the abort check returns instead of ending the run, the interrupted pause counts
            // as a miss and nothing is clicked.
            e._abort_if_stopped();
            return false;
        }
    }
    // An exact form already on show gets the full wait for its click. Otherwise the click gets the
    // remainder, but at least 0.5 s, or the whole wait when that is shorter: with a wait of 10
    // used up it still gets 0.5, with a wait of 0.3 it gets 0.3.
    const double left = seen.exact_shown ? wait : std::max(std::min(wait, 0.5), wait - (clock.now() - start));
    if (click(locator_of(locator, locator_type), left)) return true;
    // The page may have drawn the control while the exact click was waiting, so both forms are
    // checked once more. If the exact form is displayed and the click still failed, the tolerant
    // form is not tried, as the trouble was not the wording of the locator.
    seen = forms_shown(e, locator, tolerant);
    if (!seen.exact_shown && seen.tolerant_shown) return click_tolerant();
    return false;
}

// Clicks the main locator, then the fallback, and turns the outcome into a step result. The
// handling after a successful click is keyed on exact step names, so renaming a step in the stored
// flow drops it without any error.
StepResult generic_click(AutomationEngine& e, const StepCall& c, const BrowserAutomation::ClickEffect& took_effect = {}) {
    const Json& r = c.record();
    auto b = e.browser;
    if (!b) {
        e.log("❌ 浏览器未连接", LogLevel::Error);
        return StepResult::failed;
    }
    const bool new_tab = c.element_type == "新窗口元素";
    const bool skip_if_not_found = step_flag(r, "skip_if_not_found");
    // The flag counts only together with a fallback locator that is not blank; without one, the
    // step would lose its retries and have nothing to turn to.
    const bool single_attempt = step_flag(r, "click_single_attempt_before_fallback") && !text::trim(c.fallback_locator).empty();
    const int attempts =
        (skip_if_not_found || step_flag(r, "exact_wait_time") || step_flag(r, "merged_sub_step") || single_attempt) ? 1 : 3;

    // With single_attempt the script click is held back here, so that a miss on the main locator
    // passes quickly to the fallback; the fallback call below allows it again.
    bool ok = click_step_locator(e, c.locator, c.locator_type, c.wait, new_tab, attempts, skip_if_not_found,
                                 /*skip_js_fallback=*/single_attempt, took_effect);
    if (!ok && !c.fallback_locator.empty()) {
        e.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
        // The fallback is read with the same locator type as the main one. exact_wait_time and
        // merged_sub_step do not cut the attempts here: a step with just those flags gets 1
        // attempt on the main locator and 3 on the fallback.
        ok = click_step_locator(e, c.fallback_locator, c.locator_type, c.wait, new_tab,
                                (skip_if_not_found || single_attempt) ? 1 : 3, skip_if_not_found, false, took_effect);
    }
    if (ok && new_tab) e._switch_to_new_tab_and_wait_ready();
    // For an optional element a miss is not a failure. By default the next step is passed over
    // too, as it may depend on this click; skip_if_not_found_no_skip_next lets it run.
    if (!ok && skip_if_not_found) {
        e.log("⏭️ 跳过步骤【" + c.step_name + "】（未找到元素，可能不存在）", LogLevel::Info);
        return step_flag(r, "skip_if_not_found_no_skip_next") ? StepResult::ok : StepResult::skip_next;
    }
    if (ok) {
        // The marks in product_data are set after a click that went through; a failed click leaves
        // them as they were.
        if (c.step_name == "点击保存并移入待发布") e.product_data["_product_save_click_ok"] = true;
        if (c.step_name == "点击添加海关监管") e.product_data["_expect_customs_modal"] = true;
        if (c.step_name == "点击保存，下一步") {
            const double w = c.wait == 0 ? 2 : c.wait;
            // The click alone does not finish this step: the edit page must appear as well, or the
            // step fails. The limit is the wait plus 18, kept within 15 to 45 s: a wait of 10
            // gives 28, a wait of 0 is taken as 2 and gives 20, and 40 gives 45.
            const double limit = std::max(15.0, std::min(45.0, w + 18));
            if (!e._wait_self_product_edit_page_after_mapping(limit)) return StepResult::failed;
        }
    }
    return step_result(ok);
}

// Works through the special cases by step name, stage and flags, and hands whatever is left to
// generic_click. The order matters: a branch that returns hides the later ones, while the save and
// SKU-code branches may fall through and let the ordinary click happen.
StepResult click_action(AutomationEngine& e, const StepCall& c) {
    const std::string& name = c.step_name;
    const Json& r = c.record();
    if (name == "点击一键翻译")
        return step_result(e._click_one_key_translate_button(c.locator, c.fallback_locator, c.wait));
    // The step's own locators are not used, since the tariff option finds its radio group itself.
    // It also answers true in modes that have no such group, so the step passes there.
    if (name == "点击关税选项") return step_result(e.compliance()._select_tariff_quote_option(e.driver().get()));
    if (name == "点击保存并移入待发布") {
        // Both calls must come before the click: open dialogs are marked while the page is still
        // in its state before saving, and a failed preflight ends the step with nothing clicked.
        // When it passes, control falls through to the ordinary click below.
        edit_flow::mark_dialogs_before_save(e.driver().get());
        if (!e.compliance()._preflight_compliance_before_save()) return StepResult::failed;
    }
    if (name == "点击SKU编码一键生成") return step_result(e.sku()._run_sku_code_one_key_gen(r, c.wait));
    if (name == "输入SKU编码前缀" || name == "点击SKU编码设置") {
        // Without a skip the step goes on to the ordinary click.
        if (auto skip = sku_code_skip(e, name)) return *skip;
    }
    // Names such as "点击保存" are too general to act on alone; in any other stage the same name gets
    // the ordinary click.
    if (e._is_adv_mobile_desc_wireless_stage(c.stage_name)) {
        if (name == "点击使用新版编辑器") return step_result(e.images()._select_new_mobile_desc_editor(c.wait));
        if (name == "点击根据PC端描述一键生成") return step_result(e.images()._click_mobile_desc_generate_from_pc(c.wait));
        if (name == "点击保存") return step_result(e.images()._click_mobile_desc_editor_save(c.wait));
    }
    // A missing flag reads as false, so the batch-fill step runs unless product_data says
    // otherwise.
    if (text::contains(name, "批量填充") && value::truthy(e.product_data.value("_used_fallback_locator", Json(false)))) {
        e.log("⏭️ 跳过步骤【" + name + "】（无SKU模式，无需批量填充）", LogLevel::Info);
        return StepResult::step_skipped;
    }
    if (step_flag(r, "skip_remaining_on_failure")) {
        auto b = e.browser;
        // Declared outside the block so that the answer outlives the zero-wait guard, which is
        // released at the closing brace, before any real click below.
        bool present = false;
        {
            // The dialog is usually absent: probe without the session's implicit wait so that
            // each locator costs at most 0.35 s.
            auto zero_wait = e._dom_probe_zero_implicit_wait();
            present = b && b->element_exists(c.locator, 0.35, "xpath");
            if (!present && b && !c.fallback_locator.empty()) present = b->element_exists(c.fallback_locator, 0.35, "xpath");
        }
        // Absence here is the good outcome, so the result is skip_remaining rather than failed. If
        // the element is there, the step carries on and clicks it.
        if (!present) {
            e.log("✅ 未找到元素（无弹窗，已成功跳转），跳过当前阶段后续步骤", LogLevel::Success);
            return StepResult::skip_remaining;
        }
    }
    // The second test is "starts with". What follows the dash in the name is not read: each of
    // these steps picks 无(none).
    if (name == "点击高关注化学品输入框" || name.rfind("选择高关注化学品-", 0) == 0) return hazardous_chemicals_row(e, c);
    if (is_source_view_toggle(c)) {
        // One check serves twice: before the click, to leave an editor already in source view
        // alone, and as the effect check passed along with the click.
        auto shown = source_view_shown(e, c.locator);
        if (shown()) {
            e.log("ℹ️ 详情编辑器已处于源码模式，不再点击（再点会切回可视化）", LogLevel::Info);
            return StepResult::ok;
        }
        return generic_click(e, c, shown);
    }
    return generic_click(e, c);
}

// ------------------------------------------------------------------------------------ text entry

// True when the step's stored value names a credential placeholder ({erp_password}, {api_key},
// ...): what it types is then never shown in a log line.
bool types_a_secret(const StepCall& c) {
    // Looks at the stored text, because after substitution the placeholder names are gone and only
    // the values remain.
    if (c.step == nullptr) return false;
    const std::string raw = step_text(c.record(), "action_value");
    size_t open = raw.find('{');
    while (open != std::string::npos) {
        const size_t close = raw.find('}', open + 1);
        // Without a closing brace after this point, no later placeholder can be complete either.
        if (close == std::string::npos) break;
        if (AutomationEngine::_placeholder_name_is_secret(std::string_view(raw).substr(open + 1, close - open - 1)))
            return true;
        // Continues one character after the last opening brace, not after the closing one, so a
        // stray brace cannot hide a name: in "{a{api_key}" the first try reads "a{api_key", the
        // second "api_key".
        open = raw.find('{', open + 1);
    }
    return false;
}

// The value as a log line shows it: its first n characters, or the mask for a credential.
std::string shown_value(const StepCall& c, const std::string& value, size_t n) {
    return types_a_secret(c) ? std::string("******") : prefix(value, n);
}

bool input_into(AutomationEngine& e, const Locator& locator, const std::string& value, double wait,
                bool secret = false) {
    auto b = e.browser;
    if (!b) return false;
    // Puts the browser's flag back to its earlier value on every way out, an exception from
    // input_text included, so one secret entry does not mask the log lines of later steps.
    struct Conceal {
        BrowserAutomation& b;
        bool was;
        ~Conceal() { b.conceal_typed_text = was; }
    } conceal{*b, b->conceal_typed_text.load()};
    // A call that is not secret leaves the flag alone instead of clearing it, so concealment
    // already switched on by a caller stays on.
    if (secret) b->conceal_typed_text = true;
    return b->input_text(locator, value, wait);
}

// Tries locators in turn until one accepts the value: for stock steps of a product without SKUs
// the fallbacks come first, then the main locator, then the fallbacks, and last some general stock
// inputs. An empty value brings a warning but is still entered; steps that should skip it must
// decide that before calling.
StepResult generic_entry(AutomationEngine& e, const StepCall& c, const std::string& value) {
    const bool secret = types_a_secret(c);
    if (value.empty())
        e.log("⚠️ 输入内容为空", LogLevel::Warning);
    else
        e.log("📝 将要输入: " + shown_value(c, value, 100), LogLevel::Info);

    bool ok = false;
    bool primary_tried = false;
    // Both names are tested because "输入统一库存" does not contain "输入库存". The mode has to be detected
    // before _is_no_sku_product is asked.
    if ((text::contains(c.step_name, "输入统一库存") || text::contains(c.step_name, "输入库存")) && !c.fallback_locator.empty()) {
        e.sku()._ensure_product_sku_mode_detected(false);
        if (e._is_no_sku_product()) {
            e.log("📦 检测到无SKU模式，库存输入将使用备用定位器", LogLevel::Info);
            const auto parts = split_alternatives(c.fallback_locator, false);
            for (size_t i = 0; i < parts.size() && !ok; ++i) {
                e.log("📦 无SKU备用 " + std::to_string(i + 1) + ": " + prefix(parts[i], 90) + "...", LogLevel::Info);
                if (input_into(e, Locator::by_xpath(parts[i]), value, c.wait, secret)) {
                    e.log("✅ 无SKU备用定位器 " + std::to_string(i + 1) + " 成功", LogLevel::Success);
                    ok = true;
                }
            }
            if (!ok) {
                e.log("⚠️ 备用定位器均失败，尝试主定位器...", LogLevel::Warning);
                ok = input_into(e, locator_of(c.locator, c.locator_type), value, c.wait, secret);
                // Keeps the main locator from being tried a second time below. The fallback parts
                // do get another round there, with a wait of 2 instead of the step's own.
                primary_tried = true;
            }
        }
    }
    if (!ok && !primary_tried) ok = input_into(e, locator_of(c.locator, c.locator_type), value, c.wait, secret);
    if (!ok && !c.fallback_locator.empty()) {
        e.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
        // Empty parts are kept so that the logged number matches the part's position in the stored
        // text; they are passed over when it comes to typing.
        const auto parts = split_alternatives(c.fallback_locator, true);
        for (size_t i = 0; i < parts.size() && !ok; ++i) {
            e.log("   尝试备用定位器 " + std::to_string(i + 1) + "/" + std::to_string(parts.size()) + ": " +
                      prefix(parts[i], 80) + "...",
                  LogLevel::Info);
            if (!parts[i].empty() && input_into(e, Locator::by_xpath(parts[i]), value, 2, secret)) {
                e.log("✅ 备用定位器 " + std::to_string(i + 1) + " 成功", LogLevel::Success);
                ok = true;
            }
        }
    }
    if (ok) {
        e.log("✅ 输入成功: " + (value.empty() ? std::string("(空)") : shown_value(c, value, 50)), LogLevel::Success);
        return StepResult::ok;
    }
    e.log("❌ 输入失败（所有定位器都失败）", LogLevel::Error);
    // A last resort for any step whose name contains 库存, a wider test than the one above. The
    // failure line is already logged by then, so an ERROR line may be followed by a success.
    if (text::contains(c.step_name, "库存")) {
        for (const char* xp : {"//input[@placeholder='库存']", "//th//input[@placeholder='库存']",
                               "//input[contains(@placeholder, '库存')]"}) {
            if (input_into(e, Locator::by_xpath(xp), value, 2, secret)) {
                e.log(std::string("✅ 使用通用定位器成功: ") + xp, LogLevel::Success);
                return StepResult::ok;
            }
        }
    }
    return StepResult::failed;
}

// The record's stored action_value substituted afresh (after a service changed product_data).
std::string resubstituted_value(AutomationEngine& e, const StepCall& c) {
    auto it = c.record().find("action_value");
    if (it == c.record().end() || it->is_null()) return "";
    return e.replace_config_variables(it->is_string() ? it->get<std::string>() : value::text(*it));
}

// html must hold a value, as it is dereferenced without a test; both callers return on an empty
// one first.
StepResult write_detail_html(AutomationEngine& e, const StepCall& c, const std::optional<std::string>& html) {
    return step_result(e.images()._write_detail_html_to_ckeditor(*html, c.locator, c.fallback_locator, c.wait, c.step_name));
}

// Handles the named steps first. Some only decide whether to skip, some renew the value and some
// build detail HTML and write it to the editor; whatever does not return ends in generic_entry
// with the current value.
StepResult text_entry_action(AutomationEngine& e, const StepCall& c) {
    const std::string& name = c.step_name;
    std::string value = c.action_value;

    if (name == "输入SKU编码前缀") {
        if (auto skip = sku_code_skip(e, name)) return *skip;
    }
    if (name == "输入SKU分类数量") {
        // A missing setting defaults to "1", the single-item type, which has no count to enter.
        // The step then reports ok.
        if (text::trim(e._resolve_sku_classification_config("sku_classification_type", "1")) == "1") {
            e.log("  ⏭️ 单品单件，跳过 SKU 分类数量输入", LogLevel::Info);
            return StepResult::ok;
        }
    }
    if (name == "输入AI优化后的标题") {
        // Truncation must run before the value is substituted again, or the longer title would be
        // typed.
        e.sku()._apply_ai_title_truncate_if_enabled();
        auto it = e.product_data.find("title_fetch_ok");
        // A missing title_fetch_ok lets the step go on; only a stored value that counts as false
        // skips it.
        if (it != e.product_data.end() && !value::truthy(*it)) {
            e.log("⏭️ 原标题获取失败或超时，跳过 AI 标题输入，保留页面原标题", LogLevel::Info);
            return StepResult::step_skipped;
        }
        // The truncation may have shortened the stored title: substitute again.
        value = resubstituted_value(e, c);
        const std::string t = text::trim(value);
        // Without this test an unfilled placeholder would be typed into the title as literal text,
        // replacing the title already on the page.
        if (t.empty() || AutomationEngine::_is_unresolved_placeholder(t)) {
            e.log("⏭️ 优化标题为空或未生成，跳过标题输入，保留页面原标题", LogLevel::Info);
            return StepResult::step_skipped;
        }
    }
    if (name == "主图视频-输入视频链接" && !e._main_slide_video_cos_url_ready()) {
        // Dismissed before failing, so that the step does not leave the link dialog open.
        e.images()._dismiss_main_slide_video_url_modal(true);
        e.log("❌ 【主图视频-输入视频链接】COS URL 未就绪（上传失败或未生成），跳过填入", LogLevel::Error);
        return StepResult::failed;
    }
    if (name == "输入图片URL") {
        // Must come before the substitution: it may supply the URLs that the value's placeholder
        // refers to, and the value prepared by the dispatcher was made before that.
        const bool ready = e.images()._ensure_uploaded_image_urls_ready("输入图片URL");
        value = resubstituted_value(e, c);
        const std::string t = text::trim(value);
        if (!ready && AutomationEngine::_is_unresolved_placeholder(t)) {
            e.log("❌ 【输入图片URL】无可用主图 URL（图床上传失败且货源页原图链接也未采集到）", LogLevel::Error);
            return StepResult::failed;
        }
        auto urls = e.product_data.find("uploaded_image_urls");
        // Null, an empty list and a blank text all count as having no URLs. This is tested apart
        // from the value, so a step with some other text still fails when no URLs are stored.
        const bool no_urls = urls == e.product_data.end() || urls->is_null() || (urls->is_array() && urls->empty()) ||
                             (urls->is_string() && text::trim(urls->get<std::string>()).empty());
        if (no_urls || t.empty() || AutomationEngine::_is_unresolved_placeholder(t)) {
            e.log("❌ 【输入图片URL】无图床 URL（请先完成主图处理并上传图床，或确保采集步骤已取得货源原图链接）",
                  LogLevel::Error);
            return StepResult::failed;
        }
        return generic_entry(e, c, value);
    }
    if (name == "详情页优化-清空并输入6张主图" || name == "详情页优化-清空并输入主图") {
        auto& img = e.images();
        const std::string mode = e._get_detail_optimize_mode();
        std::optional<std::string> html;
        if (mode == "custom")
            html = img._build_detail_page_custom_html();
        else if (mode == "original")
            html = img._build_detail_page_keep_original_html();
        else if (mode == "xiangji")
            html = img._build_detail_page_xiangji_from_editor_html();
        else
            html = img._build_detail_page_simple_html();
        // Only this mode has a way down: if the stored list holds at least one URL that is not
        // blank, the simple main-image page is built instead. A failed custom or original page
        // goes straight to the failure below.
        if (mode == "xiangji" && !html) {
            bool any_url = false;
            if (auto it = e.product_data.find("uploaded_image_urls"); it != e.product_data.end() && it->is_array())
                for (const Json& u : *it) any_url = any_url || !text::trim(value::text(u)).empty();
            if (any_url) {
                e.log("⚠️ 象寄详情（源码插图）未生成完整 HTML；全托管等场景常无 1688 式详情块，已自动降级为「最多 6 张主图纵向拼接 + 象寄」写入详情。",
                      LogLevel::Warning);
                html = img._build_detail_page_simple_html();
            } else {
                e.log("❌ 象寄详情失败且无图床主图可降级，请检查详情源码或先完成主图上传/采集链接。", LogLevel::Error);
            }
        }
        if (!html) {
            e.log("❌ 详情页源码HTML构建失败", LogLevel::Error);
            return StepResult::failed;
        }
        return write_detail_html(e, c, html);
    }
    if (name == "详情页优化-输入文本和插入图片") {
        const auto html = e.images()._process_detail_page_optimization(c.record());
        if (!html) {
            e.log("❌ 详情页优化处理失败", LogLevel::Error);
            return StepResult::failed;
        }
        return write_detail_html(e, c, html);
    }
    return generic_entry(e, c, value);
}

// Meant for optional settings: an empty, unresolved, unreadable or non-positive value is passed
// over with ok, so it does not stop the flow. A value that is accepted but cannot be entered is a
// failure.
StepResult value_only_entry_action(AutomationEngine& e, const StepCall& c) {
    const std::string& value = c.action_value;
    const Json& r = c.record();
    // An empty value or an unresolved placeholder (trimmed test, so " {x}" counts too) means the
    // setting was left empty.
    if (value.empty() || AutomationEngine::_is_unresolved_placeholder(value)) {
        e.log("⏭️ 【" + c.step_name + "】配置未填写或变量为空，跳过输入", LogLevel::Info);
        return StepResult::ok;
    }
    if (step_flag(r, "skip_if_zero_numeric")) {
        // The changed text is for the test alone: "1,5" is checked as 1.5, but the field receives
        // "1,5" as given.
        const std::string t = text::replace_all(text::trim(value), ",", ".");
        const auto n = value::to_number(Json(t));
        if (!n) {
            e.log("⚠️ 【" + c.step_name + "】须为数字且 > 0，无法解析 '" + shown_value(c, value, 100) + "'，已跳过写入", LogLevel::Warning);
            return StepResult::ok;
        }
        // The isfinite test is needed for NaN, for which "<= 0" is false and which would otherwise
        // pass as a positive number.
        if (!std::isfinite(*n) || *n <= 0) {
            e.log("⏭️ 【" + c.step_name + "】须为正数且不得为 0，当前为 '" + shown_value(c, value, 100) + "'，已跳过写入", LogLevel::Warning);
            return StepResult::ok;
        }
    }
    e.log("📝 将要输入: " + shown_value(c, value, 100), LogLevel::Info);
    bool ok;
    if (AutomationEngine::_step_uses_ant_controlled_input(r, c.step_name)) {
        e.log("🔧 使用 Ant/Vue 受控输入写入（value setter + input/change）", LogLevel::Info);
        ok = e.dom_probes()._fill_ant_controlled_input_try_locators(c.locator, c.fallback_locator, value, c.wait);
    } else {
        ok = input_into(e, locator_of(c.locator, c.locator_type), value, c.wait, types_a_secret(c));
        if (!ok && !c.fallback_locator.empty()) {
            e.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
            // The fallback goes in whole, not split at "|": in XPath that sign joins alternatives,
            // so one search covers them together.
            ok = input_into(e, Locator::by_xpath(c.fallback_locator), value, c.wait, types_a_secret(c));
        }
    }
    if (ok) {
        e.log("✅ 输入成功: " + shown_value(c, value, 50), LogLevel::Success);
        return StepResult::ok;
    }
    e.log("❌ 输入失败", LogLevel::Error);
    return StepResult::failed;
}

}  // namespace

// ------------------------------------------------------------------------------------ translate

bool AutomationEngine::_click_one_key_translate_button(const std::string& locator, const std::string& fallback_locator,
                                                      double wait_time) {
    // Finds the button, clicks it and looks for the menu it opens. The result tells whether a
    // click went through; a menu that does not show up is a warning, not a failure.
    auto d = driver();
    auto b = browser;
    if (d == nullptr || !b) {
        log("❌ 浏览器未就绪", LogLevel::Error);
        return false;
    }
    // Whole seconds between 3 and 10: 4.7 gives 4, 0 gives 3, 60 gives 10, and NaN or infinity
    // gives 3. The limit applies afresh to each locator and each panel, so the whole call can take
    // several times as long.
    const double limit = std::clamp(std::floor(std::isfinite(wait_time) ? wait_time : 3.0), 3.0, 10.0);
    std::vector<std::string> targets;
    for (const std::string& t : {locator, fallback_locator})
        if (!text::trim(t).empty()) targets.push_back(t);
    // The built-in locator is used when both given ones are blank; it is not tried after they
    // fail.
    if (targets.empty())
        targets.push_back("//button[contains(@class,'translation-btn') and .//span[normalize-space()='一键翻译']]");

    bool clicked = false;
    for (const std::string& xpath : targets) {
        // Wait for a displayed, enabled match.
        std::optional<Element> target;
        const double deadline = clock_->now() + limit;
        while (true) {
            b->_check_abort();
            auto found = d->find(webdriver::By::xpath(xpath));
            if (found) {
                auto shown = found->displayed();
                auto enabled = found->enabled();
                // A query that fails counts as not ready, and the element is looked up again in
                // the next round, so one replaced by a redraw does no harm. Only the first match
                // of the XPath is examined.
                if (shown && *shown && enabled && *enabled) {
                    target = *found;
                    break;
                }
            }
            // Tested after the look, so each locator gets at least one.
            if (clock_->now() >= deadline) break;
            pause_plain(0.2);
        }
        if (!target) continue;
        (void)d->execute("arguments[0].scrollIntoView({block:'center', inline:'nearest'});", {webdriver::Arg(*target)});
        pause_plain(0.12);
        // The real click comes first. The script click is sent straight to the element, so it
        // works even where something covers the button; if both fail, the next locator is tried.
        if (target->click()) {
            clicked = true;
        } else if (d->execute("arguments[0].click();", {webdriver::Arg(*target)})) {
            clicked = true;
        }
        if (clicked) break;
    }
    if (!clicked) {
        log("❌ 未找到「一键翻译」按钮", LogLevel::Error);
        return false;
    }
    pause_plain(0.35);
    // Three possible forms of the opened menu, tested one after another; the first one found is
    // enough.
    for (const char* panel : {"//div[contains(@class,'panel-language-title')]", "//ul[contains(@class,'dropdown-con')]",
                              "//div[contains(@class,'ant-dropdown') and not(contains(@class,'ant-dropdown-hidden'))]"}) {
        if (b->element_exists(panel, limit, "xpath")) {
            log("  ✅ 一键翻译菜单/面板已展开", LogLevel::Success);
            return true;
        }
    }
    log("  ⚠️ 已点击一键翻译，但未检测到展开菜单（继续后续步骤）", LogLevel::Warning);
    return true;
}

// ------------------------------------------------------------------------------------ registration

void register_click_input_actions(AutomationEngine& engine) {
    // The handlers keep a plain pointer to the engine, so it must stay at the same address for as
    // long as they can be called. Registering with replace set lets this run again, or over
    // earlier handlers, without being refused.
    auto& table = engine.action_table();
    AutomationEngine* e = &engine;
    table.add("点击", [e](const StepCall& c) { return click_action(*e, c); }, true);
    table.add("输入文本", [e](const StepCall& c) { return text_entry_action(*e, c); }, true);
    table.add("有值才输入文本", [e](const StepCall& c) { return value_only_entry_action(*e, c); }, true);
    // The pointer operations of the action 悬停并点击.
    engine.pointer_ops.hover = [e](const std::string& xpath, double wait) {
        auto b = e->browser;
        return b && b->hover_element(Locator::by_xpath(xpath), wait);
    };
    engine.pointer_ops.click = [e](const std::string& xpath, double wait, int attempts) {
        auto b = e->browser;
        return b && b->click_element(Locator::by_xpath(xpath), wait, false, attempts);
    };
}

void register_generic_actions(AutomationEngine& engine) {
    // Words not registered before take their place in the table's order from the order of these
    // calls.
    register_click_input_actions(engine);
    register_reading_actions(engine);
    register_wait_script_actions(engine);
    register_loop_actions(engine);
}

}  // namespace quorrel::engine
