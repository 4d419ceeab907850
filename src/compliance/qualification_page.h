#pragma once
// The qualification area of the edit page as the engine sees it: the configured qualifications of
// the run, one page script that reads every country tab and item, the merged index of those
// reads (kept until the upload drops it), matching a configured label against it, switching
// country tabs and locating a configured qualification across the tabs; plus the probes outside
// the upload flow.
#include "compliance/qualification_catalogue.h"
#include "engine/automation_engine.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::compliance {

using engine::AutomationEngine;

// One item of identify_qualifications.
struct IdentifiedQualification {
    int index = 0;
    std::string label;
    std::string type;  // "image", "text" or "unknown"
    std::string xpath;
};

class QualificationPage {
public:
    explicit QualificationPage(AutomationEngine& engine) : engine_(engine) {}

    ConfiguredQualifications get_configured_qualifications();
    bool _is_full_haituo_qualification_ui() const;
    std::optional<std::string> _qualification_tab_display_name(const std::string& code) const;
    std::string _qualification_item_xpath(const std::string& label, bool active_only) const;

    QualificationScan _scan_qualification_dom();
    const QualificationPageIndex& _qualification_page_index(bool refresh = false);
    void drop_index() { index_.reset(); }
    const std::optional<QualificationPageIndex>& index() const { return index_; }

    std::pair<std::optional<std::string>, std::string> _match_qualification_label(const std::string& label);
    std::optional<std::string> _infer_qualification_tab_for_label(const std::string& label) const;
    std::vector<std::string> _qualification_tabs_to_try(const std::string& label) const;
    bool _click_qualification_country_tab(const std::string& code);
    std::pair<std::optional<std::string>, std::string> _locate_configured_qualification(const std::string& label);

    // Probes outside the upload flow.
    std::optional<std::string> _resolve_page_qualification_label(const std::string& label);
    bool _qualification_country_tab_exists(const std::string& code);
    bool check_qualification_exists_on_page(const std::string& label, bool active_only = true);
    std::vector<IdentifiedQualification> identify_qualifications();
    std::vector<std::string> _qualification_container_xpaths() const;
    std::string _qualification_container_xpath() const;
    std::vector<std::string> _qualification_tab_scope_xpaths() const;
    std::string _qualification_tab_scope_xpath() const;
    std::string _qualification_active_tabpanel_xpath() const;
    std::string _qualification_label_item_xpath(const std::string& label) const;
    std::vector<std::string> _qualification_tab_title_xpaths(const std::string& code, const std::string& scope) const;

private:
    AutomationEngine& engine_;
    std::optional<QualificationPageIndex> index_;  // _qual_page_index
};

}  // namespace quorrel::compliance
