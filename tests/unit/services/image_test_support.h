#pragma once
// Helpers of the image tests: a QGuiApplication for text drawing, synthetic pictures, and an
// image-bed record that points at an address no test contacts unless it means to.
#include "foundation/json_util.h"
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace quorrel::test {

// Text drawing needs Qt's font database, which needs a QGuiApplication.
class GuiAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "image-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }

private:
    QGuiApplication* app_ = nullptr;
};

inline QImage solid(int w, int h, QColor c, QImage::Format fmt = QImage::Format_RGB888) {
    QImage img(w, h, fmt);
    img.fill(c);
    return img;
}

// An RGB888 image whose pixel (x, y) is f(x, y).
inline QImage painted(int w, int h, const std::function<QColor(int, int)>& f) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, f(x, y));
    return img;
}

inline std::filesystem::path write_png(const QImage& img, const std::filesystem::path& file) {
    EXPECT_TRUE(img.save(QString::fromStdString(file.string()), "PNG"));
    return file;
}

inline std::filesystem::path write_jpeg(const QImage& img, const std::filesystem::path& file, int quality = 90) {
    EXPECT_TRUE(img.save(QString::fromStdString(file.string()), "JPEG", quality));
    return file;
}

inline QImage load(const std::filesystem::path& file) {
    auto img = services::open_image(file);
    EXPECT_TRUE(img.has_value()) << file;
    return img ? *img : QImage();
}

inline bool is_jpeg_file(const std::filesystem::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    unsigned char b[3] = {};
    const bool ok = std::fread(b, 1, 3, f) == 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    std::fclose(f);
    return ok;
}

// A legacy image bed at an address that answers nothing; constructing it contacts nobody.
inline Json unreachable_bed() {
    return Json{{"provider", "legacy"}, {"timeout", 5}, {"upload_url", "https://127.0.0.1:9/api/upload.php"}};
}

// A processor over a temporary cache folder, an unreachable image bed, no retry waits and a
// seeded random source.
class ImageProcessorTest : public ::testing::Test {
protected:
    explicit ImageProcessorTest(std::uint64_t seed = 42)
        : rng_(seed), proc_((dir_ / "cache").string(), unreachable_bed(), no_waits()) {
        proc_.set_random(&rng_);
    }
    static services::ClientDeps no_waits() {
        services::ClientDeps deps;
        deps.sleeper = [](double) {};
        return deps;
    }
    TempDir dir_;
    services::ImageRandom rng_;
    services::ImageProcessor proc_;
};

}  // namespace quorrel::test
