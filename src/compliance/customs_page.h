#pragma once
// The customs dialog's page in the run's browser: CustomsPage answered by page scripts and
// element tests over the engine's current WebDriver session.
#include "compliance/customs_choice.h"
#include "compliance/customs_dialog.h"

namespace quorrel::compliance {

class BrowserCustomsPage final : public CustomsPage {
public:
    BrowserCustomsPage(AutomationEngine& engine, CustomsFields& fields, CustomsPicks& picks, CustomsChoice& choice)
        : engine_(engine), fields_(fields), picks_(picks), choice_(choice) {}

    bool has_driver() override { return engine_.driver() != nullptr; }
    CustomsModalState modal_state() override;
    CustomsNextUnfilled next_unfilled() override;
    CustomsFieldState field_state(const std::string& label) override;
    std::vector<CustomsFieldState> field_states(const std::vector<std::string>& labels) override;
    bool modal_element_visible() override;
    bool modal_visible() override;
    bool modal_closing() override;
    bool tax_code_element_visible() override;
    bool page_tax_code_ready() override;
    bool inline_length_only() override;
    Json fill_inline_length(const std::string& length_cm) override;
    bool click_open_button() override;
    bool click_confirm_button() override;
    void press_escape() override;
    std::vector<CustomsFilledField> collect_filled_fields() override;
    bool logistics_modal_open() override;
    bool fill_one_field(const std::string& label, const Json& rules, double op_deadline) override;
    bool clear_select_search(const std::string& label) override;
    CustomsPickResult pick_first_option(const std::string& label) override;
    bool config_option_in_modal(const std::string& label, const std::string& target) override;
    std::optional<CustomsMoment> moment() override;

private:
    // Drops what the last reading left for the question right after it (any page action does).
    void forget();
    // A dialog script (both preludes) with the implicit wait at 0; none on any failure.
    std::optional<Json> run(const char* body, const std::vector<webdriver::Arg>& args = {});
    // Scrolls an element to the centre and clicks it (natively, else by script).
    bool click_centered(Session* d, const Element& el, double pause_before);

    AutomationEngine& engine_;
    // The field that fill_one_field has just read filled: the state question that follows at
    // once is answered from that reading (taken once; any other question drops it).
    std::optional<std::string> read_filled_;
    // The field states of the last moment's look, kept until the next page action: a fill that
    // follows the look at once starts from them instead of reading its field again.
    std::map<std::string, CustomsFieldState> looked_fields_;
    CustomsFields& fields_;
    CustomsPicks& picks_;
    CustomsChoice& choice_;
};

}  // namespace quorrel::compliance
