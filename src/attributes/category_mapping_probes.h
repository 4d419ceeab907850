#pragma once
// Read-only probes of the ERP's category-mapping page (the page between the list's edit click and
// the product edit page): whether it shows, whether it is ready, whether the marketplace category
// still needs a pick, and which browser tab holds it.
//
// Every probe answers at once from the current page (one page script or a few element queries)
// and turns any error into its negative answer. Probes other than the tab search and the
// needs-pick test expect their caller to hold the zero-wait context (the implicit wait at 0).
// The one wait is _wait_variant_theme_table_ready.
#include "engine/automation_engine.h"
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"

#include <string>
#include <vector>

namespace quorrel::attributes {

using engine::AutomationEngine;
using webdriver::Element;
using webdriver::Session;

class CategoryMappingProbes {
public:
    explicit CategoryMappingProbes(AutomationEngine& engine) : engine_(engine) {}

    bool _is_modify_category_page_url(Session* driver);
    // CategoryMappingUiState: saveBtn, hasChange, hasAuto, hasVariant, catValue, locked; an empty
    // record without a driver or when the script fails.
    Json _category_mapping_ui_js(Session* driver);
    bool _category_mapping_page_visible(Session* driver);
    // CategoryPickState: selected, needPick, value; an empty record without a driver or when the
    // script fails.
    Json _category_pick_state_js(Session* driver);
    // The marketplace category row's select XPaths (table cells, form item, label's form item).
    static std::vector<std::string> _category_aliexpress_category_select_xpaths();
    Element _find_auto_identify_category_link(Session* driver);
    bool _auto_identify_category_link_visible(Session* driver);
    bool _category_placeholder_unselected_scoped(Session* driver);
    bool _category_already_has_selection_scoped(Session* driver);
    bool _category_is_settled(Session* driver);
    bool _category_mapping_needs_pick(Session* driver);
    bool _category_pick_completed(Session* driver);
    bool _category_mapping_fast_ready(Session* driver);
    bool _category_mapping_page_min_ready(Session* driver);
    bool _switch_to_tab_with_category_mapping(bool prefer_newest = true);
    bool _variant_theme_table_has_rows(Session* driver);
    bool _variant_theme_table_content_ready(Session* driver);
    // What shows that the variant theme table is coming: "loading" (a loading sign), "header"
    // (its header without rows), "section" (the section's title), or "" for none.
    std::string _variant_theme_table_coming(Session* driver);
    bool _wait_variant_theme_table_ready(Session* driver, double timeout_sec, bool progress_log = false);
    bool _element_inside_variant_theme_table(Session* driver, const Element& element);

private:
    // {"roots": n, "hasSelection": bool, "placeholder": bool} of the scoped category selects;
    // null when the script fails.
    Json scoped_category_state(Session* driver);
    // The 保存，下一步 button: "usable" (shown and enabled), "blocked" (there, but hidden or
    // disabled) or "absent".
    std::string save_next_state(Session* driver);

    AutomationEngine& engine_;
};

}  // namespace quorrel::attributes
