// ImageProcessor: construction, the treatments' settings records, the per-image pipeline, its
// batch form and the enhanced four-cell grid.
#include "services/image_processor.h"

#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_io.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

// A treatment is off unless its record is an object with a truthy "enabled"; null or a missing
// record therefore switches it off without an error.
bool is_enabled(const Json& cfg) { return cfg.is_object() && json::truthy(json::get_or_null(cfg, "enabled")); }

// An explicit null counts as missing, so the readers below give their fallback for both.
bool has(const Json& cfg, std::string_view key) {
    return cfg.is_object() && !json::get_or_null(cfg, key).is_null();
}

bool flag(const Json& cfg, std::string_view key, bool fallback) {
    return has(cfg, key) ? json::truthy(json::get_or_null(cfg, key)) : fallback;
}

double number(const Json& cfg, std::string_view key, double fallback) {
    return has(cfg, key) ? config::parse_config_float(json::get_or_null(cfg, key), fallback) : fallback;
}

int integer(const Json& cfg, std::string_view key, int fallback) {
    const double v = number(cfg, key, fallback);
    // The bound keeps the cast within the range of int, and NaN or infinity gives the fallback
    // too. The cast drops the fraction: 30.9 becomes 30.
    if (!std::isfinite(v) || std::abs(v) > 1e9) return fallback;
    return static_cast<int>(v);
}

std::string text_of(const Json& cfg, std::string_view key, const std::string& fallback) {
    if (!has(cfg, key)) return fallback;
    const Json& v = json::get_or_null(cfg, key);
    return v.is_string() ? v.get<std::string>() : json::to_text(v);
}

// Takes a list of at least three numbers or a colour text that QColor understands. List values are
// cut to whole numbers and clamped, so [300, -5, 12.9] gives (255, 0, 12); one element that is not
// a number rejects the whole list.
QColor colour(const Json& cfg, std::string_view key, QColor fallback) {
    const Json& v = json::get_or_null(cfg, key);
    if (v.is_array() && v.size() >= 3) {
        int c[3];
        for (int i = 0; i < 3; ++i) {
            if (!v[i].is_number()) return fallback;
            c[i] = std::clamp(static_cast<int>(v[i].get<double>()), 0, 255);
        }
        return QColor(c[0], c[1], c[2]);
    }
    if (v.is_string()) {
        QColor named(QString::fromStdString(text::trim(v.get<std::string>())));
        if (named.isValid()) return named;
    }
    return fallback;
}

// The list must hold exactly two numbers, which are passed on in the order given; any other shape
// keeps the fallback.
Range range(const Json& cfg, std::string_view key, Range fallback) {
    const Json& v = json::get_or_null(cfg, key);
    if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
        return {v[0].get<double>(), v[1].get<double>()};
    return fallback;
}

}  // namespace

ImageProcessor::ImageProcessor(const std::string& cache_dir_name, std::optional<Json> imagebed_config, ClientDeps deps)
    : http_(deps.http_or_default()), sleeper_(deps.sleeper_or_default()) {
    // Comes first so that the image library is set up before a method of this object can decode a
    // picture.
    ensure_vips();
    // Made absolute once, so a later change of the working folder does not move the cache.
    // create_directories throws when the folder cannot be made, and the constructor then fails
    // with it.
    cache_dir = fs::absolute(fs::path(cache_dir_name.empty() ? "image_cache" : cache_dir_name));
    fs::create_directories(cache_dir);
    imagebed = std::make_unique<ImageBedAPI>(std::nullopt, false, std::move(imagebed_config), deps);
}

void ImageProcessor::set_imagebed_border_disabled(bool disabled) { imagebed->border_disabled = disabled; }

void ImageProcessor::set_stop_check(std::function<bool()> stop) {
    // The image bed gets its copy before the move on the next line empties stop.
    if (imagebed) imagebed->set_stop_check(stop);
    stop_check_ = std::move(stop);
}

// ---------------------------------------------------------------- treatments

QImage ImageProcessor::add_watermark(const QImage& image, const std::string& text, const std::string& position,
                                     QColor color, double opacity, int font_size, const std::string& font_weight) const {
    return services::add_watermark(image, text, position, color, opacity, font_size, font_weight, fonts);
}

QImage ImageProcessor::add_digital_rain(const QImage& image, double density, double opacity, int min_size,
                                        int max_size) const {
    return services::add_digital_rain(image, density, opacity, min_size, max_size, rng(), fonts);
}

// Draws from the processor's own rng(), as the other random wrappers here do. Code that runs on
// worker threads calls the services:: functions with a generator of its own instead.
QImage ImageProcessor::apply_light_transforms(const QImage& image, const LightTransformRanges& ranges) const {
    return services::apply_light_transforms(image, ranges, rng());
}

QImage ImageProcessor::add_invisible_markers(const QImage& image, bool edge_dots, bool hidden_mark,
                                             MarkerTrace* trace) const {
    return services::add_invisible_markers(image, edge_dots, hidden_mark, rng(), trace);
}

QImage ImageProcessor::add_random_noise(const QImage& image, double intensity) const {
    return services::add_random_noise(image, intensity, rng());
}

QImage ImageProcessor::unify_image_to_canvas(const QImage& image, int target_w, int target_h, QColor background,
                                             const std::string& fit) const {
    return services::unify_image_to_canvas(image, target_w, target_h, background, fit);
}

QImage ImageProcessor::apply_png_border_overlay(const QImage& image, const std::string& border_path) const {
    return services::apply_png_border_overlay(image, border_path);
}

bool ImageProcessor::save_image_with_random_compression(const QImage& image, const fs::path& output_path,
                                                        std::pair<int, int> quality_range,
                                                        std::optional<bool> optimize) const {
    return services::save_image_with_random_compression(image, output_path, quality_range, optimize, rng());
}

QImage ImageProcessor::remove_background(const QImage& image, int threshold, int edge_band, bool edge_test) const {
    return services::remove_background(image, threshold, edge_band, edge_test);
}

// Applies the switched-on steps in a fixed order: light transforms, markers, noise. Each step
// works on the result of the one before and draws from r, so the same seed and settings repeat the
// same sequence of draws. With no step switched on, the picture comes back as it was.
QImage ImageProcessor::apply_deduplication(const QImage& image, const Json& dedup, ImageRandom& r) const {
    QImage img = image;
    if (flag(dedup, "light_transforms", false)) {
        // The record starts with its built-in ranges, and each setting replaces its own range when
        // it is well formed; a partial configuration is therefore enough.
        LightTransformRanges ranges;
        ranges.brightness = range(dedup, "brightness_range", ranges.brightness);
        ranges.contrast = range(dedup, "contrast_range", ranges.contrast);
        ranges.saturation = range(dedup, "saturation_range", ranges.saturation);
        ranges.rotation = range(dedup, "rotation_range", ranges.rotation);
        ranges.scale = range(dedup, "scale_range", ranges.scale);
        img = services::apply_light_transforms(img, ranges, r);
    }
    // Both kinds of marker are on by default once invisible_markers is set; a configuration has to
    // switch off the one it does not want.
    if (flag(dedup, "invisible_markers", false))
        img = services::add_invisible_markers(img, flag(dedup, "edge_dots", true), flag(dedup, "digital_watermark", true), r);
    if (flag(dedup, "random_noise", false)) img = services::add_random_noise(img, number(dedup, "noise_intensity", 0.5), r);
    return img;
}

QImage ImageProcessor::apply_watermark_config(const QImage& image, const Json& wm) const {
    return add_watermark(image, text_of(wm, "text", ""), text_of(wm, "position", "bottom-right"),
                         colour(wm, "color", QColor(255, 255, 255)), number(wm, "opacity", 0.7),
                         integer(wm, "font_size", 30), text_of(wm, "font_weight", "normal"));
}

// ---------------------------------------------------------------- pipeline

QImage ImageProcessor::process_image(const std::string& image_path, const Json& watermark_config, bool remove_bg,
                                     std::optional<QColor> bg_color, bool random_bg, const Json& deduplication_config,
                                     const Json& unify_size_config, std::string* error) const {
    return process_image_with(image_path, watermark_config, remove_bg, bg_color, random_bg, deduplication_config,
                              unify_size_config, error, rng());
}

// The pipeline behind the single and the batch form; the caller supplies the generator, which lets
// each batch worker have its own. A failing treatment does not fail the call: the picture is
// opened again and returned untreated. The result is null, with `error` filled, when that second
// opening fails too.
QImage ImageProcessor::process_image_with(const std::string& image_path, const Json& watermark_config, bool remove_bg,
                                          std::optional<QColor> bg_color, bool random_bg,
                                          const Json& deduplication_config, const Json& unify_size_config,
                                          std::string* error, ImageRandom& r) const {
    std::string why;
    try {
        auto opened = open_image(image_path, &why);
        if (!opened) throw std::runtime_error(why);
        // `img` holds the decoded picture alone, so the first treatment's result replaces it
        // instead of sitting beside it: a batch runs several pictures at once.
        QImage img = std::move(*opened);
        opened.reset();
        // The canvas comes first, so the treatments after it work at the final size, and the
        // watermark's font size is measured against the canvas and not the source picture.
        if (is_enabled(unify_size_config)) {
            img = unify_image_to_canvas(img, integer(unify_size_config, "width", 1000),
                                        integer(unify_size_config, "height", 1000), QColor(255, 255, 255),
                                        text::to_lower(text_of(unify_size_config, "fit", "contain")));
        }
        if (remove_bg) {
            img = remove_background(img);
            // A random background wins over bg_color. With neither, the picture keeps whatever
            // transparency remove_background left in it.
            if (random_bg) {
                // Red and green are drawn in their own declarations because C++ does not fix the
                // order in which arguments are evaluated; with a single draw left in the call, a
                // seed gives the same colour everywhere. Channels from 200 to 255 make a light
                // tone.
                const int red = r.uniform_int(200, 255), green = r.uniform_int(200, 255);
                img = flatten_over(img, QColor(red, green, r.uniform_int(200, 255)));
            } else if (bg_color) {
                img = flatten_over(img, *bg_color);
            }
        }
        // Runs before the watermark, so the text is not itself rotated, recoloured or covered with
        // noise.
        if (is_enabled(deduplication_config)) img = apply_deduplication(img, deduplication_config, r);
        if (is_enabled(watermark_config)) img = apply_watermark_config(img, watermark_config);
        // The border is read from the size record but has its own switch: it is applied even when
        // "enabled" is off there. It comes last and so lies above the watermark.
        if (flag(unify_size_config, "border_enabled", false)) {
            const std::string border = text_of(unify_size_config, "border_path", "");
            if (!text::is_blank(border)) img = apply_png_border_overlay(img, border);
        }
        return img;
    } catch (const std::exception& e) {
        diag::error(std::string("处理图片异常: ") + e.what());
        // The untreated picture is returned without touching `error`, so the log line above is the
        // sole sign that treatments were lost. In a batch such a picture is still saved and
        // counted as done.
        auto again = open_image(image_path, &why);
        if (again) return *again;
        if (error) *error = why;
        return {};
    }
}

// Answers one path per input, in input order: the processed file, or the source path when that
// picture failed. Callers can match results by index but must compare paths to find failures.
std::vector<std::string> ImageProcessor::process_images_batch(const std::vector<std::string>& image_paths,
                                                              const Json& watermark_config,
                                                              const Json& deduplication_config,
                                                              const Json& unify_size_config) {
    const size_t n = image_paths.size();
    const std::string total = std::to_string(n);
    const bool random_quality = is_enabled(deduplication_config) && flag(deduplication_config, "random_compression", false);
    // Seeds are drawn here, before the workers start, so rng() is not shared between threads and
    // picture i gets the same seed whichever worker takes it.
    std::vector<std::uint64_t> seeds;
    for (size_t i = 0; i < n; ++i) seeds.push_back(rng().next_u64());
    std::vector<std::string> out(n);
    // char and not bool: vector<bool> packs its flags into shared words, and workers writing
    // neighbouring flags would race.
    std::vector<char> saved(n, 0);
    // Large pictures get fewer workers, so the batch's memory stays bounded.
    const unsigned workers = batch_workers_for_files(image_paths);
    parallel_for_each_index(n, [&](size_t i) {
        const std::string& src = image_paths[i];
        // Set before any work, so each way out of this body that saves nothing leaves the source
        // path as the answer.
        out[i] = src;
        try {
            diag::info("处理第 " + std::to_string(i + 1) + "/" + total + " 张图片");
            ImageRandom r(seeds[i]);
            std::string why;
            const QImage result = process_image_with(src, watermark_config, false, std::nullopt, false,
                                                     deduplication_config, unify_size_config, &why, r);
            if (result.isNull()) {
                diag::error("处理图片失败 " + src + ": " + why);
                return;
            }
            // The index keeps equal names from different folders apart: a/x.jpg and b/x.jpg become
            // processed_0_x.jpg and processed_1_x.jpg. A later batch with the same name at the
            // same index gets the same path.
            const fs::path target = cache_dir / ("processed_" + std::to_string(i) + "_" + fs::path(src).filename().string());
            bool ok;
            if (random_quality) {
                ok = services::save_image_with_random_compression(result, target, {90, 95}, std::nullopt, r);
            } else {
                const JpegResult written = save_jpeg(result, target, 90, false);
                ok = written.ok;
                if (!ok) diag::error("处理图片失败 " + src + ": " + written.error);
            }
            if (ok) {
                out[i] = target.string();
                saved[i] = 1;
            }
        } catch (const std::exception& e) {
            // Caught inside the worker's body, so one bad picture does not stop the others.
            diag::error("处理图片失败 " + src + ": " + e.what());
        }
    }, workers);
    const auto done = std::count(saved.begin(), saved.end(), 1);
    diag::info("批量处理完成: " + std::to_string(done) + "/" + total + " 张成功");
    return out;
}

// Builds the grid from the first four entries and answers its URL after a successful upload, its
// local path otherwise, or nothing on failure. A caller that asks for an upload must be ready for
// either form.
std::optional<std::string> ImageProcessor::create_grid_image_enhanced(
    const std::vector<std::string>& images, const std::optional<fs::path>& output_path, bool upload,
    const Json& watermark_config, bool /*remove_bg*/, std::optional<QColor> /*bg_color*/, bool /*random_bg*/,
    const Json& digital_rain_config, const Json& deduplication_config) {
    try {
        if (images.size() < 4) {
            diag::error("图片数量不足: " + std::to_string(images.size()) + "/4");
            return std::nullopt;
        }
        std::vector<std::string> paths;
        // Entries after the fourth do not replace a failed download: five entries with one of the
        // first four failing leave three paths, and the check below ends the call.
        for (size_t i = 0; i < 4; ++i) {
            const std::string& item = images[i];
            if (item.rfind("http://", 0) == 0 || item.rfind("https://", 0) == 0) {
                if (auto p = download_image(item)) paths.push_back(*p);
                else diag::warning("下载图片失败: " + item);
            } else {
                paths.push_back(item);
            }
        }
        if (paths.size() < 4) {
            diag::error("可用图片数量不足: " + std::to_string(paths.size()) + "/4");
            return std::nullopt;
        }
        // Order is top left, top right, bottom left, bottom right; the same index selects the
        // path, seed and shrunk picture. Cells 500 wide and 400 high start at (0,0), (500,0),
        // (0,400) and (500,400).
        const QPoint cells[4] = {{0, 0}, {single_size.width(), 0}, {0, single_size.height()}, {single_size.width(), single_size.height()}};
        std::uint64_t seeds[4];
        for (auto& seed : seeds) seed = rng().next_u64();
        QImage shrunk[4];
        const unsigned workers = batch_workers_for_files(paths);
        parallel_for_each_index(4, [&](size_t i) {
            std::string why;
            auto opened = open_image(paths[i], &why);
            // Unlike the batch, this body catches nothing itself; ending the grid cleanly relies
            // on parallel_for_each_index handing the exception to the outer catch.
            if (!opened) throw std::runtime_error("cannot identify image file '" + paths[i] + "': " + why);
            ImageRandom r(seeds[i]);
            QImage cell = to_rgb(*opened);
            // Frees the decoded picture before the treatments make further copies.
            opened.reset();
            // Treatments run at source size, before shrinking, so their pixel measures shrink too:
            // a font size of 30 on a picture 2000 wide ends up near 7.5 in a cell 500 wide.
            if (is_enabled(deduplication_config)) cell = apply_deduplication(cell, deduplication_config, r);
            if (is_enabled(watermark_config)) cell = apply_watermark_config(cell, watermark_config);
            shrunk[i] = resize_image(to_rgb(cell), single_size.width(), single_size.height());
        }, workers);
        // The canvas comes after the cells, so it is not held while the workers decode.
        QImage canvas = rgb_canvas(grid_size.width(), grid_size.height(), border_color);
        for (int i = 0; i < 4; ++i) paste(canvas, shrunk[i], cells[i].x(), cells[i].y());
        // Drawn after the pasting, which would otherwise cover it; the digital rain then falls
        // over both cells and cross.
        paint_cross(canvas);
        if (is_enabled(digital_rain_config)) {
            diag::info("在四宫格上添加数字雨效果（顶层）...");
            canvas = add_digital_rain(canvas, number(digital_rain_config, "density", 0.1),
                                      number(digital_rain_config, "opacity", 0.3), 8, 20);
        }
        const fs::path out = output_path ? *output_path : grid_file_name("grid_4_enhanced_", paths);
        if (is_enabled(deduplication_config) && flag(deduplication_config, "random_compression", false)) {
            // This failure returns at once, while a failed save_jpeg below throws so that its
            // error text reaches the log through the catch.
            if (!save_image_with_random_compression(canvas, out)) return std::nullopt;
        } else {
            const JpegResult r = save_jpeg(canvas, out, 90, true);
            if (!r.ok) throw std::runtime_error(r.error);
        }
        diag::info("增强版4宫格图片创建成功: " + out.string());
        if (!upload) return out.string();
        // A failed upload is not a failed grid: the file is already on disk, so its path is
        // returned with a warning.
        if (auto url = upload_local_image(out.string())) {
            diag::info("增强版4宫格图片上传成功: " + *url);
            return *url;
        }
        diag::warning("图床上传失败，返回本地路径");
        return out.string();
    } catch (const std::exception& e) {
        diag::error(std::string("创建增强版4宫格图片异常: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace quorrel::services
