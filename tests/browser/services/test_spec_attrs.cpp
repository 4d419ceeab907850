// The specification sheet's attribute reader against the test ERP's attribute area: selects,
// checkbox groups, inputs, dynamic rows, a repeated label, rows without label or value.
#include "services/spec_pdf.h"
#include "support/browser_harness.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;

class SpecAttrsBrowser : public test::ErpBrowserTest {};

TEST_F(SpecAttrsBrowser, ReadsTheFilledAttributesInPageOrder) {
    ASSERT_TRUE(session().navigate(erp_url("/widgets/attr-area")));
    ASSERT_TRUE(wait_for_element(webdriver::By::css(".smtDynamicAttr2")));
    const Json attrs = extract_product_attrs(session());
    EXPECT_EQ(attrs.dump(),
              Json({{"材质 (Material)", "不锈钢(Stainless Steel)"},
                    {"颜色", "蓝色"},
                    {"适用季节", "春季, 秋季"},
                    {"重量", "500 g"},
                    {"功能", "防水(Waterproof)"},
                    {"尺寸", "20x30 cm"},
                    {"型号", "QR-100"}})
                  .dump());
}

TEST_F(SpecAttrsBrowser, PageWithoutAttributesOrAScriptFailureGivesNothing) {
    ASSERT_TRUE(session().navigate(erp_url("/toolkit")));
    EXPECT_TRUE(extract_product_attrs(session()).empty());
    ASSERT_TRUE(session().navigate("about:blank"));
    EXPECT_TRUE(extract_product_attrs(session()).empty());
}
