/*
 * Checks how mapping records age: reading and stamping their creation time, normalising their lock
 * flag, and purging those past the retention period. The fixture replaces the module's clock with
 * a fixed time, so ages and stamps are exact and can be compared as text. Stamping and purging
 * meet in one rule that several tests rely on: a record with no creation time is stamped with the
 * current time and so counts as new. Many checks compare dumped JSON, because the order of keys in
 * a record is part of what is promised. The last test puts the real clock back and compares it
 * with the system's.
 */
#include "foundation/mapping_rule_ttl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace quorrel;
using namespace quorrel::mapping_rule_ttl;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Builds a wall-clock time with no time zone attached, so the expected values are the same on any
// computer.
LocalTime at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A clock frozen at 2025-11-04 12:00:00 local time.
class MappingRetention : public ::testing::Test {
protected:
    const LocalTime now = at(2025, 11, 4, 12);
    void SetUp() override {
        // The function holds a pointer to this fixture, so TearDown must replace it before the
        // fixture is destroyed; a later call would otherwise read a dead object.
        set_now_function([this] { return now; });
    }
    void TearDown() override { set_now_function({}); }
    // Gives the text form that records store, so the age goes through parsing as a real record's
    // would.
    std::string ago(std::chrono::seconds s) const { return format_created_at(now - s); }
};

// Joins the keys in stored order, which lets a test check where a new field was inserted.
std::string keys_of(const Json& obj) {
    std::string out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
    return out;
}

}  // namespace

TEST_F(MappingRetention, PurgeKeepsLockedUnreadableAndRecentRecords) {
    struct Case {
        const char* name;
        Json record;
        bool kept;
    };
    // With the default period the cut-off is seven days before now, 2025-10-28 12:00:00. A record
    // from that very second stays, one from 11:59:59 goes. A lock outweighs age, and a time that
    // cannot be read keeps the record instead of dropping it. In the last case added_at is 90 days
    // old, but the empty created_at is stamped first, so the old date never decides.
    const std::vector<Case> cases = {
        {"six days old", {{"title", "a"}, {"created_at", ago(days{6})}}, true},
        {"eight days old", {{"title", "b"}, {"created_at", ago(days{8})}}, false},
        {"exactly at the cut-off", {{"title", "c"}, {"created_at", ago(days{7})}}, true},
        {"one second before the cut-off", {{"title", "d"}, {"created_at", ago(days{7} + 1s)}}, false},
        {"locked and a year old", {{"title", "e"}, {"locked", true}, {"created_at", ago(days{365})}}, true},
        {"locked by a non-empty text", {{"title", "f"}, {"locked", "yes"}, {"created_at", ago(days{365})}}, true},
        {"unlocked by zero", {{"title", "g"}, {"locked", 0}, {"created_at", ago(days{30})}}, false},
        {"unreadable time", {{"title", "h"}, {"created_at", "someday"}}, true},
        {"epoch seconds, old", {{"title", "i"}, {"created_at", 1000000000}}, false},
        {"ISO text with a zone, old", {{"title", "j"}, {"created_at", "2025-10-01T10:00:00.5+08:00"}}, false},
        {"no creation time", {{"title", "k"}}, true},
        {"old added_at behind an empty created_at", {{"title", "l"}, {"created_at", ""}, {"added_at", ago(days{90})}}, true},
    };
    Json items = Json::array();
    for (const auto& c : cases) items.push_back(c.record);
    const Json before = items;

    auto [kept, removed] = purge_expired_mappings(items);
    EXPECT_EQ(items, before);
    // Expected results are derived from the table, so a new case needs no change here.
    int expected_removed = 0;
    std::vector<std::string> expected_titles;
    for (const auto& c : cases) {
        if (c.kept) expected_titles.push_back(c.record["title"]);
        else ++expected_removed;
    }
    EXPECT_EQ(removed, expected_removed);
    // Stops the test on a mismatch, because the loop below uses the index of one list in the
    // other.
    ASSERT_EQ(kept.size(), expected_titles.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]["title"], expected_titles[i]) << "input order is kept";
        // Kept records come back with a real boolean, also where the lock was a text or was
        // absent.
        EXPECT_TRUE(kept[i]["locked"].is_boolean());
    }
    // Returns a copy of the record, or null if the title is not among the kept ones.
    auto find = [&](const char* title) {
        for (const auto& r : kept)
            if (r["title"] == title) return r;
        return Json();
    };
    EXPECT_EQ(find("f")["locked"], true);
    // An unreadable time is kept as it is; only an absent or empty one is stamped.
    EXPECT_EQ(find("h")["created_at"], "someday");
    EXPECT_EQ(find("k")["created_at"], format_created_at(now));  // stamped with now
    // Absent fields are appended, first the lock and then the time.
    EXPECT_EQ(keys_of(find("k")), "title,locked,created_at");
    // The empty created_at is stamped in its place, so the record counts as new.
    EXPECT_EQ(find("l")["created_at"], format_created_at(now));
    EXPECT_EQ(keys_of(find("l")), "title,created_at,added_at,locked");
}

TEST_F(MappingRetention, PurgeDropsNonObjectsAndHandlesDayCounts) {
    // Null is taken as an empty list, not as an error.
    EXPECT_EQ(purge_expired_mappings(nullptr), std::make_pair(Json::array(), 0));
    EXPECT_EQ(purge_expired_mappings(Json::array()), std::make_pair(Json::array(), 0));

    // Four of the five entries are not objects. They vanish from the result but do not count as
    // removed, so the count stays 0; the object has no time, is stamped and stays.
    Json mixed = Json::array({"text", {{"title", "x"}}, 5, nullptr, Json::array()});
    auto [kept, removed] = purge_expired_mappings(mixed);
    EXPECT_EQ(removed, 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["title"], "x");

    // The last record is one second older than three days, which puts it just past the cut-off for
    // a count of 3.
    const Json items = Json::array({{{"title", "half a day"}, {"created_at", ago(12h)}},
                                    {{"title", "two days"}, {"created_at", ago(days{2})}},
                                    {{"title", "three days"}, {"created_at", ago(days{3} + 1s)}}});
    struct Case { double days; size_t kept; };
    // Counts of 0 and -5 still keep the twelve-hour-old record, so a small count is raised and
    // never empties the list. With 3 the oldest record goes by one second and two stay; with 4 it
    // stays too.
    const std::vector<Case> cases = {
        {0, 1}, {-5, 1}, {0.9, 1}, {1, 1}, {2.9, 2}, {3, 2}, {4, 3}, {7, 3},
    };
    for (const auto& c : cases) {
        auto [k, r] = purge_expired_mappings(items, c.days);
        EXPECT_EQ(k.size(), c.kept) << "days " << c.days;
        // The entries are all objects here, so those kept and those removed add up to the input.
        EXPECT_EQ(static_cast<size_t>(r), items.size() - c.kept) << "days " << c.days;
    }
}

TEST_F(MappingRetention, ParsesCreationTimesInEveryForm) {
    // No expected value means the time must be reported as unreadable.
    struct Case {
        Json record;
        std::optional<LocalTime> expected;
    };
    // Offsets and a trailing Z are ignored, not converted, and fractions of a second are cut. A
    // fraction on the last unit counts in that unit: T14.5 is 14:30 and T1403,5 is 14:03:30. Week
    // dates follow ISO weeks, which start on Monday and can cross the year: 2025-W01-1 is
    // 2024-12-30. Day 301 of 2025 is 28 October. A dashed date with an unusable time, such as
    // T24:00:00, falls back to the date at midnight, while the compact 20251028T240000 is rejected
    // whole.
    const std::vector<Case> cases = {
        {{{"created_at", "2025-10-28T14:03:09"}}, at(2025, 10, 28, 14, 3, 9)},
        {{{"created_at", "2025-10-28 14:03:09"}}, at(2025, 10, 28, 14, 3, 9)},
        {{{"created_at", "  2025-10-28  "}}, at(2025, 10, 28)},
        {{{"created_at", "2025-10-28T14:03:09.250+08:00"}}, at(2025, 10, 28, 14, 3, 9)},
        {{{"created_at", "2025-10-28T14:03:09Z"}}, at(2025, 10, 28, 14, 3, 9)},
        {{{"created_at", "2025-1-5T1:2:3"}}, at(2025, 1, 5, 1, 2, 3)},
        {{{"created_at", "2025-1-5 9:07:08"}}, at(2025, 1, 5, 9, 7, 8)},
        {{{"created_at", "2025-10-28T14:03"}}, at(2025, 10, 28)},  // the date alone reads
        // ISO 8601 forms beyond the record's own
        {{{"created_at", "20251028T140309"}}, at(2025, 10, 28, 14, 3, 9)},
        {{{"created_at", "20251028T140309Z"}}, at(2025, 10, 28, 14, 3, 9)},
        {{{"created_at", "20251028T1403-0500"}}, at(2025, 10, 28, 14, 3)},
        {{{"created_at", "20251028"}}, at(2025, 10, 28)},
        {{{"created_at", "2025-W44-2"}}, at(2025, 10, 28)},
        {{{"created_at", "2025W442T1403"}}, at(2025, 10, 28, 14, 3)},
        {{{"created_at", "2025-W44"}}, at(2025, 10, 27)},
        {{{"created_at", "2026-W53-1"}}, at(2026, 12, 28)},
        {{{"created_at", "2025-W01-1"}}, at(2024, 12, 30)},
        {{{"created_at", "2025-301"}}, at(2025, 10, 28)},
        {{{"created_at", "2024366T23"}}, at(2024, 12, 31, 23)},
        {{{"created_at", "20251028T14.5"}}, at(2025, 10, 28, 14, 30)},
        {{{"created_at", "20251028T1403,5"}}, at(2025, 10, 28, 14, 3, 30)},
        // unreadable
        {{{"created_at", "2025-W53-1"}}, std::nullopt},  // 2025 has 52 weeks
        {{{"created_at", "2025-366"}}, std::nullopt},
        {{{"created_at", "2025-02-29"}}, std::nullopt},
        {{{"created_at", "2025-13-01T00:00:00"}}, std::nullopt},
        {{{"created_at", "2025-10-28T24:00:00"}}, at(2025, 10, 28)},  // the date alone reads
        {{{"created_at", "20251028T240000"}}, std::nullopt},
        {{{"created_at", "20251028T1460"}}, std::nullopt},
        {{{"created_at", "20251028T14+0800x"}}, std::nullopt},
        {{{"created_at", "2025-10"}}, std::nullopt},
        {{{"created_at", "2025"}}, std::nullopt},
        {{{"created_at", "someday"}}, std::nullopt},
        {{{"created_at", "   "}}, std::nullopt},
        {{{"created_at", Json::array({1})}}, std::nullopt},
        {Json::object(), std::nullopt},
        {{{"created_at", nullptr}}, std::nullopt},
        {{{"created_at", 1e20}}, std::nullopt},
        // created_at false by truthiness: added_at is read
        {{{"created_at", ""}, {"added_at", "2024-05-06T07:08:09"}}, at(2024, 5, 6, 7, 8, 9)},
        {{{"created_at", 0}, {"added_at", "2024-05-06"}}, at(2024, 5, 6)},
        {{{"created_at", "2025-10-28"}, {"added_at", "2024-05-06"}}, at(2025, 10, 28)},
    };
    for (const auto& c : cases) {
        auto got = parse_created_at(c.record);
        // Must hold before the next line, which tests only got and then dereferences both values.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.record.dump();
        if (got) EXPECT_EQ(format_created_at(*got), format_created_at(*c.expected)) << c.record.dump();
    }

    // Epoch seconds and flags are converted with the computer's time zone.
    auto local_of = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        return at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    };
    EXPECT_EQ(parse_created_at({{"created_at", 1761660189}}), local_of(1761660189));
    // The fraction is cut, not rounded: .75 gives the same second as the whole number.
    EXPECT_EQ(parse_created_at({{"created_at", 1761660189.75}}), local_of(1761660189));
    EXPECT_EQ(parse_created_at({{"created_at", true}}), local_of(1));
    // True is read as one second after the epoch, but false counts as no value, so added_at is
    // read instead.
    EXPECT_EQ(parse_created_at({{"created_at", false}, {"added_at", true}}), local_of(1));
}

TEST_F(MappingRetention, EnsureMetaNormalisesInPlace) {
    // default_now decides whether an absent or empty creation time is stamped with the clock.
    struct Case {
        Json in;
        bool default_now;
        Json out;
    };
    const std::string stamp = format_created_at(now);
    // The lock becomes true or false by truthiness: "yes" and 1 give true, an empty array false.
    // Fields already present keep their position when their value changes, absent ones go to the
    // end. Without default_now a null creation time stays null and an absent one stays absent.
    const std::vector<Case> cases = {
        {{{"title", "t"}}, true, {{"title", "t"}, {"locked", false}, {"created_at", stamp}}},
        {{{"title", "t"}}, false, {{"title", "t"}, {"locked", false}}},
        {{{"locked", "yes"}, {"created_at", ""}, {"title", "t"}}, true,
         {{"locked", true}, {"created_at", stamp}, {"title", "t"}}},
        {{{"created_at", nullptr}, {"locked", Json::array()}}, false, {{"created_at", nullptr}, {"locked", false}}},
        {{{"created_at", "2020-01-01T00:00:00"}, {"locked", 1}}, true,
         {{"created_at", "2020-01-01T00:00:00"}, {"locked", true}}},
    };
    for (const auto& c : cases) {
        const Json before = c.in;
        EXPECT_EQ(ensure_mapping_meta(c.in, c.default_now).dump(), c.out.dump()) << before.dump();
        // The normalised record is a new object; the argument stays as it was.
        EXPECT_EQ(c.in, before);
    }
}

TEST_F(MappingRetention, NewRecordsGetTheirFieldsInOrder) {
    const std::string stamp = format_created_at(now);
    struct Case {
        Json fields;
        Json out;
    };
    // Absent fields are appended as empty texts in the order value, unit, option, followed by the
    // lock and the time. A null option is treated as absent and so moves from its place to behind
    // unit, while an empty created_at is filled where it stands. A lock and a creation time that
    // are given survive, the lock as a boolean.
    const std::vector<Case> cases = {
        {{{"title", "颜色"}, {"option", "红色"}},
         {{"title", "颜色"}, {"option", "红色"}, {"value", ""}, {"unit", ""}, {"locked", false}, {"created_at", stamp}}},
        {{{"title", "颜色"}, {"option", nullptr}, {"value", "x"}},
         {{"title", "颜色"}, {"value", "x"}, {"unit", ""}, {"option", ""}, {"locked", false}, {"created_at", stamp}}},
        {{{"title", "重量"}, {"option", "o"}, {"value", "1"}, {"unit", "kg"}, {"locked", "y"},
          {"created_at", "2025-01-02T03:04:05"}},
         {{"title", "重量"}, {"option", "o"}, {"value", "1"}, {"unit", "kg"}, {"locked", true},
          {"created_at", "2025-01-02T03:04:05"}}},
        {{{"created_at", ""}, {"title", "t"}},
         {{"created_at", stamp}, {"title", "t"}, {"value", ""}, {"unit", ""}, {"option", ""}, {"locked", false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(new_mapping_record(c.fields).dump(), c.out.dump()) << c.fields.dump();
    }
}

TEST_F(MappingRetention, EditingKeepsLockAndCreationTime) {
    const Json old = {{"title", "材质"}, {"option", "棉"}, {"value", "a"}, {"created_at", "2025-10-01T08:00:00"}};
    // An edit may change or add ordinary fields, even set one to null, but not the lock or the
    // creation time. The old record has no lock, so the result is unlocked although the edit says
    // true, and the 2030 date is ignored.
    const Json edit = {{"option", "麻"}, {"value", nullptr}, {"locked", true}, {"created_at", "2030-01-01T00:00:00"},
                       {"note", "n"}};
    Json merged = merge_mapping_content(old, edit);
    EXPECT_EQ(merged.dump(), Json({{"title", "材质"}, {"option", "麻"}, {"value", nullptr},
                                   {"created_at", "2025-10-01T08:00:00"}, {"locked", false}, {"note", "n"}})
                                 .dump());
    EXPECT_EQ(old["option"], "棉");

    // With no creation time in the old record, the merged one is stamped with the clock.
    Json stamped = merge_mapping_content({{"title", "t"}}, {{"title", "u"}});
    EXPECT_EQ(stamped["created_at"], format_created_at(now));

    struct Case {
        Json in;
        Json out;
    };
    // Only the two meta fields are copied. The lock becomes a boolean, and the time is copied
    // without being parsed, so "c" passes. An empty time is left out, an absent lock is not added,
    // and a value that is no object gives an empty one.
    const std::vector<Case> meta = {
        {{{"title", "t"}, {"locked", "x"}, {"created_at", "c"}}, {{"locked", true}, {"created_at", "c"}}},
        {{{"title", "t"}, {"created_at", ""}}, Json::object()},
        {{{"locked", 0}}, {{"locked", false}}},
        {"text", Json::object()},
    };
    for (const auto& c : meta) EXPECT_EQ(copy_mapping_meta_fields(c.in).dump(), c.out.dump()) << c.in.dump();
}

TEST(MappingClock, DefaultClockIsTheComputersLocalTime) {
    // This test does not use the fixture; an empty function selects the built-in clock.
    set_now_function({});
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime expected = at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    auto diff = now_local() - expected;
    // The two clocks are read one after the other, and expected has whole seconds only, so a small
    // difference is normal.
    EXPECT_LE(std::chrono::abs(diff), 2s);
    EXPECT_EQ(format_created_at(at(2025, 10, 28, 14, 3, 9)), "2025-10-28T14:03:09");
}
