#pragma once
// The self-operated page's 报价是否含关税 radio group, set from include_tax and read back, and
// bringing the compliance section (合规信息) into view.
#include "engine/automation_engine.h"

#include <optional>
#include <string>

namespace quorrel::compliance {

using engine::AutomationEngine;
using engine::Element;
using engine::Session;

class TariffOption {
public:
    explicit TariffOption(AutomationEngine& engine) : engine_(engine) {}

    // True when the group shows the wanted value (also when it already did) or the mode has no
    // such group; false (with its ERROR line) when the group is missing or stays on the other
    // value after three clicks. A null driver means the engine's browser.
    bool _select_tariff_quote_option(Session* driver = nullptr);
    // The group exists only outside the full and sea-hosted modes.
    bool _tariff_quote_option_applicable() const;
    // 含关税报价 when include_tax is on, else 不含关税报价.
    std::string _resolve_tariff_quote_label() const;
    // "2" (includes tariffs) when on, "1" when off.
    static std::string _tariff_radio_value_for_include_tax(bool include_tax);

    // The visible group: the page-script finder, then XPath searches, then the script again.
    std::optional<Element> _find_tariff_radio_group(Session* driver);
    std::optional<Element> _find_tariff_radio_group_js(Session* driver);
    // The chosen value of the group ("" when none is chosen or there is no group).
    std::string _tariff_radio_checked_value(Session* driver, const std::optional<Element>& group);
    // Clicks the choice with the value (label, dot, text, then synthetic events) until a click
    // goes through; whether it took is the caller's check.
    bool _click_ant_radio_in_group(Session* driver, const Element& group, const std::string& value);

    // Clicks every visible 合规信息 / Compliance navigation entry and anchor, then scrolls the
    // section to the centre. False without a driver or when the script fails.
    bool _scroll_compliance_section_into_view(Session* driver = nullptr);

private:
    Session* session(Session* given) const;
    AutomationEngine& engine_;
};

}  // namespace quorrel::compliance
