/*
 * Checks, cleans, shortens and de-duplicates SKU code strings, and keeps a JSON record, per day,
 * of the digits and codes already used. The string helpers hold no state and agree on one ASCII
 * alphabet. Registry data flows through a Transaction: its constructor takes a file lock and
 * merges the file's entry into memory, the caller changes the sets, and its destructor writes them
 * if marked dirty and then unlocks. Nested transactions only raise a depth count, so the outermost
 * one does the file work. allocate_unique_digits takes no lock itself and relies on its caller's
 * transaction.
 */
#include "sku/sku_codes.h"

#include "foundation/text_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace quorrel::sku::codes {

namespace {

using text::code_points;

bool in_alphabet(char32_t c) {
    if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
    return c == U'-' || c == U'\\' || c == U'/' || c == U'_' || c == U'.' || c == U':';
}

// Besides ordinary spaces this covers invisible characters such as the soft hyphen (0x00AD), the
// zero-width ones from 0x200B to 0x200D and the byte order mark (0xFEFF).
bool in_whitespace_set(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85) return true;
    if (c == 0x00A0 || c == 0x00AD || c == 0x1680 || c == 0x180E) return true;
    if (c >= 0x2000 && c <= 0x200D) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// The text is ASCII-only when every code point is of the alphabet, so lengths are byte counts.
bool alphabet_only(const std::string& s, bool reject_whitespace_set) {
    const auto cps = code_points(s);
    if (cps.empty() || cps.size() > static_cast<size_t>(CODE_MAX_LEN)) return false;
    for (char32_t c : cps) {
        if (reject_whitespace_set && in_whitespace_set(c)) return false;
        if (!in_alphabet(c)) return false;
    }
    return true;
}

// Counts bytes, so the input must be ASCII; in other text the cut could split a character.
std::string cut(const std::string& ascii, int max_len) {
    if (max_len <= 0) return "";
    return ascii.size() > static_cast<size_t>(max_len) ? ascii.substr(0, static_cast<size_t>(max_len)) : ascii;
}

bool is_date_key(const std::string& k) {
    return k.size() == 8 && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::set<std::string> string_set(const Json& v) {
    std::set<std::string> out;
    if (!v.is_array()) return out;
    for (const Json& x : v) {
        if (!x.is_string()) continue;
        std::string t = text::trim(x.get<std::string>());
        if (!t.empty()) out.insert(std::move(t));
    }
    return out;
}

Json as_list(const std::set<std::string>& s) {
    Json a = Json::array();
    for (const auto& x : s) a.push_back(x);
    return a;
}

}  // namespace

// Trims before checking, so " AB-1 " passes here but fails original_platform_ok, which judges the
// text as it stands.
bool value_platform_valid(const std::string& value) {
    const std::string v = text::trim(value);
    if (v.empty() || v == "请输入" || v == "Please enter") return false;
    return alphabet_only(v, false);
}

bool original_platform_ok(const std::string& value) { return alphabet_only(value, true); }

// Disallowed characters are dropped before the cut, so the limit applies to what remains. The
// result can be empty, and callers have to handle that.
std::string sanitize(const std::string& raw, int max_len) {
    std::string out;
    for (char32_t c : code_points(raw))
        if (!in_whitespace_set(c) && in_alphabet(c)) out.push_back(static_cast<char>(c));
    return cut(out, max_len);
}

bool looks_platform_prefill(const std::string& value) {
    const std::string v = text::trim(value);
    return v.size() >= 12 && v.size() <= 22 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool gen_mode_is_original(const std::string& setting) {
    const std::string v = text::to_lower(text::trim(setting));
    return v == "original" || v == "optimize" || v == "优化" || v == "优化原编码" || v == "优化原sku编码";
}

std::string mechanical_shorten(const std::string& code, int max_len) {
    static const std::vector<std::pair<std::string, std::string>> words{
        {"United States", "US"}, {"United Kingdom", "UK"}, {"Orange", "Org"}, {"Brown", "Brn"},
        {"Gray", "Gry"},         {"Grey", "Gry"},          {"Pattern", "Pat"}, {"Single", "Sngl"},
        {"Double", "Dbl"},       {"Triple", "Tpl"},        {"Seat", "St"},
    };
    std::string s = text::trim(code);
    // The abbreviations apply even when the code already fits; the steps after them run only while
    // it is still too long.
    for (const auto& [from, to] : words) s = text::replace_all(s, from, to);
    const auto L = static_cast<size_t>(std::max(0, max_len));
    if (text::char_length(s) <= L) return s;
    const auto parts = text::split(s, "-", true);
    // The ends matter most and the middle parts give way first: "Cotton-Large-Velvet-XL" with a
    // limit of 19 becomes "Cotton-Larg-Velv-XL"; with 16 that is too long and "Cotton-XL" is
    // returned. If even the ends do not fit, the plain cut at the bottom applies.
    if (parts.size() >= 3) {
        std::vector<std::string> mid{parts.front()};
        for (size_t i = 1; i + 1 < parts.size(); ++i) mid.push_back(text::char_prefix(parts[i], 4));
        mid.push_back(parts.back());
        const std::string joined = text::join(mid, "-");
        if (text::char_length(joined) <= L) return joined;
        const std::string ends = parts.front() + "-" + parts.back();
        if (text::char_length(ends) <= L) return ends;
    } else if (parts.size() == 2) {
        // One character is set aside for the hyphen and the second part gets the odd one: a limit
        // of 10 leaves 9, split 4 and 5, so "Cushion-Velvet" becomes "Cush-Velve". The test for 0
        // keeps the unsigned subtraction from wrapping.
        const size_t room = L > 0 ? L - 1 : 0;
        const size_t half = room / 2;
        return text::char_prefix(text::char_prefix(parts[0], half) + "-" + text::char_prefix(parts[1], room - half), L);
    }
    return text::char_prefix(s, L);
}

std::string with_numeric_suffix(const std::string& base, int n, int max_len) {
    const std::string suf = std::to_string(n);
    // The base is shortened to make room for the number: "ABCDEFGH" with n 12 and a limit of 8
    // keeps 6 characters and gives "ABCDEF12".
    const int room = std::max(1, max_len - static_cast<int>(suf.size()));
    return text::char_prefix(text::char_prefix(base, static_cast<size_t>(room)) + suf, static_cast<size_t>(max_len));
}

std::vector<std::string> ensure_unique(const std::vector<std::string>& codes, int max_len) {
    return ensure_unique(codes, max_len, {});
}

// Output keeps the order and size of the input. With a limit of 10, "A-1", "A-1", "红" become
// "A-1", "A-11", "SKU3": the repeat gets a number, and a code that cleans to nothing is named by
// its position. The caller's taken set is copied, not changed.
std::vector<std::string> ensure_unique(const std::vector<std::string>& codes, int max_len,
                                       const std::set<std::string>& taken) {
    std::vector<std::string> out;
    std::set<std::string> seen = taken;
    for (size_t i = 0; i < codes.size(); ++i) {
        std::string base = sanitize(codes[i], max_len);
        if (base.empty()) base = cut("SKU" + std::to_string(i + 1), max_len);
        std::string cand = base;
        for (int n = 1; seen.count(cand) > 0; ++n) cand = with_numeric_suffix(base, n, max_len);
        seen.insert(cand);
        out.push_back(cand);
    }
    return out;
}

int distinct_non_blank(const std::vector<std::string>& codes) {
    std::set<std::string> s;
    for (const auto& c : codes)
        if (!text::is_blank(c)) s.insert(text::trim(c));
    return static_cast<int>(s.size());
}

bool look_duplicated(const std::vector<std::string>& codes) {
    const auto count = std::count_if(codes.begin(), codes.end(), [](const std::string& c) { return !text::is_blank(c); });
    if (count < 4) return false;
    // With 12 codes the bound is 4, so 3 distinct values count as duplicated; with 4 codes the
    // floor of 3 applies, so 2 distinct values do.
    return distinct_non_blank(codes) < std::max<long>(3, count / 3);
}

std::string normalise_segment_type(const std::string& part, const std::string& setting) {
    const std::string v = text::to_lower(text::trim(setting));
    if (v.empty() || v == "none" || v == "无") return "";
    if (v == "fixed" || v == "固定" || v == "固定文字") return "fixed";
    if (v == "random" || v == "随机" || v == "随机数字") return "random";
    const bool date = v == "date_mmdd" || v == "mmdd" || v == "月日" || v == "月日(mmdd)" || v == "date";
    const bool hhmm = v == "time_hhmm" || v == "hhmm" || v == "时分" || v == "时分(hhmm)" || v == "time";
    // The word "time" is in both lists on purpose of position: a suffix reads it as time_hhmm, a
    // middle as timestamp.
    const bool stamp = v == "timestamp" || v == "time" || v == "月日时分" || v == "mmddhhmm";
    if (part == "prefix" && date) return "date_mmdd";
    if (part == "suffix" && hhmm) return "time_hhmm";
    if (part == "middle" && stamp) return "timestamp";
    return v;
}

LocalStamp local_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char day[32], mmdd[16], hhmm[16];  // room for any int the formats could print
    std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(mmdd, sizeof mmdd, "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(hhmm, sizeof hhmm, "%02d%02d", tm.tm_hour, tm.tm_min);
    return {day, mmdd, hhmm};
}

// ---------------------------------------------------------------- registry

DayUse DailyRegistry::read_day(const std::filesystem::path& file, const std::string& day) {
    // A missing file, unreadable JSON and an absent day all give an empty record, just like a day
    // with no use yet.
    DayUse use;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return use;
    const auto doc = json::read_file(file);
    if (!doc || !doc->is_object()) return use;
    const auto it = doc->find(day);
    if (it == doc->end() || !it->is_object()) return use;
    const Json& e = *it;
    // The keys "random" and "full_codes" are accepted on reading; write_day writes "randoms" and
    // "codes".
    use.randoms = string_set(e.contains("randoms") ? e["randoms"] : (e.contains("random") ? e["random"] : Json()));
    use.codes = string_set(e.contains("codes") ? e["codes"] : (e.contains("full_codes") ? e["full_codes"] : Json()));
    return use;
}

bool DailyRegistry::write_day(const std::filesystem::path& file, const std::string& day, const DayUse& use,
                              std::string* error) {
    std::error_code ec;
    Json doc = Json::object();
    if (std::filesystem::exists(file, ec)) {
        auto read = json::read_file(file);
        if (read && read->is_object()) doc = std::move(*read);
    }
    std::vector<std::string> others;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (is_date_key(it.key()) && it.key() != day) others.push_back(it.key());
    // Eight-digit day keys sort as dates, so the reversed sort puts the newest first. The loop
    // below keeps the leading ones up to the limit, along with today's entry and keys that are not
    // dates.
    std::sort(others.rbegin(), others.rend());
    json::ObjectBuilder out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& k = it.key();
        if (is_date_key(k) && k != day &&
            std::find(others.begin(), others.begin() + std::min<long>(REGISTRY_KEEP_OTHER_DAYS, others.size()), k) ==
                others.begin() + std::min<long>(REGISTRY_KEEP_OTHER_DAYS, others.size()))
            continue;
        out[k] = *it;
    }
    Json entry = Json::object();
    entry["randoms"] = as_list(use.randoms);
    entry["codes"] = as_list(use.codes);
    // Today's entry is replaced whole, so values another process stored survive only because
    // begin() merged them into use first.
    out[day] = std::move(entry);
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    return json::write_file_atomic(file, out.take(), error, 2);
}

void DailyRegistry::ensure_loaded(const std::filesystem::path& file, const std::string& day) {
    if (loaded_ && day_ == day && file_ == file) return;
    use_ = read_day(file, day);
    file_ = file;
    day_ = day;
    loaded_ = true;
}

void DailyRegistry::begin(const std::filesystem::path& file, const std::string& day) {
    // Only the outermost call goes further. A nested call's file and day are ignored, so a
    // transaction running past midnight stays with the day it began on.
    if (depth_++ > 0) return;
    dirty_ = false;
    std::error_code ec;
    // The directory has to exist before the lock file can be created in it.
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    if (!take_lock(file.string() + ".lock") && warn_)
        warn_("⚠️ SKU 当日去重缓存被其它任务占用，等待超时，未加锁继续");
    // Another run may have recorded values since the last look: the file's entry joins ours
    // (ours stays when the day and the file are the same, so a failed write loses nothing).
    DayUse on_disk = read_day(file, day);
    if (!(loaded_ && day_ == day && file_ == file)) use_ = DayUse{};
    use_.randoms.insert(on_disk.randoms.begin(), on_disk.randoms.end());
    use_.codes.insert(on_disk.codes.begin(), on_disk.codes.end());
    file_ = file;
    day_ = day;
    loaded_ = true;
}

bool DailyRegistry::take_lock(const std::string& lock_path) {
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor, which would hold
    // the lock beyond its release by close.
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0) return false;
    // The time-out is real time: the other holder is another process, whatever clock pauses here.
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // Only a lock held elsewhere is worth waiting for; other errors give up at once, as does a
        // pause_ that returns false.
        const bool busy = errno == EWOULDBLOCK || errno == EAGAIN;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        bool go_on = busy && waited < lock_timeout_s_;
        if (go_on) {
            if (pause_) go_on = pause_(LOCK_POLL_S);
            else std::this_thread::sleep_for(std::chrono::duration<double>(LOCK_POLL_S));
        }
        if (!go_on) {
            ::close(lock_fd_);
            lock_fd_ = -1;
            return false;
        }
    }
}

void DailyRegistry::end() {
    if (--depth_ > 0) return;
    if (dirty_) {
        std::string err;
        // The write comes before the unlock, so the next holder reads the finished entry. After a
        // failure the values stay in use_ and go out with the next dirty transaction for the same
        // file and day.
        if (!write_day(file_, day_, use_, &err) && warn_) warn_("⚠️ SKU 当日去重缓存写入失败: " + err);
        dirty_ = false;
    }
    if (lock_fd_ >= 0) {
        ::flock(lock_fd_, LOCK_UN);
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

DailyRegistry::Transaction::Transaction(DailyRegistry& reg, const std::filesystem::path& file, const std::string& day)
    : reg_(reg) {
    reg_.begin(file, day);
}

DailyRegistry::Transaction::~Transaction() { reg_.end(); }

std::string allocate_unique_digits(DayUse& use, int length, DigitSource& rng) {
    const int n = std::clamp(length, 1, 12);
    long long cap = 1;
    for (int i = 0; i < n; ++i) cap *= 10;
    // Half the number space, held between 5000 and 80000: 4 digits get 5000 tries, 5 digits 50000
    // and 8 digits 80000.
    const long long tries = std::min<long long>(std::max<long long>(cap / 2, 5000), 80000);
    for (long long t = 0; t < tries; ++t) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(rng.digit());
        if (use.randoms.insert(s).second) return s;
    }
    // When random draws keep colliding, an ascending scan finds any number still unused, padded to
    // full width: 42 with 4 digits is "0042". The exception therefore means that all of them are
    // taken.
    for (long long v = 0; v < cap; ++v) {
        std::string s = std::to_string(v);
        s.insert(0, static_cast<size_t>(n) - s.size(), '0');
        if (use.randoms.insert(s).second) return s;
    }
    throw std::runtime_error("当日 " + std::to_string(n) + " 位随机数字已用尽");
}

}  // namespace quorrel::sku::codes
