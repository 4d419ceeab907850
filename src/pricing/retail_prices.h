#pragma once
// Retail prices, supply prices and cargo values of a product's SKU rows, computed from the
// collected prices and the run's settings. No page access: the caller hands in the settings, the
// mode, a log sink and the per-row weights; the price and cargo fills of the pricing module write
// the results into the page.
#include "engine/engine_types.h"
#include "engine/supply_price.h"
#include "foundation/json_util.h"
#include "pricing/wuyou_shipping.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::pricing {

// The hosted supply price (engine rules).
using engine::compute_haituo_listing_supply_price;

// Numbers in log lines: the engine's text form (12.5, 20.0) and lists of them ([12.0, 15.0]).
std::string num_text(double value);
std::string num_list_text(const std::vector<double>& values);

using PriceLog = std::function<void(const std::string&, engine::LogLevel)>;

// A stored custom price as the price calculations read it: 2 decimals; none for anything that is
// no number.
std::optional<double> read_fixed_price(const Json& value);

// One product's price computations over the run's settings.
class RetailPriceCalculator {
public:
    struct Inputs {
        const Json* config = nullptr;  // the RunConfig (bare keys)
        std::string mode_key = "self";
        PriceLog log;
        // The engine's setting lookup (bare key, then the mode forms).
        std::function<std::string(std::string_view)> lookup;
        // One weight in kg per row for the free-shipping formula, and how the weights were chosen.
        std::function<std::vector<double>(int rows)> row_weights_kg;
        std::function<bool()> weight_priority_config;
        WuyouEnv wuyou;
    };
    explicit RetailPriceCalculator(Inputs in);

    bool is_self_free_shipping() const;
    bool is_self_template_shipping() const;

    // Adjusted bases of the price fill (verbose) or of the retail computation (quiet).
    // fixed_rows: the number of rows custom fixed prices cover (the inputs on the page); none:
    // the number of collected prices. *fixed_price is set when the bases are custom prices.
    // None when a row has no custom price filled in (its own nor the remaining price; its error
    // line is logged), so that no price of 0 is written for it.
    std::optional<std::vector<double>> adjusted_bases(const Json& collected, bool verbose,
                                                      std::optional<int> fixed_rows, bool* fixed_price);
    // Cargo-value base on the collected prices: as above, but in multi-tier freight-template mode
    // each price adjusted at once by its own tier.
    std::optional<std::vector<double>> effective_purchase_bases(const Json& collected);
    std::optional<std::vector<double>> apply_retail_price_formulas(const std::vector<double>& bases, bool template_mode,
                                                                   bool free_mode, bool fixed_price);
    // Hosted supply formula (price fill only): the rows unchanged when off; none on a failure.
    std::optional<std::vector<double>> apply_hosted_supply_formula(const std::vector<double>& prices);
    // Retail prices without the supply formula; none when a stage gives nothing.
    std::optional<std::vector<double>> compute_retail_prices_from_collected(const Json& collected);
    // The cargo-value bases; `ensure_retail` gives the cached or freshly computed retail prices.
    // None when the collected base has a custom-price row left unfilled.
    std::optional<std::vector<double>> cargo_value_base_prices(const Json& collected,
                                                               const std::function<std::vector<double>()>& ensure_retail);
    static std::string normalize_value_percentage_base(std::string_view raw);

private:
    struct Adjust {
        std::string type = "fixed";
        double value = 0;
        std::string raw = "0";
        bool subtract = false;
        bool valid = true;
    };
    Adjust read_adjust(bool template_mode, bool free_mode) const;
    // The custom prices of `rows` rows; none (its error line logged) when one is left unfilled.
    std::optional<std::vector<double>> fixed_prices(bool template_mode, int rows, bool verbose);
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) const;
    std::string bare_text(std::string_view key) const;
    // The collected prices with the SKU module's zero-row treatment (label 采集价).
    std::vector<double> zero_rows(const Json& collected) const;

    Inputs in_;
};

}  // namespace quorrel::pricing
