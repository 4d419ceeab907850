// Sizes and placements of the image processor: cover cells, the four-cell grid and its white
// cross, vertical strips, the squeeze before upload, and canvas fitting.
#include "foundation/diag_log.h"
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::TempDir;

namespace {

struct CoverCase {
    int w, h, tw, th;
    int sw, sh, left, top;
};

TEST(ImageGeometry, CoverResizeTable) {
    const CoverCase cases[] = {
        {1200, 600, 500, 500, 1000, 500, 250, 0},  // wide: scaled to the height, cut 250..749
        {600, 1200, 500, 500, 500, 1000, 0, 250},  // tall
        {500, 500, 500, 500, 500, 500, 0, 0},
        {1500, 1500, 800, 800, 800, 800, 0, 0},
        {333, 1000, 500, 500, 500, 1501, 0, 500},  // integer part of 500 / r
        {1000, 333, 500, 500, 1501, 500, 500, 0},
    };
    for (const auto& c : cases) {
        const CoverGeometry g = cover_geometry(c.w, c.h, c.tw, c.th);
        EXPECT_EQ(g.scaled_w, c.sw) << c.w << "x" << c.h;
        EXPECT_EQ(g.scaled_h, c.sh) << c.w << "x" << c.h;
        EXPECT_EQ(g.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(g.top, c.top) << c.w << "x" << c.h;
    }
}

TEST(ImageGeometry, WideImageInACellIsTheMiddleOfAFullHeightScaling) {
    TempDir dir;
    ImageProcessor proc((dir / "cache").string(), test::unreachable_bed());
    // Red left quarter (x < 300), green middle half, blue right quarter.
    const QImage src = test::painted(1200, 600, [](int x, int) {
        return x < 300 ? QColor(255, 0, 0) : x < 900 ? QColor(0, 255, 0) : QColor(0, 0, 255);
    });
    const QImage cell = proc.resize_image(src, 500, 500);
    ASSERT_EQ(cell.size(), QSize(500, 500));
    EXPECT_EQ(cell, resize_lanczos(src, 1000, 500).copy(250, 0, 500, 500));
    // Columns 250..749 of the scaling are the green half of the source.
    for (int x : {4, 250, 495}) {
        const QColor c = cell.pixelColor(x, 250);
        EXPECT_GT(c.green(), 240) << x;
        EXPECT_LT(c.red(), 16) << x;
        EXPECT_LT(c.blue(), 16) << x;
    }
}

TEST(ImageGeometry, GridPaintsAnElevenPixelWhiteCrossOverTheSeams) {
    TempDir dir;
    ImageProcessor proc((dir / "cache").string(), test::unreachable_bed());
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(test::write_png(test::solid(300 + 100 * i, 400, Qt::black), dir / ("c" + std::to_string(i) + ".png")).string());
    // Five paths: the first four are used.
    auto grid = proc.create_grid_image(paths, std::nullopt, false);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(std::filesystem::path(*grid).parent_path(), proc.cache_dir);
    EXPECT_EQ(std::filesystem::path(*grid).filename().string().rfind("grid_4_", 0), 0u);
    EXPECT_TRUE(test::is_jpeg_file(*grid));
    const QImage img = test::load(*grid);
    ASSERT_EQ(img.size(), QSize(1000, 1000));
    auto grey = [&](int x, int y) { return qGray(img.pixel(x, y)); };
    for (int along : {100, 250, 750, 900}) {
        for (int k = 495; k <= 505; ++k) {
            EXPECT_GT(grey(k, along), 225) << "column " << k;
            EXPECT_GT(grey(along, k), 225) << "row " << k;
        }
        for (int k : {493, 507}) {
            EXPECT_LT(grey(k, along), 40) << "column " << k;
            EXPECT_LT(grey(along, k), 40) << "row " << k;
        }
    }
    EXPECT_LT(grey(250, 250), 10);

    // Three paths: nothing; a path that is not an image: nothing.
    EXPECT_FALSE(proc.create_grid_image({paths[0], paths[1], paths[2]}, std::nullopt, false));
    test::write_png(test::solid(10, 10, Qt::red), dir / "ok.png");
    std::ofstream(dir / "bad.png") << "not an image";
    EXPECT_FALSE(proc.create_grid_image({paths[0], paths[1], paths[2], (dir / "bad.png").string()}, std::nullopt, false));
}

TEST(ImageGeometry, StitchWidensToTheWidestAndFlattensTransparency) {
    TempDir dir;
    ImageProcessor proc((dir / "cache").string(), test::unreachable_bed());
    const auto a = test::write_png(test::solid(800, 300, Qt::red), dir / "a.png");
    const auto b = test::write_png(test::solid(400, 200, Qt::blue), dir / "b.png");
    const auto c = test::write_png(test::solid(800, 100, QColor(0, 0, 0, 0), QImage::Format_ARGB32), dir / "c.png");
    auto out = proc.stitch_images_vertical({a.string(), b.string(), c.string()}, dir / "sub" / "strip.jpg");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(test::is_jpeg_file(*out));
    const QImage strip = test::load(*out);
    // 400 wide -> 800 wide at twice its height.
    EXPECT_EQ(strip.size(), QSize(800, 300 + 400 + 100));
    EXPECT_GT(qBlue(strip.pixel(400, 500)), 200);
    EXPECT_GT(qGray(strip.pixel(400, 750)), 240);  // transparent over white

    // Without an output path: a temporary ".jpg"; a missing file: nothing; empty list: nothing.
    auto tmp = proc.stitch_images_vertical({b.string()});
    ASSERT_TRUE(tmp.has_value());
    EXPECT_EQ(std::filesystem::path(*tmp).extension(), ".jpg");
    std::filesystem::remove(*tmp);
    EXPECT_FALSE(proc.stitch_images_vertical({a.string(), (dir / "missing.png").string()}));
    EXPECT_FALSE(proc.stitch_images_vertical({}));
}

// A field of /proc/self/status in kB (VmRSS: resident now, VmHWM: its peak); 0 when unread.
long resident_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return 0;
}

// Sets the peak resident set back to what is resident now.
bool reset_peak_resident_set() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5" << std::flush;
    return out.good();
}

// A picture far narrower than the widest one would become enormous once widened: the stitch
// refuses before scaling anything and the log names the picture. A height beyond an int must
// not wrap round into a one-pixel row of a seemingly good strip.
TEST(ImageGeometry, StitchRefusesAThinOutlierBeforeWideningIt) {
    TempDir dir;
    const std::filesystem::path diag_before = diag::log_file();
    diag::set_log_file(dir / "diag.log");
    ImageProcessor proc((dir / "cache").string(), test::unreachable_bed());
    struct Case {
        const char* name;
        QSize wide, thin;
    };
    const Case cases[] = {
        {"1x100 beside 790 wide: 790x79000", {790, 300}, {1, 100}},
        {"1x999999 beside 2200 wide: beyond an int", {2200, 10}, {1, 999999}},
        {"10x300 beside 2000 wide: within the height, 120 million pixels", {2000, 1}, {10, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wide = test::write_png(test::solid(c.wide.width(), c.wide.height(), Qt::red), dir / "wide.png");
        const auto thin = test::write_png(test::solid(c.thin.width(), c.thin.height(), Qt::black), dir / "thin.png");
        // The peak is this case's own: earlier tests of the program may have held more.
        ASSERT_TRUE(reset_peak_resident_set());
        const long before = resident_kb("VmRSS:");
        EXPECT_FALSE(proc.stitch_images_vertical({wide.string(), thin.string(), wide.string()}, dir / "strip.jpg"));
        const long peak = resident_kb("VmHWM:");
        ASSERT_GT(before, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "strip.jpg"));
        // The widened picture alone would take 187 MB; nothing near that was ever held.
        EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << peak - before << " kB";
        std::ifstream in(dir / "diag.log");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("❌ 保存拼接图失败: a JPEG cannot be"), std::string::npos) << log;
        EXPECT_NE(log.find(thin.string() + " (" + std::to_string(c.thin.width()) + "x" +
                           std::to_string(c.thin.height()) + ") alone would become"),
                  std::string::npos)
            << log;
    }
    diag::set_log_file(diag_before);
}

// A grey-with-alpha PNG (colour type 4) written byte by byte.
void write_grey_alpha_png(const std::filesystem::path& file, int w, int h, uchar grey, uchar alpha) {
    auto crc = [](const std::string& data) {
        quint32 c = 0xFFFFFFFFu;
        for (unsigned char b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](quint32 v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
        return s;
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<quint32>(data.size())) + type + data + be32(crc(type + data));
    };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) raw += std::string{static_cast<char>(grey), static_cast<char>(alpha)};
    }
    const QByteArray z = qCompress(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    const std::string idat(z.constData() + 4, static_cast<size_t>(z.size() - 4));
    std::string ihdr = be32(static_cast<quint32>(w)) + be32(static_cast<quint32>(h));
    ihdr += std::string{8, 4, 0, 0, 0};
    std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr)
                                          << chunk("IDAT", idat) << chunk("IEND", "");
}

TEST(ImageGeometry, GreyWithAlphaIsStitchedOverWhite) {
    TempDir dir;
    ImageProcessor proc((dir / "cache").string(), test::unreachable_bed());
    // Grey 60 at alpha 0: the hidden grey must not show; the strip is white there.
    const auto la_file = dir / "la.png";
    write_grey_alpha_png(la_file, 50, 20, 60, 0);
    auto out = proc.stitch_images_vertical({la_file.string()}, dir / "la.jpg");
    ASSERT_TRUE(out);
    EXPECT_NEAR(qGray(test::load(*out).pixel(25, 10)), 255, 4);
}

TEST(ImageGeometry, SqueezeQualityLadder) {
    EXPECT_EQ(squeeze_quality_ladder(), (std::vector<int>{86, 79, 72, 65, 58}));
    EXPECT_EQ(squeeze_quality_ladder(95, 70), (std::vector<int>{88, 81, 74}));
}

QImage noise_image(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    quint32 s = 12345;
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int i = 0; i < w * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            p[i] = static_cast<uchar>(s >> 24);
        }
    }
    return img;
}

TEST(ImageGeometry, SqueezeScalesLongStripsAndRecompressesHeavyFiles) {
    TempDir dir;
    ImageProcessor proc((dir / "cache").string(), test::unreachable_bed());

    // A tall heavy strip (1 : 3) is scaled to a longest side of 1500 before the quality steps.
    const auto tall = test::write_jpeg(noise_image(1800, 5400), dir / "tall.jpg", 95);
    ASSERT_GT(std::filesystem::file_size(tall), 2'000'000u);
    auto [path, temp] = proc.compress_jpeg_file_for_imagebed_upload(tall.string());
    EXPECT_TRUE(temp);
    ASSERT_NE(path, tall.string());
    EXPECT_EQ(test::load(path).size(), QSize(500, 1500));
    EXPECT_TRUE(test::is_jpeg_file(path));
    std::filesystem::remove(path);

    // A light file with small sides is uploaded unchanged.
    const auto light = test::write_jpeg(test::solid(1000, 1400, QColor(120, 140, 160)), dir / "light.jpg");
    ASSERT_LT(std::filesystem::file_size(light), 820000u);
    EXPECT_EQ(proc.compress_jpeg_file_for_imagebed_upload(light.string()), std::make_pair(light.string(), false));

    // A heavy file with small sides is only recompressed; when even the lowest quality is too
    // big, the last file written is used all the same.
    const auto heavy = test::write_jpeg(noise_image(1200, 1200), dir / "heavy.jpg", 100);
    ASSERT_GT(std::filesystem::file_size(heavy), 820000u);
    SqueezeLimits tiny;
    tiny.max_bytes = 1000;
    auto [best, best_temp] = proc.compress_jpeg_file_for_imagebed_upload(heavy.string(), tiny);
    EXPECT_TRUE(best_temp);
    EXPECT_EQ(test::load(best).size(), QSize(1200, 1200));
    EXPECT_LT(std::filesystem::file_size(best), std::filesystem::file_size(heavy));
    std::filesystem::remove(best);

    // Not a file, or not an image: the path itself.
    EXPECT_EQ(proc.compress_jpeg_file_for_imagebed_upload((dir / "none.jpg").string()),
              std::make_pair((dir / "none.jpg").string(), false));
    std::ofstream(dir / "junk.jpg") << "junk";
    EXPECT_EQ(proc.compress_jpeg_file_for_imagebed_upload((dir / "junk.jpg").string()),
              std::make_pair((dir / "junk.jpg").string(), false));
}

TEST(ImageGeometry, CanvasFitTable) {
    struct FitCase {
        const char* text;
        CanvasFit fit;
    } cases[] = {{"cover", CanvasFit::Cover},     {"CROP", CanvasFit::Cover},       {"铺满裁切", CanvasFit::Cover},
                 {"stretch", CanvasFit::Stretch}, {"Fill", CanvasFit::Stretch},     {"强制拉伸变形", CanvasFit::Stretch},
                 {"contain", CanvasFit::Contain}, {"whatever", CanvasFit::Contain}, {"", CanvasFit::Contain}};
    for (const auto& c : cases) EXPECT_EQ(parse_canvas_fit(c.text), c.fit) << c.text;
}

TEST(ImageGeometry, CanvasContainCoverAndStretchPlacement) {
    // Contain: a small image is not enlarged and sits centred on white.
    const QImage contain = unify_image_to_canvas(test::solid(400, 300, Qt::red), 1000, 1000);
    ASSERT_EQ(contain.size(), QSize(1000, 1000));
    EXPECT_EQ(contain.pixelColor(300, 350), QColor(Qt::red));
    EXPECT_EQ(contain.pixelColor(699, 649), QColor(Qt::red));
    EXPECT_EQ(contain.pixelColor(299, 350), QColor(Qt::white));
    EXPECT_EQ(contain.pixelColor(700, 650), QColor(Qt::white));
    // A large one is shrunk with its aspect kept.
    EXPECT_EQ(contain_size(2000, 1000, 1000, 1000), QSize(1000, 500));
    EXPECT_EQ(contain_size(1000, 3000, 1000, 1000), QSize(333, 1000));
    EXPECT_EQ(contain_size(300, 200, 1000, 1000), QSize(300, 200));

    // Cover: the middle 1000x1000 of the 2000x1000 source (its green half).
    const QImage wide = test::painted(2000, 1000, [](int x, int) {
        return x < 500 ? QColor(255, 0, 0) : x < 1500 ? QColor(0, 255, 0) : QColor(0, 0, 255);
    });
    const QImage cover = unify_image_to_canvas(wide, 1000, 1000, Qt::white, "cover");
    ASSERT_EQ(cover.size(), QSize(1000, 1000));
    for (int x : {0, 500, 999}) EXPECT_EQ(cover.pixelColor(x, 500), QColor(0, 255, 0)) << x;

    // Stretch (any text holding 拉伸): the whole canvas is the source, no white.
    const QImage stretch = unify_image_to_canvas(test::solid(200, 100, Qt::blue), 1000, 1000, Qt::white, "拉伸");
    EXPECT_EQ(stretch.pixelColor(999, 999), QColor(Qt::blue));
    EXPECT_EQ(stretch.pixelColor(0, 0), QColor(Qt::blue));

    // Sizes are clamped to 1..4096; a transparent source is laid over the background.
    EXPECT_EQ(unify_image_to_canvas(test::solid(10, 10, Qt::red), 5000, 0).size(), QSize(4096, 1));
    const QImage clear = unify_image_to_canvas(test::solid(10, 10, QColor(0, 0, 0, 0), QImage::Format_ARGB32), 20, 20,
                                               QColor(10, 200, 30));
    EXPECT_EQ(clear.pixelColor(10, 10), QColor(10, 200, 30));
    EXPECT_EQ(pixel_mode(clear), PixelMode::RGB);
}

}  // namespace
