/*
 * Lays a label out from JSON fields and paints it on a square white image that is saved as PNG.
 * layout_gpsr_label first fixes the position, caption width and wrapped lines of each row, then
 * render_gpsr_label draws those rows unchanged and adds the divided box and the symbols. Both
 * passes take their fonts from label_font, so the widths measured during layout hold when the text
 * is drawn. Measuring already needs Qt's font system, which is why the renderer checks for it
 * before it asks for a layout.
 */
#include "services/gpsr_label.h"

#include "foundation/text_util.h"
#include "services/image_fonts.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <system_error>

namespace quorrel::services {

namespace fs = std::filesystem;

namespace {

// Built on the first call and reused afterwards. It holds the same three roles as bold_roles in
// another order, with the regular face in front.
const std::vector<FontRole>& regular_roles() {
    static const std::vector<FontRole> roles = {
        {"msyh.ttc", {{"Noto Sans CJK SC", "Regular"}}},
        {"simhei.ttf", {{"Noto Sans CJK SC", "Bold"}}},
        {"msyhbd.ttc", {{"Noto Sans CJK SC", "Bold"}}},
    };
    return roles;
}

const std::vector<FontRole>& bold_roles() {
    static const std::vector<FontRole> roles = {
        {"msyhbd.ttc", {{"Noto Sans CJK SC", "Bold"}}},
        {"msyh.ttc", {{"Noto Sans CJK SC", "Regular"}}},
        {"simhei.ttf", {{"Noto Sans CJK SC", "Bold"}}},
    };
    return roles;
}

// The one source of fonts for measuring and drawing. A setting changed for only one of the two
// would make wrapped lines and caption offsets disagree with the painted text.
QFont label_font(int size, bool bold) {
    QFont f = pick_font(bold ? bold_roles() : regular_roles()).font(size);
    // Pixel size, not point size, keeps the label independent of the screen's DPI.
    f.setPixelSize(size);
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double text_width(const QFontMetricsF& fm, const QString& s) { return fm.horizontalAdvance(s); }

// Missing keys, nulls and a non-object argument all give an empty string, so a row is still laid
// out with its caption. Values that are not strings are converted by json::to_text.
std::string field(const Json& fields, const char* key) {
    if (!fields.is_object()) return {};
    const Json& v = json::get_or_null(fields, key);
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

GpsrRow make_row(int x, int y, const std::string& label, const std::string& value, int size, int width) {
    const QFont font = label_font(size, false);
    const QFontMetricsF fm(font);
    GpsrRow row;
    row.label = label;
    row.x = x;
    row.y = y;
    row.font_size = size;
    // Truncated to whole pixels: size 30 gives 40 (from 40.5) and size 26 gives 35 (from 35.1).
    row.line_height = static_cast<int>(size * 1.35);
    row.caption_width = static_cast<int>(text_width(fm, QString::fromStdString(label + " : ")));
    // The value gets what the caption leaves of the width, but at least 40 pixels, so a very wide
    // caption cannot push the wrap width to zero or below.
    row.lines = _wrap(value, std::max(40, width - row.caption_width), 2, size);
    return row;
}

void draw_text(QPainter& p, const QFont& font, double x, double y, const QString& s) {
    // (x, y) is the top of the ascender line, as the template's drawing origin.
    p.setFont(font);
    const QFontMetricsF fm(font);
    // QPainter places text by its baseline, so the ascent is added to turn the top coordinate into
    // a baseline.
    p.drawText(QPointF(x, y + fm.ascent()), s);
}

void stroke_line(QPainter& p, double x0, double y0, double x1, double y1, int width) {
    QPen pen(Qt::black);
    pen.setWidth(width);
    // A flat cap ends the stroke exactly at the given points; a square cap would lengthen it by
    // half the pen width at both ends.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(x0, y0), QPointF(x1, y1));
}

// Outline drawn inside the box, `width` pixels thick.
void outline_rect(QPainter& p, int x0, int y0, int x1, int y1, int width) {
    // Both corners belong to the box, hence the + 1: x0 = 10 and x1 = 20 cover 11 pixels. With
    // width 3 the right bar starts at 18 and fills 18 to 20.
    p.fillRect(x0, y0, x1 - x0 + 1, width, Qt::black);
    p.fillRect(x0, y1 - width + 1, x1 - x0 + 1, width, Qt::black);
    p.fillRect(x0, y0, width, y1 - y0 + 1, Qt::black);
    p.fillRect(x1 - width + 1, y0, width, y1 - y0 + 1, Qt::black);
}

void outline_ellipse(QPainter& p, double x0, double y0, double x1, double y1, int width) {
    QPen pen(Qt::black);
    pen.setWidth(width);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen stroke is centred on its path, so the ellipse is inset by half the width (1.5 for
    // width 3) to keep the stroke within the given bounds.
    const double h = width / 2.0;
    p.drawEllipse(QRectF(QPointF(x0 + h, y0 + h), QPointF(x1 - h, y1 - h)));
}

void draw_row(QPainter& p, const GpsrRow& row) {
    // Must be the same size and weight that make_row measured with, because caption_width is
    // reused here as the start of the value. A second line therefore begins under the value, not
    // under the caption.
    const QFont font = label_font(row.font_size, false);
    draw_text(p, font, row.x, row.y, QString::fromStdString(row.label + " : "));
    for (size_t i = 0; i < row.lines.size(); ++i) {
        draw_text(p, font, row.x + row.caption_width, row.y + static_cast<int>(i) * row.line_height,
                  QString::fromStdString(row.lines[i]));
    }
}

void draw_ec_rep(QPainter& p, int x, int y, int h) {
    // For h = 118 this gives w = 241 (from 241.9), and layout_gpsr_label repeats the factor to
    // place the rows beside the box. Change both together, or the rows no longer keep their gap to
    // it.
    const int w = static_cast<int>(h * 2.05);
    outline_rect(p, x, y, x + w, y + h, 3);
    stroke_line(p, x + w / 2, y, x + w / 2, y + h, 3);
    const int size = static_cast<int>(h * 0.34);
    const QFont bold = label_font(size, true);
    const QFontMetricsF fm(bold);
    const double half = w / 2.0;
    // For h = 118 the text size is 40, so the text starts 39 - 2 = 37 pixels below the top of the
    // box. The captions are centred separately in the two halves.
    const double ty = y + (h - size) / 2.0 - 2;
    const QString ec = "EC", rep = "REP";
    draw_text(p, bold, x + (half - text_width(fm, ec)) / 2.0, ty, ec);
    draw_text(p, bold, x + half + (half - text_width(fm, rep)) / 2.0, ty, rep);
}

void draw_weee(QPainter& p, int x, int y, int s) {
    // X and Y turn fractions of the side s into canvas pixels, so the whole symbol scales with s.
    // With x = 206 and s = 120, X(0.15) is 224 and X(0.85) is 308.
    auto X = [&](double f) { return x + f * s; };
    auto Y = [&](double f) { return y + f * s; };
    stroke_line(p, X(0.15), Y(0.22), X(0.85), Y(0.22), 4);
    // outline_rect works on whole pixels, so the corners are truncated: X(0.22) = 232.4 becomes
    // 232.
    outline_rect(p, static_cast<int>(X(0.22)), static_cast<int>(Y(0.28)), static_cast<int>(X(0.78)),
                 static_cast<int>(Y(0.72)), 4);
    outline_ellipse(p, X(0.28), Y(0.74), X(0.40), Y(0.88), 3);
    outline_ellipse(p, X(0.58), Y(0.74), X(0.70), Y(0.88), 3);
    stroke_line(p, X(0.12), Y(0.12), X(0.88), Y(0.92), 4);
}

void draw_dispose(QPainter& p, int x, int y, int s) {
    auto X = [&](double f) { return x + f * s; };
    auto Y = [&](double f) { return y + f * s; };
    outline_ellipse(p, X(0.08), Y(0.02), X(0.28), Y(0.22), 3);
    stroke_line(p, X(0.18), Y(0.24), X(0.18), Y(0.55), 3);
    stroke_line(p, X(0.18), Y(0.32), X(0.48), Y(0.18), 3);
    // Both lower strokes start at (0.18, 0.55), the end of the vertical stroke, so the figure
    // stays joined at any size.
    stroke_line(p, X(0.18), Y(0.55), X(0.05), Y(0.82), 3);
    stroke_line(p, X(0.18), Y(0.55), X(0.38), Y(0.82), 3);
    outline_rect(p, static_cast<int>(X(0.48)), static_cast<int>(Y(0.28)), static_cast<int>(X(0.88)),
                 static_cast<int>(Y(0.78)), 4);
    // The line on top reaches from 0.42 to 0.94 and so overhangs the box, which spans 0.48 to
    // 0.88, on both sides.
    stroke_line(p, X(0.42), Y(0.28), X(0.94), Y(0.28), 4);
}

}  // namespace

std::string _origin_on_label(const std::string& origin) {
    std::string o = text::trim(origin);
    // The default is filled in before the test below, so an empty origin also ends up as plain
    // "Made in China".
    if (o.empty()) o = "Made in China(中国)";
    if (text::contains(o, "Made in China")) return "Made in China";
    return o;
}

std::vector<std::string> _wrap(const std::string& text_in, int max_width, int max_lines, int font_size, bool bold) {
    // Line breaks are deleted, not replaced by spaces, so "ab\ncd" becomes "abcd".
    std::string t = text::replace_all(text::replace_all(text_in, "\r", ""), "\n", "");
    t = text::trim(t);
    // One empty line rather than none, so the row keeps the height of a line.
    if (t.empty()) return {""};
    const QFontMetricsF fm(label_font(font_size, bold));
    // Splitting into code points keeps a surrogate pair whole, which stepping through the
    // QString's UTF-16 units would not.
    const QList<uint> chars = QString::fromStdString(t).toUcs4();
    std::vector<QString> lines;
    QString current;
    qsizetype i = 0;
    for (; i < chars.size(); ++i) {
        const QString c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars[i]), 1);
        // The whole candidate line is measured each time. An empty line accepts its first
        // character whatever its width, so the loop always advances.
        if (!current.isEmpty() && text_width(fm, current + c) > max_width) {
            lines.push_back(current);
            current.clear();
            // Leaves i at the character that found no room, which is how the code below knows that
            // text remains. If three characters fit and two lines are allowed, "abcdefgh" stops at
            // "g" with "abc" and "def".
            if (static_cast<int>(lines.size()) >= max_lines) break;
        }
        current += c;
    }
    if (!current.isEmpty() && static_cast<int>(lines.size()) < max_lines) lines.push_back(current);
    if (i < chars.size() && !lines.empty()) {
        // Characters remain: the last line gets an ellipsis that fits.
        QString last = lines.back();
        const QString ell = QString::fromUtf8("…");
        // Drops code points until the ellipsis fits: "def" becomes "de…" if the ellipsis is as
        // wide as a letter. Should nothing fit, the ellipsis stands alone.
        while (!last.isEmpty() && text_width(fm, last + ell) > max_width) {
            QList<uint> cs = last.toUcs4();
            cs.removeLast();
            last = QString::fromUcs4(reinterpret_cast<const char32_t*>(cs.constData()), cs.size());
        }
        lines.back() = last + ell;
    }
    std::vector<std::string> out;
    for (const QString& l : lines) out.push_back(l.toStdString());
    return out;
}

GpsrLayout layout_gpsr_label(const Json& fields) {
    GpsrLayout layout;
    const int x = GPSR_MARGIN;
    const int upper_width = GPSR_CANVAS - 2 * GPSR_MARGIN;
    int y = 64;
    const std::pair<const char*, const char*> upper[] = {
        {"Product Name", "title"}, {"Model", "model"}, {"Manufacturer", "manufacturer"}, {"Address", "address"}};
    for (const auto& [label, key] : upper) {
        GpsrRow row = make_row(x, y, label, field(fields, key), 30, upper_width);
        // The height is read before the row is moved into the layout, because a moved-from row
        // need not keep its lines. One line at size 30 advances y by 40 + 18 = 58.
        y += row.height() + 18;
        layout.rows.push_back(std::move(row));
    }
    // With one-line values y is 296 here, which puts the origin row at 324 and the box at 420. A
    // wrapped value shifts everything below it by 40.
    y += 28;
    GpsrRow origin = make_row(x, y, "ManufacturingLocation", _origin_on_label(field(fields, "origin")), 30, upper_width);
    y += origin.height() + 56;
    layout.rows.push_back(std::move(origin));

    const int box_h = 118;
    const int box_w = static_cast<int>(box_h * 2.05);
    layout.box_x = x;
    layout.box_y = y;
    // The box is 241 wide, so these rows start at 56 + 241 + 28 = 325 and have 619 pixels up to
    // the right margin.
    const int rx = x + box_w + 28;
    const int rw = GPSR_CANVAS - GPSR_MARGIN - rx;
    const int step = static_cast<int>(26 * 1.45);
    // Would centre four 35-pixel rows on the box, but 140 exceeds 118, so the offset is negative
    // and is held at 0: the rows start level with the box.
    int ry = y + std::max(0, (box_h - 4 * 35) / 2);
    const std::pair<const char*, const char*> reps[] = {{"Representative", "rep_name"},
                                                        {"RepresentativeAddress", "rep_address"},
                                                        {"Tel", "rep_tel"},
                                                        {"E-mail", "rep_email"}};
    for (const auto& [label, key] : reps) {
        GpsrRow row = make_row(rx, ry, label, field(fields, key), 26, rw);
        // One line is 35 high and advances by the step of 37; two lines advance by their full 70.
        ry += std::max(step, row.height());
        layout.rows.push_back(std::move(row));
    }
    return layout;
}

std::optional<fs::path> render_gpsr_label(const Json& fields, const fs::path& out_path, std::string* error) {
    if (!text_rendering_available()) {
        if (error) *error = "text drawing needs a QGuiApplication";
        return std::nullopt;
    }
    const GpsrLayout layout = layout_gpsr_label(fields);
    QImage canvas(GPSR_CANVAS, GPSR_CANVAS, QImage::Format_RGB888);
    // A new QImage has undefined pixels, so the background must be filled before painting.
    canvas.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the image is saved.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setPen(Qt::black);
        for (const GpsrRow& row : layout.rows) draw_row(p, row);
        // The height must equal box_h in layout_gpsr_label, which placed the neighbouring rows for
        // it.
        draw_ec_rep(p, layout.box_x, layout.box_y, 118);
        const int icon_y = GPSR_CANVAS - 210;
        p.setPen(Qt::black);
        draw_text(p, label_font(78, true), GPSR_MARGIN, icon_y, "CE");
        draw_weee(p, 206, icon_y + 8, 120);
        draw_dispose(p, 356, icon_y + 8, 120);
    }
    std::error_code ec;
    // A bare file name has no parent path and needs no folder.
    if (out_path.has_parent_path() && !fs::exists(out_path.parent_path(), ec)) {
        fs::create_directories(out_path.parent_path(), ec);
        // The error code decides, not the return value: create_directories also returns false when
        // the folder already exists.
        if (ec) {
            if (error) *error = "cannot create " + out_path.parent_path().string() + ": " + ec.message();
            return std::nullopt;
        }
    }
    if (!canvas.save(QString::fromStdString(out_path.string()), "PNG")) {
        if (error) *error = "cannot write " + out_path.string();
        return std::nullopt;
    }
    return out_path;
}

}  // namespace quorrel::services
