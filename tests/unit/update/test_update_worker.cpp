// The update worker without real processes: strip prefix, extraction, start checks, failures
// after the checks and the command line.
#include "update_worker/update_worker.h"

#include "support/test_env.h"
#include "unit/update/update_test_support.h"

#include <QApplication>
#include <QLabel>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace uw = quorrel::update_worker;
namespace fs = std::filesystem;
using namespace quorrel::test::update;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A clock whose sleeps return at once: each one is recorded and moves the time forward, so tests
// can check pauses without waiting. The functions handed out by clock() hold a pointer to this
// object, so it must stay in place and outlive the worker using them.
struct FakeClock {
    std::chrono::steady_clock::time_point t{};
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::chrono::milliseconds)> on_sleep;
    uw::Clock clock() {
        return {[this] { return t; },
                [this](std::chrono::milliseconds d) {
                    sleeps.push_back(d);
                    t += d;
                    // Called after the sleep is recorded and the time moved, so a hook sees the
                    // state as it is at the end of that pause.
                    if (on_sleep) on_sleep(d);
                }};
    }
};

class UpdateWorkerTest : public ::testing::Test {
protected:
    // Creating the staging folder also creates the install folder around it. Neither a program nor
    // a package is there yet; each test writes what it needs.
    void SetUp() override {
        install = tmp.path() / "App";
        staging = install / "_update_staging";
        zip = staging / "update_v2.1.6.zip";
        fs::create_directories(staging);
    }
    // Workers made from this write to the fixture's own streams and clock, so a test that runs
    // several workers must clear the console between them.
    uw::RunEnv env() { return uw::RunEnv{fake.clock(), &console, &errors}; }
    std::vector<std::string> console_lines() const { return split_lines(console.str()); }
    // A manifest that passes the start checks once the package has been written. Both process
    // lists are empty, so no process is named to wait for or to stop, and tests change single
    // fields to reach their case.
    uw::Manifest manifest(const std::string& main_exe = "Quorrel") const {
        return uw::Manifest{{"install_dir", install.string()},
                            {"zip_path", zip.string()},
                            {"main_exe", main_exe},
                            {"wait_pids", uw::Manifest::array()},
                            {"kill_names", uw::Manifest::array()}};
    }
    std::vector<std::string> statuses;
    // The returned function appends to the fixture's list, which is not cleared between
    // extractions.
    uw::UpdateWorker::StatusFn status_recorder() {
        return [this](const std::string& s) { statuses.push_back(s); };
    }

    quorrel::test::TempDir tmp;
    fs::path install, staging, zip;
    FakeClock fake;
    std::ostringstream console, errors;
};

}  // namespace

TEST(UpdateStripPrefix, Table) {
    struct Case {
        std::vector<std::string> entries;
        std::string main_exe;
        std::string prefix;
    };
    // The folder part in front of the program is the candidate prefix: "dist/Quorrel" gives
    // "dist/". In the x/y and z/w row neither candidate covers every entry and both are equally
    // long, so the first one found wins. The result keeps the spelling used in the package,
    // "Dist/", and only the last part of main_exe is compared. For "dist/MyQuorrel" the prefix
    // comes from the single top-level folder, not from the program.
    const std::vector<Case> cases = {
        // one package folder holding the program
        {{"dist/Quorrel", "dist/lib/a.so", "dist/readme.txt"}, "Quorrel", "dist/"},
        // program at the root beside other folders
        {{"Quorrel", "lib/a.so", "assets/x.png"}, "Quorrel", ""},
        // root copy wins even when a deeper copy comes first
        {{"a/Quorrel", "Quorrel", "a/b.txt"}, "Quorrel", ""},
        // two copies, every entry below the outer folder
        {{"a/Quorrel", "a/b/Quorrel", "a/b/c.txt"}, "Quorrel", "a/"},
        {{"a/b/Quorrel", "a/Quorrel", "a/x.txt"}, "Quorrel", "a/"},
        // the program's folder is not shared by every entry: shortest candidate anyway
        {{"x/Quorrel", "x/lib/a.so", "readme.txt"}, "Quorrel", "x/"},
        {{"x/y/Quorrel", "z/w/Quorrel", "other.txt"}, "Quorrel", "x/y/"},
        // no program: one top-level folder is stripped, otherwise nothing
        {{"top/a.txt", "top/sub/b.txt"}, "Quorrel", "top/"},
        {{"top/a.txt", "b.txt"}, "Quorrel", ""},
        {{"one/a.txt", "two/b.txt"}, "Quorrel", ""},
        {{}, "Quorrel", ""},
        // names compared without regard to case, backslashes read as slashes
        {{"Dist\\QUORREL", "Dist\\lib\\a.so"}, "quorrel", "Dist/"},
        {{"dist/Quorrel", "dist/x"}, "bin\\Quorrel", "dist/"},
        // a file merely ending in the program's name is no candidate
        {{"dist/MyQuorrel", "dist/x"}, "Quorrel", "dist/"},
        {{"MyQuorrel", "dist/x"}, "Quorrel", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& e : c.entries) joined += e + " ";
        EXPECT_EQ(uw::_resolve_zip_strip_prefix(c.entries, c.main_exe), c.prefix) << joined;
    }
}

TEST(UpdatePathInside, ComparesWholePathComponents) {
    // The paths in this test need not exist for the answers to hold.
    EXPECT_TRUE(uw::path_inside("/opt/App/ffmpeg", "/opt/App"));
    // A slash at the end of the folder makes no difference.
    EXPECT_TRUE(uw::path_inside("/opt/App/bin/ffmpeg", "/opt/App/"));
    // Comparing plain text prefixes would accept this one, since "/opt/App2" starts with
    // "/opt/App".
    EXPECT_FALSE(uw::path_inside("/opt/App2/ffmpeg", "/opt/App"));
    // The folder itself does not count as inside itself.
    EXPECT_FALSE(uw::path_inside("/opt/App", "/opt/App"));
    // The ".." is resolved before comparing, which gives /opt/etc/passwd.
    EXPECT_FALSE(uw::path_inside("/opt/App/../etc/passwd", "/opt/App"));
    EXPECT_FALSE(uw::path_inside("/usr/bin/sleep", "/opt/App"));
}

TEST_F(UpdateWorkerTest, PackageFolderIsStrippedAndExistingFilesReplaced) {
    write_file(install / "Quorrel", "old program");
    write_file(install / "keep.txt", "not in the package");
    // The two __MACOSX entries, one at the top and one below the package folder, must be left out
    // both of the written files and of the choice of prefix. Otherwise the top one would keep
    // "dist/" from being shared by every entry.
    std::vector<ZipEntry> entries = {{"dist/", "", true},
                                     {"dist/Quorrel", "new program"},
                                     {"__MACOSX/dist/._Quorrel", "apple"},
                                     {"dist/__MACOSX/._x", "apple"}};
    // Together with the program this makes nine files, one more than the eight at which a progress
    // text is expected.
    for (int i = 1; i <= 8; ++i) entries.push_back({"dist/data/f" + std::to_string(i) + ".txt", "f" + std::to_string(i)});
    write_zip(zip, entries);

    uw::UpdateWorker worker(env());
    auto failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
    ASSERT_FALSE(failure) << *failure;

    EXPECT_EQ(read_file(install / "Quorrel"), "new program");
    // Files that the package does not mention are left as they are; the update does not empty the
    // folder first.
    EXPECT_EQ(read_file(install / "keep.txt"), "not in the package");
    EXPECT_EQ(read_file(install / "data/f8.txt"), "f8");
    EXPECT_FALSE(fs::exists(install / "dist"));
    EXPECT_FALSE(fs::exists(install / "__MACOSX"));
    EXPECT_FALSE(fs::exists(install / "._Quorrel"));
    // The count covers files that will be written: the program and f1 to f8, without the folder
    // entry and the two __MACOSX ones.
    EXPECT_THAT(console_lines(), ::testing::Contains("[update] zip entries=9 strip_prefix='dist/'"));
    EXPECT_EQ(statuses, std::vector<std::string>{"正在解压 (8/9)…"});
    // No temporary files are left beside the written ones.
    for (const auto& e : fs::recursive_directory_iterator(install))
        EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".swaplet")));
}

TEST_F(UpdateWorkerTest, NamesUpToTheFileSystemLimitAreWritten) {
    write_file(install / "Quorrel", "old program");
    // 255 bytes is the usual limit for one name on Linux file systems. A temporary name made by
    // adding a suffix to this one would be too long to create, so the temporary file's name must
    // not grow with the target's.
    const std::string longest(255, 'n');
    // 244 bytes in all: the name itself fits, but only 11 bytes would be left for a suffix.
    const std::string long_in_folder = std::string(240, 'x') + ".dat";
    write_zip(zip, {{"Quorrel", "new program"}, {longest, "a"}, {"sub/" + long_in_folder, "b"}});
    uw::UpdateWorker worker(env());
    auto failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(read_file(install / "Quorrel"), "new program");
    EXPECT_EQ(read_file(install / longest), "a");
    EXPECT_EQ(read_file(install / "sub" / long_in_folder), "b");
    for (const auto& e : fs::recursive_directory_iterator(install))
        EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".swaplet")));
}

TEST_F(UpdateWorkerTest, NamesTheInstallFolderCannotHoldFailTheUpdateBeforeTheFirstWrite) {
    write_file(install / "Quorrel", "old program");
    write_file(install / "plain", "a file");
    fs::create_directories(install / "folder");
    // Every path below the install folder, sorted because directory iteration has no fixed order.
    // Comparing it before and after shows any folder or temporary file left behind.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(install)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // The package lies in the staging folder inside the install folder, so it must exist before
    // the first listing; later packages overwrite the same path and do not change the list.
    write_zip(zip, {{"Quorrel", "new program"}});
    const auto before = listing();
    std::string too_long_path;
    // Each part has 250 bytes and is allowed by itself. All 20 with their slashes and the final
    // letter make 5021 bytes, beyond the 4096 that Linux allows for a path.
    for (int i = 0; i < 20; ++i) too_long_path += std::string(250, 'p') + "/";
    too_long_path += "f";
    struct Case {
        std::string entry;         // the entry that cannot be written, after a good one
        std::string reason;        // part of the failure's reason; empty: any
        std::vector<ZipEntry> more;  // entries before it
    };
    // The rows cover a name or path that is too long, a last part that is a dot name, a clash with
    // what is already installed, and a clash inside the package, where "lib" would have to be a
    // file and a folder at once.
    const std::vector<Case> cases = {
        {std::string(256, 'n'), "超过文件系统的 255 字节", {}},
        {std::string(300, 'd') + "/f.txt", "长 300 字节", {}},
        {"sub/.", "不是文件名", {}},
        {"sub/a/..", "不是文件名", {}},
        {too_long_path, "路径长", {}},
        {"folder", "同名文件夹已存在", {}},
        {"plain/x.txt", "", {}},
        {"lib/a.so", "在更新包内是文件", {{"lib", "a file where a folder must go"}}},
    };
    uw::UpdateWorker worker(env());
    for (const auto& c : cases) {
        // The good program entry comes first. If files were written as they were checked, it would
        // already be replaced when the bad entry is reached, so the old content checked below
        // shows that every entry is checked before the first write.
        std::vector<ZipEntry> entries = {{"Quorrel", "new program"}};
        entries.insert(entries.end(), c.more.begin(), c.more.end());
        entries.push_back({c.entry, "x"});
        write_zip(zip, entries);
        auto failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
        ASSERT_TRUE(failure) << c.entry;
        EXPECT_THAT(*failure, ::testing::StartsWith("更新包内的文件无法写入安装目录: " + c.entry + "（")) << c.entry;
        // An empty reason is contained in any text, so that row checks only the start of the
        // message.
        EXPECT_THAT(*failure, HasSubstr(c.reason));
        EXPECT_EQ(listing(), before) << c.entry;
        EXPECT_EQ(read_file(install / "Quorrel"), "old program");
    }

    // The whole run fails with its exit code and result log, and keeps the package.
    write_zip(zip, {{"Quorrel", "new program"}, {std::string(256, 'n'), "x"}});
    // Code 10 stands for a failure after the start checks. The listing is not compared here
    // because this run adds update_last.log.
    EXPECT_EQ(worker.run_update(manifest(), false), 10);
    EXPECT_EQ(read_file(install / "Quorrel"), "old program");
    const std::string log = read_file(install / "update_last.log");
    EXPECT_THAT(log, HasSubstr("result=failed\nerror=更新包内的文件无法写入安装目录: " + std::string(256, 'n')));
    EXPECT_TRUE(fs::exists(zip));
}

TEST_F(UpdateWorkerTest, EntriesThatWouldLandOutsideTheInstallFolderAreNotWritten) {
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    // "link/through.txt" has no ".." in it and looks harmless as text. Only following the link
    // shows that it ends up in the outside folder.
    fs::create_directory_symlink(outside, install / "link");
    // One package mixes entries that leave the install folder with two that stay in it.
    // "sub/../fine.txt" resolves to fine.txt and is written, so a ".." alone is not a reason to
    // skip an entry.
    write_zip(zip, {{"Quorrel", "new program"},
                    {"../evil.txt", "evil"},
                    {"sub/../../evil2.txt", "evil"},
                    {(outside / "abs.txt").string(), "evil"},
                    {"link/through.txt", "evil"},
                    {"..\\evil3.txt", "evil"},
                    {"sub/../fine.txt", "fine"}});

    uw::UpdateWorker worker(env());
    // Entries that lead outside are skipped and reported, and the extraction still succeeds,
    // unlike the names in the test above that fail the whole package.
    auto failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
    ASSERT_FALSE(failure) << *failure;

    EXPECT_EQ(read_file(install / "Quorrel"), "new program");
    EXPECT_EQ(read_file(install / "fine.txt"), "fine");
    // The three relative entries all lead one level above the install folder, which is the
    // temporary folder itself.
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil2.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil3.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    const auto lines = console_lines();
    // The last name was packed with a backslash but is reported with a slash, as separators are
    // converted before the check.
    for (std::string name : {"../evil.txt", "sub/../../evil2.txt", "link/through.txt", "../evil3.txt"})
        EXPECT_THAT(lines, ::testing::Contains("[update] skipped entry outside install_dir: " + name));
    EXPECT_THAT(lines, ::testing::Contains("[update] skipped entry outside install_dir: " + (outside / "abs.txt").string()));
}

TEST_F(UpdateWorkerTest, EntriesOutsideTheProgramFolderAreSkipped) {
    // The prefix is "x/" because the program lies there, although readme.txt is not below it. Such
    // an entry has no place after stripping and is left out rather than written at the root.
    write_zip(zip, {{"x/Quorrel", "new"}, {"x/lib/a.so", "lib"}, {"readme.txt", "outside the program folder"}});
    uw::UpdateWorker worker(env());
    ASSERT_FALSE(worker._extract_zip(zip, install, "Quorrel", status_recorder()));
    EXPECT_EQ(read_file(install / "Quorrel"), "new");
    EXPECT_EQ(read_file(install / "lib/a.so"), "lib");
    EXPECT_FALSE(fs::exists(install / "readme.txt"));
    EXPECT_FALSE(fs::exists(install / "x"));
}

TEST_F(UpdateWorkerTest, BrokenPackagesFailWithoutChangingTheInstallFolder) {
    write_file(install / "Quorrel", "old program");
    write_file(install / "data.txt", "old data");
    uw::UpdateWorker worker(env());

    // Not a zip at all.
    write_file(zip, "this is no zip archive");
    auto failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, HasSubstr("cannot open the package"));

    // A zip whose last entry's bytes were spoiled: its check fails before anything is written.
    write_zip(zip, {{"Quorrel", "new program", false, true},
                    {"data.txt", "NEW-DATA-MARKER-0123456789", false, true}});
    // The package is edited as raw bytes, which works only if the entry's text is stored
    // uncompressed; the assertion below stops the test if the marker cannot be found.
    std::string bytes = read_file(zip);
    auto at = bytes.find("NEW-DATA-MARKER");
    ASSERT_NE(at, std::string::npos);
    // Changing one byte and no lengths leaves the zip readable, so only the entry's checksum can
    // show the damage. The program entry before it is intact and must still not be written.
    bytes[at] = 'X';
    write_file(zip, bytes);
    failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, HasSubstr("damaged package entry data.txt"));

    // Only folder and __MACOSX entries: nothing to extract.
    write_zip(zip, {{"dist/", "", true}, {"__MACOSX/", "", true}, {"__MACOSX/._Quorrel", "x"}});
    failure = worker._extract_zip(zip, install, "Quorrel", status_recorder());
    ASSERT_TRUE(failure);
    // A package that yields no file counts as a failure, so an update cannot report success
    // without having replaced anything. The prefix is empty because the skipped entries do not
    // take part in choosing it.
    EXPECT_EQ(*failure, "更新包内未解压出任何文件（main_exe=Quorrel, strip_prefix=''）");

    EXPECT_EQ(read_file(install / "Quorrel"), "old program");
    EXPECT_EQ(read_file(install / "data.txt"), "old data");
    // The three are Quorrel, data.txt and the staging folder; a leftover temporary file would
    // raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(install), fs::directory_iterator()), 3);  // + staging
}

TEST_F(UpdateWorkerTest, WrittenFilesGetSafeModesAndTheProgramStaysRunnable) {
    write_file(install / "ffmpeg", "old");
    fs::permissions(install / "ffmpeg", static_cast<fs::perms>(0755));
    // The four entries cover the sources of a mode: the program with a mode lacking the execute
    // bit, a file that replaces a runnable one, a mode that is too open, and a new file without
    // any mode.
    ZipEntry program{"Quorrel", "new"};
    program.unix_mode = 0644;
    ZipEntry tool{"ffmpeg", "new"};
    tool.dos_attributes = true;
    ZipEntry loose{"tools/helper", "new"};
    loose.unix_mode = 0777;
    ZipEntry plain{"notes.txt", "new"};
    plain.dos_attributes = true;
    write_zip(zip, {program, tool, loose, plain});

    uw::UpdateWorker worker(env());
    ASSERT_FALSE(worker._extract_zip(zip, install, "Quorrel", status_recorder()));
    // Masking with 0777 leaves the nine read, write and execute bits for owner, group and others.
    auto mode = [&](const char* name) { return static_cast<unsigned>(fs::status(install / name).permissions()) & 0777; };
    EXPECT_EQ(mode("Quorrel"), 0755u);        // the program is made runnable
    EXPECT_EQ(mode("ffmpeg"), 0755u);         // no Unix mode in the package: the old file's mode
    // 0777 without the write bits for group and others, 0022, is 0755.
    EXPECT_EQ(mode("tools/helper"), 0755u);   // never writable by group or others
    // With no mode in the package and no old file to take one from, the file gets 0644.
    EXPECT_EQ(mode("notes.txt"), 0644u);
}

TEST_F(UpdateWorkerTest, StartChecksEndTheRunWithoutWindowOrResultLog) {
    // These runs ask for the window, so Qt must be able to start without a display should one be
    // created.
    quorrel::test::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    write_zip(zip, {{"Quorrel", "new"}});
    struct Case {
        std::function<void(uw::Manifest&)> change;
        int code;
        std::string line;
    };
    // Code 1 stands for a bad install folder or a field of the wrong type, 2 for the package and 3
    // for the program name. A missing field, a blank text and null are treated as not set. The
    // name must be a single part, and a backslash counts as a separator here too, even on Linux.
    // An empty expected line means that only the number of lines is checked.
    const std::vector<Case> cases = {
        {[&](uw::Manifest& m) { m["install_dir"] = (tmp.path() / "nowhere").string(); }, 1,
         "[update] install_dir missing: " + (tmp.path() / "nowhere").string()},
        {[&](uw::Manifest& m) { m["zip_path"] = (staging / "gone.zip").string(); }, 2,
         "[update] zip missing: " + (staging / "gone.zip").string()},
        {[&](uw::Manifest& m) { m.erase("zip_path"); }, 2, ""},
        {[&](uw::Manifest& m) { m["main_exe"] = "  "; }, 3, "[update] main_exe not set in manifest"},
        {[&](uw::Manifest& m) { m["main_exe"] = nullptr; }, 3, "[update] main_exe not set in manifest"},
        {[&](uw::Manifest& m) { m["main_exe"] = "bin/Quorrel"; }, 3,
         "[update] main_exe is not a plain file name: bin/Quorrel"},
        {[&](uw::Manifest& m) { m["main_exe"] = "..\\Quorrel"; }, 3,
         "[update] main_exe is not a plain file name: ..\\Quorrel"},
        {[&](uw::Manifest& m) { m["main_exe"] = ".."; }, 3, "[update] main_exe is not a plain file name: .."},
        {[&](uw::Manifest& m) { m["install_dir"] = 5; }, 1, "[update] invalid manifest: field install_dir is not a text"},
    };
    for (const auto& c : cases) {
        // The workers all write to one stream, so it is cleared to count the lines of this case
        // alone.
        console.str("");
        auto m = manifest();
        c.change(m);
        uw::UpdateWorker worker(env());
        EXPECT_EQ(worker.run_update(m, true), c.code) << console.str();
        const auto lines = console_lines();
        // Exactly one line shows that the run ended at the first failed check, and it guards the
        // access to lines[0].
        ASSERT_EQ(lines.size(), 1u) << console.str();
        if (!c.line.empty()) {
            EXPECT_EQ(lines[0], c.line);
        }
        EXPECT_FALSE(fs::exists(install / "update_last.log"));
        EXPECT_TRUE(fake.sleeps.empty());
        // Although the window was asked for, no Qt application exists, so the checks must come
        // before the window is built. This also requires that no earlier test leaves an
        // application behind.
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

TEST_F(UpdateWorkerTest, Sha256MismatchFailsBeforeAnythingChanges) {
    write_file(install / "Quorrel", "old program");
    write_zip(zip, {{"Quorrel", "new program"}});
    auto m = manifest();
    m["sha256"] = std::string(64, '0');
    // The job file lies beside the package so that the test can see that a failed run keeps the
    // whole staging folder.
    write_file(staging / "update_job.json", m.dump(2));

    uw::UpdateWorker worker(env());
    EXPECT_EQ(worker.run_update(m, false), 10);

    EXPECT_EQ(read_file(install / "Quorrel"), "old program");
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_TRUE(fs::exists(staging / "update_job.json"));
    const auto log = split_lines(read_file(install / "update_last.log"));
    // The log has a fixed order of lines, and the count is checked first because the lines are
    // read by index.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_THAT(log[0], ::testing::MatchesRegex("time=[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(log[1], "install_dir=" + install.string());
    EXPECT_EQ(log[2], "zip_path=" + zip.string());
    EXPECT_EQ(log[3], "main_exe=Quorrel");
    EXPECT_EQ(log[4], "result=failed");
    // Both digests are given, the expected one from the manifest and the actual one of the file.
    EXPECT_EQ(log[5], "error=更新包 SHA-256 校验失败: 期望 " + std::string(64, '0') + ", 实际 " + sha256_hex(zip));
    const auto lines = console_lines();
    // substr(6) removes "error=", leaving the same reason that the console shows.
    EXPECT_EQ(lines.back(), "[update] failed: " + log[5].substr(6));
    // This status is printed when the running program is about to be closed. Its absence shows
    // that the digest is checked first, so a bad package does not cost the user a running program.
    EXPECT_THAT(lines, Not(::testing::Contains("[update] 正在关闭原程序…")));
    // Without a window there is no pause after a failure.
    EXPECT_TRUE(fake.sleeps.empty());

    // The right digest (in any case) lets the run go on to the later steps.
    console.str("");
    // Upper case differs from the usual lower case output of a digest, so this passes only if case
    // is ignored.
    m["sha256"] = QString::fromStdString(sha256_hex(zip)).toUpper().toStdString();
    m["main_exe"] = "Other";  // stops the run after extraction, before any program is started
    EXPECT_EQ(worker.run_update(m, false), 10);
    EXPECT_THAT(console_lines(), ::testing::Contains("[update] sha256 ok"));
    // Extraction did take place: "Other" is not in the package, so nothing is stripped and Quorrel
    // is written at the root. Code 10 then comes from the missing "Other".
    EXPECT_EQ(read_file(install / "Quorrel"), "new program");
}

TEST_F(UpdateWorkerTest, MissingProgramAfterExtractionFailsWithTheLayoutHint) {
    // No program in the package, but one folder around everything, so "top/" is stripped and the
    // files land directly in the install folder.
    write_zip(zip, {{"top/readme.txt", "r"}, {"top/lib/a.so", "a"}});
    uw::UpdateWorker worker(env());
    EXPECT_EQ(worker.run_update(manifest(), false), 10);

    EXPECT_EQ(read_file(install / "readme.txt"), "r");
    const std::string expected_error =
        "更新后未找到主程序: " + (install / "Quorrel").string() +
        "\n请检查服务器更新包是否为「dist 目录内容」或「exe 同级 flat 结构」，不要多包一层同名文件夹。";
    const std::string log = read_file(install / "update_last.log");
    // The error has two lines and is written to the log unchanged, as its last item.
    EXPECT_TRUE(log.ends_with("result=failed\nerror=" + expected_error + "\n")) << log;
    EXPECT_TRUE(fs::exists(zip));  // staging is kept for another attempt
    const auto lines = console_lines();
    EXPECT_THAT(lines, ::testing::Contains("[update] 正在关闭原程序…"));
    EXPECT_THAT(lines, ::testing::Contains("[update] 正在解压并替换文件…"));
    EXPECT_THAT(lines, ::testing::Contains("[update] zip entries=2 strip_prefix='top/'"));
    // Splitting the console text into lines cuts the message at its line break, so this matches
    // the first half only.
    EXPECT_THAT(lines, ::testing::Contains("[update] 更新失败: 更新后未找到主程序: " + (install / "Quorrel").string()));
    // The 1.0 s pause after stopping the leftovers, nothing else.
    EXPECT_EQ(fake.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
}

TEST_F(UpdateWorkerTest, ANewProgramThatCannotStartFailsTheUpdateAndKeepsThePackage) {
    // The program is in place and runnable, but its exec fails (its interpreter is missing).
    ZipEntry program{"Quorrel", "#!/nonexistent/interpreter\n"};
    // Runnable from the start, so a missing execute bit cannot be the cause of the failure.
    program.unix_mode = 0755;
    write_zip(zip, {program});
    // The working directory belongs to the whole test process. Without restoring it, later tests
    // would start in a temporary folder that may be gone.
    const fs::path cwd = fs::current_path();
    uw::UpdateWorker worker(env());
    EXPECT_EQ(worker.run_update(manifest(), false), 10);
    fs::current_path(cwd);  // the worker enters the program's folder to start it

    const std::string reason =
        "更新后无法启动主程序: 无法运行 " + (install / "Quorrel").string() + ": 文件或文件夹不存在";
    const std::string log = read_file(install / "update_last.log");
    EXPECT_TRUE(log.ends_with("result=failed\nerror=" + reason + "\n")) << log;
    // The log must not claim success before the new program has really been started.
    EXPECT_THAT(log, Not(HasSubstr("result=success")));
    EXPECT_TRUE(fs::exists(zip)) << "the package stays for another attempt";
    EXPECT_THAT(console_lines(), ::testing::Contains("[update] 更新失败: " + reason));
}

TEST_F(UpdateWorkerTest, MalformedProcessListsFailTheRun) {
    write_zip(zip, {{"Quorrel", "new"}});
    // The first three rows hold a list with one bad item: a text that is no number, a null and a
    // fraction. The last two hold a number and a text where a list is expected.
    const std::vector<std::pair<std::string, uw::Manifest>> cases = {
        {"wait_pids", uw::Manifest::array({123, "abc"})},
        {"wait_pids", uw::Manifest::array({nullptr})},
        {"wait_pids", uw::Manifest::array({1.5})},
        {"wait_pids", 77},
        {"kill_names", "ffmpeg"},
    };
    for (const auto& [key, value] : cases) {
        console.str("");
        auto m = manifest();
        m[key] = value;
        uw::UpdateWorker worker(env());
        // The code is 10 and a log is written, so the lists are checked after the start checks,
        // and before extraction, as no program file appears.
        EXPECT_EQ(worker.run_update(m, false), 10) << value.dump();
        // The error starts with the field's name, so the log tells which list was malformed.
        EXPECT_THAT(read_file(install / "update_last.log"), HasSubstr("result=failed\nerror=" + key)) << value.dump();
        EXPECT_FALSE(fs::exists(install / "Quorrel"));
    }
    // Integers written as text or as whole floats are accepted; a gone process is not waited for.
    auto m = manifest("Other");
    // The last item is the floating point value 0.0. No item is positive, so none names a process
    // to wait for.
    m["wait_pids"] = uw::Manifest::array({"0", -3, 2.0e0 * 0});
    uw::UpdateWorker worker(env());
    EXPECT_EQ(worker.run_update(m, false), 10);
    // The run got past the lists and ended at the missing "Other", which proves that they were
    // accepted.
    EXPECT_THAT(read_file(install / "update_last.log"), HasSubstr("error=更新后未找到主程序"));
}

TEST_F(UpdateWorkerTest, AFailureStaysShownInTheWindowForEightSeconds) {
    quorrel::test::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    write_zip(zip, {{"top/readme.txt", "r"}});
    std::vector<std::pair<std::string, std::string>> seen;  // window title, status line
    // run_update does not return until the window is closed, so the pauses are the only moments
    // when the test can look at it. The hook records one pair for each visible top-level window.
    fake.on_sleep = [&](std::chrono::milliseconds) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            std::string status;
            // The status label is recognised by how its text starts, and labels with other texts
            // are ignored.
            for (QLabel* label : w->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("更新失败")) || label->text().startsWith(QStringLiteral("正在")))
                    status = label->text().toStdString();
            seen.emplace_back(w->windowTitle().toStdString(), status);
        }
    };
    uw::UpdateWorker worker(env());
    EXPECT_EQ(worker.run_update(manifest(), true), 10);

    // The first pause is the one after closing the old program, the second the one that keeps the
    // failure on screen. The count is checked first because sleeps[1] is read next.
    ASSERT_EQ(fake.sleeps.size(), 2u);
    EXPECT_EQ(fake.sleeps[1], std::chrono::milliseconds(8000));
    // Two pauses and two records mean that exactly one window was visible in each.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "正在更新");
    EXPECT_EQ(seen[1].first, "正在更新");
    EXPECT_THAT(seen[1].second, ::testing::StartsWith("更新失败: 更新后未找到主程序"));
    // The window is gone, and so is the application the run created for it.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(SwapletCommandLine, RefusedArgumentsAndBrokenManifests) {
    quorrel::test::TempDir tmp;
    write_file(tmp / "broken.json", "{\"install_dir\": ");
    write_file(tmp / "list.json", "[1, 2]");
    write_file(tmp / "typed.json", "{\"main_exe\": 3}");
    write_file(tmp / "empty.json", "");
    // 90000 nested arrays are far beyond the limit of 512 levels. The file must be refused with a
    // message instead of being read by recursion until the stack runs out.
    write_file(tmp / "deep.json", "{\"wait_pids\": " + quorrel::test::nested_json_arrays(90000) + "}");
    const std::string missing = (tmp / "missing.json").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // first console line (prefix)
        std::string err;  // error line on standard error
    };
    // Wrong arguments give code 2 and are reported on standard error; a missing or malformed
    // manifest gives code 1 and is reported on standard output. Arguments are checked first, so
    // "extra" is refused before the missing file is noticed. A shortened option such as "--man" is
    // accepted, and a folder given as the manifest counts as not found.
    const std::vector<Case> cases = {
        {{}, 2, "", "Swaplet: error: the following arguments are required: --manifest"},
        {{"--no-ui"}, 2, "", "Swaplet: error: the following arguments are required: --manifest"},
        {{"--manifest"}, 2, "", "Swaplet: error: argument --manifest: expected one argument"},
        {{"--manifest", missing, "extra"}, 2, "", "Swaplet: error: unrecognized arguments: extra"},
        {{"--manifest", missing, "--no-ui=1"}, 2, "", "Swaplet: error: argument --no-ui: ignored explicit argument '1'"},
        {{"--manifest", missing}, 1, "manifest not found: " + missing, ""},
        {{"--manifest=" + missing, "--no-ui"}, 1, "manifest not found: " + missing, ""},
        {{"--man", missing}, 1, "manifest not found: " + missing, ""},
        {{"--manifest", tmp.path().string()}, 1, "manifest not found: " + tmp.path().string(), ""},
        {{"--manifest", (tmp / "broken.json").string()}, 1, "invalid manifest: [json.exception.parse_error", ""},
        {{"--manifest", (tmp / "empty.json").string()}, 1, "invalid manifest: [json.exception.parse_error", ""},
        {{"--manifest", (tmp / "list.json").string()}, 1, "invalid manifest: the manifest is not a JSON object", ""},
        {{"--manifest", (tmp / "deep.json").string()}, 1, "invalid manifest: JSON 嵌套超过 512 层", ""},
        {{"--manifest", (tmp / "typed.json").string()}, 1, "invalid manifest: field main_exe is not a text", ""},
    };
    for (const auto& c : cases) {
        // New streams for each case, so that an empty text really means that this call wrote
        // nothing there.
        std::ostringstream out, err;
        uw::RunEnv env;
        env.out = &out;
        env.err = &err;
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(uw::swaplet_main(c.args, env), c.code) << joined;
        // An empty expectation demands silence on that stream and is not a wildcard. Otherwise
        // only the start is compared, because the JSON library's parse errors go on with details.
        if (c.out.empty()) {
            EXPECT_EQ(out.str(), "") << joined;
        } else {
            EXPECT_THAT(out.str(), ::testing::StartsWith(c.out)) << joined;
        }
        if (c.err.empty()) {
            EXPECT_EQ(err.str(), "") << joined;
        } else {
            const auto lines = split_lines(err.str());
            // Argument errors print the usage line and then the reason, nothing more.
            ASSERT_EQ(lines.size(), 2u) << joined;
            EXPECT_EQ(lines[0], "usage: Swaplet [-h] --manifest MANIFEST [--no-ui]");
            EXPECT_EQ(lines[1], c.err);
        }
    }
    std::ostringstream out, err;
    // Help ends with code 0 and goes to standard output, although the required --manifest is
    // missing.
    EXPECT_EQ(uw::swaplet_main({"--help"}, uw::RunEnv{uw::Clock::system(), &out, &err}), 0);
    EXPECT_THAT(out.str(), HasSubstr("SMT online update worker"));
    EXPECT_THAT(out.str(), HasSubstr("--manifest MANIFEST  Path to update_job.json"));
    EXPECT_THAT(out.str(), HasSubstr("--no-ui              Console only"));
}
