// Calibration of the Russian shipping fees against a fake shipping-price lookup (HTTPS, test CA,
// 127.0.0.1), and the run-start step of run control over it.
#include "app/run_control.h"
#include "fakes/fake_wuyou_lookup.h"
#include "foundation/json_util.h"
#include "pricing/wuyou_shipping.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::pricing;
using quorrel::test::FakeWuyouLookup;
using quorrel::test::TempDir;

namespace {

// The leading underscore belongs to the channel name. The same text goes into the lookup form and
// serves as the key of the record in the cache file.
const std::string kGeneral = "_普货-售价2美元以下";
const std::string kLiquid = "_液体粉末膏状（非油类胶类）2-5美元";
// The order of the lookups matters to the tests: index 4 is the 500 g sample and 1000 g is the
// sixth request.
const std::vector<int> kWeights = {50, 150, 200, 300, 500, 1000, 2000, 2500, 3000};

// The clock in env captures this, so a Fixture must stay where it was built. Copies of env made by
// the tests keep reading the same clock, and moving now forward ages a cached record without
// waiting.
struct Fixture {
    FakeWuyouLookup lookup;
    TempDir dir;
    WuyouEnv env;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1'800'000'000);
    Fixture() {
        env.cache_file = dir / "wuyou_ru_calibration.json";
        env.api_url = lookup.api_url();
        env.ca_bundle = lookup.ca_file();
        env.now = [this] { return now; };
    }
    // Read in binary so that comparisons with the old content are exact to the byte. A missing
    // file gives an empty string.
    std::string file_text() const {
        std::ifstream in(env.cache_file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // the method returns. Earlier content is replaced.
    void write_file(const std::string& text) const { std::ofstream(env.cache_file, std::ios::binary) << text; }
};

// httplib compares header names without regard to case. An absent header reads as an empty string,
// just like one sent empty.
std::string header(const httplib::Headers& h, const std::string& name) {
    auto it = h.find(name);
    return it == h.end() ? "" : it->second;
}

}  // namespace

TEST(WuyouLookup, NineRequestsInOrderWithTheExactBodyAndHeaders) {
    Fixture f;
    // The spaces around the channel are input for the trimming: the requests checked below carry
    // the bare name.
    const CalibrationResult r = calibrate_wuyou_ru_shipping_from_api(" " + kGeneral + " ", f.env);
    ASSERT_TRUE(r.ok) << r.message;
    const auto seen = f.lookup.requests();
    ASSERT_EQ(seen.size(), kWeights.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].weight_g, kWeights[i]);
        EXPECT_EQ(seen[i].channel, kGeneral);
    }
    // Comparing the list as a whole fixes the order of the form fields as well, and the ones that
    // are sent empty. Index 4 is the 500 g lookup.
    EXPECT_EQ(seen[4].fields, (std::vector<std::pair<std::string, std::string>>{{"channelFrom", "1"},
                                                                              {"txtOnlineChannel", kGeneral},
                                                                              {"txtchannelPricefile", ""},
                                                                              {"txtWeight", "500"},
                                                                              {"valChang", "0"},
                                                                              {"valKuan", "0"},
                                                                              {"valGao", "0"}}));
    const auto& h = seen[0].headers;
    EXPECT_EQ(header(h, "Content-Type"), "multipart/form-data; boundary=----QuorrelFormBoundaryRuPrice");
    EXPECT_EQ(header(h, "X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(header(h, "Origin"), f.lookup.base_url());
    EXPECT_EQ(header(h, "Referer"), f.lookup.base_url() + "/web/bestchannel.html");
    EXPECT_EQ(header(h, "User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/147.0.0.0 Safari/537.36");
    EXPECT_EQ(header(h, "Accept"), "application/json, text/javascript, */*; q=0.01");
    // The first request is the 50 g one, so its length must equal that of the body built
    // separately for 50 g.
    EXPECT_EQ(header(h, "Content-Length"), std::to_string(wuyou_lookup_body(50, kGeneral).size()));

    // The fit gives back the built-in general table; the record and the file carry it.
    ASSERT_TRUE(r.params);
    // A segment holds its upper weight in grams, the fixed fee and the rate per kilogram. For 500
    // g the third one applies: 20 + 0.5 * 83 = 61.5, which is the sample_500g below.
    EXPECT_EQ(r.params->segments, (std::vector<WuyouSegment>{{150, 17, 81}, {300, 19, 81}, {2000, 20, 83}}));
    // Above 2000 g the heavy line takes over: 3000 g costs 23 + 3 * 148 = 467.
    EXPECT_EQ(r.params->heavy_reg, 23.0);
    EXPECT_EQ(r.params->heavy_rate, 148.0);
    EXPECT_EQ(r.params->sample_500g, 61.5);
    EXPECT_EQ(r.params->source, "api");
    // The message shows amounts with two decimals and names segments 1 and 3 and the heavy line;
    // segment 2 is not mentioned.
    EXPECT_EQ(r.message, "校准成功（" + r.params->calibrated_at +
                             "）· 无忧物流-标准 · 500g俄价=61.50 · 段1 17.00+81.00/kg · 段3 20.00+83.00/kg · 大件 "
                             "23.00+148.00/kg");
    // Loading again through the cache file shows that what was written equals what was returned.
    WuyouRuCalibration stored = load_wuyou_ru_calibration(kGeneral, f.env);
    EXPECT_EQ(stored.segments, r.params->segments);
    EXPECT_EQ(stored.calibrated_at, r.params->calibrated_at);
    // The record was stamped with the fixture's clock, which has not moved since, so its age is
    // zero.
    EXPECT_TRUE(wuyou_ru_calibration_is_fresh(std::nullopt, std::nullopt, kGeneral, f.env));
    struct stat st {};
    ASSERT_EQ(::stat(f.env.cache_file.c_str(), &st), 0);
}

TEST(WuyouLookup, ReplyRowsAndErrors) {
    Fixture f;
    // The liquid channel samples its own row, here sent as mojibake (UTF-8 read as Latin-1).
    std::string mojibake;
    // Each byte from 0x80 up is taken for a Latin-1 character and encoded again as two bytes: 0xE6
    // becomes 0xC3 0xA6. The loop variable is unsigned because a signed char would make those
    // bytes negative and send them down the ASCII branch.
    for (unsigned char c : std::string("无忧物流-特货标准")) {
        if (c < 0x80) mojibake += static_cast<char>(c);
        else {
            mojibake += static_cast<char>(0xC0 | (c >> 6));
            mojibake += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // The price comes as text here and must still be read as the number 42.5.
    f.lookup.set_reply([&](int, const std::string&) { return FakeWuyouLookup::price_reply(mojibake, "42.5"); });
    EXPECT_EQ(_fetch_wuyou_standard_ru_price(500, kLiquid, f.env).value, 42.5);

    struct Case {
        std::string reply;
        std::string error;
    };
    // A filled errmsg is passed on as it is. A reply without the wanted row names that row,
    // whether other rows came or none did. A price of zero, an empty text and null each count as
    // no quote.
    const std::vector<Case> cases = {
        {R"({"errmsg": "渠道不存在", "data": null})", "渠道不存在"},
        {FakeWuyouLookup::price_reply("无忧物流-简易", 30), "响应中未找到「无忧物流-标准」"},
        {R"({"errmsg": "", "data": {}})", "响应中未找到「无忧物流-标准」"},
        {FakeWuyouLookup::price_reply("无忧物流-标准", 0), "500g 无俄罗斯报价"},
        {FakeWuyouLookup::price_reply("无忧物流-标准", ""), "500g 无俄罗斯报价"},
        {FakeWuyouLookup::price_reply("无忧物流-标准", nullptr), "500g 无俄罗斯报价"},
    };
    for (const auto& c : cases) {
        f.lookup.set_reply([&](int, const std::string&) { return c.reply; });
        const MoneyResult r = _fetch_wuyou_standard_ru_price(500, kGeneral, f.env);
        EXPECT_FALSE(r.value) << c.reply;
        EXPECT_EQ(r.error, c.error) << c.reply;
    }
    // The byte 0xFF is never valid UTF-8, so the error text has to be built without failing on it.
    // The space after it also ends the hex escape; a b directly behind would be read as another
    // digit.
    f.lookup.set_reply([](int, const std::string&) { return std::string("<html>\xff busy</html>"); });
    EXPECT_TRUE(_fetch_wuyou_standard_ru_price(500, kGeneral, f.env).error.starts_with("响应不是 JSON"));

    // Certificates are checked: without the test CA the request fails.
    WuyouEnv untrusted = f.env;
    // An empty bundle leaves the system's certificates, which do not include the test CA.
    untrusted.ca_bundle.clear();
    EXPECT_FALSE(_fetch_wuyou_standard_ru_price(500, kGeneral, untrusted).value);
    // Plain http is refused.
    WuyouEnv plain = f.env;
    plain.api_url = "http://127.0.0.1:1/API/AEMsg.asmx/ViewChannelPrice";
    EXPECT_FALSE(_fetch_wuyou_standard_ru_price(500, kGeneral, plain).value);
}

TEST(WuyouLookup, SegmentThreeKeepsOrRefitsItsLine) {
    // The samples 61.5 at 500 g and 103 at 1000 g give 20 + 83 per kg, which predicts 186 at 2000
    // g. 186.9 is 0.9 away, so that line stays. 190 is 4 away, so the rate becomes (190 - 61.5) /
    // 1.5 = 85.6667 and the fixed fee 61.5 - 42.8333 = 18.6667.
    for (const double at_2000 : {186.9, 190.0}) {
        Fixture f;
        f.lookup.set_reply([&](int g, const std::string&) {
            return FakeWuyouLookup::price_reply("无忧物流-标准", g == 2000 ? at_2000 : FakeWuyouLookup::standard_price(g));
        });
        const CalibrationResult r = calibrate_wuyou_ru_shipping_from_api(kGeneral, f.env);
        ASSERT_TRUE(r.ok) << r.message;
        // Within 1.0 of the predicted 186.00 the 500 g/1000 g line stays; else 500 g/2000 g.
        const auto want = at_2000 < 187 ? WuyouSegment{2000, 20, 83} : WuyouSegment{2000, 18.6667, 85.6667};
        EXPECT_EQ(r.params->segments[2], want) << at_2000;
    }
}

TEST(WuyouLookup, FailuresLeaveTheOldFile) {
    Fixture f;
    // The stored values differ from what a calibration would produce, so an accidental write would
    // change the text.
    const std::string old = R"({"channels": {"_普货-售价2美元以下": {"segments": [[150, 1, 2]], "source": "api"}}})";
    f.write_file(old);
    // A failing sample (the sixth) ends the calibration without a write.
    f.lookup.set_reply([](int g, const std::string&) {
        return g == 1000 ? std::string(R"({"errmsg": "系统繁忙"})")
                         : FakeWuyouLookup::price_reply("无忧物流-标准", FakeWuyouLookup::standard_price(g));
    });
    CalibrationResult r = calibrate_wuyou_ru_shipping_from_api(kGeneral, f.env);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "校准失败: 系统繁忙");
    EXPECT_FALSE(r.params);
    // The lookups end at the failing sample; 2000, 2500 and 3000 g are not asked for.
    EXPECT_EQ(f.lookup.requests().size(), 6u);
    EXPECT_EQ(f.file_text(), old);

    // A write that cannot replace its target (a folder stands in the file's place) fails.
    f.lookup.set_reply([](int g, const std::string&) {
        return FakeWuyouLookup::price_reply("无忧物流-标准", FakeWuyouLookup::standard_price(g));
    });
    WuyouEnv unwritable = f.env;
    unwritable.cache_file = f.dir / "taken";
    // The entry inside makes the folder non-empty, so a finished file cannot take its place by
    // being renamed over it.
    std::filesystem::create_directories(unwritable.cache_file / "inside");
    r = calibrate_wuyou_ru_shipping_from_api(kGeneral, unwritable);
    EXPECT_FALSE(r.ok);
    // Only the prefix is fixed, since the rest depends on the error of the file system.
    EXPECT_TRUE(r.message.starts_with("校准失败: ")) << r.message;

    // A write into a read-only folder fails part-way and leaves the old file untouched.
    if (::geteuid() != 0) {
        ::chmod(f.dir.path().c_str(), 0500);
        // Mode 0500 forbids new entries in the folder, so no file can be created beside the old
        // one. Root ignores such modes, hence the condition around this block. The mode is put
        // back before the checks so that the temporary folder can be removed even if one fails.
        r = calibrate_wuyou_ru_shipping_from_api(kGeneral, f.env);
        ::chmod(f.dir.path().c_str(), 0700);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(f.file_text(), old);
    }

    // Unreachable service.
    WuyouEnv closed = f.env;
    // Nothing is expected to listen on port 1, so the connection itself fails.
    closed.api_url = "https://127.0.0.1:1/API/AEMsg.asmx/ViewChannelPrice";
    r = calibrate_wuyou_ru_shipping_from_api(kGeneral, closed);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(f.file_text(), old);
}

TEST(WuyouLookup, StopBetweenLookupsWritesNothing) {
    Fixture f;
    // Atomic because the flag is set while the fake handles a request and read by the calibration,
    // which may be on different threads.
    std::atomic<bool> stop{false};
    f.lookup.set_on_request([&](int n) {
        // The third lookup is still answered. The stop is noticed before the fourth, hence three
        // requests.
        if (n == 3) stop = true;
    });
    f.env.stopped = [&] { return stop.load(); };
    const CalibrationResult r = calibrate_wuyou_ru_shipping_from_api(kGeneral, f.env);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "校准失败: 运行已停止");
    EXPECT_EQ(f.lookup.requests().size(), 3u);
    // The three samples already fetched are dropped; a partial calibration leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(f.env.cache_file));
}

TEST(WuyouRunStart, FreshCacheStaleCacheAndFailingLookup) {
    Fixture f;
    // Each step starts from a fresh copy of this configuration, so a record attached by an earlier
    // step cannot pass for a new one.
    const app::RunConfig base = {{"selected_mode", "self"}, {"shipping_mode", "free"},
                                 {"free_wuyou_tier_channel", kGeneral}};
    // Built once for the whole test. It still follows f.now and the replies set later, because the
    // clock reads the fixture and the lookup address does not change.
    auto services = app::make_shipping_calibration(f.env);
    std::vector<std::pair<std::string, app::LogLevel>> lines;
    const app::LogSink sink = [&](const std::string& m, app::LogLevel l) { lines.emplace_back(m, l); };

    // No cache: a calibration, then the new record travels in the run configuration.
    app::RunConfig config = base;
    app::attach_shipping_calibration(config, *services, sink);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "🚚 包邮模式：正在校准无忧标准运费（接口·" + kGeneral + "）…");
    EXPECT_TRUE(lines[1].first.starts_with("✅ 校准成功（")) << lines[1].first;
    EXPECT_EQ(lines[1].second, app::LogLevel::Success);
    EXPECT_EQ(config["_wuyou_ru_params"]["source"], "api");
    EXPECT_EQ(f.lookup.requests().size(), 9u);
    // Kept as the mark of the first calibration; the later steps compare against it to tell a
    // cached record from a new one.
    const std::string at = config["_wuyou_ru_params"]["calibrated_at"];

    // Fresh cache: no lookup.
    lines.clear();
    f.lookup.clear();
    // Exactly 72 hours: the limit of three days is inclusive, so the record still counts as fresh.
    f.now += std::chrono::hours(72);
    config = base;
    app::attach_shipping_calibration(config, *services, sink);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "🚚 包邮运费：3天内已校准（" + at + "，渠道=" + kGeneral + "），跳过接口，使用缓存");
    EXPECT_TRUE(f.lookup.requests().empty());
    EXPECT_EQ(config["_wuyou_ru_params"]["calibrated_at"], at);

    // Stale cache and a failing lookup: the cached record, with the two warnings.
    lines.clear();
    // One second past the limit makes the record stale and a lookup is tried again.
    f.now += std::chrono::seconds(1);
    f.lookup.set_reply([](int, const std::string&) { return std::string(R"({"errmsg": "维护中"})"); });
    config = base;
    app::attach_shipping_calibration(config, *services, sink);
    // The announcement, the failure and the fallback notice. The failed calibration does not stop
    // the run.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].first, "⚠️ 校准失败: 维护中");
    EXPECT_EQ(lines[2].first, "⚠️ 将使用校准前运费（来源=api，时间=" + at + "，渠道=" + kGeneral + "）");
    EXPECT_EQ(lines[2].second, app::LogLevel::Warning);
    // The stale record is used unchanged and keeps its old calibration time.
    EXPECT_EQ(config["_wuyou_ru_params"]["calibrated_at"], at);

    // Another channel without a cache entry falls back on its built-in record.
    lines.clear();
    config = base;
    // The cache file holds an entry for the general channel alone, and the lookup still fails, so
    // neither source can serve this channel.
    config["free_wuyou_tier_channel"] = kLiquid;
    app::attach_shipping_calibration(config, *services, sink);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].first, "⚠️ 将使用校准前运费（来源=builtin，时间=内置默认，渠道=" + kLiquid + "）");
    // Index 0 is the first segment and index 1 its fixed fee, here from the built-in table of the
    // liquid channel.
    EXPECT_EQ(config["_wuyou_ru_params"]["segments"][0][1], 16.99);

    // The run's stop test reaches the calibration.
    lines.clear();
    f.lookup.clear();
    config = base;
    // The stop test is true from the start, so the calibration ends before its first lookup. The
    // general record is still stale at this point; with a fresh one no calibration would be tried
    // and the check would prove nothing.
    app::attach_shipping_calibration(config, *services, sink, [] { return true; });
    EXPECT_TRUE(f.lookup.requests().empty());
    EXPECT_EQ(lines[1].first, "⚠️ 校准失败: 运行已停止");
}
