/*
 * Builds the customs, compliance and logistics parts around one engine and forwards the engine's
 * service calls to the part that does the work. Most calls pass straight through; a few first
 * check the session or turn the step's JSON into arguments. The parts are members that are handed
 * one another, so they share one dialog, one field toolkit and one page for the module's whole
 * life. The dialog also calls back into learning before it confirms.
 */
#include "compliance/compliance_module.h"

#include "foundation/option_text.h"

namespace quorrel::compliance {

// Members are built in the order the class declares them, whatever the order here. Each part is
// handed only parts declared before it, so a member moved in the header must stay behind the ones
// it takes.
ComplianceModule::ComplianceModule(AutomationEngine& engine)
    : rules_(engine),
      fields_(engine),
      picks_(engine, fields_),
      choice_(engine, fields_, picks_),
      page_(engine, fields_, picks_, choice_),
      dialog_(engine, page_),
      learning_(engine, rules_, page_),
      fill_(engine, dialog_),
      check_(engine, dialog_, fill_),
      tariff_(engine),
      haituo_(engine),
      sku_logistics_(engine, page_),
      qual_page_(engine),
      qual_upload_(engine, qual_page_, [this, &engine] { _scroll_compliance_section_into_view(engine.driver().get()); }),
      spec_pdf_(engine) {
    // Learning is built after the dialog, so it cannot be a constructor argument of it and is
    // hooked in here. The lambda holds this, which ties the dialog's hook to the module's address.
    dialog_.learn_before_confirm = [this] { learning_._learn_customs_modal_filled_mappings(); };
}

void ComplianceModule::on_product_start() {
    // A dialog asked for, or a completion line written, belongs to the product it happened in.
    dialog_.drop(customs_keys::EXPECT_MODAL);
    dialog_.drop(customs_keys::FINISH_LOGGED);
}

bool ComplianceModule::upload_qualifications(double wait) { return qual_upload_.upload_qualifications(wait); }
bool ComplianceModule::_run_product_spec_pdf_upload() { return spec_pdf_._run_product_spec_pdf_upload(); }
std::string ComplianceModule::_describe_save_blockers(Session* d) {
    return d ? check_._describe_save_blockers() : "";
}
// The session serves only as a null check; the dialog is not handed it.
bool ComplianceModule::_customs_modal_detected(Session* d) { return d && dialog_._customs_modal_detected(); }
bool ComplianceModule::_run_customs_supervision_smart_fill(const Json& s, double w) {
    return fill_._run_customs_supervision_smart_fill(CustomsFillArgs::from_step(s, w));
}
bool ComplianceModule::_customs_fill_confirmed() { return dialog_.confirmed(); }
std::vector<std::string> ComplianceModule::_customs_option_match_terms(const std::string& target) {
    return option_text::_customs_option_match_terms(target);
}
bool ComplianceModule::_scroll_compliance_section_into_view(Session* d) {
    return tariff_._scroll_compliance_section_into_view(d);
}
bool ComplianceModule::_select_tariff_quote_option(Session* d) { return tariff_._select_tariff_quote_option(d); }
bool ComplianceModule::_preflight_compliance_before_save() { return check_._preflight_compliance_before_save(); }
bool ComplianceModule::_run_haituo_ship_from_checkboxes(const Json& s, double w) {
    return haituo_._run_haituo_ship_from_checkboxes(s, w);
}
bool ComplianceModule::_run_haituo_logistics_settings(double w) { return haituo_._run_haituo_logistics_settings(w); }
bool ComplianceModule::_run_batch_sku_logistics_attrs(const Json& s, double w) {
    return sku_logistics_._run_batch_sku_logistics_attrs(s, w);
}

void plug_in_compliance_module(AutomationEngine& engine) {
    engine::Neighbours modules;
    modules.compliance = std::make_shared<ComplianceModule>(engine);
    engine.plug_in(modules);
}

}  // namespace quorrel::compliance
