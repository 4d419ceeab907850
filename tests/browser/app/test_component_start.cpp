// The run's component start through the program's own engine factory when the installation's
// object-storage record is incomplete: the start fails with the image bed's reason before any
// draft is opened, and the run ends as failed.
#include "app/engine_runner.h"
#include "engine/clock.h"
#include "foundation/json_util.h"
#include "support/browser_harness.h"
#include "support/listing_batch.h"
#include "support/short_pauses.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

const std::string kIncomplete = "Tencent COS 配置不完整：需 secret_id、secret_key、bucket、public_domain";

}  // namespace

TEST(ComponentStart, AnIncompleteImageBedRecordEndsTheStartBeforeAnyDraft) {
    std::string error;
    auto erp = quorrel::test::ErpServer::start(&error);
    ASSERT_TRUE(erp) << "the test ERP did not start: " << error;
    ASSERT_TRUE(erp->reset("", &error)) << error;

    // The installation settings are read once per process: this program's only case sets them.
    quorrel::test::TempDir dir;
    const fs::path install = dir / "install_settings.json";
    std::ofstream(install) << Json{{"IMAGEBED_CONFIG",
                                    {{"base_url", "https://img.example.test"},
                                     {"tencent_cos", {{"secret_id", "AKID-only"}, {"bucket", "shop-1250000000"}}}}}}
                                  .dump();
    fs::permissions(install, fs::perms::owner_read | fs::perms::owner_write);
    quorrel::test::ScopedEnv settings("QUORREL_INSTALL_SETTINGS", install.string());
    quorrel::test::ScopedEnv data("QUORREL_DATA_DIR", dir.path().string());
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());

    Json cfg = quorrel::test::listing_batch_config("self", erp->base_url(), dir / "profile", dir / "config.json", 1);
    cfg["deepseek_enabled"] = true;
    // The case checks where the start ends, not the length of a fixed pause: those are short.
    const quorrel::test::ShortToolkitPauses short_toolkit_pauses;
    const auto b = quorrel::test::run_listing_batch("self", cfg, std::make_shared<quorrel::test::ShortPauseClock>(0.5));
    fs::current_path(old_cwd);

    EXPECT_EQ(b.outcome, app::RunOutcome::failed) << b.log;
    EXPECT_TRUE(b.has_line("组件初始化失败: " + kIncomplete, "ERROR")) << b.log;
    EXPECT_FALSE(b.has("所有组件初始化完成")) << b.log;
    EXPECT_FALSE(b.has("开始处理第")) << "no draft is opened: " << b.log;
    // The start's steps in their order, up to the image processor that failed.
    std::size_t at = 0;
    for (const std::string line :
         {"正在初始化组件...", "初始化DeepSeek AI...", "初始化Tessaly计算器...", "初始化图片处理器...", "组件初始化失败: "}) {
        const std::size_t found = b.run_log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after position " << at << ":\n" << b.run_log;
        at = found + line.size();
    }
}
