#pragma once
// The sea-hosted page's ship-from checkboxes (发货地) and freight template (运费模板), filled
// from ship_from_keywords and shipping_template.
#include "engine/automation_engine.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::compliance {

using engine::AutomationEngine;
using engine::Element;
using engine::Session;

class HaituoLogistics {
public:
    explicit HaituoLogistics(AutomationEngine& engine) : engine_(engine) {}

    // Ticks every ship-from choice whose text holds a keyword (as written or lower-cased); a
    // choice counts when its box reads ticked afterwards, so a tick the page refused is no hit.
    // Never unticks. True with at least one hit, or when no keyword is configured.
    bool _run_haituo_ship_from_checkboxes(const Json& step, double wait);
    // Chooses the configured template (a part of its name, case ignored), or the first option
    // (the highlighted one) when none is configured. True when the select then shows it.
    bool _run_haituo_logistics_settings(double wait);
    // The freight select of #packageInfo, first displayed match.
    std::optional<Element> _find_haituo_freight_template_select(Session* driver);

    // The keywords of a ship_from_keywords value: split on commas (ASCII and full-width) and
    // line breaks, trimmed, empty parts dropped.
    static std::vector<std::string> split_ship_from_keywords(const std::string& value);

private:
    AutomationEngine& engine_;
};

}  // namespace quorrel::compliance
