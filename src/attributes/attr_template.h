#pragma once
// The product attribute template step (action 引用属性信息模板): in self-operated mode without
// smart category selection the attribute form is filled by choosing the user's ERP template in
// the edit page's template select.
#include "engine/automation_engine.h"

namespace quorrel::attributes {

// Opens the template select, types the setting template_name into the dropdown's name filter
// (none: the first template) and clicks the first option. True when an option was clicked; the
// outcome is recorded in product_data (_attr_template_applied).
bool apply_product_attr_template_fast(engine::AutomationEngine& engine);

}  // namespace quorrel::attributes
