#pragma once
// Multi-tier price panels of the self-mode price calculators (free_, template_, choice_template_):
// the tier-count box, the single-tier rate fields and one panel per tier. New tiers are seeded
// from the flat values (a set value is never overwritten); while several tiers are active the
// page's own single-tier adjustment rows are hidden. The settings table owns every value: the
// panels are widgets only and are recreated on each rebuild.
#include "foundation/json_util.h"
#include "settings_pages/price_pages.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::settings_pages::smt_price_tier_gui {

using RateDefaults = std::vector<std::pair<std::string, std::string>>;

// Rate labels in panel order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SMT_TIER_PARAM_LABELS = {{
    {"platform_commission", "平台佣金 (%)"},
    {"alliance_commission", "联盟佣金 (%)"},
    {"profit_rate", "销售利润率 (%)"},
    {"discount", "折扣率 (%)"},
}};

// ---- Key naming ----
std::string tier_ui_ref_key(std::string_view prefix);
std::string legacy_config_key(std::string_view prefix, std::string_view rate);
std::string tier_count_config_key(std::string_view prefix);
// The calculator's single-tier adjustment keys by parameter; empty for free_.
std::vector<std::pair<std::string, std::string>> adjust_legacy_keys(std::string_view prefix);
// The bound preset of tier i (10, 50, 100, 200, then 100).
std::string tier_bound_preset(int i);

// ---- Panels ----
QWidget* build_smt_price_tier_section(PricePages& win, QWidget* parent, const std::string& mode,
                                      const std::string& prefix, RateDefaults legacy_defaults,
                                      std::vector<QPointer<QWidget>> global_adjust_widgets);
void rebuild_smt_price_tier_panels(PricePages& win, const std::string& mode, const std::string& prefix,
                                   const RateDefaults& legacy_defaults);
int smt_price_tier_count(PricePages& win, const std::string& mode, const std::string& prefix);
int apply_smt_price_tier_count(PricePages& win, const std::string& mode, const std::string& prefix,
                               const RateDefaults& legacy_defaults);
// The calculator's settings under their bare keys, for the pricing module's tier functions.
Json collect_prefix_tier_config(PricePages& win, const std::string& mode, const std::string& prefix);

}  // namespace quorrel::settings_pages::smt_price_tier_gui
