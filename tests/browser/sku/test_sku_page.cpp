// The SKU module against the test ERP's edit page in headless Chromium: mode detection on every
// table form, the single form and an unrendered price area; render-container columns read and
// written; whole-column writes; single-form boxes written only when visible; the placeholder
// price of the 获取价格 step.
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "fakes/fake_chat_endpoint.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "support/browser_harness.h"
#include "support/neighbour_standins.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <fstream>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kStages = fs::path(QUORREL_TEST_ERP_DIR) / "stages";

// The step of that name in a stage file's 阶段4-价格库存.
Json stage_step(const fs::path& file, const std::string& name) {
    const Json doc = Json::parse(std::ifstream(file));
    for (const Json& st : doc["阶段4-价格库存"])
        if (st["name"] == name) return st;
    return nullptr;
}

class SkuPageTest : public engine::test::EngineBrowserFixture {
protected:
    // An engine of the mode with the SKU module, on the suite's browser; `scale` real seconds per
    // engine second, fixed pauses short unless the case keeps them real.
    std::unique_ptr<AutomationEngine> make_engine(const std::string& mode, double scale = 1.0) {
        Json cfg{{"selected_mode", mode}, {"erp_base_url", erp_->base_url()}};
        EngineOptions o;
        if (real_toolkit_pauses_)
            o.clock = std::make_shared<ScaledClock>(scale);
        else
            o.clock = std::make_shared<quorrel::test::ShortPauseClock>(scale);
        o.stage_folders = std::vector<fs::path>{kStages / mode};
        o.browser_factory = [](const std::string&, const std::string&) { return browser_; };
        o.module_installers.push_back(sku::plug_in_sku_module);
        auto e = std::make_unique<AutomationEngine>(std::move(cfg), logs_.callback(), quorrel::test::with_standins(std::move(o)));
        e->browser = browser_;
        e->is_running = true;
        return e;
    }

    // Opens the edit page of the mode's direct draft with the flags; waits for the SKU area
    // (for the price area too unless told otherwise).
    void open_edit(const std::string& mode, const std::string& flags, bool wait_price_area = true) {
        const std::string base = mode == "self" ? "/web/smt" : mode == "full" ? "/web/smtChoice" : "/web/smtlocalProduct";
        const std::string id = (mode == "self" ? "S" : mode == "full" ? "F" : "H") + std::string("1007");
        const std::string url = erp_->url(base + "/edit?id=" + id + "&flow=direct&rerender_ms=250" +
                                          (flags.empty() ? "" : "&" + flags));
        ASSERT_TRUE(session()->navigate(url));
        const std::string sel = wait_price_area ? "#skuEditTable, .sku-single-form" : "#skuInfo";
        ASSERT_TRUE(wait_for([&] { return script("return !!document.querySelector(arguments[0]);", {sel}) == true; }))
            << "no " << sel << " on " << url;
    }

    std::shared_ptr<webdriver::Session> session() { return browser_->driver(); }
    Json script(const std::string& js, const std::vector<webdriver::Arg>& args = {}) {
        auto r = session()->execute(js, args);
        return r ? r->json() : Json();
    }
    bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds within = 15s) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return cond();
    }
    // The values of a column's inputs (by placeholder) in row order, as the page holds them.
    Json column(const std::string& placeholder) {
        return script(
            "return Array.prototype.map.call(document.querySelectorAll('#skuEditTable tbody input[placeholder=\"' + "
            "arguments[0] + '\"]'), function (el) { return el.value; });",
            {placeholder});
    }
    static bool in_log(AutomationEngine& e, const std::string& part) {
        return e.get_run_log_text().find(part) != std::string::npos;
    }
    // From here on the case's engines and the toolkit keep their fixed pauses' length: a
    // render-container table is read and written by scrolling a step and pausing 0.16 s for the
    // page to draw the rows, the pause being the wait.
    void keep_real_pauses() {
        if (!real_toolkit_pauses_) real_toolkit_pauses_.emplace();
    }

private:
    std::optional<quorrel::test::RealToolkitPauses> real_toolkit_pauses_;
};


TEST_F(SkuPageTest, ForcedDetectionOnEveryPriceArea) {
    struct Case {
        std::string mode;
        std::string flags;
        bool table;
        bool cached;
    };
    const std::vector<Case> cases{
        {"self", "", true, true},
        {"full", "", true, true},
        {"haituo", "", true, true},
        {"self", "sku_table=virtual&sku_rows=40", true, true},
        {"self", "sku_table=render&sku_rows=30", true, true},
        {"haituo", "sku_table=render&sku_rows=30", true, true},
        {"self", "sku_form=single", false, true},
        {"full", "sku_form=single", false, true},
        {"self", "sku_render_delay=600000", true, false},  // nothing rendered yet: a table, not cached
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.flags);
        open_edit(c.mode, c.flags, c.cached);
        auto e = make_engine(c.mode);
        EXPECT_EQ(e->sku()._ensure_product_sku_mode_detected(true), c.table);
        EXPECT_EQ(e->product_data.contains("has_sku_price_table"), c.cached);
        if (c.cached) EXPECT_EQ(e->product_data["has_sku_price_table"], c.table);
        EXPECT_EQ(e->_is_no_sku_product(), !c.table);
        EXPECT_EQ(in_log(*e, "📦 未能明确判定 SKU 模式（价格区可能未渲染），暂不标记无 SKU"), !c.cached);
        if (!c.table) {
            EXPECT_EQ(e->product_data["_used_fallback_locator"], true);
            EXPECT_TRUE(e->_should_skip_sku_only_step("采集SKU重量", "获取属性"));
        }
    }
}

TEST_F(SkuPageTest, CachedSingleFormTurnsIntoTheTableOnceVariantsAreTicked) {
    open_edit("self", "sku_form=single");
    auto e = make_engine("self");
    EXPECT_FALSE(e->sku()._ensure_product_sku_mode_detected(false));
    EXPECT_FALSE(e->sku()._ensure_product_sku_mode_light(false));  // from the cache

    // Ticking a size shows the table.
    ASSERT_TRUE(script("document.querySelector('input.checkbox-item-input').click(); return true;") == true);
    ASSERT_TRUE(wait_for([&] { return script("return !!document.querySelector('#skuEditTable');") == true; }));
    EXPECT_TRUE(e->sku()._detect_product_sku_price_table(false));
    EXPECT_TRUE(in_log(*e, "📦 检测到 SKU 价格表（此前缓存为无 SKU，已刷新）"));
    EXPECT_EQ(e->product_data["has_sku_price_table"], true);
    EXPECT_FALSE(e->product_data.contains("_used_fallback_locator"));
    EXPECT_FALSE(e->sku()._page_looks_like_no_sku_price_form());

    // The visible-table sync does the same for a cached single form.
    auto f = make_engine("self");
    f->product_data["has_sku_price_table"] = false;
    f->product_data["_used_fallback_locator"] = true;
    f->sku()._sync_sku_mode_from_visible_table();
    EXPECT_EQ(f->product_data["has_sku_price_table"], true);
}

TEST_F(SkuPageTest, HostedTableWithoutVisiblePricesIsStillATable) {
    open_edit("full", "");
    ASSERT_TRUE(script("document.querySelectorAll('input[name=\"price\"]').forEach(function (el) {"
                       " el.style.display = 'none'; }); return true;") == true);
    auto e = make_engine("full");
    const Json probe = e->sku()._hosted_sku_price_probe_js();
    EXPECT_EQ(probe["hasTable"], true);
    EXPECT_EQ(probe["prices"], Json::array());
    EXPECT_TRUE(e->sku()._ensure_product_sku_mode_detected(true));
    EXPECT_EQ(e->product_data["has_sku_price_table"], true);
}

TEST_F(SkuPageTest, RenderContainerColumnReadAndWrite) {
    keep_real_pauses();
    open_edit("self", "sku_table=render&sku_rows=30");
    auto e = make_engine("self");
    auto& sku = e->sku();
    auto* module = dynamic_cast<sku::SkuModule*>(&sku);
    ASSERT_NE(module, nullptr);
    const auto probe = module->_probe_virtual_render_table();
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->active);
    EXPECT_EQ(probe->total, 30);
    EXPECT_EQ(probe->mounted, 10);

    // Every row is read by scrolling.
    auto all = sku._read_virtual_render_column("零售价");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 30u);
    for (const auto& v : *all) EXPECT_FALSE(v.empty());

    // Five values for thirty rows: the fifth repeats, with one warning.
    const auto wrote = sku._fill_virtual_render_column("零售价", {"11", "12", "13", "14", "15"});
    ASSERT_TRUE(wrote);
    EXPECT_EQ(*wrote, 30);
    const std::string warn = "⚠️ 「零售价」只有 5 个值，虚拟表 30 行，多出的行沿用最后一个值";
    int warnings = 0;
    for (const auto& l : logs_.snapshot()) warnings += l.message == warn && l.level == LogLevel::Warning;
    EXPECT_EQ(warnings, 1);
    std::this_thread::sleep_for(400ms);  // the page re-renders from its own state meanwhile
    auto back = sku._read_virtual_render_column("零售价");
    ASSERT_TRUE(back);
    std::vector<std::string> want{"11", "12", "13", "14"};
    want.resize(30, "15");
    EXPECT_EQ(*back, want);

    // A body that cannot scroll leaves the rows below the first screen unread: ''.
    ASSERT_TRUE(script("document.querySelector('#skuEditTable .ant-table-body').style.maxHeight = 'none';"
                       " return true;") == true);
    auto gaps = sku._read_virtual_render_column("零售价");
    ASSERT_TRUE(gaps);
    ASSERT_EQ(gaps->size(), 30u);
    for (size_t i = 0; i < gaps->size(); ++i) EXPECT_EQ((*gaps)[i].empty(), i >= 10) << "row " << i;
}

// 采集SKU重量 and 获取价格 on tables of 24 rows that show part of them read every row, in row
// order: render-container rows (keyed or not, in a body of their own or scrolled by the window
// under the size custom-name table) and a windowed list whose rows carry no key.
TEST_F(SkuPageTest, CollectStepsReadEveryRowOfARenderTable) {
    keep_real_pauses();
    std::string weights;
    Json want_weights = Json::array();
    for (int i = 0; i < 24; ++i) {
        weights += (i ? "," : "") + std::to_string(i + 1) + ".5";
        want_weights.push_back(std::to_string(i + 1) + ".5");
    }
    const Json step{{"name", "获取价格"},
                    {"action", "获取属性"},
                    {"locator", "//div[@id='skuEditTable']//input[@placeholder='零售价']"},
                    {"action_value", "value"},
                    {"wait_time", 1}};
    for (const std::string shape : {"render", "render&sku_row_keys=none", "render&sku_render_scroll=window",
                                    "virtual&sku_row_keys=none"}) {
        SCOPED_TRACE(shape);
        open_edit("self", "sku_table=" + shape + "&sku_rows=24&sku_weights=" + weights);
        auto e = make_engine("self");
        ASSERT_TRUE(e->sku()._execute_collect_sku_weights_step("//input[@placeholder='重量']", "", 1, "value", false, false))
            << e->get_run_log_text();
        EXPECT_EQ(e->product_data["采集SKU重量"], want_weights);

        Json collect = step;
        ASSERT_EQ(e->_execute_step_impl(collect, "阶段4"), StepResult::ok) << e->get_run_log_text();
        const Json state = script("return window.__skuRows.map(function (r) { return Number(r.price); });");
        ASSERT_EQ(state.size(), 24u);
        EXPECT_EQ(e->product_data["获取价格"], state);
    }
}

TEST_F(SkuPageTest, WithoutRenderRowsTheVirtualColumnOperationsAnswerNothing) {
    open_edit("self", "sku_rows=12");
    auto e = make_engine("self");
    EXPECT_EQ(e->sku()._read_virtual_render_column("零售价"), std::nullopt);
    EXPECT_EQ(e->sku()._fill_virtual_render_column("零售价", {"1"}), std::nullopt);
}

TEST_F(SkuPageTest, WholeColumnWriteStopsAtTheEndOfTheColumn) {
    open_edit("self", "sku_rows=60");
    auto e = make_engine("self");
    auto& sku = e->sku();
    const std::string xp = sku._sku_table_retail_price_input_xpaths()[2];
    std::vector<std::string> values;
    for (int i = 1; i <= 100; ++i) values.push_back(std::to_string(i) + ".5");
    const auto inputs = browser_->find_elements_safe(Locator::by_xpath(xp), 2);
    ASSERT_EQ(inputs.size(), 60u);
    EXPECT_EQ(sku._fill_sku_table_column_batch_js(xp, values, "零售价", 0, inputs), 60);
    std::this_thread::sleep_for(400ms);
    const Json page = column("零售价");
    ASSERT_EQ(page.size(), 60u);
    EXPECT_EQ(page[0], "1.5");
    EXPECT_EQ(page[59], "60.5");

    // Skip-empty counts and writes only the non-blank values.
    EXPECT_EQ(sku._fill_sku_table_column_batch_js(xp, {"7", " ", "9"}, "零售价", 0, {}, true, false), 2);
    std::this_thread::sleep_for(400ms);
    const Json after = column("零售价");
    EXPECT_EQ(after[0], "7");
    EXPECT_EQ(after[1], "2.5");
    EXPECT_EQ(after[2], "9");
}

TEST_F(SkuPageTest, ColumnWritesStayInThePageStateAndReachTheSave) {
    open_edit("full", "sku_rows=4&save_delay=0");
    auto e = make_engine("full");
    auto& sku = e->sku();
    const std::string xp = sku._sku_table_retail_price_input_xpaths()[0];
    EXPECT_EQ(sku._fill_sku_table_column_batch_js(xp, {"21", "22", "23", "24"}, "零售价"), 4);
    std::this_thread::sleep_for(400ms);  // re-renders from the page state meanwhile
    ASSERT_TRUE(script("document.querySelector('button.save-publish-btn').click(); return true;") == true);
    Json rows;
    ASSERT_TRUE(wait_for([&] {
        auto st = erp_->state();
        if (!st || (*st)["saves"].empty()) return false;
        rows = (*st)["saves"][0]["form"]["sku_rows"];
        return true;
    }));
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i]["price"], std::to_string(21 + i)) << "row " << i;
}

TEST_F(SkuPageTest, VirtualListScrollsToARowAndLoadsToTheEnd) {
    open_edit("self", "sku_table=virtual&sku_rows=40");
    auto e = make_engine("self");
    auto* module = dynamic_cast<sku::SkuModule*>(&e->sku());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->_sku_table_virtual_scroll_active());
    const std::string last_row = "return !!document.querySelector('#skuEditTable tr.skuDataItem[data-row-key$=\"-35\"]');";
    EXPECT_FALSE(script(last_row) == true);
    EXPECT_TRUE(module->_scroll_sku_table_body_to_row(34));
    EXPECT_TRUE(wait_for([&] { return script(last_row) == true; }, 5s));
    EXPECT_EQ(module->_scroll_sku_table_body_load_all().rfind("ok-", 0), 0u);
    EXPECT_TRUE(e->sku()._ensure_product_sku_mode_detected(true));

    // The plain table has no virtual list.
    open_edit("self", "sku_rows=3");
    EXPECT_EQ(module->_scroll_sku_table_body_load_all(), "no-virtual-scroll");
}

TEST_F(SkuPageTest, SingleFormBoxIsWrittenOnlyWhenVisible) {
    open_edit("self", "sku_form=single");
    auto e = make_engine("self");
    auto& sku = e->sku();
    const auto retail = sku._no_sku_retail_price_input_xpaths();
    EXPECT_TRUE(sku._should_use_no_sku_sku_code_fill());
    EXPECT_TRUE(sku._fill_no_sku_visible_input(" 12.5 ", retail, "零售价"));
    EXPECT_TRUE(logs_.has("✅ 零售价 已填入 12.5", LogLevel::Success));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(script("return document.querySelector('input[placeholder=\"请输入零售价格\"]').value;"), "12.5");
    EXPECT_TRUE(sku._fill_no_sku_visible_input("8", sku._no_sku_sku_code_input_xpaths(), "SKU编码"));
    EXPECT_TRUE(sku._fill_no_sku_visible_input("300", sku._no_sku_stock_input_xpaths(), "库存"));

    // Hidden: nothing is written, not even by script.
    ASSERT_TRUE(script("document.querySelector('input[placeholder=\"请输入货值\"]').closest('.ant-form-item')"
                       ".style.display = 'none'; return true;") == true);
    EXPECT_FALSE(sku._fill_no_sku_visible_input("5", sku._no_sku_cargo_value_input_xpaths(), "货值"));
    EXPECT_TRUE(logs_.has("❌ 货值 未找到可见输入框", LogLevel::Error));
    EXPECT_EQ(script("return document.querySelector('input[placeholder=\"请输入货值\"]').value;"), "");
}

TEST_F(SkuPageTest, PlaceholderPriceOnlyWithoutTablePrices) {
    Json step = stage_step(kStages / "self" / "阶段4.json", "获取价格");

    // The single form without a price: the step stores 0.1.
    open_edit("self", "sku_form=single&sku_prices=empty");
    auto e = make_engine("self");
    Json s1 = step;
    EXPECT_EQ(e->execute_step(s1, "阶段4-价格库存"), StepResult::ok) << e->get_run_log_text();
    EXPECT_EQ(e->product_data["获取价格"], Json::array({0.1}));
    EXPECT_TRUE(e->sku()._should_fill_no_sku_price_placeholder());

    // A table whose prices are all 0 keeps them and never gets the placeholder.
    open_edit("self", "sku_prices=zero");
    auto t = make_engine("self");
    Json s2 = step;
    EXPECT_EQ(t->execute_step(s2, "阶段4-价格库存"), StepResult::ok) << t->get_run_log_text();
    ASSERT_TRUE(t->product_data["获取价格"].is_array());
    EXPECT_GT(t->product_data["获取价格"].size(), 0u);
    for (const Json& p : t->product_data["获取价格"]) EXPECT_EQ(p, 0);
    t->product_data["_used_fallback_locator"] = true;
    EXPECT_FALSE(t->sku()._should_fill_no_sku_price_placeholder());

    // Ordinary prices on the hosted table.
    open_edit("haituo", "");
    auto h = make_engine("haituo");
    Json s3 = stage_step(kStages / "haituo" / "海托阶段4.json", "获取价格");
    EXPECT_EQ(h->execute_step(s3, "阶段4-价格库存"), StepResult::ok) << h->get_run_log_text();
    ASSERT_TRUE(h->product_data["获取价格"].is_array());
    for (const Json& p : h->product_data["获取价格"]) EXPECT_GT(p.get<double>(), 0);
}

}  // namespace

// ---------------------------------------------------------------- SKU code column steps

namespace code_steps {

// 黑色 and 白色, as the page's query flags carry them.
const std::string kBlack = "%E9%BB%91%E8%89%B2";
const std::string kWhite = "%E7%99%BD%E8%89%B2";

const Json kFormat{{"sku_code_gen_mode", "random"},
                   {"sku_fmt_prefix_type", "fixed"},
                   {"sku_fmt_prefix_fixed", "QZ"},
                   {"sku_fmt_middle_type", "random"},
                   {"sku_fmt_middle_rand_len", "4"}};

bool is_format_code(const std::string& c) {
    return c.size() == 6 && c.rfind("QZ", 0) == 0 &&
           std::all_of(c.begin() + 2, c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::vector<std::string> strings(const Json& j) {
    std::vector<std::string> out;
    if (j.is_array())
        for (const auto& v : j) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}

}  // namespace code_steps

using namespace code_steps;

TEST_F(SkuPageTest, FormatFillOverwritesNamesAndPrefillsButKeepsPrefixedCodes) {
    // Code inputs with the placeholder SKU编码, with only the name, with the placeholder 商品编码
    // beside a barcode decoy of the same placeholder, and in a virtual list.
    const std::vector<std::string> variants{"", "sku_code_col=name", "sku_code_col=goods&sku_barcode_decoy=1",
                                            "sku_table=virtual"};
    for (const auto& flags : variants) {
        SCOPED_TRACE(flags);
        quorrel::test::TempDir reg;
        open_edit("self", "sku_rows=4&sku_codes=" + kBlack + "," + kWhite + ",123456789012,QZ-77" +
                              (flags.empty() ? "" : "&" + flags));
        auto e = make_engine("self");
        e->config.update(kFormat);
        e->_config_persist_path = (reg.path() / "cfg.json").string();
        ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
        const auto page = strings(script(
            "return Array.prototype.map.call(document.querySelectorAll('#skuEditTable tbody input[name=\"variationSku\"]'),"
            " function (el) { return el.value; });"));
        ASSERT_EQ(page.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_format_code(page[i])) << page[i];
        EXPECT_EQ(page[3], "QZ-77");
        EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 4u);
        EXPECT_EQ(strings(e->product_data["listing_sku_codes"]), page);
        EXPECT_TRUE(e->_sku_code_gen_completed);
        EXPECT_TRUE(in_log(*e, "ℹ️ SKU 编码列含非法/中文内容（多为变种主题拷贝，如「黑色」），将按规则覆盖"));
        EXPECT_TRUE(in_log(*e, "ℹ️ SKU 编码列含 1 行平台默认数字 ID，将按规则覆盖写入"));
        EXPECT_TRUE(in_log(*e, "✅ SKU 编码已按规则写入 3/3 行"));
        if (flags.find("decoy") != std::string::npos) {
            EXPECT_EQ(script("return Array.prototype.map.call(document.querySelectorAll('input[name=\"goodsBarcode\"]'),"
                             " function (el) { return el.value; }).join('');"),
                      "");
        }
        // The codes are today's in the registry.
        const auto doc = json::read_file(reg.path() / "sku_code_daily_used.json");
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->size(), 1u);
        std::set<std::string> used;
        for (const auto& v : doc->begin()->at("codes")) used.insert(v.get<std::string>());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(used.count(page[i]), 1u) << page[i];
    }
}

// A fixed-only format builds the very code a kept row holds: the new row gets another one.
TEST_F(SkuPageTest, FormatFillNeverRepeatsAKeptCode) {
    quorrel::test::TempDir reg;
    open_edit("self", "sku_rows=3&sku_codes=QZ7,,QZ7-B");
    auto e = make_engine("self");
    e->config.update(Json{{"sku_code_gen_mode", "random"}, {"sku_fmt_prefix_type", "fixed"}, {"sku_fmt_prefix_fixed", "QZ7"}});
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
    const auto page = strings(column("SKU编码"));
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0], "QZ7");
    EXPECT_EQ(page[2], "QZ7-B");
    EXPECT_EQ(page[1].rfind("QZ7", 0), 0u) << page[1];
    EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 3u) << page[1];
    EXPECT_EQ(strings(e->product_data["listing_sku_codes"]), page);
}

// antd's virtual table of 16 rows shows about eight: every row gets its code, the kept one stays.
TEST_F(SkuPageTest, FormatFillReachesEveryRowOfAWindowedList) {
    quorrel::test::TempDir reg;
    std::string codes;
    for (int i = 0; i < 16; ++i) codes += (i ? "," : "") + (i == 13 ? std::string("QZ-77") : kBlack);
    open_edit("self", "sku_table=antd_virtual&sku_rows=16&sku_codes=" + codes);
    auto e = make_engine("self");
    e->config.update(kFormat);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
    const auto page = strings(script("return window.__skuRows.map(function (r) { return r.code; });"));
    ASSERT_EQ(page.size(), 16u);
    for (int i = 0; i < 16; ++i)
        if (i != 13) EXPECT_TRUE(is_format_code(page[i])) << i << " " << page[i];
    EXPECT_EQ(page[13], "QZ-77");
    EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 16u);
    EXPECT_EQ(strings(e->product_data["listing_sku_codes"]), page);
}

// A windowed list that keys its rows by their code draws every rewritten row again under a new
// key: each write is read back at the row's place, and every row holds its new code.
TEST_F(SkuPageTest, FormatFillOnAListKeyedByTheCodeReadsEveryRowBack) {
    quorrel::test::TempDir reg;
    std::string codes;
    for (int i = 0; i < 24; ++i) codes += (i ? "," : "") + kBlack + "-" + std::to_string(i);
    open_edit("self", "sku_table=virtual&sku_rows=24&sku_row_key=code&sku_codes=" + codes);
    auto e = make_engine("self");
    e->config.update(kFormat);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2)) << e->get_run_log_text();
    const auto page = strings(script("return window.__skuRows.map(function (r) { return r.code; });"));
    ASSERT_EQ(page.size(), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(is_format_code(page[i])) << i << " " << page[i];
    EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 24u);
    EXPECT_TRUE(in_log(*e, "✅ SKU 编码已按规则写入 24/24 行"));
}

// A code copied into every row (a variant's code on every size) is a usable code only once: the
// repeats get codes of their own, the first keeps it.
TEST_F(SkuPageTest, FormatFillReplacesCodesRepeatingAnEarlierRow) {
    quorrel::test::TempDir reg;
    open_edit("self", "sku_rows=4&sku_codes=QZ-1,QZ-1,QZ-77,QZ-1");
    auto e = make_engine("self");
    e->config.update(kFormat);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
    const auto page = strings(column("SKU编码"));
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0], "QZ-1");
    EXPECT_TRUE(is_format_code(page[1])) << page[1];
    EXPECT_EQ(page[2], "QZ-77");
    EXPECT_TRUE(is_format_code(page[3])) << page[3];
    EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 4u);
    EXPECT_TRUE(in_log(*e, "✅ SKU 编码已按规则写入 2/2 行"));
    EXPECT_EQ(strings(e->product_data["listing_sku_codes"]), page);
}

// A windowed list longer than any cap on the rows of a page: every row gets its code. A windowed
// list whose rows carry no key is walked by the rows' places in it.
TEST_F(SkuPageTest, OneKeyStepWalksLongAndKeylessWindowedLists) {
    quorrel::test::TempDir reg;
    open_edit("self", "sku_table=virtual&sku_rows=140&sku_codes=" + kBlack);
    {
        auto e = make_engine("self");
        e->config.update(kFormat);
        e->_config_persist_path = (reg.path() / "cfg.json").string();
        ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2)) << e->get_run_log_text();
        const auto page = strings(script("return window.__skuRows.map(function (r) { return r.code; });"));
        ASSERT_EQ(page.size(), 140u);
        for (int i = 0; i < 140; ++i) EXPECT_TRUE(is_format_code(page[i])) << i << " " << page[i];
        EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 140u);
        EXPECT_TRUE(in_log(*e, "✅ SKU 编码已按规则写入 140/140 行"));
    }
    open_edit("self", "sku_table=virtual&sku_rows=30&sku_row_keys=none&sku_codes=" + kBlack);
    auto e = make_engine("self");
    e->config.update(kFormat);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2)) << e->get_run_log_text();
    const auto keyless = strings(script("return window.__skuRows.map(function (r) { return r.code; });"));
    ASSERT_EQ(keyless.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(is_format_code(keyless[i])) << i << " " << keyless[i];
    EXPECT_EQ(std::set<std::string>(keyless.begin(), keyless.end()).size(), 30u);
    EXPECT_EQ(strings(e->product_data["listing_sku_codes"]), keyless);
    EXPECT_TRUE(e->_sku_code_gen_completed);

    // A list longer than the walk goes (its steps bounded): the step fails with the rows it
    // learnt against the list's, and writes nothing.
    open_edit("self", "sku_table=virtual&sku_rows=3000");
    const std::string codes = "return window.__skuRows.map(function (r) { return r.code; });";
    const Json before = script(codes);
    e = make_engine("self", 0.05);
    e->config.update(kFormat);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    EXPECT_FALSE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
    EXPECT_TRUE(logs_.contains("⚠️ SKU 表逐行滚动 400 步后仍未到底：只认出 ")) << e->get_run_log_text();
    EXPECT_TRUE(logs_.contains("行（表约 3000 行），无法逐行滚动读写整列 SKU 编码"));
    EXPECT_FALSE(in_log(*e, "✅ SKU 编码"));
    EXPECT_EQ(script(codes), before);
}

// The per-row code write on a table that draws every row without row keys: the input written
// is read back; a read-back that cannot run (the page replaced the input as it lost focus) does
// not undo a write the page took.
TEST_F(SkuPageTest, PerRowCodeWriteCountsAFailedReadBackAsWritten) {
    open_edit("self", "sku_rows=3&sku_row_keys=none&sku_codes=A1,A2,A3");
    auto e = make_engine("self");
    auto& m = dynamic_cast<sku::SkuModule&>(e->sku());
    const std::string codes = "return window.__skuRows.map(function (r) { return r.code; });";
    ASSERT_TRUE(m._fill_sku_code_row_via_gform(0, "QZ-ONE"));
    EXPECT_EQ(script(codes), Json({"QZ-ONE", "A2", "A3"}));

    script("document.addEventListener('blur', function (ev) { var el = ev.target;"
           " if (el.name === 'variationSku' && el.isConnected) el.replaceWith(el.cloneNode(true)); }, true);");
    EXPECT_TRUE(m._fill_sku_code_row_via_gform(1, "QZ-TWO"));
    EXPECT_EQ(script(codes), Json({"QZ-ONE", "QZ-TWO", "A3"}));
}

TEST_F(SkuPageTest, AllPrefixedCodesAreKeptAndRemembered) {
    quorrel::test::TempDir reg;
    open_edit("self", "sku_rows=2&sku_codes=QZ-1,QZ-2");
    auto e = make_engine("self");
    e->config.update(kFormat);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
    EXPECT_TRUE(in_log(*e, "⏭️ SKU 编码列 2 行均已为合法编码，跳过"));
    EXPECT_EQ(e->product_data["listing_sku_codes"], Json({"QZ-1", "QZ-2"}));
    EXPECT_EQ(column("SKU编码"), Json({"QZ-1", "QZ-2"}));
}

TEST_F(SkuPageTest, OriginalModeCleansCodesAndRebuildsNames) {
    quorrel::test::TempDir reg;
    open_edit("full", "sku_rows=3&sku_codes=" + kBlack + ",Red%20%EF%BC%AC%20A/B,ok-1");
    auto e = make_engine("full");
    Json cfg = kFormat;
    cfg["sku_code_gen_mode"] = "original";
    e->config.update(cfg);
    e->_config_persist_path = (reg.path() / "cfg.json").string();
    ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
    const auto page = strings(column("SKU编码"));
    ASSERT_EQ(page.size(), 3u);
    EXPECT_TRUE(is_format_code(page[0])) << page[0];
    EXPECT_EQ(page[1], "RedA/B");
    EXPECT_EQ(page[2], "ok-1");
    EXPECT_TRUE(in_log(*e, "📋 优化原 SKU 编码：共 3 行，改写 2 行"));
    EXPECT_TRUE(in_log(*e, "」无法整理，改用随机码 " + page[0]));
    EXPECT_TRUE(in_log(*e, "✅ 原 SKU 编码已整理 2 行"));
    EXPECT_EQ(strings(e->product_data["listing_sku_codes"]), page);
}

// Render-container rows in a body of their own, or scrolled by the window or an outer pane with
// the size custom-name table above them: the code column is read and written through the render
// operations, every row holding its new code; code inputs without a code placeholder are walked
// row by row at the code column.
TEST_F(SkuPageTest, RenderContainerCodeColumnGoesThroughTheVirtualOperations) {
    keep_real_pauses();
    for (const std::string shape : {"", "&sku_render_scroll=window", "&sku_render_scroll=pane",
                                    "&sku_render_scroll=window&sku_code_col=name"}) {
        SCOPED_TRACE(shape);
        const bool placeholder = shape.find("sku_code_col") == std::string::npos;
        quorrel::test::TempDir reg;
        open_edit("self", "sku_table=render&sku_rows=24&sku_codes=" + kBlack + shape);
        auto e = make_engine("self");
        e->config.update(kFormat);
        e->_config_persist_path = (reg.path() / "cfg.json").string();
        ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2)) << e->get_run_log_text();
        EXPECT_EQ(e->product_data.contains("_sku_code_virtual_ph"), placeholder);
        if (placeholder) EXPECT_TRUE(in_log(*e, "📜 「SKU编码」虚拟表已写入 24/24 行"));
        EXPECT_TRUE(in_log(*e, "✅ SKU 编码已按规则写入 24/24 行"));
        const auto codes = strings(e->product_data["listing_sku_codes"]);
        ASSERT_EQ(codes.size(), 24u);
        for (const auto& c : codes) EXPECT_TRUE(is_format_code(c)) << c;
        EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 24u);
        EXPECT_EQ(strings(script("return window.__skuRows.map(function (r) { return r.code; });")), codes);
        if (placeholder) EXPECT_EQ(e->sku()._read_virtual_render_column("SKU编码"), codes);
    }
}

TEST_F(SkuPageTest, SingleFormCodeBox) {
    quorrel::test::TempDir reg;
    {
        open_edit("self", "sku_form=single");
        auto e = make_engine("self");
        e->_config_persist_path = (reg.path() / "cfg.json").string();
        e->config["sku_code_gen_mode"] = "random";
        ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
        EXPECT_TRUE(in_log(*e, "📦 无SKU：按自定义格式/月日时分写入 SKU 编码单框"));
        const Json v = script("return document.querySelector('.sku-single-form input.w-250').value;");
        ASSERT_TRUE(v.is_string());
        EXPECT_EQ(v.get<std::string>().size(), 8u);  // MMDDHHMM
        EXPECT_TRUE(e->_sku_code_gen_completed);
    }
    {
        open_edit("self", "sku_form=single&sku_codes=" + kBlack + "%20A1");
        auto e = make_engine("self");
        e->_config_persist_path = (reg.path() / "cfg.json").string();
        ASSERT_TRUE(e->sku()._run_sku_code_one_key_gen(Json::object(), 2));
        EXPECT_TRUE(in_log(*e, "📦 无SKU：优化原 SKU 编码"));
        EXPECT_EQ(script("return document.querySelector('.sku-single-form input.w-250').value;"), "A1");
    }
}

class SkuHaituoShortenTest : public SkuPageTest {
protected:
    // Two codes of 60 characters in two rows (four with `four`).
    void open_long(bool four) {
        std::string flag = "sku_rows=" + std::string(four ? "4" : "2") + "&sku_codes=";
        for (int i = 0; i < (four ? 4 : 2); ++i) {
            if (i) flag += ",";
            flag += long_code(i);
        }
        open_edit("haituo", flag);
    }
    static std::string long_code(int i) {
        std::string c = "H" + std::to_string(i) + "-Alpha-Bravo-Charlie-Delta-Echo-Foxtrot-Golf-Hotel-India";
        c += std::string(60 - c.size(), 'Z');
        return c;
    }
    // n long codes in a table of the kind.
    void open_long_rows(int n, const std::string& table) {
        std::string flag = "sku_table=" + table + "&sku_rows=" + std::to_string(n) + "&sku_codes=";
        for (int i = 0; i < n; ++i) flag += (i ? "," : "") + long_code(i);
        open_edit("haituo", flag);
    }
    std::vector<std::string> codes_in_state() {
        return strings(script("return (window.__skuRows || []).map(function (r) { return r.code; });"));
    }
    std::vector<std::string> codes_on_page() {
        return strings(script("return Array.prototype.map.call(document.querySelectorAll('#skuEditTable tbody "
                              "input[name=\"variationSku\"]'), function (el) { return el.value; });"));
    }
};

TEST_F(SkuHaituoShortenTest, MechanicalRulesWithoutTheModel) {
    open_long(false);
    auto e = make_engine("haituo");
    e->mode_key = "haituo";
    ASSERT_TRUE(e->sku()._run_haituo_sku_code_length_optimize(45, 0.2));
    const auto page = codes_on_page();
    ASSERT_EQ(page.size(), 2u);
    for (const auto& c : page) EXPECT_LE(c.size(), 45u) << c;
    EXPECT_NE(page[0], page[1]);
    EXPECT_EQ(page[0], "H0-IndiaZZ");  // the middle parts cut to four still exceed 45
    EXPECT_TRUE(in_log(*e, "⚠️ 【海托SKU编码超长优化】AI 压缩 SKU 编码失败或未启用，使用规则截断"));
    EXPECT_TRUE(in_log(*e, "✅ 【海托SKU编码超长优化】已优化并写入 2/2 行（≤45 字符）"));

    // Not in the sea-hosted mode: nothing happens.
    auto s = make_engine("self");
    EXPECT_TRUE(s->sku()._run_haituo_sku_code_length_optimize(45, 0.2));
    EXPECT_TRUE(in_log(*s, "⏭️ 非海托模式，跳过【海托SKU编码超长优化】"));
}

// Lists that show fewer rows than they hold (a windowed list with spacer rows, antd's virtual
// table, render-container rows) and antd's scrolling table: each row is read and written as itself, every row of the
// list is reached.
TEST_F(SkuHaituoShortenTest, EveryRowOfAWindowedListIsShortenedInPlace) {
    for (const std::string table : {"virtual", "antd_virtual", "antd", "render"}) {
        SCOPED_TRACE(table);
        if (table == "render") keep_real_pauses();
        open_long_rows(16, table);
        auto e = make_engine("haituo");
        e->mode_key = "haituo";
        ASSERT_TRUE(e->sku()._run_haituo_sku_code_length_optimize(45, 0.2));
        const auto codes = codes_in_state();
        ASSERT_EQ(codes.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_LE(codes[i].size(), 45u) << i << " " << codes[i];
            EXPECT_EQ(codes[i].rfind("H" + std::to_string(i) + "-", 0), 0u) << i << " " << codes[i];
        }
        EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 16u);
        EXPECT_TRUE(in_log(*e, "✅ 【海托SKU编码超长优化】已优化并写入 16/16 行（≤45 字符）"));
    }
}

TEST_F(SkuHaituoShortenTest, ModelAnswersThreeLinesForFourCodes) {
    std::string reply = "Alpha-1\nAlpha-2\nAlpha-3";
    std::mutex mu;
    quorrel::test::FakeChatEndpoint fake([&](const std::string&) {
        std::lock_guard<std::mutex> lock(mu);
        return reply;
    });

    open_long(true);
    auto e = make_engine("haituo");
    e->mode_key = "haituo";
    e->deepseek = fake.client();
    ASSERT_TRUE(e->sku()._run_haituo_sku_code_length_optimize(45, 0.2));
    EXPECT_EQ(fake.prompts().size(), 1u);
    auto page = codes_on_page();
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0], "Alpha-1");
    EXPECT_EQ(page[2], "Alpha-3");
    // The fourth comes back as its own code, reduced and cut.
    EXPECT_EQ(page[3], long_code(3).substr(0, 45));
    EXPECT_FALSE(in_log(*e, "使用规则截断"));

    // No answer at all: the mechanical rules.
    {
        std::lock_guard<std::mutex> lock(mu);
        reply.clear();
    }
    open_long(true);
    auto f = make_engine("haituo");
    f->mode_key = "haituo";
    f->deepseek = fake.client();
    ASSERT_TRUE(f->sku()._run_haituo_sku_code_length_optimize(45, 0.2));
    EXPECT_TRUE(in_log(*f, "使用规则截断"));
    page = codes_on_page();
    for (const auto& c : page) EXPECT_LE(c.size(), 45u) << c;
    EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), 4u);
}
