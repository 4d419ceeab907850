#pragma once
// What the program knows about qualifications, apart from the page: the built-in catalogue with
// setting keys, types and country tabs; the configured qualifications of a run (built-in and the
// user's own); the tab tables of the two page variants; the merged index of the qualification
// area read from the page (panes mount lazily, so reads are merged); label matching with the
// page's aliases; the inference of a label's country tab; the locators of the area; and the EU
// GPSR label's fields and file name. Everything here is pure.
#include "foundation/json_util.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::compliance {

struct QualificationEntry {
    std::string label;       // as the page shows it
    std::string config_key;  // the per-mode setting
    std::string type;        // "image" or "text"
    std::string tab;         // country tab code the item is sought on
};

// The 18 built-in qualifications in processing order.
const std::vector<QualificationEntry>& QUALIFICATION_MAPPING();
// Page label -> tab code of the built-in entries.
const std::map<std::string, std::string>& QUALIFICATION_LABEL_TO_TAB();
// Tab code -> title, in each page variant's order.
const std::vector<std::pair<std::string, std::string>>& QUALIFICATION_COUNTRY_TABS();
const std::vector<std::pair<std::string, std::string>>& FULL_HAITUO_QUALIFICATION_COUNTRY_TABS();
// Tab code -> the code in the tab element's id (the identity).
const std::map<std::string, std::string>& FULL_HAITUO_QUALIFICATION_TAB_ARIA();
const std::vector<std::string>& EU_QUALIFICATION_LABELS();
const std::vector<std::string>& EU_QUALIFICATION_CONFIG_KEYS();
// Configured label -> labels the page may show instead, in order.
const std::map<std::string, std::vector<std::string>>& QUALIFICATION_PAGE_LABEL_ALIASES();

// The file_path value that stands for drawing the EU GPSR label instead of uploading a file.
inline constexpr const char* GPSR_GENERATE_MARKER = "__gpsr_generate__";
inline constexpr const char* GPSR_CONFIG_KEY = "gpsr_label_eu";

struct ConfiguredQualification {
    std::string file_path;  // local file (image) or the text (text); the generate marker
    std::string type;       // "image", "text", or a custom record's own type
    std::string config_key;
    bool is_custom = false;
};

// Ordered map label -> record; a later entry with a known label takes the earlier one's place.
class ConfiguredQualifications {
public:
    void set(const std::string& label, ConfiguredQualification q);
    const std::vector<std::pair<std::string, ConfiguredQualification>>& items() const { return items_; }
    const ConfiguredQualification* find(const std::string& label) const;
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<std::string, ConfiguredQualification>> items_;
};

// The run's configured qualifications. read(key) gives a setting's value as text (missing:
// blank); gpsr_generate is the switch gpsr_label_generate; each entry is logged through log.
ConfiguredQualifications configured_qualifications(const std::function<std::string(const std::string&)>& read,
                                                   bool gpsr_generate,
                                                   const std::function<void(const std::string&)>& log = {});

// ---- page index ----

struct ScannedTab {
    std::string code;
    std::string text;
    bool active = false;
};
struct QualificationItem {
    std::string label;
    std::string tab;  // upper-case pane code, or empty
    bool active = false;
    // In a scan: the title of the pane's tab (the code comes from it when the pane carries no
    // country code, as a tab's does).
    std::string tab_text;
};
struct QualificationScan {
    std::vector<ScannedTab> tabs;
    std::vector<QualificationItem> items;
};
// The scan script's record; an empty scan for anything else.
QualificationScan qualification_scan_from_json(const Json& record);

struct QualificationTabRecord {
    bool active = false;
    std::string text;
};
struct QualificationPageIndex {
    std::map<std::string, QualificationTabRecord> tabs;  // upper-case code
    std::vector<QualificationItem> items;
    std::set<std::string> scanned;
};

// Merges one scan into the index (none: an empty one).
QualificationPageIndex merge_qualification_scan(const std::optional<QualificationPageIndex>& index,
                                                const QualificationScan& scan, bool full_haituo);

// Text without whitespace, ":" and "：".
std::string _norm_qualification_label(const std::string& text);

// (matched label: the configured label or the alias, pane code) or (none, "").
std::pair<std::optional<std::string>, std::string> match_qualification_label(const QualificationPageIndex& index,
                                                                             const std::string& label);

// ---- tabs ----

const std::vector<std::pair<std::string, std::string>>& qualification_tab_table(bool full_haituo);
std::optional<std::string> qualification_tab_display_name(const std::string& code, bool full_haituo);
bool _full_haituo_eu_qualification_label(const std::string& label);
std::optional<std::string> infer_qualification_tab_for_label(const std::string& label, bool full_haituo);
std::vector<std::string> qualification_tabs_to_try(const std::string& label, bool full_haituo);

// ---- locators ----

std::vector<std::string> qualification_tab_scope_xpaths(bool full_haituo);
std::string union_xpath(const std::vector<std::string>& parts);
std::string _qualification_label_predicate(const std::string& label);
std::string qualification_item_xpath(const std::string& label, bool active_only, bool full_haituo);
std::string qualification_active_tabpanel_xpath(bool full_haituo);
std::vector<std::string> qualification_container_xpaths(bool full_haituo);
std::vector<std::string> qualification_tab_title_xpaths(const std::string& code, const std::string& scope,
                                                         bool full_haituo);

// ---- EU GPSR label ----

// The nine fields in drawing order: field name -> setting name.
const std::vector<std::pair<std::string, std::string>>& GPSR_LABEL_FIELD_SETTINGS();
// The label record (GpsrLabelFields) from the settings (read gives a setting's text) and the
// product's current title.
Json gpsr_label_fields(const std::function<std::string(const std::string&)>& read, const std::string& product_title);
// "gpsr_" + the first 12 hex digits of the MD5 of the fields' "name=value" lines sorted by name,
// + ".png".
std::string gpsr_label_file_name(const Json& fields);

}  // namespace quorrel::compliance
