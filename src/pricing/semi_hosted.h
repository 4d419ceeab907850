#pragma once
// The semi-hosted listing without a page: its setting reads (a choice_ key, else the main
// key), the configured fixed prices, the logistics labels, the price formula per SKU row, and
// small rules of the editor's steps (the shown original-box value, the finish wait, the SKU
// classification type label).
#include "pricing/retail_prices.h"
#include "sku/fixed_price_rows.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::pricing {

// The custom prices the user filled in for the semi-hosted SKU rows (price adjustment type
// fixed_price), 2 decimals: per row from 1, none where no shown row holds a price, and the price
// of the other rows, none when no remaining price was filled in.
using ChoiceFixedPrices = sku::FilledFixedPrices;

// The run's settings as the semi-hosted rules read them.
struct ChoiceSettings {
    const Json* config = nullptr;  // the RunConfig
    std::string mode_key = "self";
    // The engine's setting lookup (trimmed text, "" when absent).
    std::function<std::string(std::string_view)> lookup;

    // The choice key's value when non-blank, else the main key's, else the default.
    std::string or_main(std::string_view choice_key, std::string_view main_key, std::string_view fallback) const;
    // The prices filled in (above 0) on rows a page shows: row n is the semi-hosted row n (up to
    // the semi-hosted count), else the freight template's row n where the template's page shows
    // its rows (its own type fixed_price, up to its count). The remaining price is the
    // semi-hosted one, else the template's under the same condition. A row drawn at 0 and left
    // so prices nothing.
    ChoiceFixedPrices fixed_price_lists() const;
};

// The semi-hosted price of every collected row; none when the tier settings are broken, a row's
// formula denominator is not positive, or under fixed_price a row has no filled-in price (its
// error line is logged; nothing is to be written then, since the row would sell at its cost or
// for nothing).
std::optional<std::vector<double>> compute_choice_semi_hosted_prices(const Json& collected, const ChoiceSettings& s,
                                                                     const PriceLog& log);

// Labels split at runs of , ， ; ； | and line breaks, trimmed, blanks dropped, repeats kept.
std::vector<std::string> parse_choice_logistics_attrs(const std::string& value);

// The select already shows the wanted 是 / 否: not empty, not a placeholder, equal to or
// starting with the target.
bool original_box_selection_matches(const std::string& shown, bool want_yes);
// "0" wants 否; every other value wants 是.
std::string original_box_target(const std::string& value);

// The finish's wait: the value read as a number, whole seconds, at least 1; 2 for blank or text.
int choice_finish_wait_seconds(const std::string& action_value);

}  // namespace quorrel::pricing
