/*
 * Turns a product's collected prices into retail prices, hosted supply prices and cargo-value
 * bases, as vectors in row order. The base step comes first: it gives custom fixed prices, or
 * zero-treated collected prices with the configured adjustment. The formula step then works fees,
 * profit and discount into those bases through its free-shipping or template branch, and hands
 * them back unchanged in other modes. With several template tiers the base step holds the
 * adjustment back for the formula step, so both must see the same mode flags and the same
 * fixed-price flag. A failing row drops the whole result, so callers don't get a partly priced
 * product.
 */
#include "pricing/retail_prices.h"

#include "foundation/text_util.h"
#include "pricing/money.h"
#include "pricing/price_tiers.h"
#include "sku/fixed_price_rows.h"
#include "sku/sku_price_rows.h"

#include <algorithm>
#include <cmath>

namespace quorrel::pricing {

using engine::LogLevel;

namespace {

double r2(double v) { return round_decimals(v, 2); }

// Only a JSON boolean or one of four words counts as on. A JSON number 1 is neither boolean nor
// string and so reads as off, while the text " Yes " is trimmed, lowered and reads as on.
bool switch_on(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (!v.is_string()) return false;
    const std::string t = text::to_lower(text::trim(v.get<std::string>()));
    return t == "1" || t == "true" || t == "yes" || t == "on";
}

// Returns a reference into the config, or to one static null value, so the config must outlive the
// result. Callers can't tell a missing key from a stored null; both read as null.
const Json& bare(const Json& config, std::string_view key) {
    static const Json none;
    if (!config.is_object()) return none;
    auto it = config.find(std::string(key));
    return it == config.end() ? none : *it;
}

}  // namespace

std::string num_text(double value) { return json::to_text(Json(value)); }

std::string num_list_text(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += num_text(values[i]);
    }
    return out + "]";
}

RetailPriceCalculator::RetailPriceCalculator(Inputs in) : in_(std::move(in)) {}

void RetailPriceCalculator::log(const std::string& line, LogLevel level) const {
    // The sink is optional. Calling an empty std::function would throw, so every log line of the
    // class goes through this check.
    if (in_.log) in_.log(line, level);
}

std::vector<double> RetailPriceCalculator::zero_rows(const Json& collected) const {
    // With a lookup the value arrives as JSON text, even for a key that is unset; without one it
    // is the raw config value. The result is a copy, so it doesn't depend on the lookup's returned
    // string staying alive.
    const auto setting = [this](std::string_view key) {
        return in_.lookup ? Json(in_.lookup(key)) : bare(*in_.config, key);
    };
    return sku::preprocess_zero_price_rows(collected, "采集价", json::to_text(setting("sku_zero_price_fill_mode")),
                                           setting("sku_zero_price_custom"), in_.log);
}

// Missing and null values become empty text here, which lets callers test for "not set" with
// empty() and put in their own default.
std::string RetailPriceCalculator::bare_text(std::string_view key) const {
    const Json& v = bare(*in_.config, key);
    return v.is_null() ? std::string() : json::to_text(v);
}

bool RetailPriceCalculator::is_self_free_shipping() const {
    if (in_.mode_key != "self") return false;
    std::string v = in_.lookup ? in_.lookup("shipping_mode") : "";
    // The bare config key is read only when the lookup is absent or gives blank text, so a value
    // found by the lookup wins.
    if (text::trim(v).empty()) v = bare_text("shipping_mode");
    return text::to_lower(text::trim(v)) == "free";
}

bool RetailPriceCalculator::is_self_template_shipping() const {
    if (in_.mode_key != "self") return false;
    std::string v = in_.lookup ? in_.lookup("shipping_mode") : "";
    if (text::trim(v).empty()) v = bare_text("shipping_mode");
    return text::to_lower(text::trim(v)) == "template";
}

// Reads the adjustment from the bare config keys, with the template_ prefix in template mode. The
// result is usable even when settings are missing: type fixed, value 0, direction add.
RetailPriceCalculator::Adjust RetailPriceCalculator::read_adjust(bool template_mode, bool free_mode) const {
    Adjust a;
    // Free shipping takes no adjustment: the defaults add 0, whatever the config holds. They also
    // keep the type away from fixed_price, so custom prices are not used in this mode.
    if (free_mode && !template_mode) return a;
    const std::string p = template_mode ? "template_" : "";
    const std::string type = text::to_lower(text::trim(bare_text(p + "price_adjust_type")));
    a.type = type.empty() ? "fixed" : type;
    const Json& raw = bare(*in_.config, p + "price_adjust_value");
    a.raw = raw.is_null() ? "0" : json::to_text(raw);
    if (const auto v = to_decimal(raw)) {
        a.value = *v;
    } else if (raw.is_null()) {
        // A missing value is a plain 0 and stays valid. A value that is present but not a number
        // also counts as 0, but clears the valid flag so that the verbose base step can warn and
        // quote the raw text.
        a.value = 0;
    } else {
        a.value = 0;
        a.valid = false;
    }
    std::string dir = bare_text(p + "price_adjust_direction");
    a.subtract = is_subtract_direction(dir.empty() ? "add" : dir);
    return a;
}

std::optional<double> read_fixed_price(const Json& value) {
    const std::optional<double> v = to_decimal(value);
    if (!v) return std::nullopt;
    return r2(*v);
}

// Collects the custom price of each row, all or nothing: the first row without a price ends the
// run with none, even if earlier rows were filled. Zero rows give an empty vector, which is not a
// failure.
std::optional<std::vector<double>> RetailPriceCalculator::fixed_prices(bool template_mode, int rows, bool verbose) {
    const std::string p = template_mode ? "template_" : "";
    // Hands out a pointer into the config, or null for a missing key, so that the SKU helper can
    // tell missing keys apart without copying values.
    const auto find = [this](const std::string& key) -> const Json* {
        auto it = in_.config->find(key);
        return it == in_.config->end() ? nullptr : &*it;
    };
    const sku::FilledFixedPrices custom = sku::filled_fixed_prices(find, p, read_fixed_price);
    std::vector<double> out;
    for (int k = 0; k < rows; ++k) {
        const std::optional<double> price = custom.for_row(static_cast<std::size_t>(k));
        if (!price) {
            // Rows are looked up from 0 but named from 1 in the log, so index 2 is reported as row
            // 3.
            log(sku::unfilled_fixed_price_line(template_mode ? "运费模板" : "托管", static_cast<std::size_t>(k) + 1),
                LogLevel::Error);
            return std::nullopt;
        }
        out.push_back(*price);
        if (verbose) log("   固定价格 " + std::to_string(k + 1) + ": " + num_text(out.back()));
    }
    return out;
}

std::optional<std::vector<double>> RetailPriceCalculator::adjusted_bases(const Json& collected, bool verbose,
                                                                         std::optional<int> fixed_rows,
                                                                         bool* fixed_price) {
    const bool tmpl = is_self_template_shipping();
    const bool free = is_self_free_shipping();
    const Adjust a = read_adjust(tmpl, free);
    if (verbose) {
        if (!a.valid) log("⚠️ 价格调整数值无效: " + a.raw + "，使用默认值 0", LogLevel::Warning);
        log("💰 价格调整参数: 方式=" + a.type + ", 数值=" + num_text(a.value) + " (原始值: " + a.raw + "), 方向=" +
            (a.subtract ? "减少" : "增加"));
    }
    // Set before the first return, so the caller's flag is right even when the custom prices turn
    // out to be incomplete.
    if (fixed_price) *fixed_price = a.type == "fixed_price";
    // Anything but an array counts as no rows. A fixed_rows value replaces this count, but only
    // for custom prices; adjusted collected prices follow the collected rows.
    const int n = collected.is_array() ? static_cast<int>(collected.size()) : 0;
    // Custom prices leave here before the zero-row treatment and the adjustment, since both apply
    // to collected prices only.
    if (a.type == "fixed_price") return fixed_prices(tmpl, fixed_rows.value_or(n), verbose);

    const std::vector<double> rows = zero_rows(collected);
    std::vector<double> out;
    // With several template tiers the rows are only clamped at 0 and rounded, because the tier is
    // chosen by the unadjusted price and its adjustment is done in the formula step. Adjusting
    // here as well would change the price twice.
    if (tmpl && is_multi_tier_enabled(*in_.config, in_.mode_key, TEMPLATE_PREFIX)) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            out.push_back(r2(std::max(0.0, rows[k])));
            if (verbose) log("   采集价 " + std::to_string(k + 1) + ": " + num_text(out.back()) + "（多档：按档内调整）");
        }
        return out;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double base = apply_collected_price_adjust(Json(rows[k]), a.type, a.value, a.subtract);
        out.push_back(base);
        if (verbose)
            log("   调整后价格 " + std::to_string(k + 1) + ": " + num_text(rows[k]) + " → " + num_text(base));
    }
    return out;
}

// Stops at the adjusted purchase price, with no fees, profit or discount worked in. No formula
// step follows for these values, so the tier adjustment that adjusted_bases defers has to be
// applied here.
std::optional<std::vector<double>> RetailPriceCalculator::effective_purchase_bases(const Json& collected) {
    const bool tmpl = is_self_template_shipping();
    const Adjust a = read_adjust(tmpl, is_self_free_shipping());
    const int n = collected.is_array() ? static_cast<int>(collected.size()) : 0;
    if (a.type == "fixed_price") return fixed_prices(tmpl, n, false);
    const std::vector<double> rows = zero_rows(collected);
    std::vector<double> out;
    const bool multi = tmpl && is_multi_tier_enabled(*in_.config, in_.mode_key, TEMPLATE_PREFIX);
    for (double x : rows) {
        if (multi) {
            // The tier is picked by the collected price before adjustment, as in the template
            // formula, so both paths agree on which tier a row belongs to.
            const TierAdjust t = resolve_tier_adjust_for_collected_price(*in_.config, Json(x), in_.mode_key,
                                                                         TEMPLATE_PREFIX);
            out.push_back(apply_collected_price_adjust(Json(x), t.adjust_type, t.adjust_value, t.subtract));
        } else {
            out.push_back(apply_collected_price_adjust(Json(x), a.type, a.value, a.subtract));
        }
    }
    return out;
}

// The free flag is tested first, then the template flag; with neither set the bases come back
// untouched. Both branches check the tier bounds before loading the tiers, since each row's rates
// depend on finding its tier.
std::optional<std::vector<double>> RetailPriceCalculator::apply_retail_price_formulas(const std::vector<double>& bases,
                                                                                      bool tmpl, bool free,
                                                                                      bool fixed_price) {
    const Json& config = *in_.config;
    const auto tier_line = [&](const PriceCalcTier& t, const std::vector<PriceCalcTier>& tiers, std::size_t i) {
        return "  " + t.label() + " · " + tier_range_description(tiers, static_cast<std::ptrdiff_t>(i));
    };
    const auto rates = [](const PriceCalcTier& t) {
        return "平台" + num_text(t.platform_commission) + "% 联盟" + num_text(t.alliance_commission) + "% 利润" +
               num_text(t.profit_rate) + "% 折扣" + num_text(t.discount) + "%";
    };
    if (free) {
        if (auto err = validate_tier_bounds(config, in_.mode_key, FREE_PREFIX)) {
            log("❌ 多档价格配置无效(free_): " + *err, LogLevel::Error);
            return std::nullopt;
        }
        const auto tiers = load_price_tiers(config, in_.mode_key, FREE_PREFIX);
        if (tiers.size() > 1)
            for (std::size_t i = 0; i < tiers.size(); ++i) log(tier_line(tiers[i], tiers, i) + " · " + rates(tiers[i]));
        // Without a weight callback one weight of 0.02 kg serves all rows.
        std::vector<double> weights =
            in_.row_weights_kg ? in_.row_weights_kg(static_cast<int>(bases.size())) : std::vector<double>{0.02};
        // The callback may return an empty list. The code below reads weights[0] and
        // weights.back(), which need at least one entry.
        if (weights.empty()) weights.push_back(0.02);
        // Weights that agree to 6 decimals count as the same. This only chooses between one
        // summary line and a line per row; the fee is still computed from each row's own weight.
        const bool same = std::all_of(weights.begin(), weights.end(),
                                      [&](double w) { return round_decimals(w, 6) == round_decimals(weights[0], 6); });
        if (same) {
            const bool cfg = in_.weight_priority_config && in_.weight_priority_config();
            log("📦 包邮公式重量: " + num_text(weights[0]) + " kg（" + std::to_string(bases.size()) +
                (cfg ? " 行·优先已配置）" : " 行·按SKU/配置）"));
        } else {
            log("📦 包邮公式按行重量(kg): " + num_list_text(weights));
        }
        const bool usd = text::trim(bare_text("free_currency")) == "USD";
        double rate = to_decimal(bare(config, "free_exchange_rate")).value_or(7.1);
        // A rate of 0 or less would make the division below fail or turn the fee negative, so it
        // falls back to the same 7.1 as a missing rate.
        if (rate <= 0) rate = 7.1;
        const std::string formula = resolve_free_price_formula(config);
        std::vector<double> out;
        try {
            for (std::size_t k = 0; k < bases.size(); ++k) {
                const double b = bases[k];
                const std::size_t ti = resolve_tier_index(Json(b), tiers);
                const PriceCalcTier& t = tiers[ti];
                if (tiers.size() > 1)
                    log("   SKU" + std::to_string(k + 1) + " 第" + std::to_string(ti + 1) + "档 · " +
                        tier_range_description(tiers, static_cast<std::ptrdiff_t>(ti)));
                // Rows beyond the end of the weight list take its last weight: with weights 0.1
                // and 0.2, a third row is computed with 0.2.
                const double w = k < weights.size() ? weights[k] : weights.back();
                double fee = resolve_wuyou_shipping_fee_cny(w, config, in_.wuyou);
                // The fee is resolved in CNY and divided by the rate for USD: a fee of 14.2 at
                // rate 7.1 becomes 2.0. Only the fee is converted; the base goes into the formula
                // as it stands.
                if (usd) fee /= rate;
                // Rates are stored as percentages and the formula takes fractions, hence each
                // division by 100. A result without a value carries its reason in the error text.
                const MoneyResult r = calculate_free_shipping_final_price(
                    b, fee, t.profit_rate / 100, t.platform_commission / 100, t.alliance_commission / 100,
                    t.discount / 100, formula);
                if (!r.value) {
                    log("❌ 包邮公式计算失败: " + r.error, LogLevel::Error);
                    return std::nullopt;
                }
                out.push_back(*r.value);
                if (!same)
                    log("   SKU" + std::to_string(k + 1) + ": 重" + num_text(w) + "kg 运费" + format_decimals(fee, 2) +
                        " 采集" + num_text(b) + "→零售" + format_decimals(*r.value, 2));
            }
        } catch (const std::exception& e) {
            log(std::string("❌ 包邮公式计算失败: ") + e.what(), LogLevel::Error);
            return std::nullopt;
        }
        return out;
    }
    if (tmpl) {
        if (auto err = validate_tier_bounds(config, in_.mode_key, TEMPLATE_PREFIX)) {
            log("❌ 多档价格配置无效(template_): " + *err, LogLevel::Error);
            return std::nullopt;
        }
        // The tier loading is inside the try block too, so an exception from it also ends in a
        // logged error and no result.
        try {
            const auto tiers = load_price_tiers(config, in_.mode_key, TEMPLATE_PREFIX);
            const bool multi = tiers.size() > 1;
            for (std::size_t i = 0; i < tiers.size(); ++i) {
                const PriceCalcTier& t = tiers[i];
                std::string line = tier_line(t, tiers, i) + " · ";
                if (multi)
                    line += "调整" + t.adjust_type + "/" + num_text(t.adjust_value) + "/" +
                            (is_subtract_direction(t.adjust_direction) ? "减" : "增") + " · ";
                log(line + rates(t));
            }
            std::vector<double> out;
            for (std::size_t k = 0; k < bases.size(); ++k) {
                const double x = bases[k];
                // With a single tier the base was already adjusted by adjusted_bases, so it is
                // used as given with the rates of tier 0.
                double base = x;
                std::size_t ti = 0;
                if (multi) {
                    ti = resolve_tier_index(Json(x), tiers);
                    const PriceCalcTier& t = tiers[ti];
                    // A custom price still selects a tier, but only for that tier's rates.
                    // Adjusting it as well would alter the price the user entered.
                    if (!fixed_price)
                        base = apply_collected_price_adjust(Json(x), t.adjust_type, t.adjust_value,
                                                            is_subtract_direction(t.adjust_direction));
                    log("   SKU" + std::to_string(k + 1) + " 第" + std::to_string(ti + 1) + "档 · " +
                        tier_range_description(tiers, static_cast<std::ptrdiff_t>(ti)) + " · 采集" + num_text(x) +
                        "→调整" + num_text(base));
                }
                const PriceCalcTier& t = tiers[ti];
                // The shares are taken from the selling price, so the base is divided by what they
                // leave over. With platform 8, alliance 5 and profit 20 that is 0.67, and a base
                // of 20.1 gives 30.
                const double d = 1.0 - t.platform_commission / 100 - t.alliance_commission / 100 - t.profit_rate / 100;
                // Shares adding up to 100% or more leave nothing to cover the base. The division
                // would give an infinite or negative price, so the whole run fails.
                if (d <= 0) {
                    log("❌ 公式分母<=0，请检查平台佣金/联盟佣金/利润率配置", LogLevel::Error);
                    return std::nullopt;
                }
                const double actual = base / d;
                const double delta = t.discount / 100;
                // Raises the price so that the discount brings it back to the actual price: 30
                // with a 50% discount is listed as 60. Discounts of 0 or below, or of 100 and
                // above, are skipped; 100 would divide by zero.
                const double price = r2(delta > 0 && delta < 1 ? actual / (1 - delta) : actual);
                out.push_back(price);
                log("   模板公式价格 " + std::to_string(k + 1) + ": 调整后 " + num_text(base) + " → 实际价 " +
                    format_decimals(actual, 2) + " → 折扣前价 " + num_text(price));
            }
            return out;
        } catch (const std::exception& e) {
            log(std::string("❌ 运费模板公式计算失败: ") + e.what(), LogLevel::Error);
            return std::nullopt;
        }
    }
    return bases;
}

// Applies only to the haituo and full modes, and only when that mode's switch is on; otherwise the
// prices pass through unchanged. Both modes share the same computation and differ in their config
// keys and log names.
std::optional<std::vector<double>> RetailPriceCalculator::apply_hosted_supply_formula(const std::vector<double>& prices) {
    struct Keys {
        const char* enabled;
        const char* extra;
        const char* profit;
        const char* fee;
        const char* loss;
        const char* name;
        const char* row;
    };
    static const Keys haituo{"haituo_supply_formula_enabled", "haituo_logistics_extra_cny", "haituo_cost_profit_rate_pct",
                             "haituo_supply_platform_fee_pct", "haituo_supply_loss_rate_pct", "海托", "海托供货价"};
    static const Keys full{"full_supply_formula_enabled", "full_supply_logistics_extra_cny",
                           "full_supply_cost_profit_rate_pct", "full_supply_platform_fee_pct",
                           "full_supply_loss_rate_pct", "全托管", "全托管供货价"};
    const Keys* k = in_.mode_key == "haituo" ? &haituo : in_.mode_key == "full" ? &full : nullptr;
    if (!k || !switch_on(bare(*in_.config, k->enabled))) return prices;
    const std::string name = k->name;
    double values[4] = {0, 0, 0, 0};
    // The order of these keys must match the unpacking into extra, profit, fee and loss below,
    // since the values are tied to them by position alone.
    const char* keys[4] = {k->extra, k->profit, k->fee, k->loss};
    for (int i = 0; i < 4; ++i) {
        const Json& v = bare(*in_.config, keys[i]);
        // Missing, null and blank parameters keep the default 0. Text that is not a number is
        // refused instead, so a typing error doesn't silently price the goods without that
        // parameter.
        if (v.is_null() || (v.is_string() && text::trim(v.get<std::string>()).empty())) continue;
        const auto d = to_decimal(v);
        if (!d) {
            log("❌ " + name + "供货价公式参数无效: " + keys[i] + " 不是数字: '" + json::to_text(v) + "'",
                LogLevel::Error);
            return std::nullopt;
        }
        values[i] = *d;
    }
    const auto [extra, profit, fee, loss] = std::tuple(values[0], values[1], values[2], values[3]);
    const double denominator = 1.0 - fee / 100 - loss / 100;
    // Compared with a small positive bound, not 0, because percentages adding up to 100 can leave
    // a tiny rounding remainder that would blow up the price. A fee of 8 and a loss of 2 give 0.9;
    // profit is not part of this check.
    if (denominator <= 1e-9) {
        log("❌ " + name + "供货价公式分母≤0：请保证 平台费率%+损耗% < 100", LogLevel::Error);
        return std::nullopt;
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        // An infinite or NaN cost counts as 0, so the row keeps its place and is still priced from
        // the other parameters.
        const double cost = std::isfinite(prices[i]) ? prices[i] : 0.0;
        const auto price = compute_haituo_listing_supply_price(cost, extra, profit, fee, loss, true);
        if (!price) {
            log("❌ " + name + "供货价计算失败（分母无效）", LogLevel::Error);
            return std::nullopt;
        }
        out.push_back(*price);
        log("   " + std::string(k->row) + " " + std::to_string(i + 1) + ": 采购成本 " + format_decimals(cost, 2) +
            " + 物流附加 " + format_decimals(extra, 2) + " = 总成本 " + format_decimals(std::max(0.0, cost + extra), 2) +
            " → 填价 " + format_decimals(*price, 2) + " （利润率" + num_text(profit) + "% 平台" + num_text(fee) +
            "% 损耗" + num_text(loss) + "% 分母=" + format_decimals(denominator, 4) + "）");
    }
    return out;
}

std::optional<std::vector<double>> RetailPriceCalculator::compute_retail_prices_from_collected(const Json& collected) {
    if (!collected.is_array() || collected.empty()) return std::nullopt;
    // The bases treat zero rows themselves (once).
    bool fixed = false;
    const auto bases = adjusted_bases(collected, false, std::nullopt, &fixed);
    if (!bases || bases->empty()) return std::nullopt;
    // The fixed flag carries over from the base step, so custom prices are not adjusted again by a
    // template tier. The mode flags are read from the same settings that the base step used.
    auto retail = apply_retail_price_formulas(*bases, is_self_template_shipping(), is_self_free_shipping(), fixed);
    if (!retail || retail->empty()) return std::nullopt;
    return sku::forward_fill_sku_series(Json(*retail), "零售价", in_.log);
}

// Accepts the stored codes as well as the Chinese labels for the retail base. Unknown and empty
// text both mean the collected base.
std::string RetailPriceCalculator::normalize_value_percentage_base(std::string_view raw) {
    const std::string t = text::to_lower(text::trim(raw));
    for (const char* w : {"retail", "售价", "calculated", "filled", "算出的售价", "零售价"})
        if (t == w) return "retail";
    return "collected";
}

std::optional<std::vector<double>> RetailPriceCalculator::cargo_value_base_prices(
    const Json& collected, const std::function<std::vector<double>()>& ensure_retail) {
    const bool tmpl = is_self_template_shipping();
    // Every mode other than self template shipping reads the free_ key, not just free shipping.
    const std::string key = tmpl ? "template_value_percentage_base" : "free_value_percentage_base";
    const std::string raw = in_.lookup ? in_.lookup(key) : bare_text(key);
    if (normalize_value_percentage_base(raw) == "retail") {
        std::vector<double> retail = ensure_retail ? ensure_retail() : std::vector<double>{};
        // A missing callback and an empty retail list are handled alike: a warning is logged and
        // the collected base is used, so the cargo value can still be worked out.
        if (!retail.empty()) {
            log("💰 货值基准: 算出的售价 × 百分比 (" + std::to_string(retail.size()) + " 个 SKU)");
            return retail;
        }
        log("⚠️ 货值基准选「算出的售价」但未找到零售价缓存，回退采集价基准", LogLevel::Warning);
    }
    std::optional<std::vector<double>> bases = effective_purchase_bases(collected);
    if (!bases) return std::nullopt;
    log("💰 货值基准: 采集价（调整后） × 百分比 (" + std::to_string(bases->size()) + " 个 SKU)");
    return bases;
}

}  // namespace quorrel::pricing
