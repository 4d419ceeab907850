#include "services/image_fonts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>

#include <map>
#include <mutex>
#include <optional>

namespace quorrel::services {
namespace {

// The extra names work one way: a wanted "Regular" also accepts "Book", the name DejaVu Sans gives
// its regular face, or "Normal", while "Bold" matches only itself.
bool style_matches(const QString& have, const std::string& want) {
    const QString w = QString::fromStdString(want);
    if (have.compare(w, Qt::CaseInsensitive) == 0) return true;
    if (w.compare("Regular", Qt::CaseInsensitive) == 0)
        return have.compare("Book", Qt::CaseInsensitive) == 0 || have.compare("Normal", Qt::CaseInsensitive) == 0;
    return false;
}

// Installed (family, style) with the style's spelling in the font database; none when absent.
std::optional<std::pair<std::string, std::string>> installed(const std::string& family, const std::string& style) {
    static std::mutex mu;
    static std::map<std::pair<std::string, std::string>, std::optional<std::pair<std::string, std::string>>> cache;
    std::lock_guard<std::mutex> lock(mu);
    const auto key = std::make_pair(family, style);
    // A cached empty value is an answer too, so an absent font is not searched for again, and one
    // installed later goes unnoticed until a restart.
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::optional<std::pair<std::string, std::string>> found;
    const QString fam = QString::fromStdString(family);
    if (QFontDatabase::families().contains(fam, Qt::CaseInsensitive)) {
        for (const QString& s : QFontDatabase::styles(fam)) {
            if (style_matches(s, style)) {
                // Keeps the database's spelling of the style, because font() passes it back to
                // QFontDatabase: a wanted "Regular" may come back as "Book".
                found = std::make_pair(family, s.toStdString());
                break;
            }
        }
    }
    cache[key] = found;
    return found;
}

}  // namespace

QFont FontChoice::font(int pixel_size) const {
    QFont f;
    if (!is_default) {
        f = QFontDatabase::font(QString::fromStdString(family), QString::fromStdString(style), 12);
        f.setFamily(QString::fromStdString(family));
    }
    // This replaces the 12 point size given above. Qt rejects pixel sizes below 1, hence the
    // floor.
    f.setPixelSize(std::max(1, pixel_size));
    f.setKerning(true);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

std::string FontChoice::label() const {
    if (is_default) return "default font";
    return logical_name + " (" + family + " " + style + ")";
}

const TreatmentFonts& default_treatment_fonts() {
    static const TreatmentFonts fonts = [] {
        const std::pair<std::string, std::string> liberation_bold{"Liberation Sans", "Bold"};
        const std::pair<std::string, std::string> dejavu_bold{"DejaVu Sans", "Bold"};
        const std::pair<std::string, std::string> liberation{"Liberation Sans", "Regular"};
        const std::pair<std::string, std::string> dejavu{"DejaVu Sans", "Regular"};
        const FontRole bare_arial{"arial.ttf", {liberation, dejavu}};
        TreatmentFonts f;
        // The order decides: without the CJK font but with Liberation Sans Bold installed, the
        // second role wins and the logical name is that of arialbd.ttf.
        f.watermark_bold = {{"C:/Windows/Fonts/msyhbd.ttc", {{"Noto Sans CJK SC", "Bold"}}},
                            {"C:/Windows/Fonts/arialbd.ttf", {liberation_bold, dejavu_bold}},
                            {"C:/Windows/Fonts/simhei.ttf", {{"Noto Sans CJK SC", "Bold"}}},
                            bare_arial};
        f.watermark_normal = {{"C:/Windows/Fonts/msyh.ttc", {{"Noto Sans CJK SC", "Regular"}}},
                              {"C:/Windows/Fonts/arial.ttf", {liberation, dejavu}},
                              {"C:/Windows/Fonts/simsun.ttc", {{"Noto Serif CJK SC", "Regular"}}},
                              bare_arial};
        f.digital_rain = {{"C:/Windows/Fonts/consola.ttf", {{"DejaVu Sans Mono", "Regular"}, {"Noto Sans Mono", "Regular"}}},
                          {"C:/Windows/Fonts/msyh.ttc", {{"Noto Sans CJK SC", "Regular"}}},
                          bare_arial};
        return f;
    }();
    return fonts;
}

bool text_rendering_available() {
    // The cast gives null both when there is no application and when it is a plain
    // QCoreApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

FontChoice pick_font(const std::vector<FontRole>& roles) {
    FontChoice choice;
    if (!text_rendering_available()) return choice;
    for (const auto& role : roles) {
        for (const auto& [family, style] : role.stand_ins) {
            if (auto hit = installed(family, style)) {
                choice.is_default = false;
                choice.logical_name = role.logical_name;
                choice.family = hit->first;
                choice.style = hit->second;
                return choice;
            }
        }
    }
    return choice;
}

}  // namespace quorrel::services
