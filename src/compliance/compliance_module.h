#pragma once
// The customs, compliance and logistics module as the engine sees it (ComplianceServices). The
// customs rules, the customs dialog's field toolkit, its option picks, state, confirmation,
// learning and smart fill, the pre-save check, the tariff option, the sea-hosted ship-from and
// freight template, the SKU logistics attributes, the qualification upload and the specification
// PDF.
#include "compliance/customs_choice.h"
#include "compliance/customs_dialog.h"
#include "compliance/customs_fields.h"
#include "compliance/customs_page.h"
#include "compliance/customs_picks.h"
#include "compliance/customs_rules.h"
#include "compliance/customs_smart_fill.h"
#include "compliance/haituo_logistics.h"
#include "compliance/sku_logistics_attrs.h"
#include "compliance/tariff_option.h"
#include "compliance/qualification_page.h"
#include "compliance/qualification_upload.h"
#include "compliance/spec_pdf_upload.h"
#include "engine/automation_engine.h"
#include "engine/neighbours.h"

#include <memory>

namespace quorrel::compliance {

class ComplianceModule final : public engine::ComplianceServices {
public:
    explicit ComplianceModule(AutomationEngine& engine);

    CustomsRules& rules() { return rules_; }
    CustomsFields& fields() { return fields_; }
    CustomsPicks& picks() { return picks_; }
    CustomsChoice& choice() { return choice_; }
    CustomsDialog& dialog() { return dialog_; }
    CustomsLearning& learning() { return learning_; }
    CustomsSmartFill& smart_fill() { return fill_; }
    TariffOption& tariff() { return tariff_; }
    HaituoLogistics& haituo() { return haituo_; }
    SkuLogisticsAttrs& sku_logistics() { return sku_logistics_; }
    QualificationPage& qualification_page() { return qual_page_; }
    QualificationUpload& qualification_upload() { return qual_upload_; }
    SpecPdfUpload& spec_pdf() { return spec_pdf_; }

    // Drops the customs marks the last product left (the dialog asked for, the completion line).
    void on_product_start() override;
    bool upload_qualifications(double wait) override;
    bool _run_product_spec_pdf_upload() override;
    std::string _describe_save_blockers(Session* driver) override;
    bool _customs_modal_detected(Session* driver) override;
    bool _run_customs_supervision_smart_fill(const Json& step, double wait) override;
    bool _customs_fill_confirmed() override;
    std::vector<std::string> _customs_option_match_terms(const std::string& target) override;
    bool _scroll_compliance_section_into_view(Session* driver) override;
    bool _select_tariff_quote_option(Session* driver) override;
    bool _preflight_compliance_before_save() override;
    bool _run_haituo_ship_from_checkboxes(const Json& step, double wait) override;
    bool _run_haituo_logistics_settings(double wait) override;
    bool _run_batch_sku_logistics_attrs(const Json& step, double wait) override;

private:
    CustomsRules rules_;
    CustomsFields fields_;
    CustomsPicks picks_;
    CustomsChoice choice_;
    BrowserCustomsPage page_;
    CustomsDialog dialog_;
    CustomsLearning learning_;
    CustomsSmartFill fill_;
    SaveCheck check_;
    TariffOption tariff_;
    HaituoLogistics haituo_;
    SkuLogisticsAttrs sku_logistics_;
    QualificationPage qual_page_;
    QualificationUpload qual_upload_;
    SpecPdfUpload spec_pdf_;
};

// Plugs the module into the engine (the module holds a reference to the engine and lives in
// the engine's neighbours).
void plug_in_compliance_module(AutomationEngine& engine);

}  // namespace quorrel::compliance
