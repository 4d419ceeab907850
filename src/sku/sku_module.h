#pragma once
// The SKU module as the engine sees it (SkuServices): which form the product's price area has
// (the multi-SKU table or the single form), the locator families of both forms, writes into
// single-form boxes, the table-cell kit (render-container virtual tables, whole-column writes,
// the weight locators), the hard cut of AI titles, the size rules and POP variants, the SKU
// classification and the SKU names.
#include "engine/automation_engine.h"
#include "engine/neighbours.h"
#include "sku/sku_classification.h"
#include "sku/sku_codes.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::sku {

using engine::AutomationEngine;
using engine::Element;

// What the render-container probe sees: every row exists, only the rows on screen hold fields.
struct VirtualRenderTableProbe {
    bool active = false;  // skeleton rows exist and not every row is mounted
    int total = 0;        // tr.render-container rows in table bodies
    int mounted = 0;      // rows holding an input, select or text area
    int skeleton = 0;     // rows without a field holding a .render-skeleton
};

// One scroll step of a render-container table.
struct VirtualRenderScroll {
    bool ok = false;
    double top = 0;
    double prev = 0;
    bool moved = false;
    double max = 0;
};

class SkuModule final : public engine::SkuServices {
public:
    static constexpr double NO_SKU_EMPTY_PRICE_PLACEHOLDER = 0.1;
    static constexpr int AI_TITLE_HARD_MAX_LEN = 125;
    static constexpr int SKU_TABLE_BATCH_CHUNK = 80;
    static constexpr int SKU_TABLE_BATCH_LOG_EVERY = 50;
    static constexpr double BATCH_SCROLL_SETTLE_CHUNK_S = 0.18;

    explicit SkuModule(AutomationEngine& engine);

    // ---- SKU mode and the single form (sku_mode.cpp)
    bool _ensure_product_sku_mode_detected(bool force = false) override;
    bool _detect_product_sku_price_table(bool force = false) override;
    bool _ensure_product_sku_mode_light(bool force = false) override;
    void _sync_sku_mode_from_visible_table() override;
    void _prepare_hosted_price_stage_fast() override;
    void _ensure_sku_mode_for_price_steps(const std::string& price_locator) override;
    Json _hosted_sku_price_probe_js() override;
    bool _hosted_sku_table_ready() override;
    std::vector<std::string> _no_sku_retail_price_input_xpaths() override;
    std::vector<std::string> _sku_table_retail_price_input_xpaths() override;
    std::vector<std::string> _no_sku_cargo_value_input_xpaths() override;
    std::vector<std::string> _no_sku_stock_input_xpaths() override;
    std::vector<std::string> _no_sku_sku_code_input_xpaths() override;
    bool _page_looks_like_no_sku_price_form() override;
    bool _page_has_sku_table_retail_inputs() override;
    bool _page_has_sku_table_weight_inputs() override;
    bool _page_has_sku_table_package_dim_inputs() override;
    bool _apply_no_sku_empty_price_placeholder(const std::string& step_name) override;
    bool _should_fill_no_sku_price_placeholder(const Json& prices = nullptr) override;
    bool _should_use_no_sku_sku_code_fill() override;
    bool _fill_no_sku_visible_input(const std::string& value, const std::vector<std::string>& xpaths,
                                    const std::string& label, double wait = 5) override;

    // Probes behind the answers above (never throw; "no" without a browser).
    std::vector<Element> _visible_elements_by_xpath(const std::string& xpath) override;
    bool _any_visible(const std::vector<std::string>& xpaths);
    bool _probe_no_sku_price_inputs_visible();
    bool _sku_table_has_body_retail_rows();
    Element _find_first_visible_input_by_xpaths(const std::vector<std::string>& xpaths);
    void _apply_no_sku_mode_flags() override;
    void _scroll_hosted_sku_price_section_into_view() override;
    static std::vector<std::string> _no_sku_detection_xpaths();
    static std::vector<std::string> _sku_custom_name_column_xpaths();
    std::vector<std::string> _sku_table_package_dim_xpaths();

    // ---- SKU table cells (sku_table_io.cpp)
    std::optional<std::vector<std::string>> _read_virtual_render_column(const std::string& placeholder,
                                                                        const std::vector<std::string>& cells = {}) override;
    std::optional<int> _fill_virtual_render_column(const std::string& placeholder, const std::vector<std::string>& values,
                                                   const std::optional<std::string>& repeat = std::nullopt,
                                                   const std::vector<std::string>& cells = {}) override;
    int _fill_sku_table_column_batch_js(const std::string& xpath, const std::vector<std::string>& values,
                                        const std::string& label = "价格", int chunk = 0,
                                        const std::vector<Element>& fallback = {}, bool skip_empty = false,
                                        bool scroll = true) override;
    std::vector<std::string> _sku_table_weight_xpaths_ordered() override;
    std::vector<Element> _sku_table_weight_inputs_for_per_row_fill() override;
    static const std::vector<std::string>& SKU_TABLE_WEIGHT_XPATHS();

    std::optional<VirtualRenderTableProbe> _probe_virtual_render_table();
    VirtualRenderScroll _virtual_render_scroll(bool reset);
    // The first XPath that matches: its XPath and every match's trimmed value ('' for none).
    std::pair<std::string, std::vector<std::string>> read_gform_column(const std::vector<std::string>& xpaths);
    void _batch_scroll_pause(double seconds = 0.1);
    bool _scroll_xpath_index(const std::string& xpath, int index);
    bool _scroll_css_selector(const std::string& selector);
    void _wait_xpath_scroll_settled(const std::string& xpath, int index);
    void _scroll_xpath_index_and_wait(const std::string& xpath, int index);
    void _scroll_sku_table_into_view();
    bool _sku_table_virtual_scroll_active();
    std::string _scroll_sku_table_body_load_all();
    bool _scroll_sku_table_body_to_row(int row_index);

    // ---- SKU codes: rules, format, daily registry (sku_code_rules.cpp)
    static constexpr int SKU_TABLE_ROW_COUNT_CAP = 128;
    bool _sku_code_value_platform_valid(const std::string& value) override;
    bool _sku_code_original_platform_ok(const std::string& value) override;
    std::string _sanitize_original_sku_code(const std::string& raw, int max_len = 50) override;
    bool _sku_code_looks_platform_prefill(const std::string& value);
    bool _sku_code_gen_uses_original() override;
    bool _sku_code_row_needs_custom_fill(const std::string& value);
    std::string _mechanical_shorten_sku_code(const std::string& code, int max_len = 45);
    std::vector<std::string> _ensure_unique_sku_codes(const std::vector<std::string>& codes, int max_len = 45) override;
    std::string _sku_fmt_type(const std::string& part) override;
    int _sku_fmt_random_digits(const std::string& part, int fallback) override;
    bool _sku_format_custom_configured() override;
    std::string _sku_fmt_segment_text(const std::string& part, bool single_form);
    std::pair<std::string, std::string> _sku_code_date_time_parts();
    std::string _sku_default_code_body(bool single_form) override;
    std::string _assemble_sku_code_string(bool single_form) override;
    std::string _build_sku_code_from_format(bool single_form, int row_index = 0) override;
    std::string _sku_allocate_unique_random_digits(int length);
    std::filesystem::path _sku_daily_used_registry_path();
    void _sku_ensure_daily_uniqueness_loaded();
    // Records the codes in today's registry and writes it.
    void _sku_record_daily_codes(const std::vector<std::string>& codes);
    std::string _build_no_sku_sku_code_value();
    std::string _read_no_sku_sku_code_value();
    bool _run_no_sku_sku_code_fill(double wait);
    // Seeds the random digits (tests fix them).
    void seed_sku_code_random(std::uint64_t seed) { digits_.seed(seed); }
    const codes::DailyRegistry& sku_code_registry() const { return registry_; }

    // ---- SKU code column steps (sku_code_column.cpp)
    bool _run_sku_code_one_key_gen(const Json& step, double wait) override;
    bool _run_haituo_sku_code_length_optimize(int max_len = 45, double wait_time = 3) override;
    static std::vector<std::string> _sku_table_code_xpaths_resolved();
    static std::string default_sku_code_fill_xpath();
    std::vector<Element> _find_sku_code_inputs();
    std::vector<std::string> _read_sku_codes_from_visible_inputs();
    std::pair<std::vector<std::string>, std::string> _read_sku_table_codes_batch_js();
    std::string _resolve_sku_code_fill_xpath();
    int _sku_code_xpath_snapshot_length(const std::string& xpath);
    std::optional<std::vector<std::string>> _js_read_sku_code_column();
    int _js_write_sku_code_column(const std::vector<std::string>& values);
    int _sku_code_rows_match_expected(const std::vector<int>& rows, const std::vector<std::string>& expected,
                                      const std::vector<std::string>& read);
    std::optional<std::string> _virtual_sku_code_placeholder();
    std::pair<std::vector<std::string>, std::string> _read_sku_code_column_values();
    int _write_sku_code_column_values(const std::vector<std::string>& codes, const std::string& locator, int rows_needed);
    void _remember_listing_sku_codes(const std::vector<std::string>& codes);
    bool _run_sku_table_original_code_optimize();
    bool _run_sku_table_custom_format_fill();
    std::pair<std::vector<std::string>, std::string> _read_sku_table_codes_scrolled();
    int _fill_sku_code_column_scrolled(const std::vector<std::string>& values, const std::vector<int>& rows);
    int _sku_code_inputs_dom_count();
    int _estimate_sku_table_row_count();
    int _cap_sku_table_row_count(int estimate, int batch_len);
    bool _fill_sku_code_row_via_gform(int row_index, const std::string& value);
    // Whether the render-container probe is active (its rows are then the table).
    bool render_rows_active();
    // The code column of render-container rows written row by row at the code column (the rows
    // given, or every row when none are given; blank values keep their row): the rows written,
    // or 0 after logging the rows it could not reach.
    int fill_render_code_rows(const std::vector<std::string>& values, const std::vector<int>& rows);
    // The rows the SKU list holds and those that exist in the page; a windowed list holds more.
    struct SkuListCount {
        int rows = 0, mounted = 0;
        bool windowed() const { return rows > mounted && mounted > 0; }
    };
    SkuListCount sku_list_count();
    // Row i of the list centred and read at the code column: (row key, trimmed code), or nothing
    // when the row did not show within the wait.
    std::optional<std::pair<std::string, std::string>> read_code_row(int row_index);

    // The row walk every column of the SKU list shares. A column is named by locators of its
    // input inside a row, in order: CSS selectors, or XPaths (entries starting with "/" or "(",
    // e.g. a step's locator) whose matches inside the row count; none: the code column, found
    // under its header.
    using ColumnSelectors = std::vector<std::string>;
    // Row i's cell, the row brought to the middle of the list by its address (its data-row-key,
    // or for a render-container row its place in the table): the address and the trimmed value
    // (`missing` when the row is drawn without that input), or nothing when the row did not show
    // within the wait.
    struct ListCell {
        std::string key, value;
        bool missing = false;
    };
    std::optional<ListCell> read_list_cell(int row_index, const ColumnSelectors& column);
    // Writes the cell of the mounted row with the address and reads it back from the page (from
    // the row at the same place when the page drew it again under another key; the learnt keys
    // follow it). The value read back counts by what it means (`shown_value::same_value`, with the
    // input's maxlength): the page may show it formatted.
    bool write_list_cell(const std::string& key, const ColumnSelectors& column, const std::string& value);
    // Whether the SKU table holds rows the page does not draw: a windowed list (fewer drawn rows
    // than its spacer or body keeps room for), or render-container rows drawn as placeholders
    // while out of view.
    bool list_shows_part();
    // How a column of such a table came out.
    enum class ColumnOutcome { written, not_written, no_column };
    // A column of such a table, row by row over every row: `decide` answers a row's new value
    // from its index and page value (nothing keeps the row). `unreached` counts rows that did not
    // show, `missing` those drawn without the input (a read-only row, a column shorter than the
    // list: no cell to write, as in a table that draws every row), `unkeyed` marks a windowed list
    // whose rows carry no key (it cannot be walked), `no_column` a table none of whose rows has
    // the column (nothing was written: the caller takes its own path for an absent column).
    // Nothing when the table draws every row.
    struct ListColumnFill {
        int total = 0, filled = 0, skipped = 0, written = 0, unreached = 0;
        bool unkeyed = false;
        int missing = 0;
        bool no_column = false;
        // A walk that learnt no row wrote no column.
        bool complete() const { return !no_column && !unkeyed && total > 0 && unreached == 0 && written >= filled; }
        ColumnOutcome outcome() const {
            if (no_column) return ColumnOutcome::no_column;
            return complete() ? ColumnOutcome::written : ColumnOutcome::not_written;
        }
    };
    using RowDecision = std::function<std::optional<std::string>(int row, const std::string& raw)>;
    std::optional<ListColumnFill> fill_list_column(const ColumnSelectors& column, const RowDecision& decide);
    // Every row's value of the column (nothing for a row not reached), `no_column` (and no
    // values) when no row has it; nothing when the table draws every row.
    struct ListColumnRead {
        bool no_column = false;
        std::vector<std::optional<std::string>> values;
        // A walk that learnt no row read no column.
        bool complete() const {
            return !no_column && !values.empty() &&
                   std::all_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
        }
    };
    std::optional<ListColumnRead> read_list_column(const ColumnSelectors& column);
    // Whether the drawn rows of the table hold fields but none of them the column's input.
    bool list_column_absent(const ColumnSelectors& column);
    // The weight column's inputs in a row (the SKU-table weight locators).
    static ColumnSelectors weight_cells() {
        return {"input.g-form-component[placeholder=\"重量\"]", "input.g-form-component[name=\"variationWeight\"]"};
    }
    // The weight column of a table that draws only the rows in view, every row read (a row not
    // reached reads ''), its cells found by `first` (a step's locators) before the weight
    // locators; nothing when the table draws every row or has no weight column; no rows (after
    // the line saying so) when the walk learnt none.
    std::optional<std::vector<std::string>> read_walked_weight_column(const ColumnSelectors& first = {});
    // The log line of a column fill that could not reach every row.
    void log_list_column_gap(const std::string& label, const ListColumnFill& r);
    // The log line of a column read whose walk learnt no row.
    void log_list_read_gap(const std::string& label);
    // The warning for the rows of a column fill that were drawn without the input (none: no line).
    void log_rows_without_cell(const std::string& label, const ListColumnFill& r);
    static constexpr double SKU_ROW_SHOW_WAIT_S = 6.0;
    static constexpr int SKU_LIST_WALK_STEPS = 400;
    // The list's row keys in row order, learnt by walking it from the top (none when its rows
    // carry no keys); kept for the row-by-row reads and writes that follow.
    std::vector<std::string> sku_list_keys();

    // ---- titles (sku_module.cpp)
    void _apply_ai_title_truncate_if_enabled() override;

    // ---- weight, stock and package-size sources (sku_packaging_rules.cpp)
    static constexpr double LINK_PRIORITY_MAX_WEIGHT_KG = 500.0;
    static constexpr double LINK_PRIORITY_WEIGHT_OVER_CAP_KG = 499.99;
    static constexpr long long PLATFORM_STOCK_MIN = 1;
    static constexpr long long PLATFORM_STOCK_MAX = 999999;
    static constexpr double PACKAGE_DIM_MIN_CM = 0.01;
    static constexpr double PACKAGE_DIM_MAX_CM = 700.0;
    static constexpr double DEFAULT_WEIGHT_KG = 0.02;
    static constexpr const char* DEFAULT_PACKAGE_DIM_CM = "10";
    static const std::vector<std::string>& SKU_TABLE_STOCK_XPATHS();

    // Weight.
    static std::string _weight_kg_to_fill_str(double kg);
    static std::optional<double> _parse_weight_grams_field_to_kg(const std::string& raw);
    static std::optional<double> _parse_price_menu_weight_kg(const std::string& raw);
    // (kg, source note): weight in grams, else custom_weight_kg, else 20 g.
    std::pair<double, std::string> _resolved_weight_kg_for_smart_input();
    double _configured_weight_kg();
    std::pair<std::string, std::string> _configured_packaging_weight_kg_str();
    std::optional<double> _clamp_weight_kg_for_link_priority(std::optional<double> kg, const std::string& label = "重量");
    static bool _link_priority_numeric_nonzero(const std::string& raw);
    static bool _link_priority_weight_ok_to_skip(const std::string& raw);
    std::string _read_editor_form_item_gross_weight_raw();
    std::optional<std::string> _collect_packaging_weight_kg_str_from_dom();
    std::optional<double> _collected_packaging_weight_kg_optional();
    std::pair<double, std::string> _fallback_weight_kg_for_link_priority_fill_gaps();
    std::optional<double> _parse_sku_weight_kg_optional(const std::string& raw);
    std::vector<std::optional<double>> _collect_sku_weights_kg_from_dom();
    std::vector<std::optional<double>> _ensure_collected_sku_weights_kg();
    std::vector<double> _resolve_free_shipping_weights_kg_for_formula(int rows) override;
    std::pair<double, std::string> _resolve_free_shipping_weight_kg_for_formula() override;

    // Stock.
    static bool _stock_field_has_value(const std::string& raw);
    static std::optional<long long> _parse_stock_quantity(const std::string& raw);
    static bool _platform_stock_in_valid_range(long long n);
    static bool _link_priority_stock_ok_to_keep(const std::string& raw);
    static std::string _platform_stock_str_for_write(const std::string& raw);
    std::string _resolved_unified_stock_str();
    bool _no_sku_stock_needs_fill();

    // Package size. Axes are "长", "宽" and "高".
    static std::optional<double> _parse_cm_dimension_float(const std::string& raw);
    static bool _link_priority_valid_package_cm(const std::string& raw);
    static bool _link_priority_usable_package_cm(const std::string& raw);
    std::optional<std::string> _normalize_cm_dimension_str_for_fill(const std::string& raw,
                                                                    const std::string& label = "包装尺寸");
    std::string _coerce_packaging_after_size_int_cm_str(const std::string& raw) override;
    std::string _resolve_package_dim_cm_raw(const std::string& package_key, const std::string& custom_key);
    CmTriple _package_dimensions_cm_strings() override;
    std::string _configured_packaging_dimension_cm_str(const std::string& axis);
    OptCmTriple _read_no_sku_package_cm_triple();
    OptCmTriple _no_sku_price_section_package_cm_triple() { return _read_no_sku_package_cm_triple(); }
    OptCmTriple _read_editor_uniform_package_cm_triple();
    OptCmTriple _get_editor_uniform_package_cm_triple_cached();
    std::optional<std::string> _collect_packaging_dimension_cm_from_dom(const std::string& axis);
    std::optional<std::string> _collected_package_dimension_cm_str(const std::string& axis);
    CmTriple _package_dimensions_cm_strings_with_collected_fallback() override;
    std::string _merge_link_priority_package_dim_axis_cm(const std::string& axis, const std::string& current);
    CmTriple _resolve_no_sku_package_dims_for_smart_input(bool overwrite);
    bool _link_priority_no_sku_package_dims_complete_on_page();

    // Collection steps of the action 获取属性.
    bool _execute_collect_packaging_attribute_step(const std::string& step_name, bool skip_if_not_found) override;
    bool _execute_collect_sku_weights_step(const std::string& locator, const std::string& fallback_locator, double wait,
                                           const std::string& attribute, bool skip_if_not_found,
                                           bool exact_wait_time) override;

    // ---- packaging-after-size form (sku_packaging_form.cpp)
    bool _save_preflight_packaging_after_size_applicable() override;
    bool _ensure_packaging_after_size_before_save() override;
    bool _run_fill_packaging_after_size_cm(double wait = 8, bool fast = false) override;
    bool _run_fill_packaging_weight_and_size_fast(double wait = 1) override;
    std::vector<Element> _find_packaging_after_size_input_elements();
    std::vector<Element> _find_packaging_after_size_input_elements_via_js();
    OptCmTriple _read_packaging_after_size_strict_cm_triple() override;
    OptCmTriple _read_packaging_after_size_values_via_js() { return _read_packaging_after_size_strict_cm_triple(); }
    std::optional<double> _read_packaging_after_size_volume_cm3_via_js();
    std::vector<std::string> _packaging_after_size_form_validation_errors() override;
    std::optional<std::string> _resolve_packaging_after_size_target_cm(const std::string& axis,
                                                                       const std::optional<std::string>& current,
                                                                       const std::string& priority);
    CmTriple _resolve_packaging_after_size_targets_triple();
    bool _fill_packaging_after_size_js_bulk(const CmTriple& targets);
    bool _fill_packaging_after_size_gform_triple(const CmTriple& targets);
    bool _fill_packaging_after_size_one_axis_js(const std::string& axis, const std::string& value);
    bool _verify_packaging_after_size_filled(bool during_fill = false);
    void _scroll_packaging_info_into_view();

    // ---- out-of-range corrections and prefill snapshots (sku_out_of_range.cpp)
    bool _fix_page_weight_over_link_limit_on_page(double wait = 2);
    bool _fix_page_stock_out_of_platform_range_for_link_priority(const std::string& fallback_stock);
    int _fix_sku_table_package_dims_out_of_range_on_page();
    bool _fix_page_package_dims_out_of_range_on_page(double wait = 2);
    bool _link_priority_snapshot_has_weight() override;
    bool _link_priority_snapshot_has_dimensions() override;
    void _reset_link_priority_page_prefill_snapshots() override;
    bool _page_first_row_has_variation_weight();
    bool _page_first_row_has_variation_dimensions();
    std::optional<bool> _page_packaging_inputs_all_nonempty_if_any();
    bool _page_prefill_dimensions_complete_for_link_skip();

    // ---- collected prices and the sea-hosted price columns (sku_hosted_prices.cpp)
    std::string _sku_zero_price_fill_mode_normalized();
    std::vector<double> _preprocess_collected_sku_prices_for_zero_rows(const Json& values,
                                                                       const std::string& label = "采集价") override;
    std::vector<double> _normalize_sku_numeric_series_forward_fill(const Json& values,
                                                                   const std::string& label = "数值") override;
    // Empty when there is nothing to price or, under custom prices, a row has none filled in (its
    // error line logged).
    std::vector<double> _compute_haituo_listing_prices_from_collected(const Json& collected);
    std::string _haituo_price_fill_mode_normalized() override;
    // None when the listing prices it takes its value from give nothing.
    std::optional<double> _resolve_haituo_batch_goods_value(const Json& collected);
    bool _try_fill_haituo_goods_and_logistics_prices(const std::vector<double>& goods_values, double logistics_fee,
                                                     double wait) override;
    bool _run_haituo_batch_fill_goods_logistics(const Json& step, double wait) override;
    bool _fill_haituo_batch_edit_price_modal(const std::string& modal_title, double price, double wait);
    // The content of the first dialog whose title contains the part (displayed first), or an
    // empty element.
    Element _find_ant_modal_content_by_title(const std::string& title_part);
    bool _click_ant_modal_primary_ok(const Element& modal_content);

    // ---- smart weight, stock and package-size steps (sku_smart_input.cpp)
    bool smart_input_weight(const Json& prepared_step) override;
    bool smart_input_stock(const Json& prepared_step) override;
    bool smart_input_package_size(const Json& prepared_step) override;
    // The column writers below answer the rows of the column, nothing when the page has no such
    // column, or kColumnIncomplete when the column is there but some rows were not written.
    static constexpr int kColumnIncomplete = -1;
    std::optional<int> _fill_sku_weight_column_per_row_link_priority(double kg, double wait, bool overwrite,
                                                                     const std::string& source_label);
    std::optional<int> _fill_sku_package_dims_per_row_link_priority(double wait, bool overwrite);
    int _fill_stock_inputs_unified(const std::string& stock, bool overwrite);
    std::vector<Element> _collect_stock_input_elements(bool row_only);
    std::vector<Element> _sku_table_stock_inputs_for_per_row_fill() { return _collect_stock_input_elements(true); }
    bool _is_sku_table_header_stock_input(const Element& el);
    std::string _resolve_sku_stock_column_xpath(bool row_only);

    // ---- SKU size rules and the material checkbox (sku_size_steps.cpp); the size roots, type
    // rows and items are read by sku/sku_size_page.h. Steps log with the step name as the tag.
    bool _ensure_sku_attr_material_checkbox_first_if_empty(const Json& step, const std::string& step_name) override;
    void _enforce_single_size_type_on_page(const std::string& step_name) override;
    bool _enforce_single_size_type_selection(const Element& root, const std::string& step_name);
    bool _prefer_single_size_as_onesize(const Element& root, const std::string& step_name);
    std::vector<Element> _find_size_sku_attr_roots();
    std::vector<std::pair<std::string, Element>> _iter_size_category_groups(const Element& root);
    struct SizeTypeGroups {
        std::optional<Element> regular, onesize, old;
    };
    SizeTypeGroups _find_checkbox_groups_in_sku_root(const Element& root);
    std::optional<Element> _find_checkbox_label_by_size_token(const Element& group, const std::string& token);
    int _count_checked_in_checkbox_group(const Element& group);
    // Custom names of the size attribute: (platform text, custom name, input or empty).
    struct SizeCustomNameRow {
        std::string platform;
        std::string custom;
        Element input;
    };
    std::vector<SizeCustomNameRow> _read_size_custom_name_rows(const std::optional<Element>& form_item);
    void _clear_size_custom_name_inputs(const std::optional<Element>& form_item);
    bool _realign_new_size_checkboxes_from_custom_names(const Element& root, std::optional<Element> form_item,
                                                        const std::string& step_name);
    bool _sku_size_area_is_dimension_spec(const Element& root, const std::vector<SizeCustomNameRow>& active);
    bool _fill_dimension_spec_custom_names(const Element& root, const std::vector<SizeCustomNameRow>& active,
                                           const std::string& step_name);
    bool _check_dimension_spec_option(const Element& root, const std::string& text);

    // ---- legacy size mapping through the 尺寸对应 dialog (sku_size_legacy.cpp)
    engine::StepResult _run_sku_size_legacy_mapping_if_needed(Json& step, const std::string& step_name) override;
    std::vector<std::string> _uncheck_legacy_size_items(const Element& root,
                                                        const std::optional<std::vector<std::string>>& names);
    int _verify_and_fix_size_map_modal(const Element& modal);

    // ---- POP SKU variants (sku_pop_variants.cpp)
    bool _run_pop_sku_variants_step(const Json& step, const std::string& step_name) override;
    std::optional<Element> _find_pop_sku_checkbox_group(const std::string& attr_label);
    // {ok, already, label, reason}
    Json _pop_click_checkbox_token_in_group(const Element& group, const std::string& token);
    bool _pop_click_size_tokens_in_sku_root(const Element& root, const std::vector<std::string>& tokens,
                                            const std::string& step_name, const std::string& label_cn);
    void _pop_apply_phone_models_block(const std::string& brand, const std::vector<std::string>& models,
                                       const std::string& step_name);

    // ---- SKU classification (sku_classification.cpp)
    std::string _sku_classification_unit_display(const std::string& value) override;
    // The values of a fill; count_default "2" for the full-service fills, "1" for the panel.
    classification::Values _sku_classification_values(const std::string& count_default, bool full_service);
    // Step form: the select of the step's locator / fallback_locator, the action value's labels.
    bool _pick_sku_ant_select_by_labels(const Json& step, double wait) override;
    // Opens the select, finds the option (an option equal to a label before one containing a
    // label; antd's virtual list is scrolled through from the top), clicks it and checks that the
    // select shows it. A stop while the list scrolls throws AutomationAborted.
    bool _pick_sku_ant_select_by_labels(const Element& root, const std::vector<std::string>& labels,
                                        const std::string& log_label, double wait = 3);
    std::optional<Element> _find_sku_classification_batch_modal(double timeout = 8);
    std::optional<Element> _find_choice_sku_class_batch_panel(double timeout = 8);
    bool _run_batch_sku_classification(const Json& step, double wait = 8) override;
    bool _run_choice_sku_classification_batch(const Json& step, double wait = 8) override;
    bool write_sku_classification_row_by_row() override;
    bool _js_batch_fill_sku_classification_all_rows() override;
    bool _click_sku_classification_apply_all(const Json& step, double wait = 3.0) override;
    // Detection, the first row's fields, then the all-rows fills in one call.
    bool _run_sku_classification_fast(const Json& step, double wait = 3);

    // ---- SKU names (sku_names.cpp)
    static constexpr int SKU_EN_NAME_MAX_LEN = 20;
    static std::string _sanitize_sku_en_text(const std::string& text, int limit = SKU_EN_NAME_MAX_LEN);
    static std::string _enrich_sku_en_with_cn_color(const std::string& source, const std::string& english,
                                                    int limit = SKU_EN_NAME_MAX_LEN);
    static std::vector<std::string> _ensure_unique_sku_en_names(const std::vector<std::string>& names,
                                                                int limit = SKU_EN_NAME_MAX_LEN);
    engine::StepResult edit_sku_names_with_ai(Json& step) override;
    bool fill_sku_custom_names(const Json& step) override;

private:
    bool link_weight_priority() const { return e_._weight_package_priority_normalized() == "link"; }
    // The value of the first displayed match of the XPath (else of the first match), trimmed;
    // nothing when there is none (implicit wait at 0).
    std::optional<std::string> first_input_value(const std::string& xpath);
    // Every match of the XPath, displayed or not (implicit wait at 0; empty on an error).
    std::vector<Element> all_matches(const std::string& xpath);
    // The script's result, or nothing without a browser or on a script error.
    std::optional<Json> page_script(const std::string& script, const std::vector<webdriver::Arg>& args = {});
    // A pause on the engine's clock that a stop ends early.
    void pause(double seconds);
    bool flag(const char* key) const;
    bool hosted() const { return e_.mode_key == "full" || e_.mode_key == "haituo"; }
    // One scroll step of a render-container pass with a pause; false after the second step in a
    // row that did not move.
    bool render_scroll_on(int& stalls);
    // The displayed matches of the first XPath that has any (implicit wait at 0).
    std::vector<Element> first_visible_matches(const std::vector<std::string>& xpaths);
    // The code column (values, locator), or nothing after logging why.
    std::optional<std::pair<std::vector<std::string>, std::string>> read_code_column_or_fail(
        const std::string& no_browser_line);

    AutomationEngine& e_;
    // The code column last read is a windowed list's (read and written row by row).
    bool code_column_windowed_ = false;
    std::vector<std::string> list_keys_;
    bool list_unkeyed_ = false;
    // The last walk stopped after SKU_LIST_WALK_STEPS steps before the end of the list.
    bool list_walk_cut_ = false;
    codes::DailyRegistry registry_;
    codes::DigitSource digits_;

    // Smart steps (sku_smart_input.cpp): the form decision (kSingle, kTable, kHostedTable) and
    // the step bodies.
    enum SmartForm { kSingle, kTable, kHostedTable };
    SmartForm smart_form();
    // Logs the start, runs the body and turns an unexpected error into the failure line.
    bool run_smart_action(const char* label, const std::function<bool()>& body);
    bool smart_weight(const Json& step);
    bool smart_stock(const Json& step);
    bool smart_package_size(const Json& step);
    // Types into the locator (XPath, or CSS when css is set); false on any failure.
    bool type_into(const std::string& locator, const std::string& value, double wait, bool js_fallback,
                   bool css = false);
    // Looks a batch entry of a header cell up and clicks it ("货值" / "物流费").
    bool click_haituo_header_batch(const std::string& column);

    // Classification (sku_classification.cpp): the per-product flag says the page has none.
    bool classification_absent() const;
    // The element a page script answers, or none.
    std::optional<Element> script_element(const std::string& script, const std::vector<webdriver::Arg>& args = {});
    // Scroll to the centre, settle, pointer click; element click and script click as fallbacks.
    bool click_like_user(const Element& el, double settle);
    // Polls the script every 0.12 s for max(2, timeout) s; a stop ends it empty.
    std::optional<Element> poll_for_element(const char* script, double timeout);
    // The dialog's primary 确定 (else any dialog's, with modal_fallback), clicked by script.
    bool confirm_classification_dialog(const Element& root, bool modal_fallback);
    // Names (sku_names.cpp): the name inputs of the step's locator, else its fallback locator.
    std::vector<Element> find_name_inputs(const Json& step, double wait, const std::string& fallback_line);
};

// Plugs the module into the engine (the module holds a reference to the engine and lives in the
// engine's neighbours).
void plug_in_sku_module(AutomationEngine& engine);

}  // namespace quorrel::sku
