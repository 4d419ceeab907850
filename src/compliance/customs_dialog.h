#pragma once
// The customs dialog's state and waits, and its confirmation. Every question put to the page
// goes through CustomsPage (one page script or element test per call), so the decisions here
// (ready test, await windows, post-length gate, cooldown, waits) run the same over a fake page
// and the engine's clock. Per-product state lives in the engine's product record under the
// keys below; times there are the engine clock's monotonic seconds.
#include "compliance/customs_fields.h"
#include "compliance/customs_picks.h"
#include "engine/automation_engine.h"
#include "foundation/json_util.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::compliance {

namespace customs_keys {
inline constexpr const char* EXPECT_MODAL = "_expect_customs_modal";
inline constexpr const char* PREFLIGHT_QUICK = "_customs_preflight_quick";
inline constexpr const char* INLINE_LENGTH_FLOW = "_customs_inline_length_flow";
inline constexpr const char* AFTER_LENGTH_GATE_UNTIL = "_customs_after_length_gate_until";
inline constexpr const char* SELECT_FILLED_AFTER_LENGTH = "_customs_select_filled_after_length";
inline constexpr const char* AWAIT_NEXT_FIELD_UNTIL = "_customs_await_next_field_until";
inline constexpr const char* DROPDOWN_FILL_COUNT = "_customs_dropdown_fill_count";
inline constexpr const char* LAST_FIELD_FILL_MONO = "_customs_last_field_fill_mono";
inline constexpr const char* CONFIRM_COOLDOWN_UNTIL = "_customs_confirm_cooldown_until";
inline constexpr const char* FINISH_LOGGED = "_customs_finish_logged";
inline constexpr const char* FIELD_FAIL_STREAK = "_customs_field_fail_streak";
inline constexpr const char* OPTS_CACHE = "_customs_modal_opts_cache";
}  // namespace customs_keys

struct CustomsModalState {
    bool modalVisible = false;
    bool hasTaxCodeField = false;
    bool taxReady = false;
    std::vector<std::string> fieldLabels;
    std::vector<std::string> unfilledLabels;
    int unfilledCount = 0;
    std::string firstLabel;
    // Labelled rows of the dialog's form: its fields, the tax-code row and the length row.
    int formRows = 0;
    // Whether the dialog's form has mounted: a first labelled row shows.
    bool form_shown() const { return formRows > 0 || !fieldLabels.empty() || hasTaxCodeField; }
    // The probe's answer as a record; anything that is not a record gives the empty state.
    static CustomsModalState from_json(const Json& j);
};

struct CustomsNextUnfilled {
    bool hasEmpty = false;
    std::string label;
    int emptyCount = 0;
    static CustomsNextUnfilled from_json(const Json& j);
};

// One moment's answers to the state, next-unfilled and field questions and the tax code's
// element test, asked of the page together.
struct CustomsMoment {
    CustomsModalState state;
    CustomsNextUnfilled next;
    std::map<std::string, CustomsFieldState> fields;  // by cleaned label, those the state names
    std::optional<bool> taxVisible;                   // asked only while the state's tax code is not ready
};

// A chosen select of the dialog: its row label, its value and the enabled options its dropdown
// has rendered so far (a part of them at most, none before its first opening).
struct CustomsFilledField {
    std::string label;
    std::string value;
    std::vector<std::string> shown_options;
};

// What the dialog work asks of the page. The browser implementation answers every probe with
// its empty answer when the browser is missing or a script fails.
class CustomsPage {
public:
    virtual ~CustomsPage() = default;
    virtual bool has_driver() = 0;
    virtual CustomsModalState modal_state() = 0;
    virtual CustomsNextUnfilled next_unfilled() = 0;
    virtual CustomsFieldState field_state(const std::string& label) = 0;
    // The states of several fields read at one moment, in the order given (by default one
    // question per field; the browser answers all of them at once).
    virtual std::vector<CustomsFieldState> field_states(const std::vector<std::string>& labels) {
        std::vector<CustomsFieldState> out;
        for (const auto& l : labels) out.push_back(field_state(l));
        return out;
    }
    // The element test of visibility (visible-wrap XPath, then content XPath).
    virtual bool modal_element_visible() = 0;
    // Whether the dialog shows: the state probe's visibility, else the element test (the
    // browser asks both in one script).
    virtual bool modal_visible() { return modal_state().modalVisible || modal_element_visible(); }
    // Whether the dialog shown is in its closing motion (it took a 确定 and is on its way out).
    virtual bool modal_closing() { return false; }
    // The loose element test of the dialog's tax code (a digit suffices).
    virtual bool tax_code_element_visible() = 0;
    virtual bool page_tax_code_ready() = 0;
    virtual bool inline_length_only() = 0;
    // The inline length script's answer {ok, reason | value}; throws on a script error.
    virtual Json fill_inline_length(const std::string& length_cm) = 0;
    // Clicks one 添加海关监管 button after another until the dialog shows.
    virtual bool click_open_button() = 0;
    // One click of the footer's 确定 (element, else page script); false when nothing was clicked.
    virtual bool click_confirm_button() = 0;
    virtual void press_escape() = 0;
    // The filled selects: label, value and the options each one's own dropdown has rendered so far.
    virtual std::vector<CustomsFilledField> collect_filled_fields() = 0;
    virtual bool logistics_modal_open() = 0;
    // Field work: one field by its decision, the search clearing, an element pick of the first
    // option, the option-in-dialog test.
    virtual bool fill_one_field(const std::string& label, const Json& rules, double op_deadline) = 0;
    virtual bool clear_select_search(const std::string& label) = 0;
    virtual CustomsPickResult pick_first_option(const std::string& label) = 0;
    virtual bool config_option_in_modal(const std::string& label, const std::string& target) = 0;
    // All of a moment's questions in one go; none when the page asks them one at a time (or the
    // look failed), and the reading then asks each question on its own.
    virtual std::optional<CustomsMoment> moment() { return std::nullopt; }
};

// One moment's look at the dialog: the state probe, the next-unfilled probe and field states,
// each asked of the page at most once and only when needed. A reading is only good until the
// next pause or page action; after one, take a new reading.
class CustomsReading {
public:
    explicit CustomsReading(CustomsPage& page, const CustomsModalState* state = nullptr) : page_(&page) {
        if (state) state_ = *state;
    }
    const CustomsModalState& state();
    const CustomsNextUnfilled& next();
    const CustomsFieldState& field(const std::string& label);
    // The loose element test of the dialog's tax code (as CustomsPage::tax_code_element_visible).
    bool tax_code_visible();

private:
    // The page's whole look at this moment, taken at the first question (once).
    void look();

    CustomsPage* page_;
    bool looked_ = false;
    std::optional<bool> tax_visible_;
    std::optional<CustomsModalState> state_;
    std::optional<CustomsNextUnfilled> next_;
    std::map<std::string, CustomsFieldState> fields_;
};

class CustomsDialog {
public:
    static constexpr double CUSTOMS_AWAIT_NEXT_DROPDOWN_SEC = 3.5;
    static constexpr double CUSTOMS_MIN_AFTER_DROPDOWN_FILL_SEC = 0.85;
    static constexpr double CUSTOMS_CONFIRM_VERIFY_DELAY_SEC = 0.28;
    static constexpr double CUSTOMS_CONFIRM_RETRY_COOLDOWN_SEC = 1.2;
    static constexpr double CUSTOMS_POST_LENGTH_SELECT_WAIT_SEC = 30.0;
    static constexpr double CUSTOMS_POST_LENGTH_WAIT_SEC = 28.0;

    CustomsDialog(AutomationEngine& engine, CustomsPage& page) : engine_(engine), page_(page) {}

    CustomsPage& page() { return page_; }
    AutomationEngine& engine() { return engine_; }

    // ---- product-record state ----
    double now();
    // A stop-aware pause: a stopped run raises AutomationAborted.
    void pause(double seconds);
    bool flag(const char* key) const;
    double number(const char* key) const;  // 0 when absent
    void set(const char* key, const Json& value);
    void drop(const char* key);
    void _customs_arm_post_length_confirm_gate();
    void _customs_clear_post_length_confirm_gate();

    // ---- probes ----
    CustomsModalState _customs_modal_state_js() { return page_.modal_state(); }
    std::vector<std::string> _customs_modal_field_labels();
    CustomsNextUnfilled _customs_js_next_unfilled() { return page_.next_unfilled(); }
    bool _customs_modal_still_visible();
    // Whether the look that closed a field's fill saw the dialog (taken once): the fill loop's
    // next visibility test, which follows with nothing done in between, needs no look of its own.
    bool take_seen_shown() { return std::exchange(seen_shown_, false); }
    void forget_seen_shown() { seen_shown_ = false; }
    bool _customs_modal_detected() { return _customs_modal_still_visible(); }
    bool _customs_modal_effectively_visible() { return _customs_modal_still_visible(); }
    bool _customs_has_pending_selects();
    bool _customs_modal_tax_code_visible() { return page_.tax_code_element_visible(); }
    bool _customs_tax_code_ready();
    static std::vector<std::string> _customs_pending_labels_from_state(const CustomsModalState& s);
    std::string _customs_resolve_next_field_label(const CustomsModalState* state = nullptr);
    bool _customs_page_tax_code_ready_no_modal();

    // ---- waits ----
    // "modal", "page_tax" or "timeout".
    std::string _customs_wait_modal_or_page_tax(double max_sec = 8.0);
    // Waits (every 0.12 s, at most max_sec) until the dialog's form shows a first labelled row:
    // a busy page draws the dialog's frame long before its form. False when the dialog is gone
    // or the time is up.
    bool _customs_wait_form_shown(double max_sec);
    // Waits (every 0.12 s, at most `timeout`, at least 1 s) until the form's field count held
    // for the settle time: true then, and `settled_labels` (when given) receives the field labels
    // of that last look (trimmed, as _customs_modal_field_labels). At the time-out: true when the
    // form shows any field, with `settled_labels` left empty.
    bool _wait_customs_modal_form_stable(double timeout = 4.5, double settle_sec = 0.8,
                                         std::vector<std::string>* settled_labels = nullptr);
    bool _customs_wait_dropdown_after_inline_length(double max_sec = 2.0);

    // ---- inline length, opening, skip ----
    std::string _customs_length_cm_for_inline_step();
    bool _customs_modal_is_inline_length_only() { return page_.has_driver() && page_.inline_length_only(); }
    bool _customs_fill_inline_length_if_needed();
    bool _try_open_customs_supervision_modal() { return page_.has_driver() && page_.click_open_button(); }
    bool _customs_soft_skip(const std::string& detail);
    void _customs_log_page_tax_direct_success();

    // ---- confirmation ----
    void _customs_mark_customs_field_just_filled();
    void _customs_arm_await_next_dropdown_after_fill();
    void _customs_mark_dropdown_filled_after_length();
    bool _customs_idle_no_more_dropdowns();
    bool _customs_ready_to_confirm();
    // True when confirmed and closed; false stands for "nothing" (never a failure answer).
    bool _try_finish_customs_modal();
    bool _confirm_customs_modal_when_tax_ready();
    bool _click_customs_modal_confirm();
    bool _wait_and_verify_customs_modal_closed();
    bool _customs_try_finish_no_dropdown_modal();
    void _customs_log_config_mismatches(const Json& rules);
    void log_config_mismatches(CustomsReading& r, const Json& rules);

    // ---- operations beside the fill's own flow ----
    bool _verify_customs_closed_or_fail();
    bool _ensure_customs_modal_closed(double max_wait = 8.0);
    bool _customs_modal_values_match_rules(const Json& rules);
    // "tax_ready", "has_unfilled", "stopped" or "idle".
    std::string _wait_customs_after_field_change(const std::function<void()>& dismiss = {}, double timeout = 2.8);
    bool _wait_customs_tax_code_ready(double timeout = 2.0, double poll = 0.06);
    bool _wait_customs_modal_present(double max_sec = 12.0);

    // ---- the same over one reading taken now (pass a new one after any pause or action) ----
    std::string next_field_label(CustomsReading& r);
    bool pending_selects(CustomsReading& r);
    bool tax_code_ready(CustomsReading& r);
    // The ready test starting from `r`; `r` ends as the latest reading (the idle checks pause).
    bool ready_to_confirm(CustomsReading& r);
    // The finish starting from a ready test over `r`; `r` is stale afterwards.
    bool try_finish(CustomsReading& r);

    // Whether a 确定 pressed since the last forget_confirmed() closed the dialog (read back: the
    // dialog went away after the press).
    bool confirmed() const { return confirmed_; }
    void forget_confirmed() { confirmed_ = false; }
    // The engine time the fill running now must be done by: the confirm's wait for a closing
    // dialog ends there too. None outside a fill.
    std::optional<double> fill_deadline;

    // The rules the current fill kept for the dialog (read by the finish step).
    Json _customs_active_modal_rules = Json::array();
    // Learning hook run just before the confirm click (set by the module); failures ignored.
    std::function<void()> learn_before_confirm;

private:
    // Each rule with a title and an option whose dialog field shows another value: (short
    // label, current value, rule option); the callback answers false to stop.
    void for_each_mismatch(CustomsReading& r, const Json& rules,
                           const std::function<bool(const std::string&, const std::string&, const std::string&)>& fn);
    // A stop-aware pause that answers false when the run stopped.
    bool pause_or_stopped(double seconds);
    // A select is visible that needs filling (the first three ready / idle checks).
    bool something_left_to_fill(const CustomsModalState& s);
    bool idle_no_more_dropdowns(CustomsReading& r);
    bool confirm_when_tax_ready(CustomsReading& r);

    AutomationEngine& engine_;
    CustomsPage& page_;
    bool seen_shown_ = false;
    bool confirmed_ = false;
};

// The label before its first "(" (the whole label when there is none).
std::string customs_short_label(const std::string& label);

}  // namespace quorrel::compliance
