/*
 * Reads, writes and edits ordered JSON values. Text comes in through parse_or_throw, which parse
 * wraps to turn exceptions into an empty result and which read_file reaches with a file's bytes.
 * It goes out through dump, and write_file_atomic hands that text down to
 * write_text_atomic_with_mode, where the file work is done. ObjectBuilder and erase_members_if
 * work on the vector beneath an ordered object, because the object's own lookup scans its members.
 * No changing state lives between calls except a random generator per thread, used for temporary
 * file names.
 */
#include "foundation/json_util.h"
#include "foundation/private_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorrel::json {

bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        // NaN differs from 0.0, so it counts as true; -0.0 equals 0.0 and counts as false.
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

// Takes the shortest scientific form apart into sign, digits and exponent, then sets the decimal
// point itself. 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, so four digits go
// before the point. Infinities and NaN must leave first, since their text has no exponent to find.
static std::string float_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // Shortest round-trip digits, laid out as the settings show numbers: fixed notation with
    // ".0" for whole numbers (30.0 as "30.0"), scientific below 1e-4 and from 1e16 on.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the end of the text comes from res.ptr.
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    const int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits = sci.substr(0, epos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    if (exp < -4 || exp >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        // The exponent gets a sign and at least two digits: 1.5e-7 gives "1.5e-07" and 1e16 gives
        // "1e+16".
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        return out + e;
    }
    // Exponents -1 to -4 put -exp - 1 zeros after the point: 0.05 has digits "5" and exponent -2,
    // so one zero is added.
    if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    const size_t int_len = static_cast<size_t>(exp) + 1;
    // Too few digits to reach the point means a whole number, padded with zeros: 100 has digits
    // "1" and exponent 2, giving "1" + "00" + ".0".
    if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
    return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::string to_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::number_float: return float_text(v.get<double>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return v.dump();
        // The replace handler matters here: with the default one, dump() throws on invalid UTF-8
        // inside a nested text.
        default: return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

std::string dump(const Json& v, int indent) {
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json parse_or_throw(std::string_view text) { return platform::parse_json<Json>(text); }

std::string too_deep_error() { return platform::json_too_deep_message(); }

std::optional<Json> parse(std::string_view text, std::string* error) {
    try {
        return parse_or_throw(text);
    } catch (const std::exception& e) {
        // Catching std::exception covers bad syntax and too deep nesting alike, and what() carries
        // the reason for both.
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<Json> read_file(const fs::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Tolerate a UTF-8 byte-order mark written by other editors.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return parse(text, error);
}

bool write_text_atomic_with_mode(const fs::path& file, std::string_view content, std::string* error,
                                 unsigned new_file_mode) {
    // Reads errno when it is called, so each clean-up that could change errno has to save it first
    // and put it back before calling this.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    };
    fs::path target = fs::absolute(file);
    // The temporary file goes into the target's own folder because rename() cannot move a file
    // across file systems.
    fs::path dir = target.parent_path();
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the open() below fails and
    // reports that.
    if (!dir.empty()) fs::create_directories(dir, ec);
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // A name taken (a temporary file left by a writer that was killed, or another writer's)
    // means another name, never a failed write.
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
        tmp = dir / ("." + target.filename().string() + ".tmp" + std::to_string(rng() % 1000000007ULL));
        // O_EXCL makes open() fail with EEXIST rather than reuse a file that is already there.
        // That error alone leads to another name; any other ends the loop at once.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(new_file_mode & 07777));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail("cannot create " + tmp.string());
    // Keep the permissions of a file that is being replaced (a private file stays private).
    struct stat st {};
    // The mode given to open() is narrowed by the process's umask, while fchmod() sets the bits
    // exactly. new_file_mode therefore matters just for a target that does not exist yet.
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    const char* p = content.data();
    size_t left = content.size();
    // write() may take fewer bytes than asked, so the loop moves on by what was taken. Empty
    // content skips the loop and yields an empty file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            fs::remove(tmp, ec);
            errno = saved;
            return fail("cannot write " + tmp.string());
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        fs::remove(tmp, ec);
        errno = saved;
        return fail("cannot flush " + tmp.string());
    }
    // The switch happens in one step, after all content is in the temporary file; if it fails, the
    // old target is still in place.
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        fs::remove(tmp, ec);
        errno = saved;
        return fail("cannot replace " + target.string());
    }
    return true;
}

bool write_text_atomic(const fs::path& file, std::string_view content, std::string* error) {
    return write_text_atomic_with_mode(file, content, error, 0644);
}

bool write_file_atomic(const fs::path& file, const Json& value, std::string* error, int indent) {
    return write_text_atomic(file, dump(value, indent) + "\n", error);
}

namespace {
using Members = Json::object_t::Container;
// Gives the vector of key and value pairs under an ordered object. get_ref throws when the value
// is not an object, so callers must make sure of that first.
Members& members_of(Json& object) { return object.get_ref<Json::object_t&>(); }
}  // namespace

// index_ maps each key to its position in the vector. Positions stay right as the vector grows,
// where pointers would not, and they hold because the builder never removes or reorders members.
ObjectBuilder::ObjectBuilder(Json start) {
    if (!start.is_object()) return;
    object_ = std::move(start);
    const Members& members = members_of(object_);
    index_.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members[i].first, i);
}

Json& ObjectBuilder::operator[](const std::string& key) {
    Members& members = members_of(object_);
    // One hash lookup serves both cases: a new key gets the current size as its position, which is
    // where emplace_back then puts it, and a known key keeps its old position.
    auto [it, added] = index_.emplace(key, members.size());
    if (added) members.emplace_back(key, Json());
    return members[it->second].second;
}

Json* ObjectBuilder::find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &members_of(object_)[it->second].second;
}

Json ObjectBuilder::take() {
    index_.clear();
    Json out = std::move(object_);
    // The moved-from value is no longer an object, and members_of would throw on it, so a fresh
    // object makes the builder usable again.
    object_ = Json::object();
    return out;
}

// Moves the kept values into a second vector and swaps it in, so the cost stays linear however
// many members go; erasing them one at a time would shift the rest each time.
void erase_members_if(Json& object, const std::function<bool(const std::string&, const Json&)>& drop) {
    if (!object.is_object()) return;
    Members& members = members_of(object);
    Members kept;
    kept.reserve(members.size());
    for (auto& [key, value] : members)
        if (!drop(key, value)) kept.emplace_back(key, std::move(value));
    members.swap(kept);
}

// The result refers either into obj or to one static null, so it must not outlive obj or a change
// to its members.
const Json& get_or_null(const Json& obj, std::string_view key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// A member of another type counts as absent: the number 5 gives the fallback, not "5".
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback) {
    const Json& v = get_or_null(obj, key);
    return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

}  // namespace quorrel::json
