#include "foundation/diag_log.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

using namespace quorrel;

TEST(Text, TrimAndCharacters) {
    EXPECT_EQ(text::trim("\u3000 红色 \t\n"), "红色");
    EXPECT_EQ(text::trim("  a b  "), "a b");
    EXPECT_EQ(text::trim("\u3000"), "");
    EXPECT_TRUE(text::is_blank(" \u3000\u00a0"));
    EXPECT_EQ(text::to_lower("ÄBC 红"), "äbc 红");
    EXPECT_EQ(text::char_length("红色ab"), 4u);
    EXPECT_EQ(text::char_slice("红色ab", 1, 2), "色a");
    EXPECT_EQ(text::char_slice("红色", 5), "");
    EXPECT_EQ(text::char_prefix("红色ab", 3), "红色a");
    EXPECT_TRUE(text::icontains("Hello WORLD", "world"));
}

TEST(Text, RegularExpressions) {
    EXPECT_TRUE(text::regex_search("尺寸: 12cm", R"(\d+\s*cm)"));
    EXPECT_FALSE(text::regex_full_match("12cm!", R"(\d+cm)"));
    EXPECT_TRUE(text::regex_full_match("12CM", R"(\d+cm)", {.case_insensitive = true}));
    auto caps = text::regex_captures("重量 1.5kg", R"((\d+(?:\.\d+)?)\s*(kg|g))");
    ASSERT_TRUE(caps);
    EXPECT_EQ((*caps)[1], "1.5");
    EXPECT_EQ((*caps)[2], "kg");
    EXPECT_EQ(text::regex_replace("a1b22", R"(\d+)", "#"), "a#b#");
    EXPECT_EQ(text::regex_find_all("x1y2z3", R"(\d)").size(), 3u);
    // An invalid pattern matches nothing and changes nothing.
    EXPECT_FALSE(text::regex_search("abc", "("));
    EXPECT_EQ(text::regex_replace("abc", "(", "x"), "abc");
}

TEST(Json, TruthinessAndText) {
    struct Case { Json v; bool truthy; std::string text; };
    const std::vector<Case> cases = {
        {nullptr, false, "None"},   {false, false, "False"}, {true, true, "True"},
        {0, false, "0"},            {0.0, false, "0.0"},     {7, true, "7"},
        {7.0, true, "7.0"},         {"", false, ""},         {" ", true, " "},
        {Json::array(), false, "[]"}, {Json::object(), false, "{}"}, {Json{{"a", 1}}, true, "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::truthy(c.v), c.truthy) << c.v.dump();
        EXPECT_EQ(json::to_text(c.v), c.text) << c.v.dump();
    }
}

TEST(Json, DumpKeepsNonAsciiOrderAndIndent) {
    Json doc = Json::object();
    doc["z"] = "红色";
    doc["a"] = 1;
    EXPECT_EQ(json::dump(doc), "{\n  \"z\": \"红色\",\n  \"a\": 1\n}");
}

TEST(Json, AtomicWriteReplacesWholeFileAndKeepsMode) {
    test::TempDir dir;
    auto file = dir / "doc.json";
    {
        std::ofstream(file) << "{\"old\": true}";
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string err;
    ASSERT_TRUE(json::write_file_atomic(file, Json{{"new", "值"}}, &err)) << err;
    auto back = json::read_file(file);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["new"], "值");
    EXPECT_FALSE(platform::readable_by_others(file));
    // No temporary file is left behind.
    int count = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 1);
    // A folder that cannot be written leaves an error and no file.
    EXPECT_FALSE(json::write_file_atomic("/proc/quorrel-nope/x.json", Json::object(), &err));
    EXPECT_FALSE(err.empty());
}

TEST(Json, BrokenFileGivesReasonNotException) {
    test::TempDir dir;
    auto file = dir / "broken.json";
    std::ofstream(file) << "{\"a\": ";
    std::string err;
    EXPECT_FALSE(json::read_file(file, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(json::read_file(dir / "missing.json", &err));
}

TEST(Platform, ProcessesAndDetachedStart) {
    auto self = platform::process_info(platform::current_pid());
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->cmdline.empty());
    EXPECT_TRUE(platform::process_alive(platform::current_pid()));

    test::TempDir dir;
    auto marker = dir / "started";
    auto pid = platform::start_detached("/bin/sh", {"-c", "touch '" + marker.string() + "'; sleep 30"});
    ASSERT_TRUE(pid);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = std::filesystem::exists(marker);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);
    bool listed = false;
    for (const auto& p : platform::list_processes()) listed |= p.pid == *pid;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(platform::terminate_process(*pid));
    EXPECT_TRUE(platform::wait_process_exit(*pid, std::chrono::seconds(5)));
    EXPECT_FALSE(platform::start_detached("/nonexistent/program", {}));
}

TEST(Platform, DetachedStartInheritsNoDescriptor) {
    test::TempDir dir;
    // A descriptor open in the parent without close-on-exec, and the diagnostic log's file.
    const int raw = ::open((dir / "parent_file").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(raw, 0);
    const int fd = ::fcntl(raw, F_DUPFD, 100);  // far above what the child opens itself
    ::close(raw);
    ASSERT_GE(fd, 100);
    diag::set_log_file(dir / "diag.log");
    diag::info("diagnostic log open");
    auto listing = dir / "fds";
    auto pid = platform::start_detached("/bin/sh", {"-c", "ls /proc/self/fd > '" + listing.string() + ".tmp'; mv '" +
                                                              listing.string() + ".tmp' '" + listing.string() + "'"});
    ASSERT_TRUE(pid);
    bool seen = false;
    for (int i = 0; i < 250 && !seen; ++i) {
        seen = std::filesystem::exists(listing);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    ASSERT_TRUE(seen);
    std::ifstream in(listing);
    std::vector<int> open_fds;
    for (int n; in >> n;) open_fds.push_back(n);
    // 0-2 and the one ls opened to read the list.
    EXPECT_LE(open_fds.size(), 4u);
    EXPECT_EQ(std::count(open_fds.begin(), open_fds.end(), fd), 0) << "the parent's descriptor leaked";
    for (int n : open_fds) EXPECT_TRUE(n <= 3) << "inherited descriptor " << n;
}

TEST(Platform, DataFolderFollowsOverride) {
    test::TempDir dir;
    {
        test::ScopedEnv env("QUORREL_DATA_DIR", dir.path().string());
        EXPECT_EQ(platform::program_data_dir(), dir.path());
    }
    test::ScopedEnv env("QUORREL_DATA_DIR", std::nullopt);
    // Test programs run from inside the build tree: a development run.
    EXPECT_TRUE(platform::is_development_run());
    EXPECT_EQ(platform::program_data_dir(), platform::source_root());
}
