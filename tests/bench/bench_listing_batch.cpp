// The engine's own cost on whole listings (scripts/bench_listing.sh runs it; CI does not).
//
//   bench_listing_batch [mode ...]   a batch of three drafts per mode (default: self full
//                                    haituo) on the test ERP in headless Chromium, on the real
//                                    clock; prints per mode the total time and the time spent in
//                                    the waits the steps ask for, both from the engine's clock,
//                                    and their ratio; then the process's peak resident memory
//                                    (Chromium and the ERP are other processes, not counted).
//   bench_listing_batch --port-dialog
//                                    the program's start-up up to its port dialog, shown; prints
//                                    the time from the process start.
//
// The services are whatever the installation settings name (the script starts the stand-ins).
#include "app/port_dialog.h"
#include "app/startup.h"
#include "engine/clock.h"
#include "settings_pages/settings_pages.h"
#include "support/browser_harness.h"
#include "support/listing_batch.h"
#include "support/test_env.h"

#include <QApplication>
#include <QImageReader>
#include <QImageWriter>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

// The real clock, adding up the time the engine asked to wait.
class WaitCountingClock final : public engine::Clock {
public:
    double now() override { return real_->now(); }
    void sleep(double seconds) override {
        if (seconds <= 0) return;
        const double t0 = real_->now();
        real_->sleep(seconds);
        std::lock_guard lock(mu_);
        waited_ += real_->now() - t0;
    }
    std::time_t wall_time() override { return real_->wall_time(); }
    double waited() {
        std::lock_guard lock(mu_);
        return waited_;
    }

private:
    std::shared_ptr<engine::Clock> real_ = engine::real_clock();
    std::mutex mu_;
    double waited_ = 0;
};

// Seconds since this process started (the kernel's start time, in clock ticks since boot).
double seconds_since_process_start() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) start_ticks = std::stoull(field);
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return boot.tv_sec + boot.tv_nsec / 1e9 - static_cast<double>(start_ticks) / sysconf(_SC_CLK_TCK);
}

int port_dialog(int argc, char** argv) {
    test::TempDir dir;
    double shown = -1;
    app::StartupOptions o;
    o.files_dir = dir.path();
    o.browser_data_dir = dir.path();
    o.development_run = true;
    o.show_error_box = [](const std::string&, const std::string& text) { std::cerr << text << "\n"; };
    o.wait_for_enter = [] {};
    o.window.install_settings_pages = settings_pages::settings_pages_installer();
    o.ask_port = [&](const fs::path& data) {
        app::BrowserPortDialog dialog(data);
        dialog.show();
        QCoreApplication::processEvents();
        shown = seconds_since_process_start();
        return 0;  // the user closed the dialog: the start ends here
    };
    const int rc = app::run_main(argc, argv, std::move(o));
    if (shown < 0) {
        std::cerr << "the port dialog was not reached\n";
        return 1;
    }
    std::printf("Start to port dialog: %.3f s (goal: 1 s or less)\n", shown);
    return rc;
}

int batches(const std::vector<std::string>& modes) {
    std::string error;
    auto erp = test::ErpServer::start(&error);
    if (!erp) {
        std::cerr << error << "\n";
        return 1;
    }
    test::TempDir dir;
    int failures = 0;
    for (const auto& mode : modes) {
        if (!erp->reset()) {
            std::cerr << "the test ERP did not reset\n";
            return 1;
        }
        erp->post("/__config", Json{{"flags", {{"require_variant", "1"}, {"edit.validate_attrs", "1"}}}});
        const Json cfg = test::listing_batch_config(mode, erp->base_url(), dir / ("profile_" + mode),
                                                    dir / ("config_" + mode + ".json"));
        auto clock = std::make_shared<WaitCountingClock>();
        const double t0 = clock->now();
        const auto b = test::run_listing_batch(mode, cfg, clock);
        const double total = clock->now() - t0;
        const double waited = clock->waited();
        int saved = 0;
        if (auto st = erp->state())
            for (const auto& s : (*st)["saves"]) saved += s["mode"] == mode ? 1 : 0;
        if (b.outcome != app::RunOutcome::ok || saved != 3) ++failures;
        std::printf("%-7s 3 drafts, %d saved: total %7.1f s, specified waits %7.1f s, ratio %.3f (goal: 1.15 or less)\n",
                    mode.c_str(), saved, total, waited, waited > 0 ? total / waited : 0.0);
        std::fflush(stdout);
    }
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("Peak resident memory of the program without Chromium: %.1f MB (goal: 150 MB or less)\n",
                use.ru_maxrss / 1024.0);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--port-dialog") return port_dialog(argc, argv);
    std::vector<std::string> modes(argv + 1, argv + argc);
    if (modes.empty()) modes = {"self", "full", "haituo"};
    // Qt's image plugins belong to the thread that first loads them: the main thread, here.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();
    return batches(modes);
}
