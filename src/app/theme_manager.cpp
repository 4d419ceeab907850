/*
 * Holds the colour presets as JSON objects and turns a theme into what the widgets show. A theme
 * is fetched as a copy by id, boost_theme_contrast can add keys it lacks, and contrast_style_sheet
 * writes its colours into one style sheet for a widget and everything below it. Colour lookups
 * take a fallback, so an incomplete theme still gives a full sheet. The check boxes made here
 * carry a mark by which sync_ui_checkbutton_colors later finds and recolours them.
 */
#include "app/theme_manager.h"

#include "app/qt_text.h"

#include "app/settings_binding.h"
#include "app/ui_scale.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace quorrel::app {

namespace {

// Rows of the preset table: key, then the value of each of the seven plain presets in the order
// neo, tech_dark, default, black, pixel, transparent, starry ("" = the key is absent).
struct Row {
    const char* key;
    std::array<const char*, 7> values;
};

// build_presets pairs this list with the columns of kColourRows by index, so a new preset needs
// its id here and a value at the same place in every row.
constexpr std::array<const char*, 7> kPlainIds = {"neo", "tech_dark", "default", "black", "pixel", "transparent", "starry"};

// clang-format off
constexpr Row kColourRows[] = {
    {"bg",               {"#0f1419", "#05080c", "#E8E8E8", "#0D0D0D", "#1A0A2E", "#0D0D0D", "#0A0A2E"}},
    {"bg_dark",          {"#151b24", "#0c1218", "#FFFFFF", "#1A1A1A", "#2D1B4E", "#1A1A1A", "#12124A"}},
    {"field_bg",         {"#1e2630", "#141c26", "#FFFFFF", "#2A2A2A", "#3D2B5E", "#2A2A2A", "#1A1A4A"}},
    {"button_bg",        {"#2d3748", "#1e2a36", "#D8D8D8", "#333333", "#4A3560", "#404040", "#252560"}},
    {"success_btn_bg",   {"#0891b2", "#0891b2", "#2E7D32", "#2E7D32", "#6A1B9A", "#2E7D32", "#1565C0"}},
    {"success_btn_fg",   {"#ecfeff", "#ecfeff", "#FFFFFF", "#E8F5E9", "#E1BEE7", "#E8F5E9", "#B3E5FC"}},
    {"text",             {"#c9d1d9", "#c9d1d9", "#111111", "#E0E0E0", "#E8D5FF", "#E0E0E0", "#E8F4FF"}},
    {"primary",          {"#22d3ee", "#22d3ee", "#1565C0", "#00D9FF", "#FF00FF", "#00D9FF", "#7DF9FF"}},
    {"log_bg",           {"#0a0e12", "#080c10", "#1A1A1A", "#0A0A0A", "#0D0618", "#0A0A0A", "#050518"}},
    {"log_fg",           {"#8b949e", "#8b949e", "#E8E8E8", "#B0B0B0", "#00FF00", "#B0B0B0", "#B8D4FF"}},
    {"log_info",         {"#22d3ee", "#22d3ee", "#4EC9B0", "#00D9FF", "#00FF00", "#00D9FF", "#7DF9FF"}},
    {"log_warning",      {"#fbbf24", "#fbbf24", "#FFB86C", "#FFB800", "#FFFF00", "#FFB800", "#FFD700"}},
    {"log_error",        {"#f87171", "#f87171", "#FF6B6B", "#FF4757", "#FF0040", "#FF4757", "#FF6B8A"}},
    {"log_success",      {"#34d399", "#34d399", "#50FA7B", "#00FF88", "#00FF80", "#00FF88", "#98FB98"}},
    {"float_bg",         {"#0a0e12", "#060a0f", "#0A0E27", "#050505", "#0D0618", "#050505", "#050518"}},
    {"float_title_bg",   {"#121820", "#0e141c", "#0D1B2A", "#0D0D0D", "#1A0A2E", "#0D0D0D", "#0A0A2E"}},
    {"float_accent",     {"#22d3ee", "#22d3ee", "#00D9FF", "#00D9FF", "#FF00FF", "#00D9FF", "#7DF9FF"}},
    {"float_log_bg",     {"#05080c", "#040608", "#000000", "#000000", "#050208", "#000000", "#020210"}},
    {"float_log_fg",     {"#5eead4", "#5eead4", "#00FF88", "#00FF88", "#00FF00", "#00FF88", "#98FB98"}},
    {"float_btn_bg",     {"#1a2332", "#152028", "#1A1F3A", "#1A1A1A", "#2D1B4E", "#1A1A1A", "#12124A"}},
    {"float_close_fg",   {"#f87171", "#f87171", "#FF6B6B", "#FF4757", "#FF0040", "#FF4757", "#FF6B8A"}},
    {"use_bg_image",     {"no", "no", "no", "no", "no", "no", "no"}},
    {"use_transparentcolor", {"no", "no", "no", "no", "no", "no", "no"}},
    {"header_bg",        {"#06080c", "#0e141c", "#0D47A1", "", "", "", ""}},
    {"header_fg",        {"#f0f6fc", "#f0f6fc", "#FFFFFF", "", "", "", ""}},
    {"header_muted",     {"#7d8590", "#7d8590", "#E3F2FD", "", "", "", ""}},
    {"header_accent",    {"#22d3ee", "#22d3ee", "#90CAF9", "", "", "", ""}},
    {"tab_selected",     {"#1a2634", "#152028", "#FFFFFF", "", "", "", ""}},
    {"tab_unselected",   {"#121820", "#0e141c", "#BBDEFB", "", "", "", ""}},
    {"tab_fg_selected",  {"#e6edf3", "#e6edf3", "#0D47A1", "", "", "", ""}},
    {"tab_fg_unselected",{"#8b949e", "#8b949e", "#263238", "", "", "", ""}},
    {"use_animated_bg",  {"no", "yes", "", "", "", "", ""}},
    {"header_border",    {"", "#3d6a78", "", "", "", "", ""}},
    {"border",           {"", "", "#9E9E9E", "", "", "", ""}},
    {"field_border",     {"", "", "#757575", "", "", "", ""}},
    {"frame_border_alpha", {"", "", "0.05", "", "", "", ""}},
};
// clang-format on

Json cell(std::string_view key, std::string_view value) {
    // The table holds only text; flags become real booleans and frame_border_alpha a number,
    // everything else stays text. A "0.05" cell is stored as the number 0.05.
    if (value == "yes") return true;
    if (value == "no") return false;
    if (key == "frame_border_alpha") return std::stod(std::string(value));
    return std::string(value);
}

std::vector<std::pair<std::string, Theme>> build_presets() {
    std::vector<std::pair<std::string, Theme>> out;
    for (size_t i = 0; i < kPlainIds.size(); ++i) {
        Theme t = Json::object();
        for (const Row& row : kColourRows) {
            std::string_view v = row.values[i];
            // An empty cell adds no key, which leaves room for the defaults of
            // boost_theme_contrast and the fallbacks of theme_color.
            if (!v.empty()) t[row.key] = cell(row.key, v);
        }
        out.emplace_back(kPlainIds[i], std::move(t));
    }
    const Theme& plain_default = out[2].second;
    // The two picture themes set neither bg, text nor border, so lookups of those use the caller's
    // fallback. Their use_bg_image flag keeps them out of selectable_theme_ids and makes
    // boost_theme_contrast return them unchanged.
    for (const char* id : {"custom", "acg"}) {
        Theme t = Json::object();
        t["bg_dark"] = "#F5F5F5";
        t["log_bg"] = "#1E1E1E";
        t["log_fg"] = "#D4D4D4";
        t["log_info"] = "#4EC9B0";
        t["log_warning"] = "#FFB86C";
        t["log_error"] = "#FF6B6B";
        t["log_success"] = "#50FA7B";
        for (const char* key : {"float_bg", "float_title_bg", "float_accent", "float_log_bg", "float_log_fg",
                                "float_btn_bg", "float_close_fg"}) {
            t[key] = plain_default[key];
        }
        t["use_bg_image"] = true;
        t["use_transparentcolor"] = false;
        t["bg_image_path"] = "";
        out.emplace_back(id, std::move(t));
    }
    return out;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Reads "#rrggbb" or "#rgb", with or without the '#'. An empty text gives black, while another
// length or a part that strtol cannot read to its end gives nullopt, which blend_colors also turns
// into black. "#0af" becomes "00aaff" and so 0, 170, 255.
std::optional<Rgb> parse_hex(std::string_view hex) {
    std::string h(hex);
    if (!h.empty() && h[0] == '#') h.erase(0, 1);
    if (h.empty()) return Rgb{};
    if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
    if (h.size() != 6) return std::nullopt;
    Rgb out;
    int* channels[3] = {&out.r, &out.g, &out.b};
    for (int i = 0; i < 3; ++i) {
        const std::string part = h.substr(static_cast<size_t>(i) * 2, 2);
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 16);
        if (!end || *end != '\0') return std::nullopt;
        *channels[i] = static_cast<int>(v);
    }
    return out;
}

using qt_text::q;

// A style sheet's font wins over one set with setFont, so the rule repeats what ui_font chose.
// QFont reports a pixel size of -1 for a font sized in points, so this relies on ui_font setting
// pixels.
QString font_rule(int size, bool bold) {
    const QFont f = ui_font(size, bold);
    QString rule = QStringLiteral("font-family: \"%1\"; font-size: %2px;").arg(f.family()).arg(f.pixelSize());
    rule += bold ? QStringLiteral(" font-weight: bold;") : QStringLiteral(" font-weight: normal;");
    return rule;
}

}  // namespace

const std::vector<std::pair<std::string, Theme>>& PRESET_THEMES() {
    // Built at the first call and shared afterwards; initialising a local static is thread-safe.
    static const auto presets = build_presets();
    return presets;
}

std::vector<std::string> selectable_theme_ids() {
    std::vector<std::string> out;
    for (const auto& [id, theme] : PRESET_THEMES()) {
        if (!theme_flag(theme, "use_bg_image")) out.push_back(id);
    }
    return out;
}

Theme get_theme_colors(std::string_view theme_id, const std::string& bg_image_path) {
    const auto& presets = PRESET_THEMES();
    auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.first == theme_id; });
    if (it == presets.end()) {
        // An unknown id falls back to the default theme. The result is used unchecked, so
        // DEFAULT_THEME_ID must be the id of a preset.
        it = std::find_if(presets.begin(), presets.end(), [](const auto& p) { return p.first == DEFAULT_THEME_ID; });
    }
    // Changes go to a copy, because the presets are shared by all callers.
    Theme copy = it->second;
    if ((it->first == "custom" || it->first == "acg") && !bg_image_path.empty()) {
        std::error_code ec;
        // With the error_code overload a path that cannot be checked counts as missing instead of
        // throwing; the preset's empty bg_image_path then stays.
        if (std::filesystem::exists(std::filesystem::u8path(bg_image_path), ec)) {
            copy["bg_image_path"] = bg_image_path;
            copy["use_bg_image"] = true;
        }
    }
    return copy;
}

// Judges by the red channel alone, with 0x60 (96) as the last dark value: "#E8E8E8" has 232 and is
// light, "#0f1419" has 15 and is dark. Text that is too short or not hexadecimal there counts as
// light.
bool is_light_color(std::string_view hex) {
    std::string h(hex);
    if (!h.empty() && h[0] == '#') h.erase(0, 1);
    if (h.size() < 2) return true;
    const std::string red = h.substr(0, 2);
    char* end = nullptr;
    const long v = std::strtol(red.c_str(), &end, 16);
    // strtol would also accept a leading space or sign, hence the check of the first character.
    if (!end || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(red[0]))) return true;
    return v > 0x60;
}

// A theme without bg passes an empty text and so counts as light.
bool is_light_theme(const Theme& theme) { return is_light_color(theme_color(theme, "bg", "")); }

std::string theme_color(const Theme& theme, std::string_view key, std::string_view fallback) {
    if (theme.is_object()) {
        auto it = theme.find(std::string(key));
        // A value of another type is treated like a missing key.
        if (it != theme.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

bool theme_flag(const Theme& theme, std::string_view key) {
    if (!theme.is_object()) return false;
    auto it = theme.find(std::string(key));
    return it != theme.end() && json::truthy(*it);
}

// Adds keys the theme lacks and never replaces one that is there. "default" already has the whole
// light set and comes back equal; "black" gets border "#5A5A5A", field_border "#666666" and
// frame_border_alpha 0.08.
Theme boost_theme_contrast(const Theme& theme) {
    if (!theme.is_object() || theme_flag(theme, "use_bg_image")) return theme;
    Theme out = theme;
    auto fill = [&](const char* key, Json value) {
        if (!out.contains(key)) out[key] = std::move(value);
    };
    if (is_light_theme(theme)) {
        fill("text", "#111111");
        fill("bg_dark", "#FFFFFF");
        fill("field_bg", "#FFFFFF");
        fill("border", "#9E9E9E");
        fill("field_border", "#757575");
        fill("button_bg", "#D8D8D8");
        fill("tab_fg_unselected", "#263238");
        fill("frame_border_alpha", 0.05);
    } else {
        fill("text", "#F0F0F0");
        fill("border", "#5A5A5A");
        fill("field_border", "#666666");
        fill("frame_border_alpha", 0.08);
    }
    return out;
}

std::string theme_panel_color(const Theme& theme) {
    return theme_color(theme, "bg_dark", theme_color(theme, "bg", "#FFFFFF"));
}

std::string blend_colors(std::string_view overlay, std::string_view background, double alpha) {
    // std::clamp passes NaN through, so NaN and infinities are turned into 0 first, which leaves
    // the plain background.
    const double a = std::clamp(std::isfinite(alpha) ? alpha : 0.0, 0.0, 1.0);
    const Rgb o = parse_hex(overlay).value_or(Rgb{});
    const Rgb b = parse_hex(background).value_or(Rgb{});
    // Each channel is the weighted mean, rounded down. White over "#1A1A1A" at 0.08 gives 255 *
    // 0.08 + 26 * 0.92 = 44.32, so 44 and "#2c2c2c".
    auto mix = [&](int ov, int bv) { return static_cast<int>(std::floor(ov * a + bv * (1.0 - a))); };
    char buf[8];
    std::snprintf(buf, sizeof(buf), "#%02x%02x%02x", mix(o.r, b.r), mix(o.g, b.g), mix(o.b, b.b));
    return buf;
}

// A frame_border given by the theme wins. Otherwise the panel colour is shifted slightly toward
// the opposite brightness: black at 0.05 over a "#FFFFFF" panel gives "#f2f2f2".
std::string label_frame_border_color(const Theme& theme) {
    const std::string fixed = theme_color(theme, "frame_border", "");
    if (!fixed.empty()) return fixed;
    const std::string tc = theme_panel_color(theme);
    const std::string overlay = is_light_color(tc) ? "#000000" : "#FFFFFF";
    double alpha = 0.05;
    if (theme.is_object() && theme.contains("frame_border_alpha")) {
        const Json& v = theme["frame_border_alpha"];
        if (v.is_number()) alpha = v.get<double>();
        else if (v.is_string()) {
            try {
                // A number written as text is accepted too; stod throws on text it cannot read,
                // and alpha then stays 0.05. blend_colors limits the range.
                alpha = std::stod(v.get<std::string>());
            } catch (...) {
            }
        }
    }
    return blend_colors(overlay, tc, alpha);
}

std::string pick_ttk_theme() {
    try {
        // Without a QApplication the cast gives null and the result is an empty text.
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            // Setting a style polishes every widget again: while the application still has the
            // Fusion style set here, a later call keeps it. With an application style sheet Qt
            // reports the sheet's style, which wraps the style set (its child), in its place.
            static QPointer<QStyle> fusion_set;
            const auto in_effect = [app] {
                return fusion_set && (app->style() == fusion_set || fusion_set->parent() == app->style());
            };
            if (!in_effect()) {
                if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
                    // The application takes ownership of the style, so only a QPointer is kept,
                    // which turns null when the style is deleted.
                    app->setStyle(fusion);
                    fusion_set = fusion;
                }
            }
            // Asks the remembered style for its name, since app->style() may be the wrapper of the
            // style sheet.
            if (in_effect()) return fusion_set->name().toStdString();
            return app->style() ? app->style()->name().toStdString() : std::string();
        }
    } catch (...) {
    }
    return {};
}

QString startup_style_sheet() {
    return QStringLiteral("QPushButton[ttkStyle=\"Success.TButton\"] { background-color: #4CAF50; color: #FFFFFF; }\n");
}

// Qt applies a type rule to subclasses as well, so the QFrame rule also matches QLabel; of equally
// specific rules the later one wins, which is why the QLabel rule has to come after it. Rules with
// a ttkStyle property are more specific and win over the plain ones.
QString contrast_style_sheet(const Theme& theme) {
    const QString tc = q(theme_panel_color(theme));
    const QString text = q(theme_color(theme, "text", "#111111"));
    const QString field = q(theme_color(theme, "field_bg", "#FFFFFF"));
    const QString button = q(theme_color(theme, "button_bg", "#D8D8D8"));
    const QString border = q(theme_color(theme, "border", "#9E9E9E"));
    const QString field_border = q(theme_color(theme, "field_border", theme_color(theme, "border", "#9E9E9E")));
    const QString primary = q(theme_color(theme, "primary", "#1565C0"));
    const QString frame_border = q(label_frame_border_color(theme));
    const QString f9 = font_rule(9, false);
    const QString f9b = font_rule(9, true);

    QString s;
    s += QStringLiteral("QFrame { background-color: %1; }\n").arg(tc);
    // The first arg fills %1 and %2 in one pass; each further arg takes the lowest marker left, so
    // the calls must follow the order of the numbers. The top margin makes room for the title,
    // which the next rule places in the margin.
    s += QStringLiteral("QGroupBox { background-color: %1; border: 1px solid %2; margin-top: %3px; padding-top: %4px; }\n")
             .arg(tc, frame_border)
             .arg(scale_px(8))
             .arg(scale_px(4));
    s += QStringLiteral("QGroupBox::title { subcontrol-origin: margin; left: %1px; padding: 0 %2px; background-color: %3; color: %4; %5 }\n")
             .arg(scale_px(8))
             .arg(scale_px(2))
             .arg(tc, primary, f9b);
    s += QStringLiteral("QGroupBox { color: %1; %2 }\n").arg(primary, f9b);
    s += QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px outset %3; padding: %4px %5px; %6 }\n")
             .arg(button, text, border)
             .arg(scale_px(3))
             .arg(scale_px(8))
             .arg(f9);
    s += QStringLiteral("QPushButton:hover { background-color: %1; }\n").arg(border);
    s += QStringLiteral("QPushButton:pressed { background-color: %1; border-style: inset; }\n").arg(field_border);
    s += QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; selection-background-color: %4; %5 }\n")
             .arg(field, text, field_border, primary, f9);
    s += QStringLiteral("QComboBox { background-color: %1; color: %2; border: 1px solid %3; padding: 1px %4px; %5 }\n")
             .arg(field, text, field_border)
             .arg(scale_px(4))
             .arg(f9);
    s += QStringLiteral("QComboBox QAbstractItemView { background-color: %1; color: %2; selection-background-color: %3; }\n")
             .arg(field, text, primary);
    s += QStringLiteral("QRadioButton, QCheckBox, QLabel { background-color: %1; color: %2; %3 }\n").arg(tc, text, f9);
    s += QStringLiteral("QCheckBox[ttkStyle=\"Bold.TCheckbutton\"] { background-color: %1; color: %2; %3 }\n")
             .arg(tc, text, f9b);
    s += QStringLiteral("QFrame[ttkStyle=\"Separator\"] { background-color: %1; color: %1; border: none; max-height: 1px; }\n")
             .arg(border);
    return s;
}

void apply_ttk_contrast_style(QWidget* target, const Theme& theme) {
    if (!target) return;
    try {
        // Replaces the sheet the widget had; the new one also applies to its children.
        target->setStyleSheet(contrast_style_sheet(theme));
    } catch (...) {
    }
}

QCheckBox* ui_checkbutton(QWidget* parent, const std::string& text, const SettingVarPtr& var,
                          std::function<void()> command, const UiCheckOptions& options) {
    auto* box = new QCheckBox(QString::fromStdString(text), parent);
    const bool bold = options.bold || options.style == "Bold.TCheckbutton";
    box->setFont(ui_font(9, bold));
    // The mark that sync_ui_checkbutton_colors looks for; boxes without it keep their palette.
    box->setProperty(UI_CHECK_PROPERTY, true);
    if (!options.style.empty()) box->setProperty("ttkStyle", QString::fromStdString(options.style));
    box->setContentsMargins(scale_px(2), 0, scale_px(2), 0);
    // The box is reached with Tab, and a click does not take the focus from another widget.
    box->setFocusPolicy(Qt::TabFocus);
    if (var) bind_check_box(box, var);
    // clicked is not emitted by setChecked, so a change made that way does not run the command.
    // With the box as context the connection ends with it.
    if (command) QObject::connect(box, &QCheckBox::clicked, box, [command](bool) { command(); });
    // pack is preferred when both layouts are given; with neither, the box has only its parent and
    // the caller must place it.
    if (options.pack) {
        options.pack->addWidget(box, 0, Qt::AlignLeft);
    } else if (options.grid) {
        options.grid->addWidget(box, options.row, options.column, options.row_span, options.column_span,
                                Qt::AlignLeft);
    }
    return box;
}

void sync_ui_checkbutton_colors(QWidget* root, const std::string& background, const std::string& text) {
    if (!root) return;
    try {
        const QColor bg(q(background));
        const QColor fg(q(text));
        for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
            if (!box->property(UI_CHECK_PROPERTY).toBool()) continue;
            QPalette pal = box->palette();
            // The Disabled group is left out, so disabled boxes keep their own colours.
            for (auto group : {QPalette::Active, QPalette::Inactive}) {
                pal.setColor(group, QPalette::Window, bg);
                pal.setColor(group, QPalette::Button, bg);
                pal.setColor(group, QPalette::WindowText, fg);
                pal.setColor(group, QPalette::Text, fg);
                pal.setColor(group, QPalette::Base, QColor(QStringLiteral("#FFFFFF")));
            }
            box->setPalette(pal);
            // Makes Qt fill the box's area with the Window colour set above.
            box->setAutoFillBackground(true);
        }
    } catch (...) {
    }
}

}  // namespace quorrel::app
