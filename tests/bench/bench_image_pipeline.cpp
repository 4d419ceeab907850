// Speed of the main-image work: eight 1500x1500 photos are cover-resized to 800x800 (Lanczos),
// watermarked and written as JPEG q90, then four of them make a 2x2 grid of 500 px cells with
// the white cross. scripts/bench_images.sh runs the same work with two other image tools.
//
//   bench_image_pipeline --make-photos DIR   writes the eight photos and exits
//   QUORREL_BENCH_PHOTOS=DIR bench_image_pipeline [benchmark flags]
//                                            times the work on them (made afresh when unset)
#include "services/image_io.h"
#include "services/image_processor.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::services;

namespace {

const char* const kWatermark = "Quorrel 水印";

// A photo-like picture: soft gradients, shapes and a little grain.
QImage make_photo(int index) {
    // Seeding from the index alone repeats the same draws on every run, so timings of separate
    // runs compare like with like. Index 3, for instance, always seeds 1003.
    std::mt19937 rng(1000 + index);
    // Both bounds are inclusive. Each call advances the one shared generator, so adding or moving
    // a call changes everything drawn after it.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    QImage img(1500, 1500, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 1500);
    sky.setColorAt(0, QColor(pick(0, 255), pick(0, 255), pick(0, 255)));
    sky.setColorAt(1, QColor(pick(0, 255), pick(0, 255), pick(0, 255)));
    p.fillRect(img.rect(), sky);
    for (int i = 0; i < 40; ++i) {
        const int x = pick(0, 1500), y = pick(0, 1500), r = pick(30, 400);
        QRadialGradient g(x, y, r);
        g.setColorAt(0, QColor(pick(0, 255), pick(0, 255), pick(0, 255), 230));
        // Alpha falls from 230 at the centre to 0 at radius r, which is also the ellipse's radius,
        // so the shapes fade out without a hard edge.
        g.setColorAt(1, QColor(pick(0, 255), pick(0, 255), pick(0, 255), 0));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(x, y), r, r);
    }
    // The painter has to let go of the image before the loop below writes to its scan lines
    // directly.
    p.end();
    for (int y = 0; y < img.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // One offset serves all three channels, so the grain changes brightness rather than
            // tint. Clamping stops wrap-around: 253 + 6 gives 255, not 3.
            const int n = pick(-6, 6);
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return img;
}

// Writes photo_0.jpg to photo_7.jpg, replacing files of the same name. main() builds the same
// names for a ready-made directory, so the count and the pattern must change in both places.
std::vector<std::string> make_photos(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        const fs::path file = dir / ("photo_" + std::to_string(i) + ".jpg");
        if (!make_photo(i).save(QString::fromStdString(file.string()), "JPEG", 92)) {
            std::cerr << "cannot write " << file << "\n";
            std::exit(1);
        }
        paths.push_back(file.string());
    }
    return paths;
}

// Held at namespace scope so that the directory object lives on while the benchmarks read the
// files by path; stays null when a photo directory is given.
std::unique_ptr<test::TempDir> g_temp;
// main() fills this before any benchmark runs; the bodies below index it without checking.
std::vector<std::string> g_photos;

void BM_MainImagePipeline(benchmark::State& state) {
    test::TempDir out;
    // Built outside the timed loop, so one processor and one cache directory serve all the
    // iterations of a call.
    ImageProcessor proc((out / "cache").string(),
                        Json{{"provider", "legacy"}, {"upload_url", "https://127.0.0.1:9/api/upload.php"}});
    // The main-image step's settings records: canvas 800x800 cover-fitted, a text watermark.
    const Json canvas = {{"enabled", true}, {"width", 800}, {"height", 800}, {"fit", "cover"}};
    const Json watermark = {{"enabled", true}, {"text", kWatermark}, {"position", "bottom-right"},
                            {"font_size", 40}, {"opacity", 0.7}};
    for (auto _ : state) {
        const auto produced = proc.process_images_batch(g_photos, watermark, nullptr, canvas);
        // Getting the first input path back means that photo came through unprocessed, and timing
        // that would give a falsely fast figure. After SkipWithError the loop must be left at
        // once, hence the return.
        if (produced.size() != g_photos.size() || produced[0] == g_photos[0]) {
            state.SkipWithError("the batch did not process the photos");
            return;
        }
        if (!proc.create_grid_image(produced, out / "grid.jpg", false)) {
            state.SkipWithError("no grid");
            return;
        }
    }
    state.counters["photos"] = static_cast<double>(g_photos.size());
}
// Wall time also counts waiting on the disk and work on other threads, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_MainImagePipeline)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Parts of the work, to see where the time goes.
void BM_Decode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(open_image(g_photos[0]));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_CoverResize(benchmark::State& state) {
    // Decoding and conversion stay outside the loop, so only the resize is timed.
    const QImage img = to_rgb(*open_image(g_photos[0]));
    test::TempDir out;
    ImageProcessor proc((out / "cache").string(),
                        Json{{"provider", "legacy"}, {"upload_url", "https://127.0.0.1:9/api/upload.php"}});
    for (auto _ : state) benchmark::DoNotOptimize(proc.resize_image(img, 800, 800));
}
BENCHMARK(BM_CoverResize)->Unit(benchmark::kMillisecond);

void BM_Watermark(benchmark::State& state) {
    // An 800x800 crop gives the watermark the pipeline's canvas size without a resize.
    const QImage img = to_rgb(*open_image(g_photos[0])).copy(0, 0, 800, 800);
    // Position, opacity and font size repeat the watermark record in BM_MainImagePipeline; keep
    // them in step, or this part no longer matches the whole.
    for (auto _ : state) benchmark::DoNotOptimize(add_watermark(img, kWatermark, "bottom-right", Qt::white, 0.7, 40));
}
BENCHMARK(BM_Watermark)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg(benchmark::State& state) {
    const QImage img = to_rgb(*open_image(g_photos[0])).copy(0, 0, 800, 800);
    for (auto _ : state) benchmark::DoNotOptimize(encode_jpeg(img, 90, false));
}
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this must come first.
    // A value already set wins; offscreen needs no display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("QUORREL_DIAG_STDERR")) ::setenv("QUORREL_DIAG_STDERR", "off", 1);
    // Drawing the watermark text needs Qt's fonts, and so a live application object until the
    // benchmarks end.
    QGuiApplication app(argc, argv);
    // The bound guarantees that a directory argument follows the flag.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--make-photos") == 0) {
            make_photos(argv[i + 1]);
            return 0;
        }
    }
    // An empty value counts as unset.
    if (const char* dir = std::getenv("QUORREL_BENCH_PHOTOS"); dir && *dir) {
        for (int i = 0; i < 8; ++i) g_photos.push_back((fs::path(dir) / ("photo_" + std::to_string(i) + ".jpg")).string());
    } else {
        g_temp = std::make_unique<test::TempDir>();
        g_photos = make_photos(g_temp->path());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
