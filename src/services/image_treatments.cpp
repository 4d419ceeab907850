/*
 * Applies the pixel work of the picture treatments: text layers, small colour and geometry
 * changes, markers, noise, canvas fitting, frames and background removal. Text treatments paint on
 * a transparent premultiplied layer and composite it onto an RGB picture, while the others edit
 * pixel rows directly. The public treatments with a catch block log a failure and hand back the
 * picture they were given (the canvas step its RGB form), so a chain of them goes on; background
 * removal and feathering let exceptions through. Random values come from the ImageRandom passed
 * in, so adding, dropping or reordering a draw changes the later ones of a seeded run.
 */
#include "services/image_treatments.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_io.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

constexpr int kMargin = 10;

// v div 2 rounded towards minus infinity.
inline int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
inline uchar clamp_byte(int v) { return static_cast<uchar>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Float to byte as the blend of the original tool does it: clipped, then truncated.
inline uchar blend_byte(double t) { return t <= 0.0 ? 0 : t >= 255.0 ? 255 : static_cast<uchar>(t); }
// Luma of the usual grey conversion (ITU-R 601-2, fixed point, rounded).
inline int luma(int r, int g, int b) { return (r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16; }

std::string num(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// Brings a picture to the layout of three or four bytes per pixel that the light transforms step
// through. A palette picture becomes RGBA only when it has an alpha channel; grey becomes RGB.
QImage rgb_or_rgba_copy(const QImage& image) {
    switch (pixel_mode(image)) {
        case PixelMode::RGB:
        case PixelMode::RGBA: return checked_copy(image);
        case PixelMode::P: return image.hasAlphaChannel() ? to_rgba(image) : to_rgb(image);
        case PixelMode::L: return to_rgb(image);
    }
    return to_rgb(image);
}

// Throws instead of returning a flag, so that the catch block of the calling treatment logs the
// reason and returns the picture as it came.
void require_text_rendering() {
    if (!text_rendering_available()) throw std::runtime_error("text drawing needs a QGuiApplication in this process");
}

// Ascent of the font as the text line's top-to-baseline distance.
double ascent_of(const QFont& font) { return QFontMetricsF(font).ascent(); }

}  // namespace

// ---------------------------------------------------------------- watermark

QPoint watermark_origin(std::string_view position, int W, int H, int w, int h) {
    // An unknown position falls through to bottom-right: with W = 800 and w = 200, x is 800 - 200
    // - 10 = 590. Text larger than the picture gives a negative origin; centred, 801 on 800 gives
    // floor_half(-1) = -1, where plain division would give 0.
    if (position == "top-left") return {kMargin, kMargin};
    if (position == "top-right") return {W - w - kMargin, kMargin};
    if (position == "bottom-left") return {kMargin, H - h - kMargin};
    if (position == "center") return {floor_half(W - w), floor_half(H - h)};
    return {W - w - kMargin, H - h - kMargin};
}

// Width of the outline that stands in for a bold face. It is 0 when bold is not asked for or when
// the font's name already marks a heavy face; the default font has no such name check and is
// outlined whenever bold is wanted.
int watermark_outline_width(const FontChoice& font, bool bold, int font_size) {
    if (!bold) return 0;
    if (!font.is_default) {
        const std::string name = text::to_lower(font.logical_name);
        for (const char* mark : {"bd", "bold", "hei"})
            if (name.find(mark) != std::string::npos) return 0;
    }
    // Integer division: size 90 gives 3, and sizes below 60 give 1.
    return std::max(1, font_size / 30);
}

std::optional<WatermarkPlan> plan_watermark(int W, int H, const std::string& text, std::string_view position,
                                            int font_size, std::string_view weight, const TreatmentFonts& fonts,
                                            std::string* error) {
    // Here the reason goes to *error, which may be null, and nothing is thrown; add_watermark
    // turns it into an exception of its own.
    if (!text_rendering_available()) {
        if (error) *error = "text drawing needs a QGuiApplication in this process";
        return std::nullopt;
    }
    const bool bold = weight == "bold";
    WatermarkPlan plan;
    plan.font_size = font_size;
    plan.font = pick_font(bold ? fonts.watermark_bold : fonts.watermark_normal);
    plan.outline_width = watermark_outline_width(plan.font, bold, font_size);
    const QFont font = plan.font.font(font_size);
    QPainterPath path;
    // addText places the baseline at the given point, so starting at the ascent puts the top of
    // the text line at y = 0.
    path.addText(QPointF(0, ascent_of(font)), font, QString::fromStdString(text));
    // Text without ink, such as an empty string, gives an empty path; the box fields then keep
    // their initial values.
    if (!path.isEmpty()) {
        const QRectF bb = path.boundingRect();
        // Left and top are rounded down, right and bottom up, so that the whole-pixel box holds
        // all the ink: 1.4 to 20.2 becomes 1 to 21, width 20.
        plan.bbox_left = static_cast<int>(std::floor(bb.left()));
        plan.bbox_top = static_cast<int>(std::floor(bb.top()));
        plan.width = static_cast<int>(std::ceil(bb.right())) - plan.bbox_left;
        plan.height = static_cast<int>(std::ceil(bb.bottom())) - plan.bbox_top;
    }
    // Only the size of the box decides the origin. bbox_left and bbox_top stay offsets of the ink
    // from that origin, and add_watermark adds them when it places its layer.
    const QPoint o = watermark_origin(position, W, H, plan.width, plan.height);
    plan.x = o.x();
    plan.y = o.y();
    return plan;
}

QImage add_watermark(const QImage& image, const std::string& text, std::string_view position, QColor color,
                     double opacity, int font_size, std::string_view weight, const TreatmentFonts& fonts) {
    try {
        const int W = image.width(), H = image.height();
        std::string why;
        auto plan = plan_watermark(W, H, text, position, font_size, weight, fonts, &why);
        if (!plan) throw std::runtime_error(why);
        if (plan->font.is_default) {
            diag::warning("⚠️ 无法加载TrueType字体，使用默认字体（大小可能不一致），图片尺寸: " + std::to_string(W) +
                          "x" + std::to_string(H));
        } else {
            diag::info("✅ 水印字体加载成功: " + plan->font.label() + ", 大小: " + std::to_string(font_size) +
                       ", 图片尺寸: " + std::to_string(W) + "x" + std::to_string(H));
        }
        QImage out = to_rgb(image);
        // Empty text still gives the RGB form of the picture, not the input itself.
        if (text.empty()) return out;

        const QFont font = plan->font.font(font_size);
        // Must be built exactly as in plan_watermark: the layer's area comes from the box measured
        // there, and a different path would be cut off.
        QPainterPath path;
        path.addText(QPointF(0, ascent_of(font)), font, QString::fromStdString(text));
        // Only the text's box (plus the outline) of the transparent layer can hold ink.
        const int pad = plan->outline_width + 3;
        // The outline reaches outline_width pixels beyond the glyphs; the 3 pixels on top of that
        // leave room for smoothed edges.
        QRect box(plan->x + plan->bbox_left - pad, plan->y + plan->bbox_top - pad, plan->width + 2 * pad,
                  plan->height + 2 * pad);
        // Text partly outside the picture is cut here; text wholly outside leaves an empty box and
        // nothing to draw.
        box = box.intersected(QRect(0, 0, W, H));
        if (box.isEmpty()) return out;

        QImage layer = new_image(box.width(), box.height(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The painter lives in its own block so that painting has ended before composite_layer
            // reads the layer.
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing, true);
            // Later ink replaces earlier ink (weighted by coverage), as on a pasted layer.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            // Moves from picture to layer coordinates: with plan->x = 590 and box.x() = 586 the
            // text starts 4 pixels into the layer.
            p.translate(plan->x - box.x(), plan->y - box.y());
            p.setPen(Qt::NoPen);
            const int r = color.red(), g = color.green(), b = color.blue();
            if (plan->outline_width > 0) {
                QPainterPathStroker stroker;
                // The stroke is centred on the glyph edge, so half of it falls inside; doubling
                // the width gives outline_width pixels outside.
                stroker.setWidth(2.0 * plan->outline_width);
                stroker.setJoinStyle(Qt::RoundJoin);
                stroker.setCapStyle(Qt::RoundCap);
                // The outline has 80% of the text's alpha: opacity 0.7 gives 142 here and 178 for
                // the fill. It is painted first so that the fill replaces its inner half.
                p.fillPath(stroker.createStroke(path), QColor(r, g, b, static_cast<int>(255 * opacity * 0.8)));
            }
            p.fillPath(path, QColor(r, g, b, static_cast<int>(255 * opacity)));
        }
        composite_layer(out, layer, box.x(), box.y());
        return out;
    } catch (const std::exception& e) {
        diag::error(std::string("添加水印异常: ") + e.what());
        return image;
    }
}

// ---------------------------------------------------------------- digital rain

int digital_rain_count(int W, int H, double density) {
    // W is widened to double before the multiplication, which keeps large pictures from
    // overflowing int. 1000x1000 at density 0.1 gives 500 characters; at that density the minimum
    // of 200 holds up to 400,000 pixels.
    return std::max(200, static_cast<int>(static_cast<double>(W) * H * density / 200.0));
}

int digital_rain_alpha(double opacity) {
    // Anything below 0.3 is replaced by 0.5, not raised to 0.3: 0.2 gives alpha 127, while 0.3
    // gives 76.
    if (opacity < 0.3) opacity = 0.5;
    return static_cast<int>(255 * opacity);
}

QImage add_digital_rain(const QImage& image, double density, double opacity, int min_size, int max_size,
                        ImageRandom& rng, const TreatmentFonts& fonts) {
    try {
        require_text_rendering();
        const int W = image.width(), H = image.height();
        const int n = digital_rain_count(W, H, density);
        diag::info("添加数字雨: " + std::to_string(n) + " 个字符, 尺寸 " + std::to_string(W) + "x" +
                   std::to_string(H) + ", 密度 " + num(density) + ", 透明度 " + num(opacity));
        const int alpha = digital_rain_alpha(opacity);
        static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        const FontChoice choice = pick_font(fonts.digital_rain);
        // Font and ascent are kept per size, since hundreds of characters share a few sizes and
        // the metrics need computing only once for each.
        std::map<int, std::pair<QFont, double>> by_size;

        QImage layer = new_image(W, H, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter p(&layer);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            // A later character replaces the ink under it instead of blending, so overlaps do not
            // build up beyond the chosen alpha.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            for (int i = 0; i < n; ++i) {
                // The draws stand in separate statements to fix their order: x, y, character,
                // size, palette, then red, green, blue. Passing them as arguments of one call
                // would leave the order to the compiler.
                const int x = rng.uniform_int(0, W - 1);
                const int y = rng.uniform_int(0, H - 1);
                // Index 35 is the last letter; the terminating zero at 36 is never drawn.
                const char ch = kChars[rng.uniform_int(0, 35)];
                // A max_size below min_size makes every character min_size.
                const int size = rng.uniform_int(min_size, std::max(min_size, max_size));
                int r, g, b;
                switch (rng.uniform_int(0, 2)) {
                    case 0:  // green
                        r = rng.uniform_int(0, 50), g = rng.uniform_int(200, 255), b = rng.uniform_int(0, 50);
                        break;
                    case 1:  // blue
                        r = rng.uniform_int(0, 50), g = rng.uniform_int(100, 200), b = rng.uniform_int(200, 255);
                        break;
                    default:  // light
                        r = rng.uniform_int(200, 255), g = rng.uniform_int(200, 255), b = rng.uniform_int(200, 255);
                        break;
                }
                auto it = by_size.find(size);
                if (it == by_size.end()) {
                    QFont f = choice.font(size);
                    it = by_size.emplace(size, std::make_pair(f, ascent_of(f))).first;
                }
                p.setFont(it->second.first);
                p.setPen(QColor(r, g, b, alpha));
                // drawText takes the baseline, so the ascent is added to make y the top of the
                // character. Characters that start near the right or bottom edge are cut by the
                // layer.
                p.drawText(QPointF(x, y + it->second.second), QString(QChar(ch)));
            }
        }
        QImage out = to_rgb(image);
        composite_layer(out, layer, 0, 0);
        return out;
    } catch (const std::exception& e) {
        diag::error(std::string("添加数字雨异常: ") + e.what());
        return image;
    }
}

// ---------------------------------------------------------------- light transforms

QImage rotate_nearest(const QImage& image, double degrees, bool keep_alpha) {
    const QImage src = keep_alpha ? to_rgba(image) : to_rgb(image);
    const int bpp = keep_alpha ? 4 : 3;
    const int w = src.width(), h = src.height();
    QImage out = new_image(w, h, keep_alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // The loop walks the output and asks where each pixel came from, which leaves no holes; hence
    // the negated angle. Positive degrees turn the picture counter-clockwise.
    const double t = -degrees * M_PI / 180.0;
    // Rounding to 15 decimals makes right angles exact: the cosine of 90 degrees becomes 0 instead
    // of a tiny remainder that could shift a pixel.
    const double a = std::round(std::cos(t) * 1e15) / 1e15, b = std::round(std::sin(t) * 1e15) / 1e15;
    const double d = -b, e = a;
    const double cx = w / 2.0, cy = h / 2.0;
    // c and f are chosen so that the picture's centre maps onto itself.
    const double c = a * -cx + b * -cy + cx;
    const double f = d * -cx + e * -cy + cy;
    for (int y = 0; y < h; ++y) {
        uchar* o = out.scanLine(y);
        // Coordinates are taken at pixel centres; truncating the mapped value then gives the
        // source pixel that contains it.
        const double yc = y + 0.5;
        for (int x = 0; x < w; ++x, o += bpp) {
            const double xc = x + 0.5;
            const double xin = a * xc + b * yc + c;
            const double yin = d * xc + e * yc + f;
            // A cast truncates towards zero, so -0.4 would pass as column 0; negatives are
            // therefore sorted out first.
            const int ix = xin < 0.0 ? -1 : static_cast<int>(xin);
            const int iy = yin < 0.0 ? -1 : static_cast<int>(yin);
            if (ix < 0 || iy < 0 || ix >= w || iy >= h) {
                // Corners with no source pixel become white, and fully transparent when alpha is
                // kept.
                o[0] = o[1] = o[2] = 255;
                if (keep_alpha) o[3] = 0;
            } else {
                std::memcpy(o, src.constScanLine(iy) + ix * bpp, bpp);
            }
        }
    }
    return out;
}

QImage rotate_keep_size(const QImage& image, double degrees) { return rotate_nearest(image, degrees, false); }

// Applies brightness, contrast, saturation, rotation and scale in that order, each on the result
// of the one before, and keeps the picture's size. A step whose range has two equal ends is
// skipped and draws nothing, even if that shared value is not neutral.
QImage apply_light_transforms(const QImage& image, const LightTransformRanges& ranges, ImageRandom& rng) {
    try {
        QImage img = rgb_or_rgba_copy(image);
        const int bpp = img.format() == QImage::Format_RGBA8888 ? 4 : 3;
        // Sends the three colour bytes through a table and leaves an alpha byte alone.
        auto map_all = [&](const std::array<uchar, 256>& lut) {
            for (int y = 0; y < img.height(); ++y) {
                uchar* p = img.scanLine(y);
                for (int x = 0; x < img.width(); ++x, p += bpp) {
                    p[0] = lut[p[0]];
                    p[1] = lut[p[1]];
                    p[2] = lut[p[2]];
                }
            }
        };
        if (ranges.brightness.first != ranges.brightness.second) {
            // The draw is an offset from 1: 0.05 gives f = 1.05, taking 201 to 211 (truncated) and
            // 250 to 255 (clipped).
            const double f = 1.0 + rng.uniform(ranges.brightness.first, ranges.brightness.second);
            std::array<uchar, 256> lut{};
            for (int v = 0; v < 256; ++v) lut[v] = blend_byte(v * f);
            map_all(lut);
        }
        if (ranges.contrast.first != ranges.contrast.second) {
            const double f = 1.0 + rng.uniform(ranges.contrast.first, ranges.contrast.second);
            double sum = 0;
            for (int y = 0; y < img.height(); ++y) {
                const uchar* p = img.constScanLine(y);
                for (int x = 0; x < img.width(); ++x, p += bpp) sum += luma(p[0], p[1], p[2]);
            }
            const double mean = sum / (static_cast<double>(img.width()) * img.height());
            // The pivot is the mean luma of the picture as brightness has left it, rounded to a
            // whole number.
            const int m = static_cast<int>(mean + 0.5);
            std::array<uchar, 256> lut{};
            // Moves values away from the mean for f above 1 and towards it below. With m = 120 and
            // f = 1.25, 200 becomes 220 and 40 becomes 20.
            for (int v = 0; v < 256; ++v) lut[v] = blend_byte(m + f * (v - m));
            map_all(lut);
        }
        if (ranges.saturation.first != ranges.saturation.second) {
            const double f = 1.0 + rng.uniform(ranges.saturation.first, ranges.saturation.second);
            for (int y = 0; y < img.height(); ++y) {
                uchar* p = img.scanLine(y);
                for (int x = 0; x < img.width(); ++x, p += bpp) {
                    // A table cannot serve here, as each result depends on all three channels. The
                    // grey value has to be taken before the first channel is overwritten.
                    const int g = luma(p[0], p[1], p[2]);
                    p[0] = blend_byte(g + f * (p[0] - g));
                    p[1] = blend_byte(g + f * (p[1] - g));
                    p[2] = blend_byte(g + f * (p[2] - g));
                }
            }
        }
        if (ranges.rotation.first != ranges.rotation.second) {
            const double angle = rng.uniform(ranges.rotation.first, ranges.rotation.second);
            // Rotation returns three bytes per pixel even when img had four. bpp is stale from
            // here on, so map_all and the other byte loops must stay above this step.
            if (std::abs(angle) > 0.01) img = rotate_keep_size(img, angle);
        }
        if (ranges.scale.first != ranges.scale.second) {
            // Unlike the draws above, this is the factor itself, so a range for slight changes
            // lies around 1, not around 0.
            const double s = rng.uniform(ranges.scale.first, ranges.scale.second);
            if (std::abs(s - 1.0) > 0.001) {
                const int W = img.width(), H = img.height();
                const int nw = std::max(1, static_cast<int>(W * s)), nh = std::max(1, static_cast<int>(H * s));
                QImage scaled = resize_lanczos(img, nw, nh);
                // A smaller picture is centred on white: W = 1000 with s = 0.75 gives 750 and a
                // 125-pixel margin on each side. A larger one is cut back from the middle, so both
                // branches end at W x H.
                if (s < 1.0) {
                    QImage canvas = rgb_canvas(W, H, QColor(255, 255, 255));
                    paste(canvas, to_rgb(scaled), (W - nw) / 2, (H - nh) / 2);
                    img = canvas;
                } else {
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

// ---------------------------------------------------------------- invisible markers

std::vector<QPoint> hidden_mark_positions(int W, int H) {
    // Takes every second pixel of every second row, leaving out a tenth at each edge, until 32 are
    // found. On 100x100 they all lie in row 10, from x = 10 to 72; a small picture holds fewer,
    // 8x8 only 16. The order matters, since a position's index is its bit number.
    std::vector<QPoint> out;
    for (int y = H / 10; y < H - H / 10 && out.size() < 32; y += 2)
        for (int x = W / 10; x < W - W / 10 && out.size() < 32; x += 2) out.emplace_back(x, y);
    return out;
}

// Works on an RGB copy and, when trace is given, records what was drawn so that the marks can be
// checked afterwards.
QImage add_invisible_markers(const QImage& image, bool edge_dots, bool hidden_mark, ImageRandom& rng,
                             MarkerTrace* trace) {
    try {
        QImage img = checked_copy(to_rgb(image));
        const int W = img.width(), H = img.height();
        if (edge_dots) {
            const int count = rng.uniform_int(5, 15);
            for (int i = 0; i < count; ++i) {
                int x = 0, y = 0;
                switch (rng.uniform_int(0, 3)) {
                    case 0:  // top
                        // The upper bounds shrink with the picture, so that one or two pixels of
                        // height still give a valid row; the other three sides are bounded
                        // likewise.
                        x = rng.uniform_int(0, W - 1), y = rng.uniform_int(0, std::min(2, H - 1));
                        break;
                    case 1:  // bottom
                        x = rng.uniform_int(0, W - 1), y = rng.uniform_int(std::max(0, H - 2), H - 1);
                        break;
                    case 2:  // left
                        x = rng.uniform_int(0, std::min(2, W - 1)), y = rng.uniform_int(0, H - 1);
                        break;
                    default:  // right
                        x = rng.uniform_int(std::max(0, W - 2), W - 1), y = rng.uniform_int(0, H - 1);
                        break;
                }
                // Braces evaluate their items from left to right, which fixes the order of the
                // three draws. The dot holds the shift as drawn, which may be 0 and may be cut at
                // 0 or 255 when applied.
                EdgeDot dot{x, y, rng.uniform_int(-2, 2), rng.uniform_int(-2, 2), rng.uniform_int(-2, 2)};
                uchar* p = img.scanLine(y) + x * 3;
                p[0] = clamp_byte(p[0] + dot.dr);
                p[1] = clamp_byte(p[1] + dot.dg);
                p[2] = clamp_byte(p[2] + dot.db);
                if (trace) trace->dots.push_back(dot);
            }
        }
        // Written after the dots: on a small picture a dot can land on one of these positions, and
        // the bit must have the last word.
        if (hidden_mark) {
            const std::uint32_t mark = rng.next_u32();
            const auto cells = hidden_mark_positions(W, H);
            for (size_t i = 0; i < cells.size(); ++i) {
                // The highest bit goes first: position 0 takes bit 31. The limit of 32 positions
                // keeps the shift from going negative.
                const int bit = (mark >> (31 - i)) & 1;
                uchar* p = img.scanLine(cells[i].y()) + cells[i].x() * 3;
                // Only the lowest bit of red is replaced, so the value moves by 1 at most: with
                // bit 1, 200 becomes 201 and 201 stays.
                p[0] = static_cast<uchar>((p[0] & 0xFE) | bit);
            }
            if (trace) trace->mark = mark;
        }
        return img;
    } catch (const std::exception& e) {
        diag::error(std::string("添加不可见标记异常: ") + e.what());
        return image;
    }
}

// ---------------------------------------------------------------- noise

QImage add_random_noise(const QImage& image, double intensity, ImageRandom& rng) {
    try {
        QImage img = checked_copy(to_rgb(image));
        // Written as a negation so that NaN ends here as well. No value is drawn in this case.
        if (!(intensity > 0.0)) return img;
        // A single draw from rng seeds the fast generator, so its lock is taken once and its
        // sequence advances by one step whatever the picture's size.
        FastRandom fr(rng.next_u64());
        const bool always = intensity >= 1.0;
        // The share of bytes to touch, scaled to 32 bits: 0.5 gives 2147483648, which half of the
        // upper words fall below. From 1.0 upwards the comparison is bypassed.
        const std::uint64_t threshold = always ? 0 : static_cast<std::uint64_t>(intensity * 4294967296.0);
        // Counts colour bytes, not the row's stride, since rows may end in padding.
        const int n = img.width() * 3;
        for (int y = 0; y < img.height(); ++y) {
            uchar* p = img.scanLine(y);
            for (int i = 0; i < n; ++i) {
                // The upper 32 bits decide whether the byte is touched and the lower 32 by how
                // much, so the two choices stay independent.
                const std::uint64_t r = fr.next();
                if (!always && (r >> 32) >= threshold) continue;
                // Maps the lower word to 0, 1 or 2 and subtracts 1; about a third of the chosen
                // bytes therefore keep their value.
                const int delta = static_cast<int>(((r & 0xFFFFFFFFull) * 3) >> 32) - 1;
                p[i] = clamp_byte(p[i] + delta);
            }
        }
        return img;
    } catch (const std::exception& e) {
        diag::error(std::string("添加随机噪声异常: ") + e.what());
        return image;
    }
}

// ---------------------------------------------------------------- canvas and frame

CanvasFit parse_canvas_fit(std::string_view fit) {
    // Latin letters match in either case. The word in the second test may stand anywhere in the
    // text, the others must be the whole of it, and anything unknown means Contain.
    const std::string f = text::to_lower(fit);
    if (f == "cover" || f == "crop" || f == "铺满裁切") return CanvasFit::Cover;
    if (f == "stretch" || f == "fill" || f.find("拉伸") != std::string::npos) return CanvasFit::Stretch;
    return CanvasFit::Contain;
}

QSize contain_size(int w, int h, int box_w, int box_h) {
    // A picture that already fits keeps its size; this function only shrinks.
    if (box_w >= w && box_h >= h) return {w, h};
    const double aspect = static_cast<double>(w) / h;
    // Of the two whole numbers around the exact side it picks the one whose aspect is nearer the
    // source's, the lower on a tie, and never less than 1.
    auto round_aspect = [](double number, auto key) {
        const double lo = std::floor(number), hi = std::ceil(number);
        const double pick = key(hi) < key(lo) ? hi : lo;
        return std::max(static_cast<int>(pick), 1);
    };
    int x = box_w, y = box_h;
    // The side that limits the fit keeps the box's length and the other is derived. 1000x333 in
    // 100x100 keeps x = 100; y is 33.3, and 33 (ratio 3.03) beats 34 (2.94) against 3.003.
    if (static_cast<double>(x) / y >= aspect) {
        x = round_aspect(y * aspect, [&](double n) { return std::abs(aspect - n / y); });
    } else {
        // A very flat picture can offer 0 as a candidate; the test avoids dividing by it, and the
        // minimum then makes it 1.
        y = round_aspect(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - x / n); });
    }
    return {x, y};
}

QImage unify_image_to_canvas(const QImage& image, int target_w, int target_h, QColor background,
                             std::string_view fit_text) {
    try {
        const int tw = std::clamp(target_w, 1, 4096), th = std::clamp(target_h, 1, 4096);
        const CanvasFit fit = parse_canvas_fit(fit_text);
        QImage img = image;
        const PixelMode mode = pixel_mode(img);
        // Grey and palette pictures go through RGBA, so that transparency of any kind is flattened
        // over the background in the next step.
        if (mode != PixelMode::RGB && mode != PixelMode::RGBA) img = to_rgba(img);
        if (pixel_mode(img) == PixelMode::RGBA) img = flatten_over(img, background);
        const int w = img.width(), h = img.height();
        // Leaves before the divisions by w and h below.
        if (w < 1 || h < 1) return img;
        if (fit == CanvasFit::Cover) {
            // The larger ratio makes both sides reach the target: 800x600 to 1000x1000 scales by
            // 1.667 to 1333x1000, and left becomes 166.
            const double scale = std::max(static_cast<double>(tw) / w, static_cast<double>(th) / h);
            const int nw = std::max(1, static_cast<int>(std::nearbyint(w * scale)));
            const int nh = std::max(1, static_cast<int>(std::nearbyint(h * scale)));
            const QImage scaled = resize_lanczos(img, nw, nh);
            const int left = std::max(0, (nw - tw) / 2), top = std::max(0, (nh - th) / 2);
            QImage canvas = rgb_canvas(tw, th, background);
            // Pasting at a negative offset does the cropping; should rounding leave a side short,
            // the background shows there.
            paste(canvas, scaled, -left, -top);
            return canvas;
        }
        if (fit == CanvasFit::Stretch) return resize_lanczos(img, tw, th);
        const QSize s = contain_size(w, h, tw, th);
        const QImage fitted = (s.width() == w && s.height() == h) ? img : resize_lanczos(img, s.width(), s.height());
        QImage canvas = rgb_canvas(tw, th, background);
        // A picture smaller than the target is centred without enlargement: 300x200 on 1000x1000
        // goes to 350, 400.
        paste(canvas, fitted, (tw - s.width()) / 2, (th - s.height()) / 2);
        return canvas;
    } catch (const std::exception& e) {
        diag::error(std::string("统一尺寸异常: ") + e.what());
        // After a failure the picture keeps its own size, so a caller cannot take the target size
        // for granted.
        return to_rgb(image);
    }
}

QImage apply_png_border_overlay(const QImage& image, const std::string& border_path) {
    try {
        std::error_code ec;
        // A missing frame file is a normal case and is not logged; the error_code form keeps the
        // check from throwing. A file that exists but cannot be opened is logged below.
        if (border_path.empty() || !fs::is_regular_file(fs::path(border_path), ec)) return image;
        if (image.width() < 1 || image.height() < 1) return image;
        std::string why;
        auto frame = open_image(border_path, &why);
        if (!frame) throw std::runtime_error(why);
        // The frame is stretched to the picture's size, whatever its own proportions.
        const QImage f = resize_lanczos(to_rgba(*frame), image.width(), image.height());
        QImage out = checked_copy(to_rgb(image));
        for (int y = 0; y < out.height(); ++y) {
            const uchar* s = f.constScanLine(y);
            uchar* d = out.scanLine(y);
            for (int x = 0; x < out.width(); ++x, s += 4, d += 3) {
                const int a = s[3];
                if (a == 0) continue;
                const int k = 255 - a;
                // Weighted mean, rounded by the 127; the weights add up to 255, so the result
                // stays in a byte. 255 over 0 at alpha 128 gives 128, and alpha 255 gives exactly
                // the frame's colour.
                d[0] = static_cast<uchar>((s[0] * a + d[0] * k + 127) / 255);
                d[1] = static_cast<uchar>((s[1] * a + d[1] * k + 127) / 255);
                d[2] = static_cast<uchar>((s[2] * a + d[2] * k + 127) / 255);
            }
        }
        return out;
    } catch (const std::exception& e) {
        diag::warning(std::string("PNG 边框叠加失败: ") + e.what());
        return image;
    }
}

// ---------------------------------------------------------------- output

bool save_image_with_random_compression(const QImage& image, const fs::path& output_path,
                                        std::pair<int, int> quality_range, std::optional<bool> optimize,
                                        ImageRandom& rng) {
    // The pair may come in either order.
    const int lo = std::min(quality_range.first, quality_range.second);
    const int hi = std::max(quality_range.first, quality_range.second);
    const int quality = rng.uniform_int(lo, hi);
    // The coin is tossed only when optimize is not given, so passing a value shifts the later
    // draws of a seeded run.
    const bool opt = optimize ? *optimize : rng.coin();
    const JpegResult r = save_jpeg(image, output_path, quality, opt);
    if (!r.ok) {
        diag::error("保存图片异常: " + r.error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- background removal

QImage remove_background(const QImage& image, int threshold, int edge_band, bool edge_test) {
    QImage img = checked_copy(to_rgba(image));
    const int W = img.width(), H = img.height();
    // Without the edge test the background is taken to be white.
    int br = 255, bg = 255, bb = 255;
    if (edge_test) {
        // At least one pixel and no wider than the picture, so that the four strips stay inside
        // it.
        const int band = std::max(1, std::min({edge_band, W, H}));
        double sr = 0, sg = 0, sb = 0, n = 0;
        auto add = [&](int x, int y) {
            const uchar* p = img.constScanLine(y) + x * 4;
            sr += p[0], sg += p[1], sb += p[2], n += 1;
        };
        // Four full-length strips are summed, so the corner squares count twice in the mean.
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < W; ++x) add(x, y);
        for (int y = H - band; y < H; ++y)
            for (int x = 0; x < W; ++x) add(x, y);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < band; ++x) add(x, y);
        for (int y = 0; y < H; ++y)
            for (int x = W - band; x < W; ++x) add(x, y);
        br = static_cast<int>(sr / n), bg = static_cast<int>(sg / n), bb = static_cast<int>(sb / n);
    }
    // The distance below is a sum over three channels, hence the factor: threshold 10 allows 30 in
    // total, be it 10 in each channel or 30 in one.
    const int limit = 3 * threshold;
    for (int y = 0; y < H; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < W; ++x, p += 4) {
            const int dist = std::abs(p[0] - br) + std::abs(p[1] - bg) + std::abs(p[2] - bb);
            // Only alpha changes. It has to be exactly 0, because feather_edges looks for that
            // value to find the cut.
            if (dist <= limit) p[3] = 0;
        }
    }
    return feather_edges(img, 2);
}

QImage feather_edges(const QImage& rgba_in, int radius) {
    // Distances are read from src and results go to out; fading in place would feed already
    // lowered alphas into the neighbours.
    const QImage src = to_rgba(rgba_in);
    QImage out = checked_copy(src);
    const int W = src.width(), H = src.height();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int a = src.constScanLine(y)[x * 4 + 3];
            if (a == 0) continue;
            // One more than the radius means that no transparent pixel is near.
            int best = radius + 1;
            for (int dy = -radius; dy <= radius; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= H) continue;
                const uchar* row = src.constScanLine(yy);
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int xx = x + dx;
                    // Positions outside the picture do not count as transparent, so a subject
                    // touching the border is not faded there.
                    if (xx < 0 || xx >= W || row[xx * 4 + 3] != 0) continue;
                    best = std::min(best, std::abs(dx) + std::abs(dy));
                }
            }
            // Distance is counted in steps along rows and columns. With the radius of 2 used by
            // remove_background, alpha 255 becomes 85 next to the cut and 170 one step further in.
            if (best <= radius) out.scanLine(y)[x * 4 + 3] = static_cast<uchar>(a * best / 3);
        }
    }
    return out;
}

}  // namespace quorrel::services
