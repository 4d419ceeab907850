// The slide video from the listing's picture URLs with the system's ffmpeg: pictures served by
// the fake image bed (HTTPS, test CA) are downloaded into the product folder as numbered files,
// the video is built there and uploaded to the same bed; a second request reuses it.
#include "fakes/fake_image_bed.h"
#include "images/image_module.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::images;
namespace fs = std::filesystem;

TEST(SlideVideoSteps, FiveListingUrlsBecomeAnUploadedVideo) {
    test::FakeImageBed bed;
    test::TempDir cache, root;
    http::ClientOptions opts;
    opts.ca_bundle = bed.ca_file();
    services::ClientDeps deps;
    deps.http = std::make_shared<http::HttpClient>(opts);
    deps.sleeper = [](double) {};
    services::ImageProcessor ip((cache.path() / "cache").string(), bed.config(), deps);

    engine::test::TestEngine t(Json{{"generate_image_video_enabled", "yes"}, {"grid_processing_enabled", false}});
    t->image_processor = std::make_shared<test::ProcessorHolder>(&ip);
    t->_main_images_local_root = root.path();
    t->_session_main_date_part = "1215";
    t->_session_main_hhmm = "0130";
    t->_session_product_seq = 1;
    ImageModule m(*t);
    auto& v = m.slide_video();
    int uploads = 0;
    v.upload_video = [&](const std::string& path) {
        ++uploads;
        return services::ImageBedAPI(std::nullopt, false, bed.config(), deps).upload_image(path);
    };

    std::vector<std::string> urls;
    for (int i = 1; i <= 5; ++i)
        urls.push_back(bed.host("p" + std::to_string(i) + ".jpg", test::solid_jpeg(QColor(40 * i, 80, 120), 320, 320)));
    t->product_data["uploaded_image_urls"] = urls;

    EXPECT_TRUE(v._generate_main_slide_video_from_uploaded_urls());
    const std::string log = t->get_run_log_text();
    const fs::path dir = fs::u8path(t->product_data.value("main_image_local_dir", ""));
    ASSERT_TRUE(fs::is_directory(dir)) << log;
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::is_regular_file(dir / (std::to_string(i) + ".jpg"))) << i;
    EXPECT_FALSE(fs::exists(dir / "6.jpg"));
    EXPECT_EQ(t->product_data["main_image_local_paths"].size(), 5u);
    EXPECT_NE(log.find("📹 正在从 5 张刊登主图生成幻灯片视频（落盘至 "), std::string::npos) << log;

    const std::string mp4 = t->product_data.value("main_slide_video_mp4_path", "");
    EXPECT_EQ(fs::u8path(mp4), fs::absolute(dir / "main_slide.mp4"));
    ASSERT_TRUE(fs::is_regular_file(mp4)) << log;
    EXPECT_GT(fs::file_size(mp4), 1000u);

    // Uploaded to the bed as the video it is.
    ASSERT_EQ(uploads, 1);
    const auto keys = bed.stored_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].substr(keys[0].size() - 4), ".mp4");
    EXPECT_EQ(bed.stored(keys[0]).substr(4, 4), "ftyp");
    EXPECT_TRUE(bed.refused().empty());
    const std::string url = t->product_data.value("main_slide_video_cos_url", "");
    EXPECT_EQ(url.rfind(bed.base_url(), 0), 0u) << url;
    EXPECT_TRUE(t->_main_slide_video_cos_url_ready());

    // The step 生成主图视频 after the listing-URL step: the video is reused, nothing uploaded again.
    EXPECT_TRUE(v._generate_main_slide_video_from_uploaded_urls());
    EXPECT_NE(t->get_run_log_text().find("ℹ️ 主图视频已就绪: " + mp4), std::string::npos);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(bed.stored_keys().size(), 1u);
}
