// Secrets stay where they belong. The installation settings, the account file and the user's
// settings hold recognisable secrets; a batch runs the program's own engine (live chat client,
// live image processor on the object-storage bed, every module the program installs) over two
// drafts of the test ERP, the second of which fails to save, so a failure bundle is written and
// a bug report sent; then the settings are exported as a config archive. Afterwards every file
// written under the run's folders (content and name), every line the run showed, and every
// request a fake service received is searched: each secret appears only in the requests of the
// service it is meant for.
#include "app/engine_runner.h"
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "fakes/fake_bug_gateway.h"
#include "fakes/fake_image_bed.h"
#include "fakes/fake_pellamo.h"
#include "fakes/fake_server.h"
#include "fakes/test_tls.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/json_util.h"
#include "support/browser_harness.h"
#include "support/hurrying_clock.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "tools/config_archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

const fs::path kStages = fs::path(QUORREL_TEST_ERP_DIR) / "stages";

// Each secret and the fake service it may reach (empty: none).
struct Secret {
    std::string name, value, meant_for;
};

void write_private(const fs::path& p, const Json& doc) {
    std::ofstream(p) << doc.dump(2);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PlantedSecretsTest : public ::testing::Test {
protected:
    // The program reads the installation settings, the account file and the CA bundle once per
    // process: everything points at the fakes before the first use.
    static void SetUpTestSuite() {
        std::string error;
        erp_ = quorrel::test::ErpServer::start(&error).release();
        if (!erp_) setup_error_ = error;
        dir_ = new quorrel::test::TempDir();
        bed_ = new quorrel::test::FakeImageBed();
        gateway_ = new quorrel::test::FakeBugGateway();
        chat_ = new quorrel::test::FakeServer(quorrel::test::FakeServer::Scheme::Https);
        chat_->server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
            const Json reply{{"choices", Json::array({{{"index", 0},
                                                      {"finish_reason", "stop"},
                                                      {"message", {{"role", "assistant"},
                                                                   {"content", "Ceramic Mug Large Capacity Gift"}}}}})}};
            res.set_content(reply.dump(), "application/json");
        });
        chat_->start();

        const fs::path input = dir_->path() / "input";
        data_ = dir_->path() / "data";
        fs::create_directories(input);
        fs::create_directories(data_);
        const Json install{
            {"DEEPSEEK_CONFIG", {{"api_key", value_of("deepseek")}, {"base_url", chat_->base_url() + "/v1/"}}},
            {"IMAGEBED_CONFIG",
             {{"base_url", bed_->base_url()},
              {"tencent_cos",
               {{"secret_id", quorrel::test::FakeImageBed::kSecretId},
                {"secret_key", value_of("cos_secret_key")},
                {"bucket", "shop-1250000000"},
                {"public_domain", bed_->base_url()},
                {"endpoint", bed_->base_url()}}}}},
            {"XIANGJI_IMAGE_TRANSLATE_CONFIG",
             {{"user_key", value_of("xiangji_user_key")}, {"img_trans_key", value_of("xiangji_trans_key")}}},
            {"TOOLBOX_CLIENT_API", {{"base_url", "https://toolbox.invalid"}, {"secret", value_of("toolbox_secret")}}},
            {"SUPPLY_IMAGE_MARKERS", "/static/pic/"},
            {"BUG_REPORT_CONFIG", {{"api_url", gateway_->api_url()}}}};
        write_private(input / "install_settings.json", install);
        write_private(data_ / "auth_config.json",
                      {{"token", value_of("account_token")}, {"client_api_secret", value_of("client_api_secret")}});
        quorrel::test::write_ca_bundle(input / "ca.pem", {bed_->ca_file(), gateway_->ca_file(), chat_->ca_file()});
        ::setenv("QUORREL_DATA_DIR", data_.c_str(), 1);
        ::setenv("QUORREL_INSTALL_SETTINGS", (input / "install_settings.json").c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", (input / "ca.pem").c_str(), 1);
        diag::set_log_file(data_ / "quorrel_diagnostic.log");
    }
    static void TearDownTestSuite() {
        delete erp_;
        delete chat_;
        delete gateway_;
        delete bed_;
        delete dir_;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
    }

    static const std::vector<Secret>& secrets() {
        static const std::vector<Secret> all = {
            {"deepseek", "sk-PLANTED-deepseek-7Q2xv", "chat"},
            {"cos_secret_key", "PLANTED-cos-secret-key-5Zr", ""},
            {"xiangji_user_key", "PLANTED-xiangji-user-8Lk", ""},
            {"xiangji_trans_key", "PLANTED-xiangji-trans-2Wd", ""},
            {"toolbox_secret", "PLANTED-toolbox-secret-6Hn", ""},
            {"account_token", "PLANTED-account-token-9Kc", "gateway"},
            {"client_api_secret", "PLANTED-client-secret-3Mv", ""},
            {"erp_password", "PLANTED-erp-password-4Rb", ""},
            {"shop_api_token", "PLANTED-shop-api-token-1Tq", ""},
        };
        return all;
    }
    static std::string value_of(const std::string& name) {
        for (const auto& s : secrets())
            if (s.name == name) return s.value;
        return {};
    }

    static quorrel::test::ErpServer* erp_;
    static quorrel::test::TempDir* dir_;
    static quorrel::test::FakeImageBed* bed_;
    static quorrel::test::FakeBugGateway* gateway_;
    static quorrel::test::FakeServer* chat_;
    static fs::path data_;
    static std::string setup_error_;
};

quorrel::test::ErpServer* PlantedSecretsTest::erp_ = nullptr;
quorrel::test::TempDir* PlantedSecretsTest::dir_ = nullptr;
quorrel::test::FakeImageBed* PlantedSecretsTest::bed_ = nullptr;
quorrel::test::FakeBugGateway* PlantedSecretsTest::gateway_ = nullptr;
quorrel::test::FakeServer* PlantedSecretsTest::chat_ = nullptr;
fs::path PlantedSecretsTest::data_;
std::string PlantedSecretsTest::setup_error_;

TEST_F(PlantedSecretsTest, NoSecretLeavesItsPlaceThroughLogsBundlesReportsArchivesOrRequests) {
    // The user's settings: the full mode's example plus two secrets of the user's own, kept in
    // the run's config document (the one file that may hold them).
    std::ifstream in(kStages / "example_config.json");
    Json cfg = Json::parse(in).at("full");
    cfg["erp_base_url"] = erp_->base_url();
    cfg["selected_mode"] = "full";
    cfg["start_position"] = "9";  // row 10 always fails to save; it moves up to row 9
    cfg["product_count"] = "2";
    cfg["browser_recovery_max"] = "3";
    cfg["step_wait_time"] = "0";  // no pause between steps: a setting the case does not test
    cfg["chrome_profile_dir"] = (dir_->path() / "profile").string();
    cfg["erp_password"] = value_of("erp_password");
    cfg["shop_api_token"] = value_of("shop_api_token");
    const fs::path config_doc = data_ / "user_config.json";
    write_private(config_doc, cfg);
    cfg["_config_persist_path"] = config_doc.string();
    cfg["_test_browser_headless"] = true;
    cfg["_test_browser_quiet_network"] = true;
    // The ERP's own delays are off: the run is here for where its secrets go.
    ASSERT_TRUE(erp_->configure_without_delays({{"error_toast_ms", "0"}, {"require_variant", "1"}, {"edit.pkg_size", ",12.5,"}}));

    // The mode's example stage files whose steps use a service, a key or a typed setting: stage 6
    // (logistics, customs, description generator) uses none and is left out. Stage 2 also types
    // the shop's API token into a field (one this page lacks: the entry fails and the product
    // goes on); the save-result step looks through one path that covers its built-in ones, so
    // that a poll round of the refused save does not wait out twelve empty queries.
    const fs::path stages = dir_->path() / "stages_full";
    fs::create_directories(stages);
    for (const auto& e : fs::directory_iterator(kStages / "full"))
        if (e.path().filename() != "全托管阶段6.json") fs::copy_file(e.path(), stages / e.path().filename());
    {
        const fs::path stage9 = stages / "全托管阶段9.json";
        Json doc = Json::parse(read_all(stage9));
        for (auto& step : doc.begin().value())
            if (step.value("action", "") == "检测保存结果")
                step["success_selectors"] = Json::array({quorrel::test::kSaveSuccessPath});
        std::ofstream(stage9) << doc.dump(2);
    }
    {
        const fs::path stage2 = stages / "全托管阶段2.json";
        Json doc = Json::parse(read_all(stage2));
        doc.begin().value().push_back({{"name", "输入店铺接口令牌"},
                                       {"action", "输入文本"},
                                       {"action_value", "{shop_api_token}"},
                                       {"locator", "//input[@id='shop-api-token']"},
                                       {"wait_time", 1}});
        std::ofstream(stage2) << doc.dump(2);
    }

    // The program's engine; only the browser is the test's (headless) and the clock runs faster.
    // The second draft's save is refused, so no success can come: its save-result poll passes
    // at once (it still reads the page).
    const fs::path work = dir_->path() / "work";
    fs::create_directories(work);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(work);
    auto browser = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
    auto clock = std::make_shared<quorrel::test::HurryingClock>(0.6);
    // The case tests where secrets go, not the length of a fixed pause: those of the engine and
    // of the toolkit are short.
    clock->shorten_pauses({});
    const quorrel::test::ShortToolkitPauses short_toolkit_pauses;
    auto factory = app::make_automation_engine_factory([&](engine::EngineOptions& o) {
        o.clock = clock;
        o.stage_folders = std::vector<fs::path>{stages};
        o.erp_base_url = erp_->base_url();
        o.browser_factory = [browser](const std::string&, const std::string&) { return browser; };
    });
    std::mutex mu;
    std::string shown;  // what the window's run log would show
    bool second = false;
    auto run = factory(cfg, [&](const std::string& message, const std::string& level) {
        std::lock_guard lock(mu);
        shown += "[" + level + "] " + message + "\n";
        second |= message.find("开始处理第 2/2 个产品") != std::string::npos;
        // The pause (short) and the poll: the waits after it keep their length.
        if (second) clock->hurry_after_save_click(message, clock->pause_span(2) + 27);
    });
    const app::RunOutcome outcome = run->run();
    run.reset();
    browser->close_browser();
    EXPECT_EQ(outcome, app::RunOutcome::ok) << shown;
    EXPECT_NE(shown.find("输入店铺接口令牌"), std::string::npos) << shown;  // the token was typed

    // The settings exported as a config archive, in both forms, from the saved settings.
    const fs::path exports = work / "exports";
    fs::create_directories(exports);
    std::ofstream(exports / "config_archive.txt")
        << tools::build_config_archive_text(nullptr, tools::CONFIG_ARCHIVE_MAX_CHARS, data_);
    std::ofstream(exports / "config_archive.json")
        << tools::build_config_archive_json_text(nullptr, tools::CONFIG_ARCHIVE_MAX_CHARS, 2, data_);
    fs::current_path(old_cwd);

    // The run went through: a saved draft (the chat service and the bed were used), a failure
    // bundle and a bug report for the refused save.
    auto st = erp_->state();
    ASSERT_TRUE(st);
    int saved = 0;
    for (const auto& s : (*st)["saves"]) saved += s["mode"] == "full";
    EXPECT_EQ(saved, 1) << shown;
    EXPECT_FALSE(bed_->stored_keys().empty()) << shown;
    bool bundle = false;
    for (const auto& e : fs::directory_iterator(data_ / "failure_reports"))
        bundle |= e.path().filename().string().ends_with(".config.txt");
    EXPECT_TRUE(bundle);
    bool reported = false;
    for (const auto& r : gateway_->requests())
        reported |= r.multipart ? r.parts.count("report_result") && r.parts.at("report_result").content == "fail"
                                : r.json.value("report_result", "") == "fail";
    EXPECT_TRUE(reported);

    // The search. The input files and the user's own config document are where the secrets
    // live; everything else the run wrote must hold none of them.
    const std::set<fs::path> homes = {data_ / "auth_config.json", config_doc};
    std::vector<std::string> leaks;
    int files = 0;
    for (const auto& top : {data_, work, dir_->path() / "profile"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path p = it->path();
            for (const auto& s : secrets())
                if (p.string().find(s.value) != std::string::npos) leaks.push_back(s.name + " in the name " + p.string());
            if (!it->is_regular_file() || homes.count(p)) continue;
            ++files;
            const std::string bytes = read_all(p);
            for (const auto& s : secrets())
                if (bytes.find(s.value) != std::string::npos) leaks.push_back(s.name + " in " + p.string());
        }
    }
    EXPECT_GT(files, 5);
    for (const auto& s : secrets())
        if (shown.find(s.value) != std::string::npos) leaks.push_back(s.name + " in the run log");
    const std::map<std::string, std::string> servers = {{chat_->base_url(), "chat"},
                                                        {bed_->base_url(), "bed"},
                                                        {gateway_->api_url().substr(0, gateway_->api_url().find("/api/")), "gateway"}};
    int requests = 0;
    for (const auto& r : quorrel::test::FakeServer::all_requests()) {
        ++requests;
        std::string who = r.server;
        for (const auto& [base, name] : servers)
            if (r.server == base) who = name;
        for (const auto& s : secrets())
            if (s.meant_for != who && r.text.find(s.value) != std::string::npos)
                leaks.push_back(s.name + " sent to " + who + ": " + r.text.substr(0, r.text.find('\n')));
    }
    EXPECT_GT(requests, 3);
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

}  // namespace
