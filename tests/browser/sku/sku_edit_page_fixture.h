#pragma once
// What the SKU module's edit-page suites share: engines of a mode with the SKU module on the
// suite's browser, the edit page of a draft with test ERP flags, page scripts, the SKU table's
// columns and the run log.
#include "browser/engine/engine_browser_fixture.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"
#include "support/browser_harness.h"
#include "support/neighbour_standins.h"
#include "unit/engine/engine_test_support.h"
#include "support/short_pauses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorrel::sku::test {

class SkuEditPageFixture : public engine::test::EngineBrowserFixture {
protected:
    // An engine of the mode with the SKU module on the suite's browser; `scale` real seconds per
    // engine second (or next_clock_ when set); `tap` sees every log line as it is written (on the
    // engine's thread).
    std::unique_ptr<engine::AutomationEngine> make_engine(const std::string& mode, Json cfg = Json::object(),
                                                          double scale = 1.0,
                                                          std::function<void(const std::string&)> tap = {}) {
        cfg["selected_mode"] = mode;
        cfg["erp_base_url"] = erp_->base_url();
        engine::EngineOptions o;
        o.clock = next_clock_ ? std::move(next_clock_) : std::make_shared<quorrel::test::ShortPauseClock>(scale);
        next_clock_.reset();
        o.stage_folders = std::vector<std::filesystem::path>{stages_.path()};
        o.browser_factory = [](const std::string&, const std::string&) { return browser_; };
        o.module_installers.push_back(plug_in_sku_module);
        logs_ = engine::test::LogCatcher();
        auto log = logs_.callback();
        if (tap)
            log = [log, tap](const std::string& m, engine::LogLevel l) {
                log(m, l);
                tap(m);
            };
        auto e = std::make_unique<engine::AutomationEngine>(std::move(cfg), log, quorrel::test::with_standins(std::move(o)));
        e->browser = browser_;
        e->is_running = true;
        return e;
    }
    static SkuModule& sku_of(engine::AutomationEngine& e) { return dynamic_cast<SkuModule&>(e.sku()); }

    // The edit page of the mode's direct draft (row 7: no package sizes, gross weight 0.9) with
    // the flags, once its price area (table or single form) shows.
    void open_edit(const std::string& mode, const std::string& flags) {
        const std::string base = mode == "self" ? "/web/smt" : mode == "full" ? "/web/smtChoice" : "/web/smtlocalProduct";
        const std::string id = (mode == "self" ? "S" : mode == "full" ? "F" : "H") + std::string("1007");
        const std::string url =
            erp_->url(base + "/edit?id=" + id + "&flow=direct&rerender_ms=250" + (flags.empty() ? "" : "&" + flags));
        ASSERT_TRUE(s().navigate(url));
        ASSERT_TRUE(wait_for(
            [&] { return script("return !!document.querySelector('#skuEditTable, .smtSkuEditTable, .sku-single-form');") == true; }))
            << url;
    }
    Json script(const std::string& js, const std::vector<webdriver::Arg>& args = {}) {
        auto r = s().execute(js, args);
        return r ? r->json() : Json();
    }
    // The values of the table body's inputs with the placeholder.
    Json column(const std::string& placeholder) {
        return script("return Array.prototype.map.call(document.querySelectorAll('#skuEditTable tbody input[placeholder=\"' + "
                      "arguments[0] + '\"]'), function (el) { return el.value; });",
                      {placeholder});
    }
    // One field of every row of the SKU table as the page's state holds it (rows out of view too).
    Json state_column(const std::string& field) {
        return script("var f = arguments[0]; return (window.__skuRows || []).map(function (r) { return r[f]; });", {field});
    }
    static bool in_log(engine::AutomationEngine& e, const std::string& part) {
        return e.get_run_log_text().find(part) != std::string::npos;
    }

    quorrel::test::TempDir stages_;
    // The clock of the next engine make_engine builds, instead of the scaled real clock.
    std::shared_ptr<engine::Clock> next_clock_;
};

}  // namespace quorrel::sku::test
