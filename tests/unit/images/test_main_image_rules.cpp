// Main picture rules: slot numbers, locator narrowing, URL normalisation, processing records,
// folder naming and the numbered JPEG writer; the module's URL and local-path services on an
// engine without a browser.
#include "fakes/fake_image_bed.h"
#include "images/image_module.h"
#include "images/main_image_rules.h"
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::images;
namespace fs = std::filesystem;

TEST(MainImageRules, SlotNumbers) {
    struct Case {
        Json config;
        bool grid;
        int keep;
        int total;
    };
    // The numbers are the expected pictures to keep and the expected slots in all. A missing or
    // blank setting gives 5 with the grid and 6 without. Unreadable text is treated differently
    // from a blank one: abc gives 6 even with the grid. Numbers are kept within 1 to 20, so 40
    // becomes 20 and 0 becomes 1.
    const std::vector<Case> cases = {
        {Json::object(), true, 5, 6},
        {Json::object(), false, 6, 6},
        {{{"main_image_keep_count", " "}}, true, 5, 6},
        {{{"main_image_keep_count", "abc"}}, true, 6, 7},
        {{{"main_image_keep_count", "40"}}, false, 20, 20},
        {{{"main_image_keep_count", 0}}, false, 1, 1},
        {{{"self__main_image_keep_count", "3"}}, true, 3, 4},
        {{{"full__main_image_keep_count", "3"}}, true, 5, 6},  // only bare, own mode and self__ count
    };
    for (const auto& c : cases) {
        const int keep = main_image_keep_count(c.config, "haituo", c.grid);
        EXPECT_EQ(keep, c.keep) << c.config.dump();
        // The grid takes one slot on top of the kept pictures, so 5 become 6; without it both
        // numbers are equal.
        EXPECT_EQ(main_image_total_slots(keep, c.grid), c.total) << c.config.dump();
    }
    // Background replacement ends at the last kept picture, so with 5 kept and the grid on, the
    // sixth slot is left out.
    EXPECT_EQ(bg_replace_max_slot(5, true), 5);
    EXPECT_EQ(bg_replace_max_slot(6, false), 6);
}

TEST(MainImageRules, NarrowingKeepsToTheMainPictureArea) {
    const std::string listing = listing_main_image_img_xpath();
    const std::string source = source_page_main_image_img_xpath();
    // A blank locator gives the default of the page in question; the flag chooses the listing page
    // when true and the source page when false.
    EXPECT_EQ(resolve_listing_main_image_xpath("", true), listing);
    EXPECT_EQ(resolve_listing_main_image_xpath("", false), source);
    // A locator for every picture in the list is too wide and is replaced by the default. Double
    // quotes inside contains() are recognised like single ones.
    EXPECT_EQ(resolve_listing_main_image_xpath("//div[contains(@class, \"img-list\")]//img", true), listing);
    // A position in the locator is carried over to the narrowed one, with or without blanks around
    // the equals sign, so position() = 3 ends as item 3.
    EXPECT_EQ(resolve_listing_main_image_xpath("//div[contains(@class, 'img-list')]//div[position() = 3]//img", true),
              listing_main_image_item_xpath(3));
    EXPECT_EQ(resolve_listing_main_image_xpath("//div[contains(@class,'img-list')]//div[position()=2]", false),
              source_main_image_item_xpath(2));
    // The index on img is not the position of a slot, so this gives the whole source list and not
    // its first item.
    EXPECT_EQ(resolve_listing_main_image_xpath("//div[@id='x']//div[contains(@class,'img-list')]//img[1]", false), source);
    // A locator that already names the single-image div is narrow enough and stays as written, and
    // so does one that does not mention the picture list at all.
    const std::string own = "//div[contains(@class,'img-list')]//div[contains(@class,'single-image')]//img";
    EXPECT_EQ(resolve_listing_main_image_xpath(own, true), own);
    EXPECT_EQ(resolve_listing_main_image_xpath("//img[@class='x']", true), "//img[@class='x']");
    // XPath positions start at 1, so 0 is raised to the first item.
    EXPECT_EQ(listing_main_image_item_xpath(0), listing_main_image_item_xpath(1));
    // Pictures of the description can lie under similar markup, so the root of the source list has
    // to exclude everything inside detail-content.
    EXPECT_NE(std::string(SOURCE_LIST_ROOT_XPATH).find("not(ancestor::div[contains(@class,'detail-content')])"),
              std::string::npos);
}

TEST(MainImageRules, NormalisationAndPlaceholders) {
    // The first entry is trimmed and gets https, which makes it equal to the fifth, so just one of
    // them stays. The comparison minds case and query: a.jpg and A.jpg, or x=1 and x=2, are
    // different pictures. Embedded data, relative paths, file links and empty entries are dropped.
    EXPECT_EQ(normalize_main_image_http_urls({" //cdn.x/a.jpg ", "data:image/png;base64,AA", "DATA:x", "img/rel.jpg",
                                              "https://cdn.x/a.jpg", "https://cdn.x/A.jpg", "http://h/b.jpg?x=1",
                                              "http://h/b.jpg?x=2", "", "file:///tmp/a.jpg"}),
              (std::vector<std::string>{"https://cdn.x/a.jpg", "https://cdn.x/A.jpg", "http://h/b.jpg?x=1",
                                        "http://h/b.jpg?x=2"}));
    // Sources that stand for an empty picture slot: nothing at all, embedded data, the addImg file
    // in any case, and the page's own add icon.
    for (const char* p : {"", " data:image/gif;base64,R0", "https://erp/static/AddImg.png",
                          "https://www.dianxiaomi.com/static/assets/add-1.png"})
        EXPECT_TRUE(is_add_image_placeholder_src(p)) << p;
    // A file name that merely begins with add is not enough; an ordinary picture may be called
    // add.png.
    for (const char* p : {"https://cdn.x/a.jpg", "https://x/assets/add.png"}) EXPECT_FALSE(is_add_image_placeholder_src(p)) << p;

    EXPECT_EQ(drop_add_image_placeholders({"https://a/1.jpg", "https://erp/addImg.png"}),
              std::vector<std::string>{"https://a/1.jpg"});
    // The expected count comes from the first source that has something: uploaded links without
    // the blank ones (2 of 3 here), then local paths, and last the number passed in.
    EXPECT_EQ(expected_listing_main_image_count({{"uploaded_image_urls", {"a", " ", "b"}}}, 5), 2);
    EXPECT_EQ(expected_listing_main_image_count({{"uploaded_image_urls", Json::array()},
                                                 {"main_image_local_paths", {"/x/1.jpg"}}},
                                                5),
              1);
    EXPECT_EQ(expected_listing_main_image_count(Json::object(), 5), 5);
}

TEST(MainImageRules, ProcessingRecords) {
    // Hands its text back unchanged, so whatever the builder passes through it stays as written in
    // the settings.
    const auto none = [](const std::string& s) { return s; };
    // A width that cannot be read voids the whole record, although the feature is switched on; no
    // default size is put in its place.
    EXPECT_TRUE(unify_size_config({{"unify_main_image_enabled", "yes"}, {"unify_main_image_width", "abc"}}, "self", none)
                    .is_null());
    Json canvas = unify_size_config(
        {{"unify_main_image_enabled", true}, {"unify_main_image_width", "5000"}, {"unify_main_image_height", "10"},
         {"unify_main_image_fit", "铺满裁切"}, {"unify_main_image_border_enabled", "1"},
         {"unify_main_image_border_path", "/nowhere/frame.png"}},
        "self", none);
    ASSERT_TRUE(canvas.is_object());
    // Readable sizes are kept within 64 to 4096, so 5000 and 10 move to the nearest limit. The
    // Chinese label for the fit is turned into the short English value.
    EXPECT_EQ(canvas["width"], 4096);
    EXPECT_EQ(canvas["height"], 64);
    EXPECT_EQ(canvas["fit"], "cover");
    EXPECT_FALSE(canvas.contains("border_path"));  // the frame file does not exist
    // With only the switch set, under its self__ key, there is still a record, and its fit is
    // stretch.
    EXPECT_EQ(unify_size_config({{"self__unify_main_image_enabled", "on"}}, "self", none)["fit"], "stretch");
    EXPECT_TRUE(unify_size_config(Json::object(), "self", none).is_null());

    // Null as a whole means no grid. An unreadable rain density does that too, while a missing
    // density falls back to 0.1.
    EXPECT_TRUE(grid_config({{"grid_digital_rain", true}, {"grid_rain_density", "dense"}}, "self", true).is_null());
    EXPECT_EQ(grid_config({{"grid_digital_rain", true}}, "self", true)["digital_rain"]["density"], 0.1);
    // Here the grid is on and the rain is off: the record exists, and only its digital_rain entry
    // is null.
    EXPECT_TRUE(grid_config(Json::object(), "self", true)["digital_rain"].is_null());
    EXPECT_TRUE(grid_config(Json::object(), "self", false).is_null());

    Json wm = watermark_config({{"watermark_enabled", 1}, {"watermark_position", "左上"}, {"watermark_font_weight", "粗体"},
                                {"watermark_r", "10"}},
                               "self");
    EXPECT_EQ(wm["position"], "top-left");
    EXPECT_EQ(wm["font_weight"], "bold");
    // Just the red part is set; the other two colour parts are filled with 255.
    EXPECT_EQ(wm["color"], Json({10, 255, 255}));
    // As with the sizes above, one unreadable number voids the record instead of being replaced by
    // a default.
    EXPECT_TRUE(watermark_config({{"watermark_enabled", 1}, {"watermark_opacity", "half"}}, "self").is_null());

    // Options that are not named are on, as light_transforms shows, so a user has to switch off
    // what is not wanted.
    Json dedup = deduplication_config({{"deduplication_enabled", "on"}, {"dedup_random_noise", "off"}}, "self");
    EXPECT_EQ(dedup["random_noise"], false);
    EXPECT_EQ(dedup["light_transforms"], true);
    EXPECT_TRUE(deduplication_config(Json::object(), "self").is_null());
}

TEST(MainImageRules, FolderNamesNeverShareAnotherRunsFolder) {
    // The number is padded to three digits, so 3 becomes 003. A longer number such as 1000 is kept
    // in full, and the leading zero of the prefix survives because the name is built as text.
    EXPECT_EQ(product_folder_name("1435", 3), "1435003");
    EXPECT_EQ(product_folder_name("0905", 1000), "09051000");
    test::TempDir root;
    // Each set stands for one run and holds the folders that this run has claimed. It is what
    // tells a run's own folder from one with the same name made by somebody else.
    std::set<fs::path> run_a, run_b;
    const auto a = claim_product_folder(root.path(), "1213", "1435001", run_a);
    EXPECT_EQ(a, root.path() / "1213" / "1435001");
    EXPECT_EQ(claim_product_folder(root.path(), "1213", "1435001", run_a), a);  // the run's own folder is reused
    // The set of the second run is empty, so the existing folder counts as foreign and the name
    // gets the suffix _2.
    const auto b = claim_product_folder(root.path(), "1213", "1435001", run_b);  // a second run in the same minute
    EXPECT_EQ(b, root.path() / "1213" / "1435001_2");
    std::set<fs::path> run_c;
    // Both the plain name and _2 are taken by now, so the search goes on to _3.
    EXPECT_EQ(claim_product_folder(root.path(), "1213", "1435001", run_c), root.path() / "1213" / "1435001_3");
}

TEST(MainImageRules, NumberedJpegsLayTransparencyOnWhiteAndCloseGaps) {
    test::TempDir dir;
    QImage clear(8, 8, QImage::Format_ARGB32);
    // Transparent black is the telling case: if the alpha were merely dropped, the picture would
    // turn black.
    clear.fill(qRgba(0, 0, 0, 0));
    const fs::path png = dir / "clear.png";
    ASSERT_TRUE(clear.save(QString::fromStdString(png.string()), "PNG"));
    // A palette picture with a single colour; fill(0) sets the index of that colour and not a
    // colour value.
    QImage pal(4, 4, QImage::Format_Indexed8);
    pal.setColorTable({qRgb(10, 200, 30)});
    pal.fill(0);
    const fs::path palette = dir / "pal.png";
    ASSERT_TRUE(pal.save(QString::fromStdString(palette.string()), "PNG"));
    // The file exists and has the right extension but holds plain text, so the failure comes from
    // reading the picture and not from a missing file.
    const fs::path broken = dir / "broken.jpg";
    std::ofstream(broken) << "not a picture";

    std::vector<std::string> warnings;
    const auto out = write_numbered_jpegs({png.string(), broken.string(), palette.string()}, dir / "out",
                                          [&](const std::string& w) { warnings.push_back(w); });
    // The unreadable second input is skipped and leaves no gap: the third one is written as 2.jpg.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(fs::path(out[0]).filename(), "1.jpg");
    EXPECT_EQ(fs::path(out[1]).filename(), "2.jpg");
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names the position in the input, 2, and not the number of a written file, so
    // that the user can find the bad picture.
    EXPECT_NE(warnings[0].find("⚠️ 读取成品主图 2 失败 ("), std::string::npos);
    auto first = services::open_image(out[0]);
    ASSERT_TRUE(first);
    const QColor c = first->pixelColor(4, 4);
    // JPEG is lossy, so the check allows a little less than 255.
    EXPECT_GT(c.red(), 245);  // white, never black
    EXPECT_GT(c.green(), 245);
    auto second = services::open_image(out[1]);
    ASSERT_TRUE(second);
    // JPEG knows no palettes, so the indexed picture has to be converted before it is saved.
    EXPECT_EQ(services::pixel_mode(*second), services::PixelMode::RGB);
    EXPECT_TRUE(write_numbered_jpegs({}, dir / "none", [](const std::string&) {}).empty());
}

namespace {


}  // namespace

TEST(ImageModuleServices, ReadinessFallsBackFromLocalFileEntries) {
    engine::test::TestEngine t;
    ImageModule m(*t);
    // Seven links for six slots, to show the cap. The first one lacks its scheme, which shows that
    // the links are also normalised on their way into the uploaded list.
    t->product_data["collected_main_image_urls"] = {"//cdn.x/1.jpg", "https://cdn.x/2.jpg", "https://cdn.x/3.jpg",
                                                    "https://cdn.x/4.jpg", "https://cdn.x/5.jpg", "https://cdn.x/6.jpg",
                                                    "https://cdn.x/7.jpg"};
    // Neither entry can serve as a network picture, one being a local file and the other blank, so
    // the whole list has to be replaced.
    t->product_data["uploaded_image_urls"] = {"file:///tmp/1.jpg", " "};
    EXPECT_TRUE(m._ensure_uploaded_image_urls_ready("输入图片URL"));
    EXPECT_TRUE(t.logs.has("⚠️ uploaded_image_urls 为本地 file://，店小秘网络图片无法使用，将回退货源原图链接"));
    EXPECT_TRUE(t.logs.contains("⚠️ 主图备用链接（输入图片URL），已回退使用货源页原图链接 6 张"));
    EXPECT_EQ(t->product_data["uploaded_image_urls"].size(), 6u);  // capped at the slot count
    EXPECT_EQ(t->product_data["uploaded_image_urls"][0], "https://cdn.x/1.jpg");
    // Leaves a mark in the product data that the links are source originals and not uploaded
    // pictures.
    EXPECT_EQ(t->product_data["main_image_used_original_url_fallback"], true);

    // Mixed entries: the public ones stay.
    t->product_data["uploaded_image_urls"] = {"https://bed/1.jpg", "file:///x.jpg"};
    // One public link is enough to be ready. The file entry is removed from the stored list, and
    // no source link is added to fill it up.
    EXPECT_TRUE(m._ensure_uploaded_image_urls_ready(""));
    EXPECT_EQ(t->product_data["uploaded_image_urls"], Json({"https://bed/1.jpg"}));

    // Nothing to fall back on.
    t->product_data = Json::object();
    EXPECT_FALSE(m._ensure_uploaded_image_urls_ready(""));
    EXPECT_FALSE(t->product_data.contains("uploaded_image_urls"));
}

TEST(ImageModuleServices, LocalPathsAndFileSubmissionChecks) {
    engine::test::TestEngine t;
    ImageModule m(*t);
    test::TempDir dir;
    // The files are made out of order on purpose, so the checks below prove that the paths come
    // back sorted by name.
    for (const char* n : {"3.jpg", "1.jpg", "2.jpg"}) std::ofstream(dir / n) << "x";
    t->product_data["main_image_local_dir"] = dir.path().string();
    const auto paths = m._collect_main_image_local_paths_for_upload();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(fs::path(paths[0]).filename(), "1.jpg");
    EXPECT_EQ(fs::path(paths[2]).filename(), "3.jpg");

    // An explicit list goes before the folder: although the folder still holds three files, only
    // the listed one that exists is returned and the missing one is dropped.
    t->product_data["main_image_local_paths"] = {(dir / "2.jpg").string(), (dir / "gone.jpg").string()};
    EXPECT_EQ(m._collect_main_image_local_paths_for_upload(), std::vector<std::string>{(dir / "2.jpg").string()});

    // Checks before the page is touched (this engine has no browser).
    EXPECT_FALSE(m._submit_multifile_via_input("", "", "{main_image_local_paths}", 3, "上传"));
    // A name in braces that was not replaced by paths gets its own message, so the user learns
    // that collecting the pictures comes first.
    EXPECT_TRUE(t.logs.has("❌ 【上传】未解析到本地文件路径（请先完成主图采集与处理）"));
    // Only blanks and line breaks remain here, so after splitting there is no path left, which is
    // reported as an empty list.
    EXPECT_FALSE(m._submit_multifile_via_input("", "", " \r\n \n", 3, "上传"));
    EXPECT_TRUE(t.logs.has("❌ 【上传】本地文件列表为空"));
    // Windows and Unix line ends both separate paths. One existing file does not save the rest:
    // the whole submission is refused, and the first missing path is named.
    EXPECT_FALSE(m._submit_multifile_via_input("", "", (dir / "1.jpg").string() + "\r\n/nowhere/9.jpg\n/nowhere/8.jpg",
                                               3, "上传"));
    EXPECT_TRUE(t.logs.has("❌ 本地文件不存在: /nowhere/9.jpg"));
}

TEST(ImageModuleServices, PageTextNeverUploadsAFileFromOutsideTheImageFolders) {
    engine::test::TestEngine t;
    ImageModule m(*t);
    // Two separate folders: the first belongs to the image processor, the second lies outside of
    // it.
    test::TempDir cache, elsewhere;
    // Without an image processor the list is handed back exactly as it came, not even trimmed.
    EXPECT_EQ(m._ensure_http_urls_for_xiangji({" x "}), std::vector<std::string>{" x "});  // no processor: unchanged
    // The upload target is on the local machine, so the test depends on no outside service.
    services::ImageProcessor ip(cache.path().string(),
                                Json{{"provider", "legacy"}, {"upload_url", "https://127.0.0.1:9/upload"}});
    t->image_processor = std::make_shared<test::ProcessorHolder>(&ip);
    const fs::path secret = elsewhere / "id_rsa";
    std::ofstream(secret) << "key";
    // Four kinds of entry in one call: a link without a scheme, a blank, an existing file outside
    // the image folders, and a name with a drive letter but no full path.
    const auto out = m._ensure_http_urls_for_xiangji({"//cdn.x/a.jpg", " ", secret.string(), "C:notes"});
    // The link gets its scheme and the blank is dropped. The last two come back as plain text; had
    // a file been uploaded, a link would stand in its place.
    EXPECT_EQ(out, (std::vector<std::string>{"https://cdn.x/a.jpg", secret.string(), "C:notes"}));
}
