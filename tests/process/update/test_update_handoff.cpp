// The whole online update with real processes: the client downloads a package from a fake
// HTTPS gateway, checks it, writes the manifest with the package's SHA-256 and starts the real
// Swaplet, which accepts the manifest, installs the package and starts the new program.
#include "app/update_client.h"
#include "fakes/fake_server.h"
#include "support/poll.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"
#include "unit/update/update_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#ifndef QUORREL_SWAPLET_PROGRAM
#define QUORREL_SWAPLET_PROGRAM ""
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorrel;
using namespace quorrel::app;
using namespace quorrel::test::update;
using quorrel::app::test::FakePrompter;
using quorrel::test::FakeServer;
using quorrel::test::TempDir;

namespace {

using quorrel::test::wait_for_file;

// The id of a process that has already ended.
int ended_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace

TEST(UpdateHandoff, DownloadedPackageIsInstalledBySwaplet) {
    const fs::path swaplet(QUORREL_SWAPLET_PROGRAM);
    ASSERT_TRUE(fs::is_regular_file(swaplet)) << "Swaplet not built: " << swaplet;

    TempDir tmp;
    const fs::path install = fs::weakly_canonical(tmp.path()) / "App";
    fs::create_directories(install);
    write_file(install / "Corvella-Quorrel", "#!/bin/sh\nexit 0\n");

    // The package: the new program in a folder of its own, started by Swaplet.
    const fs::path built = tmp.path() / "package.zip";
    ZipEntry program("Quorrel-2.2.0/Corvella-Quorrel",
                     "#!/bin/sh\nprintf 'new %s\\n' \"$#\" > started.marker.tmp && mv started.marker.tmp started.marker\n");
    program.unix_mode = 0755;
    write_zip(built, {program, ZipEntry("Quorrel-2.2.0/readme.txt", "2.2.0")});
    const std::string package = read_file(built);

    FakeServer server(FakeServer::Scheme::Https);
    server.server().Get("/dl/update.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/zip");
    });
    server.start();

    FakePrompter prompter;
    int exits = 0;
    UpgradeClientDeps d;
    http::ClientOptions co;
    co.ca_bundle = server.ca_file();
    d.http = std::make_shared<http::HttpClient>(co);
    d.sleeper = [](double) {};
    d.prompter = [&] { return &prompter; };
    d.exit_program = [&] { ++exits; };
    d.install_dir = install;
    d.main_exe = "Corvella-Quorrel";
    d.pid = ended_pid();
    d.worker_path = swaplet;
    std::ostringstream console;
    d.console = &console;
    UpgradeClient client("2.1.5", 1, std::nullopt, 1, server.base_url(), d);

    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(package.data(), package.size(), md5, &len, EVP_md5(), nullptr);
    std::string md5_hex;
    for (unsigned int i = 0; i < len; ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", md5[i]);
        md5_hex += buf;
    }
    client.download_and_apply_online_update({{"has_update", true},
                                             {"current_version", "2.2.0"},
                                             {"download_url", server.base_url() + "/dl/update.zip"},
                                             {"file_hash", md5_hex}});
    ASSERT_EQ(prompter.count("error"), 0u) << prompter.last("error")->text;
    EXPECT_EQ(exits, 1);

    // Swaplet waits at least 5 s for the ended program, installs and starts the new one.
    ASSERT_TRUE(wait_for_file(install / "started.marker")) << console.str();
    EXPECT_EQ(read_file(install / "started.marker"), "new 0\n");
    EXPECT_EQ(read_file(install / "readme.txt"), "2.2.0");
    ASSERT_TRUE(wait_for_file(install / "update_last.log"));
    const std::string log = read_file(install / "update_last.log");
    EXPECT_NE(log.find("result=success"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(install / "_update_staging" / "update_v2.2.0.zip"));
    EXPECT_TRUE(fs::exists(install / "_update_staging" / "update_job.json"));
}
