/*
 * Finds one source link for a product and returns it cut to a length. collect_product_source_url
 * first runs a script in the open page, then goes through the record's keys in their listed order,
 * and the first text that is not blank wins. A script error is logged at debug level and counts as
 * an empty page.
 */
#include "tools/source_link.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::tools {

namespace {

constexpr const char* kSourceLinkJs = R"JS(
const seen = new Set(), out = [];
const take = (sel) => {
  for (const el of document.querySelectorAll(sel)) {
    const v = String(el.value || '').trim();
    if (v && !seen.has(v)) { seen.add(v); out.push(v); }
  }
};
take('input[name="sourceUrl"], input[id*="sourceList"][id*="path"]');
take('input.ant-input[placeholder*="供货渠道"]');
return out;
)JS";

const char* const kRecordKeys[] = {"商品原链接", "采集商品链接", "source_url", "product_url", "采集链接", "货源链接"};

// An empty result, whether from a missing driver, a script error or blank fields, sends the caller
// on to the record.
std::string from_page(webdriver::Session* driver) {
    if (!driver) return "";
    auto r = driver->execute(kSourceLinkJs);
    if (!r) {
        diag::debug("读取供货渠道链接失败: " + r.error().describe());
        return "";
    }
    if (r->is_list()) {
        for (const auto& v : r->items()) {
            const std::string t = text::trim(v.text());
            if (!t.empty()) return t;
        }
        return "";
    }
    return text::trim(r->text());  // a single text counts as one value
}

}  // namespace

std::string collect_product_source_url(webdriver::Session* driver, const Json& product, int max_len) {
    std::string link;
    try {
        link = from_page(driver);
        if (link.empty() && product.is_object()) {
            for (const char* key : kRecordKeys) {
                auto it = product.find(key);
                if (it == product.end() || it->is_null()) continue;
                const std::string t = text::trim(json::to_text(*it));
                if (!t.empty()) {
                    link = t;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        diag::debug(std::string("读取商品来源链接失败: ") + e.what());
    }
    // A negative max_len is raised to 0 first; cast straight to size_t it would become a huge
    // limit.
    return text::char_prefix(link, static_cast<size_t>(std::max(0, max_len)));
}

}  // namespace quorrel::tools
