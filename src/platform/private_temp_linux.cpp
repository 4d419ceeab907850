/*
 * Provides the user's private temporary folder and, inside it, one folder for the running process.
 * The process folder is made on first use, remembered under a mutex together with the pid that
 * made it, and removed by an exit handler. Each request for a new one first goes through the
 * checks on the private folder.
 */
#include "platform/private_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorrel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> private_temp_dir(std::string* error, const std::optional<fs::path>& base) {
    auto fail = [error](std::string why) -> std::optional<fs::path> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    fs::path root;
    if (base) {
        root = *base;
    } else {
        std::error_code ec;
        root = fs::temp_directory_path(ec);
        if (ec) root = "/tmp";
    }
    const uid_t uid = ::geteuid();
    const fs::path dir = root / ("quorrel-" + std::to_string(uid));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("无法创建临时文件夹 " + dir.string() + ": " + std::strerror(errno));
    }
    // mkdir never follows a final link, but an existing entry may be anyone's: check what it is.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail("无法读取临时文件夹 " + dir.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return fail("临时文件夹是一个链接，已拒绝: " + dir.string());
    if (!S_ISDIR(st.st_mode)) return fail("临时文件夹不是文件夹，已拒绝: " + dir.string());
    if (st.st_uid != uid) return fail("临时文件夹属于其他用户，已拒绝: " + dir.string());
    // Any permission bit for group or others refuses the folder: 0700 leaves 0 under the mask,
    // 0750 leaves 050.
    if ((st.st_mode & 077) != 0) return fail("临时文件夹对其他用户开放，已拒绝: " + dir.string());
    return dir;
}

namespace {

std::mutex g_process_dir_mu;
std::optional<fs::path> g_process_dir;
pid_t g_process_dir_pid = 0;  // a forked child makes its own

void remove_process_dir() {
    std::lock_guard lock(g_process_dir_mu);
    // A forked child inherits both the handler and the path; the pid test keeps its exit from
    // deleting the parent's folder.
    if (!g_process_dir || g_process_dir_pid != ::getpid()) return;
    std::error_code ec;
    fs::remove_all(*g_process_dir, ec);
    g_process_dir.reset();
}

}  // namespace

std::optional<fs::path> process_temp_dir(std::string* error) {
    std::lock_guard lock(g_process_dir_mu);
    if (g_process_dir && g_process_dir_pid == ::getpid()) return g_process_dir;
    auto base = private_temp_dir(error);
    if (!base) return std::nullopt;
    const fs::path dir = *base / ("run-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id is ours (the parent is closed to
    // others); start it empty.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // An existing entry is an error here, unlike in private_temp_dir, so leftovers that could not
    // be removed are not reused.
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (error) *error = "无法创建临时文件夹 " + dir.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The static makes the registration happen once, however often the folder is made.
    static const bool registered = [] { return std::atexit(remove_process_dir) == 0; }();
    (void)registered;
    g_process_dir = dir;
    g_process_dir_pid = ::getpid();
    return dir;
}

}  // namespace quorrel::platform
