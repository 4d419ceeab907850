// SKU classification values from the settings (unit table, type labels, the semi-hosted prefix,
// the quantity switch) and the English SKU name rules (character set, colour, uniqueness).
#include "engine/automation_engine.h"
#include "sku/sku_classification.h"
#include "sku/sku_module.h"
#include "unit/sku/sku_test_support.h"

#include <gtest/gtest.h>

#include <set>

using namespace quorrel;
using quorrel::sku::SkuModule;

namespace {

TEST(SkuClassificationValues, UnitDisplayAndTypeLabels) {
    struct Case {
        std::string in, want;
    };
    // An id from the table becomes its label and a blank becomes the piece label. Whatever is
    // neither passes through unchanged, unknown ids such as 999 included.
    const std::vector<Case> units{
        {"", "件/个 (piece/pieces)"},
        {"  ", "件/个 (piece/pieces)"},
        {"100000015", "件/个 (piece/pieces)"},
        {"100078580", "箱 (carton)"},
        {"套 (set/sets)", "套 (set/sets)"},
        {"100078558", "码 (yard/yards)"},
        {"箱", "箱"},            // not a whole label: unchanged
        {"999", "999"},
    };
    for (const auto& c : units) EXPECT_EQ(sku::classification::unit_display(c.in), c.want) << c.in;
    EXPECT_EQ(sku::classification::SKU_CLASSIFICATION_UNIT_OPTIONS().size(), 35u);
    // The short form is the part before the bracketed English; a label without brackets stays
    // whole.
    EXPECT_EQ(sku::classification::short_unit_label("件/个 (piece/pieces)"), "件/个");
    EXPECT_EQ(sku::classification::short_unit_label("其他"), "其他");

    // Takes a code or a finished label, and falls back to the single-item label for anything else.
    EXPECT_EQ(engine::AutomationEngine::_sku_classification_type_label("2"), "同款多件");
    EXPECT_EQ(engine::AutomationEngine::_sku_classification_type_label("混合套装"), "混合套装");
    EXPECT_EQ(engine::AutomationEngine::_sku_classification_type_label("x"), "单品单件");
}

TEST(SkuClassificationValues, SemiHostedSettingsWinAndTheQuantityNeedsTypeAndSwitch) {
    {
        auto t = sku::test::sku_engine({{"sku_classification_type", "2"},
                                        {"sku_classification_unit", "100078580"},
                                        {"choice_sku_classification_unit", "100000017"},
                                        {"sku_classification_count", "4"}});
        // The first argument is the quantity used when none is configured, the second says whether
        // the switch is consulted. Here the configured 4 beats the default 2.
        const auto v = sku::test::module(t)._sku_classification_values("2", true);
        EXPECT_EQ(v.type_code, "2");
        EXPECT_EQ(v.type_label, "同款多件");
        EXPECT_EQ(v.unit_label, "套 (set/sets)");  // the choice_ unit wins
        EXPECT_EQ(v.unit_short, "套");
        EXPECT_EQ(v.count, "4");
        EXPECT_FALSE(v.write_count);  // switch off
        // The quantity appears in the tail only when it is to be written, so the 4 is missing
        // here.
        EXPECT_EQ(v.summary_tail(), " · 套 (set/sets)");
    }
    {
        auto t = sku::test::sku_engine({{"sku_classification_type", "混合套装"}, {"sku_classification_input_enabled", "1"}});
        const auto v = sku::test::module(t)._sku_classification_values("2", true);
        // The setting may hold the label instead of the code; 混合套装 resolves to 3.
        EXPECT_EQ(v.type_code, "3");
        EXPECT_TRUE(v.write_count);
        EXPECT_EQ(v.count, "2");
        // With no unit configured the id stays empty while the label falls back to the piece unit,
        // so an empty id does not mean an empty label.
        EXPECT_EQ(v.unit_id, "");
        EXPECT_EQ(v.summary_tail(), " ×2 · 件/个 (piece/pieces)");
        // The semi-hosted panel never consults the switch and defaults the quantity to 1.
        const auto panel = sku::test::module(t)._sku_classification_values("1", false);
        EXPECT_FALSE(panel.write_count);
        EXPECT_EQ(panel.count, "1");
    }
    {
        // Type 1 never writes a quantity, whatever the switch says.
        auto t = sku::test::sku_engine({{"sku_classification_input_enabled", "1"}});
        // The type is left unset here, so this also relies on a missing type counting as the
        // single item.
        EXPECT_FALSE(sku::test::module(t)._sku_classification_values("2", true).write_count);
    }
}

TEST(SkuEnglishNames, SanitiseAndColourEnrichment) {
    // Slash, underscore, exclamation mark and the Chinese character are dropped, while brackets
    // stay. The blanks on both sides of 红 survive, hence the double space.
    EXPECT_EQ(SkuModule::_sanitize_sku_en_text("Red/Blue 红 (L)_x!"), "RedBlue  (L)x");
    EXPECT_EQ(SkuModule::_sanitize_sku_en_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "ABCDEFGHIJKLMNOPQRST");

    struct Case {
        std::string source, english, want;
    };
    // The limit is 20 characters, and the colour word with its blank is reserved first: Gold takes
    // 5 and leaves 15 for the name. BLACK already counts as present, whatever its case, so that
    // name is only cleaned and cut.
    const std::vector<Case> cases{
        {"黑色大号", "Large", "Large Black"},
        {"白色/黑色", "Cup", "Cup White"},                         // first colour in table order
        {"卡其色", "ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMN Khaki"},  // 18 characters: cut to 14
        {"卡其色", "ABCDEFGHIJKLM OPQR", "ABCDEFGHIJKLM Khaki"},   // the cut's trailing blank goes
        {"灰色", "Gray Large", "Gray Large Grey"},                 // only Grey counts as present
        {"黑色", "BLACK cotton shirt, long sleeve", "BLACK cotton shirt l"},
        {"大号", "Large", "Large"},                                // no colour
        {"", "Large 大", "Large"},
        {"金色", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO Gold"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkuModule::_enrich_sku_en_with_cn_color(c.source, c.english), c.want) << c.source << " " << c.english;
    // No room for the word: the abbreviation.
    EXPECT_EQ(SkuModule::_enrich_sku_en_with_cn_color("橙色", "A", 7), "A Org");
    // Orange and its blank would fill all 7 characters and leave none for the name. Org with its
    // blank takes 4, so three letters remain.
    EXPECT_EQ(SkuModule::_enrich_sku_en_with_cn_color("橙色", "ABCDE", 7), "ABC Org");
}

TEST(SkuEnglishNames, UniqueNamesStayWithinTheLimit) {
    // The first holder of a name keeps it, and the numbering starts at 1 with the first repeat.
    EXPECT_EQ(SkuModule::_ensure_unique_sku_en_names({"Red", "Red", "Red", "Blue"}),
              (std::vector<std::string>{"Red", "Red1", "Red2", "Blue"}));
    // Names that are empty after cleaning become SKU, so the genuine SKU in third place collides
    // with them and gets the 2.
    EXPECT_EQ(SkuModule::_ensure_unique_sku_en_names({"", "中文", "SKU"}),
              (std::vector<std::string>{"SKU", "SKU1", "SKU2"}));
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // Twelve copies take the suffix past 9. A number replaces the last letters instead of being
    // appended: one digit leaves 19 letters, two digits leave 18.
    std::vector<std::string> many(12, twenty);
    const auto out = SkuModule::_ensure_unique_sku_en_names(many);
    EXPECT_EQ(out[0], twenty);
    EXPECT_EQ(out[1], "ABCDEFGHIJKLMNOPQRS1");
    EXPECT_EQ(out[10], "ABCDEFGHIJKLMNOPQR10");
    // A set drops duplicates, so equal sizes mean that no two names are the same.
    EXPECT_EQ(std::set<std::string>(out.begin(), out.end()).size(), out.size());
    for (const auto& n : out) EXPECT_LE(n.size(), 20u);
}

}  // namespace
