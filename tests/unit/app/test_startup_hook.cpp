// The start-up hook: certificate-bundle variables and the last-resort error report.
#include "app/startup.h"
#include "platform/fatal_report.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;

namespace {

// Checks the start-up hook at its two jobs: choosing a certificate bundle for the environment
// variables, and writing a report when the process dies. The bundle tests build fake files in a
// temporary directory, set the starting variables for each block, and read them back after the
// call. The death tests install the handler in a child process that then fails, and the parent
// reads the report file left on disk.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "-----BEGIN CERTIFICATE-----\n";
}

// A file that doesn't exist gives an empty string, so a report that was never written fails the
// text searches below.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Building a std::string from a null pointer is undefined, so a missing variable gets a marker
// text. The marker also tells unset apart from set but empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

}  // namespace

TEST(StartupHook, CaBundleVariablesPointAtTheInstalledBundleWhenUnset) {
    TempDir dir;
    const fs::path resources = dir / "app";
    const fs::path installed = resources / "assets/certs/cacert.pem";
    const fs::path system_store = dir / "system/ca-certificates.crt";
    touch(installed);
    touch(system_store);

    {
        ScopedEnv ssl("SSL_CERT_FILE", std::nullopt), curl("CURL_CA_BUNDLE", std::nullopt);
        // Both files exist here, so the result shows that the installed bundle comes before the
        // system's store.
        EXPECT_EQ(point_ca_bundle_variables(resources, {system_store}), installed);
        EXPECT_EQ(env("SSL_CERT_FILE"), installed.string());
        EXPECT_EQ(env("CURL_CA_BUNDLE"), installed.string());
    }
    {
        // A variable the user set stays as it is.
        ScopedEnv ssl("SSL_CERT_FILE", "/etc/user-choice.pem"), curl("CURL_CA_BUNDLE", std::nullopt);
        // Each variable is decided separately: the user's SSL_CERT_FILE does not stop
        // CURL_CA_BUNDLE from being filled.
        point_ca_bundle_variables(resources, {system_store});
        EXPECT_EQ(env("SSL_CERT_FILE"), "/etc/user-choice.pem");
        EXPECT_EQ(env("CURL_CA_BUNDLE"), installed.string());
    }
    {
        // No installed bundle: the first existing file of the system's store.
        ScopedEnv ssl("SSL_CERT_FILE", std::nullopt), curl("CURL_CA_BUNDLE", std::nullopt);
        EXPECT_EQ(point_ca_bundle_variables(dir / "elsewhere", {dir / "missing.crt", system_store}), system_store);
        EXPECT_EQ(env("SSL_CERT_FILE"), system_store.string());
    }
    {
        // Nothing found: nothing set.
        ScopedEnv ssl("SSL_CERT_FILE", std::nullopt), curl("CURL_CA_BUNDLE", std::nullopt);
        EXPECT_TRUE(point_ca_bundle_variables(dir / "elsewhere", {dir / "missing.crt"}).empty());
        EXPECT_EQ(env("SSL_CERT_FILE"), "<unset>");
        EXPECT_EQ(env("CURL_CA_BUNDLE"), "<unset>");
    }
}

TEST(StartupHook, DevelopmentRunSkipsTheHook) {
    TempDir dir;
    ScopedEnv ssl("SSL_CERT_FILE", std::nullopt), curl("CURL_CA_BUNDLE", std::nullopt);
    run_startup_hook(false, dir.path());
    EXPECT_EQ(env("SSL_CERT_FILE"), "<unset>");
    EXPECT_EQ(env("CURL_CA_BUNDLE"), "<unset>");
}

TEST(StartupHook, DescribesExceptions) {
    EXPECT_EQ(platform::describe_exception(std::make_exception_ptr(std::runtime_error("disk full"))),
              "std::runtime_error: disk full");
    // An int has no what() text, so a fixed message follows the type name.
    EXPECT_EQ(platform::describe_exception(std::make_exception_ptr(42)), "int: unknown exception");
    const std::string stack = platform::current_stack_trace();
    // Only the marker of the first frame is checked, because the rest of a trace differs between
    // builds and machines.
    EXPECT_NE(stack.find("#0 "), std::string::npos);
}

// An exception that leaves a thread's function calls std::terminate, with no caller able to catch
// it first. The abort keeps the noreturn promise should join ever return.
[[noreturn]] void throw_uncaught() {
    std::thread([] { throw std::logic_error("broken invariant in start-up"); }).join();
    std::abort();
}

TEST(StartupHookDeathTest, AnUncaughtErrorIsWrittenThenPassedOn) {
    TempDir dir;
    const fs::path report = dir / "startup_error.log";
    // The old text lets the test tell replacing from appending. The temporary stream closes at the
    // end of the statement, so the text is on disk before the child starts.
    std::ofstream(report) << "an older failure";
    // The default handling still prints the error and ends the process.
    EXPECT_DEATH(
        {
            platform::install_last_resort_handler(report);
            throw_uncaught();
        },
        "broken invariant in start-up");
    const std::string text = read(report);
    EXPECT_EQ(text.find("an older failure"), std::string::npos) << "the report replaces the file";
    EXPECT_NE(text.find("std::logic_error: broken invariant in start-up"), std::string::npos) << text;
    EXPECT_NE(text.find("#0 "), std::string::npos) << text;
}

TEST(StartupHookDeathTest, AFatalSignalIsWrittenThenEndsTheProcess) {
    TempDir dir;
    const fs::path report = dir / "startup_error.log";
    // KilledBySignal demands that SIGSEGV itself ends the child, so a handler that wrote the
    // report and then called exit would fail here. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            platform::install_last_resort_handler(report);
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string text = read(report);
    EXPECT_NE(text.find("Fatal signal: SIGSEGV"), std::string::npos) << text;
}
