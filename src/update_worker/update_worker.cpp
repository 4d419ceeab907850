/*
 * Installs a zip package over an existing program folder and starts the new version. swaplet_main
 * parses the command line and the JSON manifest, then passes it to UpdateWorker::run_update, which
 * checks the fields, reports status on the console and an optional window, and turns the outcome
 * into an exit code. run_steps does the work in a fixed order: check the hash, end the old
 * processes, unpack, launch, clean up. A step reports trouble as a Failure, an optional text in
 * which no value means success, and the first one ends the run. Waiting goes through the Clock in
 * RunEnv, so a caller can supply its own time source.
 */
#include "update_worker/update_worker.h"

#include "platform/json_reader.h"
#include "platform/platform.h"
#include "update_worker/worker_ui.h"

#include <QString>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

namespace quorrel::update_worker {

namespace {

// QString also strips Unicode white space, not just the ASCII kind.
std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

std::string lower_ascii(std::string s) {
    // The parameter is an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Resolves links and ".." where the path exists and accepts a tail that does not, so a missing
// package still yields a full path for the message. Errors are not reported: the result falls back
// to the lexically cleaned path, or to the input itself.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return p;
    fs::path r = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : r;
}

// A key that is missing or null is a success with empty text; only a value of another type fails.
// The error pointer may be null.
bool read_text_field(const Manifest& m, const char* key, std::string& out, std::string* error) {
    out.clear();
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return true;
    if (!it->is_string()) {
        if (error) *error = std::string("field ") + key + " is not a text";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Null, an empty list and an empty text count as not given. Other values such as 0, false or an
// empty object do not, and the callers reject those as not being a list.
bool is_empty_value(const Manifest& v) {
    return v.is_null() || (v.is_array() && v.empty()) || (v.is_string() && v.get<std::string>().empty());
}

// The explicit length of 3 keeps the NUL character in the set; as a plain C string it would end
// before it. The name is later joined to the install folder, so a separator or ".." could lead out
// of it. An empty name passes here, which is why run_update tests for that first.
bool is_plain_file_name(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Each element converted to a process id; an element that is no integer is a failure.
UpdateWorker::Failure parse_pids(const Manifest& value, std::vector<int>& out) {
    // The list is complete only when no failure is returned; after a failure it holds the ids read
    // up to the bad element.
    out.clear();
    if (is_empty_value(value)) return std::nullopt;
    if (!value.is_array()) return "wait_pids is not a list: " + value.dump();
    for (const auto& item : value) {
        std::optional<long long> n;
        if (item.is_number_integer()) {
            n = item.get<long long>();
        } else if (item.is_number_float()) {
            double d = item.get<double>();
            // The bound of 1e15 keeps the cast within the range of long long. 1234.0 is taken as
            // 1234, while 12.5 is refused.
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) n = static_cast<long long>(d);
        } else if (item.is_string()) {
            std::string t = trimmed(item.get<std::string>());
            long long v = 0;
            // The whole text must be consumed: " 42 " gives 42 after trimming, "42x" is refused,
            // and so is "+42", since from_chars takes no plus sign.
            auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (!t.empty() && ec == std::errc() && ptr == t.data() + t.size()) n = v;
        }
        // 3000000000 fits a long long but not an int and is refused here. Zero and negative
        // numbers pass and are dropped later by _wait_pids_exit.
        if (!n || *n > std::numeric_limits<int>::max() || *n < std::numeric_limits<int>::min())
            return "wait_pids: not an integer: " + item.dump();
        out.push_back(static_cast<int>(*n));
    }
    return std::nullopt;
}

std::string local_time_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string usage_line(const std::string& prog) {
    return "usage: " + prog + " [-h] --manifest MANIFEST [--no-ui]";
}

}  // namespace

// Used by run_steps when the manifest names none. The names are compared with the full file name
// of a process, so they carry no extension.
std::vector<std::string> default_kill_names() { return {"ffmpeg", "ffprobe", "chromedriver"}; }

Clock Clock::system() {
    // The steady clock is unaffected by changes to the system time, so a deadline cannot jump.
    return Clock{[] { return std::chrono::steady_clock::now(); },
                 [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// Checks only the types of the text fields; whether the paths exist is tested in run_update. The
// two list fields are kept as raw JSON, so a mistake in them appears in run_steps as a failed
// update and not as a bad manifest.
std::optional<ManifestFields> read_manifest_fields(const Manifest& manifest, std::string* error) {
    if (!manifest.is_object()) {
        if (error) *error = "the manifest is not a JSON object";
        return std::nullopt;
    }
    ManifestFields f;
    std::string install_dir, zip_path, main_exe, sha256;
    if (!read_text_field(manifest, "install_dir", install_dir, error) ||
        !read_text_field(manifest, "zip_path", zip_path, error) ||
        !read_text_field(manifest, "main_exe", main_exe, error) ||
        !read_text_field(manifest, "sha256", sha256, error))
        return std::nullopt;
    std::error_code ec;
    // An empty install_dir stands for the current folder. An empty zip_path resolves to that
    // folder too, and run_update then reports it as a missing package because it is no regular
    // file.
    f.install_dir = resolved(install_dir.empty() ? fs::current_path(ec) : fs::path(install_dir));
    f.zip_path = resolved(zip_path.empty() ? fs::current_path(ec) : fs::path(zip_path));
    f.main_exe = trimmed(main_exe);
    // Lowered because _verify_sha256 compares it as text with lowercase hex digits.
    f.sha256 = lower_ascii(trimmed(sha256));
    if (auto it = manifest.find("wait_pids"); it != manifest.end()) f.wait_pids = *it;
    if (auto it = manifest.find("kill_names"); it != manifest.end()) f.kill_names = *it;
    return f;
}

UpdateWorker::UpdateWorker(RunEnv env) : env_(std::move(env)) {
    // Both functions are replaced even if only one is missing, so the time read and the time slept
    // come from the same source.
    if (!env_.clock.now || !env_.clock.sleep) env_.clock = Clock::system();
}

UpdateWorker::~UpdateWorker() = default;

void UpdateWorker::say(const std::string& line) {
    std::ostream& out = env_.out ? *env_.out : std::cout;
    // Flushed after each line, so progress shows at once even when the output goes to a pipe or a
    // file.
    out << line << '\n' << std::flush;
}

// Validates the fields before anything is stopped or replaced. These early returns write no result
// log; from run_steps onwards both outcomes are logged in the install folder.
int UpdateWorker::run_update(const Manifest& manifest, bool use_ui) {
    std::string error;
    auto fields = read_manifest_fields(manifest, &error);
    if (!fields) {
        say("[update] invalid manifest: " + error);
        return EXIT_BAD_MANIFEST;
    }
    std::error_code ec;
    if (!fs::is_directory(fields->install_dir, ec)) {
        say("[update] install_dir missing: " + fields->install_dir.string());
        return EXIT_BAD_MANIFEST;
    }
    if (!fs::is_regular_file(fields->zip_path, ec)) {
        say("[update] zip missing: " + fields->zip_path.string());
        return EXIT_NO_PACKAGE;
    }
    if (fields->main_exe.empty()) {
        say("[update] main_exe not set in manifest");
        return EXIT_NO_MAIN_EXE;
    }
    if (!is_plain_file_name(fields->main_exe)) {
        say("[update] main_exe is not a plain file name: " + fields->main_exe);
        return EXIT_NO_MAIN_EXE;
    }

    std::unique_ptr<UpdateWorkerUI> ui;
    // The window is optional: without a toolkit, or if it could not be shown, the update goes on
    // with console output alone.
    if (use_ui && UpdateWorkerUI::toolkit_available()) {
        ui = std::make_unique<UpdateWorkerUI>();
        if (!ui->shown()) ui.reset();
    }
    StatusFn status = [&](const std::string& text) {
        say("[update] " + text);
        if (ui) ui->set_status(text);
    };

    Failure failure;
    // An exception from a step becomes an ordinary failure, so it also reaches the result log, the
    // window and the exit code.
    try {
        failure = run_steps(*fields, status);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }

    std::vector<std::string> lines = {
        "time=" + local_time_text(),
        "install_dir=" + fields->install_dir.string(),
        "zip_path=" + fields->zip_path.string(),
        "main_exe=" + fields->main_exe,
    };
    if (!failure) {
        lines.push_back("result=success");
        // Written before the pause, so the result is already on disk while the final status is
        // still on display.
        _write_update_log(fields->install_dir, lines);
        status("更新完成");
        env_.clock.sleep(PAUSE_AFTER_SUCCESS);
        if (ui) ui->close();
        return EXIT_OK;
    }

    status("更新失败: " + *failure);
    say("[update] failed: " + *failure);
    lines.push_back("result=failed");
    lines.push_back("error=" + *failure);
    _write_update_log(fields->install_dir, lines);
    // The pause after a failure is there for the window only; a console run returns at once. After
    // a success the pause applies to both.
    if (ui) {
        env_.clock.sleep(PAUSE_AFTER_FAILURE_UI);
        ui->close();
    }
    return EXIT_FAILED;
}

UpdateWorker::Failure UpdateWorker::run_steps(const ManifestFields& f, const StatusFn& status) {
    if (!f.sha256.empty()) {
        // Comes before any process is ended, so a package that does not match leaves the old
        // program running and its files untouched.
        if (auto failure = _verify_sha256(f.zip_path, f.sha256)) return failure;
        say("[update] sha256 ok");
    }

    status("正在关闭原程序…");
    std::vector<int> pids;
    if (auto failure = parse_pids(f.wait_pids, pids)) return failure;
    std::vector<std::string> kill_names;
    // An empty list means the defaults just as a missing field does, so it does not switch the
    // killing by name off.
    if (is_empty_value(f.kill_names)) {
        kill_names = default_kill_names();
    } else if (!f.kill_names.is_array()) {
        return "kill_names is not a list: " + f.kill_names.dump();
    } else {
        // An entry that is no text is logged and skipped, whereas a single bad entry in wait_pids
        // fails the update.
        for (const auto& item : f.kill_names) {
            if (item.is_string()) kill_names.push_back(item.get<std::string>());
            else say("[update] kill name ignored: " + item.dump());
        }
    }
    // The listed processes first get the chance to exit by themselves. What still runs from the
    // install folder under the main program's name or a kill name is ended afterwards.
    _wait_pids_exit(pids, f.install_dir);

    _taskkill_image_in_dir(f.main_exe, f.install_dir);
    for (const auto& name : kill_names) _taskkill_image_in_dir(name, f.install_dir);

    env_.clock.sleep(PAUSE_AFTER_STOP);

    status("正在解压并替换文件…");
    if (auto failure = _extract_zip(f.zip_path, f.install_dir, f.main_exe, status)) return failure;

    const fs::path updated_exe = f.install_dir / f.main_exe;
    std::error_code ec;
    // A package wrapped in one extra folder would put the program at install_dir/folder/main_exe,
    // not directly in install_dir where it is looked for; the message names this as the thing to
    // check.
    if (!fs::is_regular_file(updated_exe, ec)) {
        return "更新后未找到主程序: " + updated_exe.string() +
               "\n请检查服务器更新包是否为「dist 目录内容」或「exe 同级 flat 结构」，不要多包一层同名文件夹。";
    }

    status("正在启动新版本…");
    if (auto failure = _launch_exe(updated_exe)) return failure;

    // Reached only after the new version has started, so a run that failed earlier has not deleted
    // the package. Trouble in the cleanup is logged and does not turn the update into a failure.
    _cleanup_staging(f.install_dir, f.zip_path);
    return std::nullopt;
}

// All ids share one deadline; the timeout is not applied to each in turn. Ids still alive at the
// end go to _taskkill_pid, which ends only programs inside the install folder.
void UpdateWorker::_wait_pids_exit(const std::vector<int>& pids, const fs::path& install_dir,
                                   std::chrono::milliseconds timeout) {
    // A timeout below WAIT_PIDS_FLOOR is raised to it.
    const auto deadline = env_.clock.now() + std::max(WAIT_PIDS_FLOOR, timeout);
    std::vector<int> pending;
    // Keeps positive ids once each: 5, 0, 5, 7 becomes 5, 7. Zero and negative numbers name no
    // single process; in POSIX signal calls they stand for groups.
    for (int pid : pids)
        if (pid > 0 && std::find(pending.begin(), pending.end(), pid) == pending.end()) pending.push_back(pid);
    while (!pending.empty() && env_.clock.now() < deadline) {
        std::erase_if(pending, [](int pid) { return !platform::process_alive(pid); });
        if (!pending.empty()) env_.clock.sleep(WAIT_PIDS_POLL);
    }
    for (int pid : pending) _taskkill_pid(pid, install_dir);
}

// Returns true only if the process was ended. The worker's own id is refused, as are ids that no
// longer run.
bool UpdateWorker::_taskkill_pid(int pid, const fs::path& install_dir) {
    if (pid <= 0 || pid == platform::current_pid()) return false;
    // Looked up again right before the signal, so that an id that now names another program
    // is left alone.
    auto info = platform::process_info(pid);
    if (!info || !platform::process_alive(pid)) return false;
    // A process whose program path cannot be determined is treated like one outside the folder and
    // left running.
    if (info->exe.empty() || !path_inside(info->exe, install_dir)) {
        say("[update] pid " + std::to_string(pid) + " left running: its program " +
            (info->exe.empty() ? std::string("is unknown") : info->exe.string()) +
            " lies outside the install folder");
        return false;
    }
    if (!platform::terminate_process(pid, true)) {
        say("[update] taskkill pid " + std::to_string(pid) + " failed: " + std::strerror(errno));
        return false;
    }
    say("[update] ended pid " + std::to_string(pid) + " (" + info->exe.string() + ")");
    return true;
}

// The file name must match exactly, including case, and the program must lie in the install
// folder, so an ffmpeg that belongs to another installation is not touched. A process that cannot
// be ended is logged and the loop goes on with the next.
void UpdateWorker::_taskkill_image_in_dir(const std::string& image, const fs::path& install_dir) {
    const std::string name = trimmed(image);
    if (name.empty()) return;
    const int self = platform::current_pid();
    for (const auto& proc : platform::list_processes()) {
        if (proc.pid == self || proc.exe.empty()) continue;
        if (proc.exe.filename().string() != name || !path_inside(proc.exe, install_dir)) continue;
        // The list is a snapshot and an id may have passed to another process since, so the
        // program path is read again and the process skipped if it differs.
        auto again = platform::process_info(proc.pid);
        if (!again || again->exe != proc.exe) continue;
        if (!platform::terminate_process(proc.pid, true)) {
            say("[update] kill " + name + " in dir failed: pid " + std::to_string(proc.pid) + ": " +
                std::strerror(errno));
            continue;
        }
        say("[update] ended pid " + std::to_string(proc.pid) + " (" + proc.exe.string() + ")");
    }
}

UpdateWorker::Failure UpdateWorker::_verify_sha256(const fs::path& zip_path, const std::string& expected) {
    std::ifstream in(zip_path, std::ios::binary);
    if (!in) return "cannot read the package " + zip_path.string();
    // The smart pointer frees the digest context on each of the returns below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "SHA-256 unavailable";
    // The package is hashed in pieces of 65536 bytes, so memory use does not grow with its size.
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // still count. A file of 100000 bytes arrives as 65536 and then 34464, which is why
        // gcount() decides and not the stream state.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits as a matter of course; only the bad bit tells of
    // a real read error.
    if (in.bad()) return "cannot read the package " + zip_path.string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return "SHA-256 unavailable";
    static const char* hex = "0123456789abcdef";
    std::string actual;
    for (unsigned i = 0; i < len; ++i) {
        // The high half of the byte comes first: 0xa7 gives "a7". The 32 bytes of a SHA-256 digest
        // become 64 characters.
        actual += hex[digest[i] >> 4];
        actual += hex[digest[i] & 15];
    }
    if (actual != expected) return "更新包 SHA-256 校验失败: 期望 " + expected + ", 实际 " + actual;
    return std::nullopt;
}

UpdateWorker::Failure UpdateWorker::_launch_exe(const fs::path& exe_path) {
    std::error_code ec;
    if (!fs::is_regular_file(exe_path, ec)) return "更新后未找到主程序: " + exe_path.string();
    const fs::path folder = exe_path.parent_path();
    // Changes the working folder of the worker itself. The cleanup that follows does not depend on
    // it, because its paths were made absolute by resolved().
    fs::current_path(folder, ec);
    if (ec) return "无法进入主程序所在文件夹 " + folder.string() + ": " + platform::system_error_text(ec.value());
    std::string why;
    // Only the start is checked; what the program does afterwards is not watched.
    auto pid = platform::start_detached(exe_path, {}, folder, &why);
    if (!pid) return "更新后无法启动主程序: " + why;
    say("[update] started " + exe_path.string() + " pid=" + std::to_string(*pid));
    return std::nullopt;
}

// Removes the package and old update archives from the staging folder. Each step is best effort:
// errors are at most logged, and nothing is returned to the caller.
void UpdateWorker::_cleanup_staging(const fs::path& install_dir, const fs::path& zip_path) {
    std::error_code ec;
    // A package that is already gone is no error for fs::remove.
    fs::remove(zip_path, ec);
    if (ec) say("[update] cleanup zip failed: " + ec.message());

    const fs::path staging = install_dir / STAGING_DIR_NAME;
    if (!fs::is_directory(staging, ec)) return;
    auto fail = [&](const std::error_code& e) { say("[update] cleanup staging failed: " + e.message()); };
    bool empty = fs::is_empty(staging, ec);
    if (ec) return fail(ec);
    if (!empty) {
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // 12 is the length of "update_v" plus ".zip", so "update_v.zip" is the shortest name
            // that passes. Other files in the folder are kept.
            if (name.size() >= 12 && name.starts_with("update_v") && name.ends_with(".zip")) {
                // A file that cannot be deleted does not stop the loop; it leaves the folder
                // non-empty, and so the folder stays as well.
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
        if (ec) return fail(ec);
        // Checked again after the deletions, because files that do not match the pattern may
        // remain.
        empty = fs::is_empty(staging, ec);
        if (ec) return fail(ec);
    }
    if (empty) {
        fs::remove(staging, ec);
        if (ec) fail(ec);
    }
}

// Writes to a temporary file in the same folder and renames it over the target, so a reader finds
// either the previous log or the complete new one. A failure is reported on the console and does
// not change the exit code.
void UpdateWorker::_write_update_log(const fs::path& install_dir, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const fs::path target = install_dir / RESULT_LOG_NAME;
    const fs::path temp = install_dir / (std::string(RESULT_LOG_NAME) + ".tmp");
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, because buffered data may be written only now and an error would
        // otherwise go unnoticed.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            say("[update] write log failed: cannot write " + temp.string());
            return;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        say("[update] write log failed: " + ec.message());
        fs::remove(temp, ec);
    }
}

// Returns the process exit code. Arguments are parsed completely before the manifest is opened,
// and the manifest is checked before run_update is called.
int swaplet_main(const std::vector<std::string>& args, RunEnv env, const std::string& program_name) {
    std::ostream& out = env.out ? *env.out : std::cout;
    std::ostream& err = env.err ? *env.err : std::cerr;
    const std::string prog = program_name.empty() ? std::string("Swaplet") : program_name;

    // Usage errors return the same code as a missing package, so a caller has to read the error
    // output to tell the two apart.
    auto refuse = [&](const std::string& message) {
        err << usage_line(prog) << '\n' << prog << ": error: " << message << '\n' << std::flush;
        return EXIT_NO_PACKAGE;
    };
    auto show_help = [&] {
        out << usage_line(prog) << "\n\nSMT online update worker\n\noptions:\n"
            << "  -h, --help           show this help message and exit\n"
            << "  --manifest MANIFEST  Path to update_job.json\n"
            << "  --no-ui              Console only\n" << std::flush;
        return EXIT_OK;
    };
    // Long options may be shortened to any unambiguous prefix.
    auto match = [](const std::string& opt) -> std::string {
        // Three characters are the two dashes and one letter, so "--m" already means --manifest.
        // The first match in the list wins; that is unambiguous only as long as the options start
        // with different letters.
        for (const char* full : {"--manifest", "--no-ui", "--help"})
            if (opt.size() >= 3 && std::string(full).starts_with(opt)) return full;
        return {};
    };

    // Optional, so that an option not given differs from an empty value: "--manifest=" passes the
    // check below and ends as a manifest that was not found. When the option is repeated, the last
    // value counts.
    std::optional<std::string> manifest_arg;
    bool no_ui = false;
    std::vector<std::string> unknown;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Words without a dash, a lone "-" and whatever follows "--" have no meaning here. They
        // are collected, not refused at once, so a later --help still works and one message can
        // name them all.
        if (options_ended || a.size() < 2 || a[0] != '-') {
            unknown.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        if (a == "-h") {
            return show_help();
        }
        auto eq = a.find('=');
        // Without an equals sign, eq is npos and substr returns the whole argument.
        const std::string opt = match(a.substr(0, eq));
        if (opt == "--help") {
            return show_help();
        }
        if (opt == "--manifest") {
            if (eq != std::string::npos) {
                manifest_arg = a.substr(eq + 1);
            } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
                // The next argument is taken as the value unless it looks like an option, meaning
                // a dash followed by something; a lone "-" is accepted. Advancing i keeps the
                // value from being parsed again.
                manifest_arg = args[++i];
            } else {
                return refuse("argument --manifest: expected one argument");
            }
        } else if (opt == "--no-ui") {
            if (eq != std::string::npos)
                return refuse("argument --no-ui: ignored explicit argument '" + a.substr(eq + 1) + "'");
            no_ui = true;
        } else {
            unknown.push_back(a);
        }
    }
    // Tested before the unknown arguments, so when both problems exist only the missing manifest
    // is reported.
    if (!manifest_arg) return refuse("the following arguments are required: --manifest");
    if (!unknown.empty()) {
        std::string joined;
        for (const auto& u : unknown) joined += (joined.empty() ? "" : " ") + u;
        return refuse("unrecognized arguments: " + joined);
    }

    UpdateWorker worker(env);
    const fs::path manifest_path(*manifest_arg);
    std::error_code ec;
    if (!fs::is_regular_file(manifest_path, ec)) {
        worker.say("manifest not found: " + *manifest_arg);
        return EXIT_BAD_MANIFEST;
    }
    Manifest manifest;
    {
        std::ifstream in(manifest_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // Covers a file that could not be opened as well as a read error. An empty file gets past
        // this test and is left to the parser.
        if (!in || in.bad()) {
            worker.say("invalid manifest: cannot read " + *manifest_arg);
            return EXIT_BAD_MANIFEST;
        }
        try {
            manifest = platform::parse_json<Manifest>(text.str());
        } catch (const std::exception& e) {
            worker.say(std::string("invalid manifest: ") + e.what());
            return EXIT_BAD_MANIFEST;
        }
    }
    std::string error;
    // Serves only as a check here; the fields are not kept, and run_update reads them from the
    // manifest again.
    if (!read_manifest_fields(manifest, &error)) {
        worker.say("invalid manifest: " + error);
        return EXIT_BAD_MANIFEST;
    }
    return worker.run_update(manifest, !no_ui);
}

}  // namespace quorrel::update_worker
