#pragma once
// The semi-hosted listing without a page: its setting reads (a choice_ key, else the main
// key), the configured fixed prices, the logistics labels, the price formula per SKU row, and
// small rules of the editor's steps (the shown original-box value, the finish wait, the SKU
// classification type label).
#include "pricing/retail_prices.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::pricing {

// The run's settings as the semi-hosted rules read them.
struct ChoiceSettings {
    const Json* config = nullptr;  // the RunConfig
    std::string mode_key = "self";
    // The engine's setting lookup (trimmed text, "" when absent).
    std::function<std::string(std::string_view)> lookup;

    // The choice key's value when non-blank, else the main key's, else the default.
    std::string or_main(std::string_view choice_key, std::string_view main_key, std::string_view fallback) const;
    // The configured prices of SKU rows 1, 2, … while the semi-hosted list or the freight
    // template's list shows the row (each within its own count; a blank semi-hosted row takes
    // the template's row), and the price of the rows past them; 2 decimals, 0.0 for text that
    // is no number.
    std::pair<std::vector<double>, double> fixed_price_lists() const;
};

// The semi-hosted price of every collected row; none when the tier settings are broken or a
// row's formula denominator is not positive (its error line is logged; nothing is to be written
// then, since the row would sell at its cost).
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
