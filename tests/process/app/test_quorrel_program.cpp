// The real program on a virtual display, driven through the accessibility bus as a user would
// (quorrel_ui_driver.py): the port dialog, the main window, leaving at the dialog, a start that
// fails, and the run command with the local test ERP and stand-in services. Screenshots go to
// test-artifacts/app/xvfb*.
#include "app/run_control.h"
#include "foundation/json_util.h"
#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace std::chrono_literals;
using quorrel::test::TempDir;

namespace {

const fs::path kProgram = QUORREL_PROGRAM;
const fs::path kDriver = fs::path(QUORREL_TESTS_DIR) / "process" / "app" / "quorrel_ui_driver.py";
const fs::path kSourceRoot = platform::source_root();

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Stops at the first thing that is missing and names it in *missing, which stays untouched when
// the result is true.
bool tools_present(std::string* missing) {
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/Xvfb", "/usr/bin/dbus-run-session",
                             "/usr/libexec/at-spi-bus-launcher"}) {
        if (!fs::exists(tool)) {
            *missing = tool;
            return false;
        }
    }
    // pyatspi is a Python module with no fixed path to test for, so it is probed by importing it.
    // The same /usr/bin/python3 runs the driver later, so a module installed for another
    // interpreter does not count.
    auto probe = platform::run_captured("/usr/bin/python3", {"-c", "import pyatspi"}, 20s);
    if (!probe || probe->exit_code != 0) {
        *missing = "pyatspi for /usr/bin/python3";
        return false;
    }
    return true;
}

// The defaults describe a run that never started: exit code -1 and an empty object, for which
// result.value("ok", false) gives false. Tests can therefore read a Drive without first asking
// whether the driver ran.
struct Drive {
    int exit_code = -1;
    Json result = Json::object();
    std::string output;
};

// Runs the driver in a D-Bus session of its own with a display of its own.
Drive drive(const std::vector<std::string>& driver_args, const std::vector<std::string>& command) {
    // The first "--" ends the options of dbus-run-session; the one pushed further down ends the
    // driver's own options. Without the second, arguments of the program under test would be read
    // as the driver's.
    std::vector<std::string> args = {"--", "/usr/bin/python3", kDriver.string(), "--own-display"};
    args.insert(args.end(), driver_args.begin(), driver_args.end());
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    Drive d;
    auto run = platform::run_captured("dbus-run-session", args, 180s);
    if (!run) return d;
    d.exit_code = run->exit_code;
    d.output = run->output;
    std::istringstream lines(run->output);
    std::string line;
    while (std::getline(lines, line)) {
        // The driver's report shares the output with whatever else was printed. A line counts when
        // its first character is '{' and it parses as JSON, and a later one replaces an earlier
        // one, so the last report wins.
        if (!line.empty() && line[0] == '{') {
            if (auto parsed = json::parse(line)) d.result = *parsed;
        }
    }
    return d;
}

// A scenario runs again once, on a fresh display and bus, when its first try did not get
// through: on a loaded machine the virtual display of a try was seen to refuse the program's
// connection. The first try's output goes to the test log.
Drive drive_once_more(const std::vector<std::string>& driver_args, const std::vector<std::string>& command) {
    // Both tries get the same arguments, so the second one works in the same folder as the first
    // and finds the files left there.
    Drive d = drive(driver_args, command);
    if (d.result.value("ok", false)) return d;
    std::cerr << "first try of the scenario failed, trying once more:\n" << d.output << std::endl;
    return drive(driver_args, command);
}

fs::path shots_dir(const std::string& name) {
    fs::path dir = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "app" / name;
    fs::create_directories(dir);
    return dir;
}

bool port_open(const std::string& url) {
    const auto colon = url.rfind(':');
    if (colon == std::string::npos) return false;
    const int port = std::atoi(url.c_str() + colon + 1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

class QuorrelProgram : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the display tools
    // reports a skip and not a failure.
    void SetUp() override {
        std::string missing;
        if (!tools_present(&missing)) GTEST_SKIP() << "missing " << missing;
    }
};

}  // namespace

TEST_F(QuorrelProgram, EnteringPortThreeOpensTheMainWindow) {
    TempDir dir;
    // The saved port 1 differs from the port 3 chosen below, so finding 3 in the file afterwards
    // proves that the choice was written.
    std::ofstream(dir / "browser_port.json") << R"({"port": 1})";
    const Drive d = drive_once_more({"--scenario", "enter", "--port", "3", "--out", shots_dir("xvfb").string(), "--cwd",
                           dir.path().string()},
                          {kProgram.string()});
    ASSERT_EQ(d.result.value("ok", false), true) << d.output;
    EXPECT_EQ(d.result.value("main_window_title", ""), "Corvella-Quorrel-2.1.5 - 端口3");
    EXPECT_EQ(json::read_file(dir / "browser_port.json").value_or(Json()), Json({{"port", 3}}));
    const std::string trace = read(dir / "startup_trace.log");
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // Lines traced after the main loop has started do not matter.
    EXPECT_EQ(trace.rfind("main: start\n_main_impl: QApplication\n_main_impl: AutomationGUI\n_main_impl: mainloop\n", 0),
              0u)
        << trace;
    EXPECT_NE(d.output.find("[端口] 请在弹出的窗口中选择端口 1 / 2 / 3，然后点「进入」"), std::string::npos);
    EXPECT_TRUE(fs::exists(shots_dir("xvfb") / "port_dialog.png"));
    EXPECT_TRUE(fs::exists(shots_dir("xvfb") / "main_window.png"));
}

TEST_F(QuorrelProgram, LeavingAtThePortDialogExitsZeroWithoutAWindow) {
    TempDir dir;
    // The spacing is part of the check: the file is compared byte for byte later, so rewriting the
    // same port in another layout would fail too.
    const std::string saved = "{\n  \"port\": 2\n}";
    std::ofstream(dir / "browser_port.json") << saved;
    const Drive d = drive_once_more({"--scenario", "quit", "--cwd", dir.path().string()}, {kProgram.string()});
    ASSERT_EQ(d.result.value("ok", false), true) << d.output;
    EXPECT_EQ(d.result.value("exit_code", -1), 0);
    EXPECT_EQ(read(dir / "browser_port.json"), saved);
    // The whole trace is compared here. The missing AutomationGUI and mainloop lines show that the
    // program left before it built the main window.
    EXPECT_EQ(read(dir / "startup_trace.log"), "main: start\n_main_impl: QApplication\nmain: exit normally\n");
}

TEST_F(QuorrelProgram, AnUnwritableTraceFileShowsTheFailureBoxAndExitsOne) {
    TempDir dir;
    // A folder in the place of the trace file makes opening it for writing fail even for root,
    // whom read-only permissions would not stop.
    fs::create_directory(dir / "startup_trace.log");
    const Drive d = drive_once_more({"--scenario", "failure", "--out", shots_dir("xvfb_failure").string(), "--cwd",
                           dir.path().string()},
                          {kProgram.string()});
    ASSERT_EQ(d.result.value("ok", false), true) << d.output;
    EXPECT_EQ(d.result.value("exit_code", -1), 1);
    // The texts of the box are searched as one JSON string, so it does not matter which entry
    // holds the message. dump() leaves Chinese characters unescaped by default, which the search
    // relies on.
    const std::string texts = d.result.value("error_box_texts", Json::array()).dump();
    EXPECT_NE(texts.find("程序启动异常，详情已写入 startup_error.log"), std::string::npos) << texts;
    const std::string report = read(dir / "startup_error.log");
    EXPECT_NE(report.find("startup_trace.log"), std::string::npos) << report;
    EXPECT_NE(d.output.find("按 Enter 键退出..."), std::string::npos);
}

TEST_F(QuorrelProgram, RunCommandStartsTheTestErpAndHandsOverItsAddress) {
    ASSERT_TRUE(fs::exists(kSourceRoot / "tests/erp/dist/app.js")) << "the test ERP is not built: run scripts/setup.sh";
    TempDir dir;
    // The program lies two folders below the build folder: from <build>/a/b/program the three
    // steps up give b, a and then <build>.
    const fs::path build_dir = kProgram.parent_path().parent_path().parent_path();
    // No --cwd is passed here. The run folder and the data folder are both set to the temporary
    // folder through env, and the saved port and the user configuration are looked for there
    // below.
    const Drive d = drive_once_more({"--scenario", "enter", "--port", "2", "--out", shots_dir("xvfb_run").string()},
                          {"env", "QUORREL_SKIP_SETUP=1", "QUORREL_BUILD_DIR=" + build_dir.string(),
                           "QUORREL_RUN_DIR=" + dir.path().string(), "QUORREL_ERP_BASE_URL=",
                           "QUORREL_INSTALL_SETTINGS=", "QUORREL_DATA_DIR=" + dir.path().string(),
                           (kSourceRoot / "scripts/run.sh").string()});
    ASSERT_EQ(d.result.value("ok", false), true) << d.output;
    const std::string url = d.result.value("erp_base_url", "");
    // The port is left open and only the local address in front of it is checked; the full URL is
    // compared with the profiles at the end.
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_EQ(d.result.value("main_window_title", ""), "Corvella-Quorrel-2.1.5 - 端口2");
    EXPECT_EQ(json::read_file(dir / "browser_port.json").value_or(Json()), Json({{"port", 2}}));
    EXPECT_FALSE(port_open(url)) << "the test ERP ends with the program";
    // No service configured: the program was pointed at the stand-in services, which end with it.
    const std::string settings = d.result.value("install_settings", "");
    ASSERT_FALSE(settings.empty()) << d.output;
    // With exceptions switched off, broken text gives a discarded value that is no object. The
    // next assertion then fails with the driver's output in view, where a throw would hide it.
    const Json named = Json::parse(d.result.value("install_settings_text", ""), nullptr, false);
    ASSERT_TRUE(named.is_object()) << d.output;
    for (const char* record : {"DEEPSEEK_CONFIG", "XIANGJI_IMAGE_TRANSLATE_CONFIG", "COZE_CONFIG"}) {
        // COZE_CONFIG keeps its address under another key than the other two records. Wrapping the
        // name in std::string compares the text; two const char* would compare pointers.
        const std::string at = named[record].value(record == std::string("COZE_CONFIG") ? "workflow_api_url" : "base_url", "");
        EXPECT_EQ(at.rfind("https://127.0.0.1:", 0), 0u) << record << " " << named.dump();
        EXPECT_FALSE(port_open(at)) << record << " ends with the program";
    }
    EXPECT_EQ(named["IMAGEBED_CONFIG"].value("base_url", "").rfind("https://127.0.0.1:", 0), 0u) << named.dump();
    // The settings file is gone by now, which is why its content was taken above from the text in
    // the driver's result.
    EXPECT_FALSE(fs::exists(settings)) << "the stand-ins' files are removed";
    // The demo document carries every setting the window requires before a run, in every mode.
    const Json demo = json::read_file(dir / "user_config.json").value_or(Json());
    for (const char* mode : {"self", "full", "haituo"}) {
        const Json profile = demo["profiles"][mode];
        // The list of required settings depends on the mode and also on the category_pick_mode of
        // the profile itself, so it is asked for anew for each profile.
        for (const auto& r : app::required_settings(mode, profile.value("category_pick_mode", "")))
            EXPECT_FALSE(profile.value(r.setting, "").empty()) << mode << " " << r.label;
        EXPECT_EQ(profile.value("erp_base_url", ""), url) << mode;
    }
}
