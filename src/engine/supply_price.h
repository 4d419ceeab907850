#pragma once
// The hosted listings' supply-price arithmetic, shared by the SKU module's sea-hosted goods
// values and the price fills.
#include <optional>

namespace quorrel::engine {

// The value rounded to 2 decimals: the nearest such value to the exact double (ties to even).
double round_money_2(double value);

// The supply price of a hosted listing (yuan): the cost plus the extra logistics, with the profit
// on the total cost, divided by what remains after the platform fee and the loss reserve; floored
// at 0, 2 decimals. Disabled: the cost itself (floored, 2 decimals). None when the denominator is
// not positive.
std::optional<double> compute_haituo_listing_supply_price(double procurement_cost, double logistics_extra_cny = 0,
                                                          double cost_profit_rate_pct = 0,
                                                          double platform_fee_pct = 0, double loss_rate_pct = 0,
                                                          bool formula_enabled = true);

}  // namespace quorrel::engine
