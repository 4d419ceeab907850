#pragma once
// ImageProcessor: the one object through which the listing steps fetch pictures from
// marketplace and service hosts, compose the four-cell first main image, stitch pictures into
// long strips, squeeze strips for the image bed, merge supplier detail HTML into stitched
// groups, treat pictures (canvas, anti-duplicate marks, watermark, frame, digital rain) and
// turn local files into public URLs on its image bed.
//
// No operation raises to its caller (the constructor is the exception: it fails when the image
// bed cannot be built). Messages go to the diagnostic log; callers report to the user.
// Settings dictionaries (watermark, anti-duplicate, canvas, digital rain) are Json records; a
// null record means "not given". A treatment runs only when its record's "enabled" is true.
#include "foundation/json_util.h"
#include "services/http_url.h"
#include "services/image_bed.h"
#include "services/image_fonts.h"
#include "services/image_random.h"
#include "services/image_treatments.h"
#include "services/service_http.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {

// The URL with '"', '<', '>', white space and control characters percent-encoded, so that it
// cannot leave a double-quoted attribute ('&' stays as it is).
std::string attribute_safe_url(const std::string& url);

// One <img> tag of an HTML text.
struct ImgSegment {
    size_t start = 0;  // offset of "<" in the text
    size_t end = 0;    // offset just past ">"
    std::string tag;
    std::string src;   // trimmed, character references decoded
};

// Limits of compress_jpeg_file_for_imagebed_upload.
struct SqueezeLimits {
    int max_side = 1500;
    std::uint64_t max_bytes = 820000;
    int min_quality = 58;
    int first_quality = 86;
};

// The qualities the squeeze tries: min(88, first), then 7 less each time while >= lowest.
std::vector<int> squeeze_quality_ladder(int first_quality = 86, int min_quality = 58);

// How an image of w x h is cover-resized into a box: scaled size and the cut's top-left.
struct CoverGeometry {
    int scaled_w = 0, scaled_h = 0;
    int left = 0, top = 0;
};
CoverGeometry cover_geometry(int w, int h, int target_w, int target_h);

class ImageProcessor {
public:
    // cache_dir is created when missing (relative names are taken from the working folder).
    // imagebed_config: a record shaped like config::IMAGEBED_CONFIG() (the default). deps: the
    // HTTP client and retry pause shared by downloads and the image bed.
    explicit ImageProcessor(const std::string& cache_dir = "image_cache",
                            std::optional<Json> imagebed_config = std::nullopt, ClientDeps deps = {});

    // ---- fixed geometry ----
    std::filesystem::path cache_dir;
    std::unique_ptr<ImageBedAPI> imagebed;
    QSize grid_size{1000, 1000};   // a four-cell grid
    QSize single_size{500, 500};   // one of its cells
    int border_width = 10;
    QColor border_color{255, 255, 255};

    // ---- replaceable parts ----
    TreatmentFonts fonts = default_treatment_fonts();
    std::chrono::milliseconds download_connect_timeout{10000};
    std::chrono::milliseconds download_read_timeout{60000};  // longest wait without new bytes
    void set_random(ImageRandom* rng) { rng_ = rng; }        // null: the process-wide source
    ImageRandom& rng() const { return rng_ ? *rng_ : image_random(); }

    void set_imagebed_border_disabled(bool disabled);
    // Ends transfers on a stop: while `stop` answers true, downloads and image-bed uploads are
    // cancelled (within about a second) and no retry starts.
    void set_stop_check(std::function<bool()> stop);
    const std::function<bool()>& stop_check() const { return stop_check_; }
    bool stop_requested() const { return stop_check_ && stop_check_(); }
    // The pause before a retry, cut short by a stop (looked at every half second): whether the
    // pause ran its course without one.
    bool pause_unless_stopped(double seconds) const;

    // ---- downloads, grids, stitching, uploads ----

    // An http(s) URL (or "//host/...") is downloaded into save_path or the cache; any other
    // text is a local path, returned as an absolute path when it exists.
    std::optional<std::string> download_image(const std::string& url,
                                              const std::optional<std::filesystem::path>& save_path = std::nullopt,
                                              int max_retries = 3);
    // Only an http(s) URL (or "//host/...") is downloaded; any other text (a file path, a data
    // URI) gives nothing. For addresses taken from pages and replies, which must never name a
    // file on this computer.
    std::optional<std::string> download_web_image(const std::string& url,
                                                  const std::optional<std::filesystem::path>& save_path = std::nullopt,
                                                  int max_retries = 3);
    std::vector<std::string> download_images(const std::vector<std::string>& urls);
    QImage resize_image(const QImage& image, int target_w, int target_h) const;
    std::optional<std::string> create_grid_image(const std::vector<std::string>& image_paths,
                                                 const std::optional<std::filesystem::path>& output_path = std::nullopt,
                                                 bool upload = true);
    std::optional<std::string> upload_local_image(const std::string& local_path);
    std::vector<std::string> upload_images_batch(const std::vector<std::string>& local_paths);
    std::optional<std::string> stitch_images_vertical(
        const std::vector<std::string>& paths, const std::optional<std::filesystem::path>& output_path = std::nullopt);
    // (path to upload, whether it is a temporary file the caller deletes after the upload).
    std::pair<std::string, bool> compress_jpeg_file_for_imagebed_upload(const std::string& jpeg_path,
                                                                        const SqueezeLimits& limits = {});
    // (new HTML, number of groups); (none, -1) on failure; (unchanged HTML, 0) without images.
    std::pair<std::optional<std::string>, int> merge_1688_detail_html_stitch_groups(const std::string& html,
                                                                                     int batch_size = 3);
    static std::vector<ImgSegment> _extract_ordered_img_segments(const std::string& html);
    static std::vector<std::string> _referer_candidates_for_image_url(const std::string& url);
    static http::Headers _build_download_headers(const std::string& referer);

    std::optional<std::string> create_grid_from_urls(const std::vector<std::string>& urls, bool upload = true);
    void clean_cache(int keep_recent = 10);

    // ---- treatments ----
    QImage add_watermark(const QImage& image, const std::string& text, const std::string& position = "bottom-right",
                         QColor color = QColor(255, 255, 255), double opacity = 0.7, int font_size = 30,
                         const std::string& font_weight = "normal") const;
    QImage add_digital_rain(const QImage& image, double density = 0.1, double opacity = 0.3, int min_size = 8,
                            int max_size = 20) const;
    QImage apply_light_transforms(const QImage& image, const LightTransformRanges& ranges = {}) const;
    QImage add_invisible_markers(const QImage& image, bool edge_dots = true, bool hidden_mark = true,
                                 MarkerTrace* trace = nullptr) const;
    QImage add_random_noise(const QImage& image, double intensity = 0.5) const;
    QImage unify_image_to_canvas(const QImage& image, int target_w, int target_h,
                                 QColor background = QColor(255, 255, 255), const std::string& fit = "contain") const;
    QImage apply_png_border_overlay(const QImage& image, const std::string& border_path) const;
    bool save_image_with_random_compression(const QImage& image, const std::filesystem::path& output_path,
                                            std::pair<int, int> quality_range = {90, 95},
                                            std::optional<bool> optimize = std::nullopt) const;

    // The per-image pipeline: canvas, background removal, anti-duplicate, watermark, frame.
    // Fails as a whole -> the source reopened; a null image when even that fails (reason in
    // *error).
    QImage process_image(const std::string& image_path, const Json& watermark_config = nullptr,
                         bool remove_bg = false, std::optional<QColor> bg_color = std::nullopt,
                         bool random_bg = false, const Json& deduplication_config = nullptr,
                         const Json& unify_size_config = nullptr, std::string* error = nullptr) const;
    // One path per input, in order: processed_<i>_<name> in the cache, or the source path when
    // that image could not be processed or written. Images are processed side by side on a few
    // threads; each draws its random values from its own source, seeded in input order from
    // rng(), so a seeded run gives the same files whatever the scheduling.
    std::vector<std::string> process_images_batch(const std::vector<std::string>& image_paths,
                                                  const Json& watermark_config = nullptr,
                                                  const Json& deduplication_config = nullptr,
                                                  const Json& unify_size_config = nullptr);
    // The background parameters are accepted and have no effect.
    std::optional<std::string> create_grid_image_enhanced(
        const std::vector<std::string>& images, const std::optional<std::filesystem::path>& output_path = std::nullopt,
        bool upload = true, const Json& watermark_config = nullptr, bool remove_bg = false,
        std::optional<QColor> bg_color = std::nullopt, bool random_bg = false,
        const Json& digital_rain_config = nullptr, const Json& deduplication_config = nullptr);

    // ---- offered treatments without a caller in the listing flow ----
    QImage remove_background(const QImage& image, int threshold = 240, int edge_band = 5,
                             bool edge_test = true) const;
    QImage apply_subtle_transforms(const QImage& image, const Json& config = nullptr) const;
    QImage add_invisible_edge_markers(const QImage& image, int count = 5, int marker_size = 1) const;
    QImage add_invisible_digital_watermark(const QImage& image, const std::string& data = {}) const;
    QImage apply_anti_duplicate_processing(const QImage& image, const Json& config = nullptr) const;
    std::optional<std::string> process_image_with_anti_duplicate(
        const std::string& image_path, const Json& config = nullptr,
        const std::optional<std::filesystem::path>& output_path = std::nullopt) const;

private:
    // Anti-duplicate treatments of a deduplication_config (same order and switches as the pipeline).
    QImage apply_deduplication(const QImage& image, const Json& dedup, ImageRandom& r) const;
    QImage process_image_with(const std::string& image_path, const Json& watermark_config, bool remove_bg,
                              std::optional<QColor> bg_color, bool random_bg, const Json& deduplication_config,
                              const Json& unify_size_config, std::string* error, ImageRandom& r) const;
    QImage apply_watermark_config(const QImage& image, const Json& watermark_config) const;
    void paint_cross(QImage& grid) const;
    std::filesystem::path grid_file_name(const std::string& prefix, const std::vector<std::string>& paths) const;

    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
    ImageRandom* rng_ = nullptr;
    std::function<bool()> stop_check_;
};

// Installs a stop check on a processor (none: nothing happens) for the life of the scope and
// puts the previous one back at its end: a step's downloads and uploads end on its stop.
class ProcessorStopScope {
public:
    ProcessorStopScope(ImageProcessor* processor, std::function<bool()> stop) : processor_(processor) {
        if (!processor_) return;
        previous_ = processor_->stop_check();
        processor_->set_stop_check(std::move(stop));
    }
    ~ProcessorStopScope() {
        if (processor_) processor_->set_stop_check(std::move(previous_));
    }
    ProcessorStopScope(const ProcessorStopScope&) = delete;
    ProcessorStopScope& operator=(const ProcessorStopScope&) = delete;

private:
    ImageProcessor* processor_;
    std::function<bool()> previous_;
};

}  // namespace quorrel::services
