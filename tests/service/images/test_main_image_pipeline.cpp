// The main picture processing against a fake image bed (HTTPS with the test CA): downloads from
// the bed's picture host, the grid, fixed pictures, numbered files in the product's folder,
// uploads, the summary lines and the fallback when every upload fails.
#include "fakes/fake_image_bed.h"
#include "images/image_module.h"
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::images;
namespace fs = std::filesystem;

namespace {



// The bed plays both sides: it serves the source pictures and takes the uploads, so one CA file
// covers the whole path. Tests host pictures, build an engine, wrap it in an ImageModule and then
// read product_data, the log and the folder under root_.
class MainImagePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        http::ClientOptions opts;
        opts.ca_bundle = bed_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Waits asked for through the sleeper return at once, so a failing upload costs no real
        // time.
        deps_.sleeper = [](double) {};
        ip_ = std::make_unique<services::ImageProcessor>((cache_ / "cache").string(), bed_.config(), deps_);
    }

    // Pins the parts of the folder name that would otherwise follow the clock. Date part 1213,
    // time 1435 and sequence 3 padded to three digits give 1213/1435003. The holder receives a raw
    // pointer to the fixture's processor, so the engine has to be gone before the fixture is.
    std::unique_ptr<engine::test::TestEngine> engine(Json config = Json::object()) {
        auto t = std::make_unique<engine::test::TestEngine>(std::move(config));
        (*t)->image_processor = std::make_shared<test::ProcessorHolder>(ip_.get());
        (*t)->_main_images_local_root = root_.path();
        (*t)->_session_main_date_part = "1213";
        (*t)->_session_main_hhmm = "1435";
        (*t)->_session_product_seq = 3;
        return t;
    }

    // Each picture gets its own red value, 20 for the first and 120 for the sixth. Above twelve
    // pictures the value would pass 255 and QColor would become invalid.
    std::vector<std::string> host_pictures(int n) {
        std::vector<std::string> urls;
        for (int i = 1; i <= n; ++i)
            urls.push_back(bed_.host(std::to_string(i) + ".jpg", test::solid_jpeg(QColor(20 * i, 100, 200), 60, 40)));
        return urls;
    }

    test::FakeImageBed bed_;
    services::ClientDeps deps_;
    test::TempDir cache_, root_;
    // Declared last and so destroyed first, while the bed, the client options and the cache folder
    // it was built from still exist.
    std::unique_ptr<services::ImageProcessor> ip_;
};

// Info lines reach only the run log, not the window.
bool in_run_log(engine::test::TestEngine& t, const std::string& line) {
    // A substring search: the line may stand anywhere in the log, with other text around it.
    return t->get_run_log_text().find(line) != std::string::npos;
}

}  // namespace

TEST_F(MainImagePipeline, GridAndFivePicturesBecomeSixNumberedUploads) {
    // fixed_image_1 replaces the first download, which follows the grid.
    test::TempDir fixed;
    // Size and colour both differ from the 60x40 downloads, so the replaced picture can be
    // recognised in the output folder.
    QImage red(30, 30, QImage::Format_RGB888);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((fixed / "f1.png").string()), "PNG"));
    auto t = engine({{"fixed_image_1", (fixed / "f1.png").string()}});
    ImageModule m(**t);
    const auto urls = host_pictures(6);
    (*t)->product_data["collected_main_image_urls"] = urls;
    // The second argument switches the four-cell grid on.
    ASSERT_TRUE(m._process_collected_main_images(urls, true));

    const fs::path dir = root_.path() / "1213" / "1435003";
    EXPECT_EQ((*t)->product_data["main_image_local_dir"], dir.string());
    const auto local = (*t)->product_data["main_image_local_paths"];
    // Six addresses go in, but with the grid on five originals are downloaded. The grid is file 1
    // and the originals are files 2 to 6.
    ASSERT_EQ(local.size(), 6u);
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(fs::exists(dir / (std::to_string(i) + ".jpg"))) << i;
    auto grid = services::open_image(dir / "1.jpg");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->width(), 1000);  // the four-cell grid comes first
    auto second = services::open_image(dir / "2.jpg");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 30);
    // The PNG was stored again as JPEG, which is lossy, so the test asks for nearly full red and
    // not exactly 255.
    EXPECT_GT(second->pixelColor(15, 15).red(), 240);
    EXPECT_TRUE(t->logs.has("✅ 图片1已替换为固定图片: f1.png"));

    const auto uploaded = (*t)->product_data["uploaded_image_urls"];
    ASSERT_EQ(uploaded.size(), 6u);
    EXPECT_EQ(bed_.stored_keys().size(), 6u);
    EXPECT_TRUE(bed_.refused().empty());
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    for (const auto& u : uploaded) EXPECT_EQ(u.get<std::string>().rfind(bed_.base_url() + "/smt/", 0), 0u) << u;
    // After a successful upload the key is absent, not present with the value false.
    EXPECT_FALSE((*t)->product_data.contains("main_image_used_original_url_fallback"));
    EXPECT_TRUE(t->logs.has("✅ 成功下载 5 张原图"));
    EXPECT_TRUE(in_run_log(*t, "   - 4宫格图: 1张（第1张/首图）"));
    EXPECT_TRUE(in_run_log(*t, "   - 主图2-6: 5 张"));
    EXPECT_TRUE(in_run_log(*t, "   - 四宫格第1张 + 原图5张"));
}

TEST_F(MainImagePipeline, ThreePicturesMakeNoGridAndFixedPicturesCloseGaps) {
    test::TempDir fixed;
    // A palette picture has to be converted on its way to JPEG, which knows no colour table. Index
    // 0 is the single entry, blue, so fill(0) paints the whole picture blue.
    QImage pal(10, 10, QImage::Format_Indexed8);
    pal.setColorTable({qRgb(0, 0, 255)});
    pal.fill(0);
    ASSERT_TRUE(pal.save(QString::fromStdString((fixed / "f5.png").string()), "PNG"));
    // Three different outcomes: slot 5 lies beyond the three downloads and is inserted, slot 2
    // names a file that does not exist and keeps its download, and slot 6 is ignored in grid mode.
    auto t = engine({{"fixed_image_5", (fixed / "f5.png").string()},
                     {"fixed_image_2", (fixed / "missing.png").string()},
                     {"fixed_image_6", (fixed / "f5.png").string()}});
    ImageModule m(**t);
    const auto urls = host_pictures(3);
    // Too few pictures for a grid is a warning, not a failure: the step still returns true.
    ASSERT_TRUE(m._process_collected_main_images(urls, true));
    EXPECT_TRUE(t->logs.has("⚠️ 四宫格模式期望 5 张原图，实际成功 3 张（请检查页面主图数量或网络）"));
    EXPECT_TRUE(t->logs.has("⚠️ 4宫格图生成失败"));
    EXPECT_TRUE(t->logs.has("✅ 插入固定图片至第5张（原主图 3 张）: f5.png"));
    EXPECT_TRUE(t->logs.has("✅ 共替换/插入 1 张固定图片"));  // slot 6 takes no part with the grid on
    // Three downloads plus the one inserted picture. The files close up, so the picture meant for
    // slot 5 becomes the fourth entry.
    EXPECT_EQ((*t)->product_data["main_image_local_paths"].size(), 4u);
    EXPECT_TRUE(in_run_log(*t, "   - 主图1-5: 4 张"));
    EXPECT_TRUE(in_run_log(*t, "   - 4宫格图: 未生成"));
    EXPECT_TRUE(in_run_log(*t, "   - 仅主图（四宫格未生成）"));
}

TEST_F(MainImagePipeline, FailedUploadsFallBackToCollectedUrlsAndKeepTheFiles) {
    auto t = engine();
    ImageModule m(**t);
    auto urls = host_pictures(6);
    // The product record lists nine addresses while six are passed for download, so the fallback
    // has more on offer than there are slots.
    std::vector<std::string> collected = urls;
    for (int i = 7; i <= 9; ++i) collected.push_back("https://cdn.example/" + std::to_string(i) + ".jpg");
    (*t)->product_data["collected_main_image_urls"] = collected;
    // Only uploads fail; the six downloads still succeed, which is why local files exist at the
    // end.
    bed_.fail_uploads(true);
    ASSERT_TRUE(m._process_collected_main_images(urls, false));
    EXPECT_TRUE(in_run_log(*t, "📷 已关闭四宫格：跳过拼图，仅使用 6 张主图"));
    const auto uploaded = (*t)->product_data["uploaded_image_urls"];
    EXPECT_EQ(uploaded.size(), 6u);  // capped at the slot count
    // The fallback takes the collected addresses in their order, starting with the first.
    EXPECT_EQ(uploaded[0], urls[0]);
    EXPECT_EQ((*t)->product_data["main_image_used_original_url_fallback"], true);
    EXPECT_EQ((*t)->product_data["main_image_local_paths"].size(), 6u);
    EXPECT_TRUE(t->logs.contains("⚠️ 主图图床上传失败，已回退使用货源页原图链接 6 张"));
}

TEST_F(MainImagePipeline, NothingDownloadedFailsAndWithoutProcessorTheStepEnds) {
    auto t = engine();
    ImageModule m(**t);
    // The address was never hosted, so the single download fails and the step reports false,
    // unlike the case without a processor below.
    EXPECT_FALSE(m._process_collected_main_images({bed_.base_url() + "/img/none.jpg"}, true));
    EXPECT_TRUE(t->logs.has("❌ 下载原图失败"));
    EXPECT_FALSE((*t)->product_data.contains("uploaded_image_urls"));

    // Without the image processor nothing is downloaded or uploaded, and the step goes on.
    auto bare = engine();
    (*bare)->image_processor.reset();
    ImageModule n(**bare);
    const auto two = host_pictures(2);
    // Counted before the step runs, so the comparison at the end shows whether the step itself
    // stored anything.
    const size_t stored = bed_.stored_keys().size();
    EXPECT_TRUE(n._process_collected_main_images(two, true));
    EXPECT_TRUE(bare->logs.has("⚠️ 图片处理模块未初始化", engine::LogLevel::Warning));
    EXPECT_FALSE((*bare)->product_data.contains("uploaded_image_urls"));
    EXPECT_FALSE((*bare)->product_data.contains("main_image_local_paths"));
    EXPECT_EQ(bed_.stored_keys().size(), stored);
}

TEST_F(MainImagePipeline, SecondRunInTheSameMinuteGetsItsOwnFolder) {
    auto first = engine();
    ImageModule a(**first);
    const auto urls = host_pictures(6);
    ASSERT_TRUE(a._process_collected_main_images(urls, false));
    // engine() sets the same date, time and sequence again, so the second run arrives at the
    // folder name 1435003, which is already taken, and gets the suffix _2.
    auto second = engine();
    ImageModule b(**second);
    ASSERT_TRUE(b._process_collected_main_images({urls[0]}, false));
    EXPECT_EQ((*second)->product_data["main_image_local_dir"], (root_.path() / "1213" / "1435003_2").string());
    EXPECT_TRUE(fs::exists(root_.path() / "1213" / "1435003" / "6.jpg"));  // the first run's files stay
    // The second run has one picture and no grid, so it writes 1.jpg alone. A 2.jpg here would
    // mean that files of the two runs had mixed.
    EXPECT_FALSE(fs::exists(root_.path() / "1213" / "1435003_2" / "2.jpg"));
}
