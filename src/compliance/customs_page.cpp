#include "compliance/customs_page.h"

#include "compliance/customs_dialog_scripts.h"
#include "compliance/customs_scripts.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

namespace quorrel::compliance {

using webdriver::By;
namespace keys = webdriver::keys;

namespace {

constexpr const char* kOpenButtonXPaths[] = {
    "//button[contains(@class,'ant-btn-primary') and .//span[normalize-space(.)='添加海关监管']]",
    "//button[.//span[contains(normalize-space(.),'添加海关监管')]]",
};

constexpr const char* kFooterPrimaryOk =
    "//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')][.//span[normalize-space()='确定']]";
constexpr const char* kFooterPrimaryOkSelf =
    "//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')][normalize-space(.)='确定']";
constexpr const char* kVisibleWrapOk =
    "//div[contains(@class,'ant-modal-wrap')][not(contains(@class,'ant-modal-wrap-hidden'))][.//div[contains(@class,'ant-modal-title') "
    "and contains(normalize-space(.),'海关监管')]]//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')]"
    "[.//span[normalize-space()='确定']]";

constexpr const char* kInHiddenWrap = "var w = arguments[0].closest('.ant-modal-wrap'); return !!w && w.classList.contains('ant-modal-wrap-hidden');";
constexpr const char* kScrollCenter = "arguments[0].scrollIntoView({block: 'center'});";
constexpr const char* kScriptClick = "arguments[0].click(); return true;";

}  // namespace

std::optional<Json> BrowserCustomsPage::run(const char* body, const std::vector<webdriver::Arg>& args) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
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

CustomsNextUnfilled BrowserCustomsPage::next_unfilled() {
    auto v = run(scripts::kNextUnfilled);
    return v ? CustomsNextUnfilled::from_json(*v) : CustomsNextUnfilled{};
}

CustomsFieldState BrowserCustomsPage::field_state(const std::string& label) {
    auto d = engine_.driver();
    return d ? fields_._customs_field_state_by_label_js(d.get(), label) : CustomsFieldState{};
}

bool BrowserCustomsPage::modal_element_visible() {
    auto d = engine_.driver();
    if (!d) return false;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    for (const std::string& xp :
         {CustomsFields::_customs_supervision_visible_modal_xpath(), CustomsFields::_customs_supervision_modal_xpath()}) {
        auto els = d->find_all(By::xpath(xp));
        if (!els) continue;
        for (const auto& el : *els) {
            if (!CustomsFields::is_displayed(el)) continue;
            auto hidden = d->execute(kInHiddenWrap, {el});
            return !(hidden && hidden->truthy());
        }
    }
    return false;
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
    auto d = engine_.driver();
    if (!d) return Json{{"ok", false}, {"reason", "no-modal"}};
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const std::string script = std::string(scripts::kPrelude) + scripts::kDialogPrelude + scripts::kInlineLengthParts +
                               scripts::kInlineLengthOnce;
    auto r = d->execute(script, {length_cm});
    if (!r) throw std::runtime_error(r.error().message);
    return r->json();
}

bool BrowserCustomsPage::click_centered(Session* d, const Element& el, double pause_before) {
    (void)d->execute(kScrollCenter, {el});
    fields_.pause(pause_before);
    if (el.click()) return true;
    auto r = d->execute(kScriptClick, {el});
    return r && r->truthy();
}

bool BrowserCustomsPage::click_open_button() {
    auto d = engine_.driver();
    if (!d) return false;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    for (const char* xp : kOpenButtonXPaths) {
        auto els = d->find_all(By::xpath(xp));
        if (!els) continue;
        for (const auto& el : *els) {
            if (!CustomsFields::is_displayed(el)) continue;
            if (!click_centered(d.get(), el, 0.08)) continue;
            fields_.pause(0.45);
            if (modal_element_visible() || modal_state().modalVisible) return true;
        }
    }
    return false;
}

bool BrowserCustomsPage::click_confirm_button() {
    auto d = engine_.driver();
    if (!d) return false;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const std::string content = CustomsFields::_customs_supervision_modal_xpath();
    std::optional<Element> button;
    for (const std::string& xp : {content + kFooterPrimaryOk, content + kFooterPrimaryOkSelf, std::string(kVisibleWrapOk)}) {
        auto els = d->find_all(By::xpath(xp));
        if (!els) continue;
        for (const auto& el : *els)
            if (CustomsFields::is_displayed(el)) {
                button = el;
                break;
            }
        if (button) break;
    }
    if (button) {
        auto disabled_attr = button->attribute("disabled");
        auto cls = button->attribute("class");
        auto aria = button->attribute("aria-disabled");
        const bool disabled = (disabled_attr && disabled_attr->has_value()) ||
                              (cls && cls->has_value() && text::contains(**cls, "ant-btn-disabled")) ||
                              (aria && aria->has_value() && (**aria == "true" || **aria == "1"));
        if (!disabled) {
            (void)d->execute(kScrollCenter, {*button});
            fields_.pause(0.05);
            if (button->click()) return true;
            if (auto r = d->execute(kScriptClick, {*button}); r && r->truthy()) return true;
        }
    }
    auto v = run(scripts::kConfirmClick);
    return v && v->is_boolean() && v->get<bool>();
}

void BrowserCustomsPage::press_escape() {
    auto d = engine_.driver();
    if (!d) return;
    if (body_ && body_session_.lock() == d && body_->send_keys(keys::Escape)) return;
    body_.reset();
    auto zero = engine_._dom_probe_zero_implicit_wait();
    if (auto body = d->find(By::css("body"))) {
        body_ = *body;
        body_session_ = d;
        (void)body->send_keys(keys::Escape);
    }
}

std::vector<std::pair<std::string, std::string>> BrowserCustomsPage::collect_filled_pairs() {
    std::vector<std::pair<std::string, std::string>> out;
    auto v = run(scripts::kCollectFilled);
    if (!v || !v->is_array()) return out;
    for (const auto& p : *v) {
        if (!p.is_object()) continue;
        const std::string l = text::trim(p.value("label", std::string())), val = text::trim(p.value("value", std::string()));
        if (!l.empty() && !val.empty()) out.emplace_back(l, val);
    }
    return out;
}

bool BrowserCustomsPage::logistics_modal_open() {
    auto v = run(scripts::kLogisticsModalOpen);
    return v && v->is_boolean() && v->get<bool>();
}

bool BrowserCustomsPage::fill_one_field(const std::string& label, const Json& rules, double op_deadline) {
    auto d = engine_.driver();
    return d && choice_._customs_fill_one_field_with_priority(d.get(), label, rules, op_deadline);
}

bool BrowserCustomsPage::clear_select_search(const std::string& label) {
    auto d = engine_.driver();
    return d && choice_._customs_clear_select_search_by_label(d.get(), label);
}

CustomsPickResult BrowserCustomsPage::pick_first_option(const std::string& label) {
    auto d = engine_.driver();
    if (!d) return {false, "", false, "no-modal"};
    return picks_._customs_modal_pick_option(d.get(), label, {}, true);
}

bool BrowserCustomsPage::config_option_in_modal(const std::string& label, const std::string& target) {
    auto d = engine_.driver();
    if (text::trim(target).empty()) return true;
    return d && choice_._customs_config_option_in_modal(d.get(), label, target);
}

}  // namespace quorrel::compliance
