/*
 * Builds the settings page objects around one shared context and connects the settings model's
 * hooks to them. The installer returns a callback that, given a window and its model, assembles
 * the context, creates the pages as a child of the window and then calls install. From then on the
 * model reaches the pages only through the hooks, which forward their arguments. One
 * RuleListEditors object serves the basic, template and other tabs as well as the rule list
 * refresh hooks, so a container registered while a tab is built is the one a later refresh
 * redraws.
 */
#include "settings_pages/settings_pages.h"

#include "app/main_window.h"
#include "foundation/config.h"
#include "settings_pages/basic_page.h"
#include "settings_pages/other_page.h"
#include "settings_pages/template_page.h"

namespace quorrel::settings_pages {

// logistics_attrs_ is built from the member context_, because the parameter has been moved from by
// then. Members are initialized in declaration order, so context_ must be declared before
// logistics_attrs_.
SettingsPages::SettingsPages(PagesContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)), logistics_attrs_(context_.model) {
    // settings_pages_of finds this object by the same name, so the two strings must change
    // together.
    setObjectName(QStringLiteral("settings_pages"));
    // The editors keep a reference to the context they are given, so this must be the member
    // context_ and not the constructor's parameter, which ends with the constructor.
    editors_ = new RuleListEditors(context_, this);
    price_pages_ = new PricePages(context_, this);
    qualifications_ = new QualificationPages(context_, this);
    regional_prices_ = new RegionalPricePage(context_, this);
    advanced_ = new AdvancedPage(context_, this);
    pop_sku_variants_ = new PopSkuVariantsPage(context_, this);
    image_page_ = new ImagePage(context_, this);
    // The price and semi-hosted pages place their logistics-attribute pickers through this.
    price_pages_->build_sku_logistics_attrs_ui = [this](QWidget* frame, const std::string& mode,
                                                        const std::string& setting, const std::string& hint,
                                                        const std::string& title, const std::string& help) {
        // The order changes here: the callback receives setting before hint, but the builder takes
        // hint before setting. Both are strings, so swapping them would still compile.
        logistics_attrs_._build_sku_logistics_attrs_ui(frame, mode, 0, hint, setting, title, help);
    };
}

// The hooks capture this, so the object must live as long as the model may call them. The pages
// work on the model in context_, so the same model must be passed here. Installing again
// overwrites the earlier hooks.
void SettingsPages::install(app::SettingsModel& model) {
    auto& h = model.hooks;
    // These tabs are built by free functions, so the context and the shared editors are handed
    // over at each call.
    h.create_basic_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        create_basic_config_tab(context_, *editors_, notebook, mode);
    };
    h.create_template_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        create_template_config_tab(context_, *editors_, notebook, mode);
    };
    h.create_other_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        create_other_config_tab(context_, *editors_, notebook, mode);
    };
    h.create_qualification_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        qualifications_->create_qualification_config_tab(notebook, mode);
    };
    h.refresh_custom_qualifications = [this](const std::string& mode) { qualifications_->refresh_custom_qualifications(mode); };
    // A refresh that comes before the mode's container is registered draws nothing. For the
    // learned lists a redraw applies retention and may therefore write the setting.
    h.refresh_empty_attr_mappings = [this](const std::string& mode) { editors_->refresh_empty_attr_mappings(mode); };
    h.refresh_customs_supervision_mappings = [this](const std::string& mode) {
        editors_->refresh_customs_supervision_mappings(mode);
    };
    h.refresh_variant_theme_mappings = [this](const std::string& mode) { editors_->refresh_variant_theme_mappings(mode); };
    h.create_price_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        price_pages_->create_price_config_tab(notebook, mode);
    };
    h.create_choice_semi_hosted_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        price_pages_->create_choice_semi_hosted_config_tab(notebook, mode);
    };
    // This hook carries no mode, unlike the tab hooks around it, so the page gets no hint of which
    // mode changed.
    h._refresh_price_adjust_ui = [this] { price_pages_->_refresh_price_adjust_ui(); };
    h.create_regional_price_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        regional_prices_->create_regional_price_config_tab(notebook, mode);
    };
    // The JSON value is passed on unchecked by this layer; interpreting its shape is left to the
    // page.
    h._apply_regional_price_adjustments_from_config = [this](const std::string& mode, const Json& value) {
        regional_prices_->_apply_regional_price_adjustments_from_config(mode, value);
    };
    h._sync_regional_price_adjustments_vars = [this] { regional_prices_->_sync_regional_price_adjustments_vars(); };
    h.create_advanced_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        advanced_->create_advanced_config_tab(notebook, mode);
    };
    h._refresh_ai_title_text = [this] { advanced_->_refresh_ai_title_text(); };
    h.create_pop_sku_variants_tab = [this](QTabWidget& notebook, const std::string& mode) {
        pop_sku_variants_->create_pop_sku_variants_tab(notebook, mode);
    };
    h._migrate_pop_sku_legacy_after_load = [this] { pop_sku_variants_->_migrate_pop_sku_legacy_after_load(); };
    h._refresh_pop_sku_variants_ui = [this](const std::string& mode) { pop_sku_variants_->_refresh_pop_sku_variants_ui(mode); };
    h.create_image_processing_config_tab = [this](QTabWidget& notebook, const std::string& mode) {
        image_page_->create_image_processing_config_tab(notebook, mode);
    };
    h._refresh_detail_custom_text = [this] { image_page_->_refresh_detail_custom_text(); };
    h._refresh_detail_ocr_keyword_tags = [this] { image_page_->_refresh_detail_ocr_keyword_tags(); };
    h._refresh_detail_head_tail_text = [this] { image_page_->_refresh_detail_head_tail_text(); };
}

std::function<void(app::AutomationGUI&, app::SettingsModel&)> settings_pages_installer(SettingsPagesOptions options) {
    // Captures the options by value, so the callback can run after the caller's copy is gone. The
    // default data folder is looked up when the callback runs, not when it is made.
    return [options](app::AutomationGUI& window, app::SettingsModel& model) {
        PagesContext context{model, window.prompter(), &window.wheel_router(), &window,
                             options.data_dir.empty() ? config::get_app_data_dir() : options.data_dir,
                             [target = QPointer<app::AutomationGUI>(&window)] {
                                 // The QPointer turns null when the window is destroyed, so a late
                                 // call does nothing.
                                 if (target) target->apply_theme();
                             }};
        // The window is the parent and so owns the pages. Construction must come before install,
        // since the hooks use the page objects created in the constructor.
        auto* pages = new SettingsPages(std::move(context), &window);
        pages->install(model);
    };
}

SettingsPages* settings_pages_of(app::AutomationGUI& window) {
    // Searches direct children only, which matches the parent set by the installer. The result is
    // null when no pages were installed in this window.
    return window.findChild<SettingsPages*>(QStringLiteral("settings_pages"), Qt::FindDirectChildrenOnly);
}

}  // namespace quorrel::settings_pages
