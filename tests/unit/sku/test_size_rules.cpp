// The size vocabulary of the SKU attribute area and the POP variant value lists: size tokens,
// the legacy-size rule, the single-size-type tie order, dimension keys, the 尺寸对应 row check
// and the indexed / legacy value lists.
#include "engine/automation_engine.h"
#include "support/neighbour_standins.h"
#include "sku/sku_pop_variants.h"
#include "sku/sku_size_rules.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::sku::size_rules;
namespace pop = quorrel::sku::pop;

namespace {

// Runs plain string functions over size labels, mostly as tables of input and wanted output, then
// the helpers that read variant values from a flat JSON config. Sizes go from raw text to a token,
// a row kind or a key, and an empty string means that nothing usable was found. The tests share no
// changing state, so they can run in any order. Only the last one builds an engine, because the
// switch it reads depends on the selected mode.
const std::string kOne = kOneSizeToken;

TEST(SkuSizeRules, LegacySizesMapOnlyXFormsToRegular) {
    // The number of X letters becomes the figure: "XXXL" has three and gives 3XL. Case and inner
    // blanks do not matter. A label that already carries a figure, such as "2XL", gives nothing,
    // and neither does "XLL" with its second L.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"XL", "常规-1XL"}, {" x x l ", "常规-2XL"}, {"XXXL", "常规-3XL"}, {"xxl", "常规-2XL"},
        {"2XL", ""},        {"L", ""},              {"S", ""},         {"38", ""}, {"XLL", ""}, {"", ""},
    };
    for (const auto& [legacy, want] : cases) {
        EXPECT_EQ(_expected_new_size_label_for_legacy_old(legacy), want) << legacy;
        // Both functions must agree: a size is auto-mappable exactly when a label comes back for
        // it.
        EXPECT_EQ(_legacy_size_auto_mappable(legacy), !want.empty()) << legacy;
    }
}

TEST(SkuSizeRules, CustomNamesGiveTheWantedSize) {
    // Text in round or lenticular brackets takes no part, so "M（大）" is M and "（大码）" leaves
    // nothing. X forms are converted here: "XXXXL" has four X letters and gives 4XL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"L码（适合60kg）", "L"}, {"XXL【大码】", "2XL"}, {"3XL", "3XL"},   {"M码", "M"},  {"M（大）", "M"},
        {"xs号", "XS"},           {"均码", kOne},         {"Free Size", kOne}, {"onesize", kOne},
        {"单一码(推荐)", kOne},   {"  ", ""},             {"（大码）", ""},    {"蓝色", ""}, {"SIZE S", "S"},
        {"XXXXL", "4XL"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(_parse_new_size_token_from_custom_name(name), want) << name;
}

TEST(SkuSizeRules, CheckboxLabelsGiveTokensWithoutConvertingXForms) {
    // A doubled label such as "2XL 2XL" gives its token once. An old marker empties the result in
    // either bracket width and either case, and a dimension label is no size token.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"XL", "L"},       {"2XL 2XL", "2XL"}, {"常规-3XL", "3XL"}, {"S", "S"},           {"One Size", kOne},
        {"ONE-SIZE", kOne}, {"均码", kOne},      {"XL(old)", ""},     {"M （OLD）", ""},    {"", ""},
        {"20*30厘米", ""},
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(_normalize_new_size_checkbox_token(label), want) << label;
}

TEST(SkuSizeRules, SizeTypeRowsAndTheirTieOrder) {
    // The lower number wins a tie. A label without a rule of its own, here 儿童, gets 5, which still
    // places it ahead of the old sizes at 8.
    EXPECT_EQ(_size_category_tie_priority("均码"), 0);
    EXPECT_EQ(_size_category_tie_priority("Asian One Size"), 0);
    EXPECT_EQ(_size_category_tie_priority("常规"), 2);
    EXPECT_EQ(_size_category_tie_priority("Asian Normal"), 3);
    EXPECT_EQ(_size_category_tie_priority("Digital Size"), 4);
    EXPECT_EQ(_size_category_tie_priority("旧版尺码"), 8);
    EXPECT_EQ(_size_category_tie_priority("儿童"), 5);
    EXPECT_EQ(size_row_kind("常 规"), SizeRowKind::regular);
    EXPECT_EQ(size_row_kind("均码"), SizeRowKind::onesize);
    EXPECT_EQ(size_row_kind("旧版尺码"), SizeRowKind::old);
    // AsianNormal has a priority of its own but no row kind of its own.
    EXPECT_EQ(size_row_kind("AsianNormal"), SizeRowKind::other);

    // More ticks first; then priority; then label; then page order.
    EXPECT_EQ(single_size_type_winner({{"常规", 3, 0}, {"旧版尺码", 2, 1}}), 0);
    // Ticks outrank priority: the old sizes win with 3 against 2 although their priority is the
    // worse one.
    EXPECT_EQ(single_size_type_winner({{"旧版尺码", 3, 0}, {"常规", 2, 1}}), 0);
    EXPECT_EQ(single_size_type_winner({{"AsianNormal", 1, 0}, {"常规", 1, 1}}), 1);
    EXPECT_EQ(single_size_type_winner({{"常规", 1, 0}, {"均码", 1, 1}}), 1);
    // The tie falls through to the label, and Baby sorts before Kids although it stands second.
    EXPECT_EQ(single_size_type_winner({{"Kids", 1, 0}, {"Baby", 1, 1}}), 1);
    // With no rows the answer is -1, so a caller must test it before using it as an index.
    EXPECT_EQ(single_size_type_winner({}), -1);
}

TEST(SkuSizeRules, DimensionSpecifications) {
    // The smaller number goes first, so both spellings of 25 by 40 share one key. The comparison
    // is numeric: as text, "100" would sort before "9". Leading zeros go too, so 020 becomes 20.
    EXPECT_EQ(_dimension_spec_key("40×25 cm"), "25*40");
    EXPECT_EQ(_dimension_spec_key("25*40厘米"), "25*40");
    EXPECT_EQ(_dimension_spec_key("30 x 020"), "20*30");
    EXPECT_EQ(_dimension_spec_key("100X9"), "9*100");
    EXPECT_EQ(_dimension_spec_key("M"), "");
    EXPECT_TRUE(_text_is_dimension_spec("50公分"));
    EXPECT_TRUE(_text_is_dimension_spec("width 3 cm"));
    // Starting with the letters of a unit is not enough to be a dimension.
    EXPECT_FALSE(_text_is_dimension_spec("cmyk"));
    EXPECT_FALSE(_text_is_dimension_spec("XL"));
    // Two of three samples carry the decision and one of three does not. A lone sample is refused
    // even when it is a dimension.
    EXPECT_TRUE(samples_look_like_dimension_specs({"20*30厘米", "30*40厘米", "S"}));
    EXPECT_FALSE(samples_look_like_dimension_specs({"20*30厘米", "S", "M"}));
    EXPECT_FALSE(samples_look_like_dimension_specs({"20*30厘米"}));
}

TEST(SkuSizeRules, SizeMapRowCheckRefusesALongerNumber) {
    struct Case {
        std::string expected, current;
        bool ok;
    };
    // "12XL" ends in "2XL", so a plain search for the ending would accept the wrong row. The
    // prefix may be missing or in another language, but the figure must match whole. An empty
    // expectation accepts any row, while an empty current value fails a real one.
    const std::vector<Case> cases = {
        {"常规-2XL", "常规-2XL", true},  {"常规-2XL", "常规 - 2XL", true}, {"常规-2XL", "2XL", true},
        {"常规-2XL", "Regular-2XL", true}, {"常规-2XL", "常规-12XL", false}, {"常规-2XL", "12XL", false},
        {"常规-2XL", "", false},          {"常规-1XL", "常规-2XL", false},   {"", "anything", true},
        {"常规-M", "常规-M码", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_legacy_size_map_selection_ok(c.expected, c.current), c.ok) << c.expected << " / " << c.current;
    EXPECT_EQ(legacy_map_core("常规-2XL"), "2XL");
}

TEST(PopVariantLists, IndexedValuesComeInNumberOrderBeforeTheLegacyList) {
    const Json cfg = {{"pop_sku_color_10", "Red"},  {"pop_sku_color_2", " Blue\t sky "}, {"pop_sku_color_3", "  "},
                      {"pop_sku_colors", "Green"}, {"pop_sku_color_x", "No"},            {"self__pop_sku_color_1", "Mode"},
                      {"pop_sku_color_010", "Ten"}};
    // Suffixes sort as numbers, so 2 comes before 10, and 010 counts as ten without replacing the
    // other entry. Blank values, the suffix x, the mode-prefixed key and the plural list key add
    // nothing.
    EXPECT_EQ(pop::_pop_collect_indexed_config_values(cfg, "pop_sku_color"),
              (std::vector<std::string>{"Blue sky", "Red", "Ten"}));
    // Commas and semicolons of both widths and line breaks all separate, and the empty pieces
    // between them are dropped.
    EXPECT_EQ(pop::_pop_parse_config_tokens("Red，Blue;Green\n；, Black "),
              (std::vector<std::string>{"Red", "Blue", "Green", "Black"}));
    EXPECT_TRUE(pop::_pop_parse_config_tokens("").empty());
}

TEST(PopVariantLists, CustomAttributeRows) {
    const Json cfg = {{"pop_sku_xattr_2_name", "风格 'A'"}, {"pop_sku_xattr_2_1", "简约"},
                      {"pop_sku_xattr_1_name", "图案"},     {"pop_sku_xattr_1_tokens", "圆点, 条纹"},
                      {"pop_sku_xattr_3_name", "空行"},     {"pop_sku_xattr_4_name", " "},
                      {"pop_sku_xattr_4_1", "无名"}};
    std::vector<std::string> warnings;
    // Rows follow their index, not the order in the config, and take values from numbered keys or
    // from one tokens key.
    const auto rows = pop::_pop_collect_xattr_custom_rows(cfg, [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (pop::XattrRow{"图案", {"圆点", "条纹"}}));
    EXPECT_EQ(rows[1], (pop::XattrRow{"风格 'A'", {"简约"}}));
    // Only the named row without values warns. Row 4 has a value but a blank name and is dropped
    // silently.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("「空行」未填写规格"), std::string::npos);
    EXPECT_NE(warnings[0].find("pop_sku_xattr_3_tokens"), std::string::npos);
}

TEST(PopVariantLists, SwitchAndWhitespaceRules) {
    EXPECT_EQ(engine::AutomationEngine::_pop_norm_whitespace(Json(" a \n b ")), "a b");
    EXPECT_EQ(engine::AutomationEngine::_pop_norm_whitespace(Json()), "");
    EXPECT_EQ(engine::AutomationEngine::_pop_norm_whitespace(Json(12)), "12");
    // Text is trimmed and compared without case. A word outside the accepted ones, such as
    // "enabled", leaves the switch off.
    for (const auto& [value, on] : std::vector<std::pair<Json, bool>>{
             {" YES ", true}, {"On", true}, {1, true}, {true, true}, {"0", false}, {"", false}, {"enabled", false}}) {
        // The value sits under the self form of the key, so it is found only if the lookup follows
        // the selected mode.
        engine::AutomationEngine e(Json{{"selected_mode", "self"}, {"self__pop_sku_variants_enabled", value}}, {},
                                   quorrel::test::with_standins());
        EXPECT_EQ(e._pop_sku_variants_enabled(), on) << value.dump();
    }
}

}  // namespace
