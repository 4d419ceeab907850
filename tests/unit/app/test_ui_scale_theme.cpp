// Layout scale, UI font sizes and the preset themes with their contrast boost and border blend.
#include "app/fonts.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"

#include <gtest/gtest.h>

#include <map>

using namespace quorrel;
using namespace quorrel::app;

namespace {

// Restores the default measurement and a scale of 1.0 after each check.
class UiScaleTest : public ::testing::Test {
protected:
    // The probe and the scale are shared by the whole process, so a faked measurement would
    // otherwise carry over into later tests.
    void TearDown() override {
        set_raw_ui_scale_probe({});
        set_ui_layout_scale(1.0);
    }
};

}  // namespace

TEST_F(UiScaleTest, RawScaleGivesTheMildLayoutScale) {
    // The expected values follow 1 + 0.38 * (raw - 1), held at 1.26. Raw 1.25 gives 1.095 and 1.5
    // gives 1.19, while 2.0 would give 1.38 and is capped. Raw 1.05 would give 1.019 but stays at
    // 1.0, as does anything below 1.
    const std::vector<std::pair<double, double>> table = {
        {1.0, 1.0}, {1.05, 1.0}, {1.25, 1.095}, {1.5, 1.19}, {2.0, 1.26}, {3.0, 1.26}, {0.5, 1.0}};
    for (const auto& [raw, layout] : table) {
        EXPECT_NEAR(layout_scale_from_raw(raw), layout, 1e-9) << "raw " << raw;
    }
    // The cap is reached near 168 %.
    EXPECT_LT(layout_scale_from_raw(1.68), 1.26);
    // 1 + 0.38 * 0.69 is 1.2622, just past the cap, while 1.68 gives 1.2584, just under it.
    EXPECT_DOUBLE_EQ(layout_scale_from_raw(1.69), 1.26);
}

TEST_F(UiScaleTest, MeasuredOnceAndCachedUnlessForced) {
    set_raw_ui_scale_probe([] { return 1.5; });
    // The second argument forces a measurement, so a scale left by an earlier test can't answer
    // here.
    EXPECT_NEAR(init_ui_scaling(nullptr, true), 1.19, 1e-9);
    set_raw_ui_scale_probe([] { return 3.0; });  // clamped to 2.5
    EXPECT_NEAR(init_ui_scaling(), 1.19, 1e-9) << "a cached scale stays without force";
    EXPECT_NEAR(get_ui_scale(), 1.19, 1e-9);
    // Forcing reads the new probe. Both 3.0 and its clamped 2.5 lie past the point where the
    // layout scale is capped, hence 1.26.
    EXPECT_NEAR(init_ui_scaling(nullptr, true), 1.26, 1e-9);
    EXPECT_TRUE(dpi_awareness_requested());
    // A new awareness request forgets the scale; the next read measures again.
    set_raw_ui_scale_probe([] { return 1.25; });
    // The probe is replaced before the request, because the next get_ui_scale() measures by itself
    // with whichever probe is set then.
    enable_windows_dpi_awareness();
    EXPECT_NEAR(get_ui_scale(), 1.095, 1e-9);
}

TEST_F(UiScaleTest, SizesAndFontsAtEachScale) {
    struct Case {
        double scale;
        int w, h, min_w, min_h, font9, font14;
    };
    // Sizes and points are rounded to the nearest whole number, not cut. At 1.095, 640 becomes
    // 700.8 and then 701, while 960 becomes 1051.2 and then 1051. At 1.19 a 14 pt font becomes
    // 16.66 and then 17.
    const Case cases[] = {
        {1.0, 1200, 800, 960, 640, 9, 14},
        {1.095, 1314, 876, 1051, 701, 10, 15},
        {1.19, 1428, 952, 1142, 762, 11, 17},
        {1.26, 1512, 1008, 1210, 806, 11, 18},
    };
    for (const Case& c : cases) {
        set_ui_layout_scale(c.scale);
        EXPECT_EQ(scaled_size(1200, 800), QSize(c.w, c.h)) << c.scale;
        EXPECT_EQ(scaled_size(960, 640), QSize(c.min_w, c.min_h)) << c.scale;
        EXPECT_EQ(ui_font_points(9), c.font9) << c.scale;
        EXPECT_EQ(ui_font_points(14), c.font14) << c.scale;
        // Even a zero length gives one pixel, so a scaled line or gap can't vanish.
        EXPECT_EQ(scale_px(0), 1) << c.scale;
    }
    set_ui_layout_scale(1.26);
    EXPECT_EQ(scaled_geometry(1200, 800), "1512x1008");
    // Nothing is ever below 8 pt, and fonts are sized in pixels at 96 / 72.
    set_ui_layout_scale(1.0);
    EXPECT_EQ(ui_font_points(6), 8);
    EXPECT_EQ(ui_font(9).pixelSize(), 12);
    // 14 * 96 / 72 is 18.67, rounded to 19; the 9 pt font above gives exactly 12.
    EXPECT_EQ(ui_font(14, true).pixelSize(), 19);
    EXPECT_TRUE(ui_font(14, true).bold());
    // Halves round to the even neighbour.
    EXPECT_EQ(scale_px(2.5), 2);
    EXPECT_EQ(scale_px(3.5), 4);
    // The scale set directly is kept within 1.0 .. 1.26.
    set_ui_layout_scale(2.0);
    EXPECT_DOUBLE_EQ(get_ui_scale(), 1.26);
}

TEST(UiFont, FirstInstalledCandidateElseTheFallback) {
    // SimHei wins although it comes last in the installed list: the order of preference belongs to
    // the candidates, not to the list passed in.
    EXPECT_EQ(pick_ui_font_family({"DejaVu Sans", "Noto Sans CJK SC", "SimHei"}), "SimHei");
    EXPECT_EQ(pick_ui_font_family({"Noto Sans CJK SC", "Source Han Sans SC"}), "Noto Sans CJK SC");
    // The fallback is returned even though it is not among the installed families, so callers get
    // a name in every case.
    EXPECT_EQ(pick_ui_font_family({"DejaVu Sans"}), "Microsoft YaHei UI");
    EXPECT_EQ(pick_ui_font_family({}), "Microsoft YaHei UI");
}

TEST(Themes, PresetTableAndChoices) {
    std::vector<std::string> ids;
    // The ids are taken in iteration order, so the table has to keep the order in which it was
    // written. A container sorted by key would put acg first.
    for (const auto& [id, theme] : PRESET_THEMES()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"neo", "tech_dark", "default", "black", "pixel", "transparent", "starry",
                                             "custom", "acg"}));
    // The choices keep the order of the table but leave out custom and acg.
    EXPECT_EQ(selectable_theme_ids(),
              (std::vector<std::string>{"neo", "tech_dark", "default", "black", "pixel", "transparent", "starry"}));

    const Theme starry = get_theme_colors("starry");
    EXPECT_EQ(starry["bg_dark"], "#12124A");
    // A preset may lack keys. get_theme_colors leaves such gaps open; boost_theme_contrast is the
    // step that fills them.
    EXPECT_FALSE(starry.contains("header_bg"));
    EXPECT_FALSE(starry.contains("tab_selected"));
    const Theme tech = get_theme_colors("tech_dark");
    EXPECT_EQ(tech["use_animated_bg"], true);
    EXPECT_EQ(tech["header_border"], "#3d6a78");
    EXPECT_EQ(get_theme_colors("neo")["use_animated_bg"], false);
    EXPECT_EQ(get_theme_colors("default")["frame_border_alpha"], 0.05);
    // Unknown ids give the default theme; a copy is returned.
    EXPECT_EQ(get_theme_colors("no-such-theme"), get_theme_colors("default"));
    Theme copy = get_theme_colors("neo");
    copy["bg"] = "#000000";
    EXPECT_EQ(get_theme_colors("neo")["bg"], "#0f1419");
    // Background-image themes carry the default's floating log colours; a missing image stays off.
    const Theme acg = get_theme_colors("acg", "/no/such/image.png");
    // The flag stays true even though the file doesn't exist. The emptied path is what shows that
    // there is no image to draw.
    EXPECT_EQ(acg["use_bg_image"], true);
    EXPECT_EQ(acg["bg_image_path"], "");
    EXPECT_EQ(acg["float_accent"], get_theme_colors("default")["float_accent"]);
}

TEST(Themes, ContrastBoostFillsOnlyMissingKeys) {
    EXPECT_TRUE(is_light_color("#E8E8E8"));
    // This colour and the next differ by one step of red and lie on either side of the limit
    // between dark and light.
    EXPECT_FALSE(is_light_color("#60FFFF"));
    EXPECT_TRUE(is_light_color("#61FFFF"));
    // Text that can't be read as a colour counts as light.
    EXPECT_TRUE(is_light_color("not a colour"));
    EXPECT_TRUE(is_light_color(""));

    int light = 0;
    for (const auto& id : selectable_theme_ids()) light += is_light_theme(get_theme_colors(id)) ? 1 : 0;
    EXPECT_EQ(light, 1) << "only the default preset is light";

    const Theme neo = boost_theme_contrast(get_theme_colors("neo"));
    EXPECT_EQ(neo["text"], "#c9d1d9") << "present keys stay";
    // neo has no border of its own, so it gets the value for dark themes. The text colour above
    // was present and is left alone.
    EXPECT_EQ(neo["border"], "#5A5A5A");
    EXPECT_EQ(neo["field_border"], "#666666");
    EXPECT_EQ(neo["frame_border_alpha"], 0.08);

    Theme bare = {{"bg", "#FAFAFA"}};
    // With only a light bg to go by, the light set of defaults is used: near-black text on a white
    // panel.
    const Theme boosted = boost_theme_contrast(bare);
    EXPECT_EQ(boosted["text"], "#111111");
    EXPECT_EQ(boosted["bg_dark"], "#FFFFFF");
    EXPECT_EQ(boosted["button_bg"], "#D8D8D8");
    EXPECT_EQ(boosted["tab_fg_unselected"], "#263238");

    const Theme image = get_theme_colors("custom");
    // The custom theme comes back unchanged, with no key added.
    EXPECT_EQ(boost_theme_contrast(image), image);
}

TEST(Themes, LabelFrameBorderBlendPerPreset) {
    // The border is the panel colour with a little white mixed into dark themes or black into
    // light ones, each channel cut to a whole number. For starry, #12124A with 8 % white gives 18
    // * 0.92 + 20.4 = 36.96, so 24 in hex, and 74 * 0.92 + 20.4 = 88.48, so 58.
    const std::map<std::string, std::string> expected = {
        {"neo", "#272d35"},   {"tech_dark", "#1f242a"},   {"default", "#f2f2f2"}, {"black", "#2c2c2c"},
        {"transparent", "#2c2c2c"}, {"pixel", "#3d2d5c"}, {"starry", "#242458"},
    };
    for (const auto& [id, colour] : expected) {
        EXPECT_EQ(label_frame_border_color(boost_theme_contrast(get_theme_colors(id))), colour) << id;
    }
    Theme fixed = {{"frame_border", "#123456"}, {"bg_dark", "#FFFFFF"}};
    // A frame_border in the theme is used as it stands, with no blending.
    EXPECT_EQ(label_frame_border_color(fixed), "#123456");
    // Without bg_dark the panel colour is bg; without either, white.
    EXPECT_EQ(label_frame_border_color(Theme{{"bg", "#000"}}), "#0c0c0c");
    // On a light panel the mix goes towards black: 255 * 0.95 = 242.25, cut to 242, which is f2.
    EXPECT_EQ(label_frame_border_color(Theme::object()), "#f2f2f2");
    // Half of 255 is 127.5, and it is cut to 127 (7f) rather than rounded up.
    EXPECT_EQ(blend_colors("#fff", "", 0.5), "#7f7f7f");
    EXPECT_EQ(blend_colors("#FFFFFF", "#000000", 7.0), "#ffffff") << "opacity clamped to 1";
}
