// The price calculator client against a fake calculator over HTTPS, and the calculator action of
// the engine as the program builds it.
#include "app/engine_runner.h"
#include "engine/automation_engine.h"
#include "fakes/fake_tessaly.h"
#include "foundation/diag_log.h"
#include "pricing/tessaly_api.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorrel;
using namespace quorrel::pricing;
using quorrel::test::FakeTessaly;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// search and not as an exception.
std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points the process-wide diagnostic log at a temporary file for the lifetime of the object and
// puts the previous path back afterwards. The destructor body runs before dir is destroyed, so the
// log no longer points into the folder when it goes.
struct DiagFile {
    TempDir dir;
    fs::path file = dir.path() / "diag.log";
    // Member initialisers run before the constructor body, so this still reads the path that was
    // set before the switch.
    fs::path old = diag::log_file();
    DiagFile() { diag::set_log_file(file); }
    ~DiagFile() { diag::set_log_file(old); }
    std::string text() const { return read_all(file); }
};

// The fake signs its certificate with the test CA; a client without this bundle would reject the
// connection.
http::ClientOptions trusting(const FakeTessaly& fake) {
    http::ClientOptions o;
    o.ca_bundle = fake.ca_file();
    return o;
}

}  // namespace

TEST(TessalyApi, SendsTextFieldsAndReadsTheAnswer) {
    FakeTessaly fake;
    fake.start();
    // The trailing slash is deliberate input: the request path checked below must still be
    // /api/calculate, without a doubled slash.
    TessalyAPI api(fake.base_url() + "/", trusting(fake));
    TessalyRequest req;
    // Only the price and the product type are set. The other six values in the expected body are
    // the defaults of TessalyRequest.
    req.purchase_price = 12.5;
    req.product_type = "带电";
    const auto out = api.calculate_price(req);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->retail_price, "25.80");
    EXPECT_EQ(out->regional_prices, FakeTessaly::regional_prices());
    EXPECT_EQ(out->total_countries, 95);
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/calculate");
    EXPECT_EQ(sent[0].content_type, "application/json");
    EXPECT_EQ(sent[0].user_agent, "Mozilla/5.0");
    // Numbers travel as text with at least one decimal: 30 becomes "30.0" and 12.5 stays "12.5".
    // The whole object is compared, so an additional field would fail the test too.
    EXPECT_EQ(sent[0].body, (Json{{"purchase_price", "12.5"}, {"exchange_rate", "7.1"}, {"profit_rate", "30.0"},
                                  {"discount", "50.0"}, {"platform_commission", "8.0"},
                                  {"alliance_commission", "8.0"}, {"product_type", "带电"}, {"weight", "20.0"}}));
    EXPECT_TRUE(api.health_check());
}

TEST(TessalyApi, ReplyRules) {
    FakeTessaly fake;
    fake.start();
    TessalyAPI api(fake.base_url(), trusting(fake));
    struct Case {
        int status;
        Json body;
        bool ok;
        double countries;
    };
    // An explicit success=false beats code 1. Without a success field, code 1 is enough and code 0
    // is a refusal. Status 201 counts as good, and a missing total_countries reads as 0. Status
    // 500 fails even when the body claims success.
    const std::vector<Case> cases = {
        {200, {{"success", false}, {"code", 1}, {"data", {{"copy_retail_price", "1"}}}}, false, 0},
        {200, {{"code", 1}, {"data", {{"copy_retail_price", "3"}, {"total_countries", 95}}}}, true, 95},
        {201, {{"success", true}, {"data", {{"copy_retail_price", "3"}}}}, true, 0},
        {200, {{"code", 0}, {"msg", "bad"}}, false, 0},
        {500, {{"success", true}}, false, 0},
    };
    for (const auto& c : cases) {
        fake.reply(c.status, c.body.dump());
        const auto out = api.calculate_price({});
        EXPECT_EQ(out.has_value(), c.ok) << c.status << " " << c.body.dump();
        if (out) EXPECT_EQ(out->total_countries, c.countries);
    }
    // A body that cannot be parsed gives an empty result despite status 200, and no exception
    // reaches the caller.
    fake.reply(200, "not json");
    EXPECT_FALSE(api.calculate_price({}));
}

TEST(TessalyApi, FailureLogsAdviceAndKeepsCookiesOut) {
    FakeTessaly fake;
    fake.start();
    TessalyAPI api(fake.base_url(), trusting(fake));
    DiagFile diag_file;
    fake.reply(200, Json{{"success", false}, {"error_code", "E7"}, {"message", "利润率过高"}}.dump());
    TessalyRequest req;
    // With the two default commissions of 8.0 the sum is 75 + 8 + 8 = 91, the total in the log.
    // The advised limit of 69.0 corresponds to a sum of 85.
    req.profit_rate = 75;
    EXPECT_FALSE(api.calculate_price(req));
    // Two headers with opposite expectations: the X-Trace value must appear in the log, which
    // proves that headers are written at all, while the cookie value must not.
    fake.reply(502, "upstream", {{"Set-Cookie", "session=s3cr3t"}, {"X-Trace", "abc"}});
    EXPECT_FALSE(api.calculate_price(req));
    const std::string log = diag_file.text();
    EXPECT_NE(log.find("   错误代码: E7"), std::string::npos);
    EXPECT_NE(log.find("   总和: 91.0%"), std::string::npos);
    EXPECT_NE(log.find("   将利润率从 75.0% 降低到 69.0% 以下"), std::string::npos);
    EXPECT_NE(log.find("❌ TessalyAPI HTTP错误: 502"), std::string::npos);
    EXPECT_NE(log.find("abc"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << "cookie values stay out of the log";
}

TEST(TessalyApi, MasksSecretHeaders) {
    // The output keeps the order of the input, and a masked header keeps its name, so the log
    // still shows that it was there.
    const std::string t = loggable_headers({{"set-cookie", "a=1"}, {"authorization", "Bearer x"}, {"x-id", "7"}});
    EXPECT_EQ(t, "{'set-cookie': '***', 'authorization': '***', 'x-id': '7'}");
}

// The action 计算价格 with the program's engine: the client from the installation's settings.
TEST(TessalyAction, ProgramEngineCalculatesAndStoresThePrices) {
    FakeTessaly fake;
    fake.start();
    TempDir dir;
    const fs::path settings = dir.path() / "install_settings.json";
    {
        // The inner block closes the stream, so the settings are on disk before an engine reads
        // them.
        std::ofstream out(settings);
        out << Json{{"TESSALY_CONFIG", {{"base_url", fake.base_url()}}}}.dump();
    }
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    // Both variables have to be set before run() builds an engine and its client, and they stay
    // set until the test ends.
    ScopedEnv env_settings("QUORREL_INSTALL_SETTINGS", settings.string());
    // The engine builds its own HTTP client here, so the test CA can reach it only through the
    // environment.
    ScopedEnv env_ca("CURL_CA_BUNDLE", fake.ca_file().string());

    // Builds an engine from the program's own options, with the stage folders confined to the
    // temporary folder. The client must be assigned before a calculation is asked for. The options
    // are made anew on each call because they are moved into the engine.
    auto run = [&](Json config) {
        engine::EngineOptions options = app::program_engine_options();
        options.stage_folders = std::vector<fs::path>{dir.path()};
        auto e = std::make_unique<engine::AutomationEngine>(std::move(config), nullptr, std::move(options));
        e->tessaly = e->pricing().create_tessaly_client();
        return e;
    };
    {
        // The collected price 10 and the shipping fee 2.5 add up to the 12.5 that is sent. The
        // product type is translated to the calculator's own name, and the weight "150" is sent as
        // "150.0".
        auto e = run({{"selected_mode", "self"}, {"shipping_fee", "2.5"}, {"product_type", "热门款"}, {"weight", "150"},
                      {"weight_package_priority", "config"}});
        e->product_data["采集SKU价格"] = "10";
        EXPECT_TRUE(e->pricing().calculate_price_with_tessaly("计算价格"));
        EXPECT_EQ(e->product_data["calculated_retail_price"], "25.80");
        EXPECT_EQ(e->product_data["calculated_regional_prices"], FakeTessaly::regional_prices());
        const auto sent = fake.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body["purchase_price"], "12.5");
        EXPECT_EQ(sent[0].body["product_type"], "55以上");
        EXPECT_EQ(sent[0].body["weight"], "150.0");
        EXPECT_NE(e->get_run_log_text().find("   区域调价: 已生成95个国家的价格"), std::string::npos);
    }
    {
        // An empty shipping fee is not read as zero: the conversion fails and the action stops
        // before the request.
        auto e = run({{"selected_mode", "self"}, {"shipping_fee", ""}});
        e->product_data["采集SKU价格"] = "10";
        EXPECT_FALSE(e->pricing().calculate_price_with_tessaly("计算价格"));
        EXPECT_NE(e->get_run_log_text().find("❌ 配置参数转换失败: "), std::string::npos);
        // The fake is shared by the three blocks, so the one request counted here is that of the
        // first block.
        EXPECT_EQ(fake.requests().size(), 1u) << "nothing is sent";
    }
    {
        // No collected price is stored on this engine, so the action ends with its own message and
        // returns false.
        auto e = run({{"selected_mode", "self"}});
        EXPECT_FALSE(e->pricing().calculate_price_with_tessaly("计算价格"));
        EXPECT_NE(e->get_run_log_text().find("❌ 未找到采集的SKU价格"), std::string::npos);
    }
}
