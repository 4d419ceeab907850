#pragma once
// The config document store of the main window: the named settings documents in the config
// folder and the moves of their content into and out of the settings table. It saves the whole
// table into the current document, saves under a new name, deletes, switches, loads documents
// of every earlier layout, and keeps the document list of the control panel. No operation lets
// a failure escape: each ends in a log line and, for user actions, a message box. UI thread only.
#include "app/config_files.h"
#include "app/prompter.h"
#include "app/settings_model.h"

#include <QComboBox>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::app {

struct ConfigStoreOptions {
    // The folder of the documents; empty means get_configs_dir().
    std::filesystem::path configs_dir;
    // Where the newcomer preset is looked for; none means default_preset_dirs().
    std::optional<std::vector<std::filesystem::path>> preset_dirs;
};

class ConfigStore {
public:
    ConfigStore(SettingsModel& model, Prompter& prompter, ConfigStoreOptions options = {});
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    const std::filesystem::path& configs_dir() const { return dir_; }
    std::filesystem::path resolve_config_file(const std::optional<std::string>& name) const;
    std::vector<std::string> list_all_configs() const;
    // First-run seeding of user_config.json (never reports).
    bool ensure_default_user_config();
    // The file a save of the current name writes; what a run records as its document.
    std::filesystem::path current_document_path() const;
    // The name of the document whose settings the table holds.
    const std::string& document_name() const { return document_name_; }

    // Saves the table into the named document (default: the current name). Unless the name is
    // "default" or confirm_overwrite is off, asks first. True when the document was written.
    bool save_config(std::optional<std::string> name = std::nullopt, bool confirm_overwrite = true);
    // Asks for a new name, saves under it and makes it the current name.
    bool save_config_as();
    // Deletes the current document (never the default one), then loads the default document.
    bool delete_config();
    // A pick in the document combo: asks, then loads the picked document; when the user
    // declines, the current name returns to the loaded document's name.
    void on_config_selected();
    // Loads the named document (default: the current name) into the table, all or nothing: a
    // document with a value a setting refuses changes neither the table nor the current name.
    // True on success.
    bool load_config(std::optional<std::string> name = std::nullopt);
    // Puts the document list into the combo.
    void refresh_config_list();

    // The combo of the control panel: bound to the current name; a user pick switches.
    void attach_config_combo(QComboBox* combo);
    // The values the combo shows.
    const std::vector<std::string>& config_list_values() const { return list_values_; }

    // A document without profiles: every value into the shared setting of its name, else into
    // every mode that has the setting.
    void migrate_legacy_config(Json& document);

    // True when a save-as name is acceptable: after removing underscores and hyphens, a
    // non-empty run of letters and digits (Unicode sense).
    static bool is_valid_config_name(std::string_view name);

    // Re-applies the chosen theme after a load; a no-op until the window sets it.
    std::function<void()> apply_theme;

private:
    // With `write` off, each of these only checks that every value would be taken (a refusal
    // throws) and changes nothing.
    void apply_shared(const Json& shared, bool write);
    void apply_profile(const std::string& mode, Json profile, bool write);
    void store_profile_value(const std::string& mode, const std::string& key, const Json& value, bool write);
    void apply_legacy(Json& document, bool write);
    // Erases the mode's numbered POP variant rows and custom dimensions the profile does not hold.
    void erase_numbered_pop_settings(const std::string& mode, const Json& profile);
    // Before a document applies: every setting that only an earlier document brought (no page
    // made it) counts as absent, and after it applied those it did not hold are erased, so that
    // none of their values reaches the next document.
    void reset_document_settings();
    void drop_earlier_document_settings();
    // The table's setting of the name, as a document is applied to it: none for a setting that
    // only a document brought.
    SettingVarPtr table_var(std::string_view name) const;
    // Remembers a setting that the document being applied brought (no page has one of the name)
    // with the value it was loaded from.
    void remember_document_setting(const std::string& name, const SettingVarPtr& var, const Json& stored);
    // A document about to be written: each setting that only a document brought and that has not
    // changed since goes back as the stored JSON value it was loaded from, of whatever type.
    void restore_document_values(Json& profiles, Json& shared) const;
    void refresh_rule_views(const std::string& mode);
    void run_post_load_refreshers();

    SettingsModel& model_;
    Prompter& prompter_;
    std::filesystem::path dir_;
    std::vector<std::filesystem::path> preset_dirs_;
    std::string document_name_ = std::string(DEFAULT_CONFIG_NAME);
    std::vector<std::string> list_values_;
    // Settings that only a loaded document brought: the setting, the stored value and the value
    // the setting took from it.
    struct DocumentSetting {
        std::weak_ptr<SettingVar> var;
        Json stored;
        Json loaded;
    };
    std::map<std::string, DocumentSetting, std::less<>> document_settings_;
    // Those of the documents before the one being applied, until it has been applied.
    std::map<std::string, DocumentSetting, std::less<>> earlier_document_settings_;
    QPointer<QComboBox> combo_;
    QMetaObject::Connection combo_pick_;
};

}  // namespace quorrel::app
