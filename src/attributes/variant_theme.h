#pragma once
// Variant theme mapping on the category-mapping page (step action 智能映射变种主题): each row of the
// variant theme table pairs a theme of the source product (颜色, 尺码, ...) with the marketplace
// theme chosen in the row's select. The target of a row comes from the user's rules
// (variant_theme_mapping_rules), else from the built-in keyword table; options are matched by the
// target's terms, else ranked by a semantic score, and a ships-from option is never chosen. After
// a pick the row's value select gets its first option and its first checkbox is ticked.
//
// The text rules are pure functions; the page operations hold no state between products.
#include "attributes/category_mapping_probes.h"
#include "attributes/category_pick.h"
#include "engine/automation_engine.h"
#include "foundation/webdriver/webdriver.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::attributes {

struct VariantThemeRule {
    std::string title;  // contained in the row's left label (or containing it)
    std::string theme;  // the marketplace theme to choose
    bool operator==(const VariantThemeRule&) const = default;
};

enum class VariantThemeSource { none, custom, builtin };

struct VariantThemeTarget {
    std::optional<std::string> theme;
    VariantThemeSource source = VariantThemeSource::none;
};

class VariantThemeMapper {
public:
    static constexpr const char* SETTING = "variant_theme_mapping_rules";

    VariantThemeMapper(AutomationEngine& engine, CategoryMappingProbes& probes, const VariantTableSighting& sighting)
        : engine_(engine), probes_(probes), sighting_(sighting) {}

    // ---- text rules ----
    // A JSON array of records (title/label/关键词, theme/option/target/变种主题), else "title|theme" lines.
    static std::vector<VariantThemeRule> _parse_variant_theme_mapping_rules(const std::string& text);
    static VariantThemeTarget _resolve_variant_theme_target(const std::string& left_label,
                                                            const std::vector<VariantThemeRule>& rules);
    static std::optional<std::string> _resolve_variant_theme_english_builtin(const std::string& left_label);
    static std::vector<std::string> _variant_theme_dropdown_match_terms(const std::string& theme);
    static bool _variant_theme_dropdown_option_matches(const std::string& theme, const std::string& option_text);
    static int _variant_theme_score_dropdown_option(const std::string& left_label, const std::string& theme,
                                                    const std::string& option_text);
    static std::optional<std::string> _variant_theme_best_semantic_fallback_label(
        const std::string& left_label, const std::string& theme, const std::vector<std::string>& option_texts);

    // ---- page ----
    std::string _extract_variant_theme_left_label(const Element& left_cell);
    int _count_variant_theme_mappable_rows(Session* driver);
    bool _variant_theme_pick_ant_select(Session* driver, const Element& select, const std::string& theme,
                                        const std::string& left_label, bool pick_first, bool semantic_fallback,
                                        const std::vector<std::string>& match_terms);
    void _fill_variant_theme_secondary_in_cell(Session* driver, const Element& right_cell,
                                               const std::string& left_label);
    bool _run_smart_variant_theme_mapping(double wait);

private:
    bool map_rows(Session* driver, double wait);
    // Waits for the variant theme table's rows: the short look, longer while the page shows the
    // table is coming. Whether rows showed.
    bool await_table(Session* driver, double wait);
    // After a pick in row idx: the value selects and the first checkbox of its right cell, the
    // cell read anew by the same page script (old_right when the row is gone).
    void after_pick(Session* driver, size_t idx, const std::optional<Element>& old_right, const std::string& left_label);
    void pick_secondary(const std::vector<Element>& selects, const std::string& left_label);
    // already: the tick a page script has done (true: it ticked one); none: tick now.
    void tick_first_checkbox(Session* driver, const Element& right_cell, const std::string& left_label,
                             std::optional<bool> already);
    void pause(double seconds);

    AutomationEngine& engine_;
    CategoryMappingProbes& probes_;
    const VariantTableSighting& sighting_;
};

}  // namespace quorrel::attributes
