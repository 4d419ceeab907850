// SKU variant picture and slide video rules without a page: switch and mode, counts, the step
// gate's decisions that need no page, the URL list, the video mode, the single existing-video
// probe, the upload result handling, the missing ffmpeg and the upload wait on virtual time.
#include "images/image_module.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::images;
namespace fs = std::filesystem;

namespace {

// Drives the picture and slide video rules on a test engine and reads the outcome back from return
// values, product_data and the run log. A test builds a Rig, seeds config and product_data as
// earlier steps would have left them, then calls the module. Assignable hooks take the place of
// page probes, the ffmpeg search, the video build and the upload, and count or record their calls.
// State such as cached detection results and skip marks lives in the engine, so cases that must
// not affect each other get their own Rig, while repeated calls on one Rig check the caching.
struct Rig {
    explicit Rig(Json config = Json::object(), std::string mode = "self") : t(std::move(config)) {
        // Set before the module is constructed, so the module never meets an engine with a
        // different mode key.
        t->mode_key = std::move(mode);
        m = std::make_unique<ImageModule>(*t);
    }
    // Plain substring search over the whole log: it accepts a prefix of a line and says nothing
    // about order or repetition.
    bool logged(const std::string& line) { return t->get_run_log_text().find(line) != std::string::npos; }
    // Restarts one byte after each hit, so overlapping matches count too: "aa" in "aaa" gives 2.
    // The part must not be empty, as an empty string matches at every position.
    size_t count(const std::string& part) {
        const std::string log = t->get_run_log_text();
        size_t n = 0;
        for (size_t p = log.find(part); p != std::string::npos; p = log.find(part, p + 1)) ++n;
        return n;
    }
    // Declared before m, so the engine is built first and destroyed last; the module is
    // constructed from it.
    engine::test::TestEngine t;
    std::unique_ptr<ImageModule> m;
};

}  // namespace

TEST(SkuVariantRules, ModeFlowAndCounts) {
    struct Case {
        Json config;
        // Expected canonical mode. An explicit mode word is matched without regard to case or
        // outer blanks, so " Cutout " and "white_bg" both give "whitebg"; without one, the cutout
        // or translate switch decides. An unknown word such as "blur" gives an empty mode.
        std::string mode;
        std::string mode_key;
        // Needs both the enabled switch and a recognised mode: "blur" is inactive although
        // enabled, and a config without the switch is inactive although its mode is valid.
        bool active;
        // Missing or unreadable counts fall back to 6, and numbers are held to 1..999: "abc" gives
        // 6, "5000" gives 999, "0" gives 1.
        int max_count;
        // Result for 8 collected rows. With mode key "self" or "full" it is the smaller of 8 and
        // the maximum, so 3 gives 3 and 999 gives 8.
        int processed_of_8;
    };
    const std::vector<Case> cases = {
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_cutout_enabled", true}}, "whitebg", "self", true, 6, 6},
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_translate_enabled", true}}, "translate", "self", true, 6, 6},
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_mode", " Cutout "}, {"sku_variant_image_max_count", "3"}},
         "whitebg", "full", true, 3, 3},
        {{{"sku_variant_image_enabled", false}, {"sku_variant_image_mode", "translate"}}, "translate", "self", false, 6, 6},
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_mode", "blur"}}, "", "self", false, 6, 6},
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_mode", "white_bg"}, {"sku_variant_image_max_count", "abc"}},
         "whitebg", "self", true, 6, 6},
        {{{"sku_variant_image_mode", "translate"}, {"sku_variant_image_max_count", "5000"}}, "translate", "self", false, 999, 8},
        {{{"sku_variant_image_mode", "translate"}, {"sku_variant_image_max_count", "0"}}, "translate", "self", false, 1, 1},
        // Sea-hosted: at most one as the maximum, but every collected row is processed.
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_mode", "translate"}, {"sku_variant_image_max_count", "6"}},
         "translate", "haituo", true, 1, 8},
        {{{"sku_variant_image_enabled", true}, {"sku_variant_image_mode", "translate"}}, "translate", "haituo", true, 1, 8},
    };
    for (const auto& c : cases) {
        Rig r(c.config, c.mode_key);
        auto& s = r.m->sku_images();
        SCOPED_TRACE(c.config.dump() + " " + c.mode_key);
        EXPECT_EQ(s._get_sku_variant_image_mode(), c.mode);
        EXPECT_EQ(s._sku_variant_image_flow_active(), c.active);
        EXPECT_EQ(s._get_sku_variant_image_max_count(), c.max_count);
        EXPECT_EQ(s._sku_variant_image_max_process_count(8), c.processed_of_8);
        // No rows must stay no rows, even where the maximum has been raised to its lower bound of
        // 1.
        EXPECT_EQ(s._sku_variant_image_max_process_count(0), 0);
    }
}

TEST(SkuVariantRules, GateWithoutAPage) {
    const Json on = {{"sku_variant_image_enabled", true}, {"sku_variant_image_mode", "translate"}};
    // The two gate fields are separate: a step is held back through the field it carries, and the
    // cases below use both on one product.
    const Json table_step = {{"skip_unless_sku_variant_table", true}};
    const Json flow_step = {{"skip_unless_sku_variant_image_flow", true}};

    // The price collection found no SKU table: every variant picture step skips, cached false.
    {
        Rig r(on);
        r.t->product_data["has_sku_price_table"] = false;
        auto& s = r.m->sku_images();
        EXPECT_TRUE(s._should_skip_sku_variant_image_step(table_step, "点击", "批量下拉"));
        // The answer is stored under its own key, apart from the price collection's
        // has_sku_price_table, so later steps can reuse it.
        EXPECT_EQ(r.t->product_data["has_sku_variant_table"], false);
        EXPECT_TRUE(r.logged("📦 无 SKU 模式（已提前检测），跳过 SKU 变种图流程"));
        EXPECT_TRUE(r.logged("⏭️ 跳过步骤【批量下拉】（当前链接无 SKU 变种表/变种图）"));
        // Second step on the same product: the flow gate meets the cached false and also sets the
        // mark that ends the flow.
        EXPECT_TRUE(s._should_skip_sku_variant_image_step(flow_step, "点击", "网络图片"));
        EXPECT_EQ(r.t->product_data["sku_variant_image_flow_skipped"], true);
        // Skipped is final and silent from then on.
        const size_t before = r.t->get_run_log_text().size();
        EXPECT_TRUE(s._should_skip_sku_variant_image_step(flow_step, "点击", "确定"));
        // Equal log length shows that not even a repeated skip line was added.
        EXPECT_EQ(r.t->get_run_log_text().size(), before);
    }
    // Flow off: the flow steps skip with their line; a step without a gate field never skips.
    {
        Rig r;
        auto& s = r.m->sku_images();
        EXPECT_TRUE(s._should_skip_sku_variant_image_step(flow_step, "点击", "传图"));
        EXPECT_TRUE(r.logged("⏭️ 跳过步骤【传图】（未启用 SKU 图处理或未勾选翻译/抠图）"));
        EXPECT_FALSE(s._should_skip_sku_variant_image_step(Json::object(), "点击", "x"));
    }
    // A collection that produced an empty list: skipped, and the flow marked skipped.
    {
        Rig r(on);
        r.t->product_data["sku_variant_collect_done"] = true;
        // Blank entries are dropped before the emptiness check, so this array of two counts as an
        // empty list.
        r.t->product_data["sku_variant_uploaded_image_urls"] = Json::array({" ", ""});
        auto& s = r.m->sku_images();
        EXPECT_TRUE(s._should_skip_sku_variant_image_step(flow_step, "输入文本", "填入链接"));
        EXPECT_TRUE(r.logged("⏭️ 跳过步骤【填入链接】（SKU 变种图 URL 为空）"));
        EXPECT_EQ(r.t->product_data["sku_variant_image_flow_skipped"], true);
        // The table flag goes to false as well, although no table detection had stored a value
        // here.
        EXPECT_EQ(r.t->product_data["has_sku_variant_table"], false);
    }
    // With URLs the step runs; the list also reads from a text of lines.
    {
        Rig r(on);
        r.t->product_data["sku_variant_collect_done"] = true;
        // The text is split at newlines, each line trimmed and the blank one dropped, which leaves
        // two URLs.
        r.t->product_data["sku_variant_uploaded_image_urls"] = " https://a/1.jpg \n\nhttps://a/2.jpg";
        auto& s = r.m->sku_images();
        EXPECT_EQ(s._get_sku_variant_upload_url_list(), (std::vector<std::string>{"https://a/1.jpg", "https://a/2.jpg"}));
        EXPECT_FALSE(s._should_skip_sku_variant_image_step(flow_step, "输入文本", "填入链接"));
    }
    // The price collection used its fallback locator: no table.
    {
        Rig r(on);
        r.t->product_data["_used_fallback_locator"] = true;
        EXPECT_FALSE(r.m->sku_images()._detect_has_sku_variant_table());
        EXPECT_TRUE(r.logged("📦 无 SKU 模式（价格采集已用备用定位），跳过 SKU 变种图流程"));
    }
}

TEST(SkuVariantRules, UsablePictureSources) {
    // The first source wins when it holds something after trimming; the second is consulted when
    // the first is empty.
    EXPECT_EQ(usable_sku_picture_source(" https://a/1.jpg ", "https://a/2.jpg"), "https://a/1.jpg");
    EXPECT_EQ(usable_sku_picture_source("", " //a/2.jpg"), "//a/2.jpg");
    // An inline data: picture, in any letter case, yields nothing at all: it does not fall through
    // to the usable second source.
    EXPECT_EQ(usable_sku_picture_source("DATA:image/png;base64,xx", "https://a/2.jpg"), "");
    EXPECT_EQ(usable_sku_picture_source("", ""), "");
}

TEST(SkuVariantRules, CollectWithoutTheFlowDoesNothing) {
    Rig r;
    // A disabled flow reports success, so the step does not count as failed. The done mark must
    // stay unset, because the gate treats done plus an empty list as a finished collection without
    // pictures.
    EXPECT_TRUE(r.m->sku_images()._run_sku_variant_image_collect_and_process(Json::object(), "变种图"));
    EXPECT_TRUE(r.logged("⏭️ 【变种图】未启用 SKU 图处理或未选择翻译/抠图换背景"));
    EXPECT_FALSE(r.t->product_data.contains("sku_variant_collect_done"));
}

// ---------------------------------------------------------------------------------- slide video

TEST(SlideVideoRules, ModeWords) {
    // Words are compared trimmed and without regard to case. Both the empty setting and an unknown
    // word end in "replace", so skipping has to be asked for explicitly.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", "replace"}, {"replace_original", "replace"}, {"Skip", "skip_if_exists"}, {" keep ", "skip_if_exists"},
             {"keep_existing", "skip_if_exists"}, {"skip_if_exists", "skip_if_exists"}, {"other", "replace"}})
        EXPECT_EQ(normalize_main_slide_video_mode(in), out) << in;
}

TEST(SlideVideoRules, SkipModeProbesThePageOncePerProduct) {
    Rig r(Json{{"generate_image_video_enabled", true}, {"main_slide_video_mode", "keep"}});
    auto& v = r.m->slide_video();
    int probes = 0;
    // Answers true on every call, so the counter alone tells how often the page was asked.
    v.existing_video_probe = [&] { return ++probes > 0; };
    EXPECT_TRUE(v._should_skip_main_slide_video_due_to_existing());
    EXPECT_TRUE(v._should_skip_main_slide_video_due_to_existing());
    EXPECT_TRUE(v._generate_main_slide_video_from_uploaded_urls());  // does nothing
    // Two direct checks and the generate call share one stored answer, which also keeps the skip
    // line to a single entry.
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(r.count("⏭️ 商品视频区已有原视频，跳过主图视频生成/上传（有原视频不处理）"), 1u);
    EXPECT_FALSE(r.t->product_data.contains("main_slide_video_mp4_path"));

    // Replace mode never asks the page.
    Rig replace(Json{{"generate_image_video_enabled", "on"}});
    // Shares the counter with the first Rig: it must still be 1 afterwards, as a config without a
    // mode means replace.
    replace.m->slide_video().existing_video_probe = [&] { return ++probes > 0; };
    EXPECT_FALSE(replace.m->slide_video()._should_skip_main_slide_video_due_to_existing());
    EXPECT_EQ(probes, 1);
}

TEST(SlideVideoRules, MissingFfmpegLeavesNoVideo) {
    test::TempDir dir;
    Rig r(Json{{"generate_image_video_enabled", true}});
    r.t->product_data["main_image_local_dir"] = dir.path().string();
    // Leftovers of an earlier run. Both must be cleared even though no new video follows, or the
    // old one could pass for the current product's.
    r.t->product_data["main_slide_video_cos_url"] = "https://old/v.mp4";
    r.t->product_data["main_slide_video_mp4_path"] = "/nowhere/old.mp4";
    auto& v = r.m->slide_video();
    bool built = false;
    v.find_ffmpeg = [] { return std::optional<fs::path>(); };
    // Takes any arguments and only records that it ran; without ffmpeg the build must not be
    // reached.
    v.build = [&](auto&&...) { return built = true; };
    v._maybe_generate_main_slide_video({"/x/1.jpg"});
    EXPECT_FALSE(built);
    EXPECT_FALSE(r.t->product_data.contains("main_slide_video_mp4_path"));
    EXPECT_FALSE(r.t->product_data.contains("main_slide_video_cos_url"));
    EXPECT_TRUE(r.logged(std::string(kFfmpegMissingText) + "\n"));
    EXPECT_EQ(std::string(kFfmpegMissingText).find(".exe"), std::string::npos);
    // The generation attempt removed the stale path, so the upload stops for want of a local file.
    EXPECT_FALSE(v._main_slide_video_upload_to_cos());
    EXPECT_TRUE(r.logged("❌ 无有效本地 MP4（main_slide_video_mp4_path）"));
}

TEST(SlideVideoRules, UploadResults) {
    test::TempDir dir;
    const fs::path mp4 = dir.path() / "main_slide.mp4";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before any
    // upload. 2048 bytes are about 0.002 MB, hence the "0.00 MB" line expected below.
    std::ofstream(mp4, std::ios::binary) << std::string(2048, 'v');
    struct Case {
        // nullopt is an uploader that gave no answer at all, as opposed to an answer with success
        // false, which can carry its own message.
        std::optional<Json> result;
        bool ok;
        std::vector<std::string> lines;
    };
    // The address may come as url or image_url and is trimmed. A missing .mp4 ending only warns,
    // while an ftp address fails despite success being true.
    const std::vector<Case> cases = {
        {Json{{"success", true}, {"url", " https://cdn.example/v?id=7 "}},
         true,
         {"⚠️ COS URL 未以 .mp4 结尾，店小秘可能拒收；仍尝试提交", "✅ 主图视频 COS URL: https://cdn.example/v?id=7",
          "   视频文件大小: 0.00 MB"}},
        {Json{{"success", true}, {"image_url", "https://cdn.example/a.mp4?sign=1"}}, true, {"✅ 主图视频 COS URL: "}},
        {Json{{"success", false}, {"message", "权限不足"}},
         false,
         {"❌ 主图视频 COS 上传失败", "   原因: 权限不足", "⚠️ 主图视频 COS 不可用: 权限不足"}},
        {std::nullopt,
         false,
         {"   常见原因：网络超时、COS 配置/密钥错误、视频过大或 COS 权限不足", "⚠️ 主图视频 COS 不可用: COS 返回失败"}},
        {Json{{"success", true}, {"url", "ftp://x/v.mp4"}}, false, {"❌ COS 返回无效 URL"}},
    };
    for (const auto& c : cases) {
        Rig r(Json{{"generate_image_video_enabled", true}});
        r.t->product_data["main_slide_video_mp4_path"] = mp4.string();
        auto& v = r.m->slide_video();
        int uploads = 0;
        v.upload_video = [&](const std::string& path) {
            ++uploads;
            EXPECT_EQ(path, mp4.string());
            return c.result;
        };
        EXPECT_EQ(v._main_slide_video_upload_to_cos(), c.ok);
        // The engine's readiness check must agree with the returned result, so a failed upload
        // leaves no address that later steps would accept.
        EXPECT_EQ(r.t->_main_slide_video_cos_url_ready(), c.ok);
        for (const auto& l : c.lines) EXPECT_TRUE(r.logged(l)) << l << "\n" << r.t->get_run_log_text();
        // Once ready, no second upload.
        if (c.ok) {
            EXPECT_TRUE(v._main_slide_video_upload_to_cos());
            EXPECT_TRUE(r.logged("ℹ️ 主图视频 COS 链接已就绪: "));
        }
        // Holds for both outcomes: a success is reused by the second call, and a failure is not
        // retried within the call.
        EXPECT_EQ(uploads, 1);
    }
}

TEST(SlideVideoRules, WaitCountsOnlyItsPauses) {
    Rig r;
    auto& v = r.m->slide_video();
    int probes = 0;
    v.upload_done_probe = [&](const std::string&) {
        ++probes;
        return false;
    };
    EXPECT_FALSE(v._main_slide_video_wait_upload_done(60));
    // One line per two-second pause: 2/60, 4/60 and so on to 60/60 makes 30.
    EXPECT_EQ(r.count("⏳ 等待主图生成视频上传… "), 30u);
    EXPECT_TRUE(r.logged("⏳ 等待主图生成视频上传… 2/60 秒"));
    EXPECT_TRUE(r.logged("⏳ 等待主图生成视频上传… 60/60 秒"));
    EXPECT_TRUE(r.logged("❌ 等待主图生成视频上传超时"));
    // Each of the 30 rounds tries three built-in locators, 90 probes in all, and none of them adds
    // to the counted seconds.
    EXPECT_EQ(probes, 30 * 3);

    // The extra locator comes first; the first hit ends the wait.
    Rig hit;
    std::vector<std::string> asked;
    hit.m->slide_video().upload_done_probe = [&](const std::string& x) {
        asked.push_back(x);
        // Misses on the extra locator and hits on the next, so exactly two questions prove that
        // the wait stops in the middle of a round.
        return asked.size() == 2;
    };
    EXPECT_TRUE(hit.m->slide_video()._main_slide_video_wait_upload_done(10, {" //div[@id='v'] "}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "//div[@id='v']");
    EXPECT_TRUE(hit.logged("✅ 主图生成视频已上传完成（检测到视频已就绪区域）"));
}
