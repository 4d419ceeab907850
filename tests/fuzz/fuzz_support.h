#pragma once
// What the fuzz targets share: the input as text, and a private scratch folder (made once per
// process, removed at exit) for parsers that read files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace quorrel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

class ScratchDir {
public:
    ScratchDir() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "quorrel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    // Writes the bytes to the file (below the folder), replacing it.
    std::filesystem::path put(const std::filesystem::path& name, std::string_view bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // Empties the folder.
    void clear() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
    }

private:
    std::filesystem::path path_;
};

// The one scratch folder of the process.
inline const ScratchDir& scratch() {
    static const ScratchDir dir;
    return dir;
}

// Splits the input at the first occurrence of a separator line: (before, after); after is empty
// when there is none.
inline std::pair<std::string_view, std::string_view> split_at(std::string_view text, std::string_view sep) {
    const auto pos = text.find(sep);
    if (pos == std::string_view::npos) return {text, {}};
    return {text.substr(0, pos), text.substr(pos + sep.size())};
}

}  // namespace quorrel::fuzz

// A check that stays on in every build: a failed one is a crash the fuzzer reports.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
