/*
 * Reads and drives the customs dialog through the engine's current driver, with page scripts for
 * the questions and clicks or field helpers for the actions. Probes that go through run() get a
 * JSON answer or nothing, and nothing becomes an empty state or false, so a lost session looks
 * like a dialog that is not there. Two short-lived readings link the calls: moment() leaves field
 * states for the next fill_one_field(), and a successful fill leaves its label for the next
 * field_state(). They hold only while nothing else touches the page, so a new method here must
 * start by dropping them.
 */
#include "compliance/customs_page.h"
#include "compliance/page_lookup.h"

#include "compliance/customs_dialog_scripts.h"
#include "compliance/customs_scripts.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <utility>

namespace quorrel::compliance {

using webdriver::By;
namespace keys = webdriver::keys;

namespace {

// Tried in order: the primary button with exactly this text first, then a button whose text merely
// contains it.
constexpr const char* kOpenButtonXPaths[] = {
    "//button[contains(@class,'ant-btn-primary') and .//span[normalize-space(.)='添加海关监管']]",
    "//button[.//span[contains(normalize-space(.),'添加海关监管')]]",
};

// Starts with // because click_confirm_button() appends it to the modal's own XPath, which keeps
// the search below that modal. The second form compares the whole button's text, for a label that
// does not sit in a span of its own.
constexpr const char* kFooterPrimaryOk =
    "//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')][.//span[normalize-space()='确定']]";
constexpr const char* kFooterPrimaryOkSelf =
    "//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')][normalize-space(.)='确定']";
// Stands alone instead of being appended: it finds the modal by its title and leaves out wraps
// that carry the hidden class.
constexpr const char* kVisibleWrapOk =
    "//div[contains(@class,'ant-modal-wrap')][not(contains(@class,'ant-modal-wrap-hidden'))][.//div[contains(@class,'ant-modal-title') "
    "and contains(normalize-space(.),'海关监管')]]//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')]"
    "[.//span[normalize-space()='确定']]";

constexpr const char* kScrollCenter = "arguments[0].scrollIntoView({block: 'center'});";
constexpr const char* kScriptClick = "arguments[0].click(); return true;";

}  // namespace

void BrowserCustomsPage::forget() {
    read_filled_.reset();
    looked_fields_.clear();
}

// The preludes go before the body because the bodies call helpers such as __cd_modal that must
// already be defined. Callers cannot tell a missing driver from a failed script, as both give
// nullopt.
std::optional<Json> BrowserCustomsPage::run(const char* body, const std::vector<webdriver::Arg>& args) {
    forget();
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    // Held in a named variable so that it lasts until the script has run; as a bare temporary it
    // would end at once.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const std::string script = std::string(scripts::kDialogPrelude) + scripts::kInlineLengthParts + body;
    auto v = fields_.run_script(d.get(), script.c_str(), args);
    if (!v) return std::nullopt;
    return v->json();
}

CustomsModalState BrowserCustomsPage::modal_state() {
    auto v = run(scripts::kModalState);
    return v ? CustomsModalState::from_json(*v) : CustomsModalState{};
}

std::optional<CustomsMoment> BrowserCustomsPage::moment() {
    // Each probe body ends in its own return, so each is wrapped in a function and the last script
    // calls them. One round trip then gives state, next field, fields and tax code as of the same
    // instant, where separate probes could straddle a render.
    static const std::string body = std::string("function __cq_m_state() {") + scripts::kModalState +
                                    "}\nfunction __cq_m_next() {" + scripts::kNextUnfilled +
                                    "}\nfunction __cq_m_field() {" + scripts::kFieldState +
                                    "}\nfunction __cq_m_tax() {" + scripts::kTaxCodeVisible + "}\n" + scripts::kMoment;
    auto v = run(body.c_str(), {CustomsFields::_customs_supervision_modal_xpath()});
    // An answer without a state counts as no look at all, while the other parts may be absent and
    // fall back to empty values.
    if (!v || !v->is_object() || !v->contains("state")) return std::nullopt;
    CustomsMoment m;
    m.state = CustomsModalState::from_json((*v)["state"]);
    m.next = CustomsNextUnfilled::from_json(v->value("next", Json::object()));
    for (const auto& f : v->value("fields", Json::array())) {
        if (!f.is_object()) continue;
        const std::string label = f.value("label", std::string());
        if (label.empty()) continue;
        // emplace keeps the first entry when two fields share a label, so a later duplicate does
        // not replace it.
        m.fields.emplace(label, CustomsFieldState{f.value("filled", false), text::trim(f.value("value", std::string()))});
    }
    if (auto t = v->find("taxVisible"); t != v->end() && t->is_boolean()) m.taxVisible = t->get<bool>();
    // Must stay after run(), which clears this map on entry.
    looked_fields_ = m.fields;
    return m;
}

CustomsNextUnfilled BrowserCustomsPage::next_unfilled() {
    auto v = run(scripts::kNextUnfilled);
    return v ? CustomsNextUnfilled::from_json(*v) : CustomsNextUnfilled{};
}

CustomsFieldState BrowserCustomsPage::field_state(const std::string& label) {
    looked_fields_.clear();
    // Takes the label and empties it in one step, so the shortcut serves one question, and a
    // question about another field drops it as well. The shortcut reports filled with an empty
    // value; a caller that needs the text has to ask again.
    const auto just_read = std::exchange(read_filled_, std::nullopt);
    if (just_read && *just_read == label) return {true, ""};
    auto d = engine_.driver();
    return d ? fields_._customs_field_state_by_label_js(d.get(), label) : CustomsFieldState{};
}

std::vector<CustomsFieldState> BrowserCustomsPage::field_states(const std::vector<std::string>& labels) {
    forget();
    auto d = engine_.driver();
    // The result has one entry per label in the same order, even with no driver, so callers can
    // index it by label position.
    if (!d || labels.empty()) return std::vector<CustomsFieldState>(labels.size());
    Json trimmed = Json::array();
    for (const auto& l : labels) trimmed.push_back(text::trim(l));
    static const std::string script = std::string("function __cq_state() {") + scripts::kFieldState +
                                      "}\nreturn arguments[0].map(function (l) { return __cq_state(l); });";
    auto zero = engine_._dom_probe_zero_implicit_wait();
    auto v = fields_.run_script(d.get(), script.c_str(), {trimmed});
    std::vector<CustomsFieldState> out(labels.size());
    if (!v) return out;
    const auto items = v->items();
    // Stops at the shorter of the two lists: with three labels and two answers, the third entry
    // keeps its default state.
    for (size_t i = 0; i < out.size() && i < items.size(); ++i)
        if (items[i].is_record()) out[i] = {items[i]["filled"].truthy(), text::trim(items[i]["value"].text())};
    return out;
}

bool BrowserCustomsPage::modal_element_visible() {
    forget();
    auto d = engine_.driver();
    if (!d) return false;
    // Uses its own helper instead of the dialog prelude, so it calls the driver directly and not
    // through run(). The list puts the visible-modal XPath before the general one.
    static const std::string script = std::string(scripts::kDisplayedFn) + scripts::kFirstShownOutsideHiddenWrap;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    auto r = d->execute(script, {Json::array({CustomsFields::_customs_supervision_visible_modal_xpath(),
                                              CustomsFields::_customs_supervision_modal_xpath()})});
    return r && r->truthy();
}

bool BrowserCustomsPage::modal_visible() {
    // The state probe's own visibility test, then the element test, in one page script.
    static const std::string body = std::string(scripts::kDisplayedFn) + "function __cq_m_shown() {" +
                                    scripts::kFirstShownOutsideHiddenWrap +
                                    "}\nreturn !!__cd_modal(true, false) || __cq_m_shown(arguments[0]);";
    auto v = run(body.c_str(), {Json::array({CustomsFields::_customs_supervision_visible_modal_xpath(),
                                             CustomsFields::_customs_supervision_modal_xpath()})});
    return v && v->is_boolean() && v->get<bool>();
}

// Tells a dialog on its way out from one that is open. The pattern wants a whole class ending in
// -leave: "ant-zoom-leave" matches, while "ant-zoom-leave-active" alone does not. No visible modal
// answers false, so false does not mean that the dialog is open.
bool BrowserCustomsPage::modal_closing() {
    static const char* const body = R"JS(
var c = __cd_modal(true, false);
if (!c) return false;
var leaving = function (n) {
  var k = n && n.className;
  if (k && typeof k !== 'string') k = k.baseVal;
  return /(^|\s)[\w-]+-leave(\s|$)/.test(String(k || ''));
};
if (leaving(c.closest('.ant-modal'))) return true;
// The mask's motion may end before the panel's: it is then marked hidden while the panel is
// still on its way out, and for a render or two after the panel's motion ended.
var root = c.closest('.ant-modal-root');
var mask = root && root.querySelector('.ant-modal-mask');
return leaving(mask) || /(^|\s)[\w-]+-mask-hidden(\s|$)/.test(String((mask && mask.className) || ''));
)JS";
    auto v = run(body);
    return v && v->is_boolean() && v->get<bool>();
}

bool BrowserCustomsPage::tax_code_element_visible() {
    auto v = run(scripts::kTaxCodeVisible, {CustomsFields::_customs_supervision_modal_xpath()});
    return v && v->is_boolean() && v->get<bool>();
}

bool BrowserCustomsPage::page_tax_code_ready() {
    auto v = run(scripts::kPageTaxReady);
    return v && v->is_boolean() && v->get<bool>();
}

bool BrowserCustomsPage::inline_length_only() {
    auto v = run(scripts::kInlineLengthOnlyProbe);
    return v && v->is_boolean() && v->get<bool>();
}

Json BrowserCustomsPage::fill_inline_length(const std::string& length_cm) {
    forget();
    auto d = engine_.driver();
    // A missing driver is reported in the same shape as a script answer, so callers check ok and
    // reason in one way.
    if (!d) return Json{{"ok", false}, {"reason", "no-modal"}};
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const std::string script = std::string(scripts::kPrelude) + scripts::kDialogPrelude + scripts::kInlineLengthParts +
                               scripts::kInlineLengthOnce;
    auto r = d->execute(script, {length_cm});
    // Unlike the probes, a failed script throws here, so the caller must be ready for an
    // exception.
    if (!r) throw std::runtime_error(r.error().message);
    return r->json();
}

bool BrowserCustomsPage::click_centered(Session* d, const Element& el, double pause_before) {
    (void)d->execute(kScrollCenter, {el});
    fields_.pause(pause_before);
    // The native click comes first; the script click is the way out when the driver refuses it,
    // for example because another element covers the button.
    if (el.click()) return true;
    auto r = d->execute(kScriptClick, {el});
    return r && r->truthy();
}

bool BrowserCustomsPage::click_open_button() {
    forget();
    auto d = engine_.driver();
    if (!d) return false;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    for (const char* xp : kOpenButtonXPaths) {
        auto els = d->find_all(By::xpath(xp));
        if (!els) continue;
        for (const auto& el : *els) {
            if (!CustomsFields::is_displayed(el)) continue;
            // A failed click moves on to the next candidate. A click that worked still counts only
            // once the dialog shows after the pause, so more than one button may be clicked in a
            // call.
            if (!click_centered(d.get(), el, 0.08)) continue;
            fields_.pause(0.45);
            // Either test is enough: the element test needs a shown element, the state probe goes
            // by the dialog script's own view.
            if (modal_element_visible() || modal_state().modalVisible) return true;
        }
    }
    return false;
}

bool BrowserCustomsPage::click_confirm_button() {
    forget();
    auto d = engine_.driver();
    if (!d) return false;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const std::string content = CustomsFields::_customs_supervision_modal_xpath();
    static const std::string script = std::string(scripts::kDisplayedFn) + scripts::kFirstShownButton;
    auto found = d->execute(script, {Json::array({content + kFooterPrimaryOk, content + kFooterPrimaryOkSelf,
                                                  std::string(kVisibleWrapOk)})});
    // A disabled button is not clicked here; like a missing one, it leads to the confirm script
    // below.
    if (found && found->is_record() && !found->operator[]("disabled").truthy()) {
        if (auto button = found->operator[]("el").element()) {
            (void)d->execute(kScrollCenter, {*button});
            fields_.pause(0.05);
            // True means that a click was delivered, not that the dialog accepted the values or
            // closed.
            if (button->click()) return true;
            if (auto r = d->execute(kScriptClick, {*button}); r && r->truthy()) return true;
        }
    }
    auto v = run(scripts::kConfirmClick);
    return v && v->is_boolean() && v->get<bool>();
}

void BrowserCustomsPage::press_escape() {
    forget();
    fields_.press_escape();
}

std::vector<CustomsFilledField> BrowserCustomsPage::collect_filled_fields() {
    std::vector<CustomsFilledField> out;
    auto v = run(scripts::kCollectFilled);
    if (!v || !v->is_array()) return out;
    for (const auto& p : *v) {
        if (!p.is_object()) continue;
        CustomsFilledField f{text::trim(p.value("label", std::string())), text::trim(p.value("value", std::string())), {}};
        // Pairs with a blank label or value are left out, so each entry returned has both.
        if (f.label.empty() || f.value.empty()) continue;
        for (const auto& o : p.value("shown", Json::array()))
            if (o.is_string() && !text::trim(o.get<std::string>()).empty()) f.shown_options.push_back(text::trim(o.get<std::string>()));
        out.push_back(std::move(f));
    }
    return out;
}

bool BrowserCustomsPage::logistics_modal_open() {
    auto v = run(scripts::kLogisticsModalOpen);
    return v && v->is_boolean() && v->get<bool>();
}

bool BrowserCustomsPage::fill_one_field(const std::string& label, const Json& rules, double op_deadline) {
    std::optional<CustomsFieldState> looked;
    // Copied out before forget() empties the map. The lookup uses the cleaned label, so a label
    // that differs only in what the cleaning removes still finds its state.
    if (auto it = looked_fields_.find(CustomsFields::_customs_clean_field_label(label)); it != looked_fields_.end())
        looked = it->second;
    forget();
    auto d = engine_.driver();
    // A field is answered filled only right after its state read filled (every path that
    // answers true ends with that reading).
    const bool filled = d && choice_._customs_fill_one_field_with_priority(d.get(), label, rules, op_deadline,
                                                                             looked ? &*looked : nullptr);
    // Set last, because forget() above would erase it; after a failed fill it stays empty and the
    // next question reads the page.
    if (filled) read_filled_ = label;
    return filled;
}

bool BrowserCustomsPage::clear_select_search(const std::string& label) {
    forget();
    auto d = engine_.driver();
    return d && choice_._customs_clear_select_search_by_label(d.get(), label);
}

CustomsPickResult BrowserCustomsPage::pick_first_option(const std::string& label) {
    forget();
    auto d = engine_.driver();
    if (!d) return {false, "", false, "no-modal"};
    // No keywords plus the pick-first flag: any value the field shows afterwards is accepted.
    return picks_._customs_modal_pick_option(d.get(), label, {}, true);
}

bool BrowserCustomsPage::config_option_in_modal(const std::string& label, const std::string& target) {
    forget();
    auto d = engine_.driver();
    // An empty target sets no demand on the options, so the answer is true even without a driver.
    if (text::trim(target).empty()) return true;
    return d && choice_._customs_config_option_in_modal(d.get(), label, target);
}

}  // namespace quorrel::compliance
