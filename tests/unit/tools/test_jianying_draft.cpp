// The Jianying draft writer in temporary folders with the clock, the ids and the probe injected:
// project name and folder, the project and meta records against golden files, transitions and
// zoom, titles, the registry entry (once, first, one backup) and the failure paths.
#include "tools/jianying_draft.h"

#include "foundation/text_util.h"
#include "support/test_env.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

using namespace quorrel;
using namespace quorrel::tools;
using engine::LogLevel;
namespace fs = std::filesystem;
using quorrel::test::TempDir;

namespace {

const fs::path kGolden = fs::path(QUORREL_TESTS_DIR) / "unit" / "tools" / "jianying_golden";

// A file that cannot be opened reads as an empty string, which golden() uses to notice a missing
// golden file.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the parent folders first, so tests need not prepare them, and replaces what was there.
// Binary mode keeps the line ends as given.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A golden JSON file with <DIR> standing for the test's folder, in the writer's compact form.
std::string golden(const std::string& name, const fs::path& dir) {
    std::string text = read_text(kGolden / name);
    // Names the golden file when it is missing or empty, before the parse below fails on the empty
    // text.
    EXPECT_FALSE(text.empty()) << name;
    // Searches from the start after each replacement. This ends because the folder's path does not
    // itself contain the placeholder; 5 is the placeholder's length.
    for (std::size_t at; (at = text.find("<DIR>")) != std::string::npos;) text.replace(at, 5, dir.string());
    // Parsing and printing again lets the golden files be laid out for reading, while the
    // comparison with the written file stays exact.
    return json::dump(json::parse_or_throw(text), -1);
}

// Holds the injected state for one test. The callbacks made by options() and log() capture this
// object by address, so it has to outlive them and must not be copied or moved while they are in
// use.
struct Rig {
    TempDir dir;
    int next_id = 0;
    std::map<std::string, VideoProbe> probes;  // by file name; others: 0 s
    std::vector<std::pair<std::string, LogLevel>> lines;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1769918400);  // 2026-02-01

    // The project name comes from this folder name: the date 20260201 and the number 001 give
    // 录屏2月1日-001.
    fs::path cut() const { return dir / "20260201_001_s_cut"; }
    fs::path root() const { return dir / "drafts"; }
    fs::path meta() const { return dir / "projects" / "root_meta_info.json"; }

    // Only names the draft root and the registry. Neither is created here, so a test chooses
    // whether they exist.
    JianyingOptions options() {
        JianyingOptions o;
        o.draft_root = root();
        o.meta_path = meta();
        o.now = [this] { return now; };
        // The counter belongs to the rig, not to the options, so ids go on across several calls of
        // options(). The golden files therefore depend on the order in which the writer asks for
        // ids.
        o.new_id = [this] {
            char id[16];
            std::snprintf(id, sizeof id, "ID%02d", ++next_id);
            return std::string(id);
        };
        // Lengths are looked up by file name, so the dummy files written by make_cut can pass for
        // videos.
        o.probe = [this](const fs::path& f) {
            auto it = probes.find(f.filename().string());
            return it == probes.end() ? VideoProbe{0, 1920, 1080} : it->second;
        };
        // Reports that no ffmpeg is present, so the tests do not depend on what is installed on
        // the machine.
        o.find_ffmpeg = [] { return std::optional<fs::path>(); };
        return o;
    }
    ToolLog log() {
        return [this](const std::string& m, LogLevel l, bool) { lines.emplace_back(m, l); };
    }
    // The level must match exactly but the text only at its start, so messages that end in a
    // variable detail can be checked too.
    bool logged(const std::string& prefix, LogLevel level) const {
        for (const auto& [m, l] : lines)
            if (l == level && m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Two stage clips, a too-short one, something else, and the stage list.
    void make_cut(bool with_list = true) {
        // The files hold filler bytes, not video. What the writer learns about length and picture
        // size comes from the probes set below.
        write_text(cut() / "01_阶段1-导航.mp4", std::string(1000, 'a'));
        write_text(cut() / "02_阶段2.mp4", std::string(500, 'b'));
        write_text(cut() / "03_空.mp4", std::string(10, 'c'));
        write_text(cut() / "流畅.mp4", std::string(20, 'd'));
        write_text(cut() / "notes.txt", "x");
        // The titles here are longer than the ones in the file names, so a test can see which
        // source was used: 阶段1-导航选择产品 from the list, 阶段1-导航 from the file.
        if (with_list) write_text(cut() / "阶段.txt", "01  0.0-10.0s  阶段1-导航选择产品\n02  10.0-11.2s  阶段2-填写\n");
        probes["01_阶段1-导航.mp4"] = {10.0, 1280, 720};
        probes["02_阶段2.mp4"] = {1.2, 1280, 720};
        probes["03_空.mp4"] = {0.04, 1280, 720};
    }
};

}  // namespace

TEST(JianyingDraft, WritesTheProjectAndRegistersItFirstWithOneBackup) {
    Rig rig;
    rig.make_cut();
    // The draft root must exist beforehand: the writer does not create it but gives up with a
    // warning.
    fs::create_directories(rig.root());
    // The registry already lists the very folder this export will create, under an old name, next
    // to a foreign entry and a further key. The old entry must be replaced, not doubled, and the
    // other two kept.
    const std::string registry =
        R"({"all_draft_store":[{"draft_fold_path":")" + (rig.root() / "录屏2月1日-001").string() +
        R"(","draft_name":"旧"},{"draft_fold_path":"/elsewhere/a","draft_name":"别的"}],"root_path":"x"})";
    write_text(rig.meta(), registry);

    const auto folder = publish_jianying_draft(rig.cut(), rig.log(), rig.options());
    // ASSERT, because the result is dereferenced from here on.
    ASSERT_EQ(folder, rig.root() / "录屏2月1日-001");
    // Four mp4 files lie in the folder but two clips are counted: the one of 0.04 s and the one
    // without a stage number are left out.
    EXPECT_TRUE(rig.logged("剪映草稿已生成: " + folder->string() + "（2 段，含推近、叠化和阶段标题）。请重新打开剪映查看",
                           LogLevel::Success));

    EXPECT_EQ(read_text(*folder / "draft_content.json"), golden("draft_content.json", rig.dir.path()));
    EXPECT_EQ(read_text(*folder / "draft_meta_info.json"), golden("draft_meta_info.json", rig.dir.path()));
    // Compared byte for byte, so the spelling of the first key is part of the expected result.
    EXPECT_EQ(read_text(*folder / "draft_agency_config.json"),
              R"({"marterials":null,"use_converter":false,"video_resolution":1080})");
    EXPECT_EQ(read_text(*folder / "draft_virtual_store.json"),
              R"({"draft_materials": [], "draft_virtual_store": [{"type": 0, "value": []}, {"type": 1, "value": []}, {"type": 2, "value": []}]})");
    EXPECT_EQ(read_text(*folder / "attachment_pc_common.json"),
              R"({"ai_packaging_infos":[],"pc_feature_flag":0,"recognize_tasks":[],"template_item_infos":[],"unlock_template_ids":[]})");
    // Both times are the rig's fixed clock in seconds, which is why they can be written out here.
    EXPECT_EQ(read_text(*folder / "draft_settings"),
              "[General]\ndraft_create_time=1769918400\ndraft_last_edit_time=1769918400\nreal_edit_seconds=0\n"
              "real_edit_keys=1\ncloud_last_modify_platform=windows\n");
    EXPECT_FALSE(fs::exists(*folder / "draft_cover.jpg")) << "no ffmpeg: no cover";

    // The registry: the same folder listed once, first; the rest kept; a backup of the original.
    EXPECT_EQ(read_text(rig.meta()), golden("root_meta_info.json", rig.dir.path()));
    const fs::path backup = rig.dir / "projects" / "root_meta_info.json.jilu-bak";
    // The backup is the registry as it was before the first change, including the entry that has
    // since been replaced.
    EXPECT_EQ(read_text(backup), registry);

    // A second export of the same cut: a new folder " (2)", listed first; the backup stays.
    const auto again = publish_jianying_draft(rig.cut(), rig.log(), rig.options());
    // The first project's folder now exists, so the second one gets a number and the first is not
    // overwritten.
    ASSERT_EQ(again, rig.root() / "录屏2月1日-001 (2)");
    const Json reg = json::parse_or_throw(read_text(rig.meta()));
    // Two projects from this test and the foreign entry; the entry with the old name went in the
    // first export.
    ASSERT_EQ(reg["all_draft_store"].size(), 3u);
    EXPECT_EQ(reg["all_draft_store"][0]["draft_fold_path"], again->string());
    EXPECT_EQ(reg["all_draft_store"][0]["draft_name"], "录屏2月1日-001 (2)");
    EXPECT_EQ(reg["all_draft_store"][1]["draft_fold_path"], folder->string());
    // Still the original text: a second backup would have replaced it with the registry already
    // changed by the first export.
    EXPECT_EQ(read_text(backup), registry);
}

TEST(JianyingDraft, TitlesFallBackToFileNamesAndTheRegistryIsOptional) {
    Rig rig;
    // Without the stage list, the title is the file name less its number and extension:
    // 01_阶段1-导航.mp4 gives 阶段1-导航.
    rig.make_cut(false);
    fs::create_directories(rig.root());
    const auto folder = publish_jianying_draft(rig.cut(), rig.log(), rig.options());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(fs::exists(rig.meta())) << "no registry: skipped silently";
    const Json content = json::parse_or_throw(read_text(*folder / "draft_content.json"));
    const Json& texts = content["materials"]["texts"];
    ASSERT_EQ(texts.size(), 2u);
    // A text's content field is itself JSON stored as a string, so it has to be parsed a second
    // time.
    EXPECT_EQ(json::parse_or_throw(texts[0]["content"].get<std::string>())["text"], "阶段1-导航");
    EXPECT_EQ(json::parse_or_throw(texts[1]["content"].get<std::string>())["text"], "阶段2");
    // The success message is the only line, which shows that the missing registry caused no
    // warning.
    EXPECT_EQ(rig.lines.size(), 1u);
}

TEST(JianyingDraft, TransitionsAndZoomFollowClipLengths) {
    Rig rig;
    struct Case {
        std::vector<double> lengths;
        std::vector<long long> transitions;  // durations, in clip order
    };
    // A transition lasts a quarter of its clip but at most 400000 µs: 10 s and 2 s would give 2.5
    // s and 0.5 s and are capped, while 0.9 s gives 225000. At 0.8 s there is none, although a
    // quarter would be 0.2 s.
    const Case cases[] = {
        {{10}, {}},                 // a single clip
        {{10, 2, 5}, {400000, 400000}},  // never after the last
        {{0.8, 2}, {}},             // 0.8 s or less
        {{0.9, 2}, {225000}},       // a quarter of the clip
    };
    for (const Case& c : cases) {
        std::vector<StageClip> clips;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            const std::string name = "0" + std::to_string(i + 1) + "_s.mp4";
            // No file of this name is created; the length is supplied both through the probe and
            // in the clip, and the two must agree.
            rig.probes[name] = {c.lengths[i], 1920, 1080};
            clips.push_back({"s", rig.dir / name, c.lengths[i]});
        }
        const Json d = build_draft_content(clips, "P", rig.options());
        std::vector<long long> got;
        for (const Json& t : d["materials"]["transitions"]) got.push_back(t["duration"].get<long long>());
        EXPECT_EQ(got, c.transitions);
        std::size_t with_transition = 0;
        // A video segment that uses a transition carries four references. Counting them makes sure
        // that the transitions listed above are really attached to segments.
        for (const Json& segment : d["tracks"][0]["segments"]) with_transition += segment["extra_material_refs"].size() == 4;
        EXPECT_EQ(with_transition, got.size());
    }

    // A clip of 1.2 s is too short for the zoom and gets no keyframes at all, while 1.5 s below is
    // enough.
    EXPECT_TRUE(_zoom_keyframes(1.2).empty());
    // Times are in microseconds from the start of the clip. The peak is at 0.35 s for both 2 s and
    // 10 s, and comes earlier, at 0.3 s, when the clip is only 1.5 s long.
    const std::pair<double, std::vector<long long>> zooms[] = {{2, {0, 350000, 750000}}, {10, {0, 350000, 1050000}},
                                                               {1.5, {0, 300000, 700000}}};
    for (const auto& [length, times] : zooms) {
        const Json groups = _zoom_keyframes(length, rig.options());
        // Width and height are scaled by separate groups. They must have the same times and
        // values, or the picture would be distorted during the zoom.
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0]["property_type"], "KFTypeScaleX");
        EXPECT_EQ(groups[1]["property_type"], "KFTypeScaleY");
        for (const Json& g : groups) {
            std::vector<long long> t;
            std::vector<double> v;
            for (const Json& k : g["keyframe_list"]) {
                t.push_back(k["time_offset"].get<long long>());
                v.push_back(k["values"][0].get<double>());
            }
            EXPECT_EQ(t, times) << length;
            // The last value returns to 1.0, so the rest of the clip plays at its normal size.
            EXPECT_EQ(v, (std::vector<double>{1.0, 1.22, 1.0}));
        }
    }
}

TEST(JianyingDraft, NamesAndFailures) {
    // Month and day lose their leading zeros, while the number is padded to three digits, so 7
    // becomes 007 in the next case.
    EXPECT_EQ(_draft_name_from_cut("/x/20260201_001_s_cut"), "录屏2月1日-001");
    EXPECT_EQ(_draft_name_from_cut("/x/20261231_7_f_cut"), "录屏12月31日-007");
    EXPECT_EQ(_draft_name_from_cut("/x/演示_cut"), "录屏_演示");
    // Seven digits do not make a date, so the name falls back to the prefix and the folder name
    // without _cut.
    EXPECT_EQ(_draft_name_from_cut("/x/2026021_001_cut"), "录屏_2026021_001");
    // Digit runs of any length.
    EXPECT_EQ(_draft_name_from_cut("/x/20260201_000000000012345_s_cut"), "录屏2月1日-12345");
    // This number does not fit in 32 bits and must still come through unchanged. Leading zeros are
    // dropped above, and a run of zeros alone ends as 000.
    EXPECT_EQ(_draft_name_from_cut("/x/20260201_99999999999_s_cut"), "录屏2月1日-99999999999");
    EXPECT_EQ(_draft_name_from_cut("/x/20260201_0000000000_s_cut"), "录屏2月1日-000");
    Rig long_numbers;
    long_numbers.make_cut();
    // The first entry's number is too large for 32 bits and belongs to no clip, so it must be
    // passed over without harm. The third, despite its many zeros, is clip 2.
    write_text(long_numbers.cut() / "阶段.txt",
               "12345678901  0.0-1.0s  多余\n01  0.0-10.0s  阶段1-导航选择产品\n0000000000002  10.0-11.2s  阶段2-填写\n");
    fs::create_directories(long_numbers.root());
    const auto drafted = publish_jianying_draft(long_numbers.cut(), long_numbers.log(), long_numbers.options());
    ASSERT_TRUE(drafted);
    const Json texts = json::parse_or_throw(read_text(*drafted / "draft_content.json"))["materials"]["texts"];
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(json::parse_or_throw(texts[0]["content"].get<std::string>())["text"], "阶段1-导航选择产品");
    EXPECT_EQ(json::parse_or_throw(texts[1]["content"].get<std::string>())["text"], "阶段2-填写");
    // 1.2345674 s is 1234567.4 µs, and the fraction is dropped. A negative time becomes 0.
    EXPECT_EQ(_us(1.2345674), 1234567);
    EXPECT_EQ(_us(-3), 0);
    const std::string id = _uid();
    // The form of a random UUID in capitals: the third group starts with the version digit 4, the
    // fourth with 8, 9, A or B.
    EXPECT_TRUE(text::regex_full_match(id, "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")) << id;

    Rig empty;
    fs::create_directories(empty.cut());
    // The draft root exists, so the lack of clips is the only reason left for giving up.
    fs::create_directories(empty.root());
    EXPECT_EQ(publish_jianying_draft(empty.cut(), empty.log(), empty.options()), std::nullopt);
    EXPECT_TRUE(empty.logged("⚠️ 没有阶段片段，跳过剪映草稿", LogLevel::Warning));

    Rig no_root;
    no_root.make_cut();
    // The clips are fine this time and only the root is missing. The result is empty, with a
    // warning that names the folder looked for.
    EXPECT_EQ(publish_jianying_draft(no_root.cut(), no_root.log(), no_root.options()), std::nullopt);
    EXPECT_TRUE(no_root.logged("⚠️ 未找到剪映草稿目录: " + no_root.root().string(), LogLevel::Warning));

    // A registry that cannot be read is left as it is.
    Rig broken;
    broken.make_cut();
    fs::create_directories(broken.root());
    write_text(broken.meta(), "{\"all_draft_store\": [");
    const auto folder = publish_jianying_draft(broken.cut(), broken.log(), broken.options());
    // The project is complete before it is registered, so a registry failure costs only the list
    // entry: the folder is still returned and the problem is logged as a warning.
    EXPECT_EQ(folder, broken.root() / "录屏2月1日-001");
    EXPECT_TRUE(broken.logged("⚠️ 剪映草稿已写好，但没登记进列表: ", LogLevel::Warning));
    EXPECT_EQ(read_text(broken.meta()), "{\"all_draft_store\": [");
    // No backup either, since nothing in the registry was changed.
    EXPECT_FALSE(fs::exists(broken.dir / "projects" / "root_meta_info.json.jilu-bak"));
}

// The command-line export: a project per cut folder, the folders named in the usage, and an exit
// status that says whether every folder gave a project.
TEST(JianyingDraft, CommandLineExport) {
    Rig rig;
    rig.make_cut();
    std::ostringstream out, err;
    // No arguments is a usage error: status 2, with the text on the error stream. The folders
    // shown come from the options passed in.
    EXPECT_EQ(jianying_draft_main({}, out, err, rig.options()), 2);
    EXPECT_TRUE(text::contains(err.str(), "草稿目录: " + rig.root().string())) << err.str();
    EXPECT_TRUE(text::contains(err.str(), "草稿列表: " + rig.meta().string())) << err.str();
    std::ostringstream help;
    // Asking for help is not an error, so the same kind of text goes to the normal output and the
    // status is 0.
    EXPECT_EQ(jianying_draft_main({"--help"}, help, err, rig.options()), 0);
    EXPECT_TRUE(text::contains(help.str(), "用法: jianying_draft")) << help.str();

    std::ostringstream o1, e1;
    // The draft root does not exist yet, so the one folder given yields no project and the status
    // is 1.
    EXPECT_EQ(jianying_draft_main({rig.cut().string()}, o1, e1, rig.options()), 1);
    EXPECT_TRUE(text::contains(e1.str(), "⚠️ 未找到剪映草稿目录: " + rig.root().string())) << e1.str();

    fs::create_directories(rig.root());
    std::ostringstream o2, e2;
    EXPECT_EQ(jianying_draft_main({rig.cut().string()}, o2, e2, rig.options()), 0) << e2.str();
    EXPECT_TRUE(fs::is_directory(rig.root() / "录屏2月1日-001"));
    // Success messages go to the normal output, while the warnings in this test are read from the
    // error stream.
    EXPECT_TRUE(text::contains(o2.str(), "剪映草稿已生成: " + (rig.root() / "录屏2月1日-001").string())) << o2.str();
    std::ostringstream o3, e3;
    // One good folder and one that does not exist. The status is 1 because of the second, but the
    // first is still exported, as " (2)" since its name was taken by the run above.
    EXPECT_EQ(jianying_draft_main({rig.cut().string(), (rig.dir / "nothing_cut").string()}, o3, e3, rig.options()), 1);
    EXPECT_TRUE(fs::is_directory(rig.root() / "录屏2月1日-001 (2)"));
    // A folder that does not exist is reported like one without clips.
    EXPECT_TRUE(text::contains(e3.str(), "⚠️ 没有阶段片段，跳过剪映草稿")) << e3.str();
}
