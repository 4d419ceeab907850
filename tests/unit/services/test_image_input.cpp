// Pictures as sellers' sources really come: transparent PNGs, phone photos that rely on their
// orientation tag, AVIF/HEIC, and files that declare a canvas far too large to decode.
// glib names a member "signals", which Qt's keyword macro (defined by the test programs'
// precompiled header) would replace.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include "services/image_bed.h"
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new test::GuiAppEnvironment);

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string encoded(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, format));
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// Fully transparent pixels whose stored colour is red: dropping the alpha shows red, laying
// the picture over white shows white. A small opaque blue square sits in the middle.
QImage hidden_red(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor(255, 0, 0, 0));
    for (int y = h / 2 - 2; y < h / 2 + 2; ++y)
        for (int x = w / 2 - 2; x < w / 2 + 2; ++x) img.setPixelColor(x, y, QColor(0, 0, 255));
    return img;
}

bool near(QColor c, int r, int g, int b, int tol = 12) {
    return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol && std::abs(c.blue() - b) <= tol;
}

// A JPEG whose EXIF block says "rotate 90 degrees clockwise to display" (orientation 6).
std::string jpeg_with_orientation_6(const QImage& stored) {
    const std::string jpeg = encoded(stored, "JPEG");
    // APP1: "Exif\0\0", little-endian TIFF header, one IFD with the orientation tag.
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,          // header, IFD at 8
                                  1, 0,                                  // one entry
                                  0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,  // 0x0112 SHORT 1 = 6
                                  0, 0, 0, 0};                           // no next IFD
    std::string payload = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
    const size_t len = payload.size() + 2;
    std::string app1 = "\xFF\xE1";
    app1 += static_cast<char>(len >> 8);
    app1 += static_cast<char>(len & 0xFF);
    return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

class ImageInput : public test::ImageProcessorTest {
protected:
    ImageInput() : ImageProcessorTest(7) {}
};

TEST_F(ImageInput, TransparencyBecomesWhiteInEveryConversion) {
    const QImage src = hidden_red(40, 30);
    const QImage rgba = test::load(test::write_png(src, dir_ / "rgba.png"));
    ASSERT_EQ(pixel_mode(rgba), PixelMode::RGBA);
    QImage palette = src.convertToFormat(QImage::Format_Indexed8);
    ASSERT_EQ(pixel_mode(palette), PixelMode::P);

    for (const QImage& img : {rgba, palette}) {
        const QImage rgb = to_rgb(img);
        EXPECT_EQ(pixel_mode(rgb), PixelMode::RGB);
        EXPECT_EQ(rgb.pixelColor(1, 1), QColor(255, 255, 255)) << pixel_mode_name(pixel_mode(img));
        EXPECT_EQ(rgb.pixelColor(20, 15), QColor(0, 0, 255));
    }
    // Half-transparent black over white is mid grey.
    QImage half(2, 2, QImage::Format_RGBA8888);
    half.fill(QColor(0, 0, 0, 128));
    EXPECT_TRUE(near(to_rgb(half).pixelColor(0, 0), 127, 127, 127, 1));
}

TEST_F(ImageInput, TransparentSourcesComeOutOnWhiteThroughThePipelineAndGrids) {
    const auto clear = test::write_png(hidden_red(120, 90), dir_ / "clear.png");
    // Each treatment that makes an RGB copy: markers, noise, light transforms.
    const Json dedup = {{"enabled", true}, {"invisible_markers", true}, {"random_noise", true},
                        {"noise_intensity", 0.2}, {"light_transforms", true}};
    const auto out = proc_.process_images_batch({clear.string()}, nullptr, dedup);
    ASSERT_EQ(out[0], (proc_.cache_dir / "processed_0_clear.png").string());
    const QImage processed = test::load(out[0]);
    EXPECT_TRUE(near(processed.pixelColor(60, 10), 255, 255, 255)) << processed.pixelColor(60, 10).name().toStdString();
    EXPECT_TRUE(near(processed.pixelColor(60, 45), 0, 0, 255, 40));

    const std::vector<std::string> four(4, clear.string());
    for (bool enhanced : {false, true}) {
        auto grid = enhanced ? proc_.create_grid_image_enhanced(four, dir_ / "e.jpg", false, nullptr, false,
                                                                std::nullopt, false, nullptr, dedup)
                             : proc_.create_grid_image(four, dir_ / "p.jpg", false);
        ASSERT_TRUE(grid);
        const QImage g = test::load(*grid);
        for (QPoint cell : {QPoint(100, 100), QPoint(900, 900)})
            EXPECT_TRUE(near(g.pixelColor(cell), 255, 255, 255)) << enhanced << " " << g.pixelColor(cell).name().toStdString();
    }
}

TEST_F(ImageInput, TransparentUploadsAreFlattenedOverWhite) {
    // A WebP with alpha becomes a JPEG for the image bed: white where it was transparent.
    const std::string webp = encoded(hidden_red(40, 30), "WEBP");
    const auto [bytes, name] = _normalize_image_bytes_for_imagebed(webp, "shot.webp");
    EXPECT_EQ(name, "shot.jpg");
    auto img = decode_image(bytes);
    ASSERT_TRUE(img);
    EXPECT_TRUE(near(img->pixelColor(2, 2), 255, 255, 255)) << img->pixelColor(2, 2).name().toStdString();
}

TEST_F(ImageInput, OrientationTagTurnsThePhotoUpright) {
    // Stored 40 x 20: red left half, blue right half. Upright it is 20 x 40, red on top.
    const QImage stored = test::painted(40, 20, [](int x, int) { return x < 20 ? QColor(255, 0, 0) : QColor(0, 0, 255); });
    const fs::path photo = dir_ / "phone.jpg";
    write_all(photo, jpeg_with_orientation_6(stored));

    const QImage upright = test::load(photo);
    ASSERT_EQ(upright.size(), QSize(20, 40));
    EXPECT_TRUE(near(upright.pixelColor(10, 5), 255, 0, 0, 40));
    EXPECT_TRUE(near(upright.pixelColor(10, 35), 0, 0, 255, 40));

    // The processed copy carries no tag, so it must hold the upright pixels.
    const Json markers = {{"enabled", true}, {"invisible_markers", true}};
    const auto out = proc_.process_images_batch({photo.string()}, nullptr, markers);
    const QImage saved = test::load(out[0]);
    ASSERT_EQ(saved.size(), QSize(20, 40));
    EXPECT_TRUE(near(saved.pixelColor(10, 5), 255, 0, 0, 40));
}

TEST_F(ImageInput, DecompressionBombIsRefusedBeforeDecoding) {
    // 12000 x 12000 (144 MP) one-bit PNG: a few hundred kilobytes on disk.
    const fs::path bomb = dir_ / "bomb.png";
    vips::VImage::black(12000, 12000).pngsave(bomb.c_str(), vips::VImage::option()->set("bitdepth", 1)->set("compression", 9));
    ASSERT_LT(fs::file_size(bomb), 2'000'000u);

    std::string why;
    EXPECT_FALSE(open_image(bomb, &why));
    EXPECT_NE(why.find("too large"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(decode_image(read_all(bomb), &why));
    EXPECT_NE(why.find("12000 x 12000"), std::string::npos) << why;

    // The pipeline and the grid fail cleanly: the source keeps its place, no grid is made.
    const auto small = test::write_png(test::solid(50, 50, Qt::gray), dir_ / "small.png");
    const auto out = proc_.process_images_batch({small.string(), bomb.string()}, nullptr,
                                                Json{{"enabled", true}, {"invisible_markers", true}});
    EXPECT_EQ(out[0], (proc_.cache_dir / "processed_0_small.png").string());
    EXPECT_EQ(out[1], bomb.string());
    EXPECT_FALSE(proc_.create_grid_image({small.string(), small.string(), small.string(), bomb.string()}, std::nullopt, false));
    // The image bed stores what it cannot decode as it came.
    const std::string raw = read_all(bomb);
    EXPECT_EQ(_normalize_image_bytes_for_imagebed(raw, "bomb.png").first, raw);
    // Its header still tells the size, which sets the batch's worker count.
    EXPECT_EQ(image_file_dimensions(bomb), QSize(12000, 12000));
    EXPECT_EQ(batch_workers_for_files({small.string(), bomb.string()}), 1u);
}

TEST(ImageBatchMemory, WorkersShrinkAsPicturesGrow) {
    const struct {
        std::uint64_t pixels;
        unsigned max_workers, want;
    } cases[] = {
        {0, 4, 4},            // unknown sizes
        {12'000'000, 4, 4},   // phone photos
        {30'000'000, 4, 2},
        {60'000'000, 4, 1},
        {100'000'000, 4, 1},  // at the cap: never zero
        {1'000'000, 2, 2},    // never above the caller's limit
    };
    for (const auto& c : cases) EXPECT_EQ(batch_workers_for(c.pixels, c.max_workers), c.want) << c.pixels;
}

TEST_F(ImageInput, AvifAndHeicAreDecodedAndBecomeJpegForTheBed) {
    ensure_vips_heif();  // the encoder below lives in libvips' HEIF module, loaded on demand
    const QImage src = test::painted(64, 48, [](int x, int) { return x < 32 ? QColor(200, 30, 30) : QColor(30, 30, 200); });
    const std::string png = encoded(src, "PNG");
    const vips::VImage v = vips::VImage::new_from_buffer(png.data(), png.size(), "");

    struct Kind {
        const char* name;
        VipsForeignHeifCompression compression;
    };
    int decoded_kinds = 0;
    for (const Kind& k : {Kind{"avif", VIPS_FOREIGN_HEIF_COMPRESSION_AV1}, Kind{"heic", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC}}) {
        SCOPED_TRACE(k.name);
        std::string bytes;
        try {
            VipsBlob* blob = v.heifsave_buffer(vips::VImage::option()->set("compression", k.compression)->set("Q", 90));
            bytes.assign(static_cast<const char*>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
            vips_area_unref(VIPS_AREA(blob));
        } catch (const vips::VError&) {
            continue;  // this system has no encoder for it (HEVC is often missing)
        }
        ++decoded_kinds;
        const fs::path file = dir_ / (std::string("photo.") + k.name);
        write_all(file, bytes);
        std::string format;
        auto img = open_image(file, nullptr, &format);
        ASSERT_TRUE(img);
        EXPECT_EQ(format, "heif");
        EXPECT_EQ(img->size(), QSize(64, 48));
        EXPECT_TRUE(near(img->pixelColor(8, 24), 200, 30, 30, 30));
        EXPECT_TRUE(near(img->pixelColor(56, 24), 30, 30, 200, 30));

        const auto [jpeg, name] = _normalize_image_bytes_for_imagebed(bytes, std::string("photo.") + k.name);
        EXPECT_EQ(name, "photo.jpg");
        EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    }
    EXPECT_GE(decoded_kinds, 1) << "no HEIF encoder at all";
}

}  // namespace
