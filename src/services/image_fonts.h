#pragma once
// Fonts of the image treatments. Each treatment names its fonts by the Windows font file it was
// designed with (its "logical name"); every logical name stands for fonts that fontconfig offers
// on this system:
//
//   msyhbd.ttc (YaHei bold)   -> Noto Sans CJK SC Bold
//   msyh.ttc   (YaHei)        -> Noto Sans CJK SC Regular
//   simhei.ttf (SimHei)       -> Noto Sans CJK SC Bold
//   simsun.ttc (SimSun)       -> Noto Serif CJK SC Regular
//   arialbd.ttf               -> Liberation Sans Bold, else DejaVu Sans Bold
//   arial.ttf (full path)     -> Liberation Sans Regular, else DejaVu Sans
//   arial.ttf (bare name)     -> Liberation Sans Regular, else DejaVu Sans (what fontconfig
//                                gives for "Arial")
//   consola.ttf (Consolas)    -> DejaVu Sans Mono, else Noto Sans Mono
//
// Rules keyed on the font file's name (the watermark's outline) read the logical name.
// Text drawing needs a QGuiApplication in the process (Qt's font database); without one the
// treatments that draw text report an error and leave the image unchanged.
#include <QFont>

#include <string>
#include <utility>
#include <vector>

namespace quorrel::services {

struct FontRole {
    std::string logical_name;  // e.g. "C:/Windows/Fonts/msyhbd.ttc" or "arial.ttf"
    // (family, style) pairs in order of preference; the first one installed serves.
    std::vector<std::pair<std::string, std::string>> stand_ins;
};

struct FontChoice {
    bool is_default = true;    // no role resolved: the toolkit's default font
    std::string logical_name;  // empty for the default font
    std::string family;
    std::string style;
    QFont font(int pixel_size) const;
    std::string label() const;  // "logical name (family style)" for the log
};

struct TreatmentFonts {
    std::vector<FontRole> watermark_bold;
    std::vector<FontRole> watermark_normal;
    std::vector<FontRole> digital_rain;
};
const TreatmentFonts& default_treatment_fonts();

// True when text can be drawn (a QGuiApplication exists).
bool text_rendering_available();
// The first role whose stand-in is installed, else the default font.
FontChoice pick_font(const std::vector<FontRole>& roles);

}  // namespace quorrel::services
