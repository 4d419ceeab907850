/*
 * Builds the SKU module around a reference to the engine, gives its methods shared helpers for
 * page scripts, pauses and product_data flags, and cuts overlong AI titles. page_script turns a
 * missing browser or a script error into nullopt, which the probes read as "no". The title cut
 * works on product_data alone and needs no page. plug_in_sku_module creates the module and hands
 * it to the engine.
 */
#include "sku/sku_module.h"

#include "engine/dynamic_value.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/api_helper.h"

namespace quorrel::sku {

using engine::LogLevel;
using engine::StepResult;

SkuModule::SkuModule(AutomationEngine& engine)
    : e_(engine),
      registry_([&engine](const std::string& line) { engine.log(line, engine::LogLevel::Warning); },
                [&engine](double seconds) { return engine._sleep_interruptible(seconds); }) {}

std::optional<Json> SkuModule::page_script(const std::string& script, const std::vector<webdriver::Arg>& args) {
    auto d = e_.driver();
    if (d == nullptr) return std::nullopt;
    auto r = d->execute(script, args);
    if (!r) {
        diag::debug("SKU 页面脚本失败: " + r.error().describe());
        return std::nullopt;
    }
    return r->json();
}

void SkuModule::pause(double seconds) { e_._sleep_interruptible(seconds); }

bool SkuModule::flag(const char* key) const {
    auto it = e_.product_data.find(key);
    // A missing key reads as false and is not created.
    return it != e_.product_data.end() && engine::value::truthy(*it);
}

// ---------------------------------------------------------------- titles

void SkuModule::_apply_ai_title_truncate_if_enabled() {
    auto it = e_.product_data.find("optimized_title");
    if (it == e_.product_data.end() || !it->is_string()) return;
    const std::string stored = it->get<std::string>();
    const std::string trimmed = text::trim(stored);
    if (trimmed.empty()) return;
    const size_t before = text::char_length(trimmed);
    // A trimmed title of 125 characters is kept and one of 126 is cut. A title that fits stays
    // stored untrimmed.
    if (before <= static_cast<size_t>(AI_TITLE_HARD_MAX_LEN)) return;
    const std::string cut = services::_truncate_title_to_max_len(trimmed, AI_TITLE_HARD_MAX_LEN);
    e_.product_data["optimized_title"] = cut;
    e_.log("✂️ 标题已按 " + std::to_string(AI_TITLE_HARD_MAX_LEN) + " 字符截断：" + std::to_string(before) + " → " +
               std::to_string(text::char_length(cut)),
           LogLevel::Info);
}

void plug_in_sku_module(AutomationEngine& engine) {
    engine::Neighbours modules;
    modules.sku = std::make_shared<SkuModule>(engine);
    engine.plug_in(modules);
}

}  // namespace quorrel::sku
