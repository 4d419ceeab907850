/*
 * Turns the stored text of a per-mode setting into a JSON list and back, and makes the texts that
 * describe a record. A read takes the setting's text through the parser for that list; a learned
 * list may then pass through apply_retention, which can call write, so reading can change the
 * setting. For the learned lists an empty list and unreadable text stay distinct up to the store,
 * which returns [] for both but leaves the unreadable text in place. The store caches nothing, so
 * each call works on the model's current text. Backups take two steps: choose a free path, then
 * write to it.
 */
#include "settings_pages/rule_lists.h"

#include "app/config_migrations.h"
#include "foundation/mapping_rule_ttl.h"
#include "foundation/text_util.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace fs = std::filesystem;

namespace quorrel::settings_pages {

namespace ttl = mapping_rule_ttl;

// These strings are part of the stored settings' keys (see setting_name), so changing one would
// leave values saved under the old key unread.
std::string_view rule_list_base_name(RuleList list) {
    switch (list) {
        case RuleList::EmptyAttr: return "empty_attr_select_rules";
        case RuleList::Customs: return "customs_supervision_rules";
        case RuleList::VariantTheme: return "variant_theme_mapping_rules";
    }
    return "";
}

bool rule_list_is_learned(RuleList list) { return list != RuleList::VariantTheme; }

// ---- Text forms ----

namespace {

// Lines "left|right" with both sides trimmed and non-empty; blank and "#" lines skipped.
Json parse_bar_lines(std::string_view text, const char* left_key, const char* right_key) {
    Json out = Json::array();
    for (const std::string& raw : text::split(text, "\n")) {
        const std::string line = text::trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // Only the first bar separates, so "a|b|c" gives left "a" and right "b|c". A line without
        // a bar is dropped and the lines after it are still read.
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::string left = text::trim(std::string_view(line).substr(0, bar));
        const std::string right = text::trim(std::string_view(line).substr(bar + 1));
        if (left.empty() || right.empty()) continue;
        out.push_back(Json{{left_key, left}, {right_key, right}});
    }
    return out;
}

// None means invalid JSON or another JSON type such as {}, while "[]" gives an empty array.
// is_unreadable_list_text depends on that difference.
std::optional<Json> parse_array(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return parsed;
}

// The records' JSON with keys sorted, for telling whether retention changed anything.
std::string sorted_dump(const Json& value) { return nlohmann::json::parse(value.dump()).dump(); }

}  // namespace

Json parse_variant_theme_text(std::string_view text) {
    const std::string trimmed = text::trim(text);
    if (trimmed.empty()) return Json::array();
    // A leading "[" commits the text to JSON: "[a|b" gives [] and is not tried as a line with a
    // bar.
    if (trimmed[0] == '[') return parse_array(trimmed).value_or(Json::array());
    return parse_bar_lines(trimmed, "title", "theme");
}

std::optional<Json> parse_learned_list_text(RuleList list, std::string_view text) {
    std::string stored(text);
    // Without this, blank text would reach the JSON parser as invalid and count as unreadable
    // instead of as an empty list.
    if (text::is_blank(stored)) stored = "[]";
    if (list == RuleList::EmptyAttr) stored = app::_migrate_empty_attr_rules_value(Json(stored));
    return parse_array(stored);
}

bool is_unreadable_list_text(RuleList list, std::string_view text) {
    const std::string trimmed = text::trim(text);
    if (trimmed.empty()) return false;
    // Text without a leading "[" belongs to the line form, so here only a failed array parse
    // counts as unreadable.
    if (list == RuleList::VariantTheme) return trimmed[0] == '[' && !parse_array(trimmed);
    return !parse_learned_list_text(list, trimmed);
}

std::string list_text(const Json& list) { return json::dump(list, -1); }

// ---- Row texts ----

std::string field_text(const Json& rule, std::string_view key) {
    if (!rule.is_object()) return "";
    auto it = rule.find(std::string(key));
    if (it == rule.end()) return "";
    if (it->is_string()) return text::trim(it->get<std::string>());
    if (it->is_number()) return json::to_text(*it);
    return "";
}

// The order of the keys is their precedence. A blank value counts as missing: title "  " with
// label "Color" gives "Color".
std::string first_field_text(const Json& rule, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        std::string v = field_text(rule, key);
        if (!v.empty()) return v;
    }
    return "";
}

std::string empty_attr_main_text(const Json& rule) {
    std::vector<std::string> parts;
    if (auto v = field_text(rule, "option"); !v.empty()) parts.push_back("选项:" + v);
    if (auto v = field_text(rule, "value"); !v.empty()) parts.push_back("数值:" + v);
    if (auto v = field_text(rule, "unit"); !v.empty()) parts.push_back("单位:" + v);
    // Empty fields leave no label behind: title "Size" with only value "5" gives "标题: Size  →
    // 数值:5".
    const std::string detail = parts.empty() ? std::string("(仅标题)") : text::join(parts, "  ");
    return "标题: " + field_text(rule, "title") + "  →  " + detail;
}

std::string customs_main_text(const Json& rule) {
    const std::string option = field_text(rule, "option");
    return "属性: " + first_field_text(rule, {"title", "label"}) + "  →  " +
           (option.empty() ? std::string("（留空→其他(Other)或首项）") : option);
}

std::string mapping_meta_hint(const Json& rule) {
    // Comparing as Json means only a real boolean true locks. A text "true" or the number 1 is
    // simply unequal, where a typed read of the wrong kind would throw.
    if (rule.is_object() && rule.value("locked", Json(false)) == Json(true)) return "已锁定";
    std::string hint = "约" + std::to_string(ttl::MAPPING_RETENTION_DAYS) + "天";
    const std::string created = rule.is_object() ? json::get_string(rule, "created_at") : "";
    // Ten characters keep the YYYY-MM-DD part of the timestamp and cut off the time.
    if (!created.empty()) hint += " · " + text::char_prefix(created, 10);
    return hint;
}

std::string variant_theme_title(const Json& rule) { return first_field_text(rule, {"title", "label"}); }

std::string variant_theme_target(const Json& rule) { return first_field_text(rule, {"theme", "option", "target"}); }

// ---- Store ----

std::string RuleListStore::setting_name(RuleList list, std::string_view mode) {
    return app::SettingsModel::get_mode_var_key(rule_list_base_name(list), mode);
}

std::optional<std::string> RuleListStore::stored_text(RuleList list, std::string_view mode) const {
    // A plain lookup: a missing setting stays missing and is reported as none, which differs from
    // a setting holding empty text.
    auto var = model_.vars.find(setting_name(list, mode));
    if (!var) return std::nullopt;
    return var->text();
}

bool RuleListStore::holds_unreadable_text(RuleList list, std::string_view mode) const {
    auto stored = stored_text(list, mode);
    return stored && is_unreadable_list_text(list, *stored);
}

Json RuleListStore::read(RuleList list, std::string_view mode, bool apply_ttl) {
    auto stored = stored_text(list, mode);
    if (!stored) return Json::array();
    if (list == RuleList::VariantTheme) return parse_variant_theme_text(*stored);
    auto parsed = parse_learned_list_text(list, *stored);
    if (!parsed) return Json::array();
    // Without retention the records come back as stored and nothing is written, so their positions
    // match the stored array.
    return apply_ttl ? apply_retention(list, mode, *parsed) : *parsed;
}

Json RuleListStore::apply_retention(RuleList list, std::string_view mode, const Json& items) {
    // Taken from the input before non-objects are dropped, so [{...}, 5] differs from its
    // one-record result and is written back even when nothing has expired.
    const std::string before = sorted_dump(items);
    Json completed = Json::array();
    for (const auto& item : items) {
        if (item.is_object()) completed.push_back(ttl::ensure_mapping_meta(item));
    }
    // Runs on the completed records, so the purge sees their metadata already filled in.
    auto [kept, removed] = ttl::purge_expired_mappings(completed);
    // Sorting the keys keeps a mere difference in key order from causing a write at every read.
    // The write does not come back here, so there is no recursion.
    if (removed > 0 || sorted_dump(kept) != before) write(list, mode, kept);
    return kept;
}

// Replaces the whole list and does not purge expired records; that happens only in
// apply_retention. Variant theme rules are stored without added metadata, and a value that is no
// array is stored as [].
void RuleListStore::write(RuleList list, std::string_view mode, const Json& items) {
    Json out = Json::array();
    if (rule_list_is_learned(list)) {
        for (const auto& item : items) {
            if (item.is_object()) out.push_back(ttl::ensure_mapping_meta(item));
        }
    } else if (items.is_array()) {
        out = items;
    }
    model_.get_string_var(setting_name(list, mode), "[]")->set_text(list_text(out));
}

// ---- Backups ----

fs::path rule_backup_path(const fs::path& data_dir, RuleList list, std::string_view mode) {
    return rule_backup_path(data_dir, RuleListStore::setting_name(list, mode));
}

fs::path rule_backup_path(const fs::path& data_dir, std::string_view setting_name) {
    std::string stamp = ttl::format_created_at(ttl::now_local());
    // Strips the separators, among them ":", which Windows does not allow in file names:
    // YYYY-MM-DDTHH:MM:SS becomes YYYYMMDD_HHMMSS.
    stamp = text::replace_all(text::replace_all(stamp, "-", ""), ":", "");
    stamp = text::replace_all(stamp, "T", "_");
    const std::string stem = "rule_backup_" + std::string(setting_name) + "_" + stamp;
    fs::path file = data_dir / (stem + ".txt");
    std::error_code ec;
    // Two backups within one second would otherwise share a name. With this exists overload a
    // failed check returns false instead of throwing, which ends the loop.
    for (int n = 2; fs::exists(file, ec); ++n) file = data_dir / (stem + "_" + std::to_string(n) + ".txt");
    return file;
}

bool write_rule_backup(const fs::path& file, std::string_view text_value, std::string* error) {
    std::error_code ec;
    // The path was chosen earlier without creating the file, so it is checked again here to keep
    // an existing backup from being replaced.
    if (fs::exists(file, ec)) {
        if (error) *error = "文件已存在";
        return false;
    }
    return json::write_text_atomic(file, text_value, error);
}

}  // namespace quorrel::settings_pages
