#pragma once
// The EU GPSR label: a 1000 x 1000 px PNG after the ERP's label template 1 (100 x 100 mm):
// five product rows, the EC REP box with the EU representative's rows, the CE mark and two
// disposal pictograms. Black on white; fonts are the CJK-capable stand-ins of the Windows
// fonts the label was laid out with (image_fonts.h). Drawing text needs a QGuiApplication.
//
// Wrapped rows of the representative block move the rows below them down by their real height
// (at least 37 px), so a two-line address never overprints the "Tel" row. With one-line values
// the layout is the template's.
#include "foundation/json_util.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::services {

inline constexpr int GPSR_CANVAS = 1000;
inline constexpr int GPSR_MARGIN = 56;

// The origin as printed: empty counts as "Made in China(中国)"; anything containing
// "Made in China" prints as exactly "Made in China"; anything else trimmed.
std::string _origin_on_label(const std::string& origin);

// One text row: caption "<label> : " at (x, y), the value's lines after it.
struct GpsrRow {
    std::string label;
    std::vector<std::string> lines;  // one or two
    int x = 0;
    int y = 0;
    int font_size = 0;
    int line_height = 0;
    int caption_width = 0;
    int height() const { return line_height * static_cast<int>(lines.size()); }
};

struct GpsrLayout {
    std::vector<GpsrRow> rows;  // the five product rows, then the four representative rows
    int box_x = GPSR_MARGIN;
    int box_y = 0;
};

// Wraps the text (line breaks removed, trimmed) character by character into lines no wider
// than max_width at the pixel size, at most max_lines; an overflowing last line ends in "…".
std::vector<std::string> _wrap(const std::string& text, int max_width, int max_lines, int font_size, bool bold = false);

// Positions and lines of every row for the fields (GpsrLabelFields: title, model, manufacturer,
// address, origin, rep_name, rep_address, rep_tel, rep_email; absent keys are empty).
GpsrLayout layout_gpsr_label(const Json& fields);

// Draws the label and writes it as PNG to out_path (its folder created when missing). The path,
// or none with the reason in *error.
std::optional<std::filesystem::path> render_gpsr_label(const Json& fields, const std::filesystem::path& out_path,
                                                       std::string* error = nullptr);

}  // namespace quorrel::services
