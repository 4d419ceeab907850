// The per-image pipeline, its batch form and the enhanced four-cell grid.
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the pointer, so it must not be deleted here; the variable exists
// only to make the call happen.
[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new test::GuiAppEnvironment);

using ImagePipeline = test::ImageProcessorTest;

// The number in an output name is the position in the input list, not a count of successes. The
// missing file sits in the middle so that a batch that skipped it would shift clear.png from slot
// 2 to slot 1 and fail.
TEST_F(ImagePipeline, BatchKeepsOneEntryPerInputAndSourcesThatCannotBeWritten) {
    const auto photo = test::write_png(test::solid(120, 80, Qt::darkGreen), dir_ / "photo.png");
    const auto clear = test::write_png(test::solid(120, 80, QColor(0, 0, 0, 0), QImage::Format_ARGB32), dir_ / "clear.png");
    const std::string missing = (dir_ / "missing.png").string();
    const Json only_random_quality = {{"enabled", true}, {"random_compression", true}};

    const auto out = proc_.process_images_batch({photo.string(), missing, clear.string()}, nullptr, only_random_quality);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (proc_.cache_dir / "processed_0_photo.png").string());
    EXPECT_TRUE(test::is_jpeg_file(out[0]));  // JPEG data under the source's name
    EXPECT_EQ(out[1], missing);
    EXPECT_EQ(out[2], clear.string());  // still transparent: cannot be a JPEG
    // The returned path alone would not show a half-made copy left in the cache, so the file is
    // looked for as well.
    EXPECT_FALSE(fs::exists(proc_.cache_dir / "processed_2_clear.png"));

    // A watermark flattens the transparent source, so it is written.
    const Json watermark = {{"enabled", true}, {"text", "Q"}, {"font_size", 20}};
    // Here clear.png is the only input, so its output is numbered 0 instead of 2.
    const auto marked = proc_.process_images_batch({clear.string()}, watermark);
    EXPECT_EQ(marked[0], (proc_.cache_dir / "processed_0_clear.png").string());
    EXPECT_TRUE(test::is_jpeg_file(marked[0]));
}

TEST_F(ImagePipeline, SeededBatchesGiveTheSameFilesWhateverTheScheduling) {
    std::vector<std::string> sources;
    // Widths run from 90 to 95 and red from 0 to 150, so no two sources are alike and results
    // swapped between slots would show up in the byte comparison.
    for (int i = 0; i < 6; ++i)
        sources.push_back(test::write_png(test::solid(90 + i, 70, QColor(30 * i, 90, 160)), dir_ / ("s" + std::to_string(i) + ".png")).string());
    const Json dedup = {{"enabled", true}, {"light_transforms", true}, {"invisible_markers", true},
                        {"random_noise", true}, {"noise_intensity", 0.3}};
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Results must not depend on which worker finishes first, only on the seed set before the
    // batch starts.
    rng_.seed(99);
    std::vector<std::string> first;
    // The bytes are read at once because the next batch gets the same sources in the same slots,
    // so it writes to the same file names. Keeping only the paths would compare the second run
    // with itself.
    for (const auto& p : proc_.process_images_batch(sources, nullptr, dedup)) first.push_back(bytes(p));
    rng_.seed(99);
    const auto second = proc_.process_images_batch(sources, nullptr, dedup);
    ASSERT_EQ(second.size(), sources.size());
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(bytes(second[i]), first[i]) << i;
    // Another seed has to change the output; otherwise a pipeline that ignored the generator would
    // also pass the equality check above.
    rng_.seed(100);
    EXPECT_NE(bytes(proc_.process_images_batch(sources, nullptr, dedup)[0]), first[0]);
}

TEST_F(ImagePipeline, CanvasComesFirstAndTheFrameLast) {
    const auto src = test::write_png(test::solid(100, 50, Qt::blue), dir_ / "src.png");
    const auto frame = test::write_png(test::solid(10, 10, Qt::red), dir_ / "opaque_frame.png");
    const Json canvas = {{"enabled", true}, {"width", 300}, {"height", 200}, {"fit", "Contain"}};
    const Json watermark = {{"enabled", true}, {"text", "WATERMARK"}, {"position", "center"}, {"font_size", 40}};

    const QImage plain = proc_.process_image(src.string(), watermark, false, std::nullopt, false, nullptr, canvas);
    // The size is that of the canvas, not of the 100 x 50 source.
    ASSERT_EQ(plain.size(), QSize(300, 200));
    EXPECT_EQ(plain.pixelColor(5, 5), QColor(Qt::white));       // contain: white margin
    // Centring puts the source's corner at ((300 - 100) / 2, (200 - 50) / 2) = (100, 75). The
    // point (110, 80) is therefore just inside the blue area and above the line of text in the
    // middle.
    EXPECT_EQ(plain.pixelColor(110, 80), QColor(Qt::blue));     // source, unscaled, centred

    Json framed = canvas;
    framed["border_enabled"] = true;
    framed["border_path"] = frame.string();
    const QImage covered = proc_.process_image(src.string(), watermark, false, std::nullopt, false, nullptr, framed);
    // The frame file is only 10 x 10, so red at both far corners shows that it is stretched over
    // the whole canvas. Red at (150, 100), where the watermark is centred, shows that it is
    // painted after the text.
    for (QPoint p : {QPoint(0, 0), QPoint(150, 100), QPoint(299, 199)}) EXPECT_EQ(covered.pixelColor(p), QColor(Qt::red));

    // The frame needs border_enabled and a non-blank path.
    framed["border_path"] = "  ";
    // No watermark is passed this time, so the centre pixel is plain source blue unless a frame
    // covers it.
    EXPECT_EQ(proc_.process_image(src.string(), nullptr, false, std::nullopt, false, nullptr, framed).pixelColor(150, 100),
              QColor(Qt::blue));
}

TEST_F(ImagePipeline, AntiDuplicateSwitchesAndUnreadableSources) {
    const auto src = test::write_png(test::solid(200, 200, QColor(90, 90, 90)), dir_ / "grey.png");
    // The reference is decoded from the same file the pipeline reads, so the comparisons below are
    // between two decoded pictures.
    const QImage original = test::load(src);
    // Enabled but with every switch off: nothing changes.
    const Json idle = {{"enabled", true}};
    EXPECT_EQ(proc_.process_image(src.string(), nullptr, false, std::nullopt, false, idle), original);
    // Markers only: a few pixels change, the size stays.
    const Json markers = {{"enabled", true}, {"invisible_markers", true}};
    const QImage marked = proc_.process_image(src.string(), nullptr, false, std::nullopt, false, markers);
    EXPECT_EQ(marked.size(), original.size());
    EXPECT_NE(marked, original);
    // Not enabled: untouched whatever the switches say.
    const Json off = {{"enabled", false}, {"invisible_markers", true}, {"random_noise", true}};
    EXPECT_EQ(proc_.process_image(src.string(), nullptr, false, std::nullopt, false, off), original);

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the pipeline opens it.
    std::ofstream(dir_ / "broken.png") << "not a picture";
    std::string why;
    // An unreadable source is reported by a null image plus a reason in the last argument, not by
    // an exception.
    EXPECT_TRUE(proc_.process_image((dir_ / "broken.png").string(), nullptr, false, std::nullopt, false, nullptr,
                                    nullptr, &why)
                    .isNull());
    EXPECT_FALSE(why.empty());
}

TEST_F(ImagePipeline, EnhancedGridWatermarksEachCellBeforeShrinkingIt) {
    std::vector<std::string> cells;
    for (int i = 0; i < 4; ++i)
        cells.push_back(test::write_png(test::solid(800, 800, Qt::black), dir_ / ("cell" + std::to_string(i) + ".png")).string());
    // The cells are black and the text is fully opaque, so any pixel brighter than 128 must be
    // watermark ink, even after scaling and JPEG loss.
    const Json watermark = {{"enabled", true}, {"text", "MARK"}, {"position", "bottom-right"}, {"font_size", 120},
                            {"opacity", 1.0}};
    auto grid = proc_.create_grid_image_enhanced(cells, dir_ / "grid.jpg", false, watermark);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(*grid, (dir_ / "grid.jpg").string());
    const QImage img = test::load(*grid);
    ASSERT_EQ(img.size(), QSize(1000, 1000));
    // All four origins are checked because a single watermark drawn on the finished grid would
    // leave ink in the last cell only.
    for (QPoint origin : {QPoint(0, 0), QPoint(500, 0), QPoint(0, 500), QPoint(500, 500)}) {
        int bottom_right_ink = 0, top_left_ink = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 240; ++x) {
                // The two 240 x 240 windows cover offsets 250 to 489 and 10 to 249 in each cell.
                // They stop short of 500 so that the light cross between the cells is not counted
                // as ink.
                if (qGray(img.pixel(origin.x() + 250 + x, origin.y() + 250 + y)) > 128) ++bottom_right_ink;
                if (qGray(img.pixel(origin.x() + 10 + x, origin.y() + 10 + y)) > 128) ++top_left_ink;
            }
        EXPECT_GT(bottom_right_ink, 500) << origin.x() << "," << origin.y();
        EXPECT_EQ(top_left_ink, 0) << origin.x() << "," << origin.y();
    }
    EXPECT_GT(qGray(img.pixel(500, 100)), 225);  // the cross

    // Digital rain on top, named by the inputs in the cache.
    const Json rain = {{"enabled", true}, {"density", 0.1}, {"opacity", 0.8}};
    auto rained = proc_.create_grid_image_enhanced(cells, std::nullopt, false, nullptr, false, std::nullopt, false, rain);
    ASSERT_TRUE(rained.has_value());
    EXPECT_EQ(fs::path(*rained).parent_path(), proc_.cache_dir);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the name is left open.
    EXPECT_EQ(fs::path(*rained).filename().string().rfind("grid_4_enhanced_", 0), 0u);
    int lit = 0;
    const QImage r = test::load(*rained);
    // The scan stays inside the first cell, clear of the light cross. The cell is black and has no
    // watermark in this call, so lit pixels can come only from the rain.
    for (int y = 0; y < 490; ++y)
        for (int x = 0; x < 490; ++x)
            if (qGray(r.pixel(x, y)) > 60) ++lit;
    EXPECT_GT(lit, 1000);
}

TEST_F(ImagePipeline, EnhancedGridNeedsFourUsableImages) {
    std::vector<std::string> cells;
    for (int i = 0; i < 3; ++i)
        cells.push_back(test::write_png(test::solid(50, 50, Qt::gray), dir_ / ("c" + std::to_string(i) + ".png")).string());
    EXPECT_FALSE(proc_.create_grid_image_enhanced(cells, std::nullopt, false));
    // An unreachable URL drops out; three are left.
    proc_.download_connect_timeout = std::chrono::milliseconds(500);
    auto with_url = cells;
    // The loopback address keeps the test off the network, and the short timeout above bounds the
    // wait if the port does not refuse at once.
    with_url.push_back("http://127.0.0.1:9/pic.jpg");
    EXPECT_FALSE(proc_.create_grid_image_enhanced(with_url, std::nullopt, false));
    // A path that is not an image ends it too.
    auto with_missing = cells;
    // Here the list does have four entries, so the refusal comes from the unreadable path and not
    // from the length of the list.
    with_missing.push_back((dir_ / "missing.png").string());
    EXPECT_FALSE(proc_.create_grid_image_enhanced(with_missing, std::nullopt, false));
}

}  // namespace
