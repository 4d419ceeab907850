#pragma once
// The category and attributes module as the engine sees it (AttributeServices). The
// category-mapping page probes, the category pick, the variant theme mapping, the attribute
// template step, the mapping rules with their learning and persistence, the attribute form rows,
// the number and text value rows, the select rows, material composition, the high-concern
// chemicals row, the snapshot fill with its checkbox passes and re-check, the mapped fill and the
// empty-select loop and the required SKU variant attributes.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"
#include "attributes/attr_select_rows.h"
#include "attributes/attr_value_rows.h"
#include "attributes/category_mapping_probes.h"
#include "attributes/category_pick.h"
#include "attributes/attr_snapshot_fill.h"
#include "attributes/empty_select_loop.h"
#include "attributes/mapped_attr_fill.h"
#include "attributes/high_concern.h"
#include "attributes/material_rows.h"
#include "attributes/variant_theme.h"
#include "engine/automation_engine.h"
#include "engine/neighbours.h"

#include <memory>

namespace quorrel::attributes {

class AttributeModule final : public engine::AttributeServices {
public:
    explicit AttributeModule(AutomationEngine& engine);

    CategoryMappingProbes& probes() { return probes_; }
    CategoryPicker& category_picker() { return picker_; }
    const VariantTableSighting& variant_table_sighting() const { return sighting_; }
    AttrRules& rules() { return rules_; }
    AttrFormRows& rows() { return rows_; }
    AttrValueRows& value_rows() { return value_rows_; }
    VariantThemeMapper& variant_themes() { return themes_; }
    MaterialRows& material() { return material_; }
    HighConcernRows& high_concern() { return high_concern_; }
    AttrSelectRows& select_rows() { return select_rows_; }
    AttrSnapshotFill& snapshot_fill() { return snapshot_; }
    MappedAttrFill& mapped_fill() { return mapped_; }
    EmptySelectLoop& empty_select_loop() { return loop_; }

    void on_product_start() override;
    void _flush_learned_fields_to_disk() override;
    void _persist_learned_profile_fields() override;
    std::vector<std::pair<std::string, std::string>> _parse_empty_attr_rules(const std::string& text) override;
    Json _load_empty_attr_rules_storage() override;
    Json _mapping_rules_apply_ttl(const Json& records, const std::function<void(const Json&)>& writer) override;
    Json _new_auto_learned_mapping_record(const Json& fields) override;
    std::string _normalize_attr_label_match_text(const std::string& text) override;
    bool _attr_rule_label_matches(const std::string& form_label, const std::string& rule_title) override;
    bool _run_category_pick_if_needed(double wait) override;
    bool _run_smart_variant_theme_mapping(double wait) override;
    bool loop_fill_empty_selects(const Json& prepared_step) override;
    int _verify_required_empty_product_attrs(const std::string& area_xpath, const std::vector<RulePair>& attr_rules,
                                             const Json& rules_storage, const Json& step_config, double max_scan_sec = 1.0,
                                             bool preflight_fast = false, double max_fill_sec = 0.0,
                                             int max_fill_items = 0) override;

    bool _is_modify_category_page_url(Session* driver) override;
    Json _category_mapping_ui_js(Session* driver) override;
    bool _category_mapping_page_visible(Session* driver) override;
    bool _switch_to_tab_with_category_mapping(bool prefer_newest = true) override;
    bool _category_mapping_fast_ready(Session* driver) override;
    bool _category_mapping_page_min_ready(Session* driver) override;
    bool _category_is_settled(Session* driver) override;
    bool _category_already_has_selection_scoped(Session* driver) override;
    bool _category_placeholder_unselected_scoped(Session* driver) override;
    bool _auto_identify_category_link_visible(Session* driver) override;
    bool _variant_theme_table_has_rows(Session* driver) override;
    bool _variant_theme_table_content_ready(Session* driver) override;
    bool _wait_variant_theme_table_ready(Session* driver, double timeout_sec, bool progress_log) override;
    std::optional<std::string> _variant_theme_best_semantic_fallback_label(
        const std::string& row_label, const std::string& wanted, const std::vector<std::string>& options) override;

    std::string _read_chosen_from_attr_row(const Element& row) override;
    bool _row_uses_d_selector(const Element& row) override;
    void _finalize_d_selector_after_pick(Session* driver, const Element& row, const Element& select_root) override;
    std::string _read_attr_form_row_label(const Element& row) override;
    Element _checkbox_group_form_row(const Element& group) override;
    bool _is_required_attr_form_row(const Element& row) override;
    std::optional<Json> _best_empty_attr_rule_dict(const std::string& label, const Json& rules) override;

    Element _find_high_concern_chemical_attr_row(Session* driver) override;
    std::string _high_concern_row_already_filled(const Element& row) override;
    std::string _answer_high_concern_chemical_attr_row(const Element& row, const std::string& pick_keyword,
                                                       bool fast = true) override;
    bool _run_apply_product_attr_template_fast(double wait) override;
    bool _ensure_required_sku_variant_attrs_filled(const Json* step) override;
    // The capacity keyword (600ML) of the SKU table's name inputs, else of the stored title
    // (sku_variant_attrs.cpp, beside the step).
    std::string _infer_capacity_pick_kw_from_page();

private:
    AutomationEngine& engine_;
    CategoryMappingProbes probes_;
    VariantTableSighting sighting_;
    CategoryPicker picker_;
    AttrRules rules_;
    AttrFormRows rows_;
    AttrValueRows value_rows_;
    VariantThemeMapper themes_;
    MaterialRows material_;
    HighConcernRows high_concern_;
    AttrSelectRows select_rows_;
    AttrSnapshotFill snapshot_;
    MappedAttrFill mapped_;
    EmptySelectLoop loop_;
};

// Plugs the module into the engine (the engine must outlive nothing it hands out: the module
// holds a reference to it and lives in the engine's neighbours).
void plug_in_attribute_module(AutomationEngine& engine);

}  // namespace quorrel::attributes
