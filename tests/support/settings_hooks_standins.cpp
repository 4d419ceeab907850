/*
 * Fills a settings hooks table with page builders that add blank tabs and with callbacks that do
 * nothing. The installer, when called, builds a fresh table and puts it into the model; tabs
 * appear only later, when a builder is called with a notebook and a mode key.
 */
#include "support/settings_hooks_standins.h"

#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <utility>

namespace quorrel::test {

namespace {

// The returned builder keeps its own copy of the name, so it can outlive this call; the title is
// worked out on each call, since it also depends on the mode key.
app::PageBuilder empty_page(std::string builder_name) {
    return [builder_name = std::move(builder_name)](QTabWidget& notebook, const std::string& mode_key) {
        // Parented to the notebook, so Qt deletes the page with it; nothing here may delete it.
        auto* page = new QWidget(&notebook);
        auto* layout = new QVBoxLayout(page);
        layout->addStretch();
        notebook.addTab(page, QString::fromStdString(app::settings_page_title(builder_name, mode_key)));
    };
}

}  // namespace

app::SettingsPageHooks standin_settings_hooks() {
    app::SettingsPageHooks h;
    // The title comes from the string, not from the field assigned, so the two must be kept in
    // step.
    h.create_basic_config_tab = empty_page("create_basic_config_tab");
    h.create_template_config_tab = empty_page("create_template_config_tab");
    h.create_price_config_tab = empty_page("create_price_config_tab");
    h.create_other_config_tab = empty_page("create_other_config_tab");
    h.create_qualification_config_tab = empty_page("create_qualification_config_tab");
    h.create_choice_semi_hosted_config_tab = empty_page("create_choice_semi_hosted_config_tab");
    h.create_regional_price_config_tab = empty_page("create_regional_price_config_tab");
    h.create_image_processing_config_tab = empty_page("create_image_processing_config_tab");
    h.create_pop_sku_variants_tab = empty_page("create_pop_sku_variants_tab");
    h.create_advanced_config_tab = empty_page("create_advanced_config_tab");
    // A lambda with an empty body still counts as a set hook, unlike an entry left unassigned.
    h._apply_regional_price_adjustments_from_config = [](const std::string&, const Json&) {};
    h.refresh_empty_attr_mappings = [](const std::string&) {};
    h.refresh_customs_supervision_mappings = [](const std::string&) {};
    h.refresh_variant_theme_mappings = [](const std::string&) {};
    h._refresh_price_adjust_ui = [] {};
    h._migrate_pop_sku_legacy_after_load = [] {};
    h._refresh_pop_sku_variants_ui = [](const std::string&) {};
    h._refresh_ai_title_text = [] {};
    h._refresh_detail_custom_text = [] {};
    h._refresh_detail_ocr_keyword_tags = [] {};
    h._refresh_detail_head_tail_text = [] {};
    h.refresh_custom_qualifications = [](const std::string&) {};
    h._sync_regional_price_adjustments_vars = [] {};
    return h;
}

std::function<void(app::AutomationGUI& window, app::SettingsModel& model)> standin_settings_pages() {
    // Replaces the whole table, so hooks set in the model earlier are lost; customise single
    // entries after this runs.
    return [](app::AutomationGUI&, app::SettingsModel& model) { model.hooks = standin_settings_hooks(); };
}

}  // namespace quorrel::test
