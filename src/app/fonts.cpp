/*
 * Chooses one UI font family for the process and maps missing candidate names onto it. The choice
 * is cached under g_mutex, and the substitution step builds on that cached result.
 */
#include "app/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <mutex>
#include <optional>

namespace quorrel::app {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_family;

std::vector<std::string> installed_families() {
    std::vector<std::string> out;
    // The font database needs a GUI application; the empty list makes the picker take the
    // fallback.
    if (!QGuiApplication::instance()) return out;
    for (const QString& f : QFontDatabase::families()) out.push_back(f.toStdString());
    return out;
}
}  // namespace

std::string pick_ui_font_family(const std::vector<std::string>& installed) {
    // Preference decides, not installed order: with SimHei listed before Microsoft YaHei, the
    // latter is still taken.
    for (std::string_view candidate : _UI_FONT_CANDIDATES) {
        for (const std::string& family : installed) {
            if (family == candidate) return std::string(candidate);
        }
    }
    return std::string(UI_FONT_FALLBACK);
}

std::string resolve_ui_font_family() {
    std::lock_guard lock(g_mutex);
    if (!g_family) g_family = pick_ui_font_family(installed_families());
    return *g_family;
}

void install_ui_font_substitutes() {
    const std::string family = resolve_ui_font_family();
    const auto installed = installed_families();
    for (std::string_view candidate : _UI_FONT_CANDIDATES) {
        // Skipped even when it is the uninstalled fallback, so a family is not substituted by
        // itself.
        if (candidate == family) continue;
        bool present = false;
        for (const auto& f : installed) present = present || f == candidate;
        if (!present) {
            QFont::insertSubstitution(QString::fromUtf8(candidate.data(), static_cast<int>(candidate.size())),
                                      QString::fromStdString(family));
        }
    }
}

void forget_ui_font_family() {
    std::lock_guard lock(g_mutex);
    g_family.reset();
}

}  // namespace quorrel::app
