/*
 * Decides when the customs dialog is filled, presses its confirm button and checks that it has
 * closed. Page questions go through a CustomsReading, which reads on first need and keeps the
 * answers, so checks sharing one reading see the same page; after a pause a new reading takes its
 * place. Progress between calls (fill count, last fill time, waits, cooldown) lives in the
 * engine's product_data, not in the dialog object. Fills leave their marks there, ready_to_confirm
 * weighs the marks against the page, and try_finish repeats the key checks after a short pause.
 * Then confirm_when_tax_ready runs the learning callback, the click and the closing check, in that
 * order.
 */
#include "compliance/customs_dialog.h"

#include "compliance/customs_rules.h"
#include "foundation/automation_aborted.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>

namespace quorrel::compliance {

using engine::LogLevel;
namespace k = customs_keys;

namespace {

// Anything but an array gives an empty list and entries that are not strings are skipped, so a
// malformed page answer does not throw here.
std::vector<std::string> text_list(const Json& j) {
    std::vector<std::string> out;
    if (!j.is_array()) return out;
    for (const auto& v : j)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::string text_field(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only a JSON true counts: 1 or "true" reads as false, the same as a missing key.
bool bool_field(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// A fraction is cut towards zero (2.7 gives 2), and a number sent as a string reads as 0.
int int_field(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<int>() : 0;
}

// The labels trimmed, blank ones left out.
std::vector<std::string> trimmed_labels(const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels) {
        std::string t = text::trim(l);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

}  // namespace

// Cuts at the first ASCII bracket: "适用对象(Applicable Object)" becomes "适用对象". A label that starts
// with the bracket would leave nothing, so it comes back whole.
std::string customs_short_label(const std::string& label) {
    const size_t i = label.find('(');
    const std::string head = i == std::string::npos ? label : label.substr(0, i);
    return head.empty() ? label : head;
}

CustomsModalState CustomsModalState::from_json(const Json& j) {
    CustomsModalState s;
    if (!j.is_object()) return s;
    s.fieldLabels = text_list(j.value("fieldLabels", Json::array()));
    s.unfilledLabels = text_list(j.value("unfilledLabels", Json::array()));
    // An answer without this key counts as visible when it names at least one field, which is why
    // fieldLabels has to be read first.
    s.modalVisible = j.contains("modalVisible") ? bool_field(j, "modalVisible") : !s.fieldLabels.empty();
    s.hasTaxCodeField = bool_field(j, "hasTaxCodeField");
    s.taxReady = bool_field(j, "taxReady");
    s.unfilledCount = int_field(j, "unfilledCount");
    s.firstLabel = text_field(j, "firstLabel");
    s.formRows = int_field(j, "formRows");
    return s;
}

CustomsNextUnfilled CustomsNextUnfilled::from_json(const Json& j) {
    CustomsNextUnfilled n;
    if (!j.is_object()) return n;
    n.hasEmpty = bool_field(j, "hasEmpty");
    n.label = text_field(j, "label");
    n.emptyCount = int_field(j, "emptyCount");
    return n;
}

// ---------------------------------------------------------------------------------------------
// one reading

void CustomsReading::look() {
    if (looked_) return;
    // Set before the page is asked, so a moment that yields nothing is not asked for again; each
    // accessor then falls back to its own single read.
    looked_ = true;
    auto m = page_->moment();
    if (!m) return;
    // A state given by the caller or read earlier wins over the one in the moment, so the reading
    // does not change its answer midway.
    if (!state_) state_ = std::move(m->state);
    next_ = std::move(m->next);
    fields_ = std::move(m->fields);
    tax_visible_ = m->taxVisible;
}

const CustomsModalState& CustomsReading::state() {
    // Sources in order of cost: the state already held, the joint moment, then a read of the state
    // alone.
    if (!state_) look();
    if (!state_) state_ = page_->modal_state();
    return *state_;
}

const CustomsNextUnfilled& CustomsReading::next() {
    if (!next_) look();
    if (!next_) next_ = page_->next_unfilled();
    return *next_;
}

bool CustomsReading::tax_code_visible() {
    look();
    if (!tax_visible_) tax_visible_ = page_->tax_code_element_visible();
    return *tax_visible_;
}

// Answers from what is held, or reads the label together with the dialog's other fields in one
// page call. The extra entries are keyed by cleaned label, so a raw label that cleaning would
// alter gets an entry of its own.
const CustomsFieldState& CustomsReading::field(const std::string& label) {
    look();
    auto it = fields_.find(label);
    if (it != fields_.end()) return it->second;
    // The first field asked of a moment: every field the dialog state names is read with it,
    // since the questions of one moment go over them in turn.
    std::vector<std::string> labels{label};
    // Uses the state only if one is already held; asking for a label does not trigger a state read
    // of its own.
    if (state_)
        for (const auto* list : {&state_->unfilledLabels, &state_->fieldLabels})
            for (const auto& l : *list) {
                std::string c = CustomsFields::_customs_clean_field_label(l);
                // Skips labels that clean to nothing, are already held or are already in the
                // batch, so each field is asked for once.
                if (!c.empty() && !fields_.count(c) && std::find(labels.begin(), labels.end(), c) == labels.end())
                    labels.push_back(std::move(c));
            }
    const auto states = page_->field_states(labels);
    // If the page returns fewer states than labels, the rest get a default state. With 5 labels
    // and 3 states the last two are defaults, and at() below still finds its key.
    for (size_t i = 0; i < labels.size(); ++i) fields_.emplace(labels[i], i < states.size() ? states[i] : CustomsFieldState{});
    return fields_.at(label);
}

// ---------------------------------------------------------------------------------------------
// product-record state

double CustomsDialog::now() { return engine_.clock().now(); }

// When the sleep is cut short, control goes to _abort_if_stopped; pause_or_stopped returns the
// result to its caller instead.
void CustomsDialog::pause(double seconds) {
    if (!engine_._sleep_interruptible(seconds, 0.05)) engine_._abort_if_stopped();
}

bool CustomsDialog::flag(const char* key) const {
    auto it = engine_.product_data.find(key);
    return it != engine_.product_data.end() && it->is_boolean() && it->get<bool>();
}

// A missing key reads as 0, which for a stored time means long past. Callers that must tell "not
// set" from "long ago" test contains first.
double CustomsDialog::number(const char* key) const {
    auto it = engine_.product_data.find(key);
    return it != engine_.product_data.end() && it->is_number() ? it->get<double>() : 0.0;
}

void CustomsDialog::set(const char* key, const Json& value) { engine_.product_data[key] = value; }
void CustomsDialog::drop(const char* key) { engine_.product_data.erase(key); }

// Opens the window after an inline length in which selects may still appear. It only holds
// confirming back together with INLINE_LENGTH_FLOW, which the caller sets separately.
void CustomsDialog::_customs_arm_post_length_confirm_gate() {
    set(k::AFTER_LENGTH_GATE_UNTIL, now() + CUSTOMS_POST_LENGTH_SELECT_WAIT_SEC);
    set(k::SELECT_FILLED_AFTER_LENGTH, false);
}

void CustomsDialog::_customs_clear_post_length_confirm_gate() {
    // The fill count and last fill time go too, so the next dialog does not inherit timing from
    // this one.
    for (const char* key : {k::AFTER_LENGTH_GATE_UNTIL, k::SELECT_FILLED_AFTER_LENGTH, k::INLINE_LENGTH_FLOW,
                            k::AWAIT_NEXT_FIELD_UNTIL, k::DROPDOWN_FILL_COUNT, k::LAST_FIELD_FILL_MONO})
        drop(key);
}

// ---------------------------------------------------------------------------------------------
// probes

std::vector<std::string> CustomsDialog::_customs_modal_field_labels() {
    return trimmed_labels(page_.modal_state().fieldLabels);
}

bool CustomsDialog::_customs_modal_still_visible() {
    // Without a driver the dialog counts as not visible, which the closing checks take as closed.
    if (!page_.has_driver()) return false;
    return page_.modal_visible();
}

bool CustomsDialog::_customs_has_pending_selects() {
    CustomsReading r(page_);
    return pending_selects(r);
}

// Either probe is enough to report a pending select; the dialog state is consulted only when the
// next-field probe finds nothing.
bool CustomsDialog::pending_selects(CustomsReading& r) {
    const auto& n = r.next();
    if (n.hasEmpty || n.emptyCount > 0) return true;
    return r.state().unfilledCount > 0;
}

bool CustomsDialog::_customs_tax_code_ready() {
    CustomsReading r(page_);
    return tax_code_ready(r);
}

// The flag in the state comes first, so the separate look for the tax code element happens only
// when that flag is false.
bool CustomsDialog::tax_code_ready(CustomsReading& r) { return r.state().taxReady || r.tax_code_visible(); }

std::vector<std::string> CustomsDialog::_customs_pending_labels_from_state(const CustomsModalState& s) {
    std::vector<std::string> out;
    for (const auto& l : s.unfilledLabels) {
        std::string c = CustomsFields::_customs_clean_field_label(l);
        if (!c.empty()) out.push_back(c);
    }
    // The count can say fields are open while the list gives no usable label. Then firstLabel
    // stands in: unfilledCount 2 with an empty list yields at most one label.
    if (out.empty() && s.unfilledCount > 0) {
        std::string c = CustomsFields::_customs_clean_field_label(s.firstLabel);
        if (!c.empty()) out.push_back(c);
    }
    return out;
}

std::string CustomsDialog::_customs_resolve_next_field_label(const CustomsModalState* state) {
    CustomsReading r(page_, state);
    return next_field_label(r);
}

// Returns the label to fill next, or "" when none is left; ready_to_confirm and the idle check
// treat any non-empty result as work remaining.
std::string CustomsDialog::next_field_label(CustomsReading& r) {
    // The list alone is not believed: each label's own field state is checked, so an entry that
    // has been filled meanwhile is passed over.
    for (const auto& label : _customs_pending_labels_from_state(r.state()))
        if (!r.field(label).filled) return label;
    const auto& n = r.next();
    if (n.hasEmpty) {
        std::string c = CustomsFields::_customs_clean_field_label(n.label);
        // An empty field whose label cleans to nothing still needs a non-empty result, or it would
        // look like nothing was left.
        return c.empty() ? "适用对象(Applicable Object)" : c;
    }
    return "";
}

bool CustomsDialog::_customs_page_tax_code_ready_no_modal() {
    if (!page_.has_driver() || _customs_modal_detected()) return false;
    return page_.page_tax_code_ready();
}

// ---------------------------------------------------------------------------------------------
// waits

std::string CustomsDialog::_customs_wait_modal_or_page_tax(double max_sec) {
    // Written as a negation so that NaN gets the default as well as zero and negatives. A small
    // positive value is raised: 0.3 waits 0.8 seconds.
    if (!(max_sec > 0)) max_sec = 8.0;
    const double deadline = now() + std::max(0.8, max_sec);
    // The dialog was just found absent: the page's tax code is read without asking again.
    auto probe = [this]() -> std::string {
        if (_customs_modal_detected()) return "modal";
        if (page_.has_driver() && page_.page_tax_code_ready()) return "page_tax";
        return "";
    };
    while (now() < deadline) {
        if (auto got = probe(); !got.empty()) return got;
        pause(0.15);
    }
    // One more probe after the deadline, so something that appeared during the last pause is not
    // reported as a timeout.
    const std::string got = probe();
    return got.empty() ? "timeout" : got;
}

// Waits until the number of field labels stops changing. Only the count is compared, not the text:
// for readings 2, 5, 5, 5 the settle clock starts at the second 5, and a count of 0 is not
// accepted as stable.
bool CustomsDialog::_wait_customs_modal_form_stable(double timeout, double settle_sec,
                                                     std::vector<std::string>* settled_labels) {
    const double deadline = now() + std::max(1.0, timeout);
    int prev = -1;
    double stable_since = -1;
    int last = 0;
    if (settled_labels) settled_labels->clear();
    while (now() < deadline) {
        const auto labels = page_.modal_state().fieldLabels;
        last = static_cast<int>(labels.size());
        if (last > 0 && last == prev) {
            if (stable_since < 0) stable_since = now();
            if (now() - stable_since >= settle_sec) {
                if (settled_labels) *settled_labels = trimmed_labels(labels);
                return true;
            }
        } else {
            stable_since = -1;
            prev = last;
        }
        pause(0.12);
    }
    // On timeout a form that showed labels at the last read still passes, but settled_labels stays
    // empty, so callers cannot take true to mean the list was delivered.
    return last > 0;
}

// Reads the page at least once even when max_sec is 0, and gives up at once if the dialog is gone.
bool CustomsDialog::_customs_wait_form_shown(double max_sec) {
    const double deadline = now() + std::max(0.0, max_sec);
    while (true) {
        const CustomsModalState s = page_.modal_state();
        if (!s.modalVisible) return false;
        if (s.form_shown()) return true;
        if (now() >= deadline) return false;
        pause(0.12);
    }
}

bool CustomsDialog::_customs_wait_dropdown_after_inline_length(double max_sec) {
    const double deadline = now() + std::max(0.25, max_sec);
    while (now() < deadline) {
        // Two probes are asked because either may notice the new field first.
        if (!_customs_pending_labels_from_state(page_.modal_state()).empty() || page_.next_unfilled().hasEmpty)
            return true;
        pause(0.05);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// inline length, skip

std::string CustomsDialog::_customs_length_cm_for_inline_step() {
    auto& sku = engine_.sku();
    // Three steps: dimensions with the collected fallback, the plain dimensions, then "1", so the
    // length step does not receive an empty value.
    std::string cm = sku._coerce_packaging_after_size_int_cm_str(sku._package_dimensions_cm_strings_with_collected_fallback()[0]);
    if (cm.empty()) cm = sku._coerce_packaging_after_size_int_cm_str(sku._package_dimensions_cm_strings()[0]);
    return cm.empty() ? "1" : cm;
}

bool CustomsDialog::_customs_fill_inline_length_if_needed() {
    // Acts only when the dialog asks for nothing but the length; false therefore means either "not
    // this case" or "failed".
    if (!_customs_modal_is_inline_length_only()) return false;
    const std::string length = _customs_length_cm_for_inline_step();
    Json r;
    try {
        r = page_.fill_inline_length(length);
    } catch (const std::exception& ex) {
        engine_.log(std::string("  ⚠️ 海关长度行内填写异常: ") + ex.what(), LogLevel::Warning);
        return false;
    }
    if (!r.is_object() || !bool_field(r, "ok")) return false;
    std::string shown = text::trim(text_field(r, "value"));
    // The log shows the value the page reports back, and the sent length only if it reports none.
    if (shown.empty()) shown = length;
    engine_.log("  ✅ 海关「长度(Length)」→ " + shown + " cm（包装尺寸·长，已点行内确定）", LogLevel::Success);
    // The gate and the flow flag below work as a pair: together they keep ready_to_confirm from
    // passing while the selects that may follow have not been drawn.
    _customs_arm_post_length_confirm_gate();
    set(k::INLINE_LENGTH_FLOW, true);
    return true;
}

// Returns true on every path. The marks are cleared so that a skipped dialog does not hold back a
// later one.
bool CustomsDialog::_customs_soft_skip(const std::string& detail) {
    std::string msg = text::trim(detail);
    if (msg.empty()) msg = "未完成";
    engine_.log("⏭️ 海关监管智能填写跳过：" + msg + "（不中断后续阶段）", LogLevel::Warning);
    _customs_clear_post_length_confirm_gate();
    return true;
}

void CustomsDialog::_customs_log_page_tax_direct_success() {
    engine_.log("✅ 无海关弹窗，页面税率代码已就绪（平台直出），海关监管步骤完成", LogLevel::Success);
}

// ---------------------------------------------------------------------------------------------
// confirmation

bool CustomsDialog::something_left_to_fill(const CustomsModalState& s) {
    // Count and list are both checked, since one may report an open field while the other does
    // not.
    return s.unfilledCount > 0 || !s.unfilledLabels.empty();
}

void CustomsDialog::_customs_mark_customs_field_just_filled() {
    set(k::LAST_FIELD_FILL_MONO, now());
    _customs_arm_await_next_dropdown_after_fill();
}

void CustomsDialog::_customs_arm_await_next_dropdown_after_fill() {
    set(k::DROPDOWN_FILL_COUNT, static_cast<int>(number(k::DROPDOWN_FILL_COUNT)) + 1);
    // The count above rises in every case, but the inline length flow arms no further wait here
    // because it has its own gate.
    if (flag(k::INLINE_LENGTH_FLOW) || !page_.has_driver()) return;
    CustomsReading r(page_);
    seen_shown_ = r.state().modalVisible;
    if (!next_field_label(r).empty() || pending_selects(r)) return;
    const CustomsModalState& s = r.state();
    // Past this point no empty field is visible, but the page may still be adding one. The time
    // stored below makes ready_to_confirm wait for it, 1.2 seconds if the dialog has a tax code
    // row.
    if (something_left_to_fill(s)) return;
    set(k::AWAIT_NEXT_FIELD_UNTIL, now() + (s.hasTaxCodeField ? 1.2 : CUSTOMS_AWAIT_NEXT_DROPDOWN_SEC));
}

void CustomsDialog::_customs_mark_dropdown_filled_after_length() {
    // Tests only that the gate was armed, not whether its time has run out.
    if (engine_.product_data.contains(k::AFTER_LENGTH_GATE_UNTIL)) set(k::SELECT_FILLED_AFTER_LENGTH, true);
}

bool CustomsDialog::_customs_idle_no_more_dropdowns() {
    CustomsReading r(page_);
    return idle_no_more_dropdowns(r);
}

// Takes four looks 0.1 seconds apart, and all must find nothing to fill, so a field drawn within
// about 0.3 seconds is caught.
bool CustomsDialog::idle_no_more_dropdowns(CustomsReading& r) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            pause(0.1);
            // Replaces the caller's reading through the reference: a repeated look at kept answers
            // would show nothing new, and the caller goes on with the latest one.
            r = CustomsReading(page_);
        }
        if (!next_field_label(r).empty() || pending_selects(r)) return false;
        if (something_left_to_fill(r.state())) return false;
    }
    return true;
}

bool CustomsDialog::_customs_ready_to_confirm() {
    CustomsReading r(page_);
    return ready_to_confirm(r);
}

// The single test for pressing confirm, ordered from what the page shows to what the timing marks
// say. It may replace the reading passed in and drop an expired wait, so it is not a pure query.
bool CustomsDialog::ready_to_confirm(CustomsReading& r) {
    if (!next_field_label(r).empty()) return false;
    if (pending_selects(r)) return false;
    const CustomsModalState s = r.state();
    if (something_left_to_fill(s)) return false;
    // Every field the dialog names must itself read as filled, even when both unfilled reports are
    // empty.
    for (const auto& l : s.fieldLabels) {
        const std::string c = CustomsFields::_customs_clean_field_label(l);
        if (!c.empty() && !r.field(c).filled) return false;
    }
    // Holds until the wait armed after a fill has expired, then drops the mark so that later calls
    // skip this step.
    if (engine_.product_data.contains(k::AWAIT_NEXT_FIELD_UNTIL)) {
        if (number(k::AWAIT_NEXT_FIELD_UNTIL) > now()) return false;
        drop(k::AWAIT_NEXT_FIELD_UNTIL);
    }
    // After an inline length all four conditions must hold to block: one filled select, one
    // visible field label or the end of the window releases it.
    if (flag(k::INLINE_LENGTH_FLOW) && number(k::AFTER_LENGTH_GATE_UNTIL) > now() &&
        !flag(k::SELECT_FILLED_AFTER_LENGTH) && s.fieldLabels.empty())
        return false;
    const bool filled_any = number(k::DROPDOWN_FILL_COUNT) > 0;
    const double since_fill = now() - number(k::LAST_FIELD_FILL_MONO);
    // Without a tax code row the page gives no sign of completion, so a minimum time since the
    // last fill and the four idle looks take its place.
    if (!s.hasTaxCodeField) {
        if (filled_any && engine_.product_data.contains(k::LAST_FIELD_FILL_MONO) &&
            since_fill < CUSTOMS_MIN_AFTER_DROPDOWN_FILL_SEC)
            return false;
        return idle_no_more_dropdowns(r);
    }
    // With a tax code row a short settling time is enough, because the code itself has to be there
    // as the final condition.
    if (engine_.product_data.contains(k::LAST_FIELD_FILL_MONO) && since_fill < 0.35) return false;
    return s.taxReady || r.tax_code_visible();
}

bool CustomsDialog::_try_finish_customs_modal() {
    CustomsReading r(page_);
    return try_finish(r);
}

bool CustomsDialog::try_finish(CustomsReading& r) {
    if (!ready_to_confirm(r)) return false;
    // Differences from the configured options are only logged here; they do not stop the confirm.
    if (!_customs_active_modal_rules.empty()) log_config_mismatches(r, _customs_active_modal_rules);
    const bool has_tax_row = r.state().hasTaxCodeField;
    engine_.log(has_tax_row ? "✅ 税率代码已就绪，点击确定" : "✅ 海关项已填完（本弹窗无税率代码），点击确定",
                LogLevel::Success);
    pause(0.06);
    // The page may have added a select or dropped the tax code during the pause, so the checks
    // below must not use the old answers.
    r = CustomsReading(page_);
    if (has_tax_row && !tax_code_ready(r)) {
        engine_.log("ℹ️ 确定前复检：税率代码未就绪，继续填写…");
        return false;
    }
    if (pending_selects(r)) {
        engine_.log("ℹ️ 确定前复检：仍有未填下拉，继续填写…");
        return false;
    }
    if (confirm_when_tax_ready(r)) {
        set(k::FINISH_LOGGED, true);
        // Success removes the cooldown that an earlier failed try may have left.
        drop(k::CONFIRM_COOLDOWN_UNTIL);
        _customs_clear_post_length_confirm_gate();
        engine_.log("✅ 海关监管填写完成", LogLevel::Success);
        return true;
    }
    set(k::CONFIRM_COOLDOWN_UNTIL, now() + CUSTOMS_CONFIRM_RETRY_COOLDOWN_SEC);
    engine_.log("⚠️ 确定后弹窗仍在，稍后重试…", LogLevel::Warning);
    return false;
}

bool CustomsDialog::_confirm_customs_modal_when_tax_ready() {
    CustomsReading r(page_);
    return confirm_when_tax_ready(r);
}

// Checks readiness again itself, so it can be called without try_finish. True means the dialog was
// pressed and then seen closed.
bool CustomsDialog::confirm_when_tax_ready(CustomsReading& r) {
    if (!ready_to_confirm(r)) {
        const int pending = r.state().unfilledCount;
        if (pending > 0)
            engine_.log("ℹ️ 税率代码已出现但仍有 " + std::to_string(pending) + " 项未填，暂不点确定");
        else
            engine_.log("ℹ️ 税率代码未就绪或仍有未填项，暂不点确定");
        return false;
    }
    pause(0.08);
    // Must run before the click, while the dialog's values can still be read.
    if (learn_before_confirm) {
        try {
            learn_before_confirm();
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    if (!_click_customs_modal_confirm()) {
        engine_.log("⚠️ 点击海关监管确定失败", LogLevel::Warning);
        return false;
    }
    if (!_wait_and_verify_customs_modal_closed()) return false;
    confirmed_ = true;
    return true;
}

bool CustomsDialog::_click_customs_modal_confirm() {
    bool clicked_any = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // When the button cannot be pressed there is nothing to wait for, so the next attempt
        // follows at once.
        if (!page_.click_confirm_button()) continue;
        clicked_any = true;
        const double until = now() + 0.85;
        // A dialog in its closing motion has taken the 确定: on a busy machine the motion may
        // outlast the check, and a second 确定 would press a dialog on its way out. The wait
        // for it counts within the fill's deadline.
        const double closing_until = std::min(now() + 10.0, fill_deadline.value_or(now() + 10.0));
        while (true) {
            if (!_customs_modal_still_visible()) return true;
            // The closing motion is asked about only after 0.85 seconds. A dialog without motion
            // leaves the loop then; one still in motion is polled for up to 10 seconds or until
            // the fill's deadline, whichever comes first.
            if (now() >= until && (now() >= closing_until || !page_.modal_closing())) {
                // The closing probe is a read of its own: a dialog that finished closing since
                // the first read is gone, not waiting for another press.
                if (!_customs_modal_still_visible()) return true;
                break;
            }
            pause(0.12);
        }
        // Past the fill's deadline no second press: the dialog is left as it is.
        const bool out_of_time = fill_deadline && now() >= *fill_deadline;
        if (attempt == 0 && !out_of_time) {
            engine_.log("⚠️ 海关监管确定已点但弹窗仍在，第 " + std::to_string(attempt + 2) + " 次重试", LogLevel::Warning);
            pause(0.12);
        } else {
            engine_.log("⚠️ 海关监管确定已点但弹窗仍未关闭", LogLevel::Warning);
            break;
        }
    }
    (void)clicked_any;
    return false;
}

bool CustomsDialog::_wait_and_verify_customs_modal_closed() {
    // The look comes after a fixed delay, so a dialog that vanished for a moment and came back is
    // not counted as closed.
    pause(CUSTOMS_CONFIRM_VERIFY_DELAY_SEC);
    if (!_customs_modal_still_visible()) return true;
    engine_.log("⚠️ 等待后海关监管弹窗仍在", LogLevel::Warning);
    return false;
}

bool CustomsDialog::_customs_try_finish_no_dropdown_modal() {
    if (!_customs_modal_still_visible()) return false;
    CustomsReading r(page_);
    // A copy, because ready_to_confirm may replace the reading while these values are still needed
    // further down.
    const CustomsModalState s = r.state();
    if (s.unfilledCount > 0 || pending_selects(r)) return false;
    // Nothing is left to fill but the tax code is missing: it gets up to 4 seconds to appear, each
    // poll with a fresh reading.
    if (s.hasTaxCodeField && !tax_code_ready(r)) {
        const double deadline = now() + 4.0;
        bool ready = false;
        while (now() < deadline) {
            pause(0.12);
            if (_customs_tax_code_ready()) {
                ready = true;
                break;
            }
        }
        if (!ready) return false;
    } else if (!s.hasTaxCodeField && !ready_to_confirm(r)) {
        return false;
    }
    engine_.log(s.hasTaxCodeField ? "ℹ️ 海关弹窗无下拉待填，税率代码已就绪，点击确定" : "ℹ️ 海关弹窗无下拉待填项，点击确定");
    // A dialog that has gone counts as done even when the finish reported failure.
    if (_try_finish_customs_modal() || !_customs_modal_still_visible()) return true;
    if (_customs_ready_to_confirm()) return _confirm_customs_modal_when_tax_ready();
    return false;
}

// Calls fn with the short label, current value and target for each rule whose field holds a
// different value; fn returns false to end the whole walk.
void CustomsDialog::for_each_mismatch(
    CustomsReading& r, const Json& rules,
    const std::function<bool(const std::string&, const std::string&, const std::string&)>& fn) {
    if (!rules.is_array()) return;
    const auto labels = r.state().fieldLabels;
    auto& attrs = engine_.attributes();
    for (const auto& rule : rules) {
        const std::string title = CustomsRules::rule_title(rule);
        const std::string target = CustomsRules::rule_option(rule);
        if (title.empty() || target.empty()) continue;
        for (const auto& label : labels) {
            if (!attrs._attr_rule_label_matches(label, title)) continue;
            const CustomsFieldState st = r.field(label);
            // An unfilled field is not a mismatch; the pending checks deal with it.
            const std::string cur = st.filled ? st.value : "";
            if (!cur.empty() && !option_text::_ant_select_choice_matches_target(cur, target) &&
                !fn(customs_short_label(label), cur, target))
                return;
            // Only the first label that fits a rule's title is compared; later labels that fit it
            // too are ignored.
            break;
        }
    }
}

void CustomsDialog::_customs_log_config_mismatches(const Json& rules) {
    CustomsReading r(page_);
    log_config_mismatches(r, rules);
}

void CustomsDialog::log_config_mismatches(CustomsReading& r, const Json& rules) {
    for_each_mismatch(r, rules, [&](const std::string& short_label, const std::string& cur, const std::string& target) {
        engine_.log("  ℹ️ 海关「" + short_label + "」当前「" + cur + "」≠ 配置「" + target + "」，税率代码已出现仍将点确定");
        return true;
    });
}

// Stops at the first mismatch, so at most one warning is logged. Rules that are empty or not an
// array count as a match.
bool CustomsDialog::_customs_modal_values_match_rules(const Json& rules) {
    bool match = true;
    CustomsReading r(page_);
    for_each_mismatch(r, rules, [&](const std::string& short_label, const std::string& cur, const std::string& target) {
        engine_.log("  ⚠️ 海关「" + short_label + "」当前值「" + cur + "」与配置「" + target + "」不符，不可确定",
                    LogLevel::Warning);
        match = false;
        return false;
    });
    return match;
}

// ---------------------------------------------------------------------------------------------
// operations beside the fill's own flow

bool CustomsDialog::pause_or_stopped(double seconds) { return engine_._sleep_interruptible(seconds, 0.05); }

bool CustomsDialog::_verify_customs_closed_or_fail() {
    if (_wait_and_verify_customs_modal_closed()) {
        engine_.log("✅ 海关监管弹窗已关闭", LogLevel::Success);
        return true;
    }
    engine_.log("⚠️ 海关确定后弹窗仍在，再次尝试点击确定…", LogLevel::Warning);
    // Runs a full further click round, then the same delayed check; only after that is the failure
    // final.
    if (_click_customs_modal_confirm() && _wait_and_verify_customs_modal_closed()) {
        engine_.log("✅ 海关监管填写完成", LogLevel::Success);
        return true;
    }
    engine_.log("❌ 海关监管弹窗未关闭，无法继续后续步骤", LogLevel::Error);
    return false;
}

bool CustomsDialog::_ensure_customs_modal_closed(double max_wait) {
    if (!(max_wait > 0)) max_wait = 8.0;
    if (!_customs_modal_still_visible()) return true;
    const auto pending = _customs_pending_labels_from_state(page_.modal_state());
    // Refuses to press confirm while fields are open, whatever time is left.
    if (!pending.empty()) {
        std::vector<std::string> names;
        // Names at most four fields: with 6 pending the message lists four and ends in "等6项".
        for (size_t i = 0; i < pending.size() && i < 4; ++i) names.push_back(customs_short_label(pending[i]));
        const std::string suffix = pending.size() > 4 ? " 等" + std::to_string(pending.size()) + "项" : "";
        engine_.log("❌ 海关监管仍有未填项（" + text::join(names, "、") + suffix + "），不能点确定关闭", LogLevel::Error);
        return false;
    }
    const double deadline = now() + max_wait;
    for (int attempt = 1; now() < deadline; ++attempt) {
        if (attempt > 1) engine_.log("ℹ️ 海关监管弹窗仍在，第 " + std::to_string(attempt) + " 次尝试点击确定关闭");
        // The click's result is ignored on purpose of the check below: only the dialog's
        // visibility decides.
        page_.click_confirm_button();
        pause(0.2);
        // Two looks 0.15 seconds apart must agree before the dialog counts as closed.
        if (!_customs_modal_still_visible()) {
            pause(0.15);
            if (!_customs_modal_still_visible()) {
                engine_.log("✅ 海关监管弹窗已关闭", LogLevel::Success);
                return true;
            }
        }
    }
    if (!_customs_modal_still_visible()) return true;
    engine_.log("❌ 海关监管弹窗未关闭，无法继续后续步骤（保存会失败）", LogLevel::Error);
    return false;
}

std::string CustomsDialog::_wait_customs_after_field_change(const std::function<void()>& dismiss, double timeout) {
    const double deadline = now() + std::max(0.5, timeout);
    auto check = [&]() -> std::string {
        // Runs before every check, and whatever it throws is swallowed so that the wait goes on.
        if (dismiss) {
            try {
                dismiss();
            } catch (...) {
            }
        }
        if (_customs_ready_to_confirm()) return "tax_ready";
        // Also reached when the tax code is there but confirming is still held back, for example
        // within 0.35 seconds of the last fill, so "has_unfilled" does not prove an empty field.
        if (_customs_has_pending_selects() || _customs_tax_code_ready()) return "has_unfilled";
        return "";
    };
    while (now() < deadline) {
        if (auto got = check(); !got.empty()) return got;
        if (!pause_or_stopped(0.1)) return "stopped";
    }
    auto got = check();
    return got.empty() ? "idle" : got;
}

bool CustomsDialog::_wait_customs_tax_code_ready(double timeout, double poll) {
    const double deadline = now() + std::max(0.2, timeout);
    // The lower bound keeps a zero or negative poll from turning the wait into a busy loop.
    poll = std::max(0.03, poll);
    while (now() < deadline) {
        if (_customs_tax_code_ready()) return true;
        // A stop returns false without the final read that a timeout gets.
        if (!pause_or_stopped(poll)) return false;
    }
    return _customs_tax_code_ready();
}

bool CustomsDialog::_wait_customs_modal_present(double max_sec) {
    const double deadline = now() + std::max(1.0, max_sec);
    while (now() < deadline) {
        if (_customs_modal_detected()) return true;
        if (!pause_or_stopped(0.18)) return false;
    }
    return false;
}

}  // namespace quorrel::compliance
