#pragma once
// The image treatments that make listing pictures differ from the supplier's: text watermark,
// digital rain, light transforms, invisible markers, noise, canvas unify, PNG frame and the
// random-quality JPEG save, plus the background removal offered for callers that want it.
//
// Each treatment works on a copy, catches its own errors (one diagnostic line) and then hands
// back its input, so a failing treatment is skipped and a pipeline goes on with the next one.
// Randomness comes from an ImageRandom (the process-wide one unless a caller passes another).
#include "services/image_fonts.h"
#include "services/image_random.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::services {

using Range = std::pair<double, double>;

// ---- Watermark ----

// Where and how a watermark text is drawn on a W x H image.
struct WatermarkPlan {
    FontChoice font;
    int font_size = 30;
    int outline_width = 0;  // 0: no outline
    int width = 0;          // bounding box of the text drawn at the origin
    int height = 0;
    int bbox_left = 0;      // that box's offset from the drawing origin
    int bbox_top = 0;
    int x = 0;              // drawing origin: top-left of the text line
    int y = 0;
};

// Drawing origin for a text box of w x h: top-left (10, 10), top-right, bottom-left,
// bottom-right (any other position), center.
QPoint watermark_origin(std::string_view position, int image_w, int image_h, int text_w, int text_h);
// Bold text gets an outline of max(1, size / 30) when the font is the default font or its
// logical file name holds none of "bd", "bold" and "hei"; otherwise (and for normal weight) 0.
int watermark_outline_width(const FontChoice& font, bool bold, int font_size);
// Chooses the font and places the text. Fails (none, reason in *error) without text rendering.
std::optional<WatermarkPlan> plan_watermark(int image_w, int image_h, const std::string& text,
                                            std::string_view position, int font_size, std::string_view weight,
                                            const TreatmentFonts& fonts = default_treatment_fonts(),
                                            std::string* error = nullptr);

QImage add_watermark(const QImage& image, const std::string& text, std::string_view position = "bottom-right",
                     QColor color = QColor(255, 255, 255), double opacity = 0.7, int font_size = 30,
                     std::string_view weight = "normal", const TreatmentFonts& fonts = default_treatment_fonts());

// ---- Digital rain ----

int digital_rain_count(int image_w, int image_h, double density);  // max(200, W*H*density/200)
int digital_rain_alpha(double opacity);                            // below 0.3 drawn at 0.5
QImage add_digital_rain(const QImage& image, double density = 0.1, double opacity = 0.3, int min_size = 8,
                        int max_size = 20, ImageRandom& rng = image_random(),
                        const TreatmentFonts& fonts = default_treatment_fonts());

// ---- Anti-duplicate treatments ----

struct LightTransformRanges {
    Range brightness{-0.02, 0.02};
    Range contrast{-0.02, 0.02};
    Range saturation{-0.02, 0.02};
    Range rotation{-0.5, 0.5};  // degrees
    Range scale{0.999, 1.001};
};
QImage apply_light_transforms(const QImage& image, const LightTransformRanges& ranges = {},
                              ImageRandom& rng = image_random());
// Turns an image counter-clockwise about its centre (nearest neighbour, same size, uncovered
// corners opaque white); the result is RGB.
QImage rotate_keep_size(const QImage& image, double degrees);
// The same turn; with keep_alpha the result is RGBA and the uncovered corners are transparent.
QImage rotate_nearest(const QImage& image, double degrees, bool keep_alpha);

struct EdgeDot {
    int x = 0, y = 0;
    int dr = 0, dg = 0, db = 0;
};
// What add_invisible_markers drew, for callers that want to know.
struct MarkerTrace {
    std::vector<EdgeDot> dots;
    std::optional<std::uint32_t> mark;
};
// The pixels that carry the 32 bits of the hidden mark, most significant bit first.
std::vector<QPoint> hidden_mark_positions(int image_w, int image_h);
QImage add_invisible_markers(const QImage& image, bool edge_dots = true, bool hidden_mark = true,
                             ImageRandom& rng = image_random(), MarkerTrace* trace = nullptr);

QImage add_random_noise(const QImage& image, double intensity = 0.5, ImageRandom& rng = image_random());

// ---- Canvas and frame ----

enum class CanvasFit { Contain, Cover, Stretch };
// "cover", "crop", "铺满裁切" -> cover; "stretch", "fill" or any text holding "拉伸" -> stretch;
// anything else -> contain.
CanvasFit parse_canvas_fit(std::string_view fit);
// Size of an image shrunk (never enlarged) to fit the box with its aspect kept.
QSize contain_size(int w, int h, int box_w, int box_h);
QImage unify_image_to_canvas(const QImage& image, int target_w, int target_h,
                             QColor background = QColor(255, 255, 255), std::string_view fit = "contain");
QImage apply_png_border_overlay(const QImage& image, const std::string& border_path);

// ---- Output ----

// JPEG at a quality drawn from the range (both ends included); Huffman optimisation as given,
// else on or off with equal chance. False (logged) when the file cannot be written, e.g. for an
// image with alpha.
bool save_image_with_random_compression(const QImage& image, const std::filesystem::path& output_path,
                                        std::pair<int, int> quality_range = {90, 95},
                                        std::optional<bool> optimize = std::nullopt,
                                        ImageRandom& rng = image_random());

// ---- Background removal ----

// Makes the background transparent: its colour is the mean of a band along the four edges
// (white without the edge test); pixels whose summed |R|+|G|+|B| distance from it is at most
// 3 x threshold become transparent; the edge is then feathered over 2 pixels. RGBA result.
QImage remove_background(const QImage& image, int threshold = 240, int edge_band = 5, bool edge_test = true);
// A visible pixel with a fully transparent pixel at |dx| + |dy| = d <= radius keeps alpha * d / 3.
QImage feather_edges(const QImage& rgba, int radius = 2);

}  // namespace quorrel::services
