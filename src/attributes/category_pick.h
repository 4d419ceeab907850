#pragma once
// The marketplace category pick on the ERP's category-mapping page: keep a category the product
// already has, let the ERP recommend one (smart mode, the 推荐分类 dialog), or search the category
// tree with the user's keyword and click the N-th result (search and fixed modes). A page on
// which the category cannot be changed is recognised and left alone.
#include "attributes/category_mapping_probes.h"
#include "engine/automation_engine.h"

#include <string>
#include <string_view>
#include <utility>

namespace quorrel::attributes {

enum class CategoryPickMode { smart, search, fixed };

// The pick mode of a run: mode haituo always searches; otherwise the setting text (trimmed,
// any case; empty reads as smart) is mapped, and unknown texts give smart.
CategoryPickMode category_pick_mode_for(std::string_view mode_key, std::string_view setting);
std::string_view category_pick_mode_name(CategoryPickMode mode);   // smart, search, fixed
std::string_view category_pick_mode_label(CategoryPickMode mode);  // the log label
// The 1-based search result to click: below 1 and non-numbers give 1.
int category_selection_index(std::string_view setting);

// The ERP's category prediction failure named by the page's visible messages (joined by line
// breaks); empty when they name none.
std::string category_prediction_failure_text(std::string_view joined);

// The waits of the pick, derived from the step wait.
struct CategoryPickWaits {
    double w;                  // the step wait, clamp(wait, 3, 10); 5 for zero
    double fast_budget_sec;    // the fast auto-identify budget
    double search_input_sec;   // presence of the search input
    double search_results_sec; // result poll
    double variant_table_sec;  // variant theme table after a search pick
    static CategoryPickWaits from_step_wait(double step_wait);
    // The dialog wait for a budget s, and the least time left after the confirm click.
    static double dialog_deadline_sec(double s);
    static double after_confirm_sec(double s);
};

// What this product's category pick saw of the variant theme table; the module clears it when a
// product starts.
struct VariantTableSighting {
    // The last search pick waited for the table after choosing the category and none came; kept
    // by later category steps that keep that category, cleared when another category is chosen.
    bool missed_after_pick = false;
};

class CategoryPicker {
public:
    CategoryPicker(AutomationEngine& engine, CategoryMappingProbes& probes, VariantTableSighting& sighting)
        : engine_(engine), probes_(probes), sighting_(sighting) {}

    bool _run_category_pick_if_needed(double wait);
    std::string _resolve_category_pick_mode();
    bool _mark_category_locked_if_needed(Session* driver);
    bool _run_auto_detect_category_if_needed(double wait);
    bool _run_manual_pick_category_if_needed(double wait, bool force);
    // CategoryRecommendModalState: open, loading, ready, confirmEnabled, title.
    Json _category_recommend_modal_state_js(Session* driver);
    std::string _detect_category_prediction_failure(Session* driver);
    std::pair<bool, std::string> _click_category_select_or_change_entry(Session* driver);
    // fresh_only: the list must differ from the one noted before the search (see the pick flow);
    // an unchanged list is taken after the wait only when a result contains the keyword.
    bool _click_category_search_result_by_index(Session* driver, int index, double longest_wait = 3.5,
                                                bool fresh_only = false, const std::string& keyword = "");

private:
    bool _click_auto_identify_category_link_once(Session* driver);
    bool _wait_category_recommend_confirm_only(Session* driver, double budget_sec);
    bool _category_auto_detect_finish_or_fallback(Session* driver, const std::string& label, double wait);
    bool _category_auto_detect_fallback_to_manual(const std::string& reason, double wait);
    bool auto_detect_flow(Session* driver, double wait);
    bool manual_pick_flow(Session* driver, double wait, bool force);
    webdriver::Element find_search_input(Session* driver, double within_sec);
    void type_keyword(Session* driver, const webdriver::Element& input, const std::string& keyword);
    bool ensure_recommend_radio(Session* driver);
    bool click_recommend_confirm(Session* driver);
    void forget_link_click();
    std::string picked_value_suffix(Session* driver);
    // A stop-aware pause; false when the run was stopped.
    bool pause(double seconds);

    AutomationEngine& engine_;
    CategoryMappingProbes& probes_;
    VariantTableSighting& sighting_;
};

}  // namespace quorrel::attributes
