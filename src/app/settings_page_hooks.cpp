/*
 * Supports the settings pages with three independent services: page titles looked up by builder
 * name, a completeness check over the hook table, and reading text from a registered box whatever
 * its widget class. The check tests whether each function entry is set without calling it, and
 * require_settings_page_hooks turns the resulting list into an exception. It has to run after the
 * hooks are installed and before one of them is called, since calling an empty std::function
 * throws.
 */
#include "app/settings_page_hooks.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <stdexcept>
#include <utility>

namespace quorrel::app {

// The transparent comparator lets the map be searched with a string_view directly. A builder name
// without a title comes back unchanged, so a page still gets a readable tab.
std::string settings_page_title(std::string_view builder_name, const std::string& mode_key) {
    static const std::map<std::string, std::string, std::less<>> kTitles = {
        {"create_basic_config_tab", "📋 基本信息（必填）"},
        {"create_price_config_tab", "💰 价格信息（必填）"},
        {"create_other_config_tab", "📌 其他信息"},
        {"create_qualification_config_tab", "📓 资质信息"},
        {"create_choice_semi_hosted_config_tab", "📦 半托管信息"},
        {"create_regional_price_config_tab", "🌍 区域调价"},
        {"create_image_processing_config_tab", "🖼️ 图片处理"},
        {"create_pop_sku_variants_tab", "📦 POP SKU 变种"},
        {"create_advanced_config_tab", "⚙️ 高级设置"},
    };
    if (builder_name == "create_template_config_tab") {
        // "self" gets the template title, and a mode of another name, known or not, gets the brand
        // title.
        return mode_key == "self" ? "📝 模板信息（必填）" : "🏷️ 品牌信息（必填）";
    }
    auto it = kTitles.find(builder_name);
    return it == kTitles.end() ? std::string(builder_name) : it->second;
}

// The list is written out by hand: a function entry added to SettingsPageHooks must be added here
// too, at its declared position, or its absence goes unreported. The lists of refreshers and the
// set of custom-qualification modes are left out, since having no elements is a valid state for
// them.
std::vector<std::string> missing_settings_page_hooks(const SettingsPageHooks& h) {
    const std::pair<const char*, bool> entries[] = {
        {"create_basic_config_tab", static_cast<bool>(h.create_basic_config_tab)},
        {"create_template_config_tab", static_cast<bool>(h.create_template_config_tab)},
        {"create_price_config_tab", static_cast<bool>(h.create_price_config_tab)},
        {"create_other_config_tab", static_cast<bool>(h.create_other_config_tab)},
        {"create_qualification_config_tab", static_cast<bool>(h.create_qualification_config_tab)},
        {"create_choice_semi_hosted_config_tab", static_cast<bool>(h.create_choice_semi_hosted_config_tab)},
        {"create_regional_price_config_tab", static_cast<bool>(h.create_regional_price_config_tab)},
        {"create_image_processing_config_tab", static_cast<bool>(h.create_image_processing_config_tab)},
        {"create_pop_sku_variants_tab", static_cast<bool>(h.create_pop_sku_variants_tab)},
        {"create_advanced_config_tab", static_cast<bool>(h.create_advanced_config_tab)},
        {"_apply_regional_price_adjustments_from_config", static_cast<bool>(h._apply_regional_price_adjustments_from_config)},
        {"refresh_empty_attr_mappings", static_cast<bool>(h.refresh_empty_attr_mappings)},
        {"refresh_customs_supervision_mappings", static_cast<bool>(h.refresh_customs_supervision_mappings)},
        {"refresh_variant_theme_mappings", static_cast<bool>(h.refresh_variant_theme_mappings)},
        {"_refresh_price_adjust_ui", static_cast<bool>(h._refresh_price_adjust_ui)},
        {"_migrate_pop_sku_legacy_after_load", static_cast<bool>(h._migrate_pop_sku_legacy_after_load)},
        {"_refresh_pop_sku_variants_ui", static_cast<bool>(h._refresh_pop_sku_variants_ui)},
        {"_refresh_ai_title_text", static_cast<bool>(h._refresh_ai_title_text)},
        {"_refresh_detail_custom_text", static_cast<bool>(h._refresh_detail_custom_text)},
        {"_refresh_detail_ocr_keyword_tags", static_cast<bool>(h._refresh_detail_ocr_keyword_tags)},
        {"_refresh_detail_head_tail_text", static_cast<bool>(h._refresh_detail_head_tail_text)},
        {"refresh_custom_qualifications", static_cast<bool>(h.refresh_custom_qualifications)},
        {"_sync_regional_price_adjustments_vars", static_cast<bool>(h._sync_regional_price_adjustments_vars)},
    };
    std::vector<std::string> missing;
    for (const auto& [name, set] : entries) {
        if (!set) missing.emplace_back(name);
    }
    return missing;
}

void require_settings_page_hooks(const SettingsPageHooks& hooks) {
    const std::vector<std::string> missing = missing_settings_page_hooks(hooks);
    if (missing.empty()) return;
    std::string names;
    // The separator depends on what is already collected, so the first name goes in bare: two
    // missing hooks A and B give "A, B".
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    // A logic_error, because an empty entry is a mistake in the program's setup and not something
    // the user can cause or correct.
    throw std::logic_error("设置页挂钩未安装: " + names);
}

std::optional<std::string> text_box_text(const QPointer<QWidget>& box) {
    // The QPointer turns null when the widget is destroyed, so a registry entry may outlive its
    // page.
    if (!box) return std::nullopt;
    // The three classes do not derive from one another, so at most one cast succeeds and their
    // order does not matter. The text is returned untrimmed, and an empty box gives an empty
    // string, which callers must keep apart from none.
    if (auto* p = qobject_cast<QPlainTextEdit*>(box.data())) return p->toPlainText().toStdString();
    if (auto* t = qobject_cast<QTextEdit*>(box.data())) return t->toPlainText().toStdString();
    if (auto* l = qobject_cast<QLineEdit*>(box.data())) return l->text().toStdString();
    return std::nullopt;
}

}  // namespace quorrel::app
