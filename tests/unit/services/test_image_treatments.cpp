// The image treatments: hidden mark and edge dots, noise, light transforms, watermark fonts,
// outline and position, digital rain, PNG frame and the random-quality save.
#include "services/image_io.h"
#include "services/image_treatments.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::TempDir;

namespace {

// Registered during static initialisation, so it is in place before RUN_ALL_TESTS starts;
// googletest takes ownership and deletes it. The pointer itself is never read, hence maybe_unused.
[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new test::GuiAppEnvironment);

// Pixels where two images differ.
std::vector<QPoint> differing(const QImage& a, const QImage& b) {
    // Points come out row by row, left to right. The loops run over the size of a alone, so b must
    // be at least as large.
    std::vector<QPoint> out;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) out.emplace_back(x, y);
    return out;
}

// Grows a rectangle around the pixels whose grey value is strictly above the threshold, so faint
// anti-aliased edges stay out. A null QRect united with a pixel gives just that pixel; if nothing
// is bright enough, the null box is returned and callers must check isEmpty(). QRect::right() and
// bottom() are inclusive, which is why callers add 1 when comparing with a left + width edge.
QRect ink_box(const QImage& img, int threshold = 40) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > threshold) box = box.united(QRect(x, y, 1, 1));
    return box;
}

TEST(ImageMarkers, HiddenMarkPositions) {
    // The cells start a tenth of the way in on both axes and use every second column, so bit 0 of
    // the list sits at x = 100 and the last of the 32 at x = 162, all in one row.
    const auto big = hidden_mark_positions(1000, 1000);
    ASSERT_EQ(big.size(), 32u);
    for (size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], QPoint(100 + 2 * static_cast<int>(i), 100));
    // 50 wide: columns 5, 7, ... 43 (20 per row), then the next row two lower.
    const auto narrow = hidden_mark_positions(50, 100);
    // The right margin mirrors the left: column 45 = 50 - 5 is already outside. The 32 cells
    // therefore split into 20 in row 10 and 12 in row 12.
    ASSERT_EQ(narrow.size(), 32u);
    EXPECT_EQ(narrow[19], QPoint(43, 10));
    EXPECT_EQ(narrow[20], QPoint(5, 12));
    // Too small for 32 bits: as many as fit.
    EXPECT_EQ(hidden_mark_positions(10, 10).size(), 16u);
}

TEST(ImageMarkers, HiddenMarkWritesOnlyTheLowestRedBits) {
    const QImage src = test::solid(1000, 1000, QColor(128, 77, 200));
    ImageRandom rng(7);
    MarkerTrace trace;
    // The two flags switch the edge dots and the hidden mark separately. With the dots off, each
    // change in the output must come from the mark, which the checks below depend on.
    const QImage out = add_invisible_markers(src, false, true, rng, &trace);
    ASSERT_TRUE(trace.mark.has_value());
    EXPECT_TRUE(trace.dots.empty());
    const auto cells = hidden_mark_positions(1000, 1000);
    for (size_t i = 0; i < cells.size(); ++i) {
        const QColor c = out.pixelColor(cells[i]);
        // The mark is stored most significant bit first: cell 0 holds bit 31 and cell 31 holds bit
        // 0. A reader of the mark has to use the same order.
        EXPECT_EQ(c.red() & 1, static_cast<int>((*trace.mark >> (31 - i)) & 1)) << i;
        // Dropping the lowest bit from both sides shows that the upper seven bits of red are
        // untouched, so red can only be 128 or 129 here.
        EXPECT_EQ(c.red() >> 1, 128 >> 1);
        EXPECT_EQ(c.green(), 77);
        EXPECT_EQ(c.blue(), 200);
    }
    // The reverse check: no pixel outside the 32 cells may change. Red starts even, so a cell
    // differs only where its bit is 1, and cells holding a 0 do not show up in this list.
    for (const QPoint& p : differing(src, out)) {
        EXPECT_EQ(p.y(), 100);
        EXPECT_TRUE(p.x() >= 100 && p.x() <= 162 && p.x() % 2 == 0) << p.x();
    }
    // The same seed gives the same mark.
    ImageRandom again(7);
    // This call passes no trace, so it also shows that recording a trace neither changes the
    // picture nor uses up random numbers.
    EXPECT_EQ(add_invisible_markers(src, false, true, again), out);
}

TEST(ImageMarkers, EdgeDotsAreFiveToFifteenSmallChangesNearTheEdges) {
    const QImage src = test::solid(200, 120, QColor(100, 150, 200));
    std::set<size_t> counts;
    // Eleven counts are possible, so 200 seeds give each about 18 chances on average, enough for
    // both ends of the range to turn up. The seeds are fixed, so the outcome is the same on each
    // run.
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        ImageRandom rng(seed);
        MarkerTrace trace;
        const QImage out = add_invisible_markers(src, true, false, rng, &trace);
        ASSERT_FALSE(trace.mark.has_value());
        ASSERT_GE(trace.dots.size(), 5u);
        ASSERT_LE(trace.dots.size(), 15u);
        counts.insert(trace.dots.size());
        // The dots are replayed on a deep copy, so src stays clean for the next seed.
        QImage replay = src.copy();
        for (const auto& d : trace.dots) {
            // On this 200 x 120 picture the allowed band is rows 0 to 2 and 118 to 119, or columns
            // 0 to 2 and 198 to 199. One of the two coordinates is enough.
            const bool near_edge = d.y <= 2 || d.y >= 120 - 2 || d.x <= 2 || d.x >= 200 - 2;
            EXPECT_TRUE(near_edge) << d.x << "," << d.y;
            for (int delta : {d.dr, d.dg, d.db}) {
                EXPECT_GE(delta, -2);
                EXPECT_LE(delta, 2);
            }
            // The colour is read back from the replay, not from src, so a second dot on the same
            // pixel adds to the first. Following the trace order matters once clamping is
            // involved.
            QColor c = replay.pixelColor(d.x, d.y);
            c.setRgb(std::clamp(c.red() + d.dr, 0, 255), std::clamp(c.green() + d.dg, 0, 255),
                     std::clamp(c.blue() + d.db, 0, 255));
            replay.setPixelColor(d.x, d.y, c);
        }
        // The drawn picture is exactly the traced dots (two may share a pixel).
        ASSERT_EQ(replay, out) << "seed " << seed;
    }
    // std::set is sorted, so its first and last elements are the smallest and largest count seen;
    // both limits must be reachable, not merely respected.
    EXPECT_EQ(*counts.begin(), 5u);
    EXPECT_EQ(*counts.rbegin(), 15u);
}

// Share of channel values that differ; every difference must be -1 or +1.
double changed_share(const QImage& a, const QImage& b) {
    // Works on raw bytes, so both images must have the same size and three bytes per pixel, and
    // must not be empty or the final division is 0 / 0. Going through constScanLine for each row
    // skips the padding Qt adds to align rows, and stopping at width * 3 keeps that padding out of
    // the count.
    long changed = 0, total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 3; ++i, ++total) {
            // Both bytes are promoted to int before subtracting, so a drop of one gives -1 and
            // does not wrap to 255.
            const int d = q[i] - p[i];
            EXPECT_LE(std::abs(d), 1);
            if (d != 0) ++changed;
        }
    }
    return static_cast<double>(changed) / static_cast<double>(total);
}

TEST(ImageMarkers, NoiseIntensityZeroAndOne) {
    // Values 1..254, so that clamping never hides a change.
    const QImage src = test::painted(300, 200, [](int x, int y) { return QColor(1 + x % 250, 1 + y, 128); });
    // One generator serves all three calls, so their order is part of the test's fixed input. The
    // picture has 300 * 200 * 3 = 180000 values, which puts the standard deviation of the measured
    // share near 0.001; the tolerance of 0.01 is therefore wide for chance but narrow enough to
    // catch a wrong distribution.
    ImageRandom rng(3);
    EXPECT_EQ(add_random_noise(src, 0.0, rng), src);
    // Every value draws from -1, 0, +1: two thirds change.
    EXPECT_NEAR(changed_share(src, add_random_noise(src, 1.0, rng)), 2.0 / 3.0, 0.01);
    // At 0.5 half the values take part: a third change.
    EXPECT_NEAR(changed_share(src, add_random_noise(src, 0.5, rng)), 1.0 / 3.0, 0.01);
}

TEST(ImageLightTransforms, RotationThresholdAndWhiteCorners) {
    const QImage dark = test::solid(400, 300, QColor(20, 30, 40));
    LightTransformRanges only_rotation;
    // A range with equal ends switches its step off, so only the rotation is left and any changed
    // pixel can be put down to it.
    only_rotation.brightness = only_rotation.contrast = only_rotation.saturation = {0, 0};
    only_rotation.scale = {1, 1};
    ImageRandom rng(1);

    // The ends must differ, or the step would be off for that reason and the angle threshold would
    // not be tested.
    only_rotation.rotation = {0.004, 0.006};  // below 0.01 degrees: skipped
    EXPECT_EQ(apply_light_transforms(dark, only_rotation, rng), dark);

    // A narrow range pins the angle to about 0.3 degrees. The corner lies 200 px and 150 px from
    // the centre, so it moves by about 0.8 px on one axis and 1.0 px on the other. Whichever way
    // the picture turns, the corner then samples from outside the source and gets the white fill.
    only_rotation.rotation = {0.2999, 0.3001};
    const QImage turned = apply_light_transforms(dark, only_rotation, rng);
    EXPECT_EQ(turned.size(), dark.size());
    EXPECT_EQ(turned.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(turned.pixelColor(399, 299), QColor(Qt::white));
    EXPECT_EQ(turned.pixelColor(200, 150), QColor(20, 30, 40));

    // Equal ends mean "off", even for a large angle.
    only_rotation.rotation = {5, 5};
    EXPECT_EQ(apply_light_transforms(dark, only_rotation, rng), dark);
}

TEST(ImageLightTransforms, DefaultRangesKeepTheSizeAndStayClose) {
    const QImage src = test::painted(301, 211, [](int x, int y) { return QColor(x % 256, y, (x + y) % 256); });
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        ImageRandom rng(seed);
        // The empty braces select the default ranges, so this is the one test here that runs with
        // them.
        const QImage out = apply_light_transforms(src, {}, rng);
        ASSERT_EQ(out.size(), src.size());
        // The centre pixel moves little: colour factors within 2 %, a fraction of a degree.
        const QColor a = src.pixelColor(150, 105), b = out.pixelColor(150, 105);
        // Red is 150 at this column and grows by one per column, so a limit of 12 leaves room for
        // the colour factors and for a shift of a few pixels. The wrap at 256 is far enough away
        // not to interfere.
        EXPECT_LE(std::abs(a.red() - b.red()), 12);
    }
    // RGBA keeps its alpha through the colour steps.
    LightTransformRanges colour_only;
    // With rotation and scale off, no white is blended in and alpha can only be affected by the
    // colour steps.
    colour_only.rotation = {0, 0};
    colour_only.scale = {1, 1};
    ImageRandom rng(9);
    const QImage rgba = apply_light_transforms(test::solid(20, 20, QColor(100, 100, 100, 77), QImage::Format_RGBA8888),
                                               colour_only, rng);
    EXPECT_EQ(qAlpha(rgba.pixel(5, 5)), 77);
}

TEST(ImageLightTransforms, ScaleDownPadsWithWhiteAndUpCutsTheCentre) {
    const QImage src = test::solid(200, 200, QColor(0, 0, 255));
    LightTransformRanges only_scale;
    only_scale.brightness = only_scale.contrast = only_scale.saturation = only_scale.rotation = {0, 0};
    ImageRandom rng(2);
    // The ends differ by a hair because equal ends would switch scaling off. At 0.9 the picture
    // shrinks to 180 x 180, leaving a white border of about 10 px on each side.
    only_scale.scale = {0.9, 0.90001};
    const QImage smaller = apply_light_transforms(src, only_scale, rng);
    EXPECT_EQ(smaller.size(), QSize(200, 200));
    EXPECT_EQ(smaller.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(smaller.pixelColor(100, 100), QColor(0, 0, 255));
    // At 1.2 the picture becomes about 240 x 240 and the middle 200 x 200 is kept, so the corner
    // is still picture and not padding.
    only_scale.scale = {1.2, 1.20001};
    const QImage larger = apply_light_transforms(src, only_scale, rng);
    EXPECT_EQ(larger.size(), QSize(200, 200));
    EXPECT_EQ(larger.pixelColor(0, 0), QColor(0, 0, 255));
}

// ---- watermark ----

TEST(ImageWatermark, OriginTable) {
    // The margin is 10 px: right is 1000 - 100 - 10 = 890 and bottom is 1000 - 60 - 10 = 930.
    // Centre ignores the margin: (1000 - 100) / 2 = 450 and (1000 - 60) / 2 = 470. Unknown and
    // empty names fall back to bottom-right.
    struct Case {
        const char* pos;
        QPoint at;
    } cases[] = {{"top-left", {10, 10}},     {"top-right", {890, 10}},   {"bottom-left", {10, 930}},
                 {"bottom-right", {890, 930}}, {"center", {450, 470}}, {"middle", {890, 930}},
                 {"", {890, 930}}};
    for (const auto& c : cases) EXPECT_EQ(watermark_origin(c.pos, 1000, 1000, 100, 60), c.at) << c.pos;
    // Centre of a box wider than the image rounds towards minus infinity.
    EXPECT_EQ(watermark_origin("center", 100, 100, 103, 100).x(), -2);
}

TEST(ImageWatermark, FontsAndOutline) {
    const auto& fonts = default_treatment_fonts();
    // The candidates are tried in order and the first one installed wins. The logical name
    // identifies the list entry while family is the font really used; the outline rule below goes
    // by the logical name. The test needs the named fonts on the machine and stops here without
    // them.
    const FontChoice bold = pick_font(fonts.watermark_bold);
    ASSERT_FALSE(bold.is_default) << "no CJK font installed";
    EXPECT_EQ(bold.logical_name, "C:/Windows/Fonts/msyhbd.ttc");
    EXPECT_EQ(bold.family, "Noto Sans CJK SC");
    EXPECT_EQ(watermark_outline_width(bold, true, 30), 0);

    // Only the bare "arial.ttf" fallback: Liberation Sans (what fontconfig gives for Arial),
    // outlined with max(1, size / 30).
    TreatmentFonts only_arial = fonts;
    // The first candidate names a family that cannot be found, which forces the choice on to the
    // last entry of the default list.
    only_arial.watermark_bold = {{"C:/Windows/Fonts/msyhbd.ttc", {{"No Such Font Family", "Bold"}}},
                                 fonts.watermark_bold.back()};
    const FontChoice arial = pick_font(only_arial.watermark_bold);
    EXPECT_EQ(arial.logical_name, "arial.ttf");
    EXPECT_EQ(arial.family, "Liberation Sans");
    EXPECT_EQ(watermark_outline_width(arial, true, 30), 1);
    EXPECT_EQ(watermark_outline_width(arial, true, 60), 2);
    EXPECT_EQ(watermark_outline_width(arial, false, 60), 0);
    // The plan must carry the same outline width as the direct call: 60 / 30 = 2.
    auto plan = plan_watermark(800, 600, "SALE", "top-left", 60, "bold", only_arial);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->outline_width, 2);

    // Nothing installed: the default font, outlined when bold.
    const FontChoice none = pick_font({{"x.ttf", {{"No Such Font Family", "Regular"}}}});
    EXPECT_TRUE(none.is_default);
    EXPECT_EQ(watermark_outline_width(none, true, 30), 1);
    // At size 90 an outline would be 90 / 30 = 3 px wide, so a result of 0 can only come from the
    // font name and not from rounding.
    for (const char* name : {"C:/Windows/Fonts/arialbd.ttf", "C:/Windows/Fonts/simhei.ttf", "SomeBold.ttf"}) {
        FontChoice f;
        f.is_default = false;
        f.logical_name = name;
        EXPECT_EQ(watermark_outline_width(f, true, 90), 0) << name;
    }
}

TEST(ImageWatermark, DrawnWhereThePlanSaysAtItsOpacity) {
    const QImage black = test::solid(600, 400, Qt::black);
    for (const char* pos : {"top-left", "bottom-right", "center"}) {
        // The plan and the drawing get the same text, position, size and style, since the plan is
        // only comparable with ink laid out from equal inputs.
        auto plan = plan_watermark(600, 400, "水印 Mark", pos, 40, "normal");
        ASSERT_TRUE(plan);
        const QImage out = add_watermark(black, "水印 Mark", pos, QColor(255, 255, 255), 0.7, 40, "normal");
        EXPECT_EQ(pixel_mode(out), PixelMode::RGB);
        const QRect ink = ink_box(out);
        // Must stop the test here: the edges and the loops below mean nothing for an empty box.
        ASSERT_FALSE(ink.isEmpty()) << pos;
        // The ink fills the planned box (anti-aliasing may leave its outermost pixels faint).
        EXPECT_NEAR(ink.left(), plan->x + plan->bbox_left, 2) << pos;
        EXPECT_NEAR(ink.top(), plan->y + plan->bbox_top, 2) << pos;
        EXPECT_NEAR(ink.right() + 1, plan->x + plan->bbox_left + plan->width, 2) << pos;
        EXPECT_NEAR(ink.bottom() + 1, plan->y + plan->bbox_top + plan->height, 2) << pos;
        int brightest = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x) brightest = std::max(brightest, qRed(out.pixel(x, y)));
        EXPECT_NEAR(brightest, 178, 2) << pos;  // 255 * 0.7
    }
    // top-left starts 10 px in, bottom-right ends 10 px in (by the box), "middle" = bottom-right.
    auto tl = plan_watermark(600, 400, "Mark", "top-left", 40, "normal");
    // For "Mark" the right edge is 600 - 10 = 590 and the bottom edge 400 - 10 = 390.
    EXPECT_EQ(tl->x, 10);
    EXPECT_EQ(tl->y, 10);
    auto br = plan_watermark(600, 400, "Mark", "bottom-right", 40, "normal");
    EXPECT_EQ(br->x + br->width, 590);
    EXPECT_EQ(br->y + br->height, 390);
    EXPECT_EQ(add_watermark(black, "Mark", "middle"), add_watermark(black, "Mark", "bottom-right"));
}

TEST(ImageWatermark, BoldArialFallbackIsOutlined) {
    const QImage black = test::solid(400, 200, Qt::black);
    TreatmentFonts only_arial = default_treatment_fonts();
    // Keeping just the last candidate makes the result independent of which bold fonts are
    // installed.
    only_arial.watermark_bold = {only_arial.watermark_bold.back()};
    auto plan = plan_watermark(400, 200, "I", "top-left", 60, "bold", only_arial);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->outline_width, 2);
    const QImage out = add_watermark(black, "I", "top-left", Qt::white, 1.0, 60, "bold", only_arial);
    // A threshold of 20, half the usual one, also catches the fainter outer pixels of the outline.
    const QRect ink = ink_box(out, 20);
    // The outline reaches about 2 px beyond the glyph's box on each side.
    EXPECT_NEAR(ink.left(), plan->x + plan->bbox_left - 2, 1);
    EXPECT_NEAR(ink.right() + 1, plan->x + plan->bbox_left + plan->width + 2, 1);
}

// ---- digital rain ----

TEST(ImageDigitalRain, CountAndOpacityTables) {
    // The count follows the area: four times the pixels give 2000 against 500. By that proportion
    // the 100 x 100 picture would get only 5, so the 200 shows a lower bound at work.
    EXPECT_EQ(digital_rain_count(1000, 1000, 0.1), 500);
    EXPECT_EQ(digital_rain_count(100, 100, 0.1), 200);
    EXPECT_EQ(digital_rain_count(2000, 2000, 0.1), 2000);
    EXPECT_EQ(digital_rain_alpha(0.2), 127);   // below 0.3: drawn at 0.5
    EXPECT_EQ(digital_rain_alpha(0.29), 127);
    // The alpha is cut, not rounded: 0.3 * 255 = 76.5 gives 76, and 0.5 * 255 = 127.5 gives 127 in
    // the cases above.
    EXPECT_EQ(digital_rain_alpha(0.3), 76);
    EXPECT_EQ(digital_rain_alpha(0.8), 204);
}

TEST(ImageDigitalRain, DrawnAtTheEffectiveOpacity) {
    const QImage black = test::solid(1000, 1000, Qt::black);
    struct Case {
        double opacity;
        int alpha;
    } cases[] = {{0.2, 127}, {0.3, 76}, {0.8, 204}};
    for (const auto& c : cases) {
        // Each case starts again from the same seed, so that opacity is the only input that
        // varies.
        ImageRandom rng(11);
        const QImage out = add_digital_rain(black, 0.1, c.opacity, 8, 20, rng);
        int brightest = 0;
        long lit = 0;
        for (int y = 0; y < 1000; ++y)
            for (int x = 0; x < 1000; ++x) {
                const QRgb p = out.pixel(x, y);
                brightest = std::max({brightest, qRed(p), qGreen(p), qBlue(p)});
                if (p != qRgb(0, 0, 0)) ++lit;
            }
        // Channels reach 200..255 at full coverage, scaled by the alpha.
        EXPECT_LE(brightest, c.alpha + 1) << c.opacity;
        // For alpha 76 this is 76 * 200 / 255 = 59 in integer arithmetic, less 1 for rounding;
        // some glyph pixel must be fully covered to reach it.
        EXPECT_GE(brightest, c.alpha * 200 / 255 - 1) << c.opacity;
        EXPECT_GT(lit, 5000) << c.opacity;
    }
    // Same seed, same rain.
    ImageRandom a(5), b(5);
    // Two generators are needed because a call advances the one it is given; a shared one would
    // give the second picture different numbers.
    EXPECT_EQ(add_digital_rain(black, 0.1, 0.3, 8, 20, a), add_digital_rain(black, 0.1, 0.3, 8, 20, b));
}

// ---- frame and output ----

TEST(ImageFrame, StretchedOverTheImageShowingItThroughTheCentre) {
    TempDir dir;
    QImage frame(100, 100, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it must be cleared before the border is drawn.
    frame.fill(Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (x < 10 || y < 10 || x >= 90 || y >= 90) frame.setPixelColor(x, y, Qt::red);
    const auto frame_file = test::write_png(frame, dir / "frame.png");
    const QImage blue = test::solid(300, 200, Qt::blue);
    const QImage out = apply_png_border_overlay(blue, frame_file.string());
    ASSERT_EQ(out.size(), QSize(300, 200));
    // Stretching 100 x 100 to 300 x 200 turns the 10 px border into 30 px at the sides and 20 px
    // at top and bottom, so both corner samples lie well inside the red.
    EXPECT_EQ(out.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(297, 197), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(150, 100), QColor(Qt::blue));
    // A frame that does not exist leaves the image as it was.
    EXPECT_EQ(apply_png_border_overlay(blue, (dir / "missing.png").string()), blue);
    EXPECT_EQ(apply_png_border_overlay(blue, ""), blue);
}

TEST(ImageOutput, RandomQualitySaveRefusesTransparencyAndWritesJpeg) {
    TempDir dir;
    ImageRandom rng(4);
    EXPECT_TRUE(save_image_with_random_compression(test::solid(40, 40, Qt::green), dir / "a.jpg", {90, 95}, {}, rng));
    EXPECT_TRUE(test::is_jpeg_file(dir / "a.jpg"));
    // The picture is fully transparent, and the refusal is reported through the return value.
    EXPECT_FALSE(save_image_with_random_compression(test::solid(40, 40, QColor(0, 0, 0, 0), QImage::Format_RGBA8888),
                                                    dir / "b.jpg", {90, 95}, {}, rng));
    // The parent folders were never created; the save has to return false here without throwing.
    EXPECT_FALSE(save_image_with_random_compression(test::solid(40, 40, Qt::green), dir / "no" / "such" / "c.jpg",
                                                    {90, 95}, true, rng));
}

TEST(ImageBackground, RemovalMakesTheBackgroundTransparentAndFeathers) {
    // A white picture with a black square: the white goes, the square stays, its rim is softened.
    const QImage src = test::painted(60, 60, [](int x, int y) {
        return (x >= 20 && x < 40 && y >= 20 && y < 40) ? QColor(0, 0, 0) : QColor(255, 255, 255);
    });
    const QImage out = remove_background(src);
    EXPECT_EQ(pixel_mode(out), PixelMode::RGBA);
    EXPECT_EQ(qAlpha(out.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(out.pixel(30, 30)), 255);
    // Column 20 is the square's outermost and column 21 the next one in, so alpha climbs 85, 170,
    // 255 from the rim inwards. The sample at (30, 30) is ten pixels deep and stays opaque.
    EXPECT_EQ(qAlpha(out.pixel(20, 30)), 255 * 1 / 3);
    EXPECT_EQ(qAlpha(out.pixel(21, 30)), 255 * 2 / 3);
}

}  // namespace
