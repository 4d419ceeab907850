#pragma once
// What the engine calls of the domain subsystems. The engine owns these interfaces and never
// includes a domain module's header: each domain module implements its interface (usually as a
// handler class holding the AutomationEngine&) and is plugged into the engine where the full
// program is assembled (app/engine_runner.cpp: every domain module and the live service clients
// of live_clients.h). The engine has no neighbour of its own: one left unsupplied fails its
// construction (tests supply theirs).
//
// Conventions: `driver` arguments may be null (no browser); an empty webdriver::Element means
// "no element"; optional texts are empty (std::nullopt) when the operation produced nothing.
// Life cycle: the engine calls on_run_start on every neighbour once its components are up (before
// the first product) and on_product_start at the start of every product, before the first stage;
// a module resets its own per-run and per-product state there.
//
// Operations that the dispatcher reaches through an action word without a function of its own
// carry an English name and say which word they serve.
#include "engine/engine_types.h"
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {
class DeepSeekAPI;
class ImageProcessor;
}

namespace quorrel::engine {

using webdriver::Element;
using webdriver::Session;

// ---------------------------------------------------------------------------------------------
// Category and product attributes
// ---------------------------------------------------------------------------------------------
class AttributeServices {
public:
    virtual ~AttributeServices() = default;
    // Life cycle (see the head of this file).
    virtual void on_run_start() {}
    virtual void on_product_start() {}

    // Writes the run's learned settings into the settings document named by the engine's
    // _config_persist_path when _learned_fields is not empty; the set keeps its names (the main
    // window copies them back after the run). Logs on failure, never throws. The engine's
    // flush_learned_fields_to_disk is the same operation.
    virtual void _flush_learned_fields_to_disk() = 0;
    // The same write without the emptiness test of the flush.
    virtual void _persist_learned_profile_fields() = 0;

    // Mapping rule records (attribute rules; the customs rules reuse the matcher, the record
    // maker, the retention step and the persistence).
    // (title, option) pairs of a rule text: a JSON array first, legacy "title|option" lines else.
    virtual std::vector<std::pair<std::string, std::string>> _parse_empty_attr_rules(const std::string& text) = 0;
    // The run's empty_attr_select_rules records with retention applied.
    virtual Json _load_empty_attr_rules_storage() = 0;
    // Meta fields completed, expired unlocked records dropped; the writer receives the list
    // when it changed (its errors ignored).
    virtual Json _mapping_rules_apply_ttl(const Json& records, const std::function<void(const Json&)>& writer) = 0;
    virtual Json _new_auto_learned_mapping_record(const Json& fields) = 0;
    virtual std::string _normalize_attr_label_match_text(const std::string& text) = 0;
    virtual bool _attr_rule_label_matches(const std::string& form_label, const std::string& rule_title) = 0;
    // Picks the marketplace category if needed (actions 自动识别分类若未选, 分类选择若未选).
    virtual bool _run_category_pick_if_needed(double wait) = 0;
    // Maps the variant themes by variant_theme_mapping_rules (action 智能映射变种主题).
    virtual bool _run_smart_variant_theme_mapping(double wait) = 0;
    // Action 循环处理空值选择框: the prepared record (substituted locators, the effective wait as
    // wait_time, skip_if_not_found, optional_empty_select_only_if_mapped, attr_fill_scope,
    // max_loop_iterations, name).
    virtual bool loop_fill_empty_selects(const Json& prepared_step) = 0;
    // The required-attribute re-check of an area (blank: the product-attribute area): required
    // rows still empty are filled again, the deadline (max_fill_sec from the call's start) and
    // the item budget applying only with preflight_fast; the number of items filled. The caller
    // holds the zero-wait scope.
    virtual int _verify_required_empty_product_attrs(const std::string& area_xpath,
                                                     const std::vector<std::pair<std::string, std::string>>& attr_rules,
                                                     const Json& rules_storage, const Json& step_config,
                                                     double max_scan_sec = 1.0, bool preflight_fast = false,
                                                     double max_fill_sec = 0.0, int max_fill_items = 0) = 0;

    virtual bool _is_modify_category_page_url(Session* driver) = 0;
    // The CategoryMappingUiState record (saveBtn, hasChange, hasAuto, hasVariant, catValue,
    // locked); an empty record without a driver or on errors.
    virtual Json _category_mapping_ui_js(Session* driver) = 0;
    virtual bool _category_mapping_page_visible(Session* driver) = 0;
    virtual bool _switch_to_tab_with_category_mapping(bool prefer_newest = true) = 0;
    virtual bool _category_mapping_fast_ready(Session* driver) = 0;
    virtual bool _category_mapping_page_min_ready(Session* driver) = 0;
    virtual bool _category_is_settled(Session* driver) = 0;
    virtual bool _category_already_has_selection_scoped(Session* driver) = 0;
    virtual bool _category_placeholder_unselected_scoped(Session* driver) = 0;
    virtual bool _auto_identify_category_link_visible(Session* driver) = 0;
    virtual bool _variant_theme_table_has_rows(Session* driver) = 0;
    virtual bool _variant_theme_table_content_ready(Session* driver) = 0;
    virtual bool _wait_variant_theme_table_ready(Session* driver, double timeout_sec, bool progress_log) = 0;
    // One of the option texts, or nothing when no option scores above 0.
    virtual std::optional<std::string> _variant_theme_best_semantic_fallback_label(
        const std::string& row_label, const std::string& wanted, const std::vector<std::string>& options) = 0;

    virtual std::string _read_chosen_from_attr_row(const Element& row) = 0;
    virtual bool _row_uses_d_selector(const Element& row) = 0;
    virtual void _finalize_d_selector_after_pick(Session* driver, const Element& row, const Element& select_root) = 0;
    virtual std::string _read_attr_form_row_label(const Element& row) = 0;
    virtual Element _checkbox_group_form_row(const Element& group) = 0;
    virtual bool _is_required_attr_form_row(const Element& row) = 0;
    // The EmptyAttrRule record that best names the label, or nothing.
    virtual std::optional<Json> _best_empty_attr_rule_dict(const std::string& label, const Json& rules) = 0;

    virtual Element _find_high_concern_chemical_attr_row(Session* driver) = 0;
    virtual std::string _high_concern_row_already_filled(const Element& row) = 0;
    // The row answered as far as the page takes it: the answer shown once it stands (a tag on a
    // multiple select, the row's red message gone, a wrapped select committed once more while it
    // stays), "" when the page took none.
    virtual std::string _answer_high_concern_chemical_attr_row(const Element& row, const std::string& pick_keyword,
                                                               bool fast = true) = 0;
    virtual bool _run_apply_product_attr_template_fast(double wait) = 0;
    // Action 必填变种参数补填 and the save pre-check (step may be null).
    virtual bool _ensure_required_sku_variant_attrs_filled(const Json* step) = 0;
};

// ---------------------------------------------------------------------------------------------
// SKU table, codes and packaging
// ---------------------------------------------------------------------------------------------
class SkuServices {
public:
    virtual ~SkuServices() = default;
    // Life cycle (see the head of this file). A product starts without the link-priority
    // snapshots of the previous one.
    virtual void on_run_start() {}
    virtual void on_product_start() { _reset_link_priority_page_prefill_snapshots(); }

    virtual void _reset_link_priority_page_prefill_snapshots() = 0;
    // True when the edit page has a multi-SKU price table.
    virtual bool _ensure_product_sku_mode_detected(bool force = false) = 0;
    virtual void _prepare_hosted_price_stage_fast() = 0;
    // Actions 智能输入重量, 智能输入库存 and 智能输入包装尺寸 with the prepared record.
    virtual bool smart_input_weight(const Json& prepared_step) = 0;
    virtual bool smart_input_stock(const Json& prepared_step) = 0;
    virtual bool smart_input_package_size(const Json& prepared_step) = 0;
    virtual void _apply_ai_title_truncate_if_enabled() = 0;
    virtual bool _execute_collect_packaging_attribute_step(const std::string& step_name, bool skip_if_not_found) = 0;
    virtual bool _execute_collect_sku_weights_step(const std::string& locator, const std::string& fallback_locator,
                                                   double wait, const std::string& attribute, bool skip_if_not_found,
                                                   bool exact_wait_time) = 0;
    virtual void _ensure_sku_mode_for_price_steps(const std::string& price_locator) = 0;
    // One text per row of a virtual SKU table, or nothing when the table is not of that kind.
    // `cells`: locators of the column's inputs in a row (a step's locator, the input's name)
    // that a table drawing part of its rows tries before the placeholder.
    virtual std::optional<std::vector<std::string>> _read_virtual_render_column(
        const std::string& placeholder, const std::vector<std::string>& cells = {}) = 0;
    // {"hasTable": bool, "prices": [text...]}.
    virtual Json _hosted_sku_price_probe_js() = 0;
    virtual std::vector<std::string> _no_sku_retail_price_input_xpaths() = 0;
    virtual std::vector<std::string> _sku_table_retail_price_input_xpaths() = 0;
    virtual bool _page_looks_like_no_sku_price_form() = 0;
    virtual bool _page_has_sku_table_retail_inputs() = 0;
    virtual bool _apply_no_sku_empty_price_placeholder(const std::string& step_name) = 0;
    virtual bool _link_priority_snapshot_has_weight() = 0;
    virtual bool _link_priority_snapshot_has_dimensions() = 0;
    virtual bool _run_haituo_sku_code_length_optimize(int max_len = 45, double wait_time = 3) = 0;
    virtual bool _run_sku_code_one_key_gen(const Json& step, double wait) = 0;
    virtual bool _run_fill_packaging_after_size_cm(double wait = 8, bool fast = false) = 0;
    virtual bool _run_fill_packaging_weight_and_size_fast(double wait = 1) = 0;
    virtual bool _run_pop_sku_variants_step(const Json& step, const std::string& step_name) = 0;
    virtual bool _run_choice_sku_classification_batch(const Json& step, double wait = 8) = 0;
    virtual bool _pick_sku_ant_select_by_labels(const Json& step, double wait) = 0;
    // The page label of a SKU classification unit id or label; blank gives 件/个 (piece/pieces),
    // an unknown value comes back unchanged.
    virtual std::string _sku_classification_unit_display(const std::string& value) = 0;
    // First service of the actions 批量SKU分类到全部行 and 点击SKU分类应用到全部: the
    // row-by-row classification write.
    virtual bool write_sku_classification_row_by_row() = 0;
    virtual bool _js_batch_fill_sku_classification_all_rows() = 0;
    virtual bool _click_sku_classification_apply_all(const Json& step, double wait = 3.0) = 0;
    virtual bool _run_batch_sku_classification(const Json& step, double wait = 8) = 0;
    virtual bool _ensure_sku_attr_material_checkbox_first_if_empty(const Json& step, const std::string& step_name) = 0;
    // May leave __step_skip_reason in the record.
    virtual StepResult _run_sku_size_legacy_mapping_if_needed(Json& step, const std::string& step_name) = 0;
    // Leaves one size type ticked in every size attribute of the page (a lone size becomes One
    // Size where the attribute has a 均码 row); the step name may be empty.
    virtual void _enforce_single_size_type_on_page(const std::string& step_name) = 0;
    // Action AI编辑SKU名称; may leave __ai_skip_reason in the record.
    virtual StepResult edit_sku_names_with_ai(Json& step) = 0;
    // Action 批量填入SKU自定义名称.
    virtual bool fill_sku_custom_names(const Json& step) = 0;

    // SKU mode: the multi-SKU table or the single form (one price, stock, cargo-value and code
    // box). The answers are cached in product_data.
    // True for a table; an undecided page counts as a table and caches nothing.
    virtual bool _detect_product_sku_price_table(bool force = false) = 0;
    // Without force, answers from the cache or the single-form marker without touching the page.
    virtual bool _ensure_product_sku_mode_light(bool force = false) = 0;
    // Switches to the table when table inputs are visible; never marks the single form.
    virtual void _sync_sku_mode_from_visible_table() = 0;
    virtual bool _hosted_sku_table_ready() = 0;
    virtual bool _page_has_sku_table_weight_inputs() = 0;
    virtual bool _page_has_sku_table_package_dim_inputs() = 0;
    // Whether a single-form product gets the placeholder price; `prices` null: the record's
    // collected prices.
    virtual bool _should_fill_no_sku_price_placeholder(const Json& prices = nullptr) = 0;
    virtual bool _should_use_no_sku_sku_code_fill() = 0;
    // Marks the single form: no price table, the single-form marker, no variant table.
    virtual void _apply_no_sku_mode_flags() = 0;
    // The displayed matches of the XPath, looked up with the implicit wait at 0.
    virtual std::vector<Element> _visible_elements_by_xpath(const std::string& xpath) = 0;
    // Modes full and haituo: brings the price section to the viewport centre.
    virtual void _scroll_hosted_sku_price_section_into_view() = 0;
    virtual std::vector<std::string> _no_sku_cargo_value_input_xpaths() = 0;
    virtual std::vector<std::string> _no_sku_stock_input_xpaths() = 0;
    virtual std::vector<std::string> _no_sku_sku_code_input_xpaths() = 0;
    // Writes the value only into a visible box of the list (never a hidden one by script).
    virtual bool _fill_no_sku_visible_input(const std::string& value, const std::vector<std::string>& xpaths,
                                            const std::string& label, double wait = 5) = 0;

    // SKU code rules and builders, shared by every SKU code writer. `single_form`: the single
    // form's one code box rather than a table row.
    virtual bool _sku_code_value_platform_valid(const std::string& value) = 0;
    virtual bool _sku_code_original_platform_ok(const std::string& value) = 0;
    virtual std::string _sanitize_original_sku_code(const std::string& raw, int max_len = 50) = 0;
    virtual bool _sku_code_gen_uses_original() = 0;
    virtual std::string _sku_fmt_type(const std::string& part) = 0;
    virtual int _sku_fmt_random_digits(const std::string& part, int fallback) = 0;
    virtual bool _sku_format_custom_configured() = 0;
    virtual std::string _assemble_sku_code_string(bool single_form) = 0;
    // A code not yet used today (recorded in the daily registry).
    virtual std::string _build_sku_code_from_format(bool single_form, int row_index = 0) = 0;
    virtual std::string _sku_default_code_body(bool single_form) = 0;
    virtual std::vector<std::string> _ensure_unique_sku_codes(const std::vector<std::string>& codes,
                                                              int max_len = 45) = 0;

    // SKU table cells.
    // Rows written into a render-container table's column (placeholder), or nothing when the
    // page has none. With `repeat` every row gets that value; fewer values than rows repeat the
    // last one. `cells` as for the read.
    virtual std::optional<int> _fill_virtual_render_column(const std::string& placeholder,
                                                           const std::vector<std::string>& values,
                                                           const std::optional<std::string>& repeat = std::nullopt,
                                                           const std::vector<std::string>& cells = {}) = 0;
    // Writes a whole column (the XPath's inputs in document order) by page script in chunks;
    // the number of rows written. chunk 0: 80 rows.
    virtual int _fill_sku_table_column_batch_js(const std::string& xpath, const std::vector<std::string>& values,
                                                const std::string& label = "价格", int chunk = 0,
                                                const std::vector<Element>& fallback = {}, bool skip_empty = false,
                                                bool scroll = true) = 0;
    // The SKU-table weight locators in the mode's order, and the inputs of the first that
    // matches anything.
    virtual std::vector<std::string> _sku_table_weight_xpaths_ordered() = 0;
    virtual std::vector<Element> _sku_table_weight_inputs_for_per_row_fill() = 0;

    // Weights and package sizes for pricing and customs.
    // (length, width, height) in centimetres as texts; nothing where a reading has no value.
    using CmTriple = std::array<std::string, 3>;
    using OptCmTriple = std::array<std::optional<std::string>, 3>;
    // The free-shipping formula's weight per SKU row (kg; at least one entry), and the one weight
    // with its source text.
    virtual std::vector<double> _resolve_free_shipping_weights_kg_for_formula(int rows) = 0;
    virtual std::pair<double, std::string> _resolve_free_shipping_weight_kg_for_formula() = 0;
    // The configured package size, and the same with collected and page values first.
    virtual CmTriple _package_dimensions_cm_strings() = 0;
    virtual CmTriple _package_dimensions_cm_strings_with_collected_fallback() = 0;
    // A size in whole centimetres for the packaging-after-size form.
    virtual std::string _coerce_packaging_after_size_int_cm_str(const std::string& raw) = 0;
    // The packaging-after-size form: its values, its visible validation texts, whether the check
    // before saving applies (mode self) and the check itself (fills what is missing).
    virtual OptCmTriple _read_packaging_after_size_strict_cm_triple() = 0;
    virtual std::vector<std::string> _packaging_after_size_form_validation_errors() = 0;
    virtual bool _save_preflight_packaging_after_size_applicable() = 0;
    virtual bool _ensure_packaging_after_size_before_save() = 0;

    // Collected prices and the sea-hosted price columns (the price fills call these).
    // Rows 0 or blank repaired by the zero-row fill mode before any adjustment, and the final
    // forward fill of a multi-SKU column (no row <= 0, 2 decimals).
    virtual std::vector<double> _preprocess_collected_sku_prices_for_zero_rows(const Json& values,
                                                                               const std::string& label = "采集价") = 0;
    virtual std::vector<double> _normalize_sku_numeric_series_forward_fill(const Json& values,
                                                                           const std::string& label = "数值") = 0;
    // "batch" (the header dialogs) or "sequential" (per-row columns).
    virtual std::string _haituo_price_fill_mode_normalized() = 0;
    // Per-row goods values and one logistics fee into the sea-hosted columns; false (silently)
    // when the goods column is absent.
    virtual bool _try_fill_haituo_goods_and_logistics_prices(const std::vector<double>& goods_values,
                                                             double logistics_fee, double wait) = 0;
    // The goods value and the logistics fee through the header's batch-edit dialogs.
    virtual bool _run_haituo_batch_fill_goods_logistics(const Json& step, double wait) = 0;
};

// ---------------------------------------------------------------------------------------------
// AI, image and cloud service clients
// ---------------------------------------------------------------------------------------------

// The chat-completion client the engine keeps as `deepseek`.
class ChatClient {
public:
    virtual ~ChatClient() = default;
    // The optimised English title, or nothing (last_error() then says why).
    virtual std::optional<std::string> optimize_title(const std::string& title,
                                                      const std::optional<std::string>& prompt_template) = 0;
    virtual std::string last_error() const = 0;
    // The full client for handlers that need its other requests; null for fakes.
    virtual services::DeepSeekAPI* api() { return nullptr; }
};

// The image processor the engine keeps as `image_processor`; its operations belong to the image
// pipeline, which reaches the concrete processor through processor().
class ImageProcessorClient {
public:
    virtual ~ImageProcessorClient() = default;
    // The run's processor (cache folder and image bed); null for fakes.
    virtual services::ImageProcessor* processor() { return nullptr; }
};

class ServiceClientFactory {
public:
    virtual ~ServiceClientFactory() = default;
    // Life cycle (see the head of this file).
    virtual void on_run_start() {}
    virtual void on_product_start() {}
    // Construction never contacts a service.
    virtual std::shared_ptr<ChatClient> create_chat_client() = 0;
    virtual std::shared_ptr<ImageProcessorClient> create_image_processor() = 0;
};

// ---------------------------------------------------------------------------------------------
// Listing images, video and detail page
// ---------------------------------------------------------------------------------------------
class ListingImageServices {
public:
    virtual ~ListingImageServices() = default;
    // Life cycle (see the head of this file).
    virtual void on_run_start() {}
    virtual void on_product_start() {}

    virtual bool _should_use_xiangji_detail_translate() = 0;
    virtual bool _sku_variant_image_flow_active() = 0;
    virtual void _prepare_price_stage_after_sku_variant_images() = 0;
    // The image branch of the action 获取属性 (step names holding 采集 and 图片, or 主图).
    virtual bool collect_and_process_main_images(const std::string& locator, const std::string& attribute, double wait,
                                                 int max_images) = 0;
    virtual bool _run_1688_detail_stitch_upload(const Json& step) = 0;
    virtual std::optional<std::string> _process_detail_page_optimization(const Json& step) = 0;
    virtual bool _dismiss_main_slide_video_url_modal(bool force = false) = 0;
    virtual bool _should_skip_sku_variant_image_step(const Json& step, const std::string& action,
                                                     const std::string& step_name) = 0;
    virtual bool _should_skip_main_slide_video_due_to_existing() = 0;
    virtual bool _select_new_mobile_desc_editor(double wait = 3) = 0;
    virtual bool _click_mobile_desc_generate_from_pc(double wait = 3) = 0;
    virtual bool _click_mobile_desc_editor_save(double wait = 3) = 0;
    virtual bool _ensure_uploaded_image_urls_ready(const std::string& context) = 0;
    virtual std::optional<std::string> _build_detail_page_simple_html() = 0;
    virtual std::optional<std::string> _build_detail_page_custom_html() = 0;
    virtual std::optional<std::string> _build_detail_page_keep_original_html() = 0;
    virtual std::optional<std::string> _build_detail_page_xiangji_from_editor_html() = 0;
    virtual bool _write_detail_html_to_ckeditor(const std::string& html, const std::string& locator,
                                                const std::string& fallback_locator, double wait_time = 5,
                                                const std::string& step_label = "详情页") = 0;
    virtual bool _run_wait_one_click_market_generate_complete(double wait) = 0;
    // Action 采集刊登主图链接 (reads the record's own fields) with the effective wait.
    virtual bool collect_listing_main_image_links(const Json& step, double wait) = 0;
    virtual bool _generate_main_slide_video_from_uploaded_urls() = 0;
    virtual bool _main_slide_video_upload_file(const std::string& locator, double wait) = 0;
    virtual bool _main_slide_video_upload_to_cos() = 0;
    virtual std::vector<std::string> _collect_main_image_local_paths_for_upload() = 0;
    virtual bool _submit_multifile_via_input(const std::string& locator, const std::string& fallback_locator,
                                             const std::string& paths_text, double wait,
                                             const std::string& step_name) = 0;
    virtual void _dismiss_windows_file_open_dialog(const std::string& mode) = 0;
    virtual bool _main_slide_video_wait_upload_done(double seconds = 120,
                                                    const std::vector<std::string>& extra_xpaths = {}) = 0;
    virtual bool _main_slide_video_delete_if_exists() = 0;
    virtual bool _run_sku_variant_image_collect_and_process(const Json& step, const std::string& step_name) = 0;
};

// ---------------------------------------------------------------------------------------------
// Pricing and shipping
// ---------------------------------------------------------------------------------------------

// The price-calculator client the engine keeps as `tessaly`.
class PriceCalculatorClient {
public:
    virtual ~PriceCalculatorClient() = default;
};

class PricingServices {
public:
    virtual ~PricingServices() = default;
    // Life cycle (see the head of this file).
    virtual void on_run_start() {}
    virtual void on_product_start() {}

    // The calculator client (30 s time-out); construction does not contact the service.
    virtual std::shared_ptr<PriceCalculatorClient> create_tessaly_client(
        const std::optional<std::string>& base_url = std::nullopt) = 0;
    virtual bool calculate_price_with_tessaly(const std::string& step_name) = 0;
    virtual bool copy_to_clipboard() = 0;
    virtual bool paste_regional_prices(const std::string& locator, double wait) = 0;
    // Actions 批量计算并填入价格 and 批量计算并填入货值.
    virtual bool batch_compute_and_fill_prices(const Json& step, double wait) = 0;
    virtual bool batch_compute_and_fill_cargo_values(const Json& step, double wait) = 0;
    virtual StepResult _run_regional_direct_quote_step(const Json& step, const std::string& step_name, double wait) = 0;
    virtual bool _run_choice_semi_hosted_step(const Json& step, const std::string& step_name, double wait,
                                              bool finish = false) = 0;
    virtual bool _run_choice_semi_hosted_finish(const Json& step, const std::string& step_name, double wait) = 0;
    virtual bool _select_sku_classification_dropdown(const Json& step, double wait = 3) = 0;
    virtual bool _run_batch_original_box_modal_select(const Json& step, double wait) = 0;
};

// ---------------------------------------------------------------------------------------------
// Customs, compliance and logistics
// ---------------------------------------------------------------------------------------------

// product_data key set by the click step 点击添加海关监管 after a successful click; the customs
// fill removes it on entry.
inline constexpr const char* EXPECT_CUSTOMS_MODAL_KEY = "_expect_customs_modal";

class ComplianceServices {
public:
    virtual ~ComplianceServices() = default;
    // Life cycle (see the head of this file).
    virtual void on_run_start() {}
    virtual void on_product_start() {}

    // `wait`: the step's wait.
    virtual bool upload_qualifications(double wait) = 0;
    virtual bool _run_product_spec_pdf_upload() = 0;
    // What keeps the save from completing; "" when nothing is found.
    virtual std::string _describe_save_blockers(Session* driver) = 0;
    virtual bool _customs_modal_detected(Session* driver) = 0;
    virtual bool _run_customs_supervision_smart_fill(const Json& step, double wait) = 0;
    // Whether the last customs fill closed the dialog with its own 确定 (read back from the page).
    virtual bool _customs_fill_confirmed() { return false; }
    virtual std::vector<std::string> _customs_option_match_terms(const std::string& target) = 0;
    virtual bool _scroll_compliance_section_into_view(Session* driver) = 0;
    virtual bool _select_tariff_quote_option(Session* driver) = 0;
    virtual bool _preflight_compliance_before_save() = 0;
    virtual bool _run_haituo_ship_from_checkboxes(const Json& step, double wait) = 0;
    virtual bool _run_haituo_logistics_settings(double wait) = 0;
    virtual bool _run_batch_sku_logistics_attrs(const Json& step, double wait) = 0;
};

// ---------------------------------------------------------------------------------------------
// Run diagnostics and step editing tools
// ---------------------------------------------------------------------------------------------

// The silent desktop recorder of one run.
class ScreenRecorder {
public:
    virtual ~ScreenRecorder() = default;
    // Starts a recording named after the mode key; false when it cannot start.
    virtual bool start(const std::string& mode_key) = 0;
    virtual void mark(const std::string& label) = 0;
    // Stops the running recording; the saved file, or nothing (discarded, too small, none).
    virtual std::optional<std::filesystem::path> stop(bool wait = true, bool save = true) = 0;
    virtual std::filesystem::path output_dir() const = 0;
    // Drops the log callback (the engine's clean-up, before the engine goes); later lines go to
    // the diagnostic log. Waits for a line being logged through it.
    virtual void detach_log() {}
};

class DiagnosticsServices {
public:
    virtual ~DiagnosticsServices() = default;
    // Life cycle (see the head of this file).
    virtual void on_run_start() {}
    virtual void on_product_start() {}

    // A recorder logging through log_fn; throws when it cannot be created.
    virtual std::shared_ptr<ScreenRecorder> create_recorder(RecorderLog log_fn) = 0;
    // The product's source link (edit page field, else the product record), cut to max_len;
    // "" when none is found.
    virtual std::string collect_product_source_url(Session* driver, const Json& product, int max_len = 400) = 0;
    virtual void capture_and_report_save_failure(const std::string& reason) = 0;
    virtual void report_save_success() = 0;
};

// The engine's neighbours; in a built engine every member is set.
struct Neighbours {
    // Calls on_run_start / on_product_start of every member that is set.
    void on_run_start() const;
    void on_product_start() const;
    // The names of the empty members ("attributes", "sku", "clients", "images", "pricing",
    // "compliance", "diagnostics").
    std::vector<std::string> missing() const;

    std::shared_ptr<AttributeServices> attributes;
    std::shared_ptr<SkuServices> sku;
    std::shared_ptr<ServiceClientFactory> clients;
    std::shared_ptr<ListingImageServices> images;
    std::shared_ptr<PricingServices> pricing;
    std::shared_ptr<ComplianceServices> compliance;
    std::shared_ptr<DiagnosticsServices> diagnostics;
};

}  // namespace quorrel::engine
