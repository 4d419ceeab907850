#include "app/settings_page_hooks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <utility>

namespace quorrel::app {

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
        return mode_key == "self" ? "📝 模板信息（必填）" : "🏷️ 品牌信息（必填）";
    }
    auto it = kTitles.find(builder_name);
    return it == kTitles.end() ? std::string(builder_name) : it->second;
}

namespace {

PageBuilder empty_page(std::string builder_name) {
    return [builder_name = std::move(builder_name)](QTabWidget& notebook, const std::string& mode_key) {
        auto* page = new QWidget(&notebook);
        auto* layout = new QVBoxLayout(page);
        layout->addStretch();
        notebook.addTab(page, QString::fromStdString(settings_page_title(builder_name, mode_key)));
    };
}

}  // namespace

SettingsPageHooks::SettingsPageHooks()
    : create_basic_config_tab(empty_page("create_basic_config_tab")),
      create_template_config_tab(empty_page("create_template_config_tab")),
      create_price_config_tab(empty_page("create_price_config_tab")),
      create_other_config_tab(empty_page("create_other_config_tab")),
      create_qualification_config_tab(empty_page("create_qualification_config_tab")),
      create_choice_semi_hosted_config_tab(empty_page("create_choice_semi_hosted_config_tab")),
      create_regional_price_config_tab(empty_page("create_regional_price_config_tab")),
      create_image_processing_config_tab(empty_page("create_image_processing_config_tab")),
      create_pop_sku_variants_tab(empty_page("create_pop_sku_variants_tab")),
      create_advanced_config_tab(empty_page("create_advanced_config_tab")),
      _apply_regional_price_adjustments_from_config([](const std::string&, const Json&) {}),
      refresh_empty_attr_mappings([](const std::string&) {}),
      refresh_customs_supervision_mappings([](const std::string&) {}),
      refresh_variant_theme_mappings([](const std::string&) {}),
      _refresh_price_adjust_ui([] {}),
      _migrate_pop_sku_legacy_after_load([] {}),
      _refresh_pop_sku_variants_ui([](const std::string&) {}),
      _refresh_ai_title_text([] {}),
      _refresh_detail_custom_text([] {}),
      _refresh_detail_ocr_keyword_tags([] {}),
      _refresh_detail_head_tail_text([] {}),
      refresh_custom_qualifications([](const std::string&) {}),
      _sync_regional_price_adjustments_vars([] {}) {}

std::optional<std::string> text_box_text(const QPointer<QWidget>& box) {
    if (!box) return std::nullopt;
    if (auto* p = qobject_cast<QPlainTextEdit*>(box.data())) return p->toPlainText().toStdString();
    if (auto* t = qobject_cast<QTextEdit*>(box.data())) return t->toPlainText().toStdString();
    if (auto* l = qobject_cast<QLineEdit*>(box.data())) return l->text().toStdString();
    return std::nullopt;
}

}  // namespace quorrel::app
