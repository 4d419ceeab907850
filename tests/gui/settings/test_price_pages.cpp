// The price pages in the real main window (offscreen): the hosted and self forms of the price
// page, the semi-hosted page, the multi-tier panels, the price previews and tests, the fixed-price
// lists, the SKU code panel and the SKU classification, and their part in saving and loading.
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/wheel_router.h"
#include "engine/settings_lookup.h"
#include "pricing/semi_hosted.h"
#include "settings_pages/price_pages.h"
#include "settings_pages/price_tier_panels.h"
#include "settings_pages/settings_pages.h"
#include "settings_pages/sku_code_panel.h"
#include "sku/fixed_price_rows.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using namespace quorrel::settings_pages;
using quorrel::app::test::FakePrompter;
using quorrel::test::TempDir;

namespace {

// Qt names, labels and texts are QString while the tests build them as UTF-8 std::string, so the
// lookups pass through here.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Binary mode keeps the bytes as written. A file that can't be opened gives an empty string, which
// Json::parse in saved() would then reject.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One main window over temporary directories, driven by setting name or by widget object name.
// Both are the mode, two underscores and the key, as in self__shipping_mode; a radio button adds =
// and the value it stands for. Call make() first: the other helpers, except write_doc and saved,
// dereference the window.
struct Fixture {
    TempDir dir;
    TempDir data;
    FakePrompter prompter;
    WheelRouter router;
    std::unique_ptr<AutomationGUI> window;

    // The window holds raw pointers to prompter and router and works in both directories, so it
    // must go before them. The explicit reset keeps that true even if the members are reordered.
    ~Fixture() { window.reset(); }

    // Builds the window and installs the settings pages into it. With run_control the real
    // run-control parts are used; otherwise only a log sink that drops its input is supplied.
    // Documents meant to be loaded must already be in dir.
    AutomationGUI& make(bool run_control = false, bool ai_switch = true) {
        MainWindowOptions o;
        o.store.configs_dir = dir.path();
        o.store.preset_dirs = std::vector<fs::path>{};
        o.prompter = &prompter;
        o.wheel_router = &router;
        if (run_control) {
            RunControlOptions ro;
            ro.browser_data_dir = dir.path();
            // A no-op in place of the exit, so that nothing the run control does through this hook
            // can end the test process.
            ro.exit_process = [](int) {};
            ro.stop_all_active_recorders = [](bool) {};
            o.parts = make_run_control_parts(std::move(ro));
        } else {
            o.parts.log = [](AutomationGUI&, const std::string&, LogLevel) {};
        }
        // The page data gets a directory of its own, apart from the configuration documents, so
        // neither can disturb what the other holds.
        auto install = settings_pages_installer({.data_dir = data.path()});
        // Wraps the real installer, because the pages object exists only once install has run; the
        // AI switch is set straight after. Both values are captured by copy, since the options
        // outlive this call's locals.
        o.install_settings_pages = [install, ai_switch](AutomationGUI& w, SettingsModel& m) {
            install(w, m);
            settings_pages_of(w)->price_pages().ai_sku_name_edit_enabled = ai_switch;
        };
        window = std::make_unique<AutomationGUI>(1, std::move(o));
        return *window;
    }

    PricePages& pages() { return settings_pages_of(*window)->price_pages(); }
    // Access through the variable, not the widget: set() acts like a program write, so the tests
    // that use it also check that the widgets follow their setting.
    SettingVarPtr var(const std::string& name) { return window->model().get_string_var(name); }
    std::string text(const std::string& name) { return var(name)->text(); }
    void set(const std::string& name, const std::string& value) { var(name)->set_text(value); }
    // Gives the first descendant of that type and name, or null. Tests use the null to prove that
    // a row or panel is not built, so check a result before using it unless the widget is certain
    // to exist.
    template <typename W>
    W* find(const std::string& name) {
        return window->findChild<W*>(q(name));
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a later make() reads it.
    void write_doc(const std::string& file, const std::string& text) { std::ofstream(dir.path() / file) << text; }
    Json saved() { return Json::parse(read_file(dir.path() / "user_config.json")); }
    // Asks for the widget's own hidden flag, not isVisible(), because most tests never show the
    // window and nothing in it would count as visible. Hidden ancestors are ignored, and a widget
    // that doesn't exist counts as not shown, so a false result doesn't prove that it was built.
    bool shown(const std::string& name) {
        auto* w = find<QWidget>(name);
        return w && !w->isHidden();
    }
    // Works on hidden widgets too, but a disabled button ignores it. The assertion leaves only
    // this helper, so the test carries on after a failed lookup with the failure recorded.
    void click(const std::string& name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    std::string label(const std::string& name) { return find<QLabel>(name)->text().toStdString(); }
    // Picks the label in a read-only combo as the user does.
    void pick(const std::string& combo_name, const std::string& label) {
        auto* combo = find<QComboBox>(combo_name);
        ASSERT_NE(combo, nullptr) << combo_name;
        const int i = combo->findText(q(label));
        ASSERT_GE(i, 0) << label;
        // Changing the index from code doesn't emit the activated signals, which Qt keeps for user
        // choices. They are sent by hand below, so handlers connected to them run as well.
        combo->setCurrentIndex(i);
        emit combo->activated(i);
        emit combo->textActivated(combo->itemText(i));
    }
    // Counts rows numbered from 1 without a gap and stops at the first number that has no field.
    // The prefix carries the mode, and for self the page part too, as in self__template_.
    int fixed_rows(const std::string& prefix) {
        int n = 0;
        while (find<QLineEdit>(prefix + "fixed_price_sku_" + std::to_string(n + 1))) ++n;
        return n;
    }
};

}  // namespace

// Drives the page by widgets only, then saves with the real button, so the values checked have
// passed from widget to setting to document.
TEST(PricePages, SelfTemplateTiersAndSemiHostedClassificationReachTheSavedDocument) {
    Fixture f;
    AutomationGUI& w = f.make(true);
    f.click("self__shipping_mode=template");
    EXPECT_FALSE(f.shown("self__free_frame"));
    EXPECT_TRUE(f.shown("self__template_frame"));
    auto* spin = f.find<QSpinBox>("self__template_price_tier_count");
    ASSERT_NE(spin, nullptr);
    // The count goes from 1 to 2 through the spin box's own signal, which has to build the second
    // panel without any further call.
    spin->stepUp();
    EXPECT_NE(f.find<QGroupBox>("self__template_price_tier_2"), nullptr);
    // The field's parent is the row that gets hidden; the field itself carries no hidden flag of
    // its own, so the check goes one level up.
    EXPECT_TRUE(f.find<QWidget>("self__template_price_adjust_value")->parentWidget()->isHidden())
        << "the single-tier value row hides while two tiers are active";
    f.pick("self__choice_sku_classification_type", "同款多件");
    EXPECT_TRUE(f.find<QLineEdit>("self__choice_sku_classification_count")->isEnabled());

    // The save button is looked up by its caption. If two buttons carried the same caption, the
    // last one found would be used.
    QPushButton* save = nullptr;
    for (auto* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("💾 保存当前配置")) save = b;
    ASSERT_NE(save, nullptr);
    save->click();
    // Values in the document are strings, so counts and switches are compared as text. Nobody
    // typed the tier values: they are the flat defaults and the built-in first bound, written when
    // the panels were built.
    const Json self = f.saved()["profiles"]["self"];
    EXPECT_EQ(self["shipping_mode"], "template");
    EXPECT_EQ(self["template_price_tier_count"], "2");
    EXPECT_EQ(self["template_price_tier_1_platform_commission"], "15");
    EXPECT_EQ(self["template_price_tier_2_discount"], "50");
    EXPECT_EQ(self["template_price_tier_1_max"], "10");
    EXPECT_EQ(self["template_price_tier_2_adjust_type"], "fixed");
    EXPECT_EQ(self["choice_sku_classification_type"], "2");
    EXPECT_EQ(self["choice_sku_classification_count"], "2") << "a multi-piece count below 2 is saved as 2";
    EXPECT_EQ(self["choice_sku_classification_input_enabled"], "1");
    EXPECT_EQ(self["enable_sku_gen"], "1");
}

// Walks one label through the supply formula, the plain cost and each refusal text. The label is
// taken from the page's own record of the hosted form and stays the same object throughout.
TEST(PricePages, SupplyPreviewOfTheHostedForm) {
    Fixture f;
    f.make();
    QLabel* result = f.pages().full_price_frames["full"].estimate_result_label;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->text().toStdString(), "测算供货价: （请输入假设采集价）") << "a fresh page has no sample";
    // The formula switch is a boolean variable, so it is fetched by find() and written with
    // set_flag instead of going through the fixture's text helpers.
    auto formula = f.window->model().vars.find("full__full_supply_formula_enabled");
    ASSERT_TRUE(formula && formula->is_bool());

    struct Case {
        std::string type, value, direction, sample;
        bool on;
        std::string profit, platform, loss, expected;
    };
    // First row: cost 100 + 10 = 110, with 40% profit 154, divided by 1 - 0.08 - 0.05 = 0.87,
    // gives 177.01. With the formula off the cost itself is shown: 100 less 10% is 90, and 5 - 10
    // stops at 0. Fees of 60% and 40% leave a denominator of 0 and are refused. The text inf is
    // refused like an empty rate, although it can be parsed as a number.
    const Case cases[] = {
        {"fixed", "10", "add", "100", true, "40", "8", "5",
         "测算供货价: 177.01 元  |  采购成本 110.00 + 物流附加 0.00 = 总成本 110.00  ÷ 分母 0.8700"},
        {"fixed", "10", "add", "100", false, "40", "8", "5", "测算供货价: 110.0 元（未启用公式，即采购成本）"},
        {"percent", "10", "subtract", "100", false, "40", "8", "5", "测算供货价: 90.0 元（未启用公式，即采购成本）"},
        {"fixed", "10", "subtract", "5", false, "40", "8", "5", "测算供货价: 0.0 元（未启用公式，即采购成本）"},
        {"fixed", "10", "add", "100", true, "40", "60", "40", "测算供货价: （平台费率%+损耗% 须小于 100%）"},
        {"fixed", "10", "add", "100", true, "", "8", "5", "测算供货价: （公式参数无效）"},
        {"fixed", "10", "add", "100", true, "inf", "8", "5", "测算供货价: （公式参数无效）"},
        {"fixed", "10", "add", "abc", true, "40", "8", "5", "测算供货价: （采集价无效）"},
        {"fixed_price", "10", "add", "100", true, "40", "8", "5", "测算供货价: （自定义价格以下方 SKU 配置为准）"},
    };
    // Each row writes all its fields, so no case depends on what the one before it left. The
    // sample goes last, so the text compared is the one for the complete row.
    for (const auto& c : cases) {
        f.set("full__price_adjust_type", c.type);
        f.set("full__price_adjust_value", c.value);
        f.set("full__price_adjust_direction", c.direction);
        formula->set_flag(c.on);
        f.set("full__full_supply_cost_profit_rate_pct", c.profit);
        f.set("full__full_supply_platform_fee_pct", c.platform);
        f.set("full__full_supply_loss_rate_pct", c.loss);
        f.set("full__price_estimate_sample", c.sample);  // every write refreshes the preview
        EXPECT_EQ(result->text().toStdString(), c.expected) << c.type << " " << c.sample << " " << c.platform;
    }
    // The custom-price type hides the rows the preview needs and shows the custom prices.
    EXPECT_TRUE(f.shown("full__fixed_price_frame"));
    // The last case left the type at fixed_price, which these checks rely on: the adjustment row
    // is hidden and the three default custom-price rows are drawn.
    EXPECT_TRUE(f.find<QWidget>("full__price_adjust_value")->parentWidget()->isHidden());
    EXPECT_EQ(f.fixed_rows("full__"), 3);
    f.click("full__price_adjust_type=fixed");
    EXPECT_FALSE(f.shown("full__fixed_price_frame"));
}

// Presses the test buttons of both self price forms and compares the whole result text. The
// settings carry over from one step to the next, so the order of the steps matters.
TEST(PricePages, FreightTemplateAndFreeShippingTests) {
    Fixture f;
    f.make();
    // The button computes and writes its label before click() returns, so the text can be read at
    // once.
    auto run = [&](const std::string& which) {
        f.click("self_" + which + "_run");
        return f.label("self_" + which + "_result");
    };
    // Sample 100 with rates of 15%, 15% and 25% leaves 0.45: 100 / 0.45 = 222.22, and the 50%
    // discount divides by 0.5 to give 444.44.
    EXPECT_EQ(run("template"), "最终售价: 444.44元 (调整后:100.0元 (+0.0元))");
    f.set("self__template_price_adjust_type", "percent");
    f.set("self__template_price_adjust_value", "10");
    f.set("self__template_price_adjust_direction", "subtract");
    // The percentage comes off before the formula: 100 less 10% is 90, and 90 / 0.45 / 0.5 = 400.
    EXPECT_EQ(run("template"), "最终售价: 400.0元 (调整后:90.0元 (-10.0%))");
    f.set("self__template_price_adjust_type", "fixed_price");
    f.set("self__template_fixed_price_sku_1", "50");
    // With custom prices SKU 1's price replaces the sample as the base: 50 / 0.45 / 0.5 = 222.22.
    EXPECT_EQ(run("template"), "最终售价: 222.22元 (基准价:50.0元 (自定义价格))");
    f.set("self__template_fixed_price_sku_1", "");
    // An empty price for SKU 1 is not taken as zero and the sample is not used in its place; the
    // user is asked to fill the row in.
    EXPECT_EQ(run("template"), "最终售价: 请先配置 SKU 1 自定义价格");
    f.set("self__template_fixed_price_sku_1", "50");
    f.set("self__template_discount_rate", "100");
    EXPECT_EQ(run("template"), "最终售价: 111.11元 (基准价:50.0元 (自定义价格))") << "a discount of 100% divides nothing";
    f.set("self__template_discount_rate", "50");
    f.set("self__template_platform_commission", "50");
    f.set("self__template_alliance_commission", "30");
    f.set("self__template_profit_rate", "20");
    // 50 + 30 + 20 is exactly 100%, so the denominator is 0. The boundary itself must be refused,
    // not only sums above it.
    EXPECT_EQ(run("template"), "错误：公式分母<=0");
    // Back to rates that compute, so that the messages below can come only from the tier bounds.
    f.set("self__template_platform_commission", "15");
    f.set("self__template_alliance_commission", "15");
    f.set("self__template_profit_rate", "25");

    // Invalid bounds surface in every preview of the calculator.
    f.set("self__template_price_adjust_type", "fixed");
    f.set("self__template_price_tier_count", "2");
    f.pages()._rebuild_smt_price_tier_panels("self", "template_");
    f.set("self__template_price_tier_1_max", "50");
    f.set("self__template_price_tier_2_max", "10");
    // The last tier has no upper bound, so tier 2's value of 10 counts only once there is a third
    // tier. It then lies below tier 1's 50 and the order check fails.
    f.set("self__template_price_tier_count", "3");
    // The same bounds error reaches the label by two routes, one for an adjusted price and one for
    // custom prices, each with its own opening words.
    EXPECT_EQ(run("template"), "价格测算失败: 多档价格配置无效: 第2档上限须大于第1档");
    f.set("self__template_price_adjust_type", "fixed_price");
    EXPECT_EQ(run("template"), "错误：多档价格配置无效: 第2档上限须大于第1档");

    // Free shipping: 20 g, the built-in tiered fee of the default channel.
    EXPECT_EQ(run("free"), "最终售价: 439.33元 (运费:18.62元, 采集+运:118.62元, 运费叠利润)");
    f.set("self__free_price_formula", "shipping_commission_only");
    // Here the freight carries the commission but no profit: 100 / 0.54 + 18.62 / 0.84 = 207.35,
    // and dividing by the 0.5 of the discount gives 414.70.
    EXPECT_EQ(run("free"), "最终售价: 414.7元 (运费:18.62元, 采集+运:118.62元, 运费只过佣金)");
    // In US dollars a rate that is no number, zero or below counts as the default 7.1.
    f.set("self__free_currency", "USD");
    f.set("self__free_exchange_rate", "7.1");
    // The dollar text is kept as the reference and not spelled out. The loop below needs only that
    // each unusable rate gives the very same text as 7.1.
    const std::string usd = run("free");
    EXPECT_EQ(usd.rfind("最终售价: ", 0), 0u) << usd;
    EXPECT_EQ(usd.find("null"), std::string::npos) << usd;
    for (const char* rate : {"abc", "0", "-2"}) {
        f.set("self__free_exchange_rate", rate);
        EXPECT_EQ(run("free"), usd) << rate;
    }
    f.set("self__free_currency", "CNY");
    f.set("self__free_profit_rate", "90");
    // A profit of 90% together with the commission passes 100%, so free shipping must answer with
    // an error too. Only the opening word is compared.
    EXPECT_EQ(run("free").rfind("错误：", 0), 0u);

    // Sample checks go to message boxes.
    auto* sample = f.find<QLineEdit>("self_free_sample");
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->text().toStdString(), "100");
    // A blank of spaces counts as no sample and brings a warning, while text that is no number
    // brings an error. The fake prompter records both boxes instead of showing them.
    sample->setText(QStringLiteral(" "));
    f.click("self_free_run");
    sample->setText(QStringLiteral("abc"));
    f.click("self_free_run");
    // The exact count also proves that none of the earlier calculations on this page opened a box.
    ASSERT_EQ(f.prompter.boxes.size(), 2u);
    EXPECT_EQ(f.prompter.boxes[0].kind + f.prompter.boxes[0].title + f.prompter.boxes[0].text, "warning提示请输入示例价格");
    EXPECT_EQ(f.prompter.boxes[1].kind + f.prompter.boxes[1].title + f.prompter.boxes[1].text,
              "error错误示例价格格式错误，请输入数字");
}

// Covers where the semi-hosted test takes its adjustment and its base price from. Later steps
// build on earlier settings, so a step can't be moved alone.
TEST(PricePages, SemiHostedTestFallsBackToTheFreightTemplate) {
    Fixture f;
    f.make();
    auto run = [&] {
        f.click("self_choice_run");
        return f.label("self_choice_result");
    };
    // Type, value and direction are all emptied here, so the whole adjustment has to come from the
    // freight template: 10% off 100 is 90, and 90 / 0.45 / 0.5 = 400.
    f.set("self__choice_price_adjust_type", "");
    f.set("self__choice_price_adjust_value", "");
    f.set("self__template_price_adjust_type", "percent");
    f.set("self__template_price_adjust_value", "10");
    f.set("self__template_price_adjust_direction", "subtract");
    f.set("self__choice_price_adjust_direction", "");
    EXPECT_EQ(run(), "最终售价: 400.0元 (调整后:90.0元 (-10.0%))");
    f.set("self__choice_price_adjust_value", "20");
    // The fallback works field by field: the value 20 is the page's own, while percent and
    // subtract still come from the template. 80 / 0.45 / 0.5 = 355.56.
    EXPECT_EQ(run(), "最终售价: 355.56元 (调整后:80.0元 (-20.0%))");
    f.set("self__choice_template_discount_rate", "120");
    // A discount of 120% is treated like 100%: the price is not divided by it, so 80 / 0.45 =
    // 177.78 stands. This keeps a divisor of zero or below out of the formula.
    EXPECT_EQ(run(), "最终售价: 177.78元 (调整后:80.0元 (-20.0%))");
    f.set("self__choice_price_adjust_type", "fixed_price");
    f.set("self__choice_fixed_price_sku_1", "");
    f.set("self__template_fixed_price_sku_1", "");
    EXPECT_EQ(run(), "最终售价: 请先配置 SKU 1 自定义价格");
    // SKU 1's price is the one the run writes: the template's row only while the template's page
    // shows it (its own type 自定义价格), else the remaining price, else none.
    f.set("self__template_fixed_price_sku_1", "45");
    EXPECT_EQ(run(), "最终售价: 请先配置 SKU 1 自定义价格") << "the template's row is hidden under its type percent";
    f.set("self__choice_fixed_price_remaining", "39.9");
    // 39.9 / 0.45 = 88.67. The discount of 120 set above still holds, so there is no division by a
    // discount in this or the following results.
    EXPECT_EQ(run(), "最终售价: 88.67元 (基准价:39.9元 (自定义价格))");
    f.set("self__template_price_adjust_type", "fixed_price");
    // The template's type now shows its rows, so its 45 comes before the remaining price of 39.9:
    // 45 / 0.45 = 100.
    EXPECT_EQ(run(), "最终售价: 100.0元 (基准价:45.0元 (自定义价格))");
    f.set("self__choice_fixed_price_sku_1", "50");
    EXPECT_EQ(run(), "最终售价: 111.11元 (基准价:50.0元 (自定义价格))");
    f.set("self__choice_fixed_price_sku_count", "1");
    f.set("self__choice_fixed_price_sku_1", "0");
    // The remaining price is still 39.9 here, so the result also fixes the order: after a zero row
    // the template's price is asked first, the remaining price later.
    EXPECT_EQ(run(), "最终售价: 100.0元 (基准价:45.0元 (自定义价格))") << "a row left at 0 gives way";
}

// Follows the tier settings through growing, shrinking and growing again, then the count field and
// the two preview lookups. The panel code is called directly, with the pages object as its
// context.
TEST(PricePages, TierPanelsSeedFromTheFlatValuesAndKeepSetValues) {
    Fixture f;
    f.make();
    PricePages& p = f.pages();
    namespace t = smt_price_tier_gui;
    f.set("self__template_price_adjust_type", "percent");
    f.set("self__template_price_adjust_value", "10");
    f.set("self__template_price_adjust_direction", "subtract");
    // Writes the raw count text first, because the function reads the count from the setting. Its
    // return value is the count actually applied.
    auto apply = [&](const std::string& prefix, const std::string& count) {
        f.set("self__" + prefix + "price_tier_count", count);
        return t::apply_smt_price_tier_count(p, "self", prefix, {});
    };
    EXPECT_EQ(apply("template_", "3"), 3);
    // Each new tier copies the flat rates and the adjustment set above, so raising the count alone
    // doesn't change what a given cost is priced at.
    for (int i = 1; i <= 3; ++i) {
        const std::string k = "self__template_price_tier_" + std::to_string(i) + "_";
        EXPECT_EQ(f.text(k + "platform_commission") + "/" + f.text(k + "alliance_commission") + "/" + f.text(k + "profit_rate") +
                      "/" + f.text(k + "discount"),
                  "15/15/25/50")
            << i;
        EXPECT_EQ(f.text(k + "adjust_type") + "/" + f.text(k + "adjust_value") + "/" + f.text(k + "adjust_direction"),
                  "percent/10/subtract")
            << i;
    }
    EXPECT_EQ(f.text("self__template_price_tier_1_max"), "10");
    EXPECT_EQ(f.text("self__template_price_tier_2_max"), "50");
    EXPECT_EQ(f.find<QLineEdit>("self__template_price_tier_3_max"), nullptr) << "the last tier has no bound";
    EXPECT_TRUE(f.find<QWidget>("self__template_calc_single_frame")->isHidden());

    // Bounds 10 and 50: tier 1 includes its bound, a middle tier excludes its lower bound.
    const std::pair<double, int> prices[] = {{10, 1}, {30, 2}, {50, 3}, {80, 3}};
    for (const auto& [price, tier] : prices) {
        auto [resolved, note] = p._resolve_smt_tier_rates_for_preview("self", "template_", price);
        EXPECT_EQ(resolved.index, tier) << price;
        // The note starts with a space because it is appended to a result text; only the tier
        // number at its start is compared.
        EXPECT_EQ(note.rfind(" 第" + std::to_string(tier) + "档·", 0), 0u) << note;
    }

    // A set value survives every rebuild; going back to 1 shows the flat values unchanged.
    f.set("self__template_price_tier_2_platform_commission", "12");
    // Shrinking removes the panels but not their settings. That is why tier 2's commission of 12
    // is still there when the count rises to 6 below.
    EXPECT_EQ(apply("template_", "1"), 1);
    EXPECT_FALSE(f.find<QWidget>("self__template_calc_single_frame")->isHidden());
    EXPECT_EQ(f.find<QLineEdit>("self__template_platform_commission")->text().toStdString(), "15");
    EXPECT_EQ(f.find<QGroupBox>("self__template_price_tier_1"), nullptr);
    // With one tier the rates come from the flat values, not from the stored first tier, and any
    // price resolves to them.
    auto [one, note] = p._resolve_smt_tier_rates_for_preview("self", "template_", 30);
    EXPECT_EQ(note, "") << "one tier has no note";
    EXPECT_EQ(one.platform_commission, 15);
    EXPECT_EQ(apply("template_", "6"), 6);
    EXPECT_EQ(f.text("self__template_price_tier_2_platform_commission"), "12");
    std::string bounds;
    for (int i = 1; i <= 5; ++i) bounds += f.text("self__template_price_tier_" + std::to_string(i) + "_max") + ",";
    EXPECT_EQ(bounds, "10,50,100,200,100,");

    // Count text is normalised and written back.
    const std::pair<const char*, int> counts[] = {{"abc", 1}, {"25", 20}, {"0", 1}, {"", 1}, {"+3", 3}};
    for (const auto& [raw, n] : counts) {
        EXPECT_EQ(apply("free_", raw), n) << raw;
        EXPECT_EQ(f.text("self__free_price_tier_count"), std::to_string(n)) << raw;
        EXPECT_EQ(f.find<QSpinBox>("self__free_price_tier_count")->value(), n) << raw;
    }
    // Typing alone changes nothing; Return commits the corrected count.
    auto* spin = f.find<QSpinBox>("self__free_price_tier_count");
    // The keys go to the line edit inside the spin box. Selecting everything first makes the typed
    // digits replace the old count instead of extending it.
    QLineEdit* typed = spin->findChild<QLineEdit*>();
    typed->selectAll();
    QTest::keyClicks(typed, QStringLiteral("25"));
    EXPECT_EQ(f.text("self__free_price_tier_count"), "3");
    QTest::keyClick(spin, Qt::Key_Return);
    // The 25 is over the limit and is brought down to 20 on commit, in the setting and in the
    // number of panels alike.
    EXPECT_EQ(f.text("self__free_price_tier_count"), "20");
    EXPECT_NE(f.find<QGroupBox>("self__free_price_tier_20"), nullptr);
    EXPECT_EQ(apply("free_", "3"), 3);
    EXPECT_EQ(f.find<QRadioButton>("self__free_price_tier_1_adjust_type=fixed"), nullptr)
        << "free-shipping tiers carry no adjustment fields";
    // Free-shipping tiers are seeded from their own form, whose profit is 30, and not from the
    // freight template's 25.
    EXPECT_EQ(f.text("self__free_price_tier_2_profit_rate"), "30");

    // The adjusting resolution with one tier: fixed, 0, adding; with several, the tier's own.
    auto one_tier = p._resolve_smt_tier_with_adjust_for_preview("self", "choice_template_", 100);
    EXPECT_EQ(one_tier.adjust_type + "/" + std::to_string(one_tier.adjust_value) + "/" + (one_tier.subtract ? "-" : "+"),
              "fixed/0.000000/+");
    EXPECT_EQ(one_tier.adjusted_price, 100);
    EXPECT_EQ(one_tier.tier_note, "");
}

// Two rules decide which rows show: the tier count and the adjustment type. The test changes them
// in turn to fix that the tier count wins while there are several tiers.
TEST(PricePages, SemiHostedTiersHideTheSingleTierAdjustment) {
    Fixture f;
    f.make();
    auto* spin = f.find<QSpinBox>("self__choice_template_price_tier_count");
    ASSERT_NE(spin, nullptr);
    // The rows have no lookup of their own here, so they are reached from a field inside them: one
    // level up for the value, two for the type buttons. Looking them up anew each time avoids
    // keeping a pointer across a redraw.
    auto value_row = [&] { return f.find<QWidget>("self__choice_price_adjust_value")->parentWidget(); };
    auto type_row = [&] { return f.find<QWidget>("self__choice_price_adjust_type=fixed")->parentWidget()->parentWidget(); };
    EXPECT_FALSE(value_row()->isHidden());
    EXPECT_FALSE(f.shown("self__choice_fixed_price_frame"));
    spin->stepUp();
    EXPECT_TRUE(value_row()->isHidden());
    EXPECT_TRUE(type_row()->isHidden());
    EXPECT_FALSE(f.shown("self__choice_fixed_price_frame"));
    // The type may change while its row is hidden. The value is stored at once but has no effect
    // on the rows until the count is back at 1.
    f.set("self__choice_price_adjust_type", "fixed_price");
    EXPECT_FALSE(f.shown("self__choice_fixed_price_frame")) << "the type rule leaves the rows hidden";
    spin->stepDown();
    EXPECT_FALSE(type_row()->isHidden());
    // Back at one tier the type stored in the meantime takes effect: custom prices show their
    // frame, and the single value has nothing to adjust.
    EXPECT_TRUE(value_row()->isHidden());
    EXPECT_TRUE(f.shown("self__choice_fixed_price_frame"));
    f.click("self__choice_price_adjust_type=percent");
    EXPECT_FALSE(value_row()->isHidden());
    EXPECT_FALSE(f.shown("self__choice_fixed_price_frame"));
}

// Runs the same counts through all three lists, since each has its own apply button and its own
// settings.
TEST(PricePages, FixedPriceListsFollowTheirCount) {
    Fixture f;
    f.make();
    // Each entry is the count text, the rows drawn and the text left in the setting. 25 is cut to
    // 20 and abc becomes the default 3, both written back; 0 draws one row but stays 0 in the
    // setting. The case of 5 must stay last, because the checks after the loop need a fourth row.
    const std::tuple<std::string, int, std::string> cases[] = {{"25", 20, "20"}, {"abc", 3, "3"}, {"0", 1, "0"}, {"5", 5, "5"}};
    // Pairs each name prefix with the click that applies its count. The pairs live in a temporary
    // vector that the range-for keeps alive for the whole loop.
    for (const auto& [list, update] :
         std::vector<std::pair<std::string, std::function<void()>>>{
             {"self__template_", [&] { f.click("self__template_fixed_price_sku_count_apply"); }},
             {"self__choice_", [&] { f.click("self__choice_fixed_price_sku_count_apply"); }},
             {"full__", [&] { f.click("full__fixed_price_sku_count_apply"); }}}) {
        for (const auto& [count, rows, stored] : cases) {
            f.set(list + "fixed_price_sku_count", count);
            update();
            EXPECT_EQ(f.fixed_rows(list), rows) << list << count;
            EXPECT_EQ(f.text(list + "fixed_price_sku_count"), stored) << list << count;
        }
        // Rows that appear for the first time start at 0, which pricing treats as not filled in.
        EXPECT_EQ(f.text(list + "fixed_price_sku_4"), "0");
        EXPECT_EQ(f.text(list + "fixed_price_remaining"), "0");
    }
}

// The rows follow the count once its edit ends, without 应用, and the run prices from the filled
// rows the pages show: the freight template's, and for the semi-hosted SKUs, the semi-hosted
// rows, the template's where its page shows them, else the remaining price.
TEST(PricePages, FixedPriceRowsFollowTheCountWhenItsEditEnds) {
    Fixture f;
    AutomationGUI& w = f.make();
    const std::tuple<std::string, std::string, int> cases[] = {
        {"self__template_", "5", 5}, {"self__choice_", "2", 2}, {"full__", "25", 20}};
    for (const auto& [list, typed, rows] : cases) {
        auto* count = f.find<QLineEdit>(list + "fixed_price_sku_count");
        ASSERT_NE(count, nullptr) << list;
        // Taken before the typing, because the lists may start with any number of rows; only the
        // lack of change matters until Return.
        const int before = f.fixed_rows(list);
        count->selectAll();
        QTest::keyClicks(count, q(typed));
        EXPECT_EQ(f.fixed_rows(list), before) << list << ": typing alone redraws nothing";
        QTest::keyClick(count, Qt::Key_Return);
        // The redraw is queued when the edit ends, so the event loop must turn before the rows can
        // be counted. Several turns allow for events that post further ones.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(f.fixed_rows(list), rows) << list;
        EXPECT_EQ(f.text(list + "fixed_price_sku_count"), std::to_string(rows)) << list;
    }
    f.set("self__template_fixed_price_sku_4", "44");
    f.set("self__template_fixed_price_sku_5", "55");
    // The semi-hosted count is 2, so this value sits in the settings with no row on the page. It
    // must not turn up as a price below.
    f.set("self__choice_fixed_price_sku_3", "33");  // drawn before, hidden now
    const Json run = w.model().collect_active_config();
    const auto find = [&](std::string_view key) { return engine::find_setting(run, "self", key); };
    // The row reader gets only a lookup function, so it sees exactly the collected document and
    // not the widgets. It has to give five rows, one for each shown, with the last at index 4.
    const auto template_rows = sku::fixed_price_rows([&](const std::string& k) { return find(k); }, "template_");
    ASSERT_EQ(template_rows.size(), 5u);
    EXPECT_EQ(template_rows[4], "55");
    // The semi-hosted SKUs past its two rows (both left at 0) take its remaining price; the
    // template's rows count only while its own page shows them, under its type 自定义价格.
    f.set("self__choice_fixed_price_remaining", "39.9");
    // Collects the settings afresh on each call, so the template click between the two checks
    // takes effect. The choice object points into the local config, which is safe only because the
    // prices are read out before the lambda returns.
    const auto semi_hosted_bases = [&] {
        const Json config = w.model().collect_active_config();
        pricing::ChoiceSettings choice;
        choice.config = &config;
        choice.lookup = [&](std::string_view k) { return engine::resolve_config_value_str(config, "self", k); };
        const pricing::ChoiceFixedPrices fixed = choice.fixed_price_lists();
        std::vector<std::optional<double>> bases;
        for (std::size_t i = 0; i < 6; ++i) bases.push_back(fixed.for_row(i));
        return bases;
    };
    using Bases = std::vector<std::optional<double>>;
    // The template's type is not custom prices yet, so its 44 and 55 are ignored. The third value
    // is 39.9 and not 33, since that row lies beyond the count of 2.
    EXPECT_EQ(semi_hosted_bases(), (Bases{39.9, 39.9, 39.9, 39.9, 39.9, 39.9}));
    f.click("self__template_price_adjust_type=fixed_price");
    // Now the template's rows take part: its first three are 0 and fall through to 39.9, SKUs 4
    // and 5 get 44 and 55, and SKU 6 is past its five rows and takes the remaining price again.
    EXPECT_EQ(semi_hosted_bases(), (Bases{39.9, 39.9, 39.9, 44, 55, 39.9}));
}

// A click into a row ends the count's edit, and the redraw that follows keeps the focus on the
// row clicked, so what is typed next lands in its setting; a row clicked past the new count goes.
// The three lists share the redraw.
TEST(PricePages, AFixedPriceRowClickedAsTheCountEditEndsKeepsTheFocus) {
    Fixture f;
    AutomationGUI& w = f.make();
    // Keyboard focus exists only in an active window, so this test, unlike the others, has to show
    // the window and wait for it.
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Each list comes with the radio buttons that bring its rows into view. The template needs
    // two, in this order: first its shipping form, then the custom-price type.
    const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {"self__choice_", {"self__choice_price_adjust_type=fixed_price"}},
        {"self__template_", {"self__shipping_mode=template", "self__template_price_adjust_type=fixed_price"}},
        {"full__", {"full__price_adjust_type=fixed_price"}}};
    for (const auto& [list, shown_by] : lists) {
        SCOPED_TRACE(list);
        for (const std::string& radio : shown_by) f.click(radio);
        auto* count = f.find<QLineEdit>(list + "fixed_price_sku_count");
        ASSERT_NE(count, nullptr);
        // The list's page in front: clicks give focus as on the desktop.
        for (QWidget* p = count; p; p = p->parentWidget()) {
            QWidget* stack = p->parentWidget();
            if (auto* tabs = qobject_cast<QTabWidget*>(stack ? stack->parentWidget() : nullptr); tabs && tabs->indexOf(p) >= 0)
                tabs->setCurrentWidget(p);
        }
        // Types a new count and, without Return, clicks a row. Focus leaving the count field is
        // what ends its edit. The assertions leave only the lambda, so a failure here doesn't stop
        // the test.
        const auto change_count_and_click = [&](const std::string& typed, int row) {
            count->setFocus(Qt::MouseFocusReason);
            count->selectAll();
            QTest::keyClicks(count, q(typed));
            // A QPointer turns null if the widget is deleted, so a redraw that removes the row
            // can't leave a dangling pointer here.
            QPointer<QLineEdit> entry = f.find<QLineEdit>(list + "fixed_price_sku_" + std::to_string(row));
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(entry->isVisible());
            QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(4, 4));
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        };
        // Each list starts from three applied rows, so that row 2 exists for the first click and
        // the change to 5 is a real one.
        f.set(list + "fixed_price_sku_count", "3");
        f.click(list + "fixed_price_sku_count_apply");
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // rows added to a shown page show queued
        change_count_and_click("5", 2);
        EXPECT_EQ(f.fixed_rows(list), 5);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName().toStdString(), list + "fixed_price_sku_2");
        // Selects the row's old value so that the typed 12 replaces it. The keys go to whatever
        // has the focus, so the check on the setting proves that the focused field is the live
        // one.
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focus, "12");
        EXPECT_EQ(f.text(list + "fixed_price_sku_2"), "12");

        // Row 3 is there when clicked, but the count of 1 removes it in the queued redraw. Focus
        // may then be nowhere or elsewhere, just not on a field of that name.
        change_count_and_click("1", 3);
        EXPECT_EQ(f.fixed_rows(list), 1);
        focus = QApplication::focusWidget();
        EXPECT_TRUE(!focus || focus->objectName().toStdString() != list + "fixed_price_sku_3");
        EXPECT_EQ(f.text(list + "fixed_price_sku_2"), "12") << "a hidden row keeps its value";
    }
}

// Checks what pages without any loaded document show, then the rules that hide or disable one
// field by the value of another. The AI switch is off here for the checks at the end.
TEST(PricePages, FreshPagesAndTheirRowRules) {
    Fixture f;
    f.make(false, /*ai_switch=*/false);
    // The semi-hosted page.
    EXPECT_FALSE(f.find<QCheckBox>("_choice_semi_hosted_enabled_ui")->isChecked());
    EXPECT_FALSE(f.find<QCheckBox>("_choice_sku_code_gen_enabled_ui")->isChecked());
    EXPECT_FALSE(f.shown("self__choice_sku_code_prefix_row"));
    EXPECT_TRUE(f.find<QRadioButton>("self__choice_original_box=1")->isChecked());
    EXPECT_EQ(f.text("self__choice_jit_inventory"), "999");
    EXPECT_EQ(f.find<QComboBox>("self__choice_sku_classification_type")->currentText().toStdString(), "单品单件");
    EXPECT_FALSE(f.find<QLineEdit>("self__choice_sku_classification_count")->isEnabled());
    EXPECT_EQ(f.find<QComboBox>("self__choice_sku_classification_unit")->currentText().toStdString(), "件/个 (piece/pieces)");
    EXPECT_TRUE(f.find<QRadioButton>("self__choice_price_adjust_type=fixed")->isChecked());
    EXPECT_TRUE(f.find<QRadioButton>("self__choice_price_adjust_direction=add")->isChecked());
    EXPECT_FALSE(f.shown("self__choice_fixed_price_frame"));
    EXPECT_EQ(f.fixed_rows("self__choice_"), 3);
    EXPECT_EQ(f.text("self__choice_template_value_percentage"), "100");
    // The row follows the switch both ways: first through a click on the box, then through a write
    // to the setting, which has to reach the row without the box being touched.
    f.click("_choice_sku_code_gen_enabled_ui");
    EXPECT_TRUE(f.shown("self__choice_sku_code_prefix_row"));
    f.set("self__choice_sku_code_gen_enabled", "");
    EXPECT_FALSE(f.shown("self__choice_sku_code_prefix_row"));

    // Haituo goods value: the source only in batch mode, the custom value only for custom.
    auto enabled = [&] {
        return std::to_string(f.find<QRadioButton>("haituo__haituo_batch_goods_source=custom")->isEnabled()) +
               std::to_string(f.find<QLineEdit>("haituo__haituo_batch_goods_custom_cny")->isEnabled());
    };
    EXPECT_EQ(enabled(), "00");
    f.click("haituo__haituo_price_fill_mode=batch");
    EXPECT_EQ(enabled(), "10");
    f.click("haituo__haituo_batch_goods_source=custom");
    EXPECT_EQ(enabled(), "11");
    // Null here means the field isn't built on that page at all, which differs from being hidden;
    // fields of one mode must not appear in another.
    EXPECT_EQ(f.find<QRadioButton>("haituo__original_box=1"), nullptr);
    EXPECT_EQ(f.find<QComboBox>("haituo__sku_classification_type"), nullptr);
    EXPECT_EQ(f.find<QRadioButton>("full__haituo_price_fill_mode=batch"), nullptr);

    // Self price mode, fee mode, currency and zero-price rules.
    EXPECT_TRUE(f.shown("self__free_frame"));
    EXPECT_FALSE(f.shown("self__template_frame"));
    f.click("self__shipping_mode=template");
    EXPECT_FALSE(f.shown("self__free_frame"));
    // The fee mode is chosen while the free-shipping form is hidden. The form must show the rows
    // for that choice once it comes back.
    f.click("self__free_wuyou_fee_mode=linear");
    f.click("self__shipping_mode=free");
    EXPECT_TRUE(f.shown("self__free_wuyou_fee_mode_linear"));
    EXPECT_FALSE(f.shown("self__free_wuyou_tier_channel_rows"));
    EXPECT_EQ(f.text("self__free_wuyou_registration_fee") + "/" + f.text("self__free_wuyou_rate_per_kg"), "20.0/83.0");
    f.click("self__free_wuyou_fee_mode=tiered");
    EXPECT_FALSE(f.shown("self__free_wuyou_fee_mode_linear"));
    EXPECT_TRUE(f.shown("self__free_wuyou_tier_channel_rows"));
    EXPECT_TRUE(f.find<QRadioButton>("self__free_wuyou_tier_channel=_普货-售价2美元以下")->isChecked());
    f.click("self__free_wuyou_tier_channel=_内置电池-售价2-5美元");
    EXPECT_EQ(f.text("self__free_wuyou_tier_channel"), "_内置电池-售价2-5美元");
    EXPECT_FALSE(f.find<QRadioButton>("self__free_wuyou_tier_channel=_普货-售价2美元以下")->isChecked());
    // A stored channel that the table doesn't list must not be shown as some other channel, so the
    // previously ticked button has to be cleared too.
    f.set("self__free_wuyou_tier_channel", "_旧渠道");
    int checked = 0;
    for (auto* b : f.window->findChildren<QRadioButton*>())
        if (b->objectName().startsWith(QStringLiteral("self__free_wuyou_tier_channel="))) checked += b->isChecked();
    EXPECT_EQ(checked, 0) << "a channel outside the table selects no button";

    EXPECT_FALSE(f.shown("self__free_exchange_rate_row"));
    // Written while the row is hidden under the default currency. Switching to US dollars must
    // reveal this value and not put a default over it.
    f.set("self__free_exchange_rate", "6.9");
    f.pick("self__free_currency", "USD");
    EXPECT_TRUE(f.shown("self__free_exchange_rate_row"));
    EXPECT_EQ(f.find<QLineEdit>("self__free_exchange_rate")->text().toStdString(), "6.9");
    EXPECT_FALSE(f.find<QLineEdit>("self__sku_zero_price_custom")->isEnabled());
    f.click("self__sku_zero_price_fill_mode=custom");
    EXPECT_TRUE(f.find<QLineEdit>("self__sku_zero_price_custom")->isEnabled());

    // Both wholesale rows edit one setting.
    auto wholesale = f.window->findChildren<QLineEdit*>(QStringLiteral("self__wholesale_quantity"));
    ASSERT_EQ(wholesale.size(), 2);
    wholesale[0]->setText(QStringLiteral("50"));
    EXPECT_EQ(wholesale[1]->text().toStdString(), "50");

    // The AI SKU-name box while the feature is switched off.
    auto* ai = f.find<QCheckBox>("_self_ai_sku_edit_check");
    EXPECT_FALSE(ai->isEnabled());
    const std::string paused = f.label("_self_ai_sku_edit_check_paused");
    EXPECT_EQ(paused.rfind("（已暂停：", 0), 0u);
    EXPECT_FALSE(f.find<QCheckBox>("_ai_sku_edit_check_full")->isEnabled());
}

// Uses the fixture's default, with the feature switched on. The click writes 1, and an emptied
// setting unticks the box, so both directions of the link are covered.
TEST(PricePages, AiSkuNameBoxFollowsItsSetting) {
    Fixture f;
    f.make();
    auto* box = f.find<QCheckBox>("_ai_sku_edit_check_haituo");
    ASSERT_TRUE(box->isEnabled());
    box->click();
    EXPECT_EQ(f.text("haituo__enable_ai_sku_name_edit"), "1");
    f.set("haituo__enable_ai_sku_name_edit", "");
    EXPECT_FALSE(box->isChecked());
}

// The three modes share one panel, so its defaults are checked for each. Then one part's type is
// changed to see its extra field come and go.
TEST(PricePages, SkuCodePanel) {
    Fixture f;
    f.make();
    for (const std::string mode : {"self", "full", "haituo"}) {
        EXPECT_TRUE(f.find<QRadioButton>(mode + "__sku_code_gen_mode=original")->isChecked()) << mode;
        for (const auto& [part, len] : std::vector<std::pair<std::string, std::string>>{{"prefix", "4"}, {"middle", "8"}, {"suffix", "4"}}) {
            EXPECT_EQ(f.find<QComboBox>(mode + "__sku_fmt_" + part + "_type")->currentText().toStdString(), "无");
            EXPECT_EQ(f.text(mode + "__sku_fmt_" + part + "_rand_len"), len);
        }
        EXPECT_EQ(f.text(mode + "__enable_sku_gen"), "1");
    }
    // The combo shows a label while the setting holds a code: the label 随机数字 is stored as random,
    // and 无 is stored as empty text.
    f.pick("full__sku_fmt_prefix_type", "随机数字");
    EXPECT_EQ(f.text("full__sku_fmt_prefix_type"), "random");
    ASSERT_NE(f.find<QLineEdit>("full__sku_fmt_prefix_rand_len"), nullptr);
    EXPECT_EQ(f.find<QLineEdit>("full__sku_fmt_prefix_rand_len")->text().toStdString(), "4");
    f.pick("full__sku_fmt_prefix_type", "无");
    EXPECT_EQ(f.text("full__sku_fmt_prefix_type"), "");
    // The length field exists only while the type is random. Its setting outlives it, so choosing
    // random again can bring back the same length.
    EXPECT_EQ(f.find<QLineEdit>("full__sku_fmt_prefix_rand_len"), nullptr);
    EXPECT_EQ(f.text("full__sku_fmt_prefix_rand_len"), "4");

    // The codes are matched without regard to case or surrounding spaces, and a shortened label
    // such as 时分 is understood too. Each part has its own list: fixed is valid for the prefix but
    // not for the middle, where it becomes 无, as any unknown code does.
    const std::tuple<std::string (*)(std::string_view), std::string, std::string> labels[] = {
        {_sku_fmt_cfg_to_prefix_label, " MMDD ", "月日(MMDD)"}, {_sku_fmt_cfg_to_prefix_label, "fixed", "固定文字"},
        {_sku_fmt_cfg_to_prefix_label, "timestamp", "无"},     {_sku_fmt_cfg_to_middle_label, "fixed", "无"},
        {_sku_fmt_cfg_to_middle_label, "TIME", "月日时分"},    {_sku_fmt_cfg_to_suffix_label, "时分", "时分(HHmm)"},
        {_sku_fmt_cfg_to_suffix_label, "random", "随机数字"},
    };
    for (const auto& [fn, value, label] : labels) EXPECT_EQ(fn(value), label) << value;
}

// Loads a document with short codes, a code its part doesn't allow, an unknown unit and switches
// in several spellings, then checks what is shown, what is stored and what a save writes.
TEST(PricePages, LoadedCodesClassificationAndGenerationSwitch) {
    Fixture f;
    f.write_doc("user_config.json",
                R"({"profiles": {"self": {"sku_fmt_prefix_type": "MMDD", "sku_fmt_middle_type": "fixed", "enable_sku_gen": "",)"
                R"("choice_sku_classification_type": "2", "choice_sku_classification_count": "3", "choice_sku_classification_unit": "100000007",)"
                R"("choice_sku_code_gen_enabled": "true"},)"
                R"("full": {"sku_classification_type": "2", "sku_classification_count": "4", "sku_classification_unit": "999",)"
                R"("enable_sku_gen": false, "sku_code_gen_mode": "custom"}, "haituo": {}}, "shared": {}})");
    AutomationGUI& w = f.make();
    EXPECT_EQ(f.find<QComboBox>("self__sku_fmt_prefix_type")->currentText().toStdString(), "月日(MMDD)");
    // The short code MMDD is replaced in the setting by its full form, so later readers meet a
    // single spelling.
    EXPECT_EQ(f.text("self__sku_fmt_prefix_type"), "date_mmdd");
    EXPECT_EQ(f.find<QComboBox>("self__sku_fmt_middle_type")->currentText().toStdString(), "无");
    // The document asked for fixed, which the middle part doesn't offer. The setting is emptied
    // along with the label, so the two agree.
    EXPECT_EQ(f.text("self__sku_fmt_middle_type"), "");
    EXPECT_TRUE(f.find<QRadioButton>("full__sku_code_gen_mode=original")->isChecked()) << "the flag was off";
    // The document has the text true here while the box writes its own value, so loading must
    // accept this spelling as on.
    EXPECT_TRUE(f.shown("self__choice_sku_code_prefix_row"));

    EXPECT_EQ(f.find<QComboBox>("full__sku_classification_type")->currentText().toStdString(), "同款多件");
    EXPECT_TRUE(f.find<QLineEdit>("full__sku_classification_count")->isEnabled());
    // The combo has no entry for 999 and shows its default, but showing is not choosing: the
    // stored code changes only when the user picks a unit.
    EXPECT_EQ(f.find<QComboBox>("full__sku_classification_unit")->currentText().toStdString(), "件/个 (piece/pieces)");
    EXPECT_EQ(f.text("full__sku_classification_unit"), "999") << "an unknown unit code is kept";
    EXPECT_EQ(f.find<QComboBox>("self__choice_sku_classification_unit")->currentText().toStdString(), "千克 (kilogram)");
    EXPECT_EQ(f.find<QLineEdit>("self__choice_sku_classification_count")->text().toStdString(), "3");

    f.pick("self__choice_sku_classification_type", "同款多件");
    f.set("self__choice_sku_classification_count", "5");
    // A single item can only have a count of 1, so the 5 is overwritten, the field is locked and
    // the flag that says it accepts input is cleared.
    f.pick("self__choice_sku_classification_type", "单品单件");
    EXPECT_EQ(f.text("self__choice_sku_classification_count"), "1");
    EXPECT_FALSE(f.find<QLineEdit>("self__choice_sku_classification_count")->isEnabled());
    EXPECT_EQ(f.text("self__choice_sku_classification_input_enabled"), "");
    f.pick("self__choice_sku_classification_type", "混合套装");
    // Moving on to a mixed set unlocks the field but leaves its 1 in place. The minimum of 2 is
    // applied only when saving, as the saved count below shows.
    EXPECT_EQ(f.find<QLineEdit>("self__choice_sku_classification_count")->text().toStdString(), "1");
    f.pick("full__sku_classification_unit", "套 (set/sets)");
    ASSERT_TRUE(w.store().save_config());
    const Json doc = f.saved();
    EXPECT_EQ(doc["profiles"]["self"]["choice_sku_classification_type"], "3");
    EXPECT_EQ(doc["profiles"]["self"]["choice_sku_classification_count"], "2");
    // Both profiles came in with this flag off, once as empty text and once as false. Saving
    // writes 1 for both; the loaded off state lives on only as the code mode original.
    EXPECT_EQ(doc["profiles"]["self"]["enable_sku_gen"], "1");
    EXPECT_EQ(doc["profiles"]["full"]["enable_sku_gen"], "1");
    EXPECT_EQ(doc["profiles"]["full"]["sku_classification_unit"], "100000017");
    EXPECT_EQ(doc["profiles"]["full"]["sku_classification_input_enabled"], "1");
}

// The panels must be built from a loaded document alone, without a click or a count change by the
// user.
TEST(PricePages, LoadedTiersShowTheirPanels) {
    Fixture f;
    f.write_doc("user_config.json",
                R"({"profiles": {"self": {"choice_template_price_tier_count": "2", "choice_template_price_tier_1_profit_rate": "33",)"
                R"("template_price_adjust_type": "fixed_price", "template_fixed_price_sku_count": "2", "shipping_mode": "template"}}, "shared": {}})");
    f.make();
    EXPECT_NE(f.find<QGroupBox>("self__choice_template_price_tier_2"), nullptr);
    // Only tier 1's profit is in the document. It must survive the seeding, and tier 2 then takes
    // it over in place of the flat default.
    EXPECT_EQ(f.text("self__choice_template_price_tier_1_profit_rate"), "33");
    EXPECT_EQ(f.text("self__choice_template_price_tier_2_profit_rate"), "33") << "a missing tier is seeded from tier 1";
    EXPECT_FALSE(f.shown("self__choice_fixed_price_frame"));
    EXPECT_TRUE(f.shown("self__template_fixed_price_frame"));
    // The loaded count of 2 must replace the three rows that a fresh page draws.
    EXPECT_EQ(f.fixed_rows("self__template_"), 2);
    EXPECT_TRUE(f.shown("self__template_frame"));
}

// Fills the price settings with values other than their defaults, so that a field dropped or
// altered by saving or loading shows up as a difference.
TEST(PricePages, SaveLoadSaveKeepsEveryPriceSetting) {
    Fixture f;
    AutomationGUI& w = f.make();
    // The counts are set before the fill, and the refresh hook then builds the tier panels, so
    // that the tiers' own settings exist and get values too.
    f.set("self__template_price_tier_count", "3");
    f.set("self__choice_template_price_tier_count", "2");
    f.set("self__free_price_tier_count", "2");
    w.model().hooks._refresh_price_adjust_ui();
    // A value in every field of these pages: the last choice of a choice, "1" for a switch,
    // a number elsewhere.
    int n = 0;
    // Works on a copy of the names, because writing a setting may register new variables and
    // change the list while it is being walked.
    for (const auto& name : std::vector<std::string>(w.model().vars.names())) {
        auto v = w.model().vars.find(name);
        const auto at = name.find("__");
        if (!v->is_string() || at == std::string::npos) continue;
        // The part after the mode decides whether a setting belongs to these pages. It is compared
        // by fragments, so fields added under the same names are picked up without a change here.
        const std::string base = name.substr(at + 2);
        bool ours = false;
        for (const char* key : {"price", "sku_", "choice_", "free_", "template_", "wholesale", "custom_", "shipping_mode",
                                "original_box", "supply", "logistics", "weight_package"})
            ours = ours || base.find(key) != std::string::npos;
        // Leaves out flags that saving writes by itself, counts that would change which rows
        // exist, and units and code types that accept only certain codes. A few of those get valid
        // values after the loop.
        if (!ours || base == "enable_sku_gen" || base == "sku_classification_input_enabled" ||
            base == "choice_sku_classification_input_enabled" || base.ends_with("_count") || base.ends_with("_unit") ||
            (base.ends_with("_type") && base.find("sku_fmt") != std::string::npos))
            continue;
        QString last;
        // For a setting with radio buttons the value is the part of the object name after the
        // equals sign, and the last one found wins. This is also how shipping_mode becomes
        // template.
        for (auto* b : w.findChildren<QRadioButton*>())
            if (b->objectName().startsWith(q(name + "="))) last = b->objectName().mid(static_cast<int>(name.size()) + 1);
        // The order matters: radio values first, then 1 for switches, and settings with a combo
        // are left alone. Numbers run through 2 to 8, for example 3 for the first field and 2 for
        // the seventh, so neighbouring fields differ and a mix-up would show.
        if (!last.isEmpty()) v->set_text(last.toStdString());
        else if (base.find("enable") != std::string::npos) v->set_text("1");
        else if (!w.findChild<QComboBox*>(q(name))) v->set_text(std::to_string(++n % 7 + 2));
    }
    // Guards the test itself: if the name fragments stopped matching, the comparisons below would
    // pass with hardly anything filled in.
    ASSERT_GT(n, 100);
    f.set("full__sku_classification_type", "3");
    f.set("full__sku_classification_unit", "100000007");
    f.set("self__sku_fmt_prefix_type", "fixed");
    f.set("self__sku_fmt_suffix_type", "time_hhmm");
    ASSERT_TRUE(w.store().save_config());
    const Json written = f.saved();
    // Loading into the same window and saving again gives the first full round. Its result may be
    // larger than what was written, so it is compared key by key from the written side.
    ASSERT_TRUE(w.store().load_config());
    ASSERT_TRUE(w.store().save_config());
    Json first = f.saved();
    // The load may add settings of other pages; it changes none that was written.
    for (const auto& [mode, profile] : written["profiles"].items())
        for (const auto& [key, value] : profile.items()) EXPECT_EQ(first["profiles"][mode][key], value) << mode << "." << key;
    // After the second round nothing may be added any more, so from here on the two documents are
    // compared whole.
    ASSERT_TRUE(w.store().load_config());
    ASSERT_TRUE(w.store().save_config());
    Json second = f.saved();
    EXPECT_EQ(first["profiles"]["self"]["template_price_tier_3_discount"], second["profiles"]["self"]["template_price_tier_3_discount"]);
    EXPECT_EQ(first["profiles"]["self"]["shipping_mode"], "template");
    // The time stamp differs from save to save and would break the comparison of the texts.
    first.erase("_saved_at");
    second.erase("_saved_at");
    EXPECT_EQ(first.dump(2), second.dump(2));
}

// The logistics-attribute pickers the price and semi-hosted pages place: a tick writes the
// page's own text setting.
TEST(PricePages, LogisticsAttributePickersWriteTheirPagesSettings) {
    Fixture f;
    f.make();
    // The self page has both pickers and the hosted page only the SKU one. The group box is named
    // after the setting, with _picker at the end.
    for (const char* setting : {"sku_logistics_attrs", "choice_logistics_attrs"})
        EXPECT_NE(f.find<QGroupBox>(mode_key(setting, "self") + "_picker"), nullptr) << setting;
    EXPECT_NE(f.find<QGroupBox>(mode_key("sku_logistics_attrs", "full") + "_picker"), nullptr);

    // Each place shows its own title and help, once.
    struct Place {
        const char* setting;
        const char* title;
        const char* help;
    };
    for (const Place& p : {Place{"sku_logistics_attrs", "SKU 批量物流属性（阶段4「批量填充」后自动勾选）",
                                 "勾选后将用于 SKU 表头「物流属性-批量」弹窗；可多选。未勾选任何项时自动化跳过本步。"},
                           Place{"choice_logistics_attrs", "半托管 · 物流属性（批量弹窗）",
                                 "勾选后用于半托管编辑页「物流属性-批量」；未勾选则跳过该子步。"}}) {
        QWidget* host = f.find<QWidget>(mode_key(p.setting, "self") + "_host");
        ASSERT_NE(host, nullptr) << p.setting;
        std::vector<std::string> titles, texts;
        // Collects all titles and texts under the host and compares them as whole lists, so a
        // title or help text that appeared twice would fail as well as a wrong one.
        for (auto* box : host->findChildren<QGroupBox*>()) titles.push_back(box->title().toStdString());
        for (auto* label : host->findChildren<QLabel*>())
            if (!label->text().endsWith(QLatin1Char(':'))) texts.push_back(label->text().toStdString());
        EXPECT_EQ(titles, std::vector<std::string>{p.title}) << p.setting;
        EXPECT_EQ(texts, std::vector<std::string>{p.help}) << p.setting;
    }

    // The boxes are named after the singular attr, two underscores and the label, while the
    // setting is the plural attrs. With one tick the setting holds just that label.
    auto* liquid = f.find<QCheckBox>(mode_key("choice_logistics_attr", "self") + "__液体");
    ASSERT_NE(liquid, nullptr);
    liquid->click();
    EXPECT_EQ(f.text(mode_key("choice_logistics_attrs", "self")), "液体");
}

// The two pickers start differently: the SKU batch list has 普货 ticked from the beginning, while
// the semi-hosted list is empty, which by its help text means the step is skipped.
TEST(PricePages, FreshBatchDialogListTicksOrdinaryGoods) {
    Fixture f;
    f.make();
    EXPECT_EQ(f.text(mode_key("sku_logistics_attrs", "self")), "普货");
    auto* ordinary = f.find<QCheckBox>(mode_key("sku_logistics_attr", "self") + "__普货");
    ASSERT_NE(ordinary, nullptr);
    EXPECT_TRUE(ordinary->isChecked());
    EXPECT_EQ(f.text(mode_key("choice_logistics_attrs", "self")), "");
}
