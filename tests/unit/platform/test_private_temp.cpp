// The user's private temporary folder: created closed to others, reused, and refused when what
// stands at its place could let another user plant or read files.
#include "platform/private_temp.h"
#include "support/test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using quorrel::platform::private_temp_dir;
using quorrel::test::TempDir;

namespace {
fs::path expected_dir(const TempDir& base) { return base.path() / ("quorrel-" + std::to_string(::geteuid())); }
}  // namespace

TEST(PrivateTemp, CreatedClosedToOthersAndReused) {
    TempDir base;
    ::umask(022);
    auto dir = private_temp_dir(nullptr, base.path());
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, expected_dir(base));
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(*dir / "kept.txt") << "x";
    EXPECT_EQ(private_temp_dir(nullptr, base.path()), dir);
    EXPECT_TRUE(fs::exists(*dir / "kept.txt"));
}

TEST(PrivateTemp, WhatCouldBeAnotherUsersIsRefused) {
    // A link (even to a folder of ours), a plain file, and a folder open to others.
    TempDir base;
    TempDir target;
    ::chmod(target.path().c_str(), 0700);
    const fs::path place = expected_dir(base);
    using Setup = void (*)(const fs::path& place, const fs::path& target);
    const std::pair<const char*, Setup> cases[] = {
        {"link", [](const fs::path& p, const fs::path& t) { fs::create_directory_symlink(t, p); }},
        {"file", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "x"; }},
        {"open folder", [](const fs::path& p, const fs::path&) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         }},
    };
    for (const auto& [what, setup] : cases) {
        fs::remove_all(place);
        setup(place, target.path());
        std::string error;
        EXPECT_FALSE(private_temp_dir(&error, base.path())) << what;
        EXPECT_NE(error.find(place.string()), std::string::npos) << what << ": " << error;
    }
}
