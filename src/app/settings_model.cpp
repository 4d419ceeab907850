/*
 * Reads and writes settings by composed names of the form "<mode>__<key>" and moves values between
 * the table and the views registered for it. Lookups with an unknown mode fall back to "self", so
 * a caller gets a usable name for whatever mode text it holds. Combos and text boxes in the
 * registry are copied on request, in one direction per method: flush before the variables are
 * read, sync after they have been changed. A view that no longer exists is skipped and its setting
 * stays as it was.
 */
#include "app/settings_model.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <QComboBox>

#include <map>

namespace quorrel::app {

bool is_mode_key(std::string_view key) {
    for (auto m : MODE_KEYS) {
        if (m == key) return true;
    }
    return false;
}

std::string get_mode_label(std::string_view mode_key) {
    if (mode_key == "self") return "自营模式";
    if (mode_key == "full") return "全托管模式";
    if (mode_key == "haituo") return "海托模式";
    return std::string(mode_key);
}

// Trims, then maps old spellings to current ones: " 55以上 " gives "2KG以上" and "热门款" gives "带电". The
// current names map to themselves in the table; without those entries a valid "带电" would fall
// through to the default.
std::string normalize_product_type_value(std::string_view value) {
    static const std::map<std::string, std::string, std::less<>> kMap = {
        {"普通款", "普货"}, {"热门款", "带电"}, {"爆品", "特货"},       {"2kg以上", "2KG以上"},
        {"55以上", "2KG以上"}, {"普货", "普货"}, {"带电", "带电"},     {"特货", "特货"},
        {"2KG以上", "2KG以上"},
    };
    const std::string v = text::trim(value);
    if (v.empty()) return std::string(PRODUCT_TYPES[0]);
    auto it = kMap.find(v);
    return it == kMap.end() ? std::string(PRODUCT_TYPES[0]) : it->second;
}

SettingsModel::SettingsModel() {
    // The default hook captures this, so the model must stay at its address while the hook is
    // installed.
    select_mode_tab_hook = [this](const std::string& mode_key) { mode_var->set_text(mode_key); };
}

void SettingsModel::log_line(const std::string& message, LogLevel level) const {
    // An installed sink receives the message instead of the diagnostic log, not in addition to it.
    if (log) {
        log(message, level);
        return;
    }
    switch (level) {
        case LogLevel::Error: diag::error(message); break;
        case LogLevel::Warning: diag::warning(message); break;
        default: diag::info(message); break;
    }
}

std::string SettingsModel::get_mode_var_key(std::string_view key, std::string_view mode_key) {
    // An unknown mode is replaced rather than refused: key "price" with mode "x" gives
    // "self__price".
    const std::string_view mode = is_mode_key(mode_key) ? mode_key : std::string_view("self");
    return std::string(mode) + "__" + std::string(key);
}

std::string SettingsModel::get_active_mode_key() const {
    // mode_var is a plain text variable and can hold any string, so it is checked on each read.
    const std::string m = mode_var->text();
    return is_mode_key(m) ? m : "self";
}

void SettingsModel::select_mode_tab(std::string_view mode_key) {
    const std::string mode = (mode_key == "full" || mode_key == "haituo") ? std::string(mode_key) : "self";
    // The tab change goes through the hook, which is expected to update mode_var; with an empty
    // hook the mode stays as it is.
    if (select_mode_tab_hook) select_mode_tab_hook(mode);
}

Json SettingsModel::get_mode_value(std::string_view key, std::string_view mode_key, const Json& default_value) const {
    auto var = vars.find(get_mode_var_key(key, mode_key));
    if (!var) return default_value;
    Json v = var->value();
    if (v.is_null()) return default_value;
    // Blank text counts as not set, but false and 0 are real values and are returned. " a " comes
    // back with its spaces.
    if (v.is_string() && text::is_blank(v.get_ref<const std::string&>())) return default_value;
    return v;
}

bool SettingsModel::_set_config_var(SettingVar& var, const Json& value, bool bool_default, std::string* error) {
    return var.assign(value, bool_default, error);
}

void SettingsModel::normalize_all_product_type_vars() {
    for (const auto& name : vars.names()) {
        if (!text::contains(name, "product_type")) continue;
        auto var = vars.find(name);
        if (!var || !var->is_string()) continue;
        const std::string current = var->text();
        const std::string normalized = normalize_product_type_value(current);
        // Written on a difference alone, so that subscribers are not called for values already in
        // normal form. Surrounding spaces count as a difference.
        if (normalized != current) var->set_text(normalized);
    }
}

void SettingsModel::_reconcile_enable_sku_gen_vars(std::string_view mode_key) {
    // Checked here because get_mode_var_key would turn an unknown mode into "self" and switch on
    // the wrong mode's setting.
    if (!is_mode_key(mode_key)) return;
    const std::string gen = get_mode_var_key("enable_sku_gen", mode_key);
    // An existing variable is assigned in place, so whoever already holds or watches it sees the
    // change; replacing it in the table would cut them off.
    if (auto v = vars.find(gen)) v->assign(Json("1"));
    else vars.put(gen, SettingVar::make_string("1"));

    // The mirror's name has its own pattern: for "full" it is "_full_sku_gen_check", without the
    // double underscore of mode settings.
    const std::string mirror = "_" + std::string(mode_key) + "_sku_gen_check";
    if (auto v = vars.find(mirror)) v->assign(Json(true));
    else vars.put(mirror, SettingVar::make_bool(true));
}

namespace {

std::vector<std::string> modes_of(const std::optional<std::string>& mode_key) {
    // A given mode is passed on unchecked; one without registered combos is skipped by the
    // callers' lookup.
    if (mode_key) return {*mode_key};
    return {std::string(MODE_KEYS[0]), std::string(MODE_KEYS[1]), std::string(MODE_KEYS[2])};
}

void set_or_create_text(SettingsVars& vars, const std::string& name, const std::string& value) {
    // A registry entry without a setting name has nowhere to be stored.
    if (name.empty()) return;
    if (auto v = vars.find(name)) v->assign(Json(value));
    else vars.put(name, SettingVar::make_string(value));
}

}  // namespace

void SettingsModel::_flush_bg_slot_channel_vars(std::optional<std::string> mode_key) {
    for (const auto& mode : modes_of(mode_key)) {
        auto it = views._bg_slot_channel_ui.find(mode);
        if (it == views._bg_slot_channel_ui.end()) continue;
        for (int slot = 1; slot <= 6; ++slot) {
            auto s = it->second.find(slot);
            if (s == it->second.end() || !s->second.combo) continue;
            const std::string label = s->second.combo->currentText().toStdString();
            auto l = s->second.label_to_value.find(label);
            // The combo shows labels but the setting stores values. A label missing from the map
            // stores empty text, which the reverse direction shows as "跟随默认" unless the map gives
            // the empty value a label of its own.
            set_or_create_text(vars, s->second.setting, l == s->second.label_to_value.end() ? "" : l->second);
        }
    }
}

void SettingsModel::_sync_bg_slot_channel_combos_from_vars(std::optional<std::string> mode_key) {
    for (const auto& mode : modes_of(mode_key)) {
        auto it = views._bg_slot_channel_ui.find(mode);
        if (it == views._bg_slot_channel_ui.end()) continue;
        for (int slot = 1; slot <= 6; ++slot) {
            auto s = it->second.find(slot);
            if (s == it->second.end() || !s->second.combo) continue;
            auto var = vars.find(s->second.setting);
            const std::string value = var ? text::trim(var->text()) : "";
            auto l = s->second.value_to_label.find(value);
            const std::string label = l == s->second.value_to_label.end() ? "跟随默认" : l->second;
            // On a read-only combo setCurrentText selects the matching item and does nothing when
            // there is none, so the labels must already be in the list.
            s->second.combo->setCurrentText(QString::fromStdString(label));
        }
    }
}

void SettingsModel::_sync_profile_text_widgets_to_vars() {
    auto copy = [this](const TextBoxSetting& t) {
        // An empty box stores empty text, while a destroyed box yields none and leaves the setting
        // alone. The stored text is trimmed; the box keeps what the user typed.
        if (auto text = text_box_text(t.box)) set_or_create_text(vars, t.setting, text::trim(*text));
    };
    for (auto mode : MODE_KEYS) {
        const std::string m(mode);
        if (auto it = views.detail_custom_widgets.find(m); it != views.detail_custom_widgets.end()) {
            for (const auto& t : it->second) copy(t);
        }
        if (auto it = views.ai_title_text_widgets.find(m); it != views.ai_title_text_widgets.end()) {
            copy(it->second);
        }
        if (auto it = views.detail_head_tail_text_widgets.find(m); it != views.detail_head_tail_text_widgets.end()) {
            for (const auto& t : it->second) copy(t);
        }
    }
    _flush_bg_slot_channel_vars();
}

}  // namespace quorrel::app
