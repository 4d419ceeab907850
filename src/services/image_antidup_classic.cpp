// The earlier anti-duplicate set of the processor (subtle transforms, edge marker squares, a
// hidden text in the lowest bits), offered for callers that still want it.
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "services/image_io.h"
#include "services/image_processor.h"

#include <cmath>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

// Only a missing or null key takes the fallback; an explicit false or 0 goes through json::truthy
// and can switch off a step that is on by default.
bool flag(const Json& cfg, std::string_view key, bool fallback) {
    const Json& v = json::get_or_null(cfg, key);
    return v.is_null() ? fallback : json::truthy(v);
}

// Accepts nothing but an array of exactly two numbers. Any other shape silently gives the
// fallback, and the order of the two ends is not checked.
Range range(const Json& cfg, std::string_view key, Range fallback) {
    const Json& v = json::get_or_null(cfg, key);
    if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
        return {v[0].get<double>(), v[1].get<double>()};
    return fallback;
}

inline uchar clamp_byte(int v) { return static_cast<uchar>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Colour changes come first, through services::apply_light_transforms, then rotation and scaling
// are done here. The result keeps the size it had before scaling. If a step throws, the error is
// logged and the untouched input is returned.
QImage ImageProcessor::apply_subtle_transforms(const QImage& image, const Json& cfg) const {
    try {
        const bool alpha = image.hasAlphaChannel();
        QImage img = alpha ? checked_copy(to_rgba(image)) : checked_copy(to_rgb(image));
        LightTransformRanges colour_only;
        colour_only.brightness = range(cfg, "brightness_range", {-0.02, 0.02});
        colour_only.contrast = range(cfg, "contrast_range", {-0.02, 0.02});
        colour_only.saturation = range(cfg, "saturation_range", {-0.02, 0.02});
        // Any range that is not (0, 0) is applied, even when both ends are equal.
        auto widen = [](Range r) { return (r.first == 0 && r.second == 0) ? r : Range{r.first, std::nextafter(r.second, 1e9)}; };
        // nextafter raises the upper end by one representable double, so (0.1, 0.1) becomes a
        // range with two distinct ends whose draws are still practically 0.1. A range of (0, 0)
        // stays as it is.
        colour_only.brightness = widen(colour_only.brightness);
        colour_only.contrast = widen(colour_only.contrast);
        colour_only.saturation = widen(colour_only.saturation);
        // Neutral rotation and scale keep the shared routine to colour; both are handled below
        // with ranges of their own.
        colour_only.rotation = {0, 0};
        colour_only.scale = {1, 1};
        img = services::apply_light_transforms(img, colour_only, rng());

        const Range rot = range(cfg, "rotation_range", {-0.5, 0.5});
        if (rot.first != 0 || rot.second != 0) {
            const double angle = rng().uniform(rot.first, rot.second);
            if (angle != 0) img = rotate_nearest(img, angle, alpha);
        }
        const Range sc = range(cfg, "scale_range", {0.999, 1.001});
        if (sc.first != 1 || sc.second != 1) {
            const double s = rng().uniform(sc.first, sc.second);
            const int W = img.width(), H = img.height();
            // Sizes are truncated and never fall below 1. A width of 800 at scale 0.999 becomes
            // 799, while at 1.001 it is 800.8 and stays 800. If neither side changes, the
            // resampling is skipped.
            const int nw = std::max(1, static_cast<int>(W * s)), nh = std::max(1, static_cast<int>(H * s));
            if (nw != W || nh != H) {
                const QImage scaled = resize_lanczos(img, nw, nh);
                if (nw <= W && nh <= H) {
                    QImage canvas = new_image(W, H, scaled.format());
                    // A smaller picture is centred on a canvas of the old size. The border is
                    // white, and fully transparent when the image has an alpha channel.
                    canvas.fill(alpha ? QColor(255, 255, 255, 0) : QColor(255, 255, 255));
                    paste(canvas, scaled, (W - nw) / 2, (H - nh) / 2);
                    img = canvas;
                } else {
                    // One factor scales both sides, so here neither side is smaller than before
                    // and the offsets are not negative. The centre is cut out at the old size.
                    img = scaled.copy((nw - W) / 2, (nh - H) / 2, W, H);
                }
            }
        }
        return img;
    } catch (const std::exception& e) {
        diag::error(std::string("应用轻微变换异常: ") + e.what());
        return image;
    }
}

QImage ImageProcessor::add_invisible_edge_markers(const QImage& image, int count, int marker_size) const {
    try {
        QImage img = image.hasAlphaChannel() ? checked_copy(to_rgba(image)) : checked_copy(to_rgb(image));
        const int bpp = img.format() == QImage::Format_RGBA8888 ? 4 : 3;
        const int W = img.width(), H = img.height();
        // The size is a radius: 0 marks one pixel, 1 a square of 3 x 3. Negative values count as
        // 0.
        const int s = std::max(0, marker_size);
        for (int i = 0; i < std::max(0, count); ++i) {
            int cx, cy;
            // Picks the side: top, bottom, left or right. The centre lies s pixels in from that
            // side, so the square just touches it, and the other coordinate is random.
            switch (rng().uniform_int(0, 3)) {
                case 0: cx = rng().uniform_int(0, W - 1), cy = std::min(s, H - 1); break;
                case 1: cx = rng().uniform_int(0, W - 1), cy = std::max(0, H - 1 - s); break;
                case 2: cx = std::min(s, W - 1), cy = rng().uniform_int(0, H - 1); break;
                default: cx = std::max(0, W - 1 - s), cy = rng().uniform_int(0, H - 1); break;
            }
            // The centre's colour is read before the fill, which overwrites the centre as well.
            // One shifted colour, at most 5 away per channel, is used for the whole square; alpha
            // is not written.
            const uchar* c = img.constScanLine(cy) + cx * bpp;
            const uchar r = clamp_byte(c[0] + rng().uniform_int(-5, 5));
            const uchar g = clamp_byte(c[1] + rng().uniform_int(-5, 5));
            const uchar b = clamp_byte(c[2] + rng().uniform_int(-5, 5));
            // The bounds are clipped to the image, since a square near a corner would otherwise
            // reach outside the pixel rows.
            for (int y = std::max(0, cy - s); y <= std::min(H - 1, cy + s); ++y)
                for (int x = std::max(0, cx - s); x <= std::min(W - 1, cx + s); ++x) {
                    uchar* p = img.scanLine(y) + x * bpp;
                    p[0] = r, p[1] = g, p[2] = b;
                }
        }
        return img;
    } catch (const std::exception& e) {
        diag::error(std::string("添加不可见标记异常: ") + e.what());
        return image;
    }
}

QImage ImageProcessor::add_invisible_digital_watermark(const QImage& image, const std::string& data_in) const {
    try {
        std::string data = data_in;
        // Without a text, 32 random hexadecimal digits are used, so two calls normally embed
        // different data.
        if (data.empty()) {
            static const char hex[] = "0123456789ABCDEF";
            for (int i = 0; i < 32; ++i) data += hex[rng().uniform_int(0, 15)];
        }
        QImage img = image.hasAlphaChannel() ? checked_copy(to_rgba(image)) : checked_copy(to_rgb(image));
        const int bpp = img.format() == QImage::Format_RGBA8888 ? 4 : 3;
        const long long pixels = static_cast<long long>(img.width()) * img.height();
        long long k = 0;
        for (unsigned char ch : data) {
            // Bits go in from the highest down, one per colour channel, with k counting them
            // across the text. "A" (01000001) puts 0, 1, 0 into red, green and blue of the first
            // pixel. 32 characters are 256 bits and reach into the 86th pixel.
            for (int bit = 7; bit >= 0; --bit, ++k) {
                const long long px = k / 3;
                // An image with too few pixels keeps the bits written so far; the rest of the text
                // is dropped without an error.
                if (px >= pixels) return img;
                uchar* p = img.scanLine(static_cast<int>(px / img.width())) + (px % img.width()) * bpp;
                // Only the lowest bit is replaced, so a channel changes by at most 1. Alpha is
                // skipped because k % 3 stays within the first three bytes.
                p[k % 3] = static_cast<uchar>((p[k % 3] & 0xFE) | ((ch >> bit) & 1));
            }
        }
        return img;
    } catch (const std::exception& e) {
        diag::error(std::string("添加不可见标记异常: ") + e.what());
        return image;
    }
}

// Each enabled step works on the result of the one before. The transforms run ahead of the markers
// and the text because rotating or resampling would alter pixels already written. Noise is the
// only step that is off by default.
QImage ImageProcessor::apply_anti_duplicate_processing(const QImage& image, const Json& cfg) const {
    QImage img = image;
    if (flag(cfg, "enable_subtle_transforms", true)) img = apply_subtle_transforms(img, cfg);
    if (flag(cfg, "enable_edge_markers", true)) {
        const Json& n = json::get_or_null(cfg, "edge_markers_count");
        const Json& s = json::get_or_null(cfg, "edge_marker_size");
        img = add_invisible_edge_markers(img, n.is_number() ? n.get<int>() : 5, s.is_number() ? s.get<int>() : 1);
    }
    if (flag(cfg, "enable_digital_watermark", true))
        img = add_invisible_digital_watermark(img, json::get_string(cfg, "watermark_data"));
    if (flag(cfg, "enable_random_noise", false))
        img = add_random_noise(img, config::parse_config_float(json::get_or_null(cfg, "noise_intensity"), 0.5));
    return img;
}

std::optional<std::string> ImageProcessor::process_image_with_anti_duplicate(
    const std::string& image_path, const Json& cfg, const std::optional<fs::path>& output_path) const {
    try {
        std::string why;
        auto opened = open_image(image_path, &why);
        if (!opened) throw std::runtime_error(why);
        // JPEG has no alpha channel, so the result is converted to RGB before either way of
        // saving.
        const QImage result = to_rgb(apply_anti_duplicate_processing(*opened, cfg));
        // Without an output path the source file itself is overwritten.
        const fs::path out = output_path ? *output_path : fs::path(image_path);
        if (flag(cfg, "enable_random_compression", true)) {
            // A missing or malformed quality range falls back to 90 to 95; a valid pair is passed
            // on as given.
            std::pair<int, int> q{90, 95};
            const Json& r = json::get_or_null(cfg, "compression_quality_range");
            if (r.is_array() && r.size() == 2 && r[0].is_number() && r[1].is_number())
                q = {r[0].get<int>(), r[1].get<int>()};
            if (!save_image_with_random_compression(result, out, q)) return std::nullopt;
        } else {
            const JpegResult saved = save_jpeg(result, out, 92, true);
            if (!saved.ok) throw std::runtime_error(saved.error);
        }
        return out.string();
    } catch (const std::exception& e) {
        diag::error(std::string("处理图片异常: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace quorrel::services
