// The replay driver of the fuzz targets in the ordinary test build: runs the target's entry point
// on every seed file, then on a bounded number of mutations of the seeds (bit flips, byte
// changes, cuts, repeats, insertions, splices of two seeds), all from a fixed random seed so that
// a failure repeats. An input that ends the program by a signal is written to
// fuzz-crash-<target> in the working folder first.
//
// Usage: fuzz_<target> [-runs=N] [-seed=S] <seed file or folder>...
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, because only some targets define it; without a definition its address is null, which main
// tests before the call.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// The input being run, for the signal handler.
const std::string* g_current = nullptr;
// A plain array filled before the handlers are installed, so that the handler needs no allocation
// to know its file name.
char g_crash_file[512] = "fuzz-crash";

// Writes with plain system calls, since the heap or stdio may be damaged or locked when the signal
// arrives. With no current input, as during the target's initialiser, it saves nothing and only
// passes the signal on.
extern "C" void on_fatal_signal(int sig) {
    if (g_current) {
        const int fd = ::open(g_crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            const char* p = g_current->data();
            std::size_t left = g_current->size();
            while (left > 0) {
                // write may take fewer bytes than asked, so the loop advances by what went out; an
                // error ends it and leaves the file short.
                const ssize_t n = ::write(fd, p, left);
                if (n <= 0) break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
        const char msg[] = "fuzz replay: the input that failed is in ";
        (void)!::write(2, msg, sizeof msg - 1);
        (void)!::write(2, g_crash_file, std::strlen(g_crash_file));
        (void)!::write(2, "\n", 1);
    }
    // Restoring the default action and raising again ends the process by the original signal, so
    // whoever started it sees a crash and not a normal exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void run_one(const std::string& input) {
    g_current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // Cleared so that a signal raised outside the target is not blamed on this input.
    g_current = nullptr;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Applies one to four edits to a copy of a random seed, each working on the result of the one
// before. seeds must not be empty: pick(0) returns 0, which would index past the end, and main
// refuses an empty list for that reason.
std::string mutate(const std::vector<std::string>& seeds, std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    std::string s = seeds[pick(seeds.size())];
    static const char* const kTokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "-1", "1e308",
                                          "18446744073709551616", "\\u0000", "\xff", "\xc3", "\n", "0"};
    const int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) {
        // The + 1 lets at equal s.size(), so insertions can append; erasing and repeating test for
        // that position first.
        const std::size_t at = pick(s.size() + 1);
        switch (pick(8)) {
            case 0:
                // Flips one bit: when pick(8) gives 5 the mask is 32, which turns 'A' (65) into
                // 'a' (97).
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
                break;
            case 1:
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
                break;
            case 2:
                s.resize(at);
                break;
            case 3:
                // The length is bounded by the bytes left: with 12 bytes and at = 10 the limit is
                // 2, so one or two bytes go; in a long text up to 64.
                if (at < s.size()) s.erase(at, 1 + pick(std::min<std::size_t>(64, s.size() - at)));
                break;
            case 4:
                if (at < s.size()) s.insert(at, s.substr(at, 1 + pick(std::min<std::size_t>(32, s.size() - at))));
                break;
            case 5:
                s.insert(at, kTokens[pick(std::size(kTokens))]);
                break;
            case 6: {
                const std::string& other = seeds[pick(seeds.size())];
                const std::size_t from = pick(other.size() + 1);
                s = s.substr(0, at) + other.substr(from);
                break;
            }
            default: {
                std::string noise(1 + pick(16), '\0');
                for (char& c : noise) c = static_cast<char>(rng());
                s.insert(at, noise);
                break;
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 1000;
    unsigned long long seed = 1;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-runs=", 0) == 0) {
            // strtol gives 0 for text without digits, so a bare -runs= replays the seeds without
            // mutations.
            runs = std::strtol(a.c_str() + 6, nullptr, 10);
        } else if (a.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(a.c_str() + 6, nullptr, 10);
        } else if (fs::is_directory(a)) {
            for (const auto& e : fs::recursive_directory_iterator(a))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (fs::is_regular_file(a)) {
            files.emplace_back(a);
        } else {
            std::cerr << "fuzz replay: no such seed file or folder: " << a << "\n";
            return 2;
        }
    }
    if (files.empty()) {
        std::cerr << "fuzz replay: no seed files\n";
        return 2;
    }
    // Directory iteration has no fixed order and mutate picks seeds by index, so sorting is what
    // makes the same files and -seed give the same mutations.
    std::sort(files.begin(), files.end());
    const std::string name = "fuzz-crash-" + fs::path(argv[0]).filename().string();
    std::snprintf(g_crash_file, sizeof g_crash_file, "%s", name.c_str());
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, on_fatal_signal);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::string> seeds;
    for (const auto& f : files) {
        seeds.push_back(read_all(f));
        // seeds does not grow while the target runs, so the pointer kept in g_current stays valid
        // for the handler.
        run_one(seeds.back());
    }
    std::mt19937_64 rng(seed);
    for (long i = 0; i < runs; ++i) run_one(mutate(seeds, rng));
    std::cout << "fuzz replay: " << seeds.size() << " seeds and " << runs << " mutations ran without a crash\n";
    return 0;
}
