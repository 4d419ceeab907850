#pragma once
// The SKU table, codes and packaging module as the engine sees it (SkuServices). The price
// collection's locator lists and its placeholder price are real (price_collection.h); the
// operations of the module that are not built yet keep the engine's neutral stand-in answers.
#include <memory>

#include "engine/automation_engine.h"
#include "engine/neighbours.h"

namespace quorrel::sku {

using engine::AutomationEngine;
using engine::Element;
using engine::StepResult;

class SkuModule final : public engine::SkuServices {
public:
    explicit SkuModule(AutomationEngine& engine);

    void _reset_link_priority_page_prefill_snapshots() override;
    bool _ensure_product_sku_mode_detected(bool force = false) override;
    void _prepare_hosted_price_stage_fast() override;
    bool smart_input_weight(const Json& prepared_step) override;
    bool smart_input_stock(const Json& prepared_step) override;
    bool smart_input_package_size(const Json& prepared_step) override;
    void _apply_ai_title_truncate_if_enabled() override;
    bool _execute_collect_packaging_attribute_step(const std::string& step_name, bool skip_if_not_found) override;
    bool _execute_collect_sku_weights_step(const std::string& locator, const std::string& fallback_locator, double wait,
                                           const std::string& attribute, bool skip_if_not_found,
                                           bool exact_wait_time) override;
    void _ensure_sku_mode_for_price_steps(const std::string& price_locator) override;
    std::optional<std::vector<std::string>> _read_virtual_render_column(const std::string& placeholder) override;
    Json _hosted_sku_price_probe_js() override;
    std::vector<std::string> _no_sku_retail_price_input_xpaths() override;
    std::vector<std::string> _sku_table_retail_price_input_xpaths() override;
    bool _page_looks_like_no_sku_price_form() override;
    bool _page_has_sku_table_retail_inputs() override;
    bool _apply_no_sku_empty_price_placeholder(const std::string& step_name) override;
    bool _input_gform_value(const Element& input, const std::string& value, double wait_after = 0.12) override;
    bool _link_priority_snapshot_has_weight() override;
    bool _link_priority_snapshot_has_dimensions() override;
    bool _run_haituo_sku_code_length_optimize(int max_len = 45, double wait_time = 3) override;
    bool _run_sku_code_one_key_gen(const Json& step, double wait) override;
    bool _fill_ant_controlled_input_try_locators(const std::string& locator, const std::string& fallback_locator,
                                                 const std::string& value, double wait) override;
    bool _run_fill_packaging_after_size_cm(double wait = 8, bool fast = false) override;
    bool _run_fill_packaging_weight_and_size_fast(double wait = 1) override;
    bool _run_pop_sku_variants_step(const Json& step, const std::string& step_name) override;
    bool _run_choice_sku_classification_batch(const Json& step, double wait = 8) override;
    bool _pick_sku_ant_select_by_labels(const Json& step, double wait) override;
    bool write_sku_classification_row_by_row() override;
    bool _js_batch_fill_sku_classification_all_rows() override;
    bool _click_sku_classification_apply_all(const Json& step, double wait = 3.0) override;
    bool _run_batch_sku_classification(const Json& step, double wait = 8) override;
    bool _ensure_sku_attr_material_checkbox_first_if_empty(const Json& step, const std::string& step_name) override;
    StepResult _run_sku_size_legacy_mapping_if_needed(Json& step, const std::string& step_name) override;
    StepResult edit_sku_names_with_ai(Json& step) override;
    bool fill_sku_custom_names(const Json& step) override;

private:
    AutomationEngine& engine_;
    std::shared_ptr<engine::SkuServices> rest_;  // stand-in for what is not built yet
};

// Plugs the module into the engine (it lives in the engine's neighbours).
void plug_in_sku_module(AutomationEngine& engine);

}  // namespace quorrel::sku
