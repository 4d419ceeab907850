#pragma once
// The main window's settings state: the table `vars`, the active mode, the current document
// name, the settings pages' hooks and view registries, and the operations over them that do not
// touch files: mode keys, typed access, the collectors that build a document's profiles and
// shared part, and the run configuration. UI thread only.
#include "app/app_log.h"
#include "app/settings_page_hooks.h"
#include "app/settings_vars.h"
#include "foundation/json_util.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QGridLayout;
class QLineEdit;
class QWidget;

namespace quorrel::app {

class Prompter;

// The listing modes, in this order.
inline constexpr std::array<std::string_view, 3> MODE_KEYS = {"self", "full", "haituo"};
bool is_mode_key(std::string_view key);
// True for a setting name of one mode ("<mode>__<key>" with a non-empty key).
bool has_mode_prefix(std::string_view name);
// "自营模式", "全托管模式", "海托模式"; the key itself for anything else.
std::string get_mode_label(std::string_view mode_key);

// The product types, the first being the default, and the accepted spellings.
inline constexpr std::array<std::string_view, 4> PRODUCT_TYPES = {"普货", "带电", "特货", "2KG以上"};
// One of the four product types: an empty value, or a trimmed value the map does not know,
// gives "普货".
std::string normalize_product_type_value(std::string_view value);

// The run configuration: the flat settings record an engine receives as its `config`.
using RunConfig = Json;

class SettingsModel {
public:
    SettingsModel();

    // ---- State ----
    SettingsVars vars;
    // The active mode key; set by the mode notebook.
    SettingVarPtr mode_var = SettingVar::make_string("self");
    // The document name shown in the control panel's combo; the one a save writes.
    SettingVarPtr current_config_name = SettingVar::make_string("default");
    SettingsPageHooks hooks;
    SettingsViewRegistry views;
    // Selects the mode's notebook tab (the tab change sets mode_var). Until the notebook exists,
    // the mode is set directly.
    std::function<void(const std::string& mode_key)> select_mode_tab_hook;
    // The user's answers for the file choosers of the row builders; may be null.
    Prompter* prompter = nullptr;
    LogSink log;

    void log_line(const std::string& message, LogLevel level) const;

    // ---- Mode keys ----
    // "<mode>__<key>"; a mode key that is not one of the three counts as "self".
    static std::string get_mode_var_key(std::string_view key, std::string_view mode_key);
    // The active mode when it is a mode key, else "self".
    std::string get_active_mode_key() const;
    // "full" and "haituo" select their tabs, anything else the self-operated tab.
    void select_mode_tab(std::string_view mode_key);
    // The mode's setting; a missing setting, null, or a text blank after trimming gives the
    // default; otherwise the value untrimmed.
    Json get_mode_value(std::string_view key, std::string_view mode_key, const Json& default_value = "") const;

    // ---- Typed access ----
    SettingVarPtr get_string_var(const std::string& name, std::string_view default_value = "") {
        return vars.get_string_var(name, default_value);
    }
    SettingVarPtr get_double_var(const std::string& name, double default_value = 0.0) {
        return vars.get_double_var(name, default_value);
    }
    SettingVarPtr get_bool_var(const std::string& name, bool default_value = false) {
        return vars.get_bool_var(name, default_value);
    }
    // A flag variable takes the boolean coercion with the default, null the empty text, anything
    // else is set unchanged (see SettingVar::assign). False when the variable cannot take it.
    static bool _set_config_var(SettingVar& var, const Json& value, bool bool_default = false,
                                std::string* error = nullptr);
    static bool _coerce_config_bool(const Json& value, bool default_value = false) {
        return coerce_config_bool(value, default_value);
    }
    // Every text setting whose name contains "product_type" set to its normalised value.
    void normalize_all_product_type_vars();

    // ---- Fixed switches ----
    // The mode's enable_sku_gen "1" and its mirror _<mode>_sku_gen_check on, created when
    // missing; other modes do nothing.
    void _reconcile_enable_sku_gen_vars(std::string_view mode_key);
    void _sync_enable_sku_gen_from_ui(std::string_view mode_key) { _reconcile_enable_sku_gen_vars(mode_key); }

    // ---- Views not bound to one setting ----
    // Each registered slot combo of the mode (all modes when none) into its setting.
    void _flush_bg_slot_channel_vars(std::optional<std::string> mode_key = std::nullopt);
    // The reverse: each registered combo shows its setting's label, or "跟随默认".
    void _sync_bg_slot_channel_combos_from_vars(std::optional<std::string> mode_key = std::nullopt);
    // Multi-line boxes of every mode into their settings, then the slot combos.
    void _sync_profile_text_widgets_to_vars();

    // ---- Collectors (run_config.cpp) ----
    // The mode's profile: its settings under their base names, in table order, with the
    // collection rules applied.
    Json collect_mode_config(std::string_view mode_key);
    // Every setting without a mode prefix, in table order, obsolete names left out.
    Json collect_shared_config() const;
    // The RunConfig of the active mode without its run entries.
    RunConfig collect_active_config();

    // ---- Row builders for the settings pages (settings_rows.cpp) ----
    // Each places its widgets in the parent's grid layout (created when the parent has none)
    // and binds the entry to get_string_var(setting). They return the entry.
    QLineEdit* add_entry(QWidget* parent, int row, const std::string& label, const std::string& setting,
                         std::string_view default_value = "");
    QLineEdit* add_entry_with_browse(QWidget* parent, int row, const std::string& label,
                                     const std::string& setting, const std::string& title);
    QLineEdit* add_file_entry(QWidget* parent, int row, const std::string& label, const std::string& setting);
    QLineEdit* add_file_entry_compact(QWidget* parent, int row, const std::string& label,
                                      const std::string& setting, int column = 0);
    QLineEdit* add_entry_compact(QWidget* parent, int row, const std::string& label, const std::string& setting,
                                 int column = 0, std::string_view default_value = "");
    // Open-file choosers; a chosen path is written into the setting.
    void browse_file(const std::string& setting, const std::string& title);
    void browse_image(const std::string& setting);
};

}  // namespace quorrel::app
