/*
 * Builds zip archives from lists of in-memory entries, and reads, writes, hashes and splits files
 * or text. An entry's flags choose how write_zip stores it and which platform attributes it
 * records. Archive failures surface as std::runtime_error. The hash goes through read_file, so it
 * covers the file's exact bytes.
 */
#pragma once
// Helpers of the update worker's tests: zip packages built on the spot with libzip, small file
// helpers and a digest.
#include <zip.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorrel::test::update {

namespace fs = std::filesystem;

struct ZipEntry {
    ZipEntry(std::string entry_name, std::string content = {}, bool is_dir = false, bool stored = false)
        : name(std::move(entry_name)), data(std::move(content)), dir(is_dir), store(stored) {}
    std::string name;
    std::string data;
    bool dir = false;
    bool store = false;                     // no compression, so the bytes can be found and spoiled
    std::optional<unsigned> unix_mode;      // permission bits recorded as Unix attributes
    bool dos_attributes = false;            // recorded as made on DOS/Windows: no Unix mode
};

inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) throw std::runtime_error("cannot create " + path.string());
    for (const auto& e : entries) {
        zip_int64_t idx = -1;
        if (e.dir) {
            idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
            // the entries must stay alive and unchanged until then.
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            if (src) idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            // A successful add hands the source to the archive; after a failed one it is still
            // ours to free.
            if (src && idx < 0) zip_source_free(src);
        }
        if (idx < 0) {
            // Copied first, because the error text belongs to the archive that zip_discard frees.
            std::string msg = zip_strerror(za);
            zip_discard(za);
            throw std::runtime_error("cannot add " + e.name + ": " + msg);
        }
        auto u = static_cast<zip_uint64_t>(idx);
        if (e.store) zip_set_file_compression(za, u, ZIP_CM_STORE, 0);
        // The Unix mode sits in the upper 16 bits, with the regular-file bit added: 0755 becomes
        // 0100755, stored as 0x81ED0000.
        if (e.unix_mode) zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, (0100000u | *e.unix_mode) << 16);
        if (e.dos_attributes) zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_DOS, 0x20);
    }
    if (zip_close(za) != 0) {
        std::string msg = zip_strerror(za);
        // A failed zip_close leaves the archive open, so it must still be discarded.
        zip_discard(za);
        throw std::runtime_error("cannot write " + path.string() + ": " + msg);
    }
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string, not an exception.
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string sha256_hex(const fs::path& p) {
    const std::string data = read_file(p);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High nibble first: byte 0xAF gives "af", and the 32-byte digest 64 lowercase characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Blank lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "", "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace quorrel::test::update
