// The image relay's domain comes from the installation settings and counts in both address
// tests of the workflow client. The only test of its program: it names its own settings file
// before anything reads the process-wide records.
#include "foundation/config.h"
#include "services/coze_workflow.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::services;

TEST(ImageRelaySetting, InstalledRelayCountsAsImageHostAndWorkflowAsset) {
    test::TempDir tmp;
    {
        std::ofstream out(tmp / "install.json");
        out << R"({"COZE_CONFIG": {"image_relay_domain": " https://Relay.Example/ "}})";
    }
    test::ScopedEnv env("QUORREL_INSTALL_SETTINGS", (tmp / "install.json").string());

    EXPECT_EQ(config::COZE_CONFIG()["image_relay_domain"], "https://Relay.Example/");
    EXPECT_EQ(CozeClientSettings::from_config().relay_domain, "relay.example");

    // An address without any image marker counts only by its relay host.
    const std::string on_relay = "https://cdn.relay.example/v/1";
    EXPECT_TRUE(_looks_like_image_url(on_relay));
    EXPECT_TRUE(is_coze_workflow_asset_url(on_relay));
    EXPECT_FALSE(_looks_like_image_url("https://other.example/v/1"));
    EXPECT_FALSE(is_coze_workflow_asset_url("https://other.example/v/1"));

    // Harvesting a reply finds the relay's address; the token goes to it over https only.
    std::vector<std::string> found;
    _collect_urls_from_obj(Json{{"output", on_relay}}, found);
    EXPECT_EQ(found, std::vector<std::string>{on_relay});
    CozeWorkflowClient client;
    EXPECT_TRUE(client.sends_token_to(on_relay));
    EXPECT_FALSE(client.sends_token_to("http://cdn.relay.example/v/1"));
}
