#include "sku/sku_module.h"

#include "engine/neighbour_standins.h"
#include "sku/price_collection.h"

namespace quorrel::sku {

SkuModule::SkuModule(AutomationEngine& engine) : engine_(engine), rest_(engine::standin_neighbours().sku) {}

std::vector<std::string> SkuModule::_no_sku_retail_price_input_xpaths() { return no_sku_retail_price_input_xpaths(); }
std::vector<std::string> SkuModule::_sku_table_retail_price_input_xpaths() {
    return sku_table_retail_price_input_xpaths();
}
bool SkuModule::_apply_no_sku_empty_price_placeholder(const std::string& step_name) {
    return apply_no_sku_empty_price_placeholder(engine_, step_name);
}

void SkuModule::_reset_link_priority_page_prefill_snapshots() { rest_->_reset_link_priority_page_prefill_snapshots(); }
bool SkuModule::_ensure_product_sku_mode_detected(bool force) {
    return rest_->_ensure_product_sku_mode_detected(force);
}
void SkuModule::_prepare_hosted_price_stage_fast() { rest_->_prepare_hosted_price_stage_fast(); }
bool SkuModule::smart_input_weight(const Json& prepared_step) { return rest_->smart_input_weight(prepared_step); }
bool SkuModule::smart_input_stock(const Json& prepared_step) { return rest_->smart_input_stock(prepared_step); }
bool SkuModule::smart_input_package_size(const Json& prepared_step) {
    return rest_->smart_input_package_size(prepared_step);
}
void SkuModule::_apply_ai_title_truncate_if_enabled() { rest_->_apply_ai_title_truncate_if_enabled(); }
bool SkuModule::_execute_collect_packaging_attribute_step(const std::string& step_name, bool skip_if_not_found) {
    return rest_->_execute_collect_packaging_attribute_step(step_name, skip_if_not_found);
}
bool SkuModule::_execute_collect_sku_weights_step(const std::string& locator, const std::string& fallback_locator,
                                                  double wait, const std::string& attribute, bool skip_if_not_found,
                                                  bool exact_wait_time) {
    return rest_->_execute_collect_sku_weights_step(locator, fallback_locator, wait, attribute, skip_if_not_found,
                                                    exact_wait_time);
}
void SkuModule::_ensure_sku_mode_for_price_steps(const std::string& price_locator) {
    rest_->_ensure_sku_mode_for_price_steps(price_locator);
}
std::optional<std::vector<std::string>> SkuModule::_read_virtual_render_column(const std::string& placeholder) {
    return rest_->_read_virtual_render_column(placeholder);
}
Json SkuModule::_hosted_sku_price_probe_js() { return rest_->_hosted_sku_price_probe_js(); }
bool SkuModule::_page_looks_like_no_sku_price_form() { return rest_->_page_looks_like_no_sku_price_form(); }
bool SkuModule::_page_has_sku_table_retail_inputs() { return rest_->_page_has_sku_table_retail_inputs(); }
bool SkuModule::_input_gform_value(const Element& input, const std::string& value, double wait_after) {
    return rest_->_input_gform_value(input, value, wait_after);
}
bool SkuModule::_link_priority_snapshot_has_weight() { return rest_->_link_priority_snapshot_has_weight(); }
bool SkuModule::_link_priority_snapshot_has_dimensions() { return rest_->_link_priority_snapshot_has_dimensions(); }
bool SkuModule::_run_haituo_sku_code_length_optimize(int max_len, double wait_time) {
    return rest_->_run_haituo_sku_code_length_optimize(max_len, wait_time);
}
bool SkuModule::_run_sku_code_one_key_gen(const Json& step, double wait) {
    return rest_->_run_sku_code_one_key_gen(step, wait);
}
bool SkuModule::_fill_ant_controlled_input_try_locators(const std::string& locator, const std::string& fallback_locator,
                                                        const std::string& value, double wait) {
    return rest_->_fill_ant_controlled_input_try_locators(locator, fallback_locator, value, wait);
}
bool SkuModule::_run_fill_packaging_after_size_cm(double wait, bool fast) {
    return rest_->_run_fill_packaging_after_size_cm(wait, fast);
}
bool SkuModule::_run_fill_packaging_weight_and_size_fast(double wait) {
    return rest_->_run_fill_packaging_weight_and_size_fast(wait);
}
bool SkuModule::_run_pop_sku_variants_step(const Json& step, const std::string& step_name) {
    return rest_->_run_pop_sku_variants_step(step, step_name);
}
bool SkuModule::_run_choice_sku_classification_batch(const Json& step, double wait) {
    return rest_->_run_choice_sku_classification_batch(step, wait);
}
bool SkuModule::_pick_sku_ant_select_by_labels(const Json& step, double wait) {
    return rest_->_pick_sku_ant_select_by_labels(step, wait);
}
bool SkuModule::write_sku_classification_row_by_row() { return rest_->write_sku_classification_row_by_row(); }
bool SkuModule::_js_batch_fill_sku_classification_all_rows() {
    return rest_->_js_batch_fill_sku_classification_all_rows();
}
bool SkuModule::_click_sku_classification_apply_all(const Json& step, double wait) {
    return rest_->_click_sku_classification_apply_all(step, wait);
}
bool SkuModule::_run_batch_sku_classification(const Json& step, double wait) {
    return rest_->_run_batch_sku_classification(step, wait);
}
bool SkuModule::_ensure_sku_attr_material_checkbox_first_if_empty(const Json& step, const std::string& step_name) {
    return rest_->_ensure_sku_attr_material_checkbox_first_if_empty(step, step_name);
}
StepResult SkuModule::_run_sku_size_legacy_mapping_if_needed(Json& step, const std::string& step_name) {
    return rest_->_run_sku_size_legacy_mapping_if_needed(step, step_name);
}
StepResult SkuModule::edit_sku_names_with_ai(Json& step) { return rest_->edit_sku_names_with_ai(step); }
bool SkuModule::fill_sku_custom_names(const Json& step) { return rest_->fill_sku_custom_names(step); }

void plug_in_sku_module(AutomationEngine& engine) {
    engine::Neighbours modules;
    modules.sku = std::make_shared<SkuModule>(engine);
    engine.plug_in(modules);
}

}  // namespace quorrel::sku
