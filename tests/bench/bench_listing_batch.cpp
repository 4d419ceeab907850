// The engine's own cost on whole listings (scripts/bench_listing.sh runs it; CI does not).
//
//   bench_listing_batch [mode ...]   a batch of three drafts per mode (default: self full
//                                    haituo) on the test ERP in headless Chromium, on the real
//                                    clock; prints per mode the total time and the time spent in
//                                    the waits the steps ask for (the engine clock's sleeps and
//                                    the browser toolkit's pauses, action chains' included, and
//                                    the implicit wait of lookups that found nothing), and their
//                                    ratio; then the process's peak resident memory
//                                    (Chromium and the ERP are other processes, not counted).
//   bench_listing_batch --steps [mode ...]
//                                    the same, with a table per mode of where the time went,
//                                    step by step (waits, WebDriver commands, the rest).
//   bench_listing_batch --long [N] [mode]
//                                    one batch of N drafts (default 30, at most the test ERP's 60
//                                    per mode) of one mode (default self); prints the process's
//                                    resident memory (VmRSS) after the 1st, 10th and last product,
//                                    the growth from the 10th to the last, and the peak (VmHWM).
//   bench_listing_batch --window [--batch [mode] [N]]
//                                    the program's start with its main window (port 1, the real
//                                    settings pages and control panel), shown and left idle for
//                                    3 s; prints its resident memory, split into private heap
//                                    (anonymous) and mapped files, and with --maps the mapped
//                                    files holding most. With --batch it then lists N drafts
//                                    (default 3) of the mode (default self) in the same process on
//                                    a worker thread, the window standing and showing the batch's
//                                    lines in its run log and floating log window as a run does;
//                                    prints the resident memory after the batch with the lines the
//                                    boxes hold, and the peak (VmHWM) (QUORREL_BENCH_CLOCK_SCALE,
//                                    e.g. 0.5, shortens the engine's waits); with --maps also the
//                                    mappings that grew and the log lines after which the peak rose.
//   bench_listing_batch --port-dialog
//                                    the program's start-up up to its port dialog, shown; prints
//                                    the time from the process start.
//
// The services are whatever the installation settings name (the script starts the stand-ins).
#include "app/port_dialog.h"
#include "app/run_control.h"
#include "app/run_log_window.h"
#include "app/startup.h"
#include "engine/clock.h"
#include "foundation/browser_wait.h"
#include "foundation/webdriver/webdriver.h"
#include "settings_pages/settings_pages.h"
#include "support/browser_harness.h"
#include "support/listing_batch.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QImageReader>
#include <QImageWriter>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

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

// Where a batch's time goes, step by step: the time from one step's result line ("✅ [1.2s] name
// - 成功") to the next is the later step's; of it, the waits the steps ask for (engine clock and
// browser pauses) and the WebDriver commands (count and time). What is neither is the engine's
// own work.
class StepCosts {
public:
    explicit StepCosts(WaitCountingClock& clock) : clock_(clock), mark_(snapshot()) {
        webdriver::set_command_observer([this](std::string_view method, const std::string& path, double seconds) {
            static const std::regex id(R"(/(element|shadow|window|frame)/[^/]+)");
            std::lock_guard lock(mu_);
            ++commands_;
            command_seconds_ += seconds;
            Kind& k = kinds_[std::string(method) + " " + std::regex_replace(path, id, "/$1/*")];
            ++k.count;
            k.seconds += seconds;
        });
    }
    ~StepCosts() { webdriver::set_command_observer({}); }

    void line(const std::string& text) {
        static const std::regex result(R"(\[\d+\.\ds\] (.+) - \S+)");
        std::smatch m;
        if (!std::regex_search(text, m, result)) return;
        const Snapshot now = snapshot();
        Row& r = rows_[m[1].str()];
        ++r.runs;
        r.wall += now.time - mark_.time;
        r.waits += now.waits - mark_.waits;
        r.commands += now.commands - mark_.commands;
        r.command_seconds += now.command_seconds - mark_.command_seconds;
        mark_ = now;
    }

    void print() const {
        std::vector<std::pair<std::string, Row>> rows(rows_.begin(), rows_.end());
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.second.wall - a.second.waits > b.second.wall - b.second.waits; });
        std::printf("  %s %4s %8s %8s %8s %8s %9s\n", padded("step (by time beyond waits)", 34).c_str(), "runs", "time",
                    "waits", "beyond", "commands", "cmd time");
        for (const auto& [name, r] : rows)
            std::printf("  %s %4d %7.1fs %7.1fs %7.1fs %8lld %8.1fs\n", padded(name, 34).c_str(), r.runs, r.wall, r.waits,
                        r.wall - r.waits, r.commands, r.command_seconds);
        std::vector<std::pair<std::string, Kind>> kinds(kinds_.begin(), kinds_.end());
        std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
        std::printf("  %-44s %8s %9s %8s\n", "WebDriver command (by time)", "count", "time", "mean");
        for (const auto& [name, k] : kinds)
            std::printf("  %-44s %8lld %8.1fs %6.1fms\n", name.c_str(), k.count, k.seconds, 1000 * k.seconds / k.count);
    }

private:
    struct Snapshot {
        double time = 0, waits = 0, command_seconds = 0;
        long long commands = 0;
    };
    struct Kind {
        long long count = 0;
        double seconds = 0;
    };
    struct Row {
        int runs = 0;
        double wall = 0, waits = 0, command_seconds = 0;
        long long commands = 0;
    };

    // The name padded to `columns` terminal columns (CJK characters take two).
    static std::string padded(const std::string& name, int columns) {
        const QString text = QString::fromStdString(name);
        int used = 0;
        for (const uint c : text.toUcs4()) used += c >= 0x1100 ? 2 : 1;
        return name + std::string(static_cast<size_t>(std::max(0, columns - used)), ' ');
    }

    Snapshot snapshot() {
        std::lock_guard lock(mu_);
        return {clock_.now(), clock_.waited() + browser_wait::paused_seconds(), command_seconds_, commands_};
    }

    WaitCountingClock& clock_;
    std::mutex mu_;
    long long commands_ = 0;
    double command_seconds_ = 0;
    Snapshot mark_;
    std::map<std::string, Row> rows_;
    std::map<std::string, Kind> kinds_;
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

// The program's start-up as a user's first start, with its files in `dir` and the real pages.
app::StartupOptions bench_startup_options(const test::TempDir& dir) {
    app::StartupOptions o;
    o.files_dir = dir.path();
    o.browser_data_dir = dir.path();
    o.development_run = true;
    o.show_error_box = [](const std::string&, const std::string& text) { std::cerr << text << "\n"; };
    o.wait_for_enter = [] {};
    o.window.install_settings_pages = settings_pages::settings_pages_installer();
    return o;
}

int port_dialog(int argc, char** argv) {
    test::TempDir dir;
    double shown = -1;
    app::StartupOptions o = bench_startup_options(dir);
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

// This process's resident memory now and its peak, in MB (/proc/self/status).
struct Memory {
    double rss = 0, peak = 0;
};
Memory memory() {
    Memory m;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.rss = std::stod(line.substr(6)) / 1024.0;
        else if (line.rfind("VmHWM:", 0) == 0) m.peak = std::stod(line.substr(6)) / 1024.0;
    }
    return m;
}

// Resident memory of this process by kind (/proc/self/smaps_rollup), in MB.
void print_resident_split(const char* when) {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    double rss = 0, anon = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) rss = std::stod(line.substr(4)) / 1024.0;
        else if (line.rfind("Anonymous:", 0) == 0) anon = std::stod(line.substr(10)) / 1024.0;
    }
    std::printf("Resident memory %s: %.1f MB (private heap %.1f MB, mapped files %.1f MB)\n", when, rss, anon,
                rss - anon);
}

// Where the peak resident memory rose: at each log line the peak (VmHWM) is read, and a rise
// is put down to the line before it (the step that was running). Prints the largest rises.
class PeakRises {
public:
    void line(const std::string& text) {
        const double hwm = memory().peak;
        std::lock_guard lock(mu_);
        if (hwm > last_hwm_ + 0.05 && last_hwm_ > 0) rises_[last_line_] += hwm - last_hwm_;
        last_hwm_ = std::max(last_hwm_, hwm);
        last_line_ = text.substr(0, 120);
    }
    void print(int top) const {
        std::lock_guard lock(mu_);
        std::vector<std::pair<double, std::string>> rows;
        for (const auto& [text, mb] : rises_) rows.emplace_back(mb, text);
        std::sort(rows.rbegin(), rows.rend());
        std::printf("Where the peak rose (after the log line):\n");
        for (int i = 0; i < top && i < static_cast<int>(rows.size()); ++i)
            std::printf("  %6.1f MB  %s\n", rows[static_cast<size_t>(i)].first, rows[static_cast<size_t>(i)].second.c_str());
    }

private:
    mutable std::mutex mu_;
    double last_hwm_ = 0;
    std::string last_line_;
    std::map<std::string, double> rises_;
};

// Resident memory per mapped file ("[anonymous]", "[heap]", "[stack:...]" for the rest), in MB.
std::map<std::string, double> resident_by_mapping() {
    std::ifstream in("/proc/self/smaps");
    std::string line, name;
    std::map<std::string, double> by_file;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream f(line);
            std::string range, perms, offset, dev, inode;
            f >> range >> perms >> offset >> dev >> inode;
            std::getline(f, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name.empty()) name = "[anonymous]";
        } else if (line.rfind("Rss:", 0) == 0) {
            by_file[name] += std::stod(line.substr(4)) / 1024.0;
        }
    }
    return by_file;
}

// The mapped files that hold most resident memory, largest first; with `since`, the ones that
// grew most since that snapshot.
void print_top_maps(int top, const std::map<std::string, double>* since = nullptr) {
    const auto by_file = resident_by_mapping();
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [file, mb] : by_file) {
        const auto was = since ? since->find(file) : by_file.end();
        rows.emplace_back(since ? mb - (was == since->end() ? 0.0 : was->second) : mb, file);
    }
    std::sort(rows.rbegin(), rows.rend());
    for (int i = 0; i < top && i < static_cast<int>(rows.size()); ++i)
        std::printf("  %7.1f MB  %s\n", rows[static_cast<size_t>(i)].first, rows[static_cast<size_t>(i)].second.c_str());
}

int window_memory(int argc, char** argv, bool maps, const std::optional<std::string>& batch_mode, int count) {
    test::TempDir dir;
    bool shown = false;
    int rc = 0;
    app::StartupOptions o = bench_startup_options(dir);
    o.ask_port = [](const fs::path&) { return 1; };
    o.run_loop = [&](app::AutomationGUI& window) {
        window.show();
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        shown = true;
        std::printf("Widgets in the window: %lld\n", static_cast<long long>(window.findChildren<QWidget*>().size()));
        print_resident_split("of the idle window");
        if (maps) print_top_maps(25);
        if (batch_mode) {
            std::string error;
            auto erp = test::ErpServer::start(&error);
            if (!erp || !erp->reset()) {
                std::cerr << "the test ERP did not start: " << error << "\n";
                rc = 1;
                return 0;
            }
            erp->post("/__config", Json{{"flags", {{"require_variant", "1"}, {"edit.validate_attrs", "1"}}}});
            const Json cfg = test::listing_batch_config(*batch_mode, erp->base_url(), dir / "profile",
                                                        dir / "config_batch.json", count, 1);
            const auto idle_maps = resident_by_mapping();
            PeakRises rises;
            // The batch runs on a worker thread as a run does; its lines reach the window's log
            // queue and the UI thread drains them into both boxes every 100 ms.
            // QUORREL_BENCH_CLOCK_SCALE (e.g. 0.5) shortens the engine's waits: the lines and the
            // memory stay those of the batch, the run takes less time.
            std::shared_ptr<engine::Clock> batch_clock = engine::real_clock();
            if (const char* scale = std::getenv("QUORREL_BENCH_CLOCK_SCALE"); scale && std::atof(scale) > 0)
                batch_clock = std::make_shared<engine::ScaledClock>(std::atof(scale));
            app::RunControl* control = app::RunControl::of(window);
            if (control) control->create_floating_log_window();
            std::atomic<bool> done{false};
            test::ListingBatch b;
            std::thread worker([&] {
                b = test::run_listing_batch(
                    *batch_mode, cfg, batch_clock, [&](const std::string& line) { rises.line(line); },
                    [&](const std::string& message, const std::string& level) {
                        // As the run's log callback hands the engine's lines to the window.
                        app::LogLevel l = app::LogLevel::Info;
                        for (app::LogLevel k : {app::LogLevel::Success, app::LogLevel::Warning, app::LogLevel::Error})
                            if (level == app::log_level_name(k)) l = k;
                        window.log(message, l);
                    });
                done = true;
            });
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            worker.join();
            QElapsedTimer drain;
            drain.start();
            while (drain.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (b.outcome != app::RunOutcome::ok) rc = 1;
            char when[64];
            std::snprintf(when, sizeof when, "after %d drafts", count);
            print_resident_split(when);
            if (control) {
                app::FloatingLogWindow* floating = control->floating_log_window();
                std::printf("Lines in the run log: %d; in the floating log window: %d\n",
                            control->log_box()->document()->blockCount(),
                            floating ? floating->log_box()->document()->blockCount() : 0);
            }
            if (maps) {
                std::printf("Mappings that grew most during the batch:\n");
                print_top_maps(25, &idle_maps);
                rises.print(15);
            }
            std::printf("Peak resident memory with the window standing: %.1f MB (goal: 150 MB or less)\n",
                        memory().peak);
        }
        return 0;
    };
    if (app::run_main(argc, argv, std::move(o)) != 0 || !shown) {
        std::cerr << "the main window was not reached\n";
        return 1;
    }
    return rc;
}

int long_batch(const std::string& mode, int count) {
    std::string error;
    auto erp = test::ErpServer::start(&error);
    if (!erp) {
        std::cerr << error << "\n";
        return 1;
    }
    if (!erp->reset()) {
        std::cerr << "the test ERP did not reset\n";
        return 1;
    }
    erp->post("/__config", Json{{"flags", {{"require_variant", "1"}, {"edit.validate_attrs", "1"}}}});
    test::TempDir dir;
    const Json cfg = test::listing_batch_config(mode, erp->base_url(), dir / ("profile_" + mode),
                                                dir / ("config_" + mode + ".json"), count, 1);
    // A product is over when the next one starts, the last when the batch reports its end.
    static const std::regex next(R"(开始处理第 (\d+)/\d+ 个产品)");
    std::mutex mu;
    std::map<int, double> after;
    int current = 0;
    PeakRises rises;
    const auto on_line = [&](const std::string& line) {
        rises.line(line);
        std::smatch m;
        int done = 0;
        if (std::regex_search(line, m, next)) {
            done = std::stoi(m[1].str()) - 1;
            std::lock_guard lock(mu);
            current = done + 1;
        } else if (line.find("批量处理完成") != std::string::npos) {
            std::lock_guard lock(mu);
            done = current;
        }
        if (done <= 0) return;
        const double rss = memory().rss;
        std::lock_guard lock(mu);
        after[done] = rss;
        std::fprintf(stderr, "product %d done: %.1f MB\n", done, rss);
    };
    const double t0 = engine::real_clock()->now();
    const auto b = test::run_listing_batch(mode, cfg, engine::real_clock(), on_line);
    const double total = engine::real_clock()->now() - t0;
    int saved = 0;
    if (auto st = erp->state())
        for (const auto& s : (*st)["saves"]) saved += s["mode"] == mode ? 1 : 0;
    const Memory end = memory();
    std::printf("%-7s %d drafts, %d saved (the test ERP's row 10 always fails its save): total %.1f s\n", mode.c_str(),
                count, saved, total);
    for (const int k : std::set<int>{1, 10, count})
        if (after.count(k)) std::printf("Resident memory after product %d: %.1f MB\n", k, after[k]);
    if (count >= 10 && after.count(10) && after.count(count))
        std::printf("Growth from product 10 to %d: %.1f MB (goal: 10 MB or less)\n", count, after[count] - after[10]);
    std::printf("Resident memory after the batch: %.1f MB\n", end.rss);
    std::printf("Peak resident memory of the program without Chromium: %.1f MB (goal: 150 MB or less)\n", end.peak);
    rises.print(12);
    return b.outcome == app::RunOutcome::ok && static_cast<int>(after.size()) == count ? 0 : 1;
}

int batches(const std::vector<std::string>& modes, bool per_step) {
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
        const double paused0 = browser_wait::paused_seconds();
        StepCosts costs(*clock);
        const auto b = test::run_listing_batch(mode, cfg, clock, [&](const std::string& line) { costs.line(line); });
        const double total = clock->now() - t0;
        const double engine_waits = clock->waited();
        const double browser_pauses = browser_wait::paused_seconds() - paused0;
        const double waited = engine_waits + browser_pauses;
        int saved = 0;
        if (auto st = erp->state())
            for (const auto& s : (*st)["saves"]) saved += s["mode"] == mode ? 1 : 0;
        if (b.outcome != app::RunOutcome::ok || saved != 3) ++failures;
        std::printf("%-7s 3 drafts, %d saved: total %7.1f s, specified waits %7.1f s (engine %.1f s, browser actions "
                    "%.1f s), ratio %.3f (goal: 1.15 or less)\n",
                    mode.c_str(), saved, total, waited, engine_waits, browser_pauses, waited > 0 ? total / waited : 0.0);
        if (per_step) costs.print();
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
    if (argc > 1 && std::string(argv[1]) == "--window") {
        bool maps = false;
        std::optional<std::string> batch_mode;
        int count = 3;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--maps") maps = true;
            else if (a == "--batch") batch_mode = "self";
            else if (batch_mode && !a.empty() && std::isdigit(static_cast<unsigned char>(a[0]))) count = std::stoi(a);
            else if (batch_mode) batch_mode = a;
        }
        int one = 1;
        if (count < 1 || count > 60) {
            std::cerr << "--window --batch: the test ERP lists 1 to 60 drafts per mode\n";
            return 2;
        }
        return window_memory(one, argv, maps, batch_mode, count);
    }
    // The program's application object, offscreen: the steps that draw text (the GPSR label, the
    // specification PDF) need it, and its fonts belong to the program's memory.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app::tune_allocator();  // as the program's start does
    QApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--long") {
        int count = 30;
        std::string mode = "self";
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; }))
                count = std::stoi(a);
            else
                mode = a;
        }
        if (count < 1 || count > 60) {
            std::cerr << "--long: the test ERP lists 1 to 60 drafts per mode\n";
            return 2;
        }
        QImageReader::supportedImageFormats();
        QImageWriter::supportedImageFormats();
        return long_batch(mode, count);
    }
    std::vector<std::string> modes;
    bool per_step = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--steps") per_step = true;
        else modes.emplace_back(argv[i]);
    }
    if (modes.empty()) modes = {"self", "full", "haituo"};
    // Qt's image plugins belong to the thread that first loads them: the main thread, here.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();
    return batches(modes, per_step);
}
