/*
 * Supplies ordered XPath lists for the retail price inputs and records a placeholder price in the
 * product data. The lists run from narrow to broad, so a caller should try them in order.
 */
#include "sku/price_collection.h"

#include "foundation/text_util.h"

namespace quorrel::sku {

namespace {
constexpr const char* kGForm = "contains(@class,'g-form-component')";
std::string gform(const std::string& scope, const std::string& test) {
    // An empty scope makes the path search the whole page.
    return scope + "//input[" + test + " and " + kGForm + "]";
}
}  // namespace

const std::vector<std::string>& no_sku_retail_price_input_xpaths() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> xpaths = {
        "//input[@placeholder='请输入零售价格' and contains(@class,'ant-input')]",
        "//input[@placeholder='请输入零售价格']",
        "//input[contains(@placeholder,'请输入零售价格')]",
        "//input[contains(@placeholder,'零售价格') and contains(@class,'input')]",
    };
    return xpaths;
}

const std::vector<std::string>& sku_table_retail_price_input_xpaths() {
    static const std::vector<std::string> xpaths = {
        gform("//div[@id='skuEditTable']//tbody", "@name='price'"),
        gform("", "@name='price'"),
        gform("//div[@id='skuEditTable']//tbody", "@placeholder='零售价'"),
        gform("//div[contains(@class,'smtSkuEditTable')]//tbody", "@placeholder='零售价'"),
        gform("//table[contains(@class,'myj-table')]//tbody", "@placeholder='零售价'"),
        gform("//td", "@placeholder='零售价'"),
        gform("", "@placeholder='零售价'"),
    };
    return xpaths;
}

bool apply_no_sku_empty_price_placeholder(AutomationEngine& engine, const std::string& step_name) {
    std::string key = text::trim(step_name);
    if (key.empty()) key = "获取价格";
    // Replaces whatever the step had stored. The value is a one-element array, and the two flags
    // below mark its origin.
    engine.product_data[key] = Json::array({NO_SKU_EMPTY_PRICE_PLACEHOLDER});
    engine.product_data["_used_fallback_locator"] = true;
    engine.product_data["_no_sku_empty_price_placeholder"] = true;
    engine.log("⚠️ 无SKU且价格为空/采集失败，使用占位价 0.1 元填入（请后续手工修改；不走包邮运费公式）", engine::LogLevel::Warning);
    return true;
}

}  // namespace quorrel::sku
