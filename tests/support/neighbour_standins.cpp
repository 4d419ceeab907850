/*
 * Gives an engine inert implementations of the services around it, so a test can build one while
 * supplying just the services it cares about. The classes keep no state and touch neither page nor
 * disk: they answer with fixed values or hand their input back, which makes the order of calls
 * irrelevant. fill_missing_neighbours puts one into each empty slot of a Neighbours, and the other
 * two public functions go through it, one starting from a default set and one from the options of
 * an engine about to be built. Services already present in a slot are kept.
 */
#include "support/neighbour_standins.h"

#include <algorithm>
#include <stdexcept>

namespace quorrel::test {

using namespace quorrel::engine;

namespace {

// Attribute services that find no rules, rows or category on the page. Answers that must be a
// container are empty ones of the right kind, and lookups that may fail answer with no value.
class StandInAttributes final : public AttributeServices {
public:
    // Neither this nor the next method writes anything, so a run with this class leaves no learned
    // fields on disk through it.
    void _flush_learned_fields_to_disk() override {}
    void _persist_learned_profile_fields() override {}
    std::vector<std::pair<std::string, std::string>> _parse_empty_attr_rules(const std::string&) override { return {}; }
    // An empty array rather than a null value, so the storage keeps the shape of a list of rules.
    Json _load_empty_attr_rules_storage() override { return Json::array(); }
    // No record expires here: three records in give the same three back. The callback is never
    // called, so a caller must not count on it for a side effect.
    Json _mapping_rules_apply_ttl(const Json& records, const std::function<void(const Json&)>&) override {
        return records;
    }
    // The new record holds exactly the fields given; nothing is added to them.
    Json _new_auto_learned_mapping_record(const Json& fields) override { return fields; }
    std::string _normalize_attr_label_match_text(const std::string&) override { return ""; }
    // False whatever the two labels are, even when they are equal, so no rule matches through this
    // method.
    bool _attr_rule_label_matches(const std::string&, const std::string&) override { return false; }
    bool _run_category_pick_if_needed(double) override { return false; }
    bool _run_smart_variant_theme_mapping(double) override { return false; }
    bool loop_fill_empty_selects(const Json&) override { return false; }
    // The count is zero whatever the rules and times passed in, and the page is not looked at.
    int _verify_required_empty_product_attrs(const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                                             const Json&, const Json&, double, bool, double, int) override {
        return 0;
    }
    // The session pointers of this and the page checks that follow are never dereferenced, so
    // their answers are the same for a null session.
    bool _is_modify_category_page_url(Session*) override { return false; }
    Json _category_mapping_ui_js(Session*) override { return Json::object(); }
    bool _category_mapping_page_visible(Session*) override { return false; }
    bool _switch_to_tab_with_category_mapping(bool) override { return false; }
    bool _category_mapping_fast_ready(Session*) override { return false; }
    bool _category_mapping_page_min_ready(Session*) override { return false; }
    bool _category_is_settled(Session*) override { return false; }
    bool _category_already_has_selection_scoped(Session*) override { return false; }
    bool _category_placeholder_unselected_scoped(Session*) override { return false; }
    bool _auto_identify_category_link_visible(Session*) override { return false; }
    bool _variant_theme_table_has_rows(Session*) override { return false; }
    bool _variant_theme_table_content_ready(Session*) override { return false; }
    // Answers at once: the time passed in is not waited out, so a test spends nothing here.
    bool _wait_variant_theme_table_ready(Session*, double, bool) override { return false; }
    // No value, rather than an empty label, so the result cannot be taken for a theme that was
    // found.
    std::optional<std::string> _variant_theme_best_semantic_fallback_label(const std::string&, const std::string&,
                                                                           const std::vector<std::string>&) override {
        return std::nullopt;
    }
    std::string _read_chosen_from_attr_row(const Element&) override { return ""; }
    bool _row_uses_d_selector(const Element&) override { return false; }
    void _finalize_d_selector_after_pick(Session*, const Element&, const Element&) override {}
    std::string _read_attr_form_row_label(const Element&) override { return ""; }
    // An Element built without arguments, which refers to nothing on the page. The high-concern
    // row lookup further down answers in the same way.
    Element _checkbox_group_form_row(const Element&) override { return {}; }
    bool _is_required_attr_form_row(const Element&) override { return false; }
    // Agrees with the empty rule storage above: with no rules there is no best one, and the rules
    // passed in are not searched.
    std::optional<Json> _best_empty_attr_rule_dict(const std::string&, const Json&) override { return std::nullopt; }
    Element _find_high_concern_chemical_attr_row(Session*) override { return {}; }
    std::string _high_concern_row_already_filled(const Element&) override { return ""; }
    std::string _answer_high_concern_chemical_attr_row(const Element&, const std::string&, bool) override { return ""; }
    bool _run_apply_product_attr_template_fast(double) override { return false; }
    // Nothing filled, nothing reported missing: the pre-save check goes on.
    bool _ensure_required_sku_variant_attrs_filled(const Json*) override { return true; }
};

// SKU services with three kinds of answer: false or empty where something would be read from or
// filled into the page, the caller's own value where a text or list is to be reshaped, and fixed
// weights and sizes where a formula needs numbers to work with. The fixed figures have to agree
// with each other, since a price test may reach them by more than one method.
class StandInSku final : public SkuServices {
public:
    void _reset_link_priority_page_prefill_snapshots() override {}
    bool _ensure_product_sku_mode_detected(bool) override { return false; }
    void _prepare_hosted_price_stage_fast() override {}
    bool smart_input_weight(const Json&) override { return false; }
    bool smart_input_stock(const Json&) override { return false; }
    bool smart_input_package_size(const Json&) override { return false; }
    // The result is an empty series, not the prices passed in, and the same goes for the forward
    // fill after it. A test that needs collected numbers to survive these calls has to supply its
    // own service.
    std::vector<double> _preprocess_collected_sku_prices_for_zero_rows(const Json&, const std::string&) override {
        return {};
    }
    std::vector<double> _normalize_sku_numeric_series_forward_fill(const Json&, const std::string&) override {
        return {};
    }
    // A fixed mode name; both fill methods after it answer false whichever mode a caller acts on.
    std::string _haituo_price_fill_mode_normalized() override { return "sequential"; }
    bool _try_fill_haituo_goods_and_logistics_prices(const std::vector<double>&, double, double) override {
        return false;
    }
    bool _run_haituo_batch_fill_goods_logistics(const Json&, double) override { return false; }
    void _apply_ai_title_truncate_if_enabled() override {}
    bool _execute_collect_packaging_attribute_step(const std::string&, bool) override { return false; }
    bool _execute_collect_sku_weights_step(const std::string&, const std::string&, double, const std::string&, bool,
                                           bool) override {
        return false;
    }
    void _ensure_sku_mode_for_price_steps(const std::string&) override {}
    // No value says that the column was not read, which the return type keeps apart from a column
    // read with no rows in it.
    std::optional<std::vector<std::string>> _read_virtual_render_column(const std::string&,
                                                                        const std::vector<std::string>&) override {
        return std::nullopt;
    }
    // Both keys are present, with the types a reader of the probe would look for, and they agree:
    // no table and no prices.
    Json _hosted_sku_price_probe_js() override { return Json{{"hasTable", false}, {"prices", Json::array()}}; }
    std::vector<std::string> _no_sku_retail_price_input_xpaths() override { return {}; }
    std::vector<std::string> _sku_table_retail_price_input_xpaths() override { return {}; }
    bool _page_looks_like_no_sku_price_form() override { return false; }
    bool _page_has_sku_table_retail_inputs() override { return false; }
    bool _apply_no_sku_empty_price_placeholder(const std::string&) override { return false; }
    bool _link_priority_snapshot_has_weight() override { return false; }
    bool _link_priority_snapshot_has_dimensions() override { return false; }
    bool _run_haituo_sku_code_length_optimize(int, double) override { return false; }
    bool _run_sku_code_one_key_gen(const Json&, double) override { return false; }
    bool _sku_code_value_platform_valid(const std::string&) override { return false; }
    bool _sku_code_original_platform_ok(const std::string&) override { return false; }
    std::string _sanitize_original_sku_code(const std::string&, int) override { return ""; }
    // True goes together with the custom format being reported as not configured below: the
    // original code is the chosen source, and the format methods build no text.
    bool _sku_code_gen_uses_original() override { return true; }
    std::string _sku_fmt_type(const std::string&) override { return ""; }
    // The caller's own fallback comes back, so a fallback of 4 gives 4 digits for whatever format
    // name is passed.
    int _sku_fmt_random_digits(const std::string&, int fallback) override { return fallback; }
    bool _sku_format_custom_configured() override { return false; }
    std::string _assemble_sku_code_string(bool) override { return ""; }
    std::string _build_sku_code_from_format(bool, int) override { return ""; }
    std::string _sku_default_code_body(bool) override { return ""; }
    // The list is returned as it came, with its length and order kept. Duplicates stay too: {"A",
    // "A"} gives {"A", "A"}, so uniqueness cannot be tested through this class.
    std::vector<std::string> _ensure_unique_sku_codes(const std::vector<std::string>& c, int) override { return c; }
    bool _run_fill_packaging_after_size_cm(double, bool) override { return false; }
    // One weight per row and at least one in all: 3 rows give {0.02, 0.02, 0.02}, while 0 or -2
    // rows give {0.02}. The clamp has to come before the cast, because a negative int turned into
    // size_t would ask for an enormous vector.
    std::vector<double> _resolve_free_shipping_weights_kg_for_formula(int rows) override {
        return std::vector<double>(static_cast<size_t>(std::max(1, rows)), 0.02);
    }
    // The same weight as each row gets above, 20 g / 1000 = 0.02 kg, with a text naming where it
    // came from. Change the two methods and that text together, or the single and per-row results
    // will disagree.
    std::pair<double, std::string> _resolve_free_shipping_weight_kg_for_formula() override {
        return {0.02, "default=20g→kg"};
    }
    // Sizes are text in centimetres. The variant with the collected fallback gives the same
    // triple, so it makes no difference to the result which of the two is called.
    CmTriple _package_dimensions_cm_strings() override { return {"10", "10", "10"}; }
    CmTriple _package_dimensions_cm_strings_with_collected_fallback() override { return {"10", "10", "10"}; }
    // The text is not parsed or rounded: "12.5" comes back as "12.5", although the name speaks of
    // an int.
    std::string _coerce_packaging_after_size_int_cm_str(const std::string& raw) override { return raw; }
    // The empty default, so the form counts as not read; the 10 by 10 by 10 above is a constant
    // and not something found on the page.
    OptCmTriple _read_packaging_after_size_strict_cm_triple() override { return {}; }
    std::vector<std::string> _packaging_after_size_form_validation_errors() override { return {}; }
    bool _save_preflight_packaging_after_size_applicable() override { return false; }
    // True with nothing done, in line with the answers before it: no validation errors and a check
    // that does not apply. False would report the packaging as not ensured ahead of the save.
    bool _ensure_packaging_after_size_before_save() override { return true; }
    bool _run_fill_packaging_weight_and_size_fast(double) override { return false; }
    bool _run_pop_sku_variants_step(const Json&, const std::string&) override { return false; }
    void _enforce_single_size_type_on_page(const std::string&) override {}
    bool _run_choice_sku_classification_batch(const Json&, double) override { return false; }
    bool _pick_sku_ant_select_by_labels(const Json&, double) override { return false; }
    // The unit is shown exactly as passed in, with no mapping to a display name.
    std::string _sku_classification_unit_display(const std::string& v) override { return v; }
    bool write_sku_classification_row_by_row() override { return false; }
    bool _js_batch_fill_sku_classification_all_rows() override { return false; }
    bool _click_sku_classification_apply_all(const Json&, double) override { return false; }
    bool _run_batch_sku_classification(const Json&, double) override { return false; }
    bool _ensure_sku_attr_material_checkbox_first_if_empty(const Json&, const std::string&) override { return false; }
    // The settings arrive by mutable reference but are left unchanged; the step just reports that
    // it failed. The AI name edit after it does the same.
    StepResult _run_sku_size_legacy_mapping_if_needed(Json&, const std::string&) override {
        return StepResult::failed;
    }
    StepResult edit_sku_names_with_ai(Json&) override { return StepResult::failed; }
    bool fill_sku_custom_names(const Json&) override { return false; }
    bool _detect_product_sku_price_table(bool) override { return false; }
    bool _ensure_product_sku_mode_light(bool) override { return false; }
    void _sync_sku_mode_from_visible_table() override {}
    bool _hosted_sku_table_ready() override { return false; }
    bool _page_has_sku_table_weight_inputs() override { return false; }
    bool _page_has_sku_table_package_dim_inputs() override { return false; }
    bool _should_fill_no_sku_price_placeholder(const Json&) override { return false; }
    bool _should_use_no_sku_sku_code_fill() override { return false; }
    void _apply_no_sku_mode_flags() override {}
    // An empty list, so a loop over the matches has no rounds. The weight input lookup at the end
    // of the class behaves alike.
    std::vector<Element> _visible_elements_by_xpath(const std::string&) override { return {}; }
    void _scroll_hosted_sku_price_section_into_view() override {}
    std::vector<std::string> _no_sku_cargo_value_input_xpaths() override { return {}; }
    std::vector<std::string> _no_sku_stock_input_xpaths() override { return {}; }
    std::vector<std::string> _no_sku_sku_code_input_xpaths() override { return {}; }
    bool _fill_no_sku_visible_input(const std::string&, const std::vector<std::string>&, const std::string&,
                                    double) override {
        return false;
    }
    // No count at all, whereas the batch fill after it answers with a count of 0. Callers that
    // tell the two apart see a column that could not be filled here and no rows filled there.
    std::optional<int> _fill_virtual_render_column(const std::string&, const std::vector<std::string>&,
                                                   const std::optional<std::string>&,
                                                   const std::vector<std::string>&) override {
        return std::nullopt;
    }
    int _fill_sku_table_column_batch_js(const std::string&, const std::vector<std::string>&, const std::string&, int,
                                        const std::vector<Element>&, bool, bool) override {
        return 0;
    }
    std::vector<std::string> _sku_table_weight_xpaths_ordered() override { return {}; }
    std::vector<Element> _sku_table_weight_inputs_for_per_row_fill() override { return {}; }
};

// A chat client that never produces a title and explains why through last_error().
class StandInChatClient final : public ChatClient {
public:
    std::optional<std::string> optimize_title(const std::string&, const std::optional<std::string>&) override {
        return std::nullopt;
    }
    // The text is fixed and says that the chat service is not connected; it is there even before
    // the first request, so it does not show that a call was made.
    std::string last_error() const override { return "对话服务未接入"; }
};

// Overrides nothing, so its behaviour is that of the base class. It is instantiated by the factory
// below, so a pure virtual method added to ImageProcessorClient has to be implemented here before
// this builds.
class StandInImageProcessor final : public ImageProcessorClient {};

// Hands out a new client on each call and never a null pointer. Clients are not shared, so two
// callers hold separate objects.
class StandInClients final : public ServiceClientFactory {
public:
    std::shared_ptr<ChatClient> create_chat_client() override { return std::make_shared<StandInChatClient>(); }
    std::shared_ptr<ImageProcessorClient> create_image_processor() override {
        return std::make_shared<StandInImageProcessor>();
    }
};

// Image services that collect, build and upload nothing. The answers are false or empty except for
// three steps about the slide video and variant images, which answer true.
class StandInImages final : public ListingImageServices {
public:
    bool _should_use_xiangji_detail_translate() override { return false; }
    bool _sku_variant_image_flow_active() override { return false; }
    void _prepare_price_stage_after_sku_variant_images() override {}
    bool collect_and_process_main_images(const std::string&, const std::string&, double, int) override {
        return false;
    }
    bool _run_1688_detail_stitch_upload(const Json&) override { return false; }
    std::optional<std::string> _process_detail_page_optimization(const Json&) override { return std::nullopt; }
    bool _dismiss_main_slide_video_url_modal(bool) override { return false; }
    bool _should_skip_sku_variant_image_step(const Json&, const std::string&, const std::string&) override {
        return false;
    }
    bool _should_skip_main_slide_video_due_to_existing() override { return false; }
    bool _select_new_mobile_desc_editor(double) override { return false; }
    bool _click_mobile_desc_generate_from_pc(double) override { return false; }
    bool _click_mobile_desc_editor_save(double) override { return false; }
    bool _ensure_uploaded_image_urls_ready(const std::string&) override { return false; }
    // No HTML is built by this or the three builders after it, and they return no value instead of
    // an empty document. The method that writes HTML to the editor answers false to match.
    std::optional<std::string> _build_detail_page_simple_html() override { return std::nullopt; }
    std::optional<std::string> _build_detail_page_custom_html() override { return std::nullopt; }
    std::optional<std::string> _build_detail_page_keep_original_html() override { return std::nullopt; }
    std::optional<std::string> _build_detail_page_xiangji_from_editor_html() override { return std::nullopt; }
    bool _write_detail_html_to_ckeditor(const std::string&, const std::string&, const std::string&, double,
                                        const std::string&) override {
        return false;
    }
    bool _run_wait_one_click_market_generate_complete(double) override { return false; }
    bool collect_listing_main_image_links(const Json&, double) override { return false; }
    // Reports success without making a video, so a caller that stops on false goes on. The upload
    // methods after it still answer false.
    bool _generate_main_slide_video_from_uploaded_urls() override { return true; }
    bool _main_slide_video_upload_file(const std::string&, double) override { return false; }
    bool _main_slide_video_upload_to_cos() override { return false; }
    // There are no local files to offer, which fits the multi-file submit below answering false.
    std::vector<std::string> _collect_main_image_local_paths_for_upload() override { return {}; }
    bool _submit_multifile_via_input(const std::string&, const std::string&, const std::string&, double,
                                     const std::string&) override {
        return false;
    }
    void _dismiss_windows_file_open_dialog(const std::string&) override {}
    bool _main_slide_video_wait_upload_done(double, const std::vector<std::string>&) override { return false; }
    // True because there is nothing left to delete; the variant image step after it also reports
    // success without any work.
    bool _main_slide_video_delete_if_exists() override { return true; }
    bool _run_sku_variant_image_collect_and_process(const Json&, const std::string&) override { return true; }
};

// Relies on the base class for all its behaviour, so PriceCalculatorClient must have no pure
// virtual methods left for it to be created below.
class StandInPriceCalculator final : public PriceCalculatorClient {};

// Pricing services that compute, copy and paste nothing: each step answers false or failed, so no
// price reaches the page through this class.
class StandInPricing final : public PricingServices {
public:
    // Never null and new on each call; the optional argument has no influence on the client
    // returned.
    std::shared_ptr<PriceCalculatorClient> create_tessaly_client(const std::optional<std::string>&) override {
        return std::make_shared<StandInPriceCalculator>();
    }
    bool calculate_price_with_tessaly(const std::string&) override { return false; }
    bool copy_to_clipboard() override { return false; }
    bool paste_regional_prices(const std::string&, double) override { return false; }
    bool batch_compute_and_fill_prices(const Json&, double) override { return false; }
    bool batch_compute_and_fill_cargo_values(const Json&, double) override { return false; }
    // This step reports through StepResult, so its counterpart of the false answers around it is
    // `failed`.
    StepResult _run_regional_direct_quote_step(const Json&, const std::string&, double) override {
        return StepResult::failed;
    }
    bool _run_choice_semi_hosted_step(const Json&, const std::string&, double, bool) override { return false; }
    bool _run_choice_semi_hosted_finish(const Json&, const std::string&, double) override { return false; }
    bool _select_sku_classification_dropdown(const Json&, double) override { return false; }
    bool _run_batch_original_box_modal_select(const Json&, double) override { return false; }
};

// Compliance services that upload, fill and detect nothing. Only the two checks a save passes
// through answer true, so this class does not hold a save back.
class StandInCompliance final : public ComplianceServices {
public:
    bool upload_qualifications(double) override { return false; }
    bool _run_product_spec_pdf_upload() override { return false; }
    // No blockers are described, whatever the page shows, so a test about the reasons for a
    // refused save needs its own service.
    std::string _describe_save_blockers(Session*) override { return ""; }
    bool _customs_modal_detected(Session*) override { return false; }
    bool _run_customs_supervision_smart_fill(const Json&, double) override { return false; }
    std::vector<std::string> _customs_option_match_terms(const std::string&) override { return {}; }
    bool _scroll_compliance_section_into_view(Session*) override { return false; }
    // The page's option is left as it is: the pre-save check goes on.
    bool _select_tariff_quote_option(Session*) override { return true; }
    // Nothing to check: the save goes ahead.
    bool _preflight_compliance_before_save() override { return true; }
    bool _run_haituo_ship_from_checkboxes(const Json&, double) override { return false; }
    bool _run_haituo_logistics_settings(double) override { return false; }
    bool _run_batch_sku_logistics_attrs(const Json&, double) override { return false; }
};

// Diagnostics that report nothing and look up no source address. Asking for a recorder is the one
// call in these classes that throws.
class StandInDiagnostics final : public DiagnosticsServices {
public:
    // Throws instead of returning a null recorder, so the reason travels with the error. A caller
    // that wants to go on without a recording has to catch it.
    std::shared_ptr<ScreenRecorder> create_recorder(RecorderLog) override {
        throw std::runtime_error(RECORDER_MISSING_TEXT);
    }
    std::string collect_product_source_url(Session*, const Json&, int) override { return ""; }
    void capture_and_report_save_failure(const std::string&) override {}
    void report_save_success() override {}
};

}  // namespace

// A default Neighbours with its empty slots filled. The objects are created afresh on each call,
// so two engines given separate results share none of them.
Neighbours standin_neighbours() {
    Neighbours n;
    fill_missing_neighbours(n);
    return n;
}

// Only null slots are filled, so a test sets its own services first and calls this afterwards; a
// second call changes nothing. With just `pricing` set, for example, that object stays and the
// other six slots get the classes above. A service added to Neighbours needs its own line here, or
// its slot stays as the caller left it.
void fill_missing_neighbours(Neighbours& n) {
    if (!n.attributes) n.attributes = std::make_shared<StandInAttributes>();
    if (!n.sku) n.sku = std::make_shared<StandInSku>();
    if (!n.clients) n.clients = std::make_shared<StandInClients>();
    if (!n.images) n.images = std::make_shared<StandInImages>();
    if (!n.pricing) n.pricing = std::make_shared<StandInPricing>();
    if (!n.compliance) n.compliance = std::make_shared<StandInCompliance>();
    if (!n.diagnostics) n.diagnostics = std::make_shared<StandInDiagnostics>();
}

// Takes the options by value, so a caller that passes a copy keeps its own unchanged, while one
// that moves them in must use the result. Only the neighbours are touched; clock, stage folders
// and module installers come back as given.
EngineOptions with_standins(EngineOptions options) {
    fill_missing_neighbours(options.neighbours);
    return options;
}

}  // namespace quorrel::test
