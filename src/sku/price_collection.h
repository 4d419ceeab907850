#pragma once
// What the price collection (获取价格) needs of the SKU module: where the retail prices stand on
// the edit page, in both of its shapes, and the placeholder price of a product without SKUs whose
// single retail-price box is empty.
#include "engine/automation_engine.h"

#include <string>
#include <vector>

namespace quorrel::sku {

using engine::AutomationEngine;

// The placeholder retail price (yuan) of a product without SKUs that has no price yet.
inline constexpr double NO_SKU_EMPTY_PRICE_PLACEHOLDER = 0.1;

// The single retail-price box of a product without SKUs (placeholder 请输入零售价格), most
// specific first.
const std::vector<std::string>& no_sku_retail_price_input_xpaths();
// The retail-price inputs of the SKU edit table (name price, or placeholder 零售价, of the
// g-form inputs): inside #skuEditTable's body first, anywhere last.
const std::vector<std::string>& sku_table_retail_price_input_xpaths();

// Stores [0.1] under the trimmed step name (获取价格 when blank) in the product record, marks the
// product as priced by the placeholder without SKUs and warns that the price must be corrected by
// hand. Always true.
bool apply_no_sku_empty_price_placeholder(AutomationEngine& engine, const std::string& step_name);

}  // namespace quorrel::sku
