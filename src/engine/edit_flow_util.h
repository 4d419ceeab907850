#pragma once
// Small helpers shared by the edit-flow files (list click, navigation, mapping wait, edit-page
// readiness, save result). Internal to the engine.
#include "engine/automation_engine.h"
#include "engine/dynamic_value.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/webdriver.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::engine::edit_flow {

// Marks the dialogs and messages the page shows before the save button is clicked, so that the
// save-result detection never takes one of them (a notice that mentions 待发布, an earlier
// product's message) for the save's own success signal. Best effort: a page that cannot be
// read is left unmarked.
void mark_dialogs_before_save(webdriver::Session* d);

// The record's field as text ("" when absent or null).
inline std::string field_text(const Json& rec, const char* key) {
    if (!rec.is_object()) return "";
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return "";
    return value::text(*it);
}

// The record's field as a number: absent/null/blank -> none; unreadable -> none with *bad set.
inline std::optional<double> field_number(const Json& rec, const char* key, bool* bad = nullptr) {
    if (bad) *bad = false;
    if (!rec.is_object()) return std::nullopt;
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return std::nullopt;
    if (it->is_string() && text::trim(it->get<std::string>()).empty()) return std::nullopt;
    auto n = value::to_number(*it);
    if (!n || !std::isfinite(*n)) {
        if (bad) *bad = true;
        return std::nullopt;
    }
    return n;
}

inline bool flag(const Json& rec, const char* key) {
    if (!rec.is_object()) return false;
    auto it = rec.find(key);
    return it != rec.end() && value::truthy(*it);
}

// Seconds without trailing zeros: 8 -> "8", 2.5 -> "2.5".
inline std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    std::string t = buf;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// "%.0f" of a number.
inline std::string whole_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", s);
    return buf;
}

inline int tab_count(webdriver::Session* d) {
    if (d == nullptr) return 0;
    auto h = d->window_handles();
    return h ? static_cast<int>(h->size()) : 0;
}

// Makes the newest tab current; false when that fails.
inline bool switch_to_newest_tab(webdriver::Session* d) {
    if (d == nullptr) return false;
    auto h = d->window_handles();
    if (!h || h->empty()) return false;
    return static_cast<bool>(d->switch_to_window(h->back()));
}

// Any element of the XPath that the browser reports displayed (errors: none).
inline bool any_displayed(webdriver::Session* d, const std::string& xpath) {
    if (d == nullptr) return false;
    auto found = d->find_all(webdriver::By::xpath(xpath));
    if (!found) return false;
    for (const auto& el : *found) {
        auto shown = el.displayed();
        if (shown && *shown) return true;
    }
    return false;
}

inline std::string current_url_text(webdriver::Session* d) {
    if (d == nullptr) return "";
    auto u = d->current_url();
    return u ? *u : "";
}

inline bool url_is_modify_category(webdriver::Session* d) {
    return text::to_lower(current_url_text(d)).find("modifycategory") != std::string::npos;
}

// An error that means the current tab is gone.
inline bool is_window_loss(const std::string& error_text) {
    const std::string t = text::to_lower(error_text);
    return t.find("no such window") != std::string::npos || t.find("target window already closed") != std::string::npos;
}

}  // namespace quorrel::engine::edit_flow
