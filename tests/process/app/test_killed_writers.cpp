// Every document the program writes, written over and over by a child process that is killed
// (SIGKILL) at random moments: after each kill the file on disk is a whole document, the one
// before the interrupted write or the one after it, never a torn one and never an older one.
// And two programs (two browser ports) writing the shared files at once keep each other's
// entries.
#include "app/config_files.h"
#include "attributes/attr_rules.h"
#include "foundation/config_manager.h"
#include "foundation/json_util.h"
#include "pricing/wuyou_shipping.h"
#include "sku/sku_codes.h"
#include "support/test_env.h"
#include "tools/bug_report.h"
#include "tools/config_archive.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

constexpr int kKills = 24;

// The body of a generation's document: long enough that a write takes a while, and every part
// of it names the generation, so that a mix of two generations shows.
std::string generation_text(long g, int parts = 3000) {
    std::string s = "g" + std::to_string(g) + ":";
    for (int i = 0; i < parts; ++i) s += "[" + std::to_string(g) + "-" + std::to_string(i) + "]";
    return s + "|end" + std::to_string(g);
}

// The generation a body belongs to; none when it is not a whole body of one generation.
std::optional<long> generation_of(const std::string& s, int parts = 3000) {
    if (s.size() < 3 || s[0] != 'g') return std::nullopt;
    const auto colon = s.find(':');
    if (colon == std::string::npos) return std::nullopt;
    long g = 0;
    try {
        g = std::stol(s.substr(1, colon - 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (s != generation_text(g, parts)) return std::nullopt;
    return g;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `body` in a child process, which ends when it returns (or is killed).
pid_t start_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer failed: %s\n", e.what());
            ::_exit(3);
        }
        ::_exit(0);
    }
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// One kind of document: how a program writes generation g of it into a folder, and which
// generation the folder's file holds (none when it is not a whole document).
struct Writer {
    const char* name;
    std::function<void(const fs::path& dir)> prepare;
    std::function<void(const fs::path& dir, long g)> write;
    std::function<std::optional<long>(const fs::path& dir)> on_disk;
};

// The generation of the document's body; -1 while there is no file yet (a file that goes away
// after it was written then shows as a step back).
std::optional<long> json_generation(const fs::path& file, const std::function<const Json&(const Json&)>& body) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return -1;
    const auto doc = json::read_file(file);
    if (!doc) return std::nullopt;
    try {
        const Json& v = body(*doc);
        return v.is_string() ? generation_of(v.get<std::string>()) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json config_document(long g) {
    Json doc = Json::object();
    doc["_config_name"] = "kill";
    doc["profiles"]["self"]["note"] = generation_text(g);
    return doc;
}

// A failure bundle's log of generation g (its reason names the generation).
std::string bundle_log(long g) { return "reason gen " + std::to_string(g) + "\n" + generation_text(g, 1500); }

// Every bundle in the folder is whole: each meta record parses and names whole files; a log
// without its meta (the writer was stopped before the meta) is whole or still the empty name
// claim. The newest generation with a meta record, or 0.
std::optional<long> bundles_on_disk(const fs::path& dir) {
    long newest = 0;
    const fs::path reports = tools::failure_reports_dir(dir);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(reports, ec)) {
        const std::string name = e.path().filename().string();
        const std::string text = read_text(e.path());
        auto ends = [&](const char* suffix) {
            return name.size() > std::strlen(suffix) && name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
        };
        if (name.rfind(".", 0) == 0) continue;  // a temporary file of an unfinished write
        if (ends(".config.json")) {
            if (!json::parse(text)) return std::nullopt;
        } else if (ends(".config.txt")) {
            const auto record = tools::parse_config_archive_text(text);
            if (!record ||
                !generation_of(json::get_string(json::get_or_null(json::get_or_null(*record, "profiles"), "self"), "note")))
                return std::nullopt;
        } else if (ends(".log")) {
            if (!text.empty()) {
                const auto nl = text.find('\n');
                long g = -1;
                try {
                    g = std::stol(text.substr(11, nl - 11));
                } catch (const std::exception&) {
                    return std::nullopt;
                }
                if (text != bundle_log(g)) return std::nullopt;
            }
        } else if (ends(".json")) {
            const auto meta = json::parse(text);
            if (!meta || !meta->is_object()) return std::nullopt;
            const long g = json::get_or_null(json::get_or_null(*meta, "extra"), "generation").get<long>();
            if (read_text(json::get_string(*meta, "log_file")) != bundle_log(g)) return std::nullopt;
            if (!fs::is_regular_file(json::get_string(*meta, "config_file"))) return std::nullopt;
            newest = std::max(newest, g);
        } else {
            return std::nullopt;
        }
    }
    return newest;
}

std::vector<Writer> writers() {
    return {
        {"config document (settings window)", {},
         [](const fs::path& dir, long g) {
             std::string error;
             if (!app::write_config_document(dir / "config_kill.json", config_document(g), &error))
                 throw std::runtime_error(error);
         },
         [](const fs::path& dir) {
             return json_generation(dir / "config_kill.json",
                                    [](const Json& d) -> const Json& { return d.at("profiles").at("self").at("note"); });
         }},
        {"settings manager document", {},
         [](const fs::path& dir, long g) {
             Json doc = config_document(g);
             if (!ConfigManager(dir / "user_config.json").save(doc)) throw std::runtime_error("save failed");
         },
         [](const fs::path& dir) {
             return json_generation(dir / "user_config.json",
                                    [](const Json& d) -> const Json& { return d.at("profiles").at("self").at("note"); });
         }},
        {"learned rules in the config document",
         [](const fs::path& dir) { ASSERT_TRUE(json::write_file_atomic(dir / "config_learn.json", config_document(0))); },
         [](const fs::path& dir, long g) {
             engine::test::TestEngine te(Json{{"selected_mode", "self"}}, dir);
             te->_config_persist_path = (dir / "config_learn.json").string();
             te->config["empty_attr_select_rules"] = generation_text(g);
             te->_learned_fields.insert("empty_attr_select_rules");
             attributes::AttrRules(*te)._flush_learned_fields_to_disk();
         },
         [](const fs::path& dir) {
             return json_generation(dir / "config_learn.json", [](const Json& d) -> const Json& {
                 const Json& self = d.at("profiles").at("self");
                 return self.contains("empty_attr_select_rules") ? self.at("empty_attr_select_rules") : self.at("note");
             });
         }},
        {"SKU-code registry",
         [](const fs::path& dir) {
             Json doc = Json::object();
             doc["padding"] = generation_text(0, 6000);
             ASSERT_TRUE(json::write_file_atomic(dir / sku::codes::REGISTRY_FILE_NAME, doc));
         },
         [](const fs::path& dir, long g) {
             sku::codes::DailyRegistry registry;
             sku::codes::DailyRegistry::Transaction tx(registry, dir / sku::codes::REGISTRY_FILE_NAME, "20261215");
             tx.use().codes.insert(generation_text(g, 40));
             tx.changed();
         },
         [](const fs::path& dir) -> std::optional<long> {
             // Each write adds a code: the count of whole codes never falls.
             const auto doc = json::read_file(dir / sku::codes::REGISTRY_FILE_NAME);
             if (!doc || !generation_of(json::get_string(*doc, "padding"), 6000)) return std::nullopt;
             const Json& codes = json::get_or_null(json::get_or_null(*doc, "20261215"), "codes");
             long count = 0;
             for (const auto& c : codes) {
                 const std::string s = c.is_string() ? c.get<std::string>() : "";
                 const auto colon = s.find(':');
                 if (colon == std::string::npos) return std::nullopt;
                 if (!generation_of(s, 40)) return std::nullopt;
                 ++count;
             }
             return count;
         }},
        {"shipping calibration cache",
         [](const fs::path& dir) {
             Json store = Json::object();
             store["channels"]["padding"]["calibrated_at"] = generation_text(0, 6000);
             ASSERT_TRUE(json::write_file_atomic(dir / "calibration.json", store));
         },
         [](const fs::path& dir, long g) {
             pricing::WuyouRuCalibration p;
             p.channel = "gen";
             p.calibrated_at = generation_text(g);
             p.segments = {{100, 1, 2}, {500, 3, 4}};
             pricing::WuyouEnv env;
             env.cache_file = dir / "calibration.json";
             if (auto error = pricing::save_wuyou_ru_calibration(p, env)) throw std::runtime_error(*error);
         },
         [](const fs::path& dir) -> std::optional<long> {
             const auto doc = json::read_file(dir / "calibration.json");
             if (!doc) return std::nullopt;
             const Json& channels = json::get_or_null(*doc, "channels");
             if (!generation_of(json::get_string(json::get_or_null(channels, "padding"), "calibrated_at"), 6000))
                 return std::nullopt;
             if (!channels.contains("gen")) return 0;
             return generation_of(json::get_string(channels["gen"], "calibrated_at"));
         }},
        {"failure bundle", {},
         [](const fs::path& dir, long g) {
             tools::save_failure_bundle_local("gen " + std::to_string(g), bundle_log(g), std::nullopt, {},
                                              Json{{"generation", g}},
                                              tools::config_archive_text_of(config_document(g), "shop"), dir);
         },
         bundles_on_disk},
    };
}

class KilledWriters : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KilledWriters, FileIsAlwaysTheOldOrTheNewWholeDocument) {
    const Writer w = writers()[GetParam()];
    SCOPED_TRACE(w.name);
    test::TempDir dir;
    if (w.prepare) w.prepare(dir.path());
    std::optional<long> last = w.on_disk(dir.path());
    std::mt19937 rng(GetParam() + 7);
    for (int round = 0; round < kKills; ++round) {
        const long from = (round + 1) * 1000000L;  // every child's generations are new
        // The child writes generation after generation until it is killed; the parent kills it
        // after a random pause, so that the kill lands anywhere in a write.
        const pid_t pid = start_child([&] {
            for (long g = from + 1;; ++g) w.write(dir.path(), g);
        });
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
        ::kill(pid, SIGKILL);
        const int status = reap(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself (status " << status << ")";
        const auto now = w.on_disk(dir.path());
        ASSERT_TRUE(now.has_value()) << "a torn document after kill " << round;
        if (last) EXPECT_GE(*now, *last) << "an older document came back after kill " << round;
        last = now;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDocument, KilledWriters, ::testing::Range<std::size_t>(0, writers().size()));

// The documents that hold the user's settings stay readable by the user only, whoever wrote
// them last: a new document from the settings window, and one the engine wrote learned rules into.
TEST(PrivateDocuments, StayPrivateAcrossWrites) {
    test::TempDir dir;
    auto mode_of = [](const fs::path& f) { return fs::status(f).permissions() & fs::perms::all; };
    const fs::path made = dir.path() / "config_new.json";
    ASSERT_TRUE(app::write_config_document(made, config_document(1)));
    EXPECT_EQ(mode_of(made), fs::perms::owner_read | fs::perms::owner_write);

    engine::test::TestEngine te(Json{{"selected_mode", "self"}}, dir.path());
    te->_config_persist_path = made.string();
    te->config["empty_attr_select_rules"] = generation_text(2);
    te->_learned_fields.insert("empty_attr_select_rules");
    attributes::AttrRules(*te)._flush_learned_fields_to_disk();
    EXPECT_EQ(json_generation(made, [](const Json& d) -> const Json& {
                  return d.at("profiles").at("self").at("empty_attr_select_rules");
              }),
              2);
    EXPECT_EQ(mode_of(made), fs::perms::owner_read | fs::perms::owner_write);
}

// Two programs beside the same settings document (two browser ports) allocate the day's random
// digits at once: every value each got is in the registry, and none was given to both.
TEST(SharedFiles, TwoProgramsKeepEachOthersRegistryEntries) {
    test::TempDir dir;
    const fs::path file = dir.path() / sku::codes::REGISTRY_FILE_NAME;
    constexpr int kEach = 150;
    std::vector<pid_t> programs;
    for (const char* port : {"9222", "9333"}) {
        programs.push_back(start_child([&, port] {
            sku::codes::DailyRegistry registry;
            sku::codes::DigitSource digits;
            digits.seed(1);  // both draw the same sequence: only the registry keeps them apart
            std::ofstream got(dir.path() / (std::string("got_") + port), std::ios::trunc);
            for (int i = 0; i < kEach; ++i) {
                sku::codes::DailyRegistry::Transaction tx(registry, file, "20261215");
                got << sku::codes::allocate_unique_digits(tx.use(), 5, digits) << "\n" << std::flush;
                tx.changed();
            }
        }));
    }
    for (pid_t pid : programs) ASSERT_EQ(reap(pid), 0);

    std::set<std::string> first, second;
    for (auto [port, set] : {std::pair{"9222", &first}, std::pair{"9333", &second}}) {
        std::ifstream in(dir.path() / (std::string("got_") + port));
        for (std::string line; std::getline(in, line);) set->insert(line);
        EXPECT_EQ(set->size(), static_cast<std::size_t>(kEach)) << port;
    }
    for (const auto& v : first) EXPECT_EQ(second.count(v), 0u) << "given to both programs: " << v;
    const auto on_disk = sku::codes::DailyRegistry::read_day(file, "20261215");
    for (const auto* set : {&first, &second})
        for (const auto& v : *set) EXPECT_EQ(on_disk.randoms.count(v), 1u) << "lost: " << v;
}

// Two programs calibrating different channels at once: the cache ends with every channel of both.
TEST(SharedFiles, TwoProgramsKeepEachOthersCalibrations) {
    test::TempDir dir;
    pricing::WuyouEnv env;
    env.cache_file = dir.path() / "wuyou_ru_calibration.json";
    constexpr int kEach = 60;
    std::vector<pid_t> programs;
    for (const char* port : {"9222", "9333"}) {
        programs.push_back(start_child([&, port] {
            for (int i = 0; i < kEach; ++i) {
                pricing::WuyouRuCalibration p;
                p.channel = std::string("port") + port + "-" + std::to_string(i);
                p.segments = {{100, 1, static_cast<double>(i)}};
                p.calibrated_at = "2026-12-15 10:00:00";
                if (pricing::save_wuyou_ru_calibration(p, env)) ::_exit(4);
            }
        }));
    }
    for (pid_t pid : programs) ASSERT_EQ(reap(pid), 0);
    const auto store = json::read_file(env.cache_file);
    ASSERT_TRUE(store);
    for (const char* port : {"9222", "9333"})
        for (int i = 0; i < kEach; ++i) {
            const std::string channel = std::string("port") + port + "-" + std::to_string(i);
            const auto loaded = pricing::load_wuyou_ru_calibration(channel, env);
            EXPECT_EQ(loaded.calibrated_at, "2026-12-15 10:00:00") << "lost: " << channel;
        }
}

}  // namespace
