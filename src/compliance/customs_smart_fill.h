#pragma once
// 海关监管智能填写: surfaces the customs dialog (or finds the page's tax code), fills it field by
// field within its wall time, waits for lazily shown selects and the tax code and confirms it;
// and the pre-save check that brings the compliance parts of the edit page into a saveable
// state, with the description of what still blocks a save.
#include "compliance/customs_dialog.h"
#include "compliance/customs_rules.h"

#include <string>

namespace quorrel::compliance {

// One call of the fill. `wait` 0 stands for "not given".
struct CustomsFillArgs {
    double wait = 0;
    bool skip_if_not_found = false;
    bool preflight = false;
    // From a step record (wait_time, skip_if_not_found, preflight); `wait` > 0 overrides the
    // record's wait_time.
    static CustomsFillArgs from_step(const Json& step, double wait = 0);
};

class CustomsSmartFill {
public:
    static constexpr double CUSTOMS_FILL_MAX_SEC = 80.0;
    static constexpr double CUSTOMS_FIELD_OP_MAX_SEC = 5.0;
    static constexpr int CUSTOMS_FLOW_MAX_ATTEMPTS = 1;
    // How long a dialog that was never filled may stay away before the fill counts it closed.
    static constexpr double CUSTOMS_GONE_GRACE_SEC = 2.0;
    // How long the entry waits for a select after confirming a length-only dialog's length.
    static constexpr double CUSTOMS_AFTER_LENGTH_ENTRY_WAIT_SEC = 3.0;

    CustomsSmartFill(AutomationEngine& engine, CustomsDialog& dialog) : engine_(engine), dialog_(dialog) {}

    // How long the entry waits for the dialog to show.
    static double dialog_wait_sec(double wait, bool skip, bool quick, bool asked);
    // The fill loop's wall time.
    static double fill_wall_sec(bool quick, double wait);
    // Whether a field's failure streak gets its warning line.
    static bool streak_warns(int streak) { return streak == 1 || streak == 2 || (streak > 0 && streak % 6 == 0); }

    // False only without a browser; a user stop raises AutomationAborted.
    bool _run_customs_supervision_smart_fill(const CustomsFillArgs& args);
    // `labels_now`: the dialog's field labels as just read (nothing done since), else they are read.
    Json _filter_customs_rules_for_modal(const Json& rules, const std::vector<std::string>* labels_now = nullptr);
    void _customs_supervision_smart_fill_log_rules(const Json& all_rules, const Json& modal_rules, int field_n);
    bool _run_customs_supervision_smart_fill_impl(double wait, const Json& modal_rules);
    bool _customs_fill_after_inline_length(const Json& rules, double wall_deadline);

private:
    // Rules of a field that mounted after the rules were kept for the dialog: the user's rules
    // matching that label join the kept ones (with the same offered test).
    void keep_rules_for_late_field(const std::string& label, Json& modal_rules);
    Json keep_rule(const Json& rule, const std::string& label);
    bool fill_and_check(const std::string& label, const Json& rules, double wall_deadline);
    void record_fill();
    int bump_streak(const std::string& label);
    void drop_streak(const std::string& label);
    bool finished_line_once();
    // The fill loop's end for a dialog that is no longer shown ("✅ 海关监管弹窗已关闭").
    bool closed_line(bool filled_any);

    AutomationEngine& engine_;
    CustomsDialog& dialog_;
    Json all_rules_ = Json::array();
    // The entry confirmed the inline length of this fill's dialog (taken by the fill loop).
    bool length_at_entry_ = false;
    // The fill loop ended on a dialog closed before anything was filled.
    bool closed_unfilled_ = false;
};

class SaveCheck {
public:
    SaveCheck(AutomationEngine& engine, CustomsDialog& dialog, CustomsSmartFill& fill)
        : engine_(engine), dialog_(dialog), fill_(fill) {}

    bool _preflight_compliance_before_save();
    std::string _describe_save_blockers();

private:
    AutomationEngine& engine_;
    CustomsDialog& dialog_;
    CustomsSmartFill& fill_;
};

}  // namespace quorrel::compliance
