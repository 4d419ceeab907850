// The customs smart fill, its dialog probes and waits, the confirmation and the pre-save check on
// the test ERP's 海关监管 dialogs (lazy rows, length-only, select-less, page tax code, stubborn
// 确定), in headless Chromium with the attribute, SKU and compliance modules.
#include "attributes/attribute_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "compliance/compliance_module.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"
#include "support/command_counter.h"
#include "support/hurrying_clock.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

using namespace quorrel;
using namespace quorrel::engine;
using namespace quorrel::compliance;
namespace k = quorrel::compliance::customs_keys;

namespace {

class CustomsFillTest : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }

    // The edit page of the mode with the given ERP flags (query text); the dialog opened by its
    // button unless `open` is false. The engine runs on the given clock, else on the fixture's.
    void edit_page(const std::string& flags, bool open = true, const std::string& mode = "self",
                   Json cfg = Json::object(), std::shared_ptr<Clock> clock = nullptr) {
        auto install = [](AutomationEngine& e) {
            attributes::plug_in_attribute_module(e);
            sku::plug_in_sku_module(e);
            plug_in_compliance_module(e);
        };
        if (clock)
            make_mode_engine(mode, std::move(cfg), std::move(clock), install);
        else
            make_mode_engine(mode, std::move(cfg), 1.0, install);
        engine_->mode_key = mode;
        module_ = dynamic_cast<ComplianceModule*>(&engine_->compliance());
        ASSERT_NE(module_, nullptr);
        ASSERT_TRUE(s().navigate(erp_->url(first_draft_edit_path(mode) + "&flow=direct&" + flags)));
        ASSERT_TRUE(wait_for([&] { return js_true("return !!document.querySelector('#complianceInfo .add-customs-btn');"); }));
        (void)s().execute("window.__customsLog = []; return true;");
        if (open) click_add();
    }
    void click_add() {
        ASSERT_TRUE(s().execute("var b = document.querySelector('#complianceInfo .add-customs-btn');"
                                "b.scrollIntoView({block: 'center'}); b.click(); return true;"));
    }
    bool dialog_open() {
        return js_true("var m = document.querySelector('.customs-modal');"
                       "return !!m && m.getBoundingClientRect().height > 0 && !m.closest('.ant-modal-wrap-hidden');");
    }
    // Open and done with its opening animation (a select clicked while the dialog still zooms in
    // may not open).
    bool dialog_settled() {
        return dialog_open() && js_true("return !/-(enter|appear)/.test(document.querySelector('.customs-modal').className);");
    }
    // The default dialog's three questions answered ahead, so that a quick fill's short wall time
    // goes to what the case tests (the confirmation), not to three selects on a loaded machine.
    void answer_basic_questions() {
        ASSERT_TRUE(wait_for([&] { return dialog_settled(); }));
        for (const char* label : {"是否含电池", "是否带磁", "是否含液体"})
            ASSERT_TRUE(module_->picks()._customs_modal_pick_option_js(d(), label, {"否"}).ok) << label;
        ASSERT_TRUE(wait_for([&] { return dialog()._customs_modal_state_js().unfilledLabels.empty(); }));
    }
    // Every question of the long form answered ahead but 头的种类, so that the fill's wall time
    // goes to what the case tests, not to fifteen selects on a loaded machine.
    void answer_the_long_form_but_its_head() {
        ASSERT_TRUE(wait_for([&] { return dialog_settled(); }));
        const std::pair<const char*, const char*> answers[] = {
            {"适用年龄", "3-6岁"},  {"Children's 类型", "玩具"}, {"建议年龄", "6岁"}, {"是否手工制作(Handmade)", "否(No)"},
            {"是否易碎(Fragile)", "否(No)"}, {"原产地区", "地区001"}, {"包装类型", "纸盒"},  {"表面处理", "普通"},
            {"用途", "家用"},    {"颜色(Color)", "红色(Red)"}, {"款式", "A款"},
        };
        for (const auto& [label, option] : answers)
            ASSERT_TRUE(module_->picks()._customs_modal_pick_option_js(d(), label, {option}).ok) << label;
        // The second 款式 row, which no label tells from the first, answered by hand.
        ASSERT_TRUE(s().execute("var s = document.querySelector('.customs-row-style_b .ant-select-selector');"
                                "s.dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); return true;"));
        ASSERT_TRUE(wait_for([&] {
            return js_true("var o = Array.from(document.querySelectorAll('.customs-dropdown .ant-select-item-option[title=\"C款\"]'))"
                           ".find(function (x) { return x.offsetParent; }); if (o) o.click(); return !!o;");
        }));
        ASSERT_TRUE(wait_for([&] { return js_true("return window.__customsValues().style_b === 'C款';"); }));
    }
    // The dialogs' closing motion held where it starts: released `release_ms` after the press
    // of the customs dialog's 确定, or never (negative).
    bool hold_closing_motion(int release_ms) {
        return js_true(R"JS(
var hold = document.createElement('style'), ms = arguments[0];
hold.textContent = '.ant-modal-root .ant-zoom-leave, .ant-modal-root .ant-zoom-leave *, ' +
  '.ant-modal-root .ant-fade-leave { animation-play-state: paused !important; }';
document.head.appendChild(hold);
if (ms >= 0) document.addEventListener('click', function (e) {
  if (e.target.closest && e.target.closest('.customs-modal .ant-modal-footer .ant-btn-primary'))
    setTimeout(function () { hold.remove(); }, ms);
}, true);
return true;
)JS", {release_ms});
    }
    bool js_true(const std::string& script, const std::vector<webdriver::Arg>& args = {}) {
        auto r = s().execute(script, args);
        return r && r->truthy();
    }
    // "type:field=value" of the dialog's log.
    std::vector<std::string> customs_log() {
        auto r = s().execute("return (window.__customsLog || []).map(function (e) {"
                             " return e.type + ':' + (e.field || '') + '=' + (e.value == null ? '' : e.value); });");
        std::vector<std::string> out;
        if (r && r->json().is_array())
            for (const auto& v : r->json()) out.push_back(v.get<std::string>());
        return out;
    }
    int count_in_log(const std::string& entry) {
        const auto l = customs_log();
        return static_cast<int>(std::count(l.begin(), l.end(), entry));
    }
    bool run_log_has(const std::string& line) {
        return (engine_->get_run_log_text() + "\n").find("] " + line + "\n") != std::string::npos || logs_.has(line);
    }
    void set_rules(const Json& rules) { engine_->config["customs_supervision_rules"] = rules.dump(); }
    bool fill(double wait = 10) { return module_->_run_customs_supervision_smart_fill(Json::object(), wait); }
    CustomsDialog& dialog() { return module_->dialog(); }
    Session* d() { return browser_->driver().get(); }
    double since(std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    ComplianceModule* module_ = nullptr;
};

TEST_F(CustomsFillTest, ProbesHiddenWrapTaxDigitsAndPageTax) {
    // The full form leaves a hidden copy of the dialog behind: closed, nothing counts as visible.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=full", false));
    ASSERT_TRUE(js_true("return !!document.querySelector('.customs-modal-stale');"));
    EXPECT_FALSE(dialog()._customs_modal_still_visible());
    EXPECT_FALSE(dialog()._customs_modal_state_js().modalVisible);
    EXPECT_FALSE(dialog()._customs_js_next_unfilled().hasEmpty);

    // Five digits: ready for the loose element test only; the select-less form has no select.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=notax&customs_tax_ms=0&customs_tax_digits=5"));
    ASSERT_TRUE(wait_for([&] { return dialog()._customs_modal_tax_code_visible(); }));
    auto st = dialog()._customs_modal_state_js();
    EXPECT_TRUE(st.modalVisible);
    EXPECT_TRUE(st.hasTaxCodeField);
    EXPECT_FALSE(st.taxReady);
    EXPECT_TRUE(st.fieldLabels.empty());
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=notax&customs_tax_ms=0"));
    ASSERT_TRUE(wait_for([&] { return dialog()._customs_modal_state_js().taxReady; }));

    // A dialog open answers "modal"; the page's own code without a dialog "page_tax".
    EXPECT_EQ(dialog()._customs_wait_modal_or_page_tax(2), "modal");
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_open=page_tax"));
    EXPECT_EQ(dialog()._customs_wait_modal_or_page_tax(2), "page_tax");
    EXPECT_TRUE(fill());
    EXPECT_TRUE(logs_.has("✅ 无海关弹窗，页面税率代码已就绪（平台直出），海关监管步骤完成"));
}

TEST_F(CustomsFillTest, LazyRowsSettleAndUnfilledLabels) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=lazy"));
    ASSERT_TRUE(wait_for([&] { return dialog()._customs_modal_field_labels().size() == 1; }));
    auto st = dialog()._customs_modal_state_js();
    EXPECT_EQ(st.unfilledLabels, (std::vector<std::string>{"适用对象(Applicable Object)"}));
    EXPECT_EQ(dialog()._customs_resolve_next_field_label(), "适用对象(Applicable Object)");
    // A choice mounts the next row 0.3 s later: settling waits until the count held 0.8 s.
    ASSERT_TRUE(module_->picks()._customs_modal_pick_option_js(d(), "适用对象", {"成人"}).ok);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(dialog()._wait_customs_modal_form_stable(4.5, 0.8));
    EXPECT_GE(since(t0), 0.8);
    EXPECT_EQ(dialog()._customs_modal_field_labels().size(), 2u);
}

TEST_F(CustomsFillTest, InlineLengthKeptWhenPrefilledAndOnlyOnce) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=length&customs_len_prefill=25"));
    ASSERT_TRUE(wait_for([&] { return dialog()._customs_modal_is_inline_length_only(); }));
    EXPECT_TRUE(dialog()._customs_fill_inline_length_if_needed());
    EXPECT_TRUE(logs_.has("  ✅ 海关「长度(Length)」→ 25 cm（包装尺寸·长，已点行内确定）"));
    EXPECT_TRUE(dialog().flag(k::INLINE_LENGTH_FLOW));
    EXPECT_EQ(count_in_log("inline:length=25"), 1);
    EXPECT_FALSE(dialog()._customs_fill_inline_length_if_needed()) << "marked done";
}

// A dialog that opens with its length row alone: the length goes in first, then the select it
// mounts, and the dialog is confirmed.
TEST_F(CustomsFillTest, LengthOnlyDialogFilledAndConfirmed) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=length&customs_len_prefill=25&customs_tax_ms=300"));
    set_rules(Json::array({{{"title", "适用对象"}, {"option", "成人"}}}));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open());
    EXPECT_EQ(count_in_log("inline:length=25"), 1);
    EXPECT_EQ(count_in_log("change:object=成人(Adult)"), 1);
    EXPECT_GE(count_in_log("ok:=1"), 1);
    EXPECT_TRUE(logs_.has("✅ 海关监管填写完成"));
    EXPECT_FALSE(logs_.contains("跳过"));
}

// The same dialog drawn by a busy ERP: its frame first, the form with the length row 1.5 s later.
// The length is asked for again once the form has settled, and the dialog filled and confirmed.
TEST_F(CustomsFillTest, LengthOnlyDialogWhoseFormMountsLateIsFilledAndConfirmed) {
    ASSERT_NO_FATAL_FAILURE(
        edit_page("customs_form=length&customs_len_prefill=25&customs_tax_ms=300&customs_body_ms=1500"));
    set_rules(Json::array({{{"title", "适用对象"}, {"option", "成人"}}}));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open()) << engine_->get_run_log_text();
    EXPECT_EQ(count_in_log("inline:length=25"), 1);
    EXPECT_EQ(count_in_log("change:object=成人(Adult)"), 1);
    EXPECT_TRUE(logs_.has("✅ 海关监管填写完成"));
    EXPECT_FALSE(logs_.contains("跳过"));
}

// A busy ERP draws the dialog's form 4 s after its frame, later than the fill's settle: the fill
// waits for the form's first row within the step's wait, then fills and confirms what it finds,
// selects or only the tax code, instead of taking the empty frame for a dialog without selects.
TEST_F(CustomsFillTest, FormThatMountsAfterTheSettleIsFilledNotConfirmedEmpty) {
    struct Case {
        const char* flags;
        std::vector<std::string> changes;
    };
    const std::vector<Case> cases = {
        {"customs_form=lazy&customs_body_ms=4000&customs_tax_ms=300",
         {"change:object=成人(Adult)", "change:handmade=非手工制作", "change:battery=是(Yes)"}},
        {"customs_form=notax&customs_body_ms=4000&customs_tax_ms=300", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_NO_FATAL_FAILURE(edit_page(c.flags));
        set_rules(Json::array({{{"title", "适用对象"}, {"option", "成人"}}, {{"title", "是否手工制作"}, {"option", "否"}}}));
        EXPECT_TRUE(fill(30));
        EXPECT_FALSE(dialog_open()) << engine_->get_run_log_text();
        std::vector<std::string> changes;
        for (const auto& e : customs_log())
            if (e.rfind("change:", 0) == 0) changes.push_back(e);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(count_in_log("ok:=1"), 1);
        EXPECT_EQ(count_in_log("ok:=2"), 0);
        EXPECT_TRUE(logs_.has("✅ 海关监管填写完成"));
        EXPECT_FALSE(logs_.contains("跳过"));
    }
}

// The long form's tax code comes a while after 头的种类 is answered (its 确定 refuses until then):
// the fill answers the last field and presses 确定 once, when the code shows.
TEST_F(CustomsFillTest, FullFormConfirmedOnceTheLateTaxCodeShows) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=full&customs_tax_ms=2500"));
    ASSERT_NO_FATAL_FAILURE(answer_the_long_form_but_its_head());
    set_rules(Json::array({{{"title", "头的种类"}, {"option", "扁头"}}}));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open()) << engine_->get_run_log_text() << ::testing::PrintToString(customs_log());
    EXPECT_EQ(count_in_log("change:head=扁头(Flat)"), 1);
    EXPECT_EQ(count_in_log("ok:=1"), 1);
    EXPECT_EQ(count_in_log("ok:=2"), 0) << "no 确定 before the code";
    EXPECT_TRUE(logs_.has("✅ 海关监管填写完成"));
}

// The long form whose 税率代码 row mounts only once 头的种类 is answered, its select empty until
// the platform writes the code: the fill answers 头的种类, presses 确定 once, when the code shows,
// and the save carries the code.
TEST_F(CustomsFillTest, FullFormWhoseTaxRowComesAfterTheFirstAnswerIsFilledAndSaved) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=full&customs_tax_late=1&customs_tax_ms=1500&fail_form=customs", true, "full"));
    ASSERT_NO_FATAL_FAILURE(answer_the_long_form_but_its_head());
    EXPECT_FALSE(js_true("return !!document.querySelector('.customs-modal .customs-row-tax');"));
    set_rules(Json::array({{{"title", "头的种类"}, {"option", "扁头"}}}));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open()) << engine_->get_run_log_text() << ::testing::PrintToString(customs_log());
    EXPECT_EQ(count_in_log("change:head=扁头(Flat)"), 1);
    EXPECT_EQ(count_in_log("ok:=1"), 1);
    EXPECT_EQ(count_in_log("ok:=2"), 0) << "no 确定 before the code";

    ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
    Json customs;
    ASSERT_TRUE(wait_for([&] {
        auto st = erp_->state();
        if (!st) return false;
        for (const auto& save : (*st)["saves"])
            if (save["mode"] == "full") customs = save["form"]["customs"];
        return !customs.is_null();
    }));
    EXPECT_EQ(customs.value("tax_code", ""), "9617001900") << customs.dump();
    EXPECT_EQ(customs.value("head", ""), "扁头(Flat)") << customs.dump();
}

TEST_F(CustomsFillTest, LazyDialogFilledConfirmedAndLearnedIntoTheConfigDocument) {
    quorrel::test::TempDir dir;
    const auto doc = dir.path() / "config.json";
    std::ofstream(doc) << "{\"profiles\": {}}";
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=lazy&customs_tax_ms=600"));
    engine_->_config_persist_path = doc.string();
    set_rules(Json::array({{{"title", "适用对象"}, {"option", "成人"}},
                           {{"title", "是否手工制作"}, {"option", "否"}},
                           {{"title", "颜色"}, {"option", "红色"}}}));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open());
    EXPECT_EQ(count_in_log("change:object=成人(Adult)"), 1);
    EXPECT_EQ(count_in_log("change:handmade=非手工制作"), 1);
    EXPECT_EQ(count_in_log("change:battery=是(Yes)"), 1) << "no rule, no other option: the first";
    EXPECT_EQ(count_in_log("ok:=1"), 1);
    EXPECT_TRUE(logs_.has("✅ 税率代码已就绪，点击确定"));
    const auto lines = logs_.snapshot();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.message == "✅ 海关监管填写完成"; }), 1);
    EXPECT_TRUE(run_log_has("📋 配置库 3 条海关映射，本弹窗 1 项，命中 1 条"));
    // Learned: the battery answer (no rule); the two covered fields are not learned again.
    auto saved = json::read_file(doc.string());
    ASSERT_TRUE(saved);
    const std::string stored = (*saved)["profiles"]["self"].value("customs_supervision_rules", std::string());
    auto list = json::parse(stored);
    ASSERT_TRUE(list) << saved->dump();
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[3]["title"], "是否含电池(Battery)");
    EXPECT_EQ((*list)[3]["option"], "是(Yes)");
    EXPECT_EQ(engine_->config["self__customs_supervision_rules"], stored);
}

TEST_F(CustomsFillTest, RuleNotOfferedPrefillsAndTheOptionCache) {
    // A rule option the dialog does not offer: logged, the field takes the other option.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=lazy&customs_tax_ms=300"));
    set_rules(Json::array({{{"title", "适用对象"}, {"option", "宠物"}}}));
    EXPECT_TRUE(fill());
    EXPECT_TRUE(logs_.has("  ⚠️ 海关「适用对象」配置「宠物」不在本弹窗选项，改走其他/首项"));
    EXPECT_EQ(count_in_log("change:object=其他(Other)"), 1);
    EXPECT_FALSE(dialog_open());

    // A second product: the cached list serves the label again; a list lacking the target is
    // read again before the target counts as not offered.
    engine_->product_data[k::OPTS_CACHE] = Json{{"适用对象(Applicable Object)", Json::array({"狗", "猫"})}};
    ASSERT_NO_FATAL_FAILURE(click_add());
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    EXPECT_EQ(module_->choice()._customs_modal_dropdown_option_texts(d(), "适用对象(Applicable Object)"),
              (std::vector<std::string>{"狗", "猫"}));
    EXPECT_TRUE(module_->choice()._customs_config_option_in_modal(d(), "适用对象(Applicable Object)", "成人"));
    EXPECT_EQ(engine_->product_data[k::OPTS_CACHE]["适用对象(Applicable Object)"],
              Json::array({"儿童(Kids)", "成人(Adult)", "其他(Other)"}));
    EXPECT_FALSE(module_->choice()._customs_config_option_in_modal(d(), "适用对象(Applicable Object)", "宠物"));

    // A differing prefill is replaced by the rule; one without a rule stays and is learned bare.
    const std::string object = "适用对象(Applicable Object)";
    const Json rule = Json::array({{{"title", "适用对象"}, {"option", "成人"}}});
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=lazy&customs_ai=1&customs_tax_ms=300"));
    ASSERT_TRUE(wait_for([&] { return dialog_settled(); }));
    EXPECT_TRUE(module_->choice()._customs_fill_one_field_with_priority(d(), object, rule));
    EXPECT_EQ(count_in_log("change:object=成人(Adult)"), 1);
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=lazy&customs_ai=1&customs_tax_ms=300"));
    ASSERT_TRUE(wait_for([&] { return dialog_settled(); }));
    EXPECT_TRUE(module_->choice()._customs_fill_one_field_with_priority(d(), object, Json::array()));
    EXPECT_TRUE(logs_.has("  ✅ 海关「适用对象」→「儿童(Kids) (AI推荐)」（已有值，跳过）"));
    EXPECT_TRUE(fill());
    EXPECT_EQ(count_in_log("change:object=成人(Adult)"), 0);
    auto list = json::parse(engine_->config.value("customs_supervision_rules", std::string()));
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->empty());
    EXPECT_EQ((*list)[0]["title"], object);
    EXPECT_EQ((*list)[0]["option"], "儿童(Kids)");
}

// A dialog that took its 确定 and is still in its closing motion when the close check ends (a
// busy machine) is waited for, not pressed again. The page holds the motion for 2.5 s after the
// press, well beyond the check's 0.85 s.
TEST_F(CustomsFillTest, ADialogStillClosingAfterItsConfirmIsNotPressedAgain) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_tax_ms=0"));
    ASSERT_NO_FATAL_FAILURE(answer_basic_questions());
    ASSERT_TRUE(hold_closing_motion(2500));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open()) << ::testing::PrintToString(customs_log());
    EXPECT_EQ(count_in_log("ok:=1"), 1);
    EXPECT_EQ(count_in_log("ok:=2"), 0) << ::testing::PrintToString(customs_log());
    EXPECT_FALSE(logs_.contains("确定已点但弹窗仍在"));
    EXPECT_TRUE(logs_.has("✅ 海关监管填写完成"));
}

// A dialog that took its 确定 and stays in its closing motion: the quick fill's wait for it ends
// with the fill's wall time (10 s for a wait of 4), and it is not pressed again. The engine runs
// on virtual time, so the wall time is measured without the machine's load in it.
TEST_F(CustomsFillTest, AQuickFillWaitsForAClosingDialogOnlyWithinItsWallTime) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_tax_ms=0"));
    ASSERT_NO_FATAL_FAILURE(answer_basic_questions());
    ASSERT_TRUE(hold_closing_motion(-1));
    auto clock = std::make_shared<ManualClock>();
    engine_.reset();
    engine_ = build_engine(Json{{"selected_mode", "self"}},
                           {std::filesystem::path(QUORREL_TEST_ERP_DIR) / "stages" / "self"}, clock,
                           [](AutomationEngine& e) {
                               attributes::plug_in_attribute_module(e);
                               sku::plug_in_sku_module(e);
                               plug_in_compliance_module(e);
                           });
    engine_->mode_key = "self";
    engine_->_bind_browser_abort_check();
    module_ = dynamic_cast<ComplianceModule*>(&engine_->compliance());
    ASSERT_NE(module_, nullptr);
    // When the fill announces its press (the wall time began before it).
    std::optional<double> pressed_at;
    auto inner = engine_->log_callback;
    engine_->log_callback = [&, inner](const std::string& m, LogLevel l) {
        if (inner) inner(m, l);
        if (!pressed_at && m.find("点击确定") != std::string::npos) pressed_at = clock->now();
    };
    dialog().set(k::PREFLIGHT_QUICK, true);
    EXPECT_TRUE(module_->_run_customs_supervision_smart_fill(Json{{"skip_if_not_found", true}, {"preflight", true}}, 4));
    const double ended_at = clock->now();
    dialog().drop(k::PREFLIGHT_QUICK);
    EXPECT_EQ(count_in_log("ok:=1"), 1) << ::testing::PrintToString(customs_log());
    EXPECT_EQ(count_in_log("ok:=2"), 0) << "a dialog on its way out is not pressed again";
    ASSERT_TRUE(pressed_at) << engine_->get_run_log_text();
    // The wall time began before the press; the loop's last pauses and look take a moment past it
    // (a wait of its own would add a 10 s wait, a second press at least another 0.85 s).
    EXPECT_LT(ended_at - *pressed_at, 10.5) << engine_->get_run_log_text();
    EXPECT_TRUE(logs_.has("⏭️ 海关监管智能填写跳过：自动填写未完成或超时（不中断后续阶段）")) << engine_->get_run_log_text();
    EXPECT_FALSE(logs_.has("✅ 海关监管填写完成"));
}

TEST_F(CustomsFillTest, SecondClickConfirmAndTheCooldown) {
    // 确定 labelled "确定" is pressed as an element (a real click); labelled "确 定" (antd's
    // spacing) the XPaths miss it and the page script clicks it.
    for (const char* space : {"0", "1"}) {
        SCOPED_TRACE(std::string("btn_space=") + space);
        ASSERT_NO_FATAL_FAILURE(edit_page(std::string("customs_ok=second&customs_tax_ms=0&btn_space=") + space));
        EXPECT_TRUE(fill());
        EXPECT_FALSE(dialog_open());
        EXPECT_TRUE(logs_.has("⚠️ 海关监管确定已点但弹窗仍在，第 2 次重试"));
        EXPECT_EQ(count_in_log("ok:=2"), 1);
        const bool plain = space[0] == '0';
        EXPECT_EQ(count_in_log(plain ? "press:click=trusted" : "press:click=script"), 2) << ::testing::PrintToString(customs_log());
        EXPECT_EQ(count_in_log(plain ? "press:click=script" : "press:click=trusted"), 0);
    }

    // 确定 that never closes: two clicks, a 1.2 s pause, two more, until the quick wall time.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_ok=never&customs_tax_ms=0"));
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    ASSERT_NO_FATAL_FAILURE(answer_basic_questions());
    dialog().set(k::PREFLIGHT_QUICK, true);
    EXPECT_TRUE(module_->_run_customs_supervision_smart_fill(Json{{"skip_if_not_found", true}, {"preflight", true}}, 4));
    dialog().drop(k::PREFLIGHT_QUICK);
    EXPECT_TRUE(dialog_open());
    EXPECT_TRUE(logs_.has("⚠️ 确定后弹窗仍在，稍后重试…"));
    EXPECT_TRUE(logs_.has("⏭️ 海关监管智能填写跳过：自动填写未完成或超时（不中断后续阶段）"));
    const int clicks = count_in_log("ok:=2") + count_in_log("ok:=4") + count_in_log("ok:=6");
    EXPECT_GE(clicks, 2);
    EXPECT_EQ(count_in_log("ok:=1") + count_in_log("ok:=2"), 2);

    // A disabled 确定 is never pressed, neither as an element nor by script, whichever its label.
    for (const char* space : {"0", "1"}) {
        SCOPED_TRACE(std::string("btn_space=") + space);
        ASSERT_NO_FATAL_FAILURE(edit_page(std::string("customs_ok=disabled&customs_tax_ms=0&btn_space=") + space));
        ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
        ASSERT_NO_FATAL_FAILURE(answer_basic_questions());
        dialog().set(k::PREFLIGHT_QUICK, true);
        EXPECT_TRUE(module_->_run_customs_supervision_smart_fill(Json{{"skip_if_not_found", true}, {"preflight", true}}, 1));
        dialog().drop(k::PREFLIGHT_QUICK);
        EXPECT_TRUE(dialog_open());
        const auto entries = customs_log();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("press:", 0) == 0; }), 0)
            << ::testing::PrintToString(entries);
        // The page does record a press on it: a script's click here is seen.
        ASSERT_TRUE(s().execute("document.querySelector('.customs-modal .ant-modal-footer .ant-btn-primary').click(); return true;"));
        EXPECT_EQ(count_in_log("press:click=script"), 1);
    }
}

TEST_F(CustomsFillTest, NoSelectDialogConfirmedWhenTheCodeComesWithinFourSeconds) {
    // The code counts from the dialog's mount; the fill's settling takes 2.5 s of it first.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=notax&customs_tax_ms=5500"));
    EXPECT_TRUE(fill());
    EXPECT_FALSE(dialog_open());
    EXPECT_TRUE(logs_.has("✅ 海关监管填写完成"));

    // A code that has not come when the wait is over (it comes after ten minutes: a later code
    // in seconds would race the fill's own work on a loaded machine).
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=notax&customs_tax_ms=600000"));
    EXPECT_TRUE(fill());
    EXPECT_TRUE(dialog_open());
    EXPECT_TRUE(logs_.has("⏭️ 海关监管智能填写跳过：弹窗已开但无下拉可填且无法点确定关闭（不中断后续阶段）"));
}

TEST_F(CustomsFillTest, PreSaveCheckSkipsAndSoftSkipsButGoesOn) {
    for (const char* mode : {"full", "haituo"}) {
        ASSERT_NO_FATAL_FAILURE(edit_page("", false, mode));
        EXPECT_TRUE(module_->_preflight_compliance_before_save()) << mode;
        EXPECT_TRUE(run_log_has("⏭️ 保存前快检：非自营模式，跳过「包装后尺寸」校验")) << mode;
        EXPECT_NE(engine_->get_run_log_text().find("⚡ 保存前快检·包装后尺寸(跳过) ("), std::string::npos) << mode;
        EXPECT_EQ(module_->_describe_save_blockers(d()), "") << mode;
    }
    // A dialog that cannot be confirmed: the quick fill soft-skips and the check answers true.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_ok=never&customs_tax_ms=0", true, "full"));
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    ASSERT_NO_FATAL_FAILURE(answer_basic_questions());
    EXPECT_TRUE(module_->_preflight_compliance_before_save());
    EXPECT_TRUE(logs_.has("⏭️ 海关监管智能填写跳过：自动填写未完成或超时（不中断后续阶段）"));
    EXPECT_FALSE(dialog().engine().product_data.contains(k::PREFLIGHT_QUICK));
    EXPECT_EQ(module_->_describe_save_blockers(d()), "海关监管弹窗仍打开");
}

// Each save is refused, so the save-result poll runs its whole span before what the case tests
// (the blockers named, the fill once more): that span passes hurried, the poll still reads the page.
TEST_F(CustomsFillTest, SaveDetectionNamesTheDialogAndFillsItOnceMore) {
    auto clock = std::make_shared<quorrel::test::HurryingClock>(1.0);
    clock->shorten_pauses({});
    auto refused_save = [&] {
        clock->hurry(24);  // the poll's span; its first pause and the fill after it keep their pace
        return engine_->detect_save_result();
    };
    ASSERT_NO_FATAL_FAILURE(edit_page("fail_form=customs&customs_tax_ms=0", false, "full", Json::object(), clock));
    ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    EXPECT_EQ(module_->_describe_save_blockers(d()), "海关监管弹窗未填完（是否含电池、是否带磁、是否含液体）");
    EXPECT_EQ(refused_save(), StepResult::save_failed);
    EXPECT_TRUE(logs_.contains("❌ 保存未完成：海关监管弹窗未填完（是否含电池、是否带磁、是否含液体）"));
    EXPECT_FALSE(dialog_open()) << "filled and confirmed by the one more fill";
    EXPECT_TRUE(logs_.has("ℹ️ 海关已补填，请人工核对后重跑本商品或继续批量"));

    // A fill that only soft-skips (no code ever comes for the select-less dialog) filled nothing.
    ASSERT_NO_FATAL_FAILURE(
        edit_page("fail_form=customs&customs_form=notax&customs_tax_ms=600000", false, "full", Json::object(), clock));
    ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    logs_.clear();
    EXPECT_EQ(refused_save(), StepResult::save_failed);
    EXPECT_TRUE(logs_.contains("⏭️ 海关监管智能填写跳过："));
    EXPECT_TRUE(dialog_open());
    EXPECT_FALSE(logs_.contains("海关已补填"));

    // A dialog the platform closes itself as the fill opens its first select: gone, but with
    // nothing filled and no 确定 pressed.
    ASSERT_NO_FATAL_FAILURE(
        edit_page("fail_form=customs&customs_close_on_open=1&customs_tax_ms=0", false, "full", Json::object(), clock));
    ASSERT_TRUE(s().execute("document.querySelector('.save-publish-btn').click(); return true;"));
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    logs_.clear();
    EXPECT_EQ(refused_save(), StepResult::save_failed);
    EXPECT_TRUE(logs_.has("✅ 海关监管弹窗已关闭")) << engine_->get_run_log_text();
    EXPECT_FALSE(dialog_open());
    EXPECT_EQ(count_in_log("ok:=1"), 0);
    EXPECT_FALSE(logs_.contains("海关已补填"));
}

}  // namespace

// Round trips, counted (no clock): an open dialog is seen in one page script, the ready test asks
// each probe once per moment, not once per question, and the Escape presses reuse the body.
TEST_F(CustomsFillTest, ProbesAskEachQuestionOncePerMoment) {
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=notax&customs_tax_ms=0"));
    ASSERT_TRUE(wait_for([&] { return dialog_open() && dialog()._customs_tax_code_ready(); }));
    int commands = 0;  // of the last probe counted, setting the implicit wait aside
    auto counted = [&](const std::function<bool()>& probe) {
        quorrel::test::CommandCounter sent;
        const bool answer = probe();
        commands = sent.count() - sent.count("POST /timeouts");
        return answer;
    };
    EXPECT_TRUE(counted([&] { return dialog()._customs_modal_still_visible(); }));
    EXPECT_EQ(commands, 1);
    // Nothing to fill and the tax code there: ready at the first look.
    EXPECT_TRUE(counted([&] { return dialog()._customs_ready_to_confirm(); }));
    EXPECT_EQ(commands, 1) << "one look answers the state, next-unfilled, field and tax-code questions";
    // The fill loop's Escape, pressed on every turn, is one key command once the body is known;
    // on a new page it still reaches the page.
    dialog().page().press_escape();
    EXPECT_TRUE(counted([&] { dialog().page().press_escape(); return true; }));
    EXPECT_EQ(commands, 1);
    ASSERT_TRUE(s().navigate(erp_->url(first_draft_edit_path("self") + "&flow=direct")));
    ASSERT_TRUE(s().execute("window.__keys = []; document.addEventListener('keydown', function (e) {"
                            " window.__keys.push(e.key); }, true); return true;"));
    dialog().page().press_escape();
    EXPECT_TRUE(js_true("return window.__keys.indexOf('Escape') >= 0;"));
}

// Round trips of one field, counted (no clock), inside the fill loop's zero-wait section: the
// rule's option is checked against the field's options (opened, listed, closed by Escape), then
// picked and read back once; the question "filled?" that follows is answered from that reading.
TEST_F(CustomsFillTest, OneFieldFilledInFewRoundTrips) {
    ASSERT_NO_FATAL_FAILURE(edit_page(""));
    ASSERT_TRUE(wait_for([&] { return dialog_open(); }));
    const Json rules = Json::array({{{"title", "是否含电池"}, {"option", "否"}}});
    const std::string label = "是否含电池";
    std::vector<std::string> sent;
    bool filled = false, read_filled = false;
    {
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        quorrel::test::CommandCounter counter;
        filled = dialog().page().fill_one_field(label, rules, engine_->clock().now() + 8);
        read_filled = dialog().page().field_state(label).filled;
        sent = counter.sent();
    }
    EXPECT_TRUE(filled);
    EXPECT_TRUE(read_filled);
    EXPECT_TRUE(logs_.has("  ✅ 海关「是否含电池」→「否(No)」", LogLevel::Success));
    // Opener, the panel awaited and listed in one script, body and Escape, state, pick, state
    // (seven, one spare): a budget that a finder, a panel look or a displayed test per row or
    // panel would exceed.
    EXPECT_LE(sent.size(), 8u) << ::testing::PrintToString(sent);

    // A moment's reading asks the state, the next empty select, every field the dialog names and
    // the tax code's element test in one script.
    quorrel::test::CommandCounter counter;
    CustomsReading r(dialog().page());
    EXPECT_TRUE(r.state().modalVisible);
    EXPECT_TRUE(r.field(label).filled);
    EXPECT_FALSE(r.field("是否带磁").filled);
    EXPECT_FALSE(r.field("是否含液体").filled);
    EXPECT_TRUE(r.next().hasEmpty);
    EXPECT_EQ(customs_short_label(r.next().label), "是否带磁");
    (void)r.tax_code_visible();
    EXPECT_EQ(counter.count() - counter.count("POST /timeouts"), 1);
}

// Round trips, counted (no clock): a look that has just answered a question is not asked again.
// The visibility test is one script whether the dialog shows or not; the settled form's last look
// hands its labels on; a fill that starts right after a look takes the field's state from it; the
// look that closes a field's fill answers the loop's next visibility test.
TEST_F(CustomsFillTest, ALookJustTakenAnswersTheQuestionsThatFollowIt) {
    int commands = 0;
    auto counted = [&](const std::function<bool()>& probe) {
        quorrel::test::CommandCounter sent;
        const bool answer = probe();
        commands = sent.count() - sent.count("POST /timeouts");
        return answer;
    };
    // Closed, with a hidden copy of the dialog left in the page: one script says no.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=full", false));
    EXPECT_FALSE(counted([&] { return dialog()._customs_modal_still_visible(); }));
    EXPECT_EQ(commands, 1);

    ASSERT_NO_FATAL_FAILURE(edit_page(""));
    ASSERT_TRUE(wait_for([&] { return dialog_settled(); }));
    std::vector<std::string> settled;
    ASSERT_TRUE(dialog()._wait_customs_modal_form_stable(2.5, 0.35, &settled));
    EXPECT_EQ(settled, dialog()._customs_modal_field_labels());
    EXPECT_EQ(settled.size(), 3u);

    // A state the caller has just read stands for the fill's own reading: a field already holding
    // a value is passed over without a single command.
    const std::string label = "是否含电池";
    const CustomsFieldState looked{true, "否(No)"};
    EXPECT_TRUE(counted([&] {
        return module_->choice()._customs_fill_one_field_with_priority(d(), label, Json::array(), engine_->clock().now() + 5,
                                                                       &looked);
    }));
    EXPECT_EQ(commands, 0);
    EXPECT_TRUE(logs_.has("  ✅ 海关「是否含电池」→「否(No)」（已有值，跳过）", LogLevel::Success));
    // Without it the field is read, found empty, and picked.
    EXPECT_TRUE(module_->choice()._customs_fill_one_field_with_priority(d(), label, Json::array(), engine_->clock().now() + 5));
    EXPECT_TRUE(dialog().page().field_state(label).filled);

    // The look that closes a fill saw the dialog: the loop's next visibility test is answered
    // from it, once.
    dialog()._customs_mark_customs_field_just_filled();
    EXPECT_TRUE(counted([&] { return dialog().take_seen_shown(); }));
    EXPECT_EQ(commands, 0);
    EXPECT_FALSE(dialog().take_seen_shown());
}

// Round trips, counted (no clock): the learning before 确定 reads the chosen values and the
// options their own dropdowns have rendered in one script; a value among them is learned without
// opening its select again. A value its dropdown never rendered still has its select opened.
TEST_F(CustomsFillTest, LearningTakesTheRenderedOptionsOfItsSelects) {
    ASSERT_NO_FATAL_FAILURE(edit_page(""));
    ASSERT_NO_FATAL_FAILURE(answer_basic_questions());
    int learned = 0, commands = 0;
    {
        quorrel::test::CommandCounter sent;
        learned = module_->learning()._learn_customs_modal_filled_mappings();
        commands = sent.count() - sent.count("POST /timeouts");
    }
    EXPECT_EQ(learned, 3);
    EXPECT_EQ(commands, 1) << "no select opened again";
    const Json stored = module_->rules()._load_customs_supervision_rules_storage();
    ASSERT_EQ(stored.size(), 3u) << stored.dump();
    for (const auto& r : stored) EXPECT_EQ(r.value("option", std::string()), "否(No)") << r.dump();
    EXPECT_TRUE(dialog_open());

    // A prefilled value (its dropdown never opened): the select is opened and its list read.
    ASSERT_NO_FATAL_FAILURE(edit_page("customs_form=lazy&customs_ai=1&customs_tax_ms=300"));
    ASSERT_TRUE(wait_for([&] { return dialog_settled(); }));
    EXPECT_EQ(module_->learning()._learn_customs_modal_filled_mappings(), 1);
    EXPECT_TRUE(engine_->product_data[k::OPTS_CACHE].contains("适用对象(Applicable Object)"))
        << engine_->product_data.dump();
}
