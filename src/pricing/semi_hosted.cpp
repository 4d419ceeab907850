/*
 * Computes semi-hosted prices row by row and interprets a few related text values. The choice
 * settings are read first, with the template settings behind them. The price run checks and loads
 * the tiers, settles the adjustment, builds the rows and then turns each row's base into a price
 * by its tier's discount and shares. A row that can't be priced ends the run without a result. The
 * functions at the end work on plain text and keep no state between calls.
 */
#include "pricing/semi_hosted.h"
#include "sku/fixed_price_rows.h"
#include "sku/sku_price_rows.h"

#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "foundation/text_util.h"
#include "pricing/money.h"
#include "pricing/price_tiers.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace quorrel::pricing {

using engine::LogLevel;

// Blank text counts as unset at both levels, so a cleared choice setting falls through to the main
// one and then to the fallback. Without a lookup the fallback is the answer.
std::string ChoiceSettings::or_main(std::string_view choice_key, std::string_view main_key,
                                    std::string_view fallback) const {
    std::string v = lookup ? text::trim(lookup(choice_key)) : "";
    if (!v.empty()) return v;
    v = lookup ? text::trim(lookup(main_key)) : "";
    return v.empty() ? std::string(fallback) : v;
}

ChoiceFixedPrices ChoiceSettings::fixed_price_lists() const {
    const auto filled = [this](const std::string& key) {
        return sku::filled_fixed_price(Json(lookup ? text::trim(lookup(key)) : ""), read_fixed_price);
    };
    const auto count = [this](std::string_view prefix) {
        return sku::fixed_price_row_count(lookup ? lookup(std::string(prefix) + "fixed_price_sku_count") : "");
    };
    // The semi-hosted page shows its rows up to its count. The freight template's page shows its
    // rows and its remaining price only under its own type 自定义价格 (fixed_price), up to its count.
    const int rows = count("choice_");
    const bool template_shown = text::to_lower(lookup ? text::trim(lookup("template_price_adjust_type")) : "") == "fixed_price";
    const int main_rows = template_shown ? count("template_") : 0;
    ChoiceFixedPrices out;
    // Runs over the longer of the two counts. With 2 choice rows and 3 shown template rows, rows 1
    // and 2 prefer the choice price and row 3 can only come from the template. Unfilled rows are
    // stored as empty entries, which keeps row numbers and list positions in step.
    for (int i = 1; i <= std::max(rows, main_rows); ++i) {
        std::optional<double> v;
        if (i <= rows) v = filled("choice_fixed_price_sku_" + std::to_string(i));
        if (!v && i <= main_rows) v = filled("template_fixed_price_sku_" + std::to_string(i));
        out.rows.push_back(v);
    }
    out.remaining = filled("choice_fixed_price_remaining");
    if (!out.remaining && template_shown) out.remaining = filled("template_fixed_price_remaining");
    return out;
}

std::optional<std::vector<double>> compute_choice_semi_hosted_prices(const Json& collected, const ChoiceSettings& s,
                                                                     const PriceLog& log) {
    const auto say = [&](const std::string& line, LogLevel level = LogLevel::Info) {
        if (log) log(line, level);
    };
    // The conditional mixes an existing object with a temporary and so yields a value; binding it
    // to a const reference keeps that value alive until the function ends.
    const Json& config = s.config ? *s.config : Json::object();
    if (auto err = validate_tier_bounds(config, s.mode_key, CHOICE_TEMPLATE_PREFIX)) {
        say("❌ 多档价格配置无效(choice_template_): " + *err, LogLevel::Error);
        return std::nullopt;
    }
    const std::vector<PriceCalcTier> tiers = load_price_tiers(config, s.mode_key, CHOICE_TEMPLATE_PREFIX);
    const bool multi = tiers.size() > 1;
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        const PriceCalcTier& t = tiers[i];
        std::string line = "  半托管 " + t.label() + " · " + tier_range_description(tiers, static_cast<std::ptrdiff_t>(i));
        if (multi)
            line += " · 调整" + t.adjust_type + "/" + num_text(t.adjust_value) + "/" +
                    (is_subtract_direction(t.adjust_direction) ? "减" : "增");
        line += " · 平台" + num_text(t.platform_commission) + "% 联盟" + num_text(t.alliance_commission) + "% 利润" +
                num_text(t.profit_rate) + "% 折扣" + num_text(t.discount) + "%";
        say(line);
    }

    const std::string type = text::to_lower(s.or_main("choice_price_adjust_type", "template_price_adjust_type", "fixed"));
    // A value that is not a number counts as 0 here without a warning, which leaves the price
    // unadjusted.
    const double value =
        to_decimal(Json(s.or_main("choice_price_adjust_value", "template_price_adjust_value", "0"))).value_or(0.0);
    const bool subtract =
        is_subtract_direction(s.or_main("choice_price_adjust_direction", "template_price_adjust_direction", "add"));
    const bool fixed_price = type == "fixed_price";

    std::vector<double> rows;
    ChoiceFixedPrices configured;
    // With custom prices the collected values only decide how many rows there are. Unreadable
    // entries still add a row, so that later rows keep their position, and the zero-row treatment
    // is skipped.
    if (fixed_price) {
        if (collected.is_array())
            for (const Json& v : collected) rows.push_back(to_decimal(v).value_or(0.0));
        configured = s.fixed_price_lists();
    } else {
        const auto bare = [&config](const char* key) {
            return config.is_object() && config.contains(key) ? config[key] : Json();
        };
        rows = sku::preprocess_zero_price_rows(collected, "半托管采集价", json::to_text(bare("sku_zero_price_fill_mode")),
                                              bare("sku_zero_price_custom"), log);
    }

    std::vector<double> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double p = rows[i];
        const std::string n = std::to_string(i + 1);
        double base = p;
        std::optional<PriceCalcTier> tier;
        if (fixed_price) {
            const std::optional<double> price = configured.for_row(i);
            if (!price) {
                say(sku::unfilled_fixed_price_line("半托管", i + 1), LogLevel::Error);
                return std::nullopt;
            }
            base = *price;
            say("   半托管 SKU" + n + " 自定义价格基准: " + num_text(base));
            // The custom price itself picks the tier, and no tier adjustment is applied to it.
            if (!tiers.empty()) tier = tiers[resolve_tier_index(Json(base), tiers)];
        } else if (multi) {
            // The tier is found by the collected price and kept after the adjustment, even if the
            // adjusted price would fall into another tier's range. Its number counts from 1, hence
            // the minus 1 for the range text.
            const TierAdjust ta = resolve_tier_adjust_for_collected_price(config, Json(p), s.mode_key, CHOICE_TEMPLATE_PREFIX);
            base = apply_collected_price_adjust(Json(p), ta.adjust_type, ta.adjust_value, ta.subtract);
            tier = ta.tier;
            say("   半托管 SKU" + n + " 第" + std::to_string(ta.tier_number) + "档 · " +
                tier_range_description(tiers, ta.tier_number - 1) + " · 采集" + num_text(p) + "→调整" + num_text(base));
        } else {
            // Any type other than percent is taken as an amount. For a price of 20 and a value of
            // 10, percent gives 22 or 18 and an amount gives 30 or 10. A negative result is raised
            // to 0 below.
            const double adjusted = type == "percent" ? (subtract ? p * (1 - value / 100) : p * (1 + value / 100))
                                                      : (subtract ? p - value : p + value);
            base = round_decimals(std::max(0.0, adjusted), 2);
            if (!tiers.empty()) tier = tiers[resolve_tier_index(Json(base), tiers)];
        }
        // Without a tier there are no rates to apply, so the rounded base is the price.
        if (!tier) {
            out.push_back(round_decimals(std::max(0.0, base), 2));
            continue;
        }
        const double den = 1 - tier->platform_commission / 100 - tier->alliance_commission / 100 - tier->profit_rate / 100;
        // Written as a negated comparison so that NaN is refused along with 0 and negative values.
        if (!(den > 0)) {
            say("❌ 半托管不包邮公式分母<=0", LogLevel::Error);
            return std::nullopt;
        }
        const double d = tier->discount;
        // A base of 20 with a 50% discount becomes 40, and shares of 20% in total then make it 50.
        // A discount of 100 or more is left out, as 100 would divide by zero.
        const double actual = d < 100 ? base / (1 - d / 100) : base;
        out.push_back(round_decimals(std::max(0.0, actual / den), 2));
    }
    return out;
}

std::vector<std::string> parse_choice_logistics_attrs(const std::string& value) {
    // std::regex works on single bytes here, so the full-width separators must be alternatives; in
    // a bracket set their bytes would match one by one and could cut other characters apart. The +
    // joins neighbouring separators.
    static const std::regex sep("(,|，|;|；|\\||\\r|\\n)+");
    std::vector<std::string> out;
    // The index -1 yields the text between the separators. Blank parts are dropped, so "a,，b| c"
    // gives a, b and c.
    for (std::sregex_token_iterator it(value.begin(), value.end(), sep, -1), end; it != end; ++it) {
        const std::string part = text::trim(it->str());
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

bool original_box_selection_matches(const std::string& shown, bool want_yes) {
    const std::string cur = text::trim(shown);
    // An empty field or a placeholder means nothing is chosen yet, so it matches neither answer.
    if (cur.empty() || cur == "请选择" || cur == "Please select") return false;
    const std::string target = want_yes ? "是" : "否";
    // The prefix test accepts an option that has more text after the answer word.
    return cur == target || cur.rfind(target, 0) == 0;
}

// Only "0" selects 否; anything else, blank text included, selects 是.
std::string original_box_target(const std::string& value) { return text::trim(value) == "0" ? "否" : "是"; }

int choice_finish_wait_seconds(const std::string& action_value) {
    const auto d = to_decimal(Json(text::trim(action_value)));
    if (!d) return 2;
    // The cap comes before the cast, because converting a double beyond the int range is
    // undefined. Fractions are cut and the wait is at least one second: "3.9" gives 3 and "0"
    // gives 1.
    return std::max(1, static_cast<int>(std::trunc(std::min(*d, 1e6))));
}

}  // namespace quorrel::pricing
