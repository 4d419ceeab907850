// The engine as the program builds it: the live service clients are installed, the chat client
// reaches its service over https, and the image processor holds its cache folder and image bed.
#include "app/engine_runner.h"
#include "compliance/compliance_module.h"
#include "engine/automation_engine.h"
#include "engine/live_clients.h"
#include "fakes/fake_server.h"
#include "services/api_helper.h"
#include "services/image_bed.h"
#include "services/image_processor.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using namespace quorrel;
using quorrel::test::FakeServer;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;
namespace fs = std::filesystem;

// Points the process at a settings file and a fake HTTPS chat server, builds the engine from the
// program's own options, then asks it for its service clients. One title request makes the full
// trip to the server and back, and the image processor is inspected without any upload. Settings,
// certificate variable and working folder are all in place before the engine is built.
TEST(ProgramEngine, RunsWithTheLiveChatClientAndImageProcessor) {
    FakeServer chat{FakeServer::Scheme::Https};
    std::mutex mu;
    std::vector<Json> bodies;
    std::string auth;
    chat.server().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        // Parsing without exceptions turns a malformed body into a discarded value instead of
        // throwing inside the server's handler; the title search further down would then fail.
        bodies.push_back(Json::parse(req.body, nullptr, false));
        auth = req.get_header_value("Authorization");
        res.set_content(Json{{"choices", Json::array({{{"index", 0},
                                                       {"finish_reason", "stop"},
                                                       {"message", {{"role", "assistant"},
                                                                    {"content", "Stainless Steel Water Bottle Keeps Drinks Cold"}}}}})}}
                            .dump(),
                        "application/json");
    });
    chat.start();

    // The installation's service settings, read once by this process.
    TempDir dir;
    const fs::path settings = dir.path() / "install_settings.json";
    {
        // The inner block closes the stream, so the whole JSON is on disk before anything reads
        // it.
        std::ofstream out(settings);
        // The base address ends in "/v1/", while the server answers only "/v1/chat/completions",
        // so the client has to join the two without doubling the slash.
        out << Json{{"DEEPSEEK_CONFIG", {{"api_key", "sk-test-live-clients"}, {"base_url", chat.base_url() + "/v1/"}}},
                    {"IMAGEBED_CONFIG",
                     {{"base_url", "https://img.example.test"},
                      {"tencent_cos", {{"secret_id", "id"}, {"secret_key", "key"}, {"bucket", "b-1"}}}}}}
                   .dump();
    }
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    ScopedEnv env_settings("QUORREL_INSTALL_SETTINGS", settings.string());
    // Names the fake server's CA file, so that the client can verify its certificate.
    ScopedEnv env_ca("CURL_CA_BUNDLE", chat.ca_file().string());
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    const fs::path old_cwd = fs::current_path();
    // The cache folder is expected at work/image_cache, so the working folder changes before the
    // engine exists.
    fs::current_path(work);

    engine::EngineOptions options = app::program_engine_options();
    options.stage_folders = std::vector<fs::path>{dir.path()};
    engine::AutomationEngine e(Json{{"selected_mode", "self"}}, {}, std::move(options));

    auto client = e.service_clients().create_chat_client();
    ASSERT_TRUE(client);
    EXPECT_NE(client->api(), nullptr) << "the program runs the real chat client";
    auto title = client->optimize_title("不锈钢保温杯 大容量", std::nullopt);
    ASSERT_TRUE(title) << client->last_error();
    EXPECT_EQ(*title, "Stainless Steel Water Bottle Keeps Drinks Cold");
    {
        std::lock_guard lock(mu);
        // Exactly one request: a retry would fail here, and an empty list must stop the test
        // before bodies[0] is read.
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(auth, "Bearer sk-test-live-clients");
        // dump() leaves UTF-8 unescaped by default, so the Chinese text can be searched for
        // directly.
        EXPECT_NE(bodies[0].dump().find("不锈钢保温杯"), std::string::npos) << "the chat service gets the original title";
    }

    auto images = e.service_clients().create_image_processor();
    ASSERT_TRUE(images);
    services::ImageProcessor* processor = images->processor();
    ASSERT_NE(processor, nullptr) << "the program runs the real image processor";
    EXPECT_EQ(processor->cache_dir, fs::absolute(work / "image_cache"));
    EXPECT_TRUE(fs::is_directory(processor->cache_dir));
    ASSERT_TRUE(processor->imagebed);
    // Matches the one provider section written to the settings.
    EXPECT_EQ(processor->imagebed->provider, "tencent_cos");
    // Casting the pointer gives null on a wrong type, where a reference cast would throw.
    EXPECT_NE(dynamic_cast<compliance::ComplianceModule*>(&e.compliance()), nullptr)
        << "the program runs the compliance module";
    // Leaves the temporary folder before its guard goes out of scope.
    fs::current_path(old_cwd);
}
