/*
 * Reads tiered price settings from a flat JSON configuration and picks the tier that a collected
 * price falls into. Settings are looked up by built key names, with older untiered keys standing
 * in for the first tier. Loading builds the whole tier list, resolving chooses an index by the
 * upper bounds, and the adjustment step reads the chosen tier's words again so that a caller may
 * supply its own older keys. Bounds are not checked while loading; validation is a separate call
 * that reports the first problem.
 */
#include "pricing/price_tiers.h"

#include "foundation/config.h"
#include "foundation/text_util.h"
#include "pricing/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorrel::pricing {

namespace {

constexpr std::array<std::string_view, 3> FALLBACK_MODES = {"self", "full", "haituo"};
// Marks a bound that could not be read, so that it is not mistaken for a real 0.
constexpr double NO_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The trimmed text of a setting. Candidates are the prefixed key, then the key itself; each is
// looked for bare, then under the run's mode, then under every mode. The first key found ends
// the search: blank reads as blank text, null as absent.
std::optional<std::string> read_setting(const Json& config, std::string_view key, std::string_view mode_key,
                                        std::string_view prefix) {
    if (!config.is_object()) return std::nullopt;
    std::vector<std::string> candidates;
    // A key that already carries the prefix is not prefixed twice, and an empty prefix leaves just
    // the key itself.
    if (!key.starts_with(prefix)) candidates.push_back(std::string(prefix) + std::string(key));
    candidates.emplace_back(key);
    auto found = [&](const std::string& name) -> const Json* {
        auto it = config.find(name);
        return it == config.end() ? nullptr : &*it;
    };
    auto value_of = [](const Json* v) -> std::optional<std::string> {
        // A null ends the search too: the caller falls back to its default even if a later
        // candidate holds a value.
        if (v->is_null()) return std::nullopt;
        return text::trim(json::to_text(*v));
    };
    for (const auto& c : candidates)
        if (const Json* v = found(c)) return value_of(v);
    if (!mode_key.empty()) {
        for (const auto& c : candidates)
            if (const Json* v = found(std::string(mode_key) + "__" + c)) return value_of(v);
    }
    for (std::string_view mode : FALLBACK_MODES)
        for (const auto& c : candidates)
            if (const Json* v = found(std::string(mode) + "__" + c)) return value_of(v);
    return std::nullopt;
}

double decimal_or(const std::optional<std::string>& text, double fallback) {
    if (!text) return fallback;
    return config::parse_config_float(Json(*text), fallback);
}

// Missing and empty count alike; since read_setting trims, a value of only spaces is blank as
// well.
bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

// The defaults are kept as text and parsed on use; a name not in the table gives 0.
double calc_default(std::string_view param) {
    for (const auto& [name, value] : TIER_CALC_DEFAULTS)
        if (name == param) return config::parse_config_float(Json(std::string(value)), 0.0);
    return 0.0;
}

std::string adjust_default(std::string_view param) {
    for (const auto& [name, value] : TIER_ADJUST_DEFAULTS)
        if (name == param) return std::string(value);
    return "";
}

double tier_rate(const Json& config, std::string_view mode_key, std::string_view prefix, int i, int count,
                 std::string_view param) {
    const double d = calc_default(param);
    const double flat = decimal_or(read_setting(config, _legacy_param_key(param, prefix), mode_key, prefix), d);
    if (count <= 1) return flat;
    // Only the first tier inherits the untiered setting. With an untiered profit_rate of 20, three
    // tiers and no tier keys, tier 1 gets 20 while tiers 2 and 3 get the built-in default.
    const double fallback = i == 1 ? flat : d;
    const auto tier_text = read_setting(config, _tier_param_key(i, param, prefix), mode_key, prefix);
    if (blank(tier_text)) return fallback;
    return decimal_or(tier_text, fallback);
}

std::string_view legacy_key_of(const LegacyAdjustKeys& keys, std::string_view param) {
    if (param == "adjust_type") return keys.adjust_type;
    if (param == "adjust_value") return keys.adjust_value;
    // Any other name ends up here; the one caller asks only for type and direction and reads the
    // value key directly.
    return keys.adjust_direction;
}

// Holds the words as configured; the direction gets its meaning only in is_subtract_direction.
struct AdjustParams {
    std::string type;
    double value = 0;
    std::string direction;
};

AdjustParams _read_tier_adjust_params(const Json& config, std::string_view mode_key, std::string_view prefix, int i,
                                      int count, const std::optional<LegacyAdjustKeys>& legacy) {
    auto word = [&](std::string_view param) {
        const std::string def = adjust_default(param);
        auto flat = [&]() -> std::string {
            if (!legacy) return def;
            // The default replaces only a missing or null setting. A blank one stays blank, which
            // later reads as a fixed amount for the type and as adding for the direction.
            return read_setting(config, legacy_key_of(*legacy, param), mode_key, prefix).value_or(def);
        };
        if (count <= 1) return flat();
        const auto tier_text = read_setting(config, _tier_param_key(i, param, prefix), mode_key, prefix);
        if (!blank(tier_text)) return *tier_text;
        return i == 1 ? flat() : def;
    };
    AdjustParams p;
    p.type = word("adjust_type");
    p.direction = word("adjust_direction");
    // The amount has its own path because it is a number: without older keys, or with unreadable
    // text, it is 0, which leaves the price as it is.
    auto flat_value = [&]() {
        if (!legacy) return 0.0;
        return decimal_or(read_setting(config, legacy->adjust_value, mode_key, prefix), 0.0);
    };
    if (count <= 1) {
        p.value = flat_value();
    } else {
        const auto tier_text = read_setting(config, _tier_param_key(i, "adjust_value", prefix), mode_key, prefix);
        // Text that is present but unreadable gives 0 and does not fall back to the untiered
        // amount; only blank text does, and only in tier 1.
        if (!blank(tier_text)) p.value = decimal_or(tier_text, 0.0);
        else p.value = i == 1 ? flat_value() : 0.0;
    }
    return p;
}

}  // namespace

// A prefix without an entry gives none, and the untiered adjustment settings are then not read at
// all.
std::optional<LegacyAdjustKeys> legacy_adjust_keys(std::string_view prefix) {
    for (const auto& [p, keys] : SMT_ADJUST_LEGACY_BY_CALC_PREFIX)
        if (p == prefix) return keys;
    return std::nullopt;
}

std::string PriceCalcTier::_fmt_bound(double bound) {
    const double whole = std::round(bound);
    char buf[64];
    // Whole numbers lose their decimals, so 50.0 gives "50" and 49.5 stays "49.5"; a negative zero
    // is printed as "0". Other values keep six significant digits: 1234.567 gives "1234.57".
    if (std::fabs(bound - whole) < 1e-9) std::snprintf(buf, sizeof buf, "%.0f", whole == 0 ? 0.0 : whole);
    else std::snprintf(buf, sizeof buf, "%g", bound);
    return buf;
}

std::string PriceCalcTier::label() const {
    const std::string i = std::to_string(index);
    if (!max_collected) return "第" + i + "档(其余采集价)";
    return "第" + i + "档(采集价≤" + _fmt_bound(*max_collected) + ")";
}

// Rates are percentages. Commissions of 5 and 10 with a profit rate of 25 give 0.6, and a discount
// of 20 gives 0.8. The first value reaches zero when its three rates add up to 100, so check it
// before dividing.
std::pair<double, double> PriceCalcTier::denominators() const {
    return {1.0 - platform_commission / 100.0 - alliance_commission / 100.0 - profit_rate / 100.0,
            1.0 - discount / 100.0};
}

std::string _tier_count_key(std::string_view prefix) { return std::string(prefix) + "price_tier_count"; }
std::string _tier_param_key(int i, std::string_view param, std::string_view prefix) {
    // With an empty prefix, tier 2 and "profit_rate" this gives "price_tier_2_profit_rate".
    return std::string(prefix) + "price_tier_" + std::to_string(i) + "_" + std::string(param);
}
std::string _tier_max_key(int i, std::string_view prefix) { return _tier_param_key(i, "max", prefix); }
std::string _legacy_param_key(std::string_view param, std::string_view prefix) {
    // The untiered discount key has a different ending from the tier keys, which use plain
    // "discount".
    if (param == "discount") return std::string(prefix) + "discount_rate";
    return std::string(prefix) + std::string(param);
}

int get_price_tier_count(const Json& config, std::string_view mode_key, std::string_view prefix) {
    const std::string text = read_setting(config, _tier_count_key(prefix), mode_key, prefix).value_or("");
    long long n = 1;
    std::string_view sv = text;
    if (!sv.empty() && sv.front() == '+') sv.remove_prefix(1);
    long long parsed = 0;
    auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), parsed);
    // The whole text must be an integer: "3" and "+3" give 3, while "3.0", words and numbers too
    // large for the type leave n at 1. The plus sign is removed beforehand because from_chars does
    // not accept it, and the last test rejects "+-3".
    if (!sv.empty() && ec == std::errc() && end == sv.data() + sv.size() && !(text.front() == '+' && sv.front() == '-'))
        n = parsed;
    // The result is at least 1, so "0" and "-2" both mean a single tier; load_price_tiers relies
    // on this to return a non-empty list.
    return static_cast<int>(std::clamp<long long>(n, 1, MAX_PRICE_TIERS));
}

bool is_multi_tier_enabled(const Json& config, std::string_view mode_key, std::string_view prefix) {
    return get_price_tier_count(config, mode_key, prefix) > 1;
}

// Case and outer spaces are ignored; every other word, blank included, means adding.
bool is_subtract_direction(std::string_view direction) {
    const std::string d = text::to_lower(text::trim(direction));
    return d == "subtract" || d == "sub" || d == "minus" || d == "dec" || d == "减少";
}

double apply_collected_price_adjust(const Json& collected_price, std::string_view adjust_type, double adjust_value,
                                    bool subtract) {
    // A price that cannot be read counts as 0, so a fixed addition of 5 then gives 5.
    const double price = to_decimal(collected_price).value_or(0.0);
    std::string type = text::to_lower(text::trim(adjust_type));
    if (type.empty()) type = "fixed";
    double out = 0;
    // A price of 200 less 10 percent gives 180. Any type other than "percent" is treated as a
    // fixed amount.
    if (type == "percent") out = price * (subtract ? 1.0 - adjust_value / 100.0 : 1.0 + adjust_value / 100.0);
    else out = subtract ? price - adjust_value : price + adjust_value;
    // A reduction larger than the price stops at 0: 3 less a fixed 5 gives 0, not -2.
    return round_decimals(std::max(0.0, out), 2);
}

std::vector<PriceCalcTier> load_price_tiers(const Json& config, std::string_view mode_key, std::string_view prefix) {
    const int count = get_price_tier_count(config, mode_key, prefix);
    const auto legacy = legacy_adjust_keys(prefix);
    std::vector<PriceCalcTier> tiers;
    for (int i = 1; i <= count; ++i) {
        PriceCalcTier t;
        t.index = i;
        // The last tier gets no upper bound, and with a count of 1 that is the only tier.
        if (i < count) {
            auto text = read_setting(config, _tier_max_key(i, prefix), mode_key, prefix);
            // Presets fill in only for blank text. Unreadable text leaves the bound empty, so that
            // validate_tier_bounds can report it instead of a preset hiding the mistake.
            if (blank(text) && i <= static_cast<int>(DEFAULT_TIER_MAX_PRESETS.size()))
                text = std::string(DEFAULT_TIER_MAX_PRESETS[static_cast<std::size_t>(i - 1)]);
            const double bound = decimal_or(text, NO_NUMBER);
            if (!std::isnan(bound)) t.max_collected = bound;
        }
        t.platform_commission = tier_rate(config, mode_key, prefix, i, count, "platform_commission");
        t.alliance_commission = tier_rate(config, mode_key, prefix, i, count, "alliance_commission");
        t.profit_rate = tier_rate(config, mode_key, prefix, i, count, "profit_rate");
        t.discount = tier_rate(config, mode_key, prefix, i, count, "discount");
        AdjustParams a = _read_tier_adjust_params(config, mode_key, prefix, i, count, legacy);
        t.adjust_type = a.type;
        t.adjust_value = a.value;
        t.adjust_direction = a.direction;
        tiers.push_back(std::move(t));
    }
    return tiers;
}

std::size_t resolve_tier_index(const Json& collected_price, const std::vector<PriceCalcTier>& tiers) {
    if (tiers.size() <= 1) return 0;
    const auto price = to_decimal(collected_price);
    // Without a readable price the first tier is used.
    if (!price) return 0;
    const double inf = std::numeric_limits<double>::infinity();
    // A tier without a bound takes every finite price that reaches it, so the tiers after it are
    // not chosen.
    auto bound = [&](std::size_t k) { return tiers[k].max_collected.value_or(inf); };
    // The first bound is inclusive and the middle ones are exclusive. With three tiers bounded at
    // 10 and 50, a price of 10 gives index 0, 30 gives 1 and 50 gives 2. The search takes the
    // first match and so expects rising bounds.
    if (*price <= bound(0)) return 0;
    for (std::size_t k = 1; k + 1 < tiers.size(); ++k)
        if (*price < bound(k)) return k;
    return tiers.size() - 1;
}

std::pair<PriceCalcTier, int> resolve_tier_for_collected_price(const Json& config, const Json& collected_price,
                                                               std::string_view mode_key, std::string_view prefix) {
    const auto tiers = load_price_tiers(config, mode_key, prefix);
    const std::size_t k = resolve_tier_index(collected_price, tiers);
    // The second value is the tier number counted from 1, as used in the setting keys.
    return {tiers[k], static_cast<int>(k) + 1};
}

TierAdjust resolve_tier_adjust_for_collected_price(const Json& config, const Json& collected_price,
                                                   std::string_view mode_key, std::string_view prefix,
                                                   const std::optional<LegacyAdjustKeys>& legacy_adjust) {
    const int count = get_price_tier_count(config, mode_key, prefix);
    auto [tier, number] = resolve_tier_for_collected_price(config, collected_price, mode_key, prefix);
    // Keys passed by the caller take precedence over those tied to the prefix. The tier from the
    // loader knows only the latter, which is why its adjustment is read again and overwritten
    // below.
    const auto legacy = legacy_adjust ? legacy_adjust : legacy_adjust_keys(prefix);
    const AdjustParams a = _read_tier_adjust_params(config, mode_key, prefix, number, count, legacy);
    TierAdjust out;
    out.adjust_type = a.type;
    out.adjust_value = a.value;
    out.subtract = is_subtract_direction(a.direction);
    tier.adjust_type = a.type;
    tier.adjust_value = a.value;
    // Here the direction is reduced to one of two words, whereas load_price_tiers leaves it as
    // configured.
    tier.adjust_direction = out.subtract ? "subtract" : "add";
    out.tier = std::move(tier);
    out.tier_number = number;
    return out;
}

std::string tier_range_description(const std::vector<PriceCalcTier>& tiers, std::ptrdiff_t tier_index) {
    // The index is signed so that a negative "not found" value gives empty text instead of
    // wrapping to a huge number.
    if (tiers.empty() || tier_index < 0 || tier_index >= static_cast<std::ptrdiff_t>(tiers.size())) return "";
    if (tiers.size() == 1) return "单档（全部采集价）";
    const auto k = static_cast<std::size_t>(tier_index);
    const auto& bound = tiers[k].max_collected;
    if (k == 0) return bound ? "采集价 ≤ " + PriceCalcTier::_fmt_bound(*bound) : "全部采集价";
    const auto& prev = tiers[k - 1].max_collected;
    if (k + 1 == tiers.size()) return prev ? "采集价 ≥ " + PriceCalcTier::_fmt_bound(*prev) : "其余采集价";
    // If the tier before has no bound, the lower end is shown as 0.
    const std::string lower = PriceCalcTier::_fmt_bound(prev.value_or(0.0));
    if (!bound) return "采集价 > " + lower;
    return "采集价 > " + lower + " 且 < " + PriceCalcTier::_fmt_bound(*bound);
}

std::optional<std::string> validate_tier_bounds(const Json& config, std::string_view mode_key,
                                                std::string_view prefix) {
    const auto tiers = load_price_tiers(config, mode_key, prefix);
    if (tiers.size() <= 1) return std::nullopt;
    // Skips the last tier, which has no bound by design, and returns at the first problem, so a
    // later one shows only after the earlier is corrected.
    for (std::size_t k = 0; k + 1 < tiers.size(); ++k) {
        const std::string i = std::to_string(k + 1);
        const auto& bound = tiers[k].max_collected;
        if (!bound) return "第" + i + "档缺少采集价上限";
        if (*bound <= 0) return "第" + i + "档上限须大于 0";
        // Bounds must rise strictly: 10 followed by 10 is refused, since no price could fall into
        // the second tier.
        if (k > 0 && tiers[k - 1].max_collected && *bound <= *tiers[k - 1].max_collected)
            return "第" + i + "档上限须大于第" + std::to_string(k) + "档";
    }
    return std::nullopt;
}

}  // namespace quorrel::pricing
