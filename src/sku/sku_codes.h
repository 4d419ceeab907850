#pragma once
// SKU code rules that need no page: the code alphabet and lengths, cleaning, the ERP prefill
// test, mechanical shortening, making a list unique, the format's segment types, and the daily
// registry of random digit strings and whole codes (sku_code_daily_used.json).
#include "foundation/json_util.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorrel::sku::codes {

inline constexpr int CODE_MAX_LEN = 50;
inline constexpr int HAITUO_CODE_MAX_LEN = 45;
inline constexpr int FORMAT_UNIQUE_TRIES = 48;
inline constexpr int REGISTRY_KEEP_OTHER_DAYS = 3;
inline constexpr const char* REGISTRY_FILE_NAME = "sku_code_daily_used.json";

// Trimmed, not a page placeholder, 1..50 characters of the code alphabet.
bool value_platform_valid(const std::string& value);
// Untrimmed: no whitespace-set character and 1..50 characters of the code alphabet.
bool original_platform_ok(const std::string& value);
// Whitespace set removed, then everything outside the alphabet, then cut to max_len characters.
std::string sanitize(const std::string& raw, int max_len = CODE_MAX_LEN);
// 12 to 22 digits and nothing else (the ERP's own numeric ids).
bool looks_platform_prefill(const std::string& value);
// The setting value of sku_code_gen_mode means "keep and clean the existing codes".
bool gen_mode_is_original(const std::string& setting);
std::string mechanical_shorten(const std::string& code, int max_len = HAITUO_CODE_MAX_LEN);
std::vector<std::string> ensure_unique(const std::vector<std::string>& codes, int max_len = HAITUO_CODE_MAX_LEN);
// The same, where the codes must also differ from every code in `taken` (codes that stay as they are).
std::vector<std::string> ensure_unique(const std::vector<std::string>& codes, int max_len,
                                       const std::set<std::string>& taken);
// The base cut to leave room for the suffix, then the suffix, cut to max_len.
std::string with_numeric_suffix(const std::string& base, int n, int max_len);
// Fewer than 4 non-blank codes: false; else fewer distinct non-blank codes than max(3, count / 3).
bool look_duplicated(const std::vector<std::string>& codes);
int distinct_non_blank(const std::vector<std::string>& codes);

// A segment setting normalised for its part ("prefix", "middle", "suffix"): "" (absent), fixed,
// random, date_mmdd (prefix), time_hhmm (suffix), timestamp (middle), else the value as written.
std::string normalise_segment_type(const std::string& part, const std::string& setting);

// Local date and time of a wall-clock time.
struct LocalStamp {
    std::string day;   // YYYYMMDD
    std::string mmdd;  // MMDD
    std::string hhmm;  // HHMM, 24-hour clock
};
LocalStamp local_stamp(std::time_t t);

// One day's used values.
struct DayUse {
    std::set<std::string> randoms;
    std::set<std::string> codes;
};

// The daily registry. Every allocation runs inside a Transaction: the first (outer) one takes an
// exclusive advisory lock on a lock file beside the registry and re-reads the file's entry for
// the day into memory, so that runs of the program on other browser ports beside the same
// settings document see each other's values; the outer one writes the day's entry (when changed)
// before the lock is released. The lock is polled without blocking: between tries the registry
// pauses through `pause` (false ends the wait, as a stop request does); after `lock_timeout_s`
// the transaction goes on without the lock and says so through `warn`.
class DailyRegistry {
public:
    // Pauses the given seconds; false when the wait should end at once (a stop request).
    using Pause = std::function<bool(double)>;
    static constexpr double LOCK_TIMEOUT_S = 10.0;
    static constexpr double LOCK_POLL_S = 0.05;

    explicit DailyRegistry(std::function<void(const std::string&)> warn = {}, Pause pause = {},
                           double lock_timeout_s = LOCK_TIMEOUT_S)
        : warn_(std::move(warn)), pause_(std::move(pause)), lock_timeout_s_(lock_timeout_s) {}

    class Transaction {
    public:
        Transaction(DailyRegistry& reg, const std::filesystem::path& file, const std::string& day);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        DayUse& use() { return reg_.use_; }
        void changed() { reg_.dirty_ = true; }

    private:
        DailyRegistry& reg_;
    };

    // Loads the day's entry when the day or the file changed (no lock; for reading only).
    void ensure_loaded(const std::filesystem::path& file, const std::string& day);
    const DayUse& use() const { return use_; }
    const std::string& loaded_day() const { return day_; }
    bool loaded() const { return loaded_; }

    // The file's day entry (randoms / random, codes / full_codes); empty when unreadable.
    static DayUse read_day(const std::filesystem::path& file, const std::string& day);
    // Sets the day's entry, keeps the newest other dates, leaves keys that are not dates alone.
    static bool write_day(const std::filesystem::path& file, const std::string& day, const DayUse& use,
                          std::string* error);

private:
    void begin(const std::filesystem::path& file, const std::string& day);
    void end();
    // Takes the lock file's exclusive lock, polling; false when it was not taken.
    bool take_lock(const std::string& lock_path);

    std::function<void(const std::string&)> warn_;
    Pause pause_;
    double lock_timeout_s_ = LOCK_TIMEOUT_S;
    std::filesystem::path file_;
    std::string day_;
    bool loaded_ = false;
    DayUse use_;
    int depth_ = 0;
    int lock_fd_ = -1;
    bool dirty_ = false;
};

// Random digits from a seedable source.
class DigitSource {
public:
    DigitSource() : rng_(std::random_device{}()) {}
    void seed(std::uint64_t s) { rng_.seed(s); }
    char digit() { return static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng_)); }

private:
    std::mt19937_64 rng_;
};

// n (clamped to 1..12) unique digits of the day, recorded in the transaction's sets; throws
// std::runtime_error("当日 {n} 位随机数字已用尽") when every string of that length is used.
std::string allocate_unique_digits(DayUse& use, int length, DigitSource& rng);

}  // namespace quorrel::sku::codes
