#pragma once
// The listing modules the program installs (attributes, SKU, images, pricing, compliance), for
// whole-batch tests; pricing's clipboard goes through the page, as a headless browser shares none
// with the system. Diagnostics stay with each test, which points them at its own fakes.
#include "attributes/attribute_module.h"
#include "compliance/compliance_module.h"
#include "engine/automation_engine.h"
#include "images/image_module.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "support/page_clipboard.h"

#include <memory>

namespace quorrel::test {

inline void install_listing_modules(engine::EngineOptions& o, std::shared_ptr<BrowserAutomation> browser) {
    o.module_installers.push_back(attributes::plug_in_attribute_module);
    o.module_installers.push_back(sku::plug_in_sku_module);
    o.module_installers.push_back(images::plug_in_image_module);
    o.module_installers.push_back([clip = std::make_shared<PageClipboard>(std::move(browser))](engine::AutomationEngine& e) {
        pricing::plug_in_pricing_module(e, clip);
    });
    o.module_installers.push_back(compliance::plug_in_compliance_module);
}

}  // namespace quorrel::test
