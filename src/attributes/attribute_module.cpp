/*
 * Joins the attribute parts into one module and gives the engine a single object to call. The
 * constructor wires the parts together by reference, so that they work on the same rules, rows and
 * probes. Nearly every method hands its arguments unchanged to one part and returns that part's
 * answer; page work and waiting happen there. The sighting is the state that this class resets
 * itself, at the start of a product. plug_in_attribute_module creates the module and registers it
 * with the engine.
 */
#include "attributes/attribute_module.h"

#include "attributes/attr_template.h"


namespace quorrel::attributes {

// Members are built in the order the class declares them, whatever the order of this list, so a
// part that uses another in its own constructor has to be declared after it. AttrValueRows and
// AttrSnapshotFill keep the references they receive; parts of a copied module would go on pointing
// into the object they were copied from.
AttributeModule::AttributeModule(AutomationEngine& engine)
    : engine_(engine),
      probes_(engine),
      picker_(engine, probes_, sighting_),
      rules_(engine),
      rows_(engine),
      value_rows_(engine, rows_, rules_),
      themes_(engine, probes_, sighting_),
      material_(engine, rows_),
      high_concern_(engine, rows_),
      select_rows_(engine, rows_, rules_, value_rows_, material_, high_concern_),
      snapshot_(engine, rows_, rules_, select_rows_, material_, high_concern_),
      mapped_(engine, rows_, rules_, value_rows_, select_rows_, material_, high_concern_, snapshot_),
      loop_(engine, rows_, rules_, value_rows_, select_rows_, material_, snapshot_, mapped_) {}

// Assigns into the existing object, the same one handed to picker_ and themes_ at construction, so
// its address stays valid while the contents return to their defaults.
void AttributeModule::on_product_start() { sighting_ = {}; }
void AttributeModule::_flush_learned_fields_to_disk() { rules_._flush_learned_fields_to_disk(); }
void AttributeModule::_persist_learned_profile_fields() { rules_._persist_learned_profile_fields(); }
// Goes to a static function of AttrRules, as the other calls written with the class name do; these
// don't touch the rules_ object of this module.
std::vector<std::pair<std::string, std::string>> AttributeModule::_parse_empty_attr_rules(const std::string& t) {
    return AttrRules::_parse_empty_attr_rules(t);
}
Json AttributeModule::_load_empty_attr_rules_storage() { return rules_._load_empty_attr_rules_storage(); }
// The callback w is passed through as it is; whether and when it is called is decided in
// AttrRules.
Json AttributeModule::_mapping_rules_apply_ttl(const Json& r, const std::function<void(const Json&)>& w) {
    return AttrRules::_mapping_rules_apply_ttl(r, w);
}
Json AttributeModule::_new_auto_learned_mapping_record(const Json& f) {
    return AttrRules::_new_auto_learned_mapping_record(f);
}
std::string AttributeModule::_normalize_attr_label_match_text(const std::string& t) {
    return AttrRules::_normalize_attr_label_match_text(t);
}
bool AttributeModule::_attr_rule_label_matches(const std::string& l, const std::string& t) {
    return AttrRules::_attr_rule_label_matches(l, t);
}
bool AttributeModule::_run_category_pick_if_needed(double w) { return picker_._run_category_pick_if_needed(w); }
bool AttributeModule::_run_smart_variant_theme_mapping(double w) { return themes_._run_smart_variant_theme_mapping(w); }
bool AttributeModule::loop_fill_empty_selects(const Json& s) { return loop_.loop_fill_empty_selects(s); }
// Opens no wait scope of its own, though the snapshot code expects its caller to hold the
// zero-implicit-wait one. A caller of this method therefore has to open it first.
int AttributeModule::_verify_required_empty_product_attrs(const std::string& area, const std::vector<RulePair>& pairs,
                                                          const Json& records, const Json& step, double scan, bool fast,
                                                          double fill_sec, int items) {
    return snapshot_._verify_required_empty_product_attrs(area, pairs, records, step, scan, fast, fill_sec, items);
}

// From here on, the page probes pass the session on without checking it, so each probe's own
// handling of a null session applies.
bool AttributeModule::_is_modify_category_page_url(Session* d) { return probes_._is_modify_category_page_url(d); }
Json AttributeModule::_category_mapping_ui_js(Session* d) { return probes_._category_mapping_ui_js(d); }
bool AttributeModule::_category_mapping_page_visible(Session* d) { return probes_._category_mapping_page_visible(d); }
bool AttributeModule::_switch_to_tab_with_category_mapping(bool p) {
    return probes_._switch_to_tab_with_category_mapping(p);
}
bool AttributeModule::_category_mapping_fast_ready(Session* d) { return probes_._category_mapping_fast_ready(d); }
bool AttributeModule::_category_mapping_page_min_ready(Session* d) { return probes_._category_mapping_page_min_ready(d); }
bool AttributeModule::_category_is_settled(Session* d) { return probes_._category_is_settled(d); }
bool AttributeModule::_category_already_has_selection_scoped(Session* d) {
    return probes_._category_already_has_selection_scoped(d);
}
bool AttributeModule::_category_placeholder_unselected_scoped(Session* d) {
    return probes_._category_placeholder_unselected_scoped(d);
}
bool AttributeModule::_auto_identify_category_link_visible(Session* d) {
    return probes_._auto_identify_category_link_visible(d);
}
bool AttributeModule::_variant_theme_table_has_rows(Session* d) { return probes_._variant_theme_table_has_rows(d); }
bool AttributeModule::_variant_theme_table_content_ready(Session* d) {
    return probes_._variant_theme_table_content_ready(d);
}
bool AttributeModule::_wait_variant_theme_table_ready(Session* d, double t, bool p) {
    return probes_._wait_variant_theme_table_ready(d, t, p);
}
std::optional<std::string> AttributeModule::_variant_theme_best_semantic_fallback_label(
    const std::string& row_label, const std::string& wanted, const std::vector<std::string>& options) {
    return VariantThemeMapper::_variant_theme_best_semantic_fallback_label(row_label, wanted, options);
}

// The row readers share rows_ with the fill passes, so a label or a required mark is judged the
// same way here as during filling.
std::string AttributeModule::_read_chosen_from_attr_row(const Element& r) { return rows_._read_chosen_from_attr_row(r); }
bool AttributeModule::_row_uses_d_selector(const Element& r) { return rows_._row_uses_d_selector(r); }
void AttributeModule::_finalize_d_selector_after_pick(Session* d, const Element& r, const Element& s) {
    rows_._finalize_d_selector_after_pick(d, r, s);
}
std::string AttributeModule::_read_attr_form_row_label(const Element& r) { return rows_._read_attr_form_row_label(r); }
Element AttributeModule::_checkbox_group_form_row(const Element& g) { return rows_._checkbox_group_form_row(g); }
bool AttributeModule::_is_required_attr_form_row(const Element& r) { return rows_._is_required_attr_form_row(r); }
std::optional<Json> AttributeModule::_best_empty_attr_rule_dict(const std::string& l, const Json& rules) {
    return AttrRules::_best_empty_attr_rule_dict(l, rules);
}
Element AttributeModule::_find_high_concern_chemical_attr_row(Session* d) {
    return high_concern_._find_high_concern_chemical_attr_row(d);
}
std::string AttributeModule::_high_concern_row_already_filled(const Element& r) {
    return high_concern_._high_concern_row_already_filled(r);
}
// Answering goes through select_rows_ and not high_concern_, unlike the two calls above that find
// and read the row. The result there has two parts, and only the first, the text, is passed on.
std::string AttributeModule::_answer_high_concern_chemical_attr_row(const Element& r, const std::string& k, bool f) {
    return select_rows_._answer_high_concern_row(r, k, f).first;
}
// The time argument is ignored. The step keeps its own limits, up to 2 s each for the select, the
// name input and the option, so about 6 s at worst plus short pauses.
bool AttributeModule::_run_apply_product_attr_template_fast(double) { return apply_product_attr_template_fast(engine_); }

// Only the attributes slot is filled in. The module's parts hold a reference to the engine, so the
// engine must outlive the module.
void plug_in_attribute_module(AutomationEngine& engine) {
    engine::Neighbours modules;
    modules.attributes = std::make_shared<AttributeModule>(engine);
    engine.plug_in(modules);
}

}  // namespace quorrel::attributes
