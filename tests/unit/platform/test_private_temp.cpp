// The user's private temporary folder: created closed to others, reused, and refused when what
// stands at its place could let another user plant or read files.
#include "platform/private_temp.h"
#include "support/test_env.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using quorrel::platform::private_temp_dir;
using quorrel::test::TempDir;

namespace {
// Checks the per-user folder, named after the effective user id (id 1000 gives quorrel-1000), and
// the per-process folders below it. The first tests pass the base folder directly; the last goes
// through TMPDIR and forks, with the child reporting its folder over a pipe.
fs::path expected_dir(const TempDir& base) { return base.path() / ("quorrel-" + std::to_string(::geteuid())); }
}  // namespace

TEST(PrivateTemp, CreatedClosedToOthersAndReused) {
    TempDir base;
    ::umask(022);
    auto dir = private_temp_dir(nullptr, base.path());
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, expected_dir(base));
    struct stat st {};
    // lstat does not follow links, so the directory check below cannot be met by a link to one.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A umask of 022 alone would leave group and others with read access, so 0700 shows that the
    // mode is set on purpose.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(*dir / "kept.txt") << "x";
    EXPECT_EQ(private_temp_dir(nullptr, base.path()), dir);
    EXPECT_TRUE(fs::exists(*dir / "kept.txt"));
}

TEST(PrivateTemp, WhatCouldBeAnotherUsersIsRefused) {
    // A link (even to a folder of ours), a plain file, and a folder open to others.
    TempDir base;
    // Ours and closed to others, so the link itself is the only reason left to refuse it.
    TempDir target;
    ::chmod(target.path().c_str(), 0700);
    const fs::path place = expected_dir(base);
    using Setup = void (*)(const fs::path& place, const fs::path& target);
    const std::pair<const char*, Setup> cases[] = {
        {"link", [](const fs::path& p, const fs::path& t) { fs::create_directory_symlink(t, p); }},
        {"file", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "x"; }},
        {"open folder", [](const fs::path& p, const fs::path&) {
             // The umask trims the mode at creation; the chmod after it makes the folder really
             // open.
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         }},
    };
    for (const auto& [what, setup] : cases) {
        // Removes a link without following it, so the target folder survives into the later cases.
        fs::remove_all(place);
        setup(place, target.path());
        std::string error;
        EXPECT_FALSE(private_temp_dir(&error, base.path())) << what;
        EXPECT_NE(error.find(place.string()), std::string::npos) << what << ": " << error;
    }
}

TEST(PrivateTemp, EachProcessWritesItsOwnFilesAndRemovesThemAtExit) {
    // Two instances at once write a file of the same name: neither sees the other's.
    TempDir base;
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", base.path().c_str(), 1);
    auto mine = quorrel::platform::process_temp_dir();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->parent_path(), expected_dir(base));
    std::ofstream(*mine / "Product_Specification.pdf") << "parent";

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The fork copied the parent's memory, including anything remembered about its folder; the
        // child must still get one of its own.
        auto theirs = quorrel::platform::process_temp_dir();
        std::string out = theirs ? theirs->string() : "";
        if (theirs) std::ofstream(*theirs / "Product_Specification.pdf") << "child";
        (void)!::write(fds[1], out.data(), out.size());
        ::close(fds[1]);
        // Runs the exit handlers, which _exit would skip, and keeps the child from continuing into
        // the parent's checks.
        std::exit(0);  // normal exit: the folder goes
    }
    ::close(fds[1]);
    std::string theirs;
    char buf[512];
    // Ends at end of file, which arrives only once every write end is closed, the parent's own
    // copy included.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // The child closes the pipe before it exits, so only this wait ensures its cleanup is over
    // before the folder is looked for.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");

    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(fs::path(theirs), *mine);
    EXPECT_EQ(fs::path(theirs).parent_path(), expected_dir(base));
    EXPECT_FALSE(fs::exists(theirs));
    // Neither the child's write to the same file name nor its cleanup may have touched the
    // parent's file.
    std::ifstream in(*mine / "Product_Specification.pdf");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "parent");
}
