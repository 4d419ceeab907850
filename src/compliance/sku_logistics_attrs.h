#pragma once
// The SKU logistics attributes (物流属性) of the self-operated and full-service pages: the
// dialog opened from the SKU table's 批量 link (or the single row's edit icon), filled from
// sku_logistics_attrs and confirmed.
#include "compliance/customs_dialog.h"
#include "compliance/logistics_attr_modal.h"
#include "engine/automation_engine.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::compliance {


class SkuLogisticsAttrs {
public:
    SkuLogisticsAttrs(AutomationEngine& engine, CustomsPage& page) : engine_(engine), page_(page) {}

    // Opens the dialog (unless it is open), ticks the configured labels and confirms. True when
    // confirmed, or when the mode has no such attributes or none are configured; with
    // skip_if_not_found a page without the dialog's opener is a success too.
    bool _run_batch_sku_logistics_attrs(const Json& step, double wait);
    // The labels of sku_logistics_attrs: split on commas, semicolons and white space, repeats
    // dropped, first order kept.
    std::vector<std::string> _parse_sku_logistics_attrs_config() const;
    static std::vector<std::string> parse_logistics_attr_labels(const std::string& value);
    // Clicks the dialog's 确定 button; false when there is none.
    bool _click_logistics_attr_modal_confirm(Session* driver, const std::optional<Element>& modal);
    // A visible dialog titled 物流属性 (its wrap not hidden) is open.
    bool _logistics_attr_modal_blocking(Session* driver);

private:
    // The single edit icon or the mode's batch link, with its kind ("物流属性编辑" or
    // "物流属性-批量").
    std::optional<std::pair<Element, std::string>> find_trigger(Session* driver);
    bool pause(double seconds);

    AutomationEngine& engine_;
    CustomsPage& page_;
};

}  // namespace quorrel::compliance
