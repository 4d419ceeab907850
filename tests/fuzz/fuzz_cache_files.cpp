// The two caches the program shares between its runs, read back from disk whatever they hold:
// the shipping calibration cache (a channel's tiered prices) and the SKU-code registry (the
// day's used random digits and codes). Reading never throws; a registry entry written over any
// old content reads back as written.
#include "fuzz_support.h"
#include "quiet_diagnostics.h"
#include "pricing/wuyou_shipping.h"
#include "sku/sku_codes.h"

using namespace quorrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto& dir = fuzz::scratch();

    pricing::WuyouEnv env;
    env.cache_file = dir.put(pricing::WUYOU_CALIBRATION_FILENAME, text);
    env.now = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56)); };
    for (const char* channel : {"", "普货", "带电"}) {
        const auto params = pricing::load_wuyou_ru_calibration(channel, env);
        (void)pricing::wuyou_ru_calibration_is_fresh(params, 3, channel, env);
        for (double kg : {0.0, 0.05, 0.5, 2.5, 40.0}) (void)pricing::calculate_wuyou_standard_shipping_cny_tiered(kg, params);
    }
    if (const auto doc = json::parse(text)) {
        (void)pricing::resolve_wuyou_tier_channel(*doc);
        if (const auto given = pricing::WuyouRuCalibration::from_json(*doc)) {
            FUZZ_CHECK(!given->segments.empty());
            (void)pricing::calculate_wuyou_standard_shipping_cny_tiered(1.0, *given);
            (void)given->to_json();
        }
        Json config = Json::object();
        config["_wuyou_ru_params"] = *doc;
        (void)pricing::get_wuyou_ru_tier_params(config, env);
    }
    (void)pricing::parse_wuyou_calibrated_at(text);

    const auto registry = dir.put(sku::codes::REGISTRY_FILE_NAME, text);
    const std::string day = "20261215";
    sku::codes::DayUse use = sku::codes::DailyRegistry::read_day(registry, day);
    use.randoms.insert("48213");
    use.codes.insert("AB-48213");
    std::string error;
    if (sku::codes::DailyRegistry::write_day(registry, day, use, &error)) {
        const auto back = sku::codes::DailyRegistry::read_day(registry, day);
        FUZZ_CHECK(back.randoms == use.randoms && back.codes == use.codes);
    }
    return 0;
}
