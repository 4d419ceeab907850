#pragma once
// The pricing module as the engine sees it (PricingServices): the price and cargo-value fills of
// the SKU table, the Tessaly calculator client, the clipboard route of the regional price sheet,
// the regional direct quote and template steps, and the semi-hosted edit.
#include "engine/automation_engine.h"
#include "engine/neighbours.h"
#include "pricing/clipboard.h"
#include "pricing/price_tiers.h"
#include "pricing/regional_prices.h"
#include "pricing/retail_prices.h"
#include "pricing/semi_hosted.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::pricing {

using engine::AutomationEngine;

// The copied sheet with the same regional prices appended to every SKU row after the SKU's own
// columns; empty text when the sheet has no SKU line or on an error.
std::string integrate_regional_prices(const std::string& sheet, const std::string& prices);
// The clipboard preview of a copied sheet: the first 200 characters, line feeds as blanks and
// tabs as " | ".
std::string clipboard_preview(const std::string& text);
// Tab and line break: the text looks like a copied sheet.
bool looks_like_sheet(const std::string& text);

class PricingModule final : public engine::PricingServices {
public:
    PricingModule(AutomationEngine& engine, std::shared_ptr<Clipboard> clipboard);

    std::shared_ptr<engine::PriceCalculatorClient> create_tessaly_client(
        const std::optional<std::string>& base_url = std::nullopt) override;
    bool calculate_price_with_tessaly(const std::string& step_name) override;
    bool copy_to_clipboard() override;
    bool paste_regional_prices(const std::string& locator, double wait) override;
    bool batch_compute_and_fill_prices(const Json& step, double wait) override;
    bool batch_compute_and_fill_cargo_values(const Json& step, double wait) override;

    // The tier of a collected price under the run's settings and mode, with its 1-based number.
    std::pair<PriceCalcTier, int> _resolve_smt_price_tier(const Json& collected_price, std::string_view prefix);
    // A collected price with its tier's adjustment applied (several tiers), or unchanged with a
    // fixed adjustment of 0 that adds (one tier).
    struct TierAdjustedPrice {
        double price = 0;
        PriceCalcTier tier;
        int tier_number = 1;
        std::string adjust_type = "fixed";
        double adjust_value = 0;
        bool subtract = false;
    };
    TierAdjustedPrice _resolve_smt_tier_with_adjust(const Json& collected_price, std::string_view prefix);

    // The cached or freshly computed retail prices (possibly empty).
    std::vector<double> _ensure_calculated_retail_prices();
    std::vector<double> _get_retail_prices_for_cargo_base();
    // One weight in kg per row for the free-shipping formula, and the single weight with its source
    // (the SKU module's weight sources).
    std::vector<double> _resolve_free_shipping_weights_kg_for_formula(int rows);
    std::pair<double, std::string> _resolve_free_shipping_weight_kg_for_formula();
    RetailPriceCalculator calculator();
    // Sea-hosted table with goods-value and logistics-fee columns: the prices and the configured
    // fee per row (the SKU module's fill); false when the columns are missing or nothing was
    // written.
    bool _try_fill_haituo_goods_and_logistics_prices(const std::vector<double>& prices, double wait);

    // ---- regional prices (regional_price_steps.cpp)
    static constexpr double REGIONAL_PRICE_CHECKBOX_GAP = 0.2;
    // Action 区域调价直接报价 (template mode hands over to the template step).
    engine::StepResult _run_regional_direct_quote_step(const Json& step, const std::string& step_name,
                                                       double wait) override;
    engine::StepResult _run_regional_template_select_step(const Json& step, const std::string& step_name, double wait);
    // The 区域调价模板 select of the block (never the pricing-method select beside it).
    std::optional<engine::Element> _find_regional_price_template_select_root(
        const std::optional<engine::Element>& block = std::nullopt);
    RegionalAdjustments _parse_regional_price_adjustments();
    // The SKU base prices: the filled retail prices, else the calculated ones, else 获取价格.
    std::vector<double> _get_filled_retail_prices_for_regional();
    bool _click_excel_quick_edit_menu(const std::string& menu_id, double wait);
    // The country checkbox group, or none with the last lookup's error in *error.
    std::optional<engine::Element> _find_regional_price_checkbox_group(double wait, std::string* error = nullptr);
    bool _try_click_regional_select_all(double wait);
    bool _check_regional_price_country_boxes(const std::vector<std::string>& codes, double wait);
    bool _click_regional_country_checkbox(const engine::Element& group, const std::string& code);
    int _count_regional_country_boxes_checked(const engine::Element& group);
    bool _regional_country_checkbox_checked(const engine::Element& group, const std::string& code);
    bool _verify_regional_country_boxes_checked(const engine::Element& group, const std::vector<std::string>& codes);
    // The group's boxes as read now: how many are ticked, how many configured codes have a box
    // and how many of those are ticked (all zero without a browser).
    struct RegionalTicks {
        int any = 0;
        int present = 0;
        int configured = 0;
    };
    RegionalTicks _read_regional_country_ticks(const engine::Element& group, const std::vector<std::string>& codes);

    // ---- semi-hosted edit (semi_hosted_steps.cpp)
    ChoiceSettings choice_settings();
    // Action 编辑半托管信息.
    bool _run_choice_semi_hosted_step(const Json& step, const std::string& step_name, double wait,
                                      bool finish = false) override;
    // Action 半托管保存并返回.
    bool _run_choice_semi_hosted_finish(const Json& step, const std::string& step_name, double wait) override;
    std::optional<std::vector<double>> _compute_choice_semi_hosted_prices(const Json& collected);
    bool _run_choice_logistics_batch(const std::vector<std::string>& labels, double wait);
    bool _try_click_qualification_continue_publish_modal(double timeout = 4.0);
    static std::string _choice_sku_code_input_xpath();
    bool _fill_choice_semi_hosted_sku_codes();
    // Action 批量原箱选择, and the editor's original-box pick.
    bool _run_batch_original_box_modal_select(const Json& step, double wait) override;
    static std::string _batch_original_box_modal_xpath();
    bool _click_th_batch_link(const std::string& keyword, const std::string& section_hint = "");
    bool _click_ant_modal_primary_confirm(const std::string& title_hint = "");
    // Action 选择SKU分类下拉 with a value.
    bool _select_sku_classification_dropdown(const Json& step, double wait = 3) override;

private:
    // Stop-aware pause; false when the run was stopped.
    bool pause(double seconds);
    // The first displayed match of the XPath (no implicit wait), else none.
    std::optional<engine::Element> first_visible(const std::string& xpath);
    // Polls for a displayed and enabled match until the time is up.
    std::optional<engine::Element> wait_clickable(const std::string& xpath, double timeout);
    bool js_click(const engine::Element& el);
    // A page script's answer; none without a browser or on a script error.
    std::optional<Json> page_script(const std::string& script, const std::vector<webdriver::Arg>& args = {});
    void scroll_center(const engine::Element& el);
    // Scrolls the first element whose visible text holds the words to the middle of the view.
    void scroll_text_into_view(const std::string& words);
    // 获取价格 as a non-empty list, else the failure is logged.
    std::optional<Json> collected_prices();
    bool price_fill(const Json& step, double wait);
    bool cargo_fill(const Json& step, double wait);
    bool weight_priority_config();
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info);
    // Waits for the XPath's elements (the engine's search); empty on none.
    std::vector<engine::Element> wait_all(const std::string& xpath, double wait);

    // The ERP's copied regional sheet read from the clipboard into excel_copied_data (the
    // action 复制剪贴板 and the direct quote): refused when it is no regional sheet (with more
    // than one SKU price, one without SKU rows) or still the sheet this module last put there.
    // The clipboard is emptied once the sheet is taken.
    enum class RegionalCopy { taken, empty, refused };
    RegionalCopy take_regional_copy(std::size_t sku_prices);
    // Empties the clipboard; false (with a warning) when it cannot be written or does not read
    // back empty.
    bool empty_clipboard();
    // Puts a regional sheet of this module on the clipboard.
    void put_regional_sheet(const std::string& sheet);
    // The paste box read back (for about 2 s) until it holds the sheet: none when it does,
    // else the text it held last; a stop meanwhile throws AutomationAborted.
    std::optional<std::string> paste_box_mismatch(const engine::Element& box, const std::string& sheet);

    AutomationEngine& e_;
    std::shared_ptr<Clipboard> clipboard_;
    // The regional sheet this module last put on the clipboard, and the text the clipboard is
    // known to hold from before the next copy (that sheet, a sheet taken, or what an emptying
    // left there), none once it read back empty: a copy that reads this text back copied nothing.
    std::string last_regional_sheet_;
    std::optional<std::string> clipboard_kept_;
};

// Plugs the module into the engine with the program's clipboard (none: clipboard actions fail).
void plug_in_pricing_module(AutomationEngine& engine, std::shared_ptr<Clipboard> clipboard = nullptr);

}  // namespace quorrel::pricing
