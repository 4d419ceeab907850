#pragma once
// The pricing module as the engine sees it (PricingServices): the price and cargo-value fills of
// the SKU table, the Tessaly calculator client and the clipboard route of the regional price
// sheet. Operations not built yet keep the engine's stand-in answers.
#include "engine/automation_engine.h"
#include "engine/neighbours.h"
#include "pricing/clipboard.h"
#include "pricing/retail_prices.h"

#include <memory>
#include <optional>
#include <string>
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

    // Not built yet: the stand-in answers.
    engine::StepResult _run_regional_direct_quote_step(const Json& step, const std::string& step_name,
                                                       double wait) override;
    bool _run_choice_semi_hosted_step(const Json& step, const std::string& step_name, double wait,
                                      bool finish = false) override;
    bool _run_choice_semi_hosted_finish(const Json& step, const std::string& step_name, double wait) override;
    bool _select_sku_classification_dropdown(const Json& step, double wait = 3) override;
    bool _run_batch_original_box_modal_select(const Json& step, double wait) override;

private:
    // 获取价格 as a non-empty list, else the failure is logged.
    std::optional<Json> collected_prices();
    bool price_fill(const Json& step, double wait);
    bool cargo_fill(const Json& step, double wait);
    bool weight_priority_config();
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info);
    // Waits for the XPath's elements (the engine's search); empty on none.
    std::vector<engine::Element> wait_all(const std::string& xpath, double wait);

    AutomationEngine& e_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<engine::PricingServices> rest_;
};

// Plugs the module into the engine with the program's clipboard (none: clipboard actions fail).
void plug_in_pricing_module(AutomationEngine& engine, std::shared_ptr<Clipboard> clipboard = nullptr);

}  // namespace quorrel::pricing
