#pragma once
// What the SKU module's unit tests share: an engine without a browser with the module plugged in,
// the module itself and the run log.
#include "engine/automation_engine.h"
#include "sku/sku_module.h"
#include "unit/engine/engine_test_support.h"

namespace quorrel::sku::test {

inline engine::test::TestEngine sku_engine(Json cfg = Json::object()) {
    return engine::test::TestEngine(std::move(cfg), std::nullopt, [](engine::EngineOptions& o) {
        o.module_installers.push_back(plug_in_sku_module);
    });
}

inline SkuModule& module(engine::test::TestEngine& t) { return dynamic_cast<SkuModule&>(t->sku()); }

inline bool run_log_has(engine::test::TestEngine& t, const std::string& part) {
    return t->get_run_log_text().find(part) != std::string::npos;
}

}  // namespace quorrel::sku::test
