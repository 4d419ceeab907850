#pragma once
// The price pages: every mode's "💰 价格信息（必填）" page (the hosted form of full and haituo, the
// self form with its free-shipping and freight-template price modes) and the self mode's
// "📦 半托管信息" page, with their previews and price tests, the show/hide rules of their rows,
// the three fixed-price SKU lists and the refresh after a document load.
//
// The previews compute with the pricing module's functions (the ones the run uses) over the
// settings of the moment and write one label each; none of them changes a setting apart from the
// fixed-price counts they correct. The widgets the handlers need are kept in the registries
// below; every widget is held weakly, so a registry entry of a destroyed page is simply empty.
#include "pricing/price_tiers.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/pages_context.h"

#include <QObject>
#include <QPointer>

#include <functional>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QTabWidget;
class QWidget;

namespace quorrel::settings_pages {

// One calculator's tier section (price_tier_panels.h).
struct TierSectionUi {
    QPointer<QWidget> calc_single_frame;
    QPointer<QWidget> calc_tier_container;
    std::vector<std::pair<std::string, std::string>> legacy_defaults;  // rate -> flat default
    std::vector<QPointer<QWidget>> global_adjust_widgets;
};

// A mode's price widgets (full_price_frames).
struct FullPriceFrames {
    QPointer<QWidget> price_adjust_value_frame;
    QPointer<QWidget> price_direction_frame;
    QPointer<QLabel> estimate_result_label;
    SettingVarPtr estimate_sample_var;
    QPointer<QWidget> price_estimate_frame;
    QPointer<QWidget> supply_formula_frame;
    QPointer<QWidget> fixed_price_frame;
    QPointer<QWidget> fixed_price_sku_container;
    QPointer<QWidget> sku_name_frame;
    QPointer<QComboBox> sku_type_combo;
    QPointer<QComboBox> sku_unit_combo;
    SettingVarPtr sku_type_var;
    SettingVarPtr sku_unit_var;
    // "{prefix}tier_ui" -> section
    std::map<std::string, TierSectionUi> tier_ui;
};

// The freight-template adjustment rows of the self form (self_template_price_frames).
struct TemplatePriceFrames {
    QPointer<QWidget> price_adjust_value_frame;
    QPointer<QWidget> price_direction_frame;
    QPointer<QWidget> fixed_price_frame;
    QPointer<QWidget> fixed_price_sku_container;
};

// The semi-hosted adjustment rows (choice_price_frames).
struct ChoicePriceFrames {
    QPointer<QWidget> val_row;
    QPointer<QWidget> dir_row;
    QPointer<QWidget> fixed_price_frame;
    QPointer<QWidget> fixed_price_sku_container;
};

// The self form's two price-mode frames (self_price_mode_frames).
struct SelfPriceModeFrames {
    SettingVarPtr shipping_mode_var;
    QPointer<QWidget> free_frame;
    QPointer<QWidget> template_frame;
    QPointer<QWidget> custom_template_frame;
};

// The free-shipping fee rows (free_wuyou_fee_ui).
struct FreeWuyouFeeUi {
    SettingVarPtr fee_mode_var;
    QPointer<QWidget> linear_frame;
    QPointer<QWidget> tier_channel_frame;
};

// The unit table of the SKU classification, in combo order: (label, code).
const std::vector<std::pair<std::string, std::string>>& sku_classification_units();
// The classification types: (label, code).
const std::vector<std::pair<std::string, std::string>>& sku_classification_types();
inline constexpr std::string_view DEFAULT_SKU_UNIT_CODE = "100000015";

// A label's text and kind of the previews.
enum class PreviewKind { Result, Hint, Invalid, Error };

class PricePages : public QObject {
    Q_OBJECT
public:
    explicit PricePages(PagesContext& context, QObject* parent = nullptr);

    PagesContext& context() { return ctx_; }
    SettingsModel& model() { return ctx_.model; }

    // Whether the AI SKU-name switch may be used (the feature switch; tests turn it off).
    bool ai_sku_name_edit_enabled;

    // Fills a logistics-attribute picker into the frame for the mode's text setting: without a
    // title, the picker's own frame named after the stage hint in the frame's grid; with one, a
    // frame of that title and help text appended to the frame's column. Set by the page that
    // provides the picker. Unset: the place stays empty.
    std::function<void(QWidget* frame, const std::string& mode, const std::string& setting,
                       const std::string& stage_hint, const std::string& title, const std::string& help)>
        build_sku_logistics_attrs_ui;

    // ---- Page builders ----
    void create_price_config_tab(QTabWidget& notebook, const std::string& mode);
    void create_choice_semi_hosted_config_tab(QTabWidget& notebook, const std::string& mode);

    // ---- Registries ----
    std::map<std::string, FullPriceFrames> full_price_frames;
    std::map<std::string, TemplatePriceFrames> self_template_price_frames;
    std::map<std::string, ChoicePriceFrames> choice_price_frames;
    std::map<std::string, SelfPriceModeFrames> self_price_mode_frames;
    std::map<std::string, FreeWuyouFeeUi> free_wuyou_fee_ui;
    // "{mode}_free", "{mode}_template", "{mode}_choice"
    std::map<std::string, QPointer<QLabel>> price_test_labels;

    // ---- Tier sections (price_tier_panels.h does the work) ----
    QWidget* _build_smt_price_tier_section(QWidget* parent, const std::string& mode, const std::string& prefix,
                                           std::vector<std::pair<std::string, std::string>> legacy_defaults,
                                           std::vector<QPointer<QWidget>> global_adjust_widgets);
    void _rebuild_smt_price_tier_panels(const std::string& mode, const std::string& prefix);
    // The tier of the price and its note; throws std::runtime_error("多档价格配置无效: …").
    std::pair<pricing::PriceCalcTier, std::string> _resolve_smt_tier_rates_for_preview(const std::string& mode,
                                                                                       const std::string& prefix,
                                                                                       double price);
    struct TierWithAdjust;
    TierWithAdjust _resolve_smt_tier_with_adjust_for_preview(const std::string& mode, const std::string& prefix,
                                                             double collected_price);

    // ---- Row switching ----
    void _on_price_adjust_type_changed(const std::string& mode);
    void _on_template_price_adjust_type_changed(const std::string& mode);
    void _on_choice_price_adjust_type_changed(const std::string& mode);
    void _on_free_wuyou_fee_mode_changed(const std::string& mode);
    void _on_shipping_mode_changed(const std::string& mode);

    // ---- Previews ----
    std::optional<double> _haituo_compute_supply_price_preview(double collected, std::string_view adjust_type,
                                                               double adjust_value, std::string_view direction) const;
    void _refresh_supply_formula_estimate(const std::string& mode);
    void _calculate_price_test(const std::string& mode, const std::string& price_mode, const SettingVarPtr& sample);
    void _calculate_choice_price_test(const std::string& mode, const SettingVarPtr& sample);

    // ---- Fixed-price lists ----
    void _update_fixed_price_sku_list(const std::string& mode);
    void _update_template_fixed_price_sku_list(const std::string& mode);
    void _update_choice_fixed_price_sku_list(const std::string& mode);

    // ---- Semi-hosted lookups ----
    std::string _get_choice_price_param(std::string_view own_key, std::string_view fallback_key,
                                        const std::string& mode, std::string_view default_value) const;
    std::string _get_choice_fixed_price_param(std::string_view own_key, std::string_view fallback_key,
                                              const std::string& mode, std::string_view default_value) const {
        return _get_choice_price_param(own_key, fallback_key, mode, default_value);
    }

    // ---- After a load ----
    void _refresh_price_adjust_ui();

    // The mode's setting as text ("" when unset).
    std::string mode_text(std::string_view base, const std::string& mode) const;

private:
    void build_hosted_form(QWidget* page, const std::string& mode);
    void build_self_form(QWidget* page, const std::string& mode);
    void build_sku_code_frame(QWidget* page, const std::string& mode, std::string_view opening_note,
                              std::string_view prefix_hint);
    QWidget* build_sku_name_frame(QWidget* page, const std::string& mode, const std::string& mirror,
                                  std::string_view text);
    void build_free_frame(QWidget* frame, const std::string& mode);
    void build_template_frame(QWidget* frame, const std::string& mode);
    void add_price_test_row(QWidget* frame, const std::string& mode, const std::string& label_key,
                            std::function<void(const SettingVarPtr&)> run);
    void add_wholesale_rows(QWidget* frame, const std::string& mode);
    // The place of a logistics-attribute picker (a titled frame when a title is given).
    void add_logistics_attrs_group(QWidget* page, const std::string& mode, const std::string& setting,
                                   std::string_view stage_hint, std::string_view title = "",
                                   std::string_view help = "");
    // Shows the text in the registered label, or in a message box when there is none.
    void show_preview(const std::string& label_key, const std::string& text, PreviewKind kind,
                      const std::string& box_text = "");
    void show_adjust_rows(QWidget* value_row, QWidget* direction_row, QWidget* fixed_frame, bool fixed_price,
                          const std::string& mode, std::string_view prefix);
    // The freight-template formula test over a calculator (the freight-template and semi-hosted
    // tests differ only in where their inputs come from).
    struct TemplateTestInput {
        std::string type;    // lower case
        double base = 0;     // custom price of SKU 1 (type fixed_price)
        double sample = 0;   // collected price (other types)
        double value = 0;
        bool subtract = false;
        // Several tiers and custom prices: a broken tier layout fails the whole test.
        bool custom_tier_failure_is_general = false;
    };
    void run_template_formula_test(const std::string& key, const std::string& mode, const std::string& prefix,
                                   const TemplateTestInput& in);
    // Steps shared by the freight-template and semi-hosted tests once the tier and adjusted
    // price are known.
    void finish_template_test(const std::string& label_key, const pricing::PriceCalcTier& tier,
                              const std::string& tier_note, double adjusted, const std::string& adjust_type,
                              double adjust_value, bool subtract);

    PagesContext& ctx_;
};

struct PricePages::TierWithAdjust {
    pricing::PriceCalcTier tier;
    std::string tier_note;
    double adjusted_price = 0;
    std::string adjust_type = "fixed";
    double adjust_value = 0;
    bool subtract = false;
};

}  // namespace quorrel::settings_pages
