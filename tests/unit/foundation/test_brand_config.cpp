/*
 * Checks how the application's names are put together from a brand and a suffix, for display and
 * for the executable file, and then the fixed identity that both brand_config and config hand out.
 * Expected strings are written literally, so changing a constant means changing these tests too.
 */
#include "foundation/brand_config.h"
#include "foundation/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quorrel;
using std::nullopt;
using Opt = std::optional<std::string>;

// Both parts are trimmed, the ideographic space U+3000 included. A blank brand leaves the suffix
// alone with no hyphen, and a blank or missing suffix falls back to Quorrel.
TEST(BrandConfig, DisplayNameRules) {
    struct Case { Opt brand; Opt suffix; std::string expected; };
    const std::vector<Case> cases = {
        {"Corvella", "Quorrel", "Corvella-Quorrel"},
        {"   ", "Quorrel", "Quorrel"},
        {"  Corvella \u3000", "   ", "Corvella-Quorrel"},
        {nullopt, nullopt, "Quorrel"},
        {"Acme", nullopt, "Acme-Quorrel"},
        {"", "Lister", "Lister"},
        {" Acme ", " Lister ", "Acme-Lister"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brand_config::build_app_display_name(c.brand, c.suffix), c.expected)
            << "brand=" << c.brand.value_or("<null>") << " suffix=" << c.suffix.value_or("<null>");
    }
}

// Nine reserved characters each become one underscore and runs are not merged, so nine in a row
// give nine underscores.
TEST(BrandConfig, ExeNameRules) {
    struct Case { Opt name; std::string expected; };
    const std::vector<Case> cases = {
        {"Corvella/Quorrel:2", "Corvella_Quorrel_2"},
        {"   ", "Quorrel"},
        {nullopt, "Quorrel"},
        {"\\/:*?\"<>|", "_________"},
        {"  a<b>c  ", "a_b_c"},
        {"红色 工具", "红色 工具"},  // inner blanks and non-ASCII stay
        {" ? ", "_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brand_config::sanitize_exe_name(c.name), c.expected) << c.name.value_or("<null>");
    }
}

TEST(BrandConfig, IdentityFollowsFromTheRulesAndIsReexported) {
    EXPECT_EQ(brand_config::APP_DISPLAY_NAME(), "Corvella-Quorrel");
    EXPECT_EQ(brand_config::APP_EXE_NAME(), "Corvella-Quorrel");
    EXPECT_EQ(brand_config::UPDATE_CHANNEL, 1);
    // The settings module hands out the very same identity.
    EXPECT_EQ(&config::APP_DISPLAY_NAME(), &brand_config::APP_DISPLAY_NAME());
    // Compared by value, so unlike the address check above this would also hold for a copy.
    EXPECT_EQ(config::APP_EXE_NAME(), brand_config::APP_EXE_NAME());
    EXPECT_EQ(config::OEM_BRAND_NAME, "Corvella");
    EXPECT_EQ(config::APP_PRODUCT_SUFFIX, "Quorrel");
}
