#pragma once
// The product's source link as the run knows it: the edit page's supply-channel link field,
// else the product record's link keys. The batch remembers failed products by it.
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"

#include <string>

namespace quorrel::tools {

// The first non-empty value (trimmed, distinct) of the page's inputs name="sourceUrl" and
// id*="sourceList" + id*="path", then of the supply-channel field (input.ant-input with a
// placeholder holding 供货渠道); a failing or empty page read gives way to the first non-empty of
// the record keys 商品原链接, 采集商品链接, source_url, product_url, 采集链接, 货源链接. Cut to max_len
// characters; "" when nothing is found. Never throws.
std::string collect_product_source_url(webdriver::Session* driver, const Json& product, int max_len = 400);

}  // namespace quorrel::tools
