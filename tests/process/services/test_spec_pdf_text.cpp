// The specification PDF read back with pdftotext: sections in order, the notes rule, literal
// markup characters, Chinese text through the embedded CJK font, the table only when values
// remain.
#include "services/slide_video.h"
#include "services/spec_pdf.h"
#include "support/test_env.h"
#include "foundation/text_util.h"

#include <QString>

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;
namespace fs = std::filesystem;

namespace {

std::string pdf_text(const fs::path& pdf) {
    ChildRun r = run_child_process("pdftotext", {"-enc", "UTF-8", pdf.string(), "-"}, std::chrono::seconds(60), {}, false);
    EXPECT_EQ(r.exit_code, 0);
    // The CJK font maps some characters and their Kangxi radical forms to one glyph, so the
    // text layer may name the radical (⾊ for 色); compatibility normalisation folds them back.
    return QString::fromStdString(r.output).normalized(QString::NormalizationForm_KC).toStdString();
}

std::string pdf_fonts(const fs::path& pdf) {
    return run_child_process("pdffonts", {pdf.string()}, std::chrono::seconds(60), {}, false).output;
}

size_t at(const std::string& hay, const std::string& needle) {
    const size_t p = hay.find(needle);
    EXPECT_NE(p, std::string::npos) << "missing: " << needle << "\n--- text ---\n" << hay;
    return p;
}

}  // namespace

TEST(SpecPdf, SectionsLiteralTextAndChinese) {
    test::TempDir dir;
    const Json spec = {{"features", {"Tom & Jerry <b>bold</b> edition", "Second > first"}},
                       {"params", {{"材质", "不锈钢 304"}, {"Brand", "NoBrand"}, {"Size", "20 x 30 cm"}}},
                       {"package", "1x Watch & <strap>"}};
    const fs::path out = dir.path() / "Product_Specification.pdf";
    ASSERT_EQ(create_pdf_from_spec(spec, out), out);
    const std::string t = pdf_text(out);
    const size_t title = at(t, "Product Specification");
    const size_t features = at(t, "Product Features:");
    const size_t bullet = at(t, "• Tom & Jerry <b>bold</b> edition");
    const size_t params = at(t, "Product Parameter:");
    const size_t header = at(t, "Parameter");
    const size_t chinese = at(t, "材质");
    at(t, "不锈钢 304");
    const size_t package = at(t, "Package include:");
    at(t, "1x Watch & <strap>");
    const size_t note = at(t, "Note:");
    const size_t note1 = at(t, "1. Due to manual measurement");
    const size_t note2 = at(t, "2. Due to different monitors");
    EXPECT_LT(title, features);
    EXPECT_LT(features, bullet);
    EXPECT_LT(bullet, params);
    EXPECT_LE(params, header);
    EXPECT_LT(header, chinese);
    EXPECT_LT(chinese, package);
    EXPECT_LT(package, note);
    EXPECT_LT(note, note1);
    EXPECT_LT(note1, note2);
    EXPECT_EQ(t.find("NoBrand"), std::string::npos);
    EXPECT_EQ(t.find("Value") == std::string::npos, false);
    // Every font is embedded (subset), the CJK face among them.
    const std::string fonts = pdf_fonts(out);
    EXPECT_NE(fonts.find("CJK"), std::string::npos) << fonts;
    int listed = 0;
    for (const std::string& line : text::split(fonts, "\n", true)) {
        const auto cols = text::split(line, " ", true);
        if (cols.size() < 7 || line.starts_with("name") || line.starts_with("---")) continue;
        ++listed;
        EXPECT_EQ(cols[cols.size() - 5], "yes") << line;  // the "emb" column
    }
    EXPECT_GE(listed, 2);
}

TEST(SpecPdf, NotesRuleAndSectionsLeftOut) {
    test::TempDir dir;
    const fs::path empty_notes = dir.path() / "a.pdf";
    ASSERT_TRUE(create_pdf_from_spec(Json{{"params", {{"Brand", "NoBrand"}, {"Material", "Plastic"}}},
                                          {"notes", Json::array()}},
                                     empty_notes));
    const std::string t = pdf_text(empty_notes);
    at(t, "Note:");
    EXPECT_EQ(t.find("Due to"), std::string::npos);
    EXPECT_EQ(t.find("Product Parameter:"), std::string::npos);
    EXPECT_EQ(t.find("Product Features:"), std::string::npos);
    EXPECT_EQ(t.find("Package include:"), std::string::npos);

    const fs::path fallback = dir.path() / "fb.pdf";
    ASSERT_TRUE(create_pdf_from_attrs_fallback(Json{{"颜色", "蓝色"}, {"重量", "500 g"}}, fallback));
    const std::string f = pdf_text(fallback);
    at(f, "蓝色");
    at(f, "1x Product");
    at(f, "2. Due to different monitors");

    // A long table runs over to a second page.
    Json many = Json::object();
    for (int i = 0; i < 80; ++i) many["参数 " + std::to_string(i)] = "值 " + std::to_string(i);
    const fs::path longer = dir.path() / "long.pdf";
    ASSERT_TRUE(create_pdf_from_attrs_fallback(many, longer));
    const std::string l = pdf_text(longer);
    at(l, "参数 79");
    EXPECT_NE(l.find('\f'), l.rfind('\f'));  // more than one page break marker: two pages or more

    EXPECT_FALSE(create_pdf_from_spec(Json::array(), dir.path() / "bad.pdf"));
}
