#pragma once
// The three rule lists that the settings pages edit, as data: where each lives, how its text is
// read and written, the retention of the two learned lists, and the texts a list row shows.
// The list editors (rule_list_editors.h) and the tests use it; it knows no widgets.
//
// Each list is one per-mode text setting holding a JSON array written on one line:
//   empty_attr_select_rules     attribute option rules (learned by the run; legacy "title|option" lines)
//   customs_supervision_rules   customs dialog rules (learned by the run)
//   variant_theme_mapping_rules variant theme rules {title, theme} (user only; legacy "title|theme" lines)
// The learned lists carry the mapping record's `locked` and `created_at`; an unlocked record
// older than MAPPING_RETENTION_DAYS days is dropped when the list is read with retention, and
// the purged list is written back.
#include "app/settings_model.h"
#include "foundation/json_util.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::settings_pages {

enum class RuleList { EmptyAttr, Customs, VariantTheme };

// The setting's base name.
std::string_view rule_list_base_name(RuleList list);
// True for the two lists the run learns (metadata and retention).
bool rule_list_is_learned(RuleList list);

// ---- Text forms ----

// The variant theme list of a stored text: blank gives []; text beginning with "[" is parsed
// (not an array, or invalid: []); other text is read as lines "title|theme" (split at the first
// bar, both sides trimmed and non-empty; blank lines and lines beginning with "#" skipped).
Json parse_variant_theme_text(std::string_view text);
// The learned list of a stored text, as stored: blank gives []; the attribute list's legacy
// lines are converted first; invalid JSON or a value that is no array gives none.
std::optional<Json> parse_learned_list_text(RuleList list, std::string_view text);
// True when the text is not blank and no form of the list reads it: it would show as an empty
// list and the next added rule would replace it. Legacy line forms are readable.
bool is_unreadable_list_text(RuleList list, std::string_view text);

// The one-line JSON text a list is stored as (non-ASCII kept).
std::string list_text(const Json& list);

// ---- Row texts ----

// A field as trimmed text: a text as it is, a number in its text form, anything else "".
std::string field_text(const Json& rule, std::string_view key);
// The first of the keys with non-empty trimmed text, else "".
std::string first_field_text(const Json& rule, std::initializer_list<std::string_view> keys);
// "标题: {title}  →  选项:{o}  数值:{v}  单位:{u}", or "(仅标题)" for the detail.
std::string empty_attr_main_text(const Json& rule);
// "属性: {title}  →  {option}", or "（留空→其他(Other)或首项）" for an empty option.
std::string customs_main_text(const Json& rule);
// "已锁定", or "约7天" followed by " · " and the creation date when set.
std::string mapping_meta_hint(const Json& rule);
// The title (title, else label) and theme (theme, else option, else target) of a variant rule.
std::string variant_theme_title(const Json& rule);
std::string variant_theme_target(const Json& rule);

// ---- The lists in the settings table ----

class RuleListStore {
public:
    explicit RuleListStore(app::SettingsModel& model) : model_(model) {}

    // "<mode>__<base>".
    static std::string setting_name(RuleList list, std::string_view mode);
    // The stored text; none when the setting does not exist.
    std::optional<std::string> stored_text(RuleList list, std::string_view mode) const;
    // True when the stored text is unreadable (is_unreadable_list_text).
    bool holds_unreadable_text(RuleList list, std::string_view mode) const;

    // The list. With retention (learned lists only), the records are completed and purged and
    // the purged list is written back when it differs from the stored one; a text that does not
    // read as a list gives [] and is never written back.
    Json read(RuleList list, std::string_view mode, bool apply_ttl = true);
    // Stores the list (the setting is created with "[]" when missing). A learned list keeps
    // only its objects, each completed with the mapping record's metadata.
    void write(RuleList list, std::string_view mode, const Json& items);
    // Retention over a list as parsed: objects completed, expired unlocked ones dropped; written
    // back when anything was removed or the records changed (keys compared sorted).
    Json apply_retention(RuleList list, std::string_view mode, const Json& items);

private:
    app::SettingsModel& model_;
};

// ---- Backups of text a change would replace ----

// The file a backup of the list's text is written to: "<data_dir>/rule_backup_<mode>__<base>_<YYYYmmdd_HHMMSS>.txt",
// with "_2", "_3", ... added when such a file exists. The time is the mapping records' clock.
std::filesystem::path rule_backup_path(const std::filesystem::path& data_dir, RuleList list, std::string_view mode);
// The same for any setting: "<data_dir>/rule_backup_<setting>_<YYYYmmdd_HHMMSS>.txt".
std::filesystem::path rule_backup_path(const std::filesystem::path& data_dir, std::string_view setting_name);
// Writes the text into a new backup file (atomically). False, with the reason, when it cannot.
bool write_rule_backup(const std::filesystem::path& file, std::string_view text, std::string* error = nullptr);

}  // namespace quorrel::settings_pages
