// The EU GPSR label: row positions of the template, wrapping with its ellipsis, the origin rule,
// wrapped representative rows that push the rows below them, and repeatable output.
#include "services/gpsr_label.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorrel;
using namespace quorrel::services;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new test::GuiAppEnvironment);

Json one_line_fields() {
    return Json{{"title", "Men's Quartz Steel Band Calendar Watch"},
                {"model", "QR-100"},
                {"manufacturer", "Quorrel Trading Co., Ltd."},
                {"address", "No. 1 Example Road, Shenzhen"},
                {"origin", "Made in China(中国)"},
                {"rep_name", "EU Rep GmbH"},
                {"rep_address", "Hauptstr. 1, Berlin"},
                {"rep_tel", "+49 30 123456"},
                {"rep_email", "rep@example.eu"}};
}

std::vector<int> tops(const GpsrLayout& l) {
    std::vector<int> out;
    for (const auto& r : l.rows) out.push_back(r.y);
    return out;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(GpsrLabel, OriginRule) {
    EXPECT_EQ(_origin_on_label(""), "Made in China");
    EXPECT_EQ(_origin_on_label("Made in China(中国)"), "Made in China");
    EXPECT_EQ(_origin_on_label("  Made in Vietnam "), "Made in Vietnam");
}

TEST(GpsrLabel, OneLineLayoutFollowsTheTemplate) {
    const GpsrLayout l = layout_gpsr_label(one_line_fields());
    ASSERT_EQ(l.rows.size(), 9u);
    EXPECT_EQ(tops(l), (std::vector<int>{64, 122, 180, 238, 324, 420, 457, 494, 531}));
    EXPECT_EQ(l.box_y, 420);
    EXPECT_EQ(l.rows[4].lines, (std::vector<std::string>{"Made in China"}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.rows[i].x, 56);
    for (int i = 5; i < 9; ++i) EXPECT_EQ(l.rows[i].x, 325);
    EXPECT_EQ(l.rows[0].line_height, 40);
    EXPECT_EQ(l.rows[5].line_height, 35);

    // All fields empty: captions with empty values, the origin row reads "Made in China".
    const GpsrLayout empty = layout_gpsr_label(Json::object());
    EXPECT_EQ(tops(empty), tops(l));
    EXPECT_EQ(empty.rows[0].lines, (std::vector<std::string>{""}));
    EXPECT_EQ(empty.rows[4].lines, (std::vector<std::string>{"Made in China"}));
}

TEST(GpsrLabel, WrappedRowsMoveTheRowsBelow) {
    Json f = one_line_fields();
    std::string long_title;
    for (int i = 0; i < 30; ++i) long_title += "Stainless Steel Watch ";
    f["title"] = long_title + "\n";
    f["rep_address"] = "Sehr lange Strasse mit vielen Worten 123, Gebaeude 7, 10115 Berlin, Deutschland, Europa";
    const GpsrLayout l = layout_gpsr_label(f);
    ASSERT_EQ(l.rows[0].lines.size(), 2u);
    EXPECT_EQ(l.rows[0].lines[1].substr(l.rows[0].lines[1].size() - 3), "…");
    EXPECT_EQ(tops(l)[1], 162);
    EXPECT_EQ(l.box_y, 460);
    ASSERT_EQ(l.rows[6].lines.size(), 2u);
    // The two-line address takes 70 px; Tel starts below it instead of 37 px lower.
    EXPECT_EQ(l.rows[6].y, 460 + 37);
    EXPECT_EQ(l.rows[7].y, l.rows[6].y + 70);
    EXPECT_EQ(l.rows[8].y, l.rows[7].y + 37);

    // A value with line breaks is one run of text.
    EXPECT_EQ(_wrap("a\nb\r\nc", 800, 2, 30), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(_wrap("   ", 800, 2, 30), (std::vector<std::string>{""}));
    // A line always takes its first character.
    EXPECT_EQ(_wrap("WW", 1, 5, 30), (std::vector<std::string>{"W", "W"}));
}

TEST(GpsrLabel, RendersRepeatablyAndReportsUnwritablePaths) {
    test::TempDir dir;
    const fs::path a = dir.path() / "sub" / "a.png";
    const fs::path b = dir.path() / "b.png";
    ASSERT_EQ(render_gpsr_label(one_line_fields(), a), a);
    ASSERT_EQ(render_gpsr_label(one_line_fields(), b), b);
    EXPECT_EQ(read_all(a), read_all(b));
    const QImage img(QString::fromStdString(a.string()));
    EXPECT_EQ(img.size(), QSize(1000, 1000));
    // Ink in the caption of the first row and in the CE mark; white in the right margin.
    auto ink = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (qGray(img.pixel(x, y)) < 100) return true;
        return false;
    };
    EXPECT_TRUE(ink(56, 64, 200, 104));
    EXPECT_TRUE(ink(56, 790, 150, 880));
    EXPECT_TRUE(ink(56, 420, 60, 538));  // the EC REP box's left edge
    EXPECT_FALSE(ink(960, 0, 1000, 1000));

    std::string error;
    const fs::path blocked = dir.path() / "file";
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(render_gpsr_label(Json::object(), blocked / "x.png", &error));
    EXPECT_FALSE(error.empty());
}
