/*
 * Exercises the text, JSON and process helpers with real inputs, files and child processes. The
 * text and JSON checks mostly run tables of inputs through a helper and compare exact output,
 * including malformed UTF-8, repeated keys and nesting at the depth limit. The process checks
 * start real shell commands; a detached start hands back only a pid, so the child reports through
 * a file in a temporary folder that the test polls for with a bounded wait. Tests that touch the
 * disk make their own folder, so they can run in either order.
 */
#include "foundation/diag_log.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

using namespace quorrel;

// Lengths and positions count characters, not bytes: 红色ab is 8 bytes long but has 4 characters.
TEST(Text, TrimAndCharacters) {
    EXPECT_EQ(text::trim("\u3000 红色 \t\n"), "红色");
    EXPECT_EQ(text::trim("  a b  "), "a b");
    EXPECT_EQ(text::trim("\u3000"), "");
    EXPECT_TRUE(text::is_blank(" \u3000\u00a0"));
    EXPECT_EQ(text::to_lower("ÄBC 红"), "äbc 红");
    EXPECT_EQ(text::char_length("红色ab"), 4u);
    // The third argument is a count, not an end index: two characters from position 1 give 色a,
    // where an end index of 2 would give 色 alone.
    EXPECT_EQ(text::char_slice("红色ab", 1, 2), "色a");
    // A start beyond the last character yields an empty string instead of an exception.
    EXPECT_EQ(text::char_slice("红色", 5), "");
    EXPECT_EQ(text::char_prefix("红色ab", 3), "红色a");
    EXPECT_TRUE(text::icontains("Hello WORLD", "world"));
}

TEST(Text, TrimRemovesWhiteSpaceAndKeepsEveryOtherByte) {
    struct Case {
        std::string in, out;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Literals such as "a\xFF" "b" are split because a hex escape swallows each hex digit that
    // follows it, so \xFFb would be read as one oversized escape.
    const std::vector<Case> cases = {
        {" \u3000\u00a0 红色 \u2028\t", "红色"},
        {"\u3000", ""},
        // A byte-order mark is no white space, whatever stands beside it.
        {bom + "abc", bom + "abc"},
        {bom + "é ", bom + "é"},
        {" " + bom + " ", bom},
        // Invalid UTF-8 stays as it is at the edges and inside, and is never white space.
        {" \xFF abc \xFF ", "\xFF abc \xFF"},
        {"a\xFF" "b", "a\xFF" "b"},
        {"\u3000\xC3", "\xC3"},
        {"\xE3\x80 ", "\xE3\x80"},       // a cut-off U+3000
        {"\xC0\xA0x", "\xC0\xA0x"},      // an overlong form of the blank
        {"\xED\xA0\x80 ", "\xED\xA0\x80"},  // an encoded surrogate
        {"\x80\x80\u3000", "\x80\x80"},
    };
    for (const auto& c : cases) {
        const std::string once = text::trim(c.in);
        EXPECT_EQ(once, c.out) << c.in;
        // Trimming a trimmed text must change nothing; a second pass that still finds something
        // means the first one stopped too early.
        EXPECT_EQ(text::trim(once), once) << c.in;
    }
    EXPECT_TRUE(text::is_blank(" \u3000\u00a0\u205f"));
    EXPECT_FALSE(text::is_blank(bom));
}

// A prefix and the slice starting where it ends must join back into the original bytes, so cutting
// may neither drop, repeat nor repair invalid sequences.
TEST(Text, SlicesKeepEveryByte) {
    const std::vector<std::string> texts = {"红色ab", "\x80\x80" "ab", "\xBF红", "a\xFF\x80" "b", "\xF0\x9F\x98", "😀x"};
    for (const auto& s : texts) {
        const size_t n = text::char_length(s);
        // Runs one step past the length on purpose: at n + 1 the prefix must be the whole text and
        // the slice empty.
        for (size_t i = 0; i <= n + 1; ++i) {
            EXPECT_EQ(text::char_prefix(s, i) + text::char_slice(s, i), s) << s << " at " << i;
            EXPECT_EQ(text::char_slice(s, 0, i), text::char_prefix(s, i));
        }
    }
    // Stray continuation bytes at the front are one character of their own.
    EXPECT_EQ(text::char_length("\x80\x80" "ab"), 3u);
    // One character here covers both stray bytes, so the next slice at position 1 starts at the
    // letter a.
    EXPECT_EQ(text::char_prefix("\x80\x80" "ab", 1), "\x80\x80");
    EXPECT_EQ(text::char_slice("\x80\x80" "ab", 1, 1), "a");
}

TEST(Text, RegularExpressions) {
    EXPECT_TRUE(text::regex_search("尺寸: 12cm", R"(\d+\s*cm)"));
    // The text contains a match, but a full match must also cover the trailing exclamation mark.
    EXPECT_FALSE(text::regex_full_match("12cm!", R"(\d+cm)"));
    EXPECT_TRUE(text::regex_full_match("12CM", R"(\d+cm)", {.case_insensitive = true}));
    // The inner (?:...) group takes no number, so the amount is capture 1 and the unit capture 2.
    auto caps = text::regex_captures("重量 1.5kg", R"((\d+(?:\.\d+)?)\s*(kg|g))");
    ASSERT_TRUE(caps);
    EXPECT_EQ((*caps)[1], "1.5");
    EXPECT_EQ((*caps)[2], "kg");
    // The greedy \d+ takes 22 as one match and leaves a single #, while the bare \d on the next
    // line matches digit by digit.
    EXPECT_EQ(text::regex_replace("a1b22", R"(\d+)", "#"), "a#b#");
    EXPECT_EQ(text::regex_find_all("x1y2z3", R"(\d)").size(), 3u);
    // An invalid pattern matches nothing and changes nothing.
    EXPECT_FALSE(text::regex_search("abc", "("));
    EXPECT_EQ(text::regex_replace("abc", "(", "x"), "abc");
}

TEST(Json, TruthinessAndText) {
    // Scalars are spelled as Python prints them (None, True, 7.0), while containers come out as
    // compact JSON. A single space is truthy; only the empty string is not.
    struct Case { Json v; bool truthy; std::string text; };
    const std::vector<Case> cases = {
        {nullptr, false, "None"},   {false, false, "False"}, {true, true, "True"},
        {0, false, "0"},            {0.0, false, "0.0"},     {7, true, "7"},
        {7.0, true, "7.0"},         {"", false, ""},         {" ", true, " "},
        {Json::array(), false, "[]"}, {Json::object(), false, "{}"}, {Json{{"a", 1}}, true, "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::truthy(c.v), c.truthy) << c.v.dump();
        EXPECT_EQ(json::to_text(c.v), c.text) << c.v.dump();
    }
}

// Members keep the order they were added in, so z stays ahead of a, and the default indent is two
// spaces.
TEST(Json, DumpKeepsNonAsciiOrderAndIndent) {
    Json doc = Json::object();
    doc["z"] = "红色";
    doc["a"] = 1;
    EXPECT_EQ(json::dump(doc), "{\n  \"z\": \"红色\",\n  \"a\": 1\n}");
}

TEST(Json, AtomicWriteReplacesWholeFileAndKeepsMode) {
    test::TempDir dir;
    auto file = dir / "doc.json";
    {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before its mode changes and it is replaced.
        std::ofstream(file) << "{\"old\": true}";
    }
    // Narrowed to 0600 first, so the check after the write fails if the replacement opens the
    // document to other users.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string err;
    ASSERT_TRUE(json::write_file_atomic(file, Json{{"new", "值"}}, &err)) << err;
    auto back = json::read_file(file);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["new"], "值");
    EXPECT_FALSE(platform::readable_by_others(file));
    // No temporary file is left behind.
    int count = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 1);
    // A folder that cannot be written leaves an error and no file.
    EXPECT_FALSE(json::write_file_atomic("/proc/quorrel-nope/x.json", Json::object(), &err));
    EXPECT_FALSE(err.empty());
}

TEST(Json, BrokenFileGivesReasonNotException) {
    test::TempDir dir;
    auto file = dir / "broken.json";
    // Ends in the middle of a member, so the reader meets the end of the text while it still
    // expects a value.
    std::ofstream(file) << "{\"a\": ";
    std::string err;
    EXPECT_FALSE(json::read_file(file, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(json::read_file(dir / "missing.json", &err));
}

TEST(Json, NestingIsLimitedWhileParsing) {
    const size_t max = json::MAX_DEPTH;
    struct Case {
        std::string text;
        bool ok;
    };
    // Each prefix opens one level and the number inside adds none, so this text is exactly max
    // levels deep.
    std::string objects_at_max;
    for (size_t i = 0; i < max; ++i) objects_at_max += "{\"k\":";
    objects_at_max += "1" + std::string(max, '}');
    // An enclosing object counts as a level like an array does: around max - 1 arrays it reaches
    // the limit, around max arrays it is one over.
    const std::vector<Case> cases = {
        {test::nested_json_arrays(max), true},
        {objects_at_max, true},
        {"{\"a\":" + test::nested_json_arrays(max - 1) + "}", true},
        {test::nested_json_arrays(max + 1), false},
        {"{\"a\":" + test::nested_json_arrays(max) + "}", false},
        // Deep enough to overflow the stack on the first copy or dump, had it been built.
        {test::nested_json_arrays(100000), false},
        {"[" + test::nested_json_arrays(100000), false},
        // Brackets inside a text are no nesting.
        {"[\"" + std::string(100000, '[') + "\"]", true},
    };
    for (const auto& c : cases) {
        std::string error;
        auto parsed = json::parse(c.text, &error);
        // Prints only the first 40 bytes and the size, since some of these texts run to 100000
        // brackets and more.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text.substr(0, 40) << "… " << c.text.size();
        if (c.ok) {
            Json copy = *parsed;  // copies and dumps stay within the stack
            EXPECT_EQ(json::dump(copy, -1), json::dump(*parsed, -1));
        } else {
            // The case with an extra opening bracket is also unclosed, yet must report depth: the
            // limit has to stop the parser long before it reaches the end of the text.
            EXPECT_EQ(error, json::too_deep_error());
        }
    }
    EXPECT_THROW(json::parse_or_throw(test::nested_json_arrays(max + 1)), platform::JsonTooDeep);
    EXPECT_THROW(json::parse_or_throw("[1,"), Json::parse_error);
    // The same limit holds for files.
    test::TempDir dir;
    // The leading byte-order mark must not be what fails: the error expected below is still the
    // one for depth.
    std::ofstream(dir / "deep.json") << "\xEF\xBB\xBF" << test::nested_json_arrays(60000);
    std::string error;
    EXPECT_FALSE(json::read_file(dir / "deep.json", &error));
    EXPECT_EQ(error, json::too_deep_error());
}

TEST(Json, WideObjectsParseInLinearTimeAndKeepTheLibrarysMeaning) {
    // Repeated keys keep their first place and take the last value, small objects and wide.
    auto doc = json::parse(R"({"b": 1, "a": {"x": 1, "y": 2, "x": 3}, "b": [true, null, 1.5, "t"]})");
    ASSERT_TRUE(doc);
    // b keeps its first place but takes the later array, and the inner x stays ahead of y with 3
    // instead of 1.
    EXPECT_EQ(json::dump(*doc, -1), R"({"b":[true,null,1.5,"t"],"a":{"x":3,"y":2}})");
    EXPECT_EQ(*doc, Json::parse(R"({"b": 1, "a": {"x": 1, "y": 2, "x": 3}, "b": [true, null, 1.5, "t"]})"));

    // Wide enough that a linear key search for each insert would need about n * n / 2, or 20
    // billion, comparisons.
    const int n = 200000;
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    text += "\"key7\": \"again\", \"key150000\": [1], \"last\": {}}";
    // Measures this thread's processor time instead of elapsed time, so a busy machine does not
    // fail the limit below.
    const double cpu_before = test::thread_cpu_seconds();
    auto wide = json::parse(text);
    const double cpu = test::thread_cpu_seconds() - cpu_before;
    ASSERT_TRUE(wide);
    // Of the three members added after the loop, key7 and key150000 repeat earlier keys, so only
    // last raises the count.
    ASSERT_EQ(wide->size(), static_cast<size_t>(n) + 1);
    auto it = wide->begin();
    EXPECT_EQ(it.key(), "key0");
    // The repeated key7 must still be at position 7, with its later value, and not moved to the
    // end.
    std::advance(it, 7);
    EXPECT_EQ(it.key(), "key7");
    EXPECT_EQ(it.value(), "again");
    EXPECT_EQ((*wide)["key150000"], Json::array({1}));
    EXPECT_EQ((--wide->end()).key(), "last");
    // Linear work is a fraction of a second; the ordered object's key search took minutes here.
    EXPECT_LT(cpu, 5.0);
}

TEST(Json, ObjectBuilderAndOnePassErase) {
    // The builder starts from an existing object: a later write to z replaces the value in place,
    // while the new key m goes to the end.
    json::ObjectBuilder b(Json{{"z", 1}, {"a", 2}});
    b["m"] = 3;
    b["z"] = "again";
    ASSERT_NE(b.find("a"), nullptr);
    EXPECT_EQ(*b.find("a"), 2);
    EXPECT_EQ(b.find("nope"), nullptr);
    Json built = b.take();
    EXPECT_EQ(json::dump(built, -1), R"({"z":"again","a":2,"m":3})");
    // The first take hands the members over and leaves the builder empty, so a second one yields
    // an empty object, not a copy.
    EXPECT_EQ(b.take(), Json::object());
    // A starting value that is not an object is dropped, and the builder begins empty.
    EXPECT_EQ(json::ObjectBuilder(Json::array({1})).take(), Json::object());

    // The predicate sees key and value together: a goes by its name, m by its value 3, and z
    // stays.
    json::erase_members_if(built, [](const std::string& k, const Json& v) { return k == "a" || v == 3; });
    EXPECT_EQ(json::dump(built, -1), R"({"z":"again"})");
    // The predicate would accept everything, so the array survives only because values other than
    // objects are left alone.
    Json not_object = Json::array({1});
    json::erase_members_if(not_object, [](const std::string&, const Json&) { return true; });
    EXPECT_EQ(not_object, Json::array({1}));
}

TEST(Platform, ProcessesAndDetachedStart) {
    auto self = platform::process_info(platform::current_pid());
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->cmdline.empty());
    EXPECT_TRUE(platform::process_alive(platform::current_pid()));

    test::TempDir dir;
    auto marker = dir / "started";
    // The marker shows that the command ran; the sleep then keeps the process alive long enough to
    // be listed and terminated.
    auto pid = platform::start_detached("/bin/sh", {"-c", "touch '" + marker.string() + "'; sleep 30"});
    ASSERT_TRUE(pid);
    bool seen = false;
    // Waits at most about two seconds, 100 rounds of 20 ms.
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = std::filesystem::exists(marker);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);
    bool listed = false;
    for (const auto& p : platform::list_processes()) listed |= p.pid == *pid;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(platform::terminate_process(*pid));
    EXPECT_TRUE(platform::wait_process_exit(*pid, std::chrono::seconds(5)));
    EXPECT_FALSE(platform::start_detached("/nonexistent/program", {}));
}

TEST(Platform, ADetachedStartThatCannotRunSaysWhy) {
    test::TempDir dir;
    // Runnable to access(), but its interpreter does not exist: only the exec itself fails.
    const auto orphan = dir / "orphan";
    std::ofstream(orphan) << "#!/nonexistent/interpreter\n";
    std::filesystem::permissions(orphan, std::filesystem::perms::owner_all);
    const auto marker = dir / "ran";
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::vector<std::string> args;
        std::filesystem::path working_dir;
        std::string reason;
    };
    // Each reason names the path that failed: the program for a failed run, the folder when it
    // cannot be entered. The last case uses a valid shell, so only its working folder can stop it.
    const std::vector<Case> cases = {
        {"missing program", "/nonexistent/program", {}, {}, "无法运行 /nonexistent/program: 文件或文件夹不存在"},
        {"exec fails", orphan, {}, {}, "无法运行 " + orphan.string() + ": 文件或文件夹不存在"},
        {"missing working folder", "/bin/sh", {"-c", "touch '" + marker.string() + "'"}, dir / "gone",
         "无法进入工作文件夹 " + (dir / "gone").string() + ": 文件或文件夹不存在"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(platform::start_detached(c.program, c.args, c.working_dir, &error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing ran outside its working folder";
    // A start that works leaves the reason untouched and runs in its folder.
    std::string error = "untouched";
    // The command touches a relative name, so the marker appears at the polled path only if the
    // child really changed into the given folder.
    auto pid = platform::start_detached("/bin/sh", {"-c", "touch ran"}, dir.path(), &error);
    ASSERT_TRUE(pid) << error;
    EXPECT_EQ(error, "untouched");
    bool seen = false;
    // Allows up to 30 seconds for a slow machine but leaves the loop as soon as the marker exists.
    for (int i = 0; i < 1500 && !seen; ++i) {
        seen = std::filesystem::exists(marker);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);
}

TEST(Platform, DetachedStartInheritsNoDescriptor) {
    test::TempDir dir;
    // A descriptor open in the parent without close-on-exec, and the diagnostic log's file.
    const int raw = ::open((dir / "parent_file").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(raw, 0);
    // F_DUPFD picks the lowest free number from 100 up and clears close-on-exec on the copy, so an
    // exec alone would pass it on to the child.
    const int fd = ::fcntl(raw, F_DUPFD, 100);  // far above what the child opens itself
    ::close(raw);
    ASSERT_GE(fd, 100);
    diag::set_log_file(dir / "diag.log");
    diag::info("diagnostic log open");
    auto listing = dir / "fds";
    // The list is written under another name and then renamed within the folder, so the polling
    // loop never sees a half-written file.
    auto pid = platform::start_detached("/bin/sh", {"-c", "ls /proc/self/fd > '" + listing.string() + ".tmp'; mv '" +
                                                              listing.string() + ".tmp' '" + listing.string() + "'"});
    ASSERT_TRUE(pid);
    bool seen = false;
    for (int i = 0; i < 250 && !seen; ++i) {
        seen = std::filesystem::exists(listing);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    ASSERT_TRUE(seen);
    std::ifstream in(listing);
    std::vector<int> open_fds;
    // ls writes one number per line when its output is a file, and extraction stops at the end of
    // the stream.
    for (int n; in >> n;) open_fds.push_back(n);
    // 0-2 and the one ls opened to read the list.
    EXPECT_LE(open_fds.size(), 4u);
    EXPECT_EQ(std::count(open_fds.begin(), open_fds.end(), fd), 0) << "the parent's descriptor leaked";
    // With 0 to 2 taken, the folder ls opens gets the lowest free number, 3; anything higher means
    // a lower slot was already occupied by an inherited descriptor.
    for (int n : open_fds) EXPECT_TRUE(n <= 3) << "inherited descriptor " << n;
}

TEST(Platform, DataFolderFollowsOverride) {
    test::TempDir dir;
    {
        // Lives in its own block so that the override has ended before the variable is handled
        // again below.
        test::ScopedEnv env("QUORREL_DATA_DIR", dir.path().string());
        EXPECT_EQ(platform::program_data_dir(), dir.path());
    }
    // Having no value stands for an unset variable, so a setting in the shell that runs the tests
    // cannot decide the default folder.
    test::ScopedEnv env("QUORREL_DATA_DIR", std::nullopt);
    // Test programs run from inside the build tree: a development run.
    EXPECT_TRUE(platform::is_development_run());
    EXPECT_EQ(platform::program_data_dir(), platform::source_root());
}
