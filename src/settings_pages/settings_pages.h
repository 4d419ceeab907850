#pragma once
// The settings pages of the main window. The window calls the installer once its settings table,
// document store, prompter and wheel router exist and before it builds its widgets or loads a
// document (MainWindowOptions::install_settings_pages); the installer creates one SettingsPages
// object owned by the window and sets every entry of the window's hooks
// (app/settings_page_hooks.h) from the pages: the builders, the rule list redraws the load and
// the run's copy-back call, the refreshers, and the registries the refreshers read. The window
// refuses to build with an entry left empty.
//
// Adding a page: write its builder in its own file over page_widgets.h (taking the context and,
// when it hosts a rule list, the editors), set its hook in SettingsPages::install, and give its
// refresher, when it has one, to the matching hook.
#include "settings_pages/advanced_page.h"
#include "settings_pages/image_page.h"
#include "settings_pages/logistics_attr_picker.h"
#include "settings_pages/pages_context.h"
#include "settings_pages/price_pages.h"
#include "settings_pages/pop_sku_variants_page.h"
#include "settings_pages/qualification_page.h"
#include "settings_pages/regional_price_page.h"
#include "settings_pages/rule_list_editors.h"

#include <QObject>

#include <filesystem>
#include <functional>

namespace quorrel::app {
class AutomationGUI;
}

namespace quorrel::settings_pages {

struct SettingsPagesOptions {
    // Where backups of replaced setting text go; empty: the program's data folder.
    std::filesystem::path data_dir;
};

class SettingsPages : public QObject {
    Q_OBJECT
public:
    // A pages object over the context (tests build one without a window).
    SettingsPages(PagesContext context, QObject* parent = nullptr);

    PagesContext& context() { return context_; }
    RuleListEditors& editors() { return *editors_; }
    PricePages& price_pages() { return *price_pages_; }
    QualificationPages& qualifications() { return *qualifications_; }
    LogisticsAttrPicker& logistics_attrs() { return logistics_attrs_; }
    RegionalPricePage& regional_prices() { return *regional_prices_; }
    AdvancedPage& advanced() { return *advanced_; }
    PopSkuVariantsPage& pop_sku_variants() { return *pop_sku_variants_; }
    ImagePage& image_page() { return *image_page_; }

    // Sets every function entry of the model's hooks from the pages.
    void install(app::SettingsModel& model);

private:
    PagesContext context_;
    RuleListEditors* editors_ = nullptr;
    PricePages* price_pages_ = nullptr;
    QualificationPages* qualifications_ = nullptr;
    ImagePage* image_page_ = nullptr;
    LogisticsAttrPicker logistics_attrs_;
    RegionalPricePage* regional_prices_ = nullptr;
    AdvancedPage* advanced_ = nullptr;
    PopSkuVariantsPage* pop_sku_variants_ = nullptr;
};

// The installer the program passes to its window.
std::function<void(app::AutomationGUI& window, app::SettingsModel& model)> settings_pages_installer(
    SettingsPagesOptions options = {});
// The pages object of a window with the pages installed; null otherwise.
SettingsPages* settings_pages_of(app::AutomationGUI& window);

}  // namespace quorrel::settings_pages
