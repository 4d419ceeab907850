// Overhead of our WebDriver client: find-element, execute-script and get-title through the
// client against the very same commands sent by a bare libcurl keep-alive loop to the same
// ChromeDriver session, in one run; then the ratio of the medians (goal: 1.1 or less), timed
// both ways: each side in its own loop, and the two sides interleaved call by call (alone, and
// with other work between the calls, as a program makes them). Also the zero-wait probe for an
// absent element: one round trip, never the session's 2 s implicit wait.
//
// Needs Debian's chromium and chromium-driver; scripts/bench_webdriver.sh builds and runs it.
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"
#include "support/test_env.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// ---- both sides interleaved call by call

// Other work a program does between two commands: it walks a buffer larger than the processor's
// caches and allocates a little, so each command starts as it does in a real run, not warm from
// the one before.
void other_work() {
    static std::vector<unsigned char> buffer(16u << 20, 1);
    static volatile unsigned sink = 0;
    unsigned sum = 0;
    for (size_t i = 0; i < buffer.size(); i += 64) sum += buffer[i]++;
    std::vector<std::string> scraps;
    for (int i = 0; i < 64; ++i) scraps.emplace_back(100 + i, 'x');
    sink = sink + sum + static_cast<unsigned>(scraps.size());
}

double median_us(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct Pair {
    double ours_us = 0, bare_us = 0;          // wall time
    double ours_cpu_us = 0, bare_cpu_us = 0;  // processor time of the calling thread
};

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Times `rounds` rounds of one call through each side, the side that goes first alternating.
Pair interleave(int rounds, bool with_work, const std::function<bool()>& ours, const std::function<bool()>& bare) {
    std::vector<double> a, b, a_cpu, b_cpu;
    auto time = [&](const std::function<bool()>& call, std::vector<double>& wall, std::vector<double>& cpu) {
        if (with_work) other_work();
        const double c0 = thread_cpu_us();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = call();
        wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(thread_cpu_us() - c0);
        return ok;
    };
    for (int i = 0; i < rounds; ++i) {
        const bool ok = (i % 2 == 0) ? time(ours, a, a_cpu) && time(bare, b, b_cpu)
                                     : time(bare, b, b_cpu) && time(ours, a, a_cpu);
        if (!ok) return {};
    }
    return {median_us(a), median_us(b), median_us(a_cpu), median_us(b_cpu)};
}

void print_interleaved(int rounds) {
    auto s = g_browser->driver();
    BareCurl c;
    const std::string find_url = session_url() + "/element", exec_url = session_url() + "/execute/sync",
                      title_url = session_url() + "/title";
    const std::string find_body = R"({"using":"css selector","value":"#x"})";
    const std::string exec_body = R"({"script":"return 1 + 1;","args":[]})";
    struct Command {
        const char* name;
        std::function<bool()> ours, bare;
    };
    const std::vector<Command> commands = {
        {"FindElement", [&] { return s->find(webdriver::By::css("#x")).ok(); },
         [&] { return c.post(find_url, find_body).find("element-6066") != std::string::npos; }},
        {"ExecuteScript", [&] { return s->execute("return 1 + 1;").ok(); },
         [&] { return c.post(exec_url, exec_body).find("\"value\":2") != std::string::npos; }},
        {"GetTitle", [&] { return s->title().ok(); },
         [&] { return c.get(title_url).find("Bench") != std::string::npos; }},
    };
    for (bool with_work : {false, true}) {
        std::printf("\nInterleaved call by call%s, %d rounds, median per command (goal: 1.1 or less);\n"
                    "processor time of the calling thread beside it:\n",
                    with_work ? ", other work between the calls" : "", rounds);
        for (const auto& cmd : commands) {
            const Pair p = interleave(rounds, with_work, cmd.ours, cmd.bare);
            if (p.bare_us <= 0) {
                std::printf("  %-14s failed\n", cmd.name);
                continue;
            }
            std::printf("  %-14s %8.1f us / %8.1f us = %.2f   cpu %6.1f us / %6.1f us\n", cmd.name, p.ours_us, p.bare_us,
                        p.ours_us / p.bare_us, p.ours_cpu_us, p.bare_cpu_us);
        }
    }
}

constexpr int kRepetitions = 9;
constexpr int kInterleavedRounds = 1500;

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
    // --interleaved_rounds=N: rounds of the interleaved timing (0 leaves it out).
    int interleaved_rounds = kInterleavedRounds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--interleaved_rounds=", 0) != 0) continue;
        interleaved_rounds = std::atoi(a.c_str() + a.find('=') + 1);
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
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
    std::printf("\nEach side in its own loop, median per command, our client / bare libcurl (goal: 1.1 or less):\n");
    for (const char* cmd : {"FindElement", "ExecuteScript", "GetTitle"}) {
        const std::string ours = std::string("BM_Client_") + cmd, bare = std::string("BM_Curl_") + cmd;
        if (m.count(ours) && m.count(bare) && m[bare] > 0)
            std::printf("  %-14s %8.1f us / %8.1f us = %.2f\n", cmd, m[ours], m[bare], m[ours] / m[bare]);
    }
    if (m.count("BM_ZeroWaitProbe_AbsentElement"))
        std::printf("Zero-wait probe for an absent element: %.1f us median (the implicit wait is %.0f s)\n",
                    m["BM_ZeroWaitProbe_AbsentElement"], BrowserAutomation::IMPLICIT_WAIT_SECONDS);
    if (interleaved_rounds > 0) print_interleaved(interleaved_rounds);

    g_probes.reset();
    g_browser->close_browser();
    g_browser.reset();
    curl_global_cleanup();
    benchmark::Shutdown();
    return 0;
}
