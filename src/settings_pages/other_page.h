#pragma once
// The fourth page of every mode, "📌 其他信息": whether prices include the tax (self, full), the
// EU and Turkey responsible persons, the brand licensor, and (self, full) the customs rules.
#include "settings_pages/pages_context.h"

#include <string>

class QTabWidget;

namespace quorrel::settings_pages {

class RuleListEditors;

// The stage hint of the customs note: self and full have one; other modes none.
std::string customs_stage_hint(const std::string& mode);

// The page for the mode. The customs list (self, full) is registered with the editors and drawn.
void create_other_config_tab(PagesContext& context, RuleListEditors& editors, QTabWidget& notebook,
                             const std::string& mode);

}  // namespace quorrel::settings_pages
