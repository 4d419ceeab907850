// The customs dialog's decisions over a scripted page and virtual time: the confirm gate (await
// windows, least time after a fill, idle checks, tax code, post-length gate), the confirm click
// with its retry and cooldown, the no-select finish, the fill's waits and wall times, failure
// streaks, the option vocabulary, learning, the blocker description and a stop in the loop.
#include "attributes/attribute_module.h"
#include "compliance/customs_choice.h"
#include "compliance/customs_dialog.h"
#include "compliance/customs_rules.h"
#include "compliance/compliance_module.h"
#include "compliance/customs_smart_fill.h"
#include "foundation/automation_aborted.h"
#include "foundation/mapping_rule_ttl.h"
#include "sku/sku_module.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace quorrel;
using namespace quorrel::compliance;
using quorrel::engine::test::TestEngine;
namespace k = quorrel::compliance::customs_keys;

namespace {

// A page whose answers the test sets; every answer may depend on the virtual time.
struct FakePage : CustomsPage {
    // A default state stands for a closed dialog. Tests replace it with a lambda that reads the
    // clock or a local flag, so the page changes while the code under test is waiting.
    std::function<CustomsModalState()> state = [] { return CustomsModalState{}; };
    // The default means that no select is left to fill. The first member says whether one is
    // visible, and the label may be empty even then.
    std::function<CustomsNextUnfilled()> next = [] { return CustomsNextUnfilled{}; };
    // It also decides the shown text: a filled field reads 值 and an unfilled one reads empty. The
    // rule mismatch test depends on that value.
    std::function<bool(const std::string&)> filled = [](const std::string&) { return true; };
    // Kept apart from taxReady in the state, so a test can let either sign of the tax code open
    // the gate alone.
    std::function<bool()> tax_element = [] { return false; };
    // Called per confirm click; answers whether a button was clicked.
    std::function<bool()> on_confirm = [] { return true; };
    // Runs after field_fills has been raised, so a callback can act on a chosen attempt.
    std::function<bool(const std::string&)> fill = [](const std::string&) { return true; };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> offered_options;  // empty: everything offered
    bool logistics = false;
    // confirms is raised before on_confirm runs: the callback sees 1 on the first click and can
    // close the dialog on the second.
    int confirms = 0, escapes = 0, field_fills = 0;

    bool has_driver() override { return true; }
    CustomsModalState modal_state() override { return state(); }
    CustomsNextUnfilled next_unfilled() override { return next(); }
    // filled is asked twice for one answer, so a callback that counts its calls would count double
    // here.
    CustomsFieldState field_state(const std::string& l) override { return {filled(l), filled(l) ? "值" : ""}; }
    bool modal_element_visible() override { return state().modalVisible; }
    bool tax_code_element_visible() override { return tax_element(); }
    // Outside the dialog the page offers no tax code, no inline length and no open button. A test
    // gets a dialog only through its state callback.
    bool page_tax_code_ready() override { return false; }
    bool inline_length_only() override { return false; }
    Json fill_inline_length(const std::string&) override { return Json{{"ok", false}}; }
    bool click_open_button() override { return false; }
    bool click_confirm_button() override {
        ++confirms;
        return on_confirm();
    }
    void press_escape() override { ++escapes; }
    std::vector<CustomsFilledField> collect_filled_fields() override {
        std::vector<CustomsFilledField> out;
        for (const auto& [label, value] : pairs) out.push_back({label, value, {}});
        return out;
    }
    bool logistics_modal_open() override { return logistics; }
    // The Json and the number are ignored and no virtual time is spent here. When the clock moves
    // during a fill, the caller's own waits have moved it.
    bool fill_one_field(const std::string& l, const Json&, double) override {
        ++field_fills;
        return fill(l);
    }
    bool clear_select_search(const std::string&) override { return true; }
    // The first-option pick fails as well, so a field whose fill returns false stays unfilled and
    // its failure streak can grow.
    CustomsPickResult pick_first_option(const std::string&) override { return {false, "", false, "no-match"}; }
    bool config_option_in_modal(const std::string&, const std::string& target) override {
        return offered_options.empty() || offered_options.count(target) > 0;
    }
};

// The labels are rows of the dialog and not yet pending ones. A test that needs pending fields
// sets unfilledLabels and unfilledCount itself, and formRows likewise.
CustomsModalState shown(std::vector<std::string> fields = {"材质"}, bool tax_row = false, bool tax_ready = false) {
    CustomsModalState s;
    s.modalVisible = true;
    s.fieldLabels = std::move(fields);
    s.hasTaxCodeField = tax_row;
    s.taxReady = tax_ready;
    return s;
}

struct Rig {
    // te and page have to stand before dialog: members are built in the order of their
    // declaration, and dialog is built from both.
    TestEngine te;
    FakePage page;
    CustomsDialog dialog{*te, page};
    // A false is_running means a stop, which the fill loop answers with AutomationAborted, so the
    // rig starts as a running engine.
    Rig() { te->is_running = true; }
    double now() { return te.clock->now(); }
    // Warnings and successes reach the window; info lines only the run log.
    bool has(const std::string& line) const { return te.logs.has(line) || in_run_log(line); }
    bool in_run_log(const std::string& line) const {
        // The added line break lets the last entry match too. The searched text must reach from
        // the end of the prefix to the end of the line, so an entry with more text after it does
        // not count.
        const std::string text = te.engine->get_run_log_text() + "\n";
        return text.find("] " + line + "\n") != std::string::npos;
    }
};

}  // namespace

// Marking a fill starts the least time and may open an await window. The two are tested apart:
// once the window is gone, 0.5 s after the fill is too early and 0.86 s is enough.
TEST(CustomsConfirmGate, WithoutTaxRowWaitsTheLeastTimeAndFourIdleChecks) {
    Rig r;
    r.page.state = [] { return shown(); };
    r.dialog._customs_mark_customs_field_just_filled();
    EXPECT_EQ(r.dialog.number(k::DROPDOWN_FILL_COUNT), 1);
    // No other select visible: a 3.5 s await window opens.
    EXPECT_DOUBLE_EQ(r.dialog.number(k::AWAIT_NEXT_FIELD_UNTIL), r.now() + 3.5);
    // Dropped by hand, since the 3.5 s window would still be open at both checks below and would
    // hide the least time.
    r.dialog.drop(k::AWAIT_NEXT_FIELD_UNTIL);

    r.te.clock->advance(0.5);
    EXPECT_FALSE(r.dialog._customs_ready_to_confirm());
    r.te.clock->advance(0.36);
    const double before = r.now();
    EXPECT_TRUE(r.dialog._customs_ready_to_confirm());
    // Four checks have three gaps between them, so the gate moves the clock by 3 x 0.1 = 0.3 s and
    // not by 0.4 s.
    EXPECT_NEAR(r.now() - before, 0.3, 1e-6) << "four checks, 0.1 s apart";

    // A select showing up during the idle checks keeps the dialog open.
    const double start = r.now();
    // The select turns up at 0.15 s, between the checks at 0.1 s and 0.2 s. The first two checks
    // find nothing, so a gate that looked only once would confirm too early.
    r.page.next = [&] { return CustomsNextUnfilled{r.now() > start + 0.15, "颜色", 1}; };
    // The default answer would call 颜色 filled and contradict the select reported as unfilled.
    r.page.filled = [](const std::string& l) { return l != "颜色"; };
    EXPECT_FALSE(r.dialog._customs_ready_to_confirm());
}

TEST(CustomsConfirmGate, AwaitWindowsAndTaxCode) {
    struct Case {
        bool tax_row;
        double window;
    };
    for (const Case c : {Case{false, 3.5}, Case{true, 1.2}}) {
        Rig r;
        // The code is shown together with the tax row, so a missing code cannot be the cause of a
        // refusal and the window alone decides.
        r.page.state = [&] { return shown({"材质"}, c.tax_row, c.tax_row); };
        r.dialog._customs_mark_customs_field_just_filled();
        const double fill_at = r.now();
        EXPECT_DOUBLE_EQ(r.dialog.number(k::AWAIT_NEXT_FIELD_UNTIL), fill_at + c.window);
        // The checks fall 0.1 s before and 0.1 s after the end of the window: at 3.4 s and 3.6 s
        // without a tax row, at 1.1 s and 1.3 s with one.
        r.te.clock->advance(c.window - 0.1);
        EXPECT_FALSE(r.dialog._customs_ready_to_confirm()) << "inside the window";
        r.te.clock->advance(0.2);
        EXPECT_TRUE(r.dialog._customs_ready_to_confirm()) << "after the window";
        // The gate check itself removes the key of a window that has run out, so no old end time
        // stays in the product data.
        EXPECT_FALSE(r.dialog.engine().product_data.contains(k::AWAIT_NEXT_FIELD_UNTIL));
    }
    // A select still visible after the fill opens no window.
    Rig r;
    r.page.state = [] { return shown(); };
    r.page.next = [] { return CustomsNextUnfilled{true, "颜色", 1}; };
    r.dialog._customs_mark_customs_field_just_filled();
    EXPECT_FALSE(r.dialog.engine().product_data.contains(k::AWAIT_NEXT_FIELD_UNTIL));
}

TEST(CustomsConfirmGate, TaxRowReadyWhenTheCodeShowsAfterTheLeastTime) {
    Rig r;
    bool code = false;
    // code is captured by reference: changing the local flag changes what the page shows at the
    // next check.
    r.page.state = [&] { return shown({"材质"}, true, code); };
    r.dialog._customs_mark_customs_field_just_filled();
    r.dialog.drop(k::AWAIT_NEXT_FIELD_UNTIL);
    EXPECT_FALSE(r.dialog._customs_ready_to_confirm()) << "no code yet";
    code = true;
    r.te.clock->advance(0.3);
    EXPECT_FALSE(r.dialog._customs_ready_to_confirm()) << "code within 0.35 s of the fill";
    // 0.3 + 0.06 = 0.36 s, just past the least time of 0.35 s. With a tax code on the page this
    // shorter time is enough.
    r.te.clock->advance(0.06);
    EXPECT_TRUE(r.dialog._customs_ready_to_confirm());
    // The loose element test alone also counts.
    code = false;
    // taxReady is false again at this point, so a true answer can come only from the element
    // probe.
    r.page.tax_element = [] { return true; };
    EXPECT_TRUE(r.dialog._customs_ready_to_confirm());
}

TEST(CustomsConfirmGate, InlineLengthFlowHoldsThirtySecondsWithoutSelectRows) {
    Rig r;
    r.page.state = [] { return shown({}); };
    // Arming sets the end of the hold, and the flag below marks the length as an inline one.
    // Without select rows the gate refuses at 29.5 s and opens at 29.5 + 0.6 = 30.1 s.
    r.dialog._customs_arm_post_length_confirm_gate();
    r.dialog.set(k::INLINE_LENGTH_FLOW, true);
    r.te.clock->advance(29.5);
    EXPECT_FALSE(r.dialog._customs_ready_to_confirm());
    r.te.clock->advance(0.6);
    EXPECT_TRUE(r.dialog._customs_ready_to_confirm());
    // Select rows, or a select filled after the length, open the gate at once.
    Rig s;
    s.page.state = [] { return shown({}); };
    s.dialog._customs_arm_post_length_confirm_gate();
    s.dialog.set(k::INLINE_LENGTH_FLOW, true);
    // The state still lists no rows and the clock has not moved since arming, so this mark alone
    // lifts the hold.
    s.dialog._customs_mark_dropdown_filled_after_length();
    EXPECT_TRUE(s.dialog._customs_ready_to_confirm());
    // All three keys must go together. A deadline or a mark left behind would hold or release the
    // gate for a later length step.
    s.dialog._customs_clear_post_length_confirm_gate();
    for (const char* key : {k::AFTER_LENGTH_GATE_UNTIL, k::SELECT_FILLED_AFTER_LENGTH, k::INLINE_LENGTH_FLOW})
        EXPECT_FALSE(s.dialog.engine().product_data.contains(key)) << key;
}

TEST(CustomsConfirm, SecondClickClosesAndAFailedConfirmStartsTheCooldown) {
    Rig r;
    bool open = true;
    r.page.state = [&] { return open ? shown() : CustomsModalState{}; };
    r.page.on_confirm = [&] {
        if (r.page.confirms == 2) open = false;
        return true;
    };
    // One call passes the gate, clicks, sees the dialog still open and clicks again. It reports
    // success and sets the finished mark because the dialog has really gone, not because a click
    // was made.
    EXPECT_TRUE(r.dialog._try_finish_customs_modal());
    EXPECT_EQ(r.page.confirms, 2);
    EXPECT_TRUE(r.has("⚠️ 海关监管确定已点但弹窗仍在，第 2 次重试"));
    EXPECT_TRUE(r.has("✅ 海关监管填写完成"));
    EXPECT_TRUE(r.dialog.flag(k::FINISH_LOGGED));

    Rig s;
    s.page.state = [] { return shown(); };
    const double t0 = s.now();
    EXPECT_FALSE(s.dialog._try_finish_customs_modal()) << "never closes: nothing";
    // The retry is made once: a dialog that never closes gets two clicks and not an endless run of
    // them.
    EXPECT_EQ(s.page.confirms, 2);
    EXPECT_TRUE(s.has("⚠️ 海关监管确定已点但弹窗仍未关闭"));
    EXPECT_TRUE(s.has("⚠️ 确定后弹窗仍在，稍后重试…"));
    // The cooldown counts from the end of the failed attempt. The clock has moved since t0 while
    // the code waited for the dialog to close, so measuring from the start would shorten it.
    EXPECT_NEAR(s.dialog.number(k::CONFIRM_COOLDOWN_UNTIL), s.now() + 1.2, 1e-9);
    EXPECT_GT(s.now(), t0);

    // Nothing clickable at all: false without the retry lines.
    Rig n;
    n.page.state = [] { return shown(); };
    // No button was found, which differs from a click without effect. There is nothing to repeat,
    // so the call returns false and the window log shows no retry.
    n.page.on_confirm = [] { return false; };
    EXPECT_FALSE(n.dialog._click_customs_modal_confirm());
    EXPECT_FALSE(n.te.logs.contains("重试"));
}

TEST(CustomsConfirm, NoSelectDialogWaitsFourSecondsForTheCode) {
    for (const double code_at : {3.0, 4.5}) {
        Rig r;
        bool open = true;
        const double t0 = r.now();
        // The code appears by the clock, while the function is already waiting: at 3.0 s it comes
        // in time, at 4.5 s it is too late.
        r.page.state = [&] { return open ? shown({}, true, r.now() - t0 >= code_at) : CustomsModalState{}; };
        r.page.on_confirm = [&] {
            open = false;
            return true;
        };
        EXPECT_EQ(r.dialog._customs_try_finish_no_dropdown_modal(), code_at < 4.0) << code_at;
        // When the code comes too late there must be no click at all, since that would confirm a
        // dialog without its tax code.
        EXPECT_EQ(r.page.confirms, code_at < 4.0 ? 1 : 0);
    }
}

// The dialog's frame shows before its form: the wait ends at the form's first labelled row (a
// field, the tax code or the length row), at the end of its time, or when the dialog goes.
TEST(CustomsDialogWaits, FormShownWaitsForAFirstLabelledRow) {
    struct Case {
        const char* name;
        double mounts_at;  // negative: never
        double gone_at;    // negative: stays
        bool want;
        double took;
    };
    const std::vector<Case> cases = {
        {"select row at 4.5 s", 4.5, -1, true, 4.5},
        {"no form within 6 s", -1, -1, false, 6.0},
        {"dialog gone at 1 s", -1, 1.0, false, 1.0},
        {"form there at once", 0, -1, true, 0},
    };
    for (const auto& c : cases) {
        Rig r;
        const double t0 = r.now();
        r.page.state = [&] {
            const double t = r.now() - t0;
            if (c.gone_at >= 0 && t >= c.gone_at) return CustomsModalState{};
            CustomsModalState s = shown({});
            // shown({}) has neither a field nor a tax row, so formRows is the only sign of a
            // mounted form in these cases.
            if (c.mounts_at >= 0 && t >= c.mounts_at) s.formRows = 1;
            return s;
        };
        EXPECT_EQ(r.dialog._customs_wait_form_shown(6.0), c.want) << c.name;
        // False can mean that the time ran out or that the dialog went, and the elapsed time tells
        // the two apart: 6.0 s against 1.0 s. The tolerance leaves room for a change that is
        // noticed only at the next look.
        EXPECT_NEAR(r.now() - t0, c.took, 0.13) << c.name;
    }
    // A state without the count: a field or the tax-code row is a mounted form.
    EXPECT_TRUE(shown({"材质"}).form_shown());
    EXPECT_TRUE(shown({}, true).form_shown());
    EXPECT_FALSE(shown({}).form_shown());
}

TEST(CustomsConfirm, EnsureClosedNamesPendingFieldsAndRuleMismatchesBlock) {
    Rig r;
    r.page.state = [] {
        auto s = shown({});
        s.unfilledLabels = {"* 材质(Material)", "颜色", "款式", "用途", "产地"};
        s.unfilledCount = 5;
        return s;
    };
    EXPECT_FALSE(r.dialog._ensure_customs_modal_closed(0));
    // Only the first four labels are named, without the star and the bracketed part: "*
    // 材质(Material)" becomes 材质. The number after 等 is the full count of 5.
    EXPECT_TRUE(r.has("❌ 海关监管仍有未填项（材质、颜色、款式、用途 等5项），不能点确定关闭"));
    EXPECT_EQ(r.page.confirms, 0);

    Rig c;
    bool open = true;
    c.page.state = [&] { return open ? shown({"材质"}) : CustomsModalState{}; };
    c.page.on_confirm = [&] {
        // Worked out again at each click: 1 < 2 keeps the dialog open after the first, 2 < 2
        // closes it after the second.
        open = c.page.confirms < 2;
        return true;
    };
    EXPECT_TRUE(c.dialog._ensure_customs_modal_closed(8));
    EXPECT_EQ(c.page.confirms, 2);
    EXPECT_TRUE(c.has("ℹ️ 海关监管弹窗仍在，第 2 次尝试点击确定关闭"));
    EXPECT_TRUE(c.has("✅ 海关监管弹窗已关闭"));

    // The fake field shows 值: a rule wanting 是 is a mismatch; the log form lets the confirm go on.
    Rig m;
    // The label comparison is a faked call here. Answering true pairs the rule with the field, so
    // the test is about the values alone.
    m.te.fakes->calls->set_result("_attr_rule_label_matches", true);
    m.page.state = [] { return shown({"材质"}); };
    const Json rules = Json::array({{{"title", "材质"}, {"option", "是"}}});
    EXPECT_FALSE(m.dialog._customs_modal_values_match_rules(rules));
    EXPECT_TRUE(m.has("  ⚠️ 海关「材质」当前值「值」与配置「是」不符，不可确定"));
    m.dialog._customs_log_config_mismatches(rules);
    EXPECT_TRUE(m.has("  ℹ️ 海关「材质」当前「值」≠ 配置「是」，税率代码已出现仍将点确定"));
    // The rule now wants exactly what the field shows, so the same check passes. A rule blocks by
    // its value and not by being there.
    EXPECT_TRUE(m.dialog._customs_modal_values_match_rules(Json::array({{{"title", "材质"}, {"option", "值"}}})));
}

TEST(CustomsDialogProbes, OnlyTheTaxSelectEmptyAndTheInlineLengthFallback) {
    Rig r;
    r.page.state = [] { return shown({"材质"}, true, false); };
    // The select is reported without a label. With a tax row and no code yet, the resolver falls
    // back to the fixed label of the applicable object, so the fill still has a name to work with.
    r.page.next = [] { return CustomsNextUnfilled{true, "", 1}; };
    EXPECT_EQ(r.dialog._customs_resolve_next_field_label(), "适用对象(Applicable Object)");
    EXPECT_TRUE(r.dialog._customs_has_pending_selects());
    // A probe answer without modalVisible: visible exactly when it lists field labels.
    EXPECT_TRUE(CustomsModalState::from_json(Json{{"fieldLabels", {"材质"}}, {"unfilledLabels", "x"}}).modalVisible);
    // A string where a list is expected is read as no labels, and not as one label x.
    EXPECT_TRUE(CustomsModalState::from_json(Json{{"fieldLabels", {"材质"}}, {"unfilledLabels", "x"}}).unfilledLabels.empty());
    EXPECT_FALSE(CustomsModalState::from_json(Json{{"fieldLabels", Json::array()}}).modalVisible);
    // An answer that is no object gives a closed dialog and does not throw.
    EXPECT_FALSE(CustomsModalState::from_json(Json("broken")).modalVisible);

    // No collected, page or configured package length: the configured dimensions' 10 cm.
    Rig l;
    sku::plug_in_sku_module(*l.te);
    EXPECT_EQ(l.dialog._customs_length_cm_for_inline_step(), "10");
}

TEST(CustomsSmartFillRules, DialogWaitsAndWallTimes) {
    struct Case {
        double wait;
        bool skip, quick, asked;
        double want;
    };
    // The flags choose the range for the wait. Skippable and quick gives 0.3 -> 0.6 and 4 -> 2;
    // skippable alone gives 0.5 -> 1 and 9 -> 4; a dialog asked for gives 1 -> 2 and 30 -> 6;
    // without flags 3 -> 10 and 40 -> 28. In the quick range 0 counts as not set and gives 2.0,
    // more than 0.3 does.
    for (const Case c : {Case{4, true, true, false, 2.0}, Case{0, true, true, false, 2.0}, Case{0.3, true, true, false, 0.6},
                         Case{0.5, true, false, false, 1.0}, Case{9, true, false, false, 4.0},
                         Case{1, false, false, true, 2.0}, Case{30, false, false, true, 6.0},
                         Case{3, false, false, false, 10.0}, Case{40, false, false, false, 28.0},
                         Case{0, false, false, false, 10.0}})
        EXPECT_DOUBLE_EQ(CustomsSmartFill::dialog_wait_sec(c.wait, c.skip, c.quick, c.asked), c.want)
            << c.wait << c.skip << c.quick << c.asked;
    // A quick fill stays between the 4 s that a wait of 1 gives and the 14 s that 30 gives. Zero
    // gets the same 10 s as a wait of 4, while a full fill with that wait may take 80 s.
    EXPECT_DOUBLE_EQ(CustomsSmartFill::fill_wall_sec(true, 4), 10.0);
    EXPECT_DOUBLE_EQ(CustomsSmartFill::fill_wall_sec(true, 0), 10.0);
    EXPECT_DOUBLE_EQ(CustomsSmartFill::fill_wall_sec(true, 1), 4.0);
    EXPECT_DOUBLE_EQ(CustomsSmartFill::fill_wall_sec(true, 30), 14.0);
    EXPECT_DOUBLE_EQ(CustomsSmartFill::fill_wall_sec(false, 4), 80.0);

    // The step names no wait_time, so the second argument supplies it. Further down a wait_time of
    // 0 without that argument becomes 10 and does not mean "do not wait".
    const auto step = CustomsFillArgs::from_step(Json{{"skip_if_not_found", true}, {"preflight", true}}, 4);
    EXPECT_EQ(step.wait, 4);
    EXPECT_TRUE(step.skip_if_not_found && step.preflight);
    EXPECT_EQ(CustomsFillArgs::from_step(Json{{"wait_time", 0}}).wait, 10);
}

TEST(CustomsSmartFillRules, FailingFieldGetsTheFirstOptionFallbackAtTwoAndTheLoopEndsAtItsWallTime) {
    Rig r;
    // The quick mark selects the short wall time, so the wait of 4 passed below gives 10 s here
    // and not 80 s.
    r.dialog.set(k::PREFLIGHT_QUICK, true);
    r.page.state = [] {
        auto s = shown({"材质(Material)"});
        s.unfilledLabels = {"材质(Material)"};
        s.unfilledCount = 1;
        return s;
    };
    r.page.filled = [](const std::string&) { return false; };
    r.page.fill = [](const std::string&) { return false; };
    CustomsSmartFill fill(*r.te, r.dialog);
    const double t0 = r.now();
    EXPECT_FALSE(fill._run_customs_supervision_smart_fill_impl(4, Json::array()));
    EXPECT_GE(r.now() - t0, 10.0);
    // The half second above the wall time leaves room for the round that is under way when the
    // time runs out.
    EXPECT_LT(r.now() - t0, 10.5);
    EXPECT_TRUE(r.has("  🔹 海关「材质」再试首项兜底…"));
    for (int n : {1, 2, 6, 12})
        EXPECT_TRUE(r.has("  ⚠️ 海关「材质」暂未选上（第" + std::to_string(n) + "次），0.12s 后重试…")) << n;
    // The streak warns at its first two misses and then every sixth, not at each.
    for (int n : {3, 5, 7, 11})
        EXPECT_FALSE(r.has("  ⚠️ 海关「材质」暂未选上（第" + std::to_string(n) + "次），0.12s 后重试…")) << n;
    EXPECT_TRUE(r.has("⚠️ 海关监管填写超时，仍有未填：材质"));
}

// A dialog closed on the page before anything was filled ends the fill as closed after a short
// absence: no wall time spent, no time-out or confirm lines, and no completion claimed.
TEST(CustomsSmartFillRules, ADialogClosedBeforeAnyFillEndsAsClosed) {
    Rig r;
    const double t0 = r.now();
    // For its one second the dialog has a tax row without a code, which keeps the confirm gate
    // shut. The closing therefore comes from the page and not from a click.
    r.page.state = [&] { return r.now() - t0 < 1.0 ? shown({"材质"}, true, false) : CustomsModalState{}; };
    r.page.on_confirm = [] { return false; };
    CustomsSmartFill fill(*r.te, r.dialog);
    CustomsFillArgs args;
    args.wait = 10;
    // A dialog that has gone counts as success, since nothing is left open that could block the
    // next step.
    EXPECT_TRUE(fill._run_customs_supervision_smart_fill(args));
    EXPECT_LT(r.now() - t0, 5.0);
    EXPECT_TRUE(r.has("✅ 海关监管弹窗已关闭"));
    for (const char* part : {"填写完成", "超时", "无法点确定", "跳过"}) EXPECT_FALSE(r.te.logs.contains(part)) << part;
    EXPECT_EQ(r.page.confirms, 0);
}

// The marks of a dialog asked for and of a completion line written belong to their product.
TEST(CustomsSmartFillRules, ProductStartDropsTheLastProductsDialogMarks) {
    quorrel::test::TempDir dir;
    {
        // The inner block closes the stream, so the stage file is complete on disk before the
        // engine is built on its folder.
        std::ofstream out(dir.path() / std::filesystem::u8path("阶段5.json"), std::ios::binary);
        out << Json{{"阶段5-属性", Json::array({Json{{"name", "看"}, {"action", "记下"}}})}}.dump();
    }
    TestEngine te(Json{{"step_wait_time", 0}}, dir.path());
    plug_in_compliance_module(*te);
    te->is_running = true;
    Json seen;
    te->action_table().add(
        "记下",
        [&](const engine::StepCall&) {
            // The copy is taken inside a step, so it shows the data after the product start has
            // dropped the old marks.
            seen = te->product_data;
            return engine::StepResult::ok;
        },
        true);
    // The marks are set before the run, as an earlier product would have left them.
    te->product_data[k::EXPECT_MODAL] = true;
    te->product_data[k::FINISH_LOGGED] = true;
    te->product_data[k::OPTS_CACHE] = Json{{"材质", Json::array({"棉"})}};
    (void)te->run_single_product();
    // This proves that the step ran. seen starts as null, in which no key is found, so the checks
    // for absent keys would pass even if the step had never been called.
    ASSERT_TRUE(seen.is_object());
    EXPECT_FALSE(seen.contains(k::EXPECT_MODAL));
    EXPECT_FALSE(seen.contains(k::FINISH_LOGGED));
    EXPECT_TRUE(seen.contains(k::OPTS_CACHE)) << "the option cache serves the whole run";
}

TEST(CustomsSmartFillRules, AStopDuringTheLoopEndsAsAStop) {
    Rig r;
    r.page.state = [] {
        auto s = shown({"材质"});
        s.unfilledLabels = {"材质"};
        s.unfilledCount = 1;
        return s;
    };
    r.page.filled = [](const std::string&) { return false; };
    r.page.fill = [&](const std::string&) {
        // The stop falls into the third attempt, in the middle of the loop and long before its
        // wall time.
        if (r.page.field_fills == 3) r.te->is_running = false;
        return false;
    };
    CustomsSmartFill fill(*r.te, r.dialog);
    // A stop has to leave as an exception. A plain false would look like a failed fill and bring
    // the time-out line that is ruled out below.
    EXPECT_THROW(fill._run_customs_supervision_smart_fill_impl(10, Json::array()), AutomationAborted);
    EXPECT_FALSE(r.te.logs.contains("自动填写未完成或超时"));
}

TEST(CustomsChoiceRules, StrictAndHandmadeTables) {
    struct Strict {
        const char* option;
        const char* keyword;
        bool want;
    };
    // A simple search for the keyword inside the option would let No match Non-handmade. An option
    // with a bracket also matches by the part before it, and an empty keyword matches nothing.
    for (const Strict c : {Strict{"否(No)", "否(No)", true}, Strict{"否(No)", "否", true}, Strict{"Non-handmade", "No", false},
                           Strict{"非手工制作", "非手工制作", true}, Strict{"是(Yes)", "", false},
                           Strict{"其他(Other)", "其他", true}, Strict{"塑料", "金属", false}})
        EXPECT_EQ(CustomsChoice::_customs_strict_label_match(c.option, c.keyword), c.want) << c.option << " / " << c.keyword;

    const std::vector<std::string> handmade{"手工制作", "非手工制作"};
    EXPECT_TRUE(CustomsChoice::_customs_is_handmade_binary_options(handmade));
    EXPECT_TRUE(CustomsChoice::_customs_is_handmade_binary_options({"Handmade 手工", "Non-handmade"}));
    EXPECT_FALSE(CustomsChoice::_customs_is_handmade_binary_options({"是(Yes)", "否(No)"}));
    struct Terms {
        const char* target;
        std::vector<std::string> options;
        std::vector<std::string> want;
    };
    // On a handmade pair 否 is turned into the negative wordings first, with the plain word last.
    // On a real yes/no list the target is only split: 否(No) gives 否(No), 否 and No. An empty target
    // gives no terms.
    for (const Terms& c : {Terms{"否", handmade, {"非手工制作", "Non-handmade", "Non handmade", "非手工", "否"}},
                           Terms{"是(Yes)", handmade, {"手工制作", "Handmade", "手工", "是(Yes)", "是", "Yes"}},
                           Terms{"否(No)", {"是(Yes)", "否(No)"}, {"否(No)", "否", "No"}}, Terms{"", handmade, {}}})
        EXPECT_EQ(CustomsChoice::_customs_resolve_config_terms_for_modal_options(c.target, c.options), c.want) << c.target;
    // 否 picks 非手工制作 and never 手工制作; No never names Non-handmade.
    auto picked = [&](const char* target) {
        // The terms go in the outer loop, so a better term wins over an earlier option. 手工制作
        // stands first in the list, and a looser match would return it for 否.
        for (const auto& term : CustomsChoice::_customs_resolve_config_terms_for_modal_options(target, handmade))
            for (const auto& o : handmade)
                if (CustomsChoice::_customs_strict_label_match(o, term)) return o;
        return std::string();
    };
    EXPECT_EQ(picked("否"), "非手工制作");
    EXPECT_EQ(picked("是"), "手工制作");
}

namespace {
mapping_rule_ttl::LocalTime fixed_now() {
    using namespace std::chrono;
    // Noon, 26 hours after the created_at of the stored rules, so their age is the same on each
    // run.
    return local_days{year{2025} / 3 / 10} + hours{12};
}
}  // namespace

TEST(CustomsLearningTest, LearnsWhatNoRuleCoversUnderBothKeys) {
    mapping_rule_ttl::set_now_function(fixed_now);
    const Json stored = Json::array({
        {{"title", "是否带磁"}, {"option", "否(No)"}, {"locked", true}, {"created_at", "2025-03-09T10:00:00"}},
        {{"title", "是否含液体"}, {"option", ""}, {"locked", true}, {"created_at", "2025-03-09T10:00:00"}},
    });
    TestEngine te(Json{{"selected_mode", "full"}, {"customs_supervision_rules", stored.dump()}});
    te->mode_key = "full";
    attributes::plug_in_attribute_module(*te);
    FakePage page;
    // Four cases in one pass: a title without a rule, a rule with another option, a rule without
    // an option, and a field still showing its placeholder. Only the first and the third are
    // learned, which makes 2.
    page.pairs = {{"是否含电池", "是(Yes) (AI推荐)"}, {"是否带磁", "是(Yes)"}, {"是否含液体", "否(No)"}, {"颜色", "请选择"}};
    CustomsRules rules(*te);
    CustomsLearning learning(*te, rules, page);
    EXPECT_EQ(learning._learn_customs_modal_filled_mappings(), 2);
    const auto list = json::parse(te->config.value("customs_supervision_rules", std::string()));
    ASSERT_TRUE(list);
    // The two stored rules keep their places and one new rule is added at the end. The rule
    // without an option is completed in place, so its title does not appear twice.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]["option"], "否(No)") << "a stored option is never overwritten";
    EXPECT_EQ((*list)[1]["option"], "否(No)") << "a title-only rule receives the option";
    EXPECT_EQ((*list)[2]["title"], "是否含电池");
    EXPECT_EQ((*list)[2]["option"], "是(Yes)");
    EXPECT_EQ((*list)[2]["locked"], false);
    // The plain key and the key with the mode prefix must hold the same text, or the two would
    // give different rules.
    EXPECT_EQ(te->config.value("full__customs_supervision_rules", std::string()), te->config["customs_supervision_rules"]);
    EXPECT_TRUE(te->_learned_fields.count("customs_supervision_rules"));
    EXPECT_NE(te->get_run_log_text().find("📝 已自动学习海关监管映射：「是否含电池」→「是(Yes)」（已写入配置，可在模板信息中修改）"),
              std::string::npos);

    // An option the dialog does not offer is not learned.
    page.pairs = {{"用途", "家用"}};
    page.offered_options = {"商用"};
    EXPECT_EQ(learning._learn_customs_modal_filled_mappings(), 0);
    // The recommendation mark goes, with or without AI in it, while the bracket that belongs to
    // the option, as in 是(Yes), stays.
    EXPECT_EQ(CustomsLearning::_normalize_customs_learned_option("是(Yes) (AI Recommended)"), "是(Yes)");
    EXPECT_EQ(CustomsLearning::_normalize_customs_learned_option("否 (recommended) "), "否");
    // The time function is shared state. Setting an empty one removes the fixed noon, which later
    // tests would otherwise still see.
    mapping_rule_ttl::set_now_function({});
}

TEST(CustomsSaveCheckTest, BlockerDescription) {
    Rig r;
    CustomsSmartFill fill(*r.te, r.dialog);
    SaveCheck check(*r.te, r.dialog, fill);
    r.te->mode_key = "full";
    EXPECT_EQ(check._describe_save_blockers(), "");
    r.page.state = [] {
        auto s = shown({"* 材质(Material)", "颜色"});
        s.unfilledLabels = {"* 材质(Material)", "颜色"};
        s.unfilledCount = 2;
        return s;
    };
    r.page.logistics = true;
    // The star is removed but the bracketed part stays, unlike in the line about closing, which
    // shortens the same label to 材质. Several blockers are joined by a full-width semicolon.
    EXPECT_EQ(check._describe_save_blockers(), "海关监管弹窗未填完（材质(Material)、颜色）；物流属性弹窗仍打开");
    r.page.state = [] { return shown(); };
    r.page.logistics = false;
    EXPECT_EQ(check._describe_save_blockers(), "海关监管弹窗仍打开");
    // Self mode reads the packaging form: empty values without a validation text.
    r.page.state = [] { return CustomsModalState{}; };
    r.te->mode_key = "self";
    EXPECT_EQ(check._describe_save_blockers(), "包装后尺寸请填写整数！");
    // The description was built three times in full mode before this, so a count of 1 shows that
    // only self mode reads the packaging form.
    EXPECT_EQ(r.te.fakes->calls->count("_read_packaging_after_size_strict_cm_triple"), 1);
}

TEST(CustomsSaveCheckTest, PhasesInFullModeAndATariffFailureFirst) {
    Rig r;
    CustomsSmartFill fill(*r.te, r.dialog);
    SaveCheck check(*r.te, r.dialog, fill);
    auto& calls = *r.te.fakes->calls;
    calls.set_result("_ensure_required_sku_variant_attrs_filled", true);
    r.te->mode_key = "full";
    EXPECT_TRUE(check._preflight_compliance_before_save());
    // The tariff phase still writes its line in full mode, but the quote option is not selected
    // there.
    EXPECT_EQ(calls.count("_select_tariff_quote_option"), 0);
    for (const char* line : {"⚡ 保存前快检·开始 (0.0s)", "⚡ 保存前快检·关税/合规选项 (0.0s)", "⚡ 保存前快检·海关弹窗 (0.0s)",
                             "⏭️ 保存前快检：非自营模式，跳过「包装后尺寸」校验", "⚡ 保存前快检·包装后尺寸(跳过) (0.0s)"})
        EXPECT_TRUE(r.in_run_log(line)) << line;
    EXPECT_TRUE(r.has("✅ 保存前快检完成 (0.0s)"));

    Rig s;
    CustomsSmartFill fill2(*s.te, s.dialog);
    SaveCheck check2(*s.te, s.dialog, fill2);
    s.te->mode_key = "self";
    // An open logistics dialog gives the later steps something to do. The counts of 0 below show
    // that the failed tariff choice ends the check before them.
    s.page.logistics = true;
    EXPECT_FALSE(check2._preflight_compliance_before_save());
    EXPECT_TRUE(s.has("❌ 保存前未能选择「报价是否含关税」"));
    EXPECT_EQ(s.te.fakes->calls->count("_run_batch_sku_logistics_attrs"), 0);
    EXPECT_EQ(s.te.fakes->calls->count("_ensure_required_sku_variant_attrs_filled"), 0);
}
