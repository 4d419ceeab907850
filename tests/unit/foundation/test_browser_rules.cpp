/*
 * Pins the rules for running an automated browser: which port and profile folder to use, which
 * processes and windows belong to it, and what to tell the user when it fails to start. The groups
 * meet at the profile folder: a port number picks it, and its path on a command line then ties a
 * process to it. No browser is started, because process and window records are filled in by hand
 * and version texts are literals. Only the saved-port tests write to disk, inside a temporary
 * folder.
 */
#include "foundation/browser_cleanup.h"
#include "foundation/browser_ports.h"
#include "foundation/browser_startup_hint.h"
#include "foundation/browser_window_rules.h"
#include "foundation/json_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
namespace fs = std::filesystem;

// Binary mode keeps newline bytes as given on every platform. The stream closes on return, so a
// load that follows sees the whole text, and opening it again replaces the earlier content.
static void write_text(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// Only 1, 2 and 3 survive a load, as a number or as numeric text. A missing file, broken JSON, a
// non-object, a fraction such as 2.5 or an out-of-range value such as 7 all give port 1.
TEST(BrowserPorts, SavedPortTable) {
    test::TempDir dir;
    const fs::path state = dir / "browser_port.json";
    EXPECT_EQ(load_saved_browser_port(dir.path()), 1) << "no file";
    struct Case {
        const char* content;
        int port;
    } cases[] = {
        {R"({"port": 7})", 1}, {R"({"port": 0})", 1},    {R"({"port": "2"})", 2}, {R"({"port": 3})", 3},
        {R"({"port": ""})", 1}, {R"({"port": "x"})", 1}, {R"({})", 1},            {"not json", 1},
        {R"([2])", 1},          {R"({"port": 2.5})", 1}, {R"({"port": -2})", 1},
    };
    // Every case rewrites the same file, so the loader must read it afresh on each call; a cached
    // port would fail here.
    for (const auto& c : cases) {
        write_text(state, c.content);
        EXPECT_EQ(load_saved_browser_port(dir.path()), c.port) << c.content;
    }
    // An out-of-range port is replaced before it is written: 5 is stored as 1, not clamped to 3 as
    // the profile folder rule does.
    save_browser_port(5, dir.path());
    EXPECT_EQ(json::read_file(state).value(), Json::parse(R"({"port": 1})"));
    save_browser_port(2, dir.path());
    EXPECT_EQ(load_saved_browser_port(dir.path()), 2);
    // Reads the raw text because a parsed comparison would miss layout: two-space indent and a
    // final newline are part of the expected format.
    std::ifstream in(state);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\n  \"port\": 2\n}\n");
}

// Putting a folder where the file belongs forces the write to fail without changing permissions.
// The save must return normally, since an exception would fail the test, and the next load falls
// back to 1.
TEST(BrowserPorts, FailedSaveOnlyWarns) {
    test::TempDir dir;
    fs::create_directory(dir / "browser_port.json");  // nothing can be written over a folder
    save_browser_port(2, dir.path());
    EXPECT_TRUE(fs::is_directory(dir / "browser_port.json"));
    EXPECT_EQ(load_saved_browser_port(dir.path()), 1);
}

// Port 1 keeps the plain folder name and the others add a suffix. Here numbers are clamped, so 5
// uses the folder of port 3 and -1 that of port 1, while null or unreadable text counts as port 1.
TEST(BrowserPorts, ProfileFolderPerPort) {
    const fs::path base = "/data";
    EXPECT_EQ(profile_dir_for_browser_port(1, base), base / "chrome_profile");
    EXPECT_EQ(profile_dir_for_browser_port(2, base), base / "chrome_profile_p2");
    EXPECT_EQ(profile_dir_for_browser_port("3", base), base / "chrome_profile_p3");
    EXPECT_EQ(profile_dir_for_browser_port("x", base), base / "chrome_profile");
    EXPECT_EQ(profile_dir_for_browser_port(5, base), base / "chrome_profile_p3");
    EXPECT_EQ(profile_dir_for_browser_port(-1, base), base / "chrome_profile");
    EXPECT_EQ(profile_dir_for_browser_port(Json(), base), base / "chrome_profile");
    // A development run keeps browser state in the working folder.
    EXPECT_EQ(app_data_dir(), fs::current_path());
    // With no base argument the folder lands under the application data folder, so this result
    // depends on the directory the tests run from.
    EXPECT_EQ(profile_dir_for_browser_port(2), fs::current_path() / "chrome_profile_p2");
}

// The path has to stand as a whole on the command line. Port 1's folder name is a prefix of port
// 2's, so a plain substring search would tie port 2's browser to port 1.
TEST(BrowserCleanupRules, ProfileMatchRule) {
    const std::string p1 = "/home/u/app/chrome_profile";
    // The two flags differ where the platforms end a path differently: a closing single quote
    // counts only under the POSIX rule, a newline only under the Windows rule.
    struct Case {
        std::string line;
        bool posix, windows;
    } cases[] = {
        {"/usr/lib/chromium/chromium --user-data-dir=" + p1, true, true},
        {"chromium --user-data-dir=" + p1 + " --no-sandbox", true, true},
        {"chromium --user-data-dir=" + p1 + "_p2 --no-sandbox", false, false},
        {"chromium --user-data-dir=" + p1 + "_p2", false, false},
        {"chrome \"--user-data-dir=" + p1 + "\"", true, true},
        {"chrome '--user-data-dir=" + p1 + "'", true, false},
        {"chrome --user-data-dir=" + p1 + "\\sub", true, true},
        {"chrome --user-data-dir=" + p1 + "/sub", true, true},
        {"chrome --user-data-dir=" + p1 + "\tx", true, true},
        {"chrome --user-data-dir=" + p1 + "\nx", false, true},
        // A later occurrence counts even when the first one is a prefix of another folder.
        {"chrome --a=" + p1 + "_p2 --user-data-dir=" + p1, true, true},
        {"chrome --user-data-dir=/other/profile", false, false},
        // A folder whose path merely ends with the profile's path is another folder.
        {"chrome --user-data-dir=/mnt/backup" + p1, false, false},
        {"chrome --user-data-dir=/mnt/backup" + p1 + " --user-data-dir " + p1, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser_cleanup::command_line_names_profile(c.line, p1), c.posix) << c.line;
        EXPECT_EQ(browser_cleanup::command_line_names_profile_windows(c.line, p1), c.windows) << c.line;
    }
    // An empty profile must match nothing, although an empty string can be found inside any line.
    EXPECT_FALSE(browser_cleanup::command_line_names_profile("anything", ""));
    // The parent step is resolved and the trailing slash dropped; with the slash kept, the path
    // would compare unequal and could miss a match.
    EXPECT_EQ(browser_cleanup::absolute_profile("/a/b/../c/"), fs::path("/a/c"));
}

// The program decides, not its arguments: a tail or vim process that opens a file in the profile
// folder is no browser. A driver process counts as a browser too, so the driver flag is the
// narrower one.
TEST(BrowserCleanupRules, BrowserProcessByProgramName) {
    auto proc = [](std::string exe, std::vector<std::string> cmdline, std::string name = "") {
        platform::ProcessInfo p;
        p.exe = exe;
        p.cmdline = std::move(cmdline);
        p.name = std::move(name);
        return p;
    };
    // The program is taken from the executable path, or from the first command line word when that
    // is empty, or from the process name when both are. Case and an .exe ending do not matter, and
    // neither does the " (deleted)" mark Linux adds once the binary has been removed from disk.
    struct Case {
        platform::ProcessInfo process;
        bool browser, driver;
    } cases[] = {
        {proc("/usr/lib/chromium/chromium", {"/usr/lib/chromium/chromium", "--type=zygote"}), true, false},
        {proc("/usr/lib/chromium/chromium (deleted)", {"chromium"}), true, false},
        {proc("/opt/google/chrome/chrome", {"/opt/google/chrome/chrome"}), true, false},
        {proc("/opt/google/chrome/chrome_crashpad_handler", {"x"}), true, false},
        {proc("/usr/bin/chromedriver", {"/usr/bin/chromedriver", "--port=9"}), true, true},
        {proc("", {"C:\\Google\\Chrome\\CHROME.EXE"}), true, false},
        {proc("", {}, "chromedriver"), true, true},
        // Programs that merely name a profile folder, a Chrome log or ChromeDriver's file.
        {proc("/usr/bin/tail", {"tail", "-f", "/data/chrome_profile/chrome_debug.log"}), false, false},
        {proc("/usr/bin/vim", {"vim", "/data/chrome_profile/Default/Preferences"}), false, false},
        {proc("/usr/bin/python3", {"python3", "chromedriver_wrapper.py"}), false, false},
        {proc("/usr/bin/firefox", {"firefox", "--profile", "x"}), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser_cleanup::is_browser_process(c.process), c.browser) << c.process.exe << " " << c.process.name;
        EXPECT_EQ(browser_cleanup::is_chromedriver_process(c.process), c.driver) << c.process.exe;
    }
}

// A log callback may take message and level, take the message alone through the adapter, throw, or
// be empty. The last two must not let an exception out, as logging should not interrupt the
// caller.
TEST(BrowserCleanupRules, LogRouting) {
    std::vector<std::pair<std::string, std::string>> got;
    BrowserLogFn two = [&](const std::string& m, const std::string& l) { got.emplace_back(m, l); };
    route_browser_log(two, "line", "INFO");
    std::vector<std::string> only;
    route_browser_log(message_only_log([&](const std::string& m) { only.push_back(m); }), "single", "WARNING");
    BrowserLogFn failing = [](const std::string&, const std::string&) { throw std::runtime_error("boom"); };
    route_browser_log(failing, "goes to the diagnostic log", "WARNING");  // must not throw
    route_browser_log({}, "no callback", "warning");
    // Stops the test here if nothing was recorded, because the next line reads the first element.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(std::string("line"), std::string("INFO")));
    EXPECT_EQ(only, std::vector<std::string>{"single"});
}

// Four numeric parts are required, so 1.2.3 gives no result. The driver version must follow the
// exact word ChromeDriver: lower case, or a number placed before the word, is not accepted.
TEST(StartupHint, VersionExtraction) {
    EXPECT_EQ(browser_startup::find_four_part_version("Chromium 156.0.8078.149 built on Debian").value(),
              "156.0.8078.149");
    EXPECT_EQ(browser_startup::find_four_part_version("Google Chrome 120.0.6099.71 \n").value(), "120.0.6099.71");
    EXPECT_FALSE(browser_startup::find_four_part_version("version 1.2.3").has_value());
    EXPECT_EQ(browser_startup::find_chromedriver_version("ChromeDriver 119.0.6045.105 (abc-refs/heads/x)").value(),
              "119.0.6045.105");
    EXPECT_FALSE(browser_startup::find_chromedriver_version("chromedriver 119.0.6045.105").has_value());
    EXPECT_FALSE(browser_startup::find_chromedriver_version("1.2.3.4 ChromeDriver").has_value());
}

TEST(StartupHint, HintLines) {
    // Every hint begins with this text; only the part after it depends on which versions were
    // found.
    const std::string head =
        "浏览器启动失败。\n\n常见原因：\n1. 上次打开的 Chrome 未正常关闭（程序已尝试自动清理）\n"
        "2. Google Chrome 版本过旧，与 ChromeDriver 不兼容\n3. 未安装 Google Chrome 或 Chrome 路径配置错误\n";
    EXPECT_EQ(browser_startup::format_startup_failure_hint("120.0.1.2", "119.0.3.4"),
              head +
                  "\n当前 Google Chrome 版本：120.0.1.2\n当前 ChromeDriver 版本：119.0.3.4\n\n"
                  "⚠️ Chrome 与 ChromeDriver 主版本不一致，极可能导致启动失败。\n"
                  "请打开 Chrome → 右上角 ⋮ → 帮助 → 关于 Google Chrome，更新到最新版后重新点击「开始自动化」。");
    EXPECT_EQ(browser_startup::format_startup_failure_hint("120.0.1.2", "120.9.9.9"),
              head +
                  "\n当前 Google Chrome 版本：120.0.1.2\n当前 ChromeDriver 版本：120.9.9.9\n\n"
                  "若仍失败，请同样在 Chrome「关于」页面检查更新，确保浏览器为最新版后重试。");
    EXPECT_EQ(browser_startup::format_startup_failure_hint("120.0.1.2", std::nullopt),
              head + "\n当前 Google Chrome 版本：120.0.1.2\n\n请打开 Chrome → 帮助 → 关于 Google Chrome，检查并更新到最新版后重试。");
    // Without a browser version there is nothing to compare, so the advice is to install it, and a
    // known driver version is still listed.
    EXPECT_EQ(browser_startup::format_startup_failure_hint(std::nullopt, "119.0.3.4"),
              head + "\n未检测到 Google Chrome，请先安装浏览器。\n当前 ChromeDriver 版本：119.0.3.4");
    EXPECT_EQ(browser_startup::format_startup_failure_hint(std::nullopt, std::nullopt),
              head + "\n未检测到 Google Chrome，请先安装浏览器。");
}

// Mode names are matched exactly, case included. Both plans set a size, but moving off screen and
// maximizing exclude each other.
TEST(WindowRules, DisplayModesAndLayoutPlan) {
    EXPECT_TRUE(browser_window::is_display_mode("normal"));
    EXPECT_TRUE(browser_window::is_display_mode("offscreen"));
    EXPECT_FALSE(browser_window::is_display_mode("hidden"));
    EXPECT_FALSE(browser_window::is_display_mode("Normal"));
    auto off = browser_window::layout_plan("offscreen");
    EXPECT_TRUE(off.set_size && off.move_offscreen && !off.maximize);
    auto normal = browser_window::layout_plan("normal");
    EXPECT_TRUE(normal.set_size && !normal.move_offscreen && normal.maximize);
}

// The starting window sits exactly on the limits and still matches: 30 off in left, 80 in top, 100
// in width (2020 against 1920) and 120 in height (1200 against 1080).
TEST(WindowRules, MainWindowMatch) {
    platform::NativeWindow w;
    w.visible = true;
    w.class_name = "Chrome_WidgetWin_1";
    w.left = 30;
    w.top = 80;
    w.width = 2020;
    w.height = 1200;
    browser_window::Rect r{0, 0, 1920, 1080};
    EXPECT_TRUE(browser_window::matches_main_window(w, r));
    // The unary plus turns each lambda into a plain function pointer; without it every lambda has
    // its own type and the braced list would not compile. Each change breaks one condition, for
    // instance 1819, which is 101 below the expected width.
    for (auto change : {+[](platform::NativeWindow& x) { x.left = 31; }, +[](platform::NativeWindow& x) { x.top = -81; },
                        +[](platform::NativeWindow& x) { x.width = 1819; }, +[](platform::NativeWindow& x) { x.height = 1201; },
                        +[](platform::NativeWindow& x) { x.visible = false; },
                        +[](platform::NativeWindow& x) { x.class_name = "MozillaWindowClass"; }}) {
        platform::NativeWindow v = w;
        change(v);
        EXPECT_FALSE(browser_window::matches_main_window(v, r));
    }
}

// A dialog must be visible, have exactly the class #32770, measure at least 180 by 120 and carry a
// fitting title. Title words match in any case, and a blank title is accepted as well.
TEST(WindowRules, FileOpenDialogPredicate) {
    auto dialog = [](std::string cls, std::string title, int w, int h, bool visible = true) {
        platform::NativeWindow d;
        d.class_name = std::move(cls);
        d.title = std::move(title);
        d.width = w;
        d.height = h;
        d.visible = visible;
        return d;
    };
    EXPECT_TRUE(browser_window::is_file_open_dialog(dialog("#32770", "Open", 600, 400)));
    EXPECT_TRUE(browser_window::is_file_open_dialog(dialog("#32770", "请选择图片", 600, 400)));
    EXPECT_TRUE(browser_window::is_file_open_dialog(dialog("#32770", "  ", 600, 400)));
    EXPECT_TRUE(browser_window::is_file_open_dialog(dialog("#32770", "UPLOAD files", 180, 120)));
    EXPECT_FALSE(browser_window::is_file_open_dialog(dialog("#32770", "Save as", 600, 400)));
    EXPECT_FALSE(browser_window::is_file_open_dialog(dialog("#32770", "Open", 179, 400)));
    EXPECT_FALSE(browser_window::is_file_open_dialog(dialog("#32770", "Open", 600, 119)));
    EXPECT_FALSE(browser_window::is_file_open_dialog(dialog("#32770", "Open", 600, 400, false)));
    EXPECT_FALSE(browser_window::is_file_open_dialog(dialog("#327700", "Open", 600, 400)));
}

// Mode text is trimmed and compared without regard to case. Empty or unknown modes fall back to
// three Escape taps, so a mistyped mode never confirms a dialog.
TEST(WindowRules, DismissPlans) {
    struct Case {
        const char* mode;
        bool confirm, enter_first;
        int escapes;
    } cases[] = {
        {"enter", true, false, 0},   {" Return ", true, false, 0},     {"打开", true, false, 0},
        {"OPEN", true, false, 0},    {"confirm", true, false, 0},      {"", false, false, 3},
        {"esc", false, false, 3},    {"aggressive", false, false, 4},  {"Strong", false, false, 4},
        {"hard", false, false, 4},   {"both", false, true, 3},         {"enter_then_esc", false, true, 3},
        {"enter+esc", false, true, 3}, {"whatever", false, false, 3},
    };
    for (const auto& c : cases) {
        auto p = browser_window::dismiss_plan(c.mode);
        EXPECT_EQ(p.confirm, c.confirm) << c.mode;
        EXPECT_EQ(p.enter_first, c.enter_first) << c.mode;
        EXPECT_EQ(p.escape_taps, c.escapes) << c.mode;
    }
}

TEST(WindowRules, AutomationProcessSetAndDialogOwnership) {
    auto proc = [](int pid, int ppid) {
        platform::ProcessInfo p;
        p.pid = pid;
        p.ppid = ppid;
        return p;
    };
    // Three separate process trees: 10 to 11 to 12, 20 to 21, and 30 to 31. Starting from 10 and
    // 20 must reach the grandchild 12 and leave the third tree out.
    std::vector<platform::ProcessInfo> snap = {proc(10, 1), proc(11, 10), proc(12, 11), proc(20, 1),
                                               proc(21, 20), proc(30, 1),  proc(31, 30)};
    EXPECT_EQ(browser_window::automation_process_set({10, 20}, snap), (std::set<int>{10, 11, 12, 20, 21}));
    // Process ids of zero or below are dropped as roots, whereas a valid root stays in the set
    // even when the snapshot is empty.
    EXPECT_TRUE(browser_window::automation_process_set({0, -1}, snap).empty());
    EXPECT_EQ(browser_window::automation_process_set({10}, {}), std::set<int>{10});

    const std::set<int> set = {10, 11};
    // One link is enough: the first argument, a process id, is in the set; the second and fourth,
    // window handles, are equal; or the third, another process id, is in the set. Two zero handles
    // do not count as equal, as the last case shows.
    EXPECT_TRUE(browser_window::dialog_belongs_to_automation(11, 0, 0, 0, set));
    EXPECT_TRUE(browser_window::dialog_belongs_to_automation(99, 0x55, 0, 0x55, set));
    EXPECT_TRUE(browser_window::dialog_belongs_to_automation(99, 0x66, 10, 0x55, set));
    EXPECT_FALSE(browser_window::dialog_belongs_to_automation(99, 0x66, 98, 0x55, set));
    EXPECT_FALSE(browser_window::dialog_belongs_to_automation(99, 0, 0, 0, set));
}
