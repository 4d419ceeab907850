// The qualification catalogue without a page: the configured map, the merge of page reads into
// the index, label matching, the country tab inference, the manual PDF resolver and the GPSR
// label's file name.
#include "compliance/qualification_catalogue.h"
#include "compliance/spec_pdf_upload.h"
#include "foundation/text_util.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
using namespace quorrel::compliance;
namespace fs = std::filesystem;

namespace {

ConfiguredQualifications configured(const Json& settings, bool generate, std::vector<std::string>* lines = nullptr) {
    auto read = [&settings](const std::string& k) { return json::get_string(settings, k); };
    return configured_qualifications(read, generate, [lines](const std::string& l) {
        if (lines) lines->push_back(l);
    });
}

std::vector<std::string> labels(const ConfiguredQualifications& c) {
    std::vector<std::string> out;
    for (const auto& [l, q] : c.items()) out.push_back(l);
    return out;
}

TEST(QualificationCatalogue, ConfiguredMapFollowsTheCatalogueAndTheUsersOwnRecords) {
    const Json base{{"rohs_report", " /r.png "}, {"fcc_cert_usa", "/fcc.png"}, {"safety_warning", "Keep dry"}};
    std::vector<std::string> lines;
    auto c = configured(base, false, &lines);
    EXPECT_EQ(labels(c), (std::vector<std::string>{"美国FCC认证", "RoHS检测报告", "产品安全信息/警示语"}));
    EXPECT_EQ(c.find("RoHS检测报告")->file_path, "/r.png");
    EXPECT_EQ(c.find("产品安全信息/警示语")->type, "text");
    EXPECT_EQ(lines.front(), "   ✅ 美国FCC认证: /fcc.png...");

    // A blank GPSR setting is configured with the generate marker only while generating is on.
    lines.clear();
    auto g = configured(base, true, &lines);
    ASSERT_NE(g.find("欧盟GPSR合规标签"), nullptr);
    EXPECT_EQ(g.find("欧盟GPSR合规标签")->file_path, GPSR_GENERATE_MARKER);
    EXPECT_EQ(lines.back(), "   ✅ 欧盟GPSR合规标签: 一键生成");
    EXPECT_EQ(configured(base, false).find("欧盟GPSR合规标签"), nullptr);

    // Custom records: the built-in FCC's place is taken over; blank titles or values are passed
    // over; a missing type means image.
    Json with_custom = base;
    with_custom["custom_qualifications"] =
        Json::array({{{"title", "美国FCC认证"}, {"type", "image"}, {"value", "/mine.png"}},
                     {{"title", " "}, {"value", "x"}},
                     {{"title", "智利SEC认证"}, {"value", "/sec.png"}},
                     {{"title", "空值"}, {"type", "text"}}})
                                          .dump();
    lines.clear();
    auto cu = configured(with_custom, false, &lines);
    EXPECT_EQ(labels(cu), (std::vector<std::string>{"美国FCC认证", "RoHS检测报告", "产品安全信息/警示语", "智利SEC认证"}));
    EXPECT_EQ(cu.find("美国FCC认证")->file_path, "/mine.png");
    EXPECT_TRUE(cu.find("美国FCC认证")->is_custom);
    EXPECT_EQ(cu.find("美国FCC认证")->config_key, "custom_美国FCC认证");
    EXPECT_EQ(cu.find("智利SEC认证")->type, "image");
    EXPECT_EQ(lines.back(), "   ✅ [自定义] 智利SEC认证: /sec.png...");

    // With the built-in FCC blank the custom one comes after every built-in entry.
    Json no_fcc = with_custom;
    no_fcc.erase("fcc_cert_usa");
    EXPECT_EQ(labels(configured(no_fcc, false)),
              (std::vector<std::string>{"RoHS检测报告", "产品安全信息/警示语", "美国FCC认证", "智利SEC认证"}));

    Json broken = base;
    broken["custom_qualifications"] = "[{not json";
    EXPECT_EQ(configured(broken, false).size(), 3u);
}

TEST(QualificationCatalogue, ScansMergeAcrossLazyPanes) {
    // First read: the EU pane is open; an item outside any pane.
    QualificationScan eu{{{"EU", "欧盟资质", true}, {"UK", "英国资质", false}},
                         {{"欧盟CE-DoC", "eu", true}, {"补充", "", true}}};
    auto idx = merge_qualification_scan(std::nullopt, eu, false);
    EXPECT_EQ(idx.tabs.size(), 2u);
    EXPECT_TRUE(idx.tabs["EU"].active);
    EXPECT_EQ(idx.scanned, (std::set<std::string>{"EU"}));
    ASSERT_EQ(idx.items.size(), 2u);
    EXPECT_EQ(idx.items[0].tab, "EU");

    // The UK pane opened: the EU items stay (their pane is hidden now), UK's are added, the
    // pane-less item is read again and kept twice.
    QualificationScan uk{{{"EU", "", false}, {"UK", "英国资质", true}},
                         {{"欧盟CE-DoC", "EU", false}, {"外包装/标签实拍图-英国", "UK", true}, {"补充", "", true}}};
    idx = merge_qualification_scan(idx, uk, false);
    EXPECT_EQ(idx.tabs["EU"].text, "欧盟资质");  // kept from the earlier read
    EXPECT_FALSE(idx.tabs["EU"].active);
    EXPECT_EQ(idx.scanned, (std::set<std::string>{"EU", "UK"}));
    std::vector<std::string> got;
    for (const auto& i : idx.items) got.push_back(i.label + "@" + i.tab + (i.active ? "+" : "-"));
    EXPECT_EQ(got, (std::vector<std::string>{"补充@+", "欧盟CE-DoC@EU-", "外包装/标签实拍图-英国@UK+", "补充@+"}));

    // Tabs without id codes are known by their titles, counts and blanks allowed.
    QualificationScan noid{{{"", "欧盟资质 (3)", true}, {"", "其他", false}}, {}};
    auto n = merge_qualification_scan(std::nullopt, noid, true);
    EXPECT_EQ(n.tabs.size(), 1u);
    EXPECT_TRUE(n.tabs.count("EU"));
    EXPECT_EQ(n.scanned, (std::set<std::string>{"EU"}));

    // Their panes' items take the code of their tab's title: a later read replaces them with
    // the pane's state then, instead of keeping the first read's "open" beside it.
    QualificationScan noid_items{{{"", "欧盟资质 (3)", true}, {"", "美国资质 (2)", false}},
                                 {{"欧盟CE-DoC", "", true, "欧盟资质 (3)"}, {"补充", "", true, ""}}};
    n = merge_qualification_scan(std::nullopt, noid_items, true);
    QualificationScan us_open{{{"", "欧盟资质 (3)", false}, {"", "美国资质 (2)", true}},
                              {{"欧盟CE-DoC", "", false, "欧盟资质 (3)"}, {"美国FCC认证", "", true, "美国资质 (2)"}}};
    n = merge_qualification_scan(n, us_open, true);
    got.clear();
    for (const auto& i : n.items) got.push_back(i.label + "@" + i.tab + (i.active ? "+" : "-"));
    EXPECT_EQ(got, (std::vector<std::string>{"补充@+", "欧盟CE-DoC@EU-", "美国FCC认证@US+"}));
    EXPECT_EQ(match_qualification_label(n, "欧盟CE-DoC").second, "EU");

    EXPECT_TRUE(merge_qualification_scan(std::nullopt, qualification_scan_from_json(Json("x")), false).items.empty());
}

// Tabs keyed by their position ("0", "tab1") carry no country in their ids: such a key is not
// taken for a code, the title tells the country, and the panes' items are found under it.
TEST(QualificationCatalogue, PositionKeyedTabsAreKnownByTitle) {
    for (const bool full : {false, true}) {
        const QualificationScan scan{
            {{"0", "欧盟资质", false}, {"tab1", "美国资质", true}, {"UK", "英国资质", false}, {"7", "其他", false}},
            {{"美国FCC认证", "tab1", true, "美国资质"}, {"欧盟CE-DoC", "0", false, "欧盟资质"}, {"英国声明", "UK", false, "英国资质"}}};
        const auto idx = merge_qualification_scan(std::nullopt, scan, full);
        std::vector<std::string> codes;
        for (const auto& [code, rec] : idx.tabs) codes.push_back(code + (rec.active ? "+" : "-"));
        EXPECT_EQ(codes, (std::vector<std::string>{"EU-", "UK-", "US+"})) << full;
        EXPECT_EQ(match_qualification_label(idx, "美国FCC认证").second, "US") << full;
        EXPECT_EQ(match_qualification_label(idx, "欧盟CE-DoC").second, "EU") << full;
        EXPECT_EQ(match_qualification_label(idx, "英国声明").second, "UK") << full;
        EXPECT_EQ(idx.scanned, (std::set<std::string>{"EU", "UK", "US"})) << full;
    }
}

TEST(QualificationCatalogue, MatchingUsesAliasesAndPrefersActiveThenPaneThenOrder) {
    QualificationPageIndex idx;
    idx.items = {{"实物检测_RoHS检测报告", "EU", true}, {"KC认证编号（EMC）：", "KR", false}};
    EXPECT_EQ(match_qualification_label(idx, "RoHS检测报告"), (std::pair<std::optional<std::string>, std::string>{"RoHS检测报告", "EU"}));
    EXPECT_EQ(match_qualification_label(idx, "KC认证编号（安全）"),
              (std::pair<std::optional<std::string>, std::string>{"KC认证编号（EMC）", "KR"}));
    EXPECT_FALSE(match_qualification_label(idx, "美国FCC认证").first);

    struct Case {
        std::vector<QualificationItem> items;
        std::string pane;
    };
    const std::vector<Case> cases = {
        {{{"欧盟CE-DoC", "EU", false}, {"欧盟CE-DoC", "PL", true}}, "PL"},  // active first
        {{{"欧盟CE-DoC", "", true}, {"欧盟CE-DoC", "PL", true}}, "PL"},     // then a pane
        {{{"欧盟CE-DoC", "EU", true}, {"欧盟CE-DoC", "PL", true}}, "EU"},   // then list order
    };
    for (const auto& c : cases) {
        QualificationPageIndex i;
        i.items = c.items;
        EXPECT_EQ(match_qualification_label(i, "欧盟CE-DoC").second, c.pane);
    }
}

TEST(QualificationCatalogue, TabInference) {
    struct Case {
        std::string label;
        bool full;
        std::vector<std::string> tabs;
    };
    const std::vector<Case> cases = {
        {"外包装/标签实拍图-土耳其", false, {"UK"}},
        {"英国CE认证", false, {"UK", "PL"}},
        {"英国CE认证", true, {"EU", "PL"}},
        {"欧盟GPSR合规标签", false, {"EU", "PL"}},
        {"sec认证", false, {}},
        {"智利认证", false, {"CL"}},
        {"SEC证书", false, {"CL"}},
        {"KC认证编号（安全）", false, {"KR"}},
        {"普通说明", true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(qualification_tabs_to_try(c.label, c.full), c.tabs) << c.label;
    EXPECT_EQ(qualification_tab_display_name("MX", true), "墨西哥资质");
    EXPECT_FALSE(qualification_tab_display_name("TR", false));
}

TEST(QualificationCatalogue, GpsrLabelFieldsAndFileName) {
    const Json settings{{"gpsr_tpl_model", "M-1"}, {"gpsr_tpl_rep_email", "eu@example.com"}};
    auto read = [&settings](const std::string& k) { return json::get_string(settings, k); };
    const Json a = gpsr_label_fields(read, "Desk Lamp");
    EXPECT_EQ(a["title"], "Desk Lamp");
    EXPECT_EQ(a["origin"], "Made in China(中国)");
    EXPECT_EQ(a["model"], "M-1");
    EXPECT_EQ(a.size(), 9u);
    const std::string name = gpsr_label_file_name(a);
    EXPECT_EQ(name, gpsr_label_file_name(gpsr_label_fields(read, "Desk Lamp")));
    EXPECT_NE(name, gpsr_label_file_name(gpsr_label_fields(read, "Desk Lamp 2")));
    EXPECT_TRUE(text::regex_full_match(name, "gpsr_[0-9a-f]{12}\\.png")) << name;
}

TEST(QualificationCatalogue, ManualPdfResolver) {
    quorrel::test::TempDir dir;
    const fs::path pdf = dir.path() / "spec.PDF";
    const fs::path txt = dir.path() / "spec.txt";
    std::ofstream(pdf) << "%PDF-1.4";
    std::ofstream(txt) << "x";
    struct Case {
        Json cfg;
        std::optional<fs::path> path;
        bool unusable;
    };
    const std::vector<Case> cases = {
        {Json::object(), std::nullopt, false},
        {{{"product_spec_manual_pdf_path", "  "}}, std::nullopt, false},
        {{{"self__product_spec_manual_pdf_path", " " + pdf.string() + " "}}, pdf, false},
        {{{"product_spec_manual_pdf_path", txt.string()}}, std::nullopt, true},
        {{{"product_spec_manual_pdf_path", dir.path().string()}}, std::nullopt, true},
        // The first usable candidate wins.
        {{{"product_spec_manual_pdf_path", txt.string()}, {"haituo__product_spec_manual_pdf_path", pdf.string()}}, pdf, false},
    };
    for (const auto& c : cases) {
        engine::test::TestEngine t(c.cfg);
        SpecPdfUpload up(*t);
        const auto [path, unusable] = up._resolve_manual_product_spec_pdf_path();
        EXPECT_EQ(path, c.path) << c.cfg.dump();
        EXPECT_EQ(unusable, c.unusable) << c.cfg.dump();
    }
}

}  // namespace
