#pragma once
// What the SKU module's unit tests share: an engine without a browser with the module plugged in.
#include "engine/automation_engine.h"
#include "sku/sku_module.h"
#include "unit/engine/engine_test_support.h"

namespace quorrel::sku::test {

inline engine::test::TestEngine sku_engine(Json cfg = Json::object()) {
    return engine::test::TestEngine(std::move(cfg), std::nullopt, [](engine::EngineOptions& o) {
        o.module_installers.push_back(plug_in_sku_module);
    });
}

}  // namespace quorrel::sku::test
