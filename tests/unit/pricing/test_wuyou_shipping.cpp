// Russian standard-logistics fees, free-shipping list prices, channels and the calibration
// cache file (no lookup service here; see the service test).
#include "foundation/json_util.h"
#include "pricing/wuyou_shipping.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

using namespace quorrel;
using namespace quorrel::pricing;
using quorrel::test::TempDir;

namespace {

// Checks the shipping price path from the bottom up: fee tables by weight, the list price built on
// a fee, the channel names that select a table, and the cache file that can replace the built-in
// tables with calibrated ones. The cache tests pass a WuyouEnv holding a temporary file and, where
// age matters, a settable clock, so no real cache or current time is involved. Calibrated records
// get a registration fee that differs from the built-in one, which lets a computed fee reveal its
// source. Several cache checks build on entries saved earlier in the same test, so their order
// matters.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 leaves it to mktime to find out whether daylight saving applies, so the result agrees
    // with the local wall-clock text in the records under any time zone.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Replaces the file's content byte for byte. The temporary stream closes at the end of the
// statement, so the text is on disk before the next load.
void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A built-in record dressed up as a calibrated one: 18.5 in the first segment is neither 17.0 nor
// 16.99, the built-in registration fees. An empty time leaves the stamping to the save.
WuyouRuCalibration api_record(const std::string& channel, const std::string& at) {
    WuyouRuCalibration r = _wuyou_channel_builtin(channel);
    r.segments[0].reg = 18.5;
    r.source = "api";
    r.calibrated_at = at;
    r.logistics_product.clear();
    return r;
}

}  // namespace

TEST(WuyouFees, TieredAndLinearFeeTables) {
    // A weight on a segment's bound still belongs to it: 0.15 kg costs 17 + 0.15 * 81 = 29.15, and
    // a hair more moves to the next segment, 19 + 0.15 * 81 = 31.15. Above 2 kg at least 2.5 kg
    // are charged, so 2.001 kg costs 23 + 2.5 * 148 = 393 and 3 kg costs 23 + 3 * 148 = 467. A
    // negative weight counts as 0.
    const std::vector<std::pair<double, double>> general = {
        {0, 17.00},    {0.05, 21.05}, {0.15, 29.15}, {0.1500001, 31.15}, {0.151, 31.23}, {0.2, 35.20},
        {0.5, 61.50},  {1, 103.00},   {2, 186.00},   {2.000001, 393.00}, {2.001, 393.00}, {2.6, 407.80},
        {3, 467.00},   {-1, 17.00},
    };
    for (const auto& [kg, fee] : general) EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny_tiered(kg), fee) << kg;
    const auto battery = _wuyou_channel_builtin("_内置电池-售价2-5美元");
    // The battery table has its own rates: 16.99 + 0.1 * 86.6 = 25.65, where the general one would
    // give 25.10.
    EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny_tiered(0.1, battery), 25.65);
    EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny_tiered(0.5, battery), 65.00);
    EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny_tiered(2, battery), 200.00);
    // A record without heavy values or segments falls back on the general constants.
    WuyouRuCalibration bare;
    EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny_tiered(2.001, bare), 393.00);

    EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny(0.5), 61.50);
    // The negative weight counts as 0, which leaves just the registration fee of 10.
    EXPECT_DOUBLE_EQ(calculate_wuyou_standard_shipping_cny(-2, 10, 50), 10.00);
    // Numbers are read with blanks trimmed, and each setting falls back by itself: the unreadable
    // rate becomes 83 while the given 15 stays.
    EXPECT_EQ(resolve_wuyou_shipping_fees({{"free_wuyou_registration_fee", " 15 "}, {"free_wuyou_rate_per_kg", "x"}}),
              (std::pair{15.0, 83.0}));
    const Json linear = {{"free_wuyou_fee_mode", " LINEAR "}, {"free_wuyou_registration_fee", "10"},
                         {"free_wuyou_rate_per_kg", "100"}};
    // 10 + 0.5 * 100 = 60. The tiered table would give 61.50, so this also shows that the mode is
    // recognised despite blanks and capitals.
    EXPECT_DOUBLE_EQ(resolve_wuyou_shipping_fee_cny(0.5, linear), 60.0);
    EXPECT_EQ(resolve_wuyou_fee_mode({{"free_wuyou_fee_mode", "other"}}), "tiered");
    EXPECT_EQ(resolve_free_price_formula({{"free_price_formula", " Shipping_Commission_Only"}}),
              "shipping_commission_only");
    EXPECT_EQ(resolve_free_price_formula(Json::object()), "shipping_in_margin");
}

TEST(WuyouFees, FreeShippingFinalPrice) {
    // The defaults of this helper are goods 10, shipping 25.10, profit 30 % and two commissions of
    // 8 %, so the full divisor is 0.54 and the one with commissions alone is 0.84.
    auto price = [](double discount, std::string_view formula) {
        return calculate_free_shipping_final_price(10, 25.10, 0.30, 0.08, 0.08, discount, formula).value;
    };
    // In the margin formula shipping carries the profit rate too: 35.10 / 0.54 / 0.5 = 130. In the
    // other it carries commissions only: (10 / 0.54 + 25.10 / 0.84) / 0.5 = 96.80.
    EXPECT_EQ(price(0.5, "shipping_in_margin"), 130.00);
    EXPECT_EQ(price(0.5, " SHIPPING_COMMISSION_ONLY "), 96.80);
    // A discount of 1 or more is left out, giving 35.10 / 0.54 = 65; an empty or unknown formula
    // name means shipping_in_margin.
    EXPECT_EQ(price(1.0, ""), 65.00);
    EXPECT_EQ(price(1.5, "unknown"), 65.00);
    // Commissions of 0.6 and 0.4 bring both divisors to 0; the goods divisor is reported first.
    const auto den1 = calculate_free_shipping_final_price(10, 5, 0, 0.6, 0.4, 0.5, "shipping_commission_only");
    EXPECT_FALSE(den1.value);
    EXPECT_EQ(den1.error, "公式分母1<=0，请检查利润率/平台佣金/联盟佣金");
    // The profit of -0.5 lifts the goods divisor to 0.5, so only the shipping divisor is 0 and its
    // own message can be reached.
    const auto den_ship = calculate_free_shipping_final_price(10, 5, -0.5, 0.6, 0.4, 0.5, "shipping_commission_only");
    EXPECT_EQ(den_ship.error, "运费佣金分母<=0，请检查平台/联盟佣金");
    // Negative goods prices and fees count as 0.
    EXPECT_EQ(calculate_free_shipping_final_price(-10, -5, 0, 0, 0, 0).value, 0.0);
}

TEST(WuyouChannels, ResolutionClassesAndProducts) {
    // Saved configs may carry other spellings of a channel, such as 含电 for 内置电池 or 一下 for 以下. They
    // must resolve to the listed name, because tables and cache entries are keyed by it. Blank and
    // null give the default channel.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"_含电-售价2-5美元", "_内置电池-售价2-5美元"},
        {"_含电类-售价8美元以上", "_内置电池-售价8美元以上"},
        {"_液体粉末膏状（非化妆品类）5美元以上", "_液体粉末膏状（非油类胶类）5美元以上"},
        {" _普货-售价5-8美元 ", "_普货-售价5-8美元"},
        {"_普货-售价2美元一下", "_普货-售价2美元以下"},
        {"", "_普货-售价2美元以下"},
        {nullptr, "_普货-售价2美元以下"},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(resolve_wuyou_tier_channel({{"free_wuyou_tier_channel", value}}), want) << value.dump();
    EXPECT_EQ(resolve_wuyou_tier_channel(Json()), "_普货-售价2美元以下");

    EXPECT_EQ(WUYOU_TIER_CHANNEL_OPTIONS().size(), 12u);
    EXPECT_EQ(WUYOU_TIER_CHANNEL_OPTIONS()[5].first, "含电 · 全部");
    // Walks the whole option list, so a new option has to fit these rules for product and
    // registration fee or the test fails.
    for (const auto& [label, channel] : WUYOU_TIER_CHANNEL_OPTIONS()) {
        const bool liquid = channel.find("液体粉末膏状") != std::string::npos;
        EXPECT_EQ(_wuyou_logistics_product_for_channel(channel), liquid ? "无忧物流-特货标准" : "无忧物流-标准");
        EXPECT_EQ(_wuyou_channel_builtin(channel).segments[0].reg,
                  channel.starts_with("_普货") ? 17.0 : 16.99) << channel;
    }
    // The class is found from words inside the name, so names outside the option list are
    // classified too.
    EXPECT_TRUE(_is_wuyou_battery_channel("__内置电池渠道"));
    EXPECT_TRUE(_is_wuyou_liquid_channel("美容健康类目"));
    EXPECT_EQ(_builtin_wuyou_ru_params().channel, "_普货-售价2美元以下");
    EXPECT_EQ(_builtin_wuyou_ru_params().source, "builtin");
}

TEST(WuyouCache, RunParametersFreshnessAndFileForms) {
    TempDir dir;
    WuyouEnv env;
    env.cache_file = dir / "wuyou_ru_calibration.json";
    const auto calibrated = local_time(2026, 12, 10, 9, 30, 0);
    // Captures calibrated by reference and puts the clock exactly on the 72 h limit; later steps
    // replace the function to move time.
    env.now = [&] { return calibrated + std::chrono::hours(72); };
    const std::string general = "_普货-售价2美元以下";
    const std::string battery = "_内置电池-售价2美元以下";

    // No file: the built-in record.
    EXPECT_EQ(load_wuyou_ru_calibration(battery, env), _wuyou_channel_builtin(battery));

    // An older single-channel file is read as its channel's entry, and a save rewrites it in
    // the channels form with the other top-level keys of a channels file kept.
    write(env.cache_file, R"({"segments": [[150, 18, 80, "extra"], ["300", 19, 81], [2000, 20, 83]],
                              "heavy_reg": 24, "calibrated_at": "2026-12-10 09:30:00", "channel": ")" + battery + R"("})");
    // The text "300" is read as a number and the fourth item of the first segment is ignored.
    // heavy_rate is absent from the file, so 148 is filled in, while the given heavy_reg of 24
    // stays.
    const WuyouRuCalibration single = load_wuyou_ru_calibration(battery, env);
    EXPECT_EQ(single.segments[1], (WuyouSegment{300, 19, 81}));
    EXPECT_EQ(single.heavy_reg, 24.0);
    EXPECT_EQ(single.heavy_rate, 148.0);
    EXPECT_EQ(single.source, "api");  // calibrated_at given, no source
    // Without a record the cache entry of the channel is judged, and without a limit the default
    // of 72 h applies.
    EXPECT_TRUE(wuyou_ru_calibration_is_fresh(std::nullopt, std::nullopt, battery, env));
    // An empty result means the save worked; otherwise it holds an error.
    ASSERT_EQ(save_wuyou_ru_calibration(api_record(general, "2026-12-10 09:30:00"), env), std::nullopt);
    const Json saved = *json::read_file(env.cache_file);
    ASSERT_TRUE(saved["channels"].is_object());
    // The battery entry from the single-channel file and the newly saved general one: the
    // conversion must not drop the first.
    EXPECT_EQ(saved["channels"].size(), 2u);
    EXPECT_EQ(saved["channels"][battery]["heavy_reg"], 24);
    const Json& entry = saved["channels"][general];
    std::vector<std::string> keys;
    // Collected in stored order, so a change in the order of writing fails here as well as a
    // missing key.
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"segments", "heavy_reg", "heavy_rate", "heavy_min_kg", "calibrated_at",
                                              "channel", "source"}));
    // Read as raw text, since parsing would turn escaped characters back and hide the difference.
    std::ifstream in(env.cache_file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(general), std::string::npos);  // non-ASCII written as is

    Json with_extra = saved;
    with_extra["note"] = "kept";
    write(env.cache_file, json::dump(with_extra));
    // Saved without a time, so the clock has to supply it: 72 h after 10 December 09:30.
    ASSERT_EQ(save_wuyou_ru_calibration(api_record(battery, ""), env), std::nullopt);
    const Json again = *json::read_file(env.cache_file);
    EXPECT_EQ(again["note"], "kept");
    EXPECT_EQ(again["channels"][battery]["calibrated_at"], "2026-12-13 09:30:00");  // the clock's time
    EXPECT_EQ(again["channels"][battery]["source"], "api");

    // Freshness: 72 h is fresh, 72 h + 1 s is not; builtin and cache sources never are; another
    // channel's record is not.
    const WuyouRuCalibration rec = api_record(general, "2026-12-10 09:30:00");
    EXPECT_TRUE(wuyou_ru_calibration_is_fresh(rec, std::nullopt, general, env));
    env.now = [&] { return calibrated + std::chrono::hours(72) + std::chrono::seconds(1); };
    EXPECT_FALSE(wuyou_ru_calibration_is_fresh(rec, std::nullopt, general, env));
    // An explicit limit replaces the default. The 4 counts days: the record is already older than
    // 72 h.
    EXPECT_TRUE(wuyou_ru_calibration_is_fresh(rec, 4, general, env));
    env.now = [&] { return calibrated + std::chrono::hours(1); };
    for (const char* source : {"builtin", "cache", ""}) {
        WuyouRuCalibration other = rec;
        other.source = source;
        EXPECT_FALSE(wuyou_ru_calibration_is_fresh(other, std::nullopt, general, env)) << source;
    }
    EXPECT_FALSE(wuyou_ru_calibration_is_fresh(rec, std::nullopt, battery, env));
    // A record that names no channel has nothing to contradict the requested one, so only its
    // source and age count.
    WuyouRuCalibration no_channel = rec;
    no_channel.channel.clear();
    EXPECT_TRUE(wuyou_ru_calibration_is_fresh(no_channel, std::nullopt, battery, env));
    WuyouRuCalibration day_only = rec;
    // A bare date is read as midnight, which makes the record 10.5 h old at the current clock
    // setting.
    day_only.calibrated_at = "2026-12-10";
    EXPECT_TRUE(wuyou_ru_calibration_is_fresh(day_only, std::nullopt, general, env));
    day_only.calibrated_at = "10.12.2026";
    EXPECT_FALSE(wuyou_ru_calibration_is_fresh(day_only, std::nullopt, general, env));
    // A date past what the clock can hold (a damaged cache file) is no time at all, never a
    // wrapped-around one.
    day_only.calibrated_at = "7038-12-10";
    EXPECT_FALSE(parse_wuyou_calibrated_at(day_only.calibrated_at));
    EXPECT_FALSE(wuyou_ru_calibration_is_fresh(day_only, std::nullopt, general, env));

    // The run's parameters: _wuyou_ru_params of the configured channel wins; another channel's
    // is ignored and the cache entry of the configured channel is used.
    WuyouRuCalibration run = rec;
    // One segment with fee 1 and rate 1 gives 1 + 1 * 1 = 2 for 1 kg, far from any cached or
    // built-in fee.
    run.segments = {{2000, 1, 1}};
    Json config = {{"free_wuyou_tier_channel", general}, {"_wuyou_ru_params", run.to_json()}};
    EXPECT_DOUBLE_EQ(resolve_wuyou_shipping_fee_cny(1, config, env), 2.0);
    config["free_wuyou_tier_channel"] = battery;
    EXPECT_EQ(get_wuyou_ru_tier_params(config, env), load_wuyou_ru_calibration(battery, env));
    // 18.5 comes from the battery entry saved above; the built-in record would start from 16.99.
    EXPECT_DOUBLE_EQ(resolve_wuyou_shipping_fee_cny(0.1, config, env), 18.5 + 0.1 * 86.6);
}

TEST(WuyouCache, BrokenFilesAndEntriesGiveTheBuiltInRecord) {
    TempDir dir;
    WuyouEnv env;
    env.cache_file = dir / "wuyou_ru_calibration.json";
    const std::string general = "_普货-售价2美元以下";
    // Covers damage at every level: the text, the top-level type, the channels value, the entry,
    // and single numbers in it. One unreadable field rejects the whole entry, as with heavy_rate
    // "fast" beside a valid segment.
    const std::vector<std::string> broken = {
        "{not json",
        "[1, 2]",
        R"({"channels": {"_普货-售价2美元以下": {"segments": []}}})",
        R"({"channels": {"_普货-售价2美元以下": {"segments": [[150, 17]]}}})",
        R"({"channels": {"_普货-售价2美元以下": {"segments": [[150, "x", 81]]}}})",
        R"({"channels": {"_普货-售价2美元以下": {"segments": [[150, 17, 81]], "heavy_rate": "fast"}}})",
        R"({"channels": {"_普货-售价2美元以下": "text"}})",
        R"({"channels": []})",
    };
    for (const auto& text : broken) {
        write(env.cache_file, text);
        // Compares the whole record, so values taken over from a half-readable entry would show.
        EXPECT_EQ(load_wuyou_ru_calibration(general, env), _wuyou_channel_builtin(general)) << text;
    }
    // A broken file is replaced by a valid one on save.
    write(env.cache_file, "{not json");
    WuyouRuCalibration r = _wuyou_channel_builtin(general);
    // With a time but no source, the record must come back as "api".
    r.source = "";
    r.calibrated_at = "2026-12-01 08:00:00";
    ASSERT_EQ(save_wuyou_ru_calibration(r, env), std::nullopt);
    EXPECT_EQ(load_wuyou_ru_calibration(general, env).source, "api");
}

// A save rewrites the whole file with the other channels kept, so two processes that read the same
// state and write in turn would lose entries. Forty saves on each side make such an overlap likely
// to show in the final count.
TEST(WuyouCache, TwoProgramsSavingAtOnceKeepEachOthersChannels) {
    TempDir dir;
    WuyouEnv env;
    env.cache_file = dir / "wuyou_ru_calibration.json";
    auto save_many = [&](const std::string& tag) {
        for (int i = 0; i < 40; ++i) {
            WuyouRuCalibration r = _builtin_wuyou_ru_params();
            // The tag keeps the two sets of names apart, so no save replaces another's entry.
            r.channel = tag + std::to_string(i);
            r.calibrated_at = "2026-12-01 08:00:00";
            if (save_wuyou_ru_calibration(r, env)) return false;
        }
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers: the child must not run the TempDir cleanup while
    // the parent still uses the folder, nor carry on with the remaining tests. Its result travels
    // back as the exit code.
    if (child == 0) ::_exit(save_many("child-") ? 0 : 1);
    EXPECT_TRUE(save_many("parent-"));
    int status = 0;
    // Waits for the child before the file is read, so both sets of saves are complete.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Json store = *json::read_file(env.cache_file);
    EXPECT_EQ(store["channels"].size(), 80u);
}

TEST(WuyouCalibration, LookupBodyIsTheHandBuiltForm) {
    // In a multipart body each delimiter is the boundary with two dashes in front, which this
    // string already includes; the last one gets two more behind it.
    const std::string b = "------QuorrelFormBoundaryRuPrice";
    auto part = [&](const std::string& name, const std::string& value) {
        return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    const std::string channel = "_普货-售价2美元以下";
    // Compared as one string, so field order, the empty price file field and the CRLF line ends
    // are all fixed.
    EXPECT_EQ(wuyou_lookup_body(500, channel), part("channelFrom", "1") + part("txtOnlineChannel", channel) +
                                                   part("txtchannelPricefile", "") + part("txtWeight", "500") +
                                                   part("valChang", "0") + part("valKuan", "0") +
                                                   part("valGao", "0") + b + "--\r\n");
}

TEST(WuyouCalibration, LineFitAndTextRepair) {
    // Weights are in grams, the rate is per kg: (29.15 - 21.05) / 0.1 kg = 81, and 21.05 - 0.05 *
    // 81 = 17. Two fees at one weight define no line.
    EXPECT_EQ(_fit_linear_reg_rate(50, 21.05, 150, 29.15), (std::pair{17.0, 81.0}));
    EXPECT_EQ(_fit_linear_reg_rate(500, 61.5, 500, 70), std::nullopt);
    const std::string name = "无忧物流-标准";
    std::string mojibake;  // its UTF-8 bytes read as Latin-1
    // unsigned char keeps bytes from 0x80 up positive for the comparison and the shift.
    for (unsigned char c : name) {
        if (c < 0x80) mojibake += static_cast<char>(c);
        else {
            // Encodes the byte as a two-byte UTF-8 character: 0xE6, the first byte of 无, becomes
            // 0xC3 0xA6.
            mojibake += static_cast<char>(0xC0 | (c >> 6));
            mojibake += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    EXPECT_EQ(_fix_mojibake_text(mojibake), name);
    // Correct text must pass unchanged: these characters lie outside Latin-1 and can't be mapped
    // back to single bytes.
    EXPECT_EQ(_fix_mojibake_text(name), name);
    EXPECT_EQ(_fix_mojibake_text("café"), "café");  // Latin-1 bytes that are not UTF-8 stay
    EXPECT_EQ(_fix_mojibake_text("plain"), "plain");
    EXPECT_EQ(_fix_mojibake_text(""), "");
}
