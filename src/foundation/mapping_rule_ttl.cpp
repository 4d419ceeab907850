/*
 * Keeps mapping records' "locked" and "created_at" fields in order and drops records that have
 * grown too old. Records are stamped by ensure_mapping_meta or new_mapping_record, and
 * purge_expired_mappings later reads the stamp back through parse_created_at and compares it with
 * a cutoff. Times are local wall-clock times without a zone: a zone in a text is checked for form
 * but not applied. The current time comes from now_local, whose replaceable clock function is the
 * one piece of shared state and is guarded by a mutex.
 */
#include "foundation/mapping_rule_ttl.h"

#include "foundation/text_util.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quorrel::mapping_rule_ttl {

using namespace std::chrono;

namespace {

// A static inside a function is set up on first use, so the clock also works when called while
// other globals are still being initialised.
std::mutex& clock_mutex() {
    static std::mutex mu;
    return mu;
}

NowFunction& clock_override() {
    static NowFunction fn;
    return fn;
}

std::optional<LocalTime> local_from_tm(const std::tm& tm) {
    // tm counts years from 1900 and months from 0, hence the two corrections. Years outside 1 to
    // 9999 are refused, which keeps the four-digit form of format_created_at valid.
    int y = tm.tm_year + 1900;
    if (y < 1 || y > 9999) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                       day{static_cast<unsigned>(tm.tm_mday)}};
    if (!ymd.ok()) return std::nullopt;
    return local_days{ymd} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

LocalTime system_now_local() {
    std::time_t t = system_clock::to_time_t(system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    if (auto lt = local_from_tm(tm)) return *lt;
    // If the system's date cannot be used, the time falls back to 1970-01-01 00:00:00.
    return LocalTime{};
}

// Seconds since the Unix epoch as local time; none when the value gives no valid date.
std::optional<LocalTime> from_epoch_seconds(double value) {
    // This check must come before the cast: converting NaN, an infinity or a number beyond
    // time_t's range to an integer is undefined.
    if (!std::isfinite(value) || std::fabs(value) > 1e14) return std::nullopt;
    // floor rounds down for times before 1970 too: -0.5 becomes -1, where a plain cast would give
    // 0.
    std::time_t t = static_cast<std::time_t>(std::floor(value));
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return local_from_tm(tm);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The ranges are checked before the chrono types are built, because those store month and day in
// small unsigned fields that cannot hold every int. ymd.ok() then refuses days the month lacks,
// such as 30 February. A second of 60 is refused.
std::optional<LocalTime> make_local(int y, int mo, int d, int h, int mi, int s) {
    if (y < 1 || y > 9999) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return local_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}

// Matches the whole text against a strptime-like pattern: 'Y' is a four-digit year; 'm', 'd',
// 'H', 'M', 'S' take one or two digits; every other character stands for itself.
std::optional<LocalTime> match_form(std::string_view s, std::string_view pattern) {
    // Fields the pattern does not name keep these values, so "Y-m-d" gives midnight. The year's 0
    // is refused by make_local, so a pattern has to name a year.
    int v[6] = {0, 1, 1, 0, 0, 0};  // year, month, day, hour, minute, second
    size_t i = 0;
    for (char p : pattern) {
        int slot = -1;
        switch (p) {
            case 'Y': slot = 0; break;
            case 'm': slot = 1; break;
            case 'd': slot = 2; break;
            case 'H': slot = 3; break;
            case 'M': slot = 4; break;
            case 'S': slot = 5; break;
            default: break;
        }
        if (slot < 0) {
            if (i >= s.size() || s[i] != p) return std::nullopt;
            ++i;
            continue;
        }
        size_t min_len = slot == 0 ? 4 : 1;
        size_t max_len = slot == 0 ? 4 : 2;
        size_t n = 0;
        int value = 0;
        // Takes as many digits as the field allows, so "2024-5-1" and "2024-05-01" both match
        // "Y-m-d".
        while (n < max_len && i + n < s.size() && is_digit(s[i + n])) {
            value = value * 10 + (s[i + n] - '0');
            ++n;
        }
        if (n < min_len) return std::nullopt;
        v[slot] = value;
        i += n;
    }
    // Text left over after the pattern is a mismatch; callers that want to allow a tail cut the
    // text first.
    if (i != s.size()) return std::nullopt;
    return make_local(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// ---- ISO 8601 ----

int weeks_in_iso_year(int y) {
    // December 28 always lies in the last week of its ISO year.
    local_days dec28{year{y} / December / 28};
    unsigned wd = weekday{dec28}.iso_encoding();  // Monday 1 .. Sunday 7
    int ordinal = static_cast<int>((dec28 - local_days{year{y} / January / 1}).count()) + 1;
    // The standard week-number formula, applied to December 28. In 2020 that is a Monday and day
    // 363: (363 - 1 + 10) / 7 = 53 weeks. In 2024 it is a Saturday, also day 363: (363 - 6 + 10) /
    // 7 = 52.
    return (ordinal - static_cast<int>(wd) + 10) / 7;
}

// A reading position in the text, shared by the iso_ functions, each going on where the last one
// stopped. peek() gives '\0' at the end, so callers can compare characters without a bounds check.
struct IsoCursor {
    std::string_view s;
    size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    char peek() const { return at_end() ? '\0' : s[i]; }
    size_t digit_run() const {
        size_t n = 0;
        while (i + n < s.size() && is_digit(s[i + n])) ++n;
        return n;
    }
    // Exactly n digits.
    std::optional<int> digits(size_t n) {
        // The position moves after all n digits have been read, so a failed call leaves it
        // unchanged.
        if (i + n > s.size()) return std::nullopt;
        int value = 0;
        for (size_t k = 0; k < n; ++k) {
            if (!is_digit(s[i + k])) return std::nullopt;
            value = value * 10 + (s[i + k] - '0');
        }
        i += n;
        return value;
    }
};

// Reads a calendar, week or ordinal date, with or without hyphens, and leaves the cursor just
// after it. 1 May 2024 can be "2024-05-01", "20240501", "2024-W18-3", "2024W183", "2024-122" or
// "2024122". After the year, a 'W' or the number of digits in a row tells the forms apart.
std::optional<local_days> iso_date(IsoCursor& c) {
    auto y = c.digits(4);
    if (!y || *y < 1) return std::nullopt;
    const year yr{*y};
    auto week_date = [&](bool extended) -> std::optional<local_days> {
        auto w = c.digits(2);
        if (!w) return std::nullopt;
        // The weekday may be left out and is then Monday.
        int wd = 1;
        if (extended ? c.peek() == '-' : is_digit(c.peek())) {
            if (extended) ++c.i;
            auto d = c.digits(1);
            if (!d) return std::nullopt;
            wd = *d;
        }
        if (*w < 1 || *w > weeks_in_iso_year(*y) || wd < 1 || wd > 7) return std::nullopt;
        // January 4 always lies in ISO week 1, so stepping back to its Monday gives the start of
        // that week, which may fall in the year before. In 2025 January 4 is a Saturday (6): five
        // days back is 30 December 2024.
        local_days jan4{yr / January / 4};
        local_days week1 = jan4 - days{weekday{jan4}.iso_encoding() - 1};
        return week1 + days{(*w - 1) * 7 + (wd - 1)};
    };
    auto ordinal_date = [&]() -> std::optional<local_days> {
        auto n = c.digits(3);
        if (!n || *n < 1 || *n > (yr.is_leap() ? 366 : 365)) return std::nullopt;
        return local_days{yr / January / 1} + days{*n - 1};
    };
    auto calendar_date = [&](bool extended) -> std::optional<local_days> {
        auto m = c.digits(2);
        if (!m) return std::nullopt;
        if (extended) {
            if (c.peek() != '-') return std::nullopt;  // year-month alone names no day
            ++c.i;
        }
        auto d = c.digits(2);
        if (!d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
        year_month_day ymd{yr, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
        if (!ymd.ok()) return std::nullopt;
        return local_days{ymd};
    };

    if (c.peek() == '-') {
        ++c.i;
        if (c.peek() == 'W') {
            ++c.i;
            return week_date(true);
        }
        // Three digits must be a day of the year and two a month. Counting the whole run first
        // keeps "2024-122" from being read as month 12.
        size_t run = c.digit_run();
        if (run == 3) return ordinal_date();
        if (run == 2) return calendar_date(true);
        return std::nullopt;
    }
    if (c.peek() == 'W') {
        ++c.i;
        return week_date(false);
    }
    size_t run = c.digit_run();
    if (run == 4) return calendar_date(false);
    if (run == 3) return ordinal_date();
    return std::nullopt;  // a year alone names no day
}

// Decimal fraction after '.' or ',' as a value in [0, 1); none when there is none.
std::optional<double> iso_fraction(IsoCursor& c) {
    // A point or comma without a digit after it is not consumed, so iso_zone then meets it and
    // refuses the text.
    if ((c.peek() != '.' && c.peek() != ',') || c.i + 1 >= c.s.size() || !is_digit(c.s[c.i + 1]))
        return std::nullopt;
    ++c.i;
    std::string text = "0.";
    while (is_digit(c.peek())) text += c.s[c.i++];
    return std::strtod(text.c_str(), nullptr);
}

// Optional zone designator: Z, ±hh, ±hhmm, ±hh:mm. A text cut short may end in "±hh:"; the zone
// is ignored either way.
bool iso_zone(IsoCursor& c) {
    if (c.at_end()) return true;
    if (c.peek() == 'Z') {
        ++c.i;
        return c.at_end();
    }
    if (c.peek() != '+' && c.peek() != '-') return false;
    ++c.i;
    auto hh = c.digits(2);
    if (!hh || *hh > 23) return false;
    if (c.at_end()) return true;
    if (c.peek() == ':') {
        ++c.i;
        if (c.at_end()) return true;
    }
    auto mm = c.digits(2);
    if (!mm || *mm > 59) return false;
    return c.at_end();
}

}  // namespace

void set_now_function(NowFunction now) {
    // The same lock covers this write and the copy made in now_local, so the clock can be replaced
    // while other threads ask for the time. An empty function brings back the system clock.
    std::lock_guard<std::mutex> lock(clock_mutex());
    clock_override() = std::move(now);
}

LocalTime now_local() {
    NowFunction fn;
    {
        std::lock_guard<std::mutex> lock(clock_mutex());
        fn = clock_override();
    }
    // The copy is called after the lock is released, so a slow clock function holds nobody up and
    // one that calls set_now_function does not deadlock.
    return fn ? fn() : system_now_local();
}

std::string format_created_at(LocalTime t) {
    // floor rounds down before 1970 as well, so t - d is always a time of day from 00:00:00 on.
    // The result has 19 characters, as in "2024-05-01T09:05:07", the length parse_created_at cuts
    // to, and matches the first form tried there.
    local_days d = floor<days>(t);
    year_month_day ymd{d};
    hh_mm_ss<seconds> hms{t - d};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// After the date, either nothing or a 'T' or space and at least an hour must follow. The separator
// after the hour settles the style for the rest: "10:15:30" and "101530" are read, "10:1530" is
// not.
std::optional<LocalTime> parse_iso8601(std::string_view text) {
    IsoCursor c{text};
    auto date = iso_date(c);
    if (!date) return std::nullopt;
    if (c.at_end()) return LocalTime{*date};
    if (c.peek() != 'T' && c.peek() != ' ') return std::nullopt;
    ++c.i;
    auto h = c.digits(2);
    if (!h || *h > 23) return std::nullopt;
    int mi = 0, s = 0;
    double fraction_seconds = 0;  // the fraction, in seconds, of the last element given
    // Seconds in one unit of the last element read, which a fraction belongs to: "T10.5" is half
    // of 3600 seconds, so 10:30:00, and "T10:15.5" is 10:15:30. Fractions of a second are cut off.
    int unit = 3600;
    bool extended = c.peek() == ':';
    if (extended || is_digit(c.peek())) {
        if (extended) ++c.i;
        auto m = c.digits(2);
        if (!m || *m > 59) return std::nullopt;
        mi = *m;
        unit = 60;
        if (extended ? c.peek() == ':' : is_digit(c.peek())) {
            if (extended) ++c.i;
            auto sec = c.digits(2);
            if (!sec || *sec > 59) return std::nullopt;
            s = *sec;
            unit = 1;
        }
    }
    if (auto f = iso_fraction(c)) fraction_seconds = *f * unit;
    if (!iso_zone(c)) return std::nullopt;
    auto t = LocalTime{*date} + hours{*h} + minutes{mi} + seconds{s} +
             seconds{static_cast<long long>(std::floor(fraction_seconds))};
    return t;
}

// Works on a copy and returns it. "locked" always ends up a real boolean, false when absent, and
// "created_at" is filled in when it is missing or falsy and default_now is set. A value that is
// not an object comes back unchanged.
Json ensure_mapping_meta(const Json& item, bool default_now) {
    Json out = item;
    if (!out.is_object()) return out;
    auto it = out.find("locked");
    if (it == out.end()) out["locked"] = false;
    else *it = json::truthy(*it);
    if (default_now && !json::truthy(json::get_or_null(out, "created_at"))) {
        out["created_at"] = format_created_at(now_local());
    }
    return out;
}

Json new_mapping_record(const Json& fields) {
    Json rec = Json::object();
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // Nulls are skipped so that the defaults below apply to them as if the key were
            // absent.
            if (!it.value().is_null()) rec[it.key()] = it.value();
        }
    }
    for (const char* key : {"value", "unit", "option"}) {
        if (!rec.contains(key)) rec[key] = "";
    }
    rec["locked"] = json::truthy(json::get_or_null(rec, "locked"));
    if (!json::truthy(json::get_or_null(rec, "created_at"))) {
        rec["created_at"] = format_created_at(now_local());
    }
    return rec;
}

// The old record's "locked" and "created_at" win, so editing the content neither unlocks a record
// nor restarts its age. Other new fields replace old ones, null values included, unlike in
// new_mapping_record.
Json merge_mapping_content(const Json& old, const Json& new_fields) {
    Json out = ensure_mapping_meta(old, true);
    if (!out.is_object() || !new_fields.is_object()) return out;
    for (auto it = new_fields.begin(); it != new_fields.end(); ++it) {
        if (it.key() == "locked" || it.key() == "created_at") continue;
        out[it.key()] = it.value();
    }
    return out;
}

std::optional<LocalTime> parse_created_at(const Json& item) {
    const Json& created = json::get_or_null(item, "created_at");
    // A falsy "created_at", such as "" or 0, gives way to "added_at", which is taken as it is: a 0
    // there means the start of the epoch.
    const Json& raw = json::truthy(created) ? created : json::get_or_null(item, "added_at");
    if (raw.is_null()) return std::nullopt;
    if (raw.is_boolean()) return from_epoch_seconds(raw.get<bool>() ? 1.0 : 0.0);
    if (raw.is_number()) return from_epoch_seconds(raw.get<double>());

    std::string value = text::trim(json::to_text(raw));
    if (value.empty()) return std::nullopt;
    // The cut drops fractions and zones after the seconds, so "2024-05-01T10:15:30.250+08:00" is
    // read as 10:15:30.
    const std::string head19 = text::char_prefix(value, 19);
    if (auto t = match_form(head19, "Y-m-dTH:M:S")) return t;
    if (auto t = match_form(head19, "Y-m-d H:M:S")) return t;
    // A text that begins with a full date but lacks seconds, such as "2024-05-01T10:15", matches
    // here and counts as midnight.
    if (auto t = match_form(text::char_prefix(value, 10), "Y-m-d")) return t;
    // Reached by forms without a leading "Y-m-d" date. "20240501T101530Z" grows to
    // "20240501T101530+00:00" and is cut to "20240501T101530+00:", the shortened zone that
    // iso_zone accepts.
    return parse_iso8601(text::char_prefix(text::replace_all(value, "Z", "+00:00"), 19));
}

// Returns the records to keep, in their old order, and the number that expired. Entries that are
// not objects are left out without being counted.
std::pair<Json, int> purge_expired_mappings(const Json& items, double days_value) {
    Json kept = Json::array();
    if (!items.is_array() || items.empty()) return {kept, 0};
    long long whole_days = 1;
    if (std::isfinite(days_value)) {
        double t = std::trunc(days_value);
        // Whole days from 1 to 3650000: 2.9 becomes 2, and 0 or a negative number becomes 1.
        // Clamping before the cast keeps it and the subtraction below in range. NaN and negative
        // infinity keep the 1 set above.
        whole_days = t < 1 ? 1 : (t > 3650000 ? 3650000 : static_cast<long long>(t));
    } else if (days_value > 0) {
        whole_days = 3650000;  // effectively never
    }
    const LocalTime cutoff = now_local() - days{whole_days};
    int removed = 0;
    for (const Json& entry : items) {
        if (!entry.is_object()) continue;
        // A record without a usable "created_at" is stamped with the current time here, so it is
        // kept and carries that stamp in the result.
        Json rec = ensure_mapping_meta(entry, true);
        if (json::truthy(rec["locked"])) {
            kept.push_back(std::move(rec));
            continue;
        }
        auto created = parse_created_at(rec);
        // A record whose time cannot be read is kept rather than expired, as is one exactly at the
        // cutoff.
        if (!created || *created >= cutoff) {
            kept.push_back(std::move(rec));
            continue;
        }
        ++removed;
    }
    return {kept, removed};
}

// Copies just the fields that are there and adds no defaults, unlike ensure_mapping_meta: "locked"
// becomes a boolean, while a truthy "created_at" keeps its type, so a number stays a number.
Json copy_mapping_meta_fields(const Json& item) {
    Json out = Json::object();
    if (!item.is_object()) return out;
    if (auto it = item.find("locked"); it != item.end()) out["locked"] = json::truthy(*it);
    if (auto it = item.find("created_at"); it != item.end() && json::truthy(*it)) out["created_at"] = *it;
    return out;
}

}  // namespace quorrel::mapping_rule_ttl
