// Overhead of our WebDriver client: find-element, execute-script and get-title through the
// client against the very same commands sent by a bare libcurl keep-alive loop to the same
// ChromeDriver session, in one run; then the ratio of the medians (goal: 1.1 or less). Also the
// zero-wait probe for an absent element: one round trip, never the session's 2 s implicit wait.
//
// Needs Debian's chromium and chromium-driver; scripts/bench_webdriver.sh builds and runs it.
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"
#include "support/test_env.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace quorrel;

namespace {

std::shared_ptr<BrowserAutomation> g_browser;
std::unique_ptr<DomProbes> g_probes;

const char* const kPage =
    "data:text/html;charset=utf-8,<title>Bench</title><div id='x' class='row'>one</div><div class='row'>two</div>";

// A bare keep-alive HTTP client: one libcurl handle, reused for every request.
class BareCurl {
public:
    BareCurl() {
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
        headers_ = curl_slist_append(headers_, "Accept: application/json");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &BareCurl::collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(curl_, CURLOPT_TCP_KEEPALIVE, 1L);
    }
    ~BareCurl() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    const std::string& get(const std::string& url) {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_perform(curl_);
        return body_;
    }
    const std::string& post(const std::string& url, const std::string& json) {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, json.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
        curl_easy_perform(curl_);
        return body_;
    }

private:
    static size_t collect(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

std::string session_url() { return g_browser->driver()->driver_url() + "/session/" + g_browser->driver()->session_id(); }

void check(benchmark::State& state, bool ok, const char* what) {
    if (!ok) state.SkipWithError(what);
}

// ---- through our client

void BM_Client_FindElement(benchmark::State& state) {
    auto s = g_browser->driver();
    for (auto _ : state) check(state, s->find(webdriver::By::css("#x")).ok(), "find failed");
}
void BM_Client_ExecuteScript(benchmark::State& state) {
    auto s = g_browser->driver();
    for (auto _ : state) check(state, s->execute("return 1 + 1;").ok(), "execute failed");
}
void BM_Client_GetTitle(benchmark::State& state) {
    auto s = g_browser->driver();
    for (auto _ : state) check(state, s->title().ok(), "title failed");
}

// ---- the same commands over a bare libcurl keep-alive loop

void BM_Curl_FindElement(benchmark::State& state) {
    BareCurl c;
    const std::string url = session_url() + "/element";
    const std::string body = R"({"using":"css selector","value":"#x"})";
    for (auto _ : state) check(state, c.post(url, body).find("element-6066") != std::string::npos, "find failed");
}
void BM_Curl_ExecuteScript(benchmark::State& state) {
    BareCurl c;
    const std::string url = session_url() + "/execute/sync";
    const std::string body = R"({"script":"return 1 + 1;","args":[]})";
    for (auto _ : state) check(state, c.post(url, body).find("\"value\":2") != std::string::npos, "execute failed");
}
void BM_Curl_GetTitle(benchmark::State& state) {
    BareCurl c;
    const std::string url = session_url() + "/title";
    for (auto _ : state) check(state, c.get(url).find("Bench") != std::string::npos, "title failed");
}

// ---- the zero-wait probe for an absent element (inside an open scope: the probe alone)

void BM_ZeroWaitProbe_AbsentElement(benchmark::State& state) {
    auto scope = g_probes->_dom_probe_zero_implicit_wait();
    for (auto _ : state) check(state, g_probes->_find_visible_elements_by_xpath("//div[@id='absent']").empty(), "found");
}

constexpr int kRepetitions = 9;

// Keeps the medians of the repetitions for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();  // in the time unit (us)
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

#define QUORREL_BENCH(fn) \
    BENCHMARK(fn)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond)
QUORREL_BENCH(BM_Client_FindElement);
QUORREL_BENCH(BM_Curl_FindElement);
QUORREL_BENCH(BM_Client_ExecuteScript);
QUORREL_BENCH(BM_Curl_ExecuteScript);
QUORREL_BENCH(BM_Client_GetTitle);
QUORREL_BENCH(BM_Curl_GetTitle);
QUORREL_BENCH(BM_ZeroWaitProbe_AbsentElement);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::TempDir dir;
    Json cfg{{"chrome_profile_dir", (dir / "chrome_profile").string()},
             {"_test_browser_headless", true},
             {"_test_browser_quiet_network", true}};
    g_browser = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
    if (!g_browser->start_browser()) {
        std::fprintf(stderr, "browser did not start:\n%s\n", g_browser->last_startup_hint.c_str());
        return 1;
    }
    if (!g_browser->driver()->navigate(kPage)) {
        std::fprintf(stderr, "the benchmark page did not open\n");
        return 1;
    }
    g_probes = std::make_unique<DomProbes>(g_browser);

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto& m = reporter.medians;
    std::printf("\nMedian time per command, our client / bare libcurl keep-alive loop (goal: 1.1 or less):\n");
    for (const char* cmd : {"FindElement", "ExecuteScript", "GetTitle"}) {
        const std::string ours = std::string("BM_Client_") + cmd, bare = std::string("BM_Curl_") + cmd;
        if (m.count(ours) && m.count(bare) && m[bare] > 0)
            std::printf("  %-14s %8.1f us / %8.1f us = %.2f\n", cmd, m[ours], m[bare], m[ours] / m[bare]);
    }
    if (m.count("BM_ZeroWaitProbe_AbsentElement"))
        std::printf("Zero-wait probe for an absent element: %.1f us median (the implicit wait is %.0f s)\n",
                    m["BM_ZeroWaitProbe_AbsentElement"], BrowserAutomation::IMPLICIT_WAIT_SECONDS);

    g_probes.reset();
    g_browser->close_browser();
    g_browser.reset();
    curl_global_cleanup();
    benchmark::Shutdown();
    return 0;
}
