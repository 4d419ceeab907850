#pragma once
// Russian standard-logistics fees of free-shipping prices: the fee of a parcel, tiered from a
// channel's parameters or linear from the user's registration fee and rate, the free-shipping
// list price of a goods price plus a fee, and the calibration of a channel's tiered parameters
// against the shipping-price lookup service (nine sampled weights, straight lines fitted through
// pairs of them), cached per channel for three days in wuyou_ru_calibration.json.
//
// The cache file is the only state. Its writer holds an advisory lock over the whole
// read-modify-write and replaces the file atomically, so that programs on other browser ports
// keep each other's channels and a failed write leaves the old file.
#include "foundation/json_util.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::pricing {

// ---- Channels ----

struct WuyouChannel {
    std::string_view label;
    std::string_view value;
};
struct WuyouChannelGroup {
    std::string_view group;
    std::array<WuyouChannel, 5> channels;
    std::size_t count;
};
inline constexpr std::array<WuyouChannelGroup, 3> WUYOU_TIER_CHANNEL_GROUPS = {{
    {"普货",
     {{{"全部", "_普货-售价2美元以下"},
       {"售价2-5美金", "_普货-售价2-5美元"},
       {"售价5-8美金", "_普货-售价5-8美元"},
       {"售价8-10美金", "_普货-售价8-10美元"},
       {"售价10美金以上", "_普货-售价10美元以上"}}},
     5},
    {"含电",
     {{{"全部", "_内置电池-售价2美元以下"},
       {"售价2-5美金", "_内置电池-售价2-5美元"},
       {"售价5-8美金", "_内置电池-售价5-8美元"},
       {"售价8美金以上", "_内置电池-售价8美元以上"},
       {"", ""}}},
     4},
    {"液体粉末膏状",
     {{{"全部", "_液体粉末膏状（非油类胶类）2美元以下"},
       {"售价2-5美金", "_液体粉末膏状（非油类胶类）2-5美元"},
       {"售价5美金以上", "_液体粉末膏状（非油类胶类）5美元以上"},
       {"", ""},
       {"", ""}}},
     3},
}};
// ("{group} · {label}", channel value) in table order.
const std::vector<std::pair<std::string, std::string>>& WUYOU_TIER_CHANNEL_OPTIONS();
// The 12 channel values.
const std::set<std::string, std::less<>>& WUYOU_TIER_CHANNEL_API_VALUES();

inline constexpr std::string_view WUYOU_CALIBRATE_DEFAULT_CHANNEL = "_普货-售价2美元以下";
inline constexpr std::string_view WUYOU_TIER_CHANNEL_DEFAULT = WUYOU_CALIBRATE_DEFAULT_CHANNEL;

// Channel values of earlier versions -> current values.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> WUYOU_TIER_CHANNEL_LEGACY_MAP = {{
    {"_含电类-售价2美元以下", "_内置电池-售价2美元以下"},
    {"_含电-售价2美元以下", "_内置电池-售价2美元以下"},
    {"_含电类-售价2-5美元", "_内置电池-售价2-5美元"},
    {"_含电-售价2-5美元", "_内置电池-售价2-5美元"},
    {"_含电类-售价5-8美元", "_内置电池-售价5-8美元"},
    {"_含电-售价5-8美元", "_内置电池-售价5-8美元"},
    {"_含电类-售价8美元以上", "_内置电池-售价8美元以上"},
    {"_含电-售价8美元以上", "_内置电池-售价8美元以上"},
    {"_液体粉末膏状（非化妆品类）2美元以下", "_液体粉末膏状（非油类胶类）2美元以下"},
    {"_液体粉末膏状（非化妆品类）2-5美元", "_液体粉末膏状（非油类胶类）2-5美元"},
    {"_液体粉末膏状（非化妆品类）5美元以上", "_液体粉末膏状（非油类胶类）5美元以上"},
}};

inline constexpr std::string_view WUYOU_LOGISTICS_STANDARD = "无忧物流-标准";
inline constexpr std::string_view WUYOU_LOGISTICS_SPECIAL_STANDARD = "无忧物流-特货标准";

// ---- Fee tables ----

struct WuyouSegment {
    double max_g = 0;     // upper bound in grams
    double reg = 0;       // registration fee, CNY
    double rate = 0;      // CNY per kg
    bool operator==(const WuyouSegment&) const = default;
};
inline constexpr std::array<WuyouSegment, 3> WUYOU_RU_TIERED_SEGMENTS = {{
    {150, 17.0, 81.0}, {300, 19.0, 81.0}, {2000, 20.0, 83.0}}};
inline constexpr std::array<WuyouSegment, 3> WUYOU_RU_BATTERY_TIERED_SEGMENTS = {{
    {150, 16.99, 86.6}, {300, 19.0, 86.5}, {2000, 20.0, 90.0}}};
inline constexpr std::array<WuyouSegment, 3> WUYOU_RU_LIQUID_TIERED_SEGMENTS = {{
    {150, 16.99, 86.6}, {300, 19.0, 86.5}, {2000, 20.0, 90.0}}};
inline constexpr double WUYOU_RU_HEAVY_REGISTRATION_FEE_CNY = 23.0;
inline constexpr double WUYOU_RU_HEAVY_RATE_CNY_PER_KG = 148.0;
inline constexpr double WUYOU_RU_HEAVY_MIN_CHARGEABLE_KG = 2.5;
inline constexpr double WUYOU_STANDARD_REGISTRATION_FEE_CNY = 20.0;
inline constexpr double WUYOU_STANDARD_RATE_CNY_PER_KG = 83.0;

// ---- Other constants ----

inline constexpr std::string_view WUYOU_CALIBRATE_API_PATH = "/API/AEMsg.asmx/ViewChannelPrice";
inline constexpr std::string_view WUYOU_CALIBRATION_FILENAME = "wuyou_ru_calibration.json";
inline constexpr int WUYOU_CALIBRATE_INTERVAL_DAYS = 3;
inline constexpr std::string_view FREE_WUYOU_TIER_CHANNEL = "free_wuyou_tier_channel";
inline constexpr std::string_view FREE_PRICE_FORMULA_SHIPPING_IN_MARGIN = "shipping_in_margin";
inline constexpr std::string_view FREE_PRICE_FORMULA_DEFAULT = FREE_PRICE_FORMULA_SHIPPING_IN_MARGIN;
inline constexpr std::string_view FREE_PRICE_FORMULA_SHIPPING_COMMISSION_ONLY = "shipping_commission_only";
inline constexpr std::string_view FREE_WUYOU_FEE_MODE_TIERED = "tiered";
inline constexpr std::string_view FREE_WUYOU_FEE_MODE_DEFAULT = FREE_WUYOU_FEE_MODE_TIERED;
inline constexpr std::string_view FREE_WUYOU_FEE_MODE_LINEAR = "linear";
// The lookup endpoint: the installation's WUYOU_CALIBRATE_CONFIG.base_url plus the fixed path;
// empty when the installation names no host.
std::string WUYOU_CALIBRATE_API_URL();

// ---- The tiered parameters of one channel ----

struct WuyouRuCalibration {
    std::vector<WuyouSegment> segments;  // ascending bounds
    std::optional<double> heavy_reg;     // absent: WUYOU_RU_HEAVY_REGISTRATION_FEE_CNY
    std::optional<double> heavy_rate;    // absent: WUYOU_RU_HEAVY_RATE_CNY_PER_KG
    std::optional<double> heavy_min_kg;  // absent: WUYOU_RU_HEAVY_MIN_CHARGEABLE_KG
    std::string source;                  // "api", "builtin" or "cache"
    std::string calibrated_at;           // local "%Y-%m-%d %H:%M:%S"; empty for built-in records
    std::string channel;
    std::string logistics_product;       // not stored
    std::optional<double> sample_500g;   // not stored

    // The record as a string-keyed map (how it travels in a run configuration).
    Json to_json() const;
    // A record from that map; none unless it holds a non-empty list of segment rows of three
    // numbers each.
    static std::optional<WuyouRuCalibration> from_json(const Json& value);
    bool operator==(const WuyouRuCalibration&) const = default;
};

// Where the cache lives, the clock, and how the lookup is reached. Defaults: the data folder,
// the system clock, the installation's endpoint and the system's certificate store.
struct WuyouEnv {
    std::filesystem::path cache_file;
    std::function<std::chrono::system_clock::time_point()> now;
    std::string api_url;
    std::filesystem::path ca_bundle;
    std::chrono::milliseconds timeout{25000};
    // Checked before every lookup; a calibration that sees it true fails and writes nothing.
    std::function<bool()> stopped;
};

// A number, or the message of why there is none.
struct MoneyResult {
    std::optional<double> value;
    std::string error;
};

WuyouRuCalibration _builtin_wuyou_ru_params();
std::filesystem::path get_wuyou_calibration_path();
// free_wuyou_tier_channel through the legacy map; anything but the 12 channels gives the default.
std::string resolve_wuyou_tier_channel(const Json& config);
bool _is_wuyou_battery_channel(std::string_view channel);
bool _is_wuyou_liquid_channel(std::string_view channel);
std::string _wuyou_logistics_product_for_channel(std::string_view channel);
WuyouRuCalibration _wuyou_channel_builtin(std::string_view channel);
WuyouRuCalibration _parse_wuyou_channel_params(const Json& data, std::string_view channel,
                                               const std::optional<WuyouRuCalibration>& builtin = std::nullopt);
Json _load_wuyou_calibration_file(const WuyouEnv& env = {});
Json _migrate_wuyou_calibration_store(const Json& data);
WuyouRuCalibration load_wuyou_ru_calibration(std::string_view channel, const WuyouEnv& env = {});
std::optional<std::chrono::system_clock::time_point> parse_wuyou_calibrated_at(std::string_view raw);
bool wuyou_ru_calibration_is_fresh(const std::optional<WuyouRuCalibration>& params,
                                   std::optional<int> interval_days, std::string_view channel,
                                   const WuyouEnv& env = {});
// Writes the record's channel entry; the error text when the file could not be written (the old
// file then stays as it was).
std::optional<std::string> save_wuyou_ru_calibration(const WuyouRuCalibration& params, const WuyouEnv& env = {});
WuyouRuCalibration get_wuyou_ru_tier_params(const Json& config, const WuyouEnv& env = {});
double calculate_wuyou_standard_shipping_cny_tiered(double weight_kg,
                                                    const std::optional<WuyouRuCalibration>& params = std::nullopt);
double calculate_wuyou_standard_shipping_cny(double weight_kg,
                                             std::optional<double> registration_fee = std::nullopt,
                                             std::optional<double> rate_per_kg = std::nullopt);
std::pair<double, double> resolve_wuyou_shipping_fees(const Json& config);
std::string resolve_wuyou_fee_mode(const Json& config);
std::string resolve_free_price_formula(const Json& config);
double resolve_wuyou_shipping_fee_cny(double weight_kg, const Json& config, const WuyouEnv& env = {});
std::string _fix_mojibake_text(std::string_view s);
// One lookup of the channel's Russian price at a weight in whole grams.
MoneyResult _fetch_wuyou_standard_ru_price(int weight_g, std::string_view channel, const WuyouEnv& env = {});
// (registration, rate) of the line through two samples, 4 decimals each; none for equal weights.
std::optional<std::pair<double, double>> _fit_linear_reg_rate(double w1_g, double p1, double w2_g, double p2);

struct CalibrationResult {
    bool ok = false;
    std::string message;
    std::optional<WuyouRuCalibration> params;
};
CalibrationResult calibrate_wuyou_ru_shipping_from_api(std::string_view channel, const WuyouEnv& env = {});

// The free-shipping list price (rates as fractions); the message when a denominator is not
// positive.
MoneyResult calculate_free_shipping_final_price(double purchase_price, double shipping_fee, double profit_rate,
                                                double platform_rate, double alliance_rate, double discount_rate,
                                                std::string_view formula = FREE_PRICE_FORMULA_DEFAULT);

// The multipart body of one lookup and its boundary token.
inline constexpr std::string_view WUYOU_FORM_BOUNDARY = "----QuorrelFormBoundaryRuPrice";
std::string wuyou_lookup_body(int weight_g, std::string_view channel);

}  // namespace quorrel::pricing
