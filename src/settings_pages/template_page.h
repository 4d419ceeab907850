#pragma once
// The second page of every mode. Self mode, "📝 模板信息（必填）": the ERP's attribute, service and
// freight templates, the smart category switch and, for the smart path, brand, material
// composition and the attribute option rules. Full and haituo, "🏷️ 品牌信息（必填）": brand, material
// composition and the attribute option rules; full adds the "+展开" switch (a flag shown through
// the mirror _full_expand_brand_attrs_cb), haituo the freight template name and the ship-from
// keywords.
#include "settings_pages/pages_context.h"

#include <string>

class QTabWidget;

namespace quorrel::settings_pages {

class RuleListEditors;

// The page for the mode. The attribute option list is registered with the editors and drawn.
void create_template_config_tab(PagesContext& context, RuleListEditors& editors, QTabWidget& notebook,
                                const std::string& mode);

}  // namespace quorrel::settings_pages
