// SKU code rules, the user's format, default bodies and the daily registry, with a fixed clock
// and a seeded random source; two processes allocating codes beside one registry.
#include "engine/automation_engine.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "sku/sku_codes.h"
#include "sku/sku_module.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;
namespace codes = quorrel::sku::codes;

namespace {

// Checks the code rules as plain functions, then the module's code builder, and last the daily
// registry, alone and shared by two processes. Each CodeEngine has its own temporary directory, so
// its registry starts out missing. Within a test the calls depend on their order, because every
// code handed out is recorded and changes what the next call may return. The time zone is set
// during static initialisation, before a test runs, so that date and time digits come out the same
// on any machine.
const bool kUtc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

// Builds the instant for a UTC date. The tm fields count years from 1900 and months from 0, hence
// the subtractions, and timegm ignores the local zone. The default used below, 8 August 09:08,
// shows up in codes as 0808 and 0908.
std::time_t at(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return timegm(&tm);
}

// An engine with the SKU module installed, a settable clock and fixed random digits. The directory
// is declared before the engine, so it is destroyed after it and outlives any file access the
// engine makes.
struct CodeEngine {
    quorrel::test::TempDir dir;
    TestEngine t;
    // Borrowed from the engine, which owns the module; do not delete it or use it after the engine
    // is gone.
    sku::SkuModule* m = nullptr;

    explicit CodeEngine(Json cfg = Json::object(), std::time_t wall = at(2026, 8, 8, 9, 8))
        : t(std::move(cfg), std::nullopt,
            [](EngineOptions& o) { o.module_installers.push_back(sku::plug_in_sku_module); }) {
        // The registry is kept beside the settings file, so this path must be set before the first
        // code is built. Otherwise the tests would look for the registry in the wrong directory.
        t->_config_persist_path = (dir.path() / "config.json").string();
        t.clock->set_wall_time(wall);
        m = dynamic_cast<sku::SkuModule*>(&t->sku());
        m->seed_sku_code_random(7);
    }
    std::filesystem::path registry() const { return dir.path() / "sku_code_daily_used.json"; }
};

// The empty string is refused explicitly, since all_of is true for an empty range.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(SkuCodeRules, CleaningValidityAndPrefills) {
    // Characters outside the allowed set are removed, not replaced, including the full-width Ｌ and
    // blanks, while the slash stays. A purely Chinese value ends up empty, and the rest is cut at
    // 50.
    EXPECT_EQ(codes::sanitize("Red Ｌ 大号 A/B"), "RedA/B");
    EXPECT_EQ(codes::sanitize("  黑色 大号 "), "");
    EXPECT_EQ(codes::sanitize(std::string(60, 'x')).size(), 50u);

    struct Case {
        std::string value;
        bool original_ok;
        bool platform_valid;
    };
    // Fifty characters is the last accepted length for both tests. The soft hyphen fails both,
    // because it sits inside the value where trimming cannot reach it.
    const std::vector<Case> cases{
        {"ABC-1/2_x.y:z\\", true, true},
        {"ABC\u00A0", false, true},   // trailing no-break space: only the strict test refuses it
        {"AB\u00ADC", false, false},  // soft hyphen
        {" ABC", false, true},        // the lenient test trims
        {"请输入", false, false},
        {"Please enter", false, false},
        {std::string(50, 'a'), true, true},
        {std::string(51, 'a'), false, false},
        {"黑色", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codes::original_platform_ok(c.value), c.original_ok) << c.value;
        EXPECT_EQ(codes::value_platform_valid(c.value), c.platform_valid) << c.value;
    }
    // Only digits count, and only from 12 to 22 of them; the cases sit on both edges and one step
    // outside.
    EXPECT_TRUE(codes::looks_platform_prefill("123456789012"));
    EXPECT_TRUE(codes::looks_platform_prefill(std::string(22, '9')));
    EXPECT_FALSE(codes::looks_platform_prefill("12345678901"));
    EXPECT_FALSE(codes::looks_platform_prefill("12345678901A"));
    EXPECT_FALSE(codes::looks_platform_prefill(std::string(23, '9')));

    // Surrounding blanks and letter case do not matter for the mode names.
    for (const char* v : {"original", " Optimize ", "优化", "优化原编码", "优化原SKU编码"})
        EXPECT_TRUE(codes::gen_mode_is_original(v)) << v;
    EXPECT_FALSE(codes::gen_mode_is_original("random"));
}

// Covers fitting a code into 45 characters and telling equal codes apart. With two parts the
// hyphen takes one place, which leaves 44, or 22 for each side. With more parts the first and last
// stay whole while the middle ones shrink.
TEST(SkuCodeRules, ShorteningAndUniqueness) {
    // The input has 46 characters, one over the limit. All known words are abbreviated, not just
    // as many as needed: replacing United States alone would already have brought it down to 35.
    EXPECT_EQ(codes::mechanical_shorten("Aa-United States-Orange-XL-Single-Seat-Cushion"), "Aa-US-Org-XL-Sngl-St-Cushion");
    EXPECT_EQ(codes::mechanical_shorten(std::string(60, 'Q')), std::string(45, 'Q'));
    // Three or more parts: middle parts cut to four characters.
    EXPECT_EQ(codes::mechanical_shorten("First-" + std::string(30, 'm') + "-" + std::string(20, 'n') + "-Last", 45),
              "First-mmmm-nnnn-Last");
    // Two parts share the room around the hyphen.
    EXPECT_EQ(codes::mechanical_shorten(std::string(30, 'a') + "-" + std::string(30, 'b'), 45),
              std::string(22, 'a') + "-" + std::string(22, 'b'));

    // The first copy keeps its text and the counter starts at 1 with the second.
    EXPECT_EQ(codes::ensure_unique({"ABC", "ABC", "ABC"}), (std::vector<std::string>{"ABC", "ABC1", "ABC2"}));
    const std::string long45(45, 'Z');
    const auto u = codes::ensure_unique({long45, long45});
    // The suffix must not push the code past 45 characters, so the last letter makes room: 44
    // letters and the digit.
    EXPECT_EQ(u[1], std::string(44, 'Z') + "1");
    // Values with nothing left after cleaning still need a code each, so they get numbered SKU
    // names instead of staying empty.
    EXPECT_EQ(codes::ensure_unique({"黑色", ""}), (std::vector<std::string>{"SKU1", "SKU2"}));

    // Three equal codes alone do not count as duplicated, but two codes spread over six rows do.
    // One repeated pair among four rows is tolerated.
    EXPECT_FALSE(codes::look_duplicated({"A", "A", "A"}));
    EXPECT_TRUE(codes::look_duplicated({"A", "A", "A", "B", "B", "B"}));
    EXPECT_FALSE(codes::look_duplicated({"A", "B", "C", "C"}));
}

TEST(SkuCodeFormat, DefaultBodiesSegmentsAndDigits) {
    {
        CodeEngine c;
        const std::string table = c.m->_build_sku_code_from_format(false);
        // Month and day take four places and random digits the other eight. Twelve digits is also
        // the shortest length that passes for a platform prefill.
        ASSERT_EQ(table.size(), 12u);
        EXPECT_EQ(table.substr(0, 4), "0808");
        EXPECT_TRUE(all_digits(table));
        EXPECT_TRUE(codes::looks_platform_prefill(table));  // a later format fill rewrites it
        // The single form uses the time instead of random digits, so it is predictable from the
        // clock.
        EXPECT_EQ(c.m->_build_sku_code_from_format(true), "08080908");
    }
    {
        CodeEngine c(Json{{"sku_prefix", "QX"}});
        EXPECT_EQ(c.m->_build_sku_code_from_format(true), "QX08080908");
        const std::string table = c.m->_build_sku_code_from_format(false);
        EXPECT_EQ(table.substr(0, 2), "QX");
        // A prefix shortens the table body: two letters and eight more characters, against twelve
        // digits without one.
        EXPECT_EQ(table.size(), 10u);
    }
    {
        // 时分 is a suffix alias: as a prefix it counts as configured but gives no text.
        CodeEngine c(Json{{"sku_code_gen_mode", "random"}, {"sku_fmt_prefix_type", "时分"}});
        EXPECT_TRUE(c.m->_sku_format_custom_configured());
        EXPECT_EQ(c.m->_sku_fmt_segment_text("prefix", false), "");
        // A format that is configured but yields no text at all falls back to the default body, so
        // the code is never empty here.
        EXPECT_EQ(c.m->_build_sku_code_from_format(true), "08080908");
    }
    {
        CodeEngine c(Json{{"sku_fmt_prefix_type", "固定文字"},
                      {"sku_fmt_prefix_fixed", " AB "},
                      {"sku_fmt_middle_type", "随机数字"},
                      {"sku_fmt_middle_rand_len", "15"},
                      {"sku_fmt_suffix_type", "时分"}});
        const std::string code = c.m->_build_sku_code_from_format(false);
        // The fixed text is trimmed to 2 characters, the requested 15 random digits are capped at
        // 12, and the time adds 4, which makes 18.
        ASSERT_EQ(code.size(), 2u + 12u + 4u) << code;
        EXPECT_EQ(code.substr(0, 2), "AB");
        EXPECT_TRUE(all_digits(code.substr(2, 12)));
        EXPECT_EQ(code.substr(14), "0908");
    }
    {
        // Segment types per part; timestamp only in the middle; the mode-form lookup applies.
        CodeEngine c(Json{{"sku_fmt_prefix_type", "月日"}, {"sku_fmt_middle_type", "月日时分"}, {"sku_fmt_suffix_type", "time"}});
        EXPECT_EQ(c.m->_sku_fmt_type("prefix"), "date_mmdd");
        EXPECT_EQ(c.m->_sku_fmt_type("middle"), "timestamp");
        EXPECT_EQ(c.m->_sku_fmt_type("suffix"), "time_hhmm");
        // The three parts join without a separator: 0808, then 08080908, then 0908.
        EXPECT_EQ(c.m->_build_sku_code_from_format(true), "0808080809080908");
        // Names already in their internal form pass through unchanged, whichever part they are
        // asked for.
        EXPECT_EQ(codes::normalise_segment_type("prefix", "timestamp"), "timestamp");
        EXPECT_EQ(codes::normalise_segment_type("suffix", "date_mmdd"), "date_mmdd");
    }
}

TEST(SkuCodeFormat, SameMinuteSingleFormsAndExhaustedDigits) {
    CodeEngine c;
    // The clock stands still, so all three calls start from the same text. The second and third
    // find it taken and append 1 and 2.
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "08080908");
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "080809081");
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "080809082");

    // One digit allows ten values. Ten distinct results prove that no value repeats, and the
    // eleventh request must throw instead of looping or reusing one.
    std::set<std::string> ones;
    for (int i = 0; i < 10; ++i) ones.insert(c.m->_sku_allocate_unique_random_digits(1));
    EXPECT_EQ(ones.size(), 10u);
    try {
        c.m->_sku_allocate_unique_random_digits(1);
        // FAIL returns from the test here, so the handler below runs only for the exception that
        // is expected.
        FAIL() << "expected exhaustion";
    } catch (const std::runtime_error& ex) {
        EXPECT_EQ(std::string(ex.what()), "当日 1 位随机数字已用尽");
    }
}

TEST(SkuCodeRegistry, RetentionAndNewDay) {
    CodeEngine c;
    Json doc = Json::object();
    // Four earlier dates are one more than survive, so the oldest has to go when today's entry is
    // written.
    for (const char* d : {"20260801", "20260803", "20260805", "20260807"}) doc[d] = {{"randoms", Json::array()}, {"codes", {"OLD"}}};
    // A key that is not a date must survive the clean-up.
    doc["note"] = "kept";
    doc["20260808"] = {{"random", {"12345678"}}, {"full_codes", {"08080908"}}};  // older list names
    ASSERT_TRUE(json::write_file_atomic(c.registry(), doc));

    // Today's code from the file is taken: the next single-form code gets a suffix.
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "080809081");
    auto after = json::read_file(c.registry());
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->contains("20260801"));
    for (const char* d : {"20260803", "20260805", "20260807"}) EXPECT_TRUE(after->contains(d)) << d;
    EXPECT_EQ((*after)["note"], "kept");
    // The lists were stored under older names and come back under the current ones, with the old
    // entries kept and the new code added.
    EXPECT_EQ((*after)["20260808"]["codes"], Json({"08080908", "080809081"}));
    EXPECT_EQ((*after)["20260808"]["randoms"], Json({"12345678"}));

    // Past midnight the new day starts fresh and the oldest earlier date goes.
    c.t.clock->set_wall_time(at(2026, 8, 9, 0, 1));
    // The same module instance crosses midnight, so what it holds for 8 August must not carry
    // over. The code is built from the new date and needs no suffix.
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "08090001");
    c.t.clock->set_wall_time(at(2026, 8, 9, 9, 8));
    // The same time of day as before gives no clash, since the date part differs and the new day
    // has its own list.
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "08090908");
    after = json::read_file(c.registry());
    EXPECT_FALSE(after->contains("20260803"));
    EXPECT_TRUE(after->contains("20260808"));
    EXPECT_EQ((*after)["20260809"]["codes"], Json({"08090001", "08090908"}));
}

TEST(SkuCodeRegistry, BrokenFileCountsAsEmpty) {
    CodeEngine c;
    {
        // The stream is a temporary, so the text is flushed and the file closed before the builder
        // reads it.
        std::ofstream(c.registry()) << "{not json";
    }
    // Unreadable content neither throws nor blocks: the first code has no suffix, and the file is
    // replaced by a valid document.
    EXPECT_EQ(c.m->_build_sku_code_from_format(true), "08080908");
    const auto after = json::read_file(c.registry());
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["20260808"]["codes"], Json({"08080908"}));
}

// Another run holds the registry's lock and never lets go: a transaction waits through the
// given pause up to the time-out, or only until the pause answers a stop, then goes on without
// the lock, records its values and says so.
TEST(SkuCodeRegistry, AHeldLockTimesOutOrEndsAtAStop) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "time-out");
        quorrel::test::TempDir dir;
        const auto file = dir.path() / codes::REGISTRY_FILE_NAME;
        // The lock sits on a sibling file, not on the registry itself. A flock belongs to the open
        // file description, so this separate open conflicts with the transaction's own even inside
        // one process.
        const int other = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        std::vector<std::string> warnings;
        int pauses = 0;
        // The pause callback gets the seconds to wait and answers whether to go on waiting; false
        // ends the wait at once. The last argument, 0.3, is the longest wait in seconds.
        codes::DailyRegistry reg([&](const std::string& w) { warnings.push_back(w); },
                                 [&](double seconds) {
                                     ++pauses;
                                     std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                                     return !stop;
                                 },
                                 0.3);
        {
            // The inner block ends the transaction before the file is read back below.
            codes::DailyRegistry::Transaction tx(reg, file, "20260808");
            tx.use().codes.insert("QZ-1");
            tx.changed();
        }
        // A stop is honoured after the first pause. Without one, the wait must consist of several
        // short pauses, so that a stop could be noticed between them.
        if (stop)
            EXPECT_EQ(pauses, 1);
        else
            EXPECT_GE(pauses, 3);
        EXPECT_EQ(warnings, std::vector<std::string>{"⚠️ SKU 当日去重缓存被其它任务占用，等待超时，未加锁继续"});
        EXPECT_EQ(codes::DailyRegistry::read_day(file, "20260808").codes, std::set<std::string>{"QZ-1"});
        ::close(other);
    }
}

// Two runs beside one settings document allocate codes at the same time: no code is handed out
// twice and the registry keeps every one.
TEST(SkuCodeRegistry, TwoProcessesNeverShareACode) {
    quorrel::test::TempDir dir;
    constexpr int kPerChild = 150;
    std::vector<pid_t> kids;
    // The children are forked before an engine exists, so each builds its own and they share only
    // the directory.
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = 0;
            try {
                // Each code is P and three digits, which allows 1000 values. The two children need
                // 300 of them, so they clash often without running out.
                TestEngine t(Json{{"sku_code_gen_mode", "random"},
                                  {"sku_fmt_prefix_type", "fixed"},
                                  {"sku_fmt_prefix_fixed", "P"},
                                  {"sku_fmt_middle_type", "random"},
                                  {"sku_fmt_middle_rand_len", "3"}},
                             std::nullopt,
                             [](EngineOptions& o) { o.module_installers.push_back(sku::plug_in_sku_module); });
                t->_config_persist_path = (dir.path() / "config.json").string();
                t->is_running = true;  // inside a run: the registry's lock waits are not cut short
                t.clock->set_wall_time(at(2026, 8, 8, 9, 8));
                auto* m = dynamic_cast<sku::SkuModule*>(&t->sku());
                m->seed_sku_code_random(42);  // the same seed: both draw the same digits first
                // The stream closes at the end of the try block. That matters because _exit does
                // not flush C++ streams.
                std::ofstream out(dir.path() / ("out" + std::to_string(child)));
                for (int i = 0; i < kPerChild; ++i) out << m->_build_sku_code_from_format(false) << "\n";
            } catch (...) {
                rc = 1;
            }
            // Leaves without running the destructors of the copied test, which would delete the
            // directory the other child and the parent still use.
            _exit(rc);
        }
        kids.push_back(pid);
    }
    // Both children must have finished before their output and the registry are compared.
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> all;
    for (int child = 0; child < 2; ++child) {
        std::ifstream in(dir.path() / ("out" + std::to_string(child)));
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            // The set spans both files, so a failed insert means a repeat within one child or
            // across the two.
            EXPECT_TRUE(all.insert(line).second) << "handed out twice: " << line;
            ++n;
        }
        // Without this count a child that wrote too little would still pass the uniqueness check.
        EXPECT_EQ(n, kPerChild);
    }
    const auto reg = json::read_file(dir.path() / "sku_code_daily_used.json");
    ASSERT_TRUE(reg);
    std::set<std::string> kept;
    for (const auto& c : (*reg)["20260808"]["codes"]) kept.insert(c.get<std::string>());
    // Equality works both ways: no code was lost when one process wrote after the other, and none
    // was recorded without being handed out.
    EXPECT_EQ(kept, all);
    EXPECT_EQ((*reg)["20260808"]["randoms"].size(), all.size());
}

TEST(SkuCodeSteps, WithoutBrowser) {
    CodeEngine c;
    EXPECT_FALSE(c.m->_run_sku_code_one_key_gen(Json::object(), 1));
    // The attempt is marked even though the step fails, so tried and completed stay separate
    // facts.
    EXPECT_TRUE(c.t->_sku_code_gen_attempted);
    EXPECT_FALSE(c.t->_sku_code_gen_completed);
    // Outside the sea-hosted mode the shortening does nothing and succeeds.
    EXPECT_TRUE(c.m->_run_haituo_sku_code_length_optimize(45, 1));
    c.t->mode_key = "haituo";
    // In this mode the step has real work to do on the page, and without a browser it reports
    // failure.
    EXPECT_FALSE(c.m->_run_haituo_sku_code_length_optimize(45, 1));
}

}  // namespace
