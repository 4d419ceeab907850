// Stop latency of a workflow call: the fake workflow service (HTTPS, test CA) takes the run and
// never answers; once it has the run, the run's stop is raised, and the time from the stop to
// the call's return ("工作流调用已停止") is the figure. The client's stop check is installed the
// way a run installs it on the shared client.
//
// Run: build/bench/bench_workflow_stop (the figure is the "stop_ms" counter, per iteration).
#include "fakes/fake_workflow_service.h"
#include "services/coze_workflow.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace quorrel;
using quorrel::test::FakeWorkflowService;

namespace {

void BM_StopDuringAWorkflowCall(benchmark::State& state) {
    FakeWorkflowService svc;
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false, released = false;
    svc.on_run = [&](const Json&, httplib::Response& res) {
        std::unique_lock lock(mu);
        arrived = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        res.status = 500;
    };
    http::ClientOptions opts;
    opts.ca_bundle = svc.ca_file();
    services::ClientDeps deps;
    deps.http = std::make_shared<http::HttpClient>(opts);
    deps.sleeper = [](double) {};
    services::CozeWorkflowClient client(svc.settings(), deps);
    std::atomic<bool> running{true};
    const services::CozeStopScope stop_scope(client, [&] { return !running.load(); });
    double total_ms = 0;

    for (auto _ : state) {
        {
            std::lock_guard lock(mu);
            arrived = released = false;
        }
        running = true;
        std::chrono::steady_clock::time_point stopped_at;
        std::thread stopper([&] {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return arrived; });
            stopped_at = std::chrono::steady_clock::now();
            running = false;
        });
        std::string error;
        try {
            client.call_coze_workflow();
        } catch (const services::CozeWorkflowError& e) {
            error = e.what();
        }
        const auto returned_at = std::chrono::steady_clock::now();
        stopper.join();
        {
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
        if (error != "工作流调用已停止") state.SkipWithError(("unexpected outcome: " + error).c_str());
        const double ms = std::chrono::duration<double, std::milli>(returned_at - stopped_at).count();
        total_ms += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["stop_ms"] = benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StopDuringAWorkflowCall)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
