// The qualification upload and the specification PDF on the test ERP's compliance section in
// headless Chromium: country tabs whose panes mount when first opened, image slots behind the
// 网络图片 menu and URL dialog, text inputs, the EU switch, and the 上传文件 dropdown that answers
// only real clicks. Pictures and PDFs go to the fake https image bed; the specification comes from
// the fake chat service.
#include "browser/engine/engine_browser_fixture.h"
#include "compliance/compliance_module.h"
#include "fakes/fake_chat_endpoint.h"
#include "fakes/fake_image_bed.h"
#include "foundation/automation_aborted.h"
#include "foundation/json_util.h"
#include "support/command_counter.h"
#include "support/test_env.h"
#include "unit/services/image_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <fstream>
#include <map>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace quorrel::compliance;
namespace fs = std::filesystem;

namespace {

// The GPSR label is drawn with text.
[[maybe_unused]] auto* const gui_env = ::testing::AddGlobalTestEnvironment(new quorrel::test::GuiAppEnvironment);

// A filled attribute for the specification to list.
const char* kAttrs = "high_concern_preset=1";

const char* kSpecReply =
    R"({"features": ["Bright light"], "params": {"Material": "Metal"}, "package": "1x Lamp", "notes": []})";

class QualificationUploadTest : public engine::test::EngineBrowserFixture {
protected:
    void TearDown() override {
        module_ = nullptr;
        EngineBrowserFixture::TearDown();
    }

    // The mode's edit page with the ERP flags (query text); the module and the bed in place.
    void edit_page(const std::string& mode, const std::string& flags, Json cfg, double scale = 0.5) {
        edit_page(mode, flags, std::move(cfg), std::make_shared<quorrel::test::ShortPauseClock>(scale));
    }
    // The same with the engine on the given clock.
    void edit_page(const std::string& mode, const std::string& flags, Json cfg, std::shared_ptr<Clock> clock) {
        make_mode_engine(mode, std::move(cfg), std::move(clock), plug_in_compliance_module);
        engine_->mode_key = mode;
        module_ = dynamic_cast<ComplianceModule*>(&engine_->compliance());
        ASSERT_NE(module_, nullptr);
        engine_->image_processor = quorrel::test::bed_clients(bed_, cache_.path())->create_image_processor();
        const std::string page = mode == "self"   ? "/web/smt/edit?id=S1001"
                                 : mode == "full" ? "/web/smtChoice/edit?id=F1001"
                                                  : "/web/smtlocalProduct/edit?id=H1001";
        ASSERT_TRUE(s().navigate(erp_->url(page + "&flow=direct&" + flags)));
        ASSERT_TRUE(wait_for([&] {
            auto r = s().execute("return !!document.querySelector('#complianceInfo .add-customs-btn');");
            return r && r->truthy();
        }));
        (void)s().execute("window.__qualLog = []; return true;");
    }
    // "type:label=value" entries the page logged.
    std::vector<std::string> page_log() {
        auto r = s().execute(
            "return (window.__qualLog || []).map(function (e) {"
            " return e.type + ':' + (e.label || '') + '=' + (e.url || e.value || (e.on === undefined ? (e.n || '') : e.on)); });");
        std::vector<std::string> out;
        if (r && r->json().is_array())
            for (const auto& v : r->json()) out.push_back(v.get<std::string>());
        return out;
    }
    std::vector<std::string> page_log_of(const std::string& type) {
        std::vector<std::string> out;
        for (const auto& e : page_log())
            if (e.rfind(type + ":", 0) == 0) out.push_back(e);
        return out;
    }
    // The text inputs as they ended up: label -> value (typing logs every key).
    std::map<std::string, std::string> texts() {
        std::map<std::string, std::string> out;
        for (const auto& e : page_log_of("text")) {
            const auto eq = e.find('=');
            out[e.substr(5, eq - 5)] = e.substr(eq + 1);
        }
        return out;
    }
    fs::path picture(const std::string& name, QColor colour = Qt::red) {
        const fs::path p = files_.path() / name;
        std::ofstream(p, std::ios::binary) << quorrel::test::solid_jpeg(colour);
        return p;
    }
    bool has_line(const std::string& line) {
        return (engine_->get_run_log_text() + "\n").find("] " + line + "\n") != std::string::npos || logs_.has(line);
    }
    std::string run_log() { return engine_->get_run_log_text(); }
    // The step with the example stage files' wait.
    bool upload(double wait = 3) { return module_->upload_qualifications(wait); }

    ComplianceModule* module_ = nullptr;
    quorrel::test::FakeImageBed bed_;
    quorrel::test::TempDir cache_;
    quorrel::test::TempDir files_;
};

TEST_F(QualificationUploadTest, SelfPageGetsImagesTextsTheDrawnLabelAndTheEuSwitch) {
    const fs::path rohs = picture("rohs.jpg");
    const fs::path turkey = picture("turkey.jpg", Qt::blue);
    const fs::path gpsr_file = picture("gpsr.jpg", Qt::green);
    Json cfg{{"rohs_report", rohs.string()},
             {"label_turkey", turkey.string()},
             {"kc_number_safety", "KC-EMC-001"},
             {"gpsr_label_eu", gpsr_file.string()},
             {"gpsr_label_generate", true},
             {"gpsr_tpl_manufacturer", "Acme Lighting"},
             {"custom_qualifications", Json::array({{{"title", "英国Maker's声明"}, {"type", "text"}, {"value", "Declared"}}}).dump()}};
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "", cfg));
    engine_->product_data["optimized_title"] = "Desk Lamp";

    EXPECT_TRUE(upload()) << run_log();
    EXPECT_EQ(page_log_of("switch"), (std::vector<std::string>{"switch:=true"})) << run_log();
    const auto images = page_log_of("image");
    ASSERT_EQ(images.size(), 3u) << run_log();
    EXPECT_EQ(images[0].substr(0, images[0].find('=')), "image:实物检测_RoHS检测报告");
    EXPECT_EQ(images[1].substr(0, images[1].find('=')), "image:外包装/标签实拍图-土耳其");
    EXPECT_EQ(images[2].substr(0, images[2].find('=')), "image:欧盟GPSR合规标签");
    // Every address given to the page is one the bed holds.
    const auto keys = bed_.stored_keys();
    ASSERT_EQ(keys.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(images[i].find(keys[i]), std::string::npos) << images[i];
    // The GPSR slot got the drawn label, not the configured file.
    QImage drawn;
    const std::string bytes = bed_.stored(keys[2]);
    ASSERT_TRUE(drawn.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())));
    EXPECT_GT(drawn.width(), 100);
    EXPECT_TRUE(has_line("✅ 已生成欧盟 GPSR 标签：Desk Lamp"));
    // The texts: KC through its page alias, the custom label with an apostrophe.
    EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"KC认证编号（EMC）", "KC-EMC-001"},
                                                           {"英国Maker's声明", "Declared"}}));
    // 土耳其 was sought on 英国资质.
    EXPECT_TRUE(has_line("✅ 已切换到「英国资质」板块"));
    EXPECT_TRUE(has_line("📊 资质处理完成: 成功 5, 跳过 0, 共 5")) << run_log();
}

TEST_F(QualificationUploadTest, ALateNetworkPictureDialogGetsTheAddressNotTheMainPicturesDialog) {
    // The busy page shows the 网络图片 dialog 2.5 s after the menu pick; the main pictures'
    // own URL dialog stays hidden in the page meanwhile.
    const fs::path ce = picture("ce.jpg");
    ASSERT_NO_FATAL_FAILURE(edit_page("full", "qual_net_open_ms=2500", Json{{"ce_doc_eu", ce.string()}}, 1.0));
    auto main_pictures = [&] {
        auto r = s().execute("return document.querySelectorAll('.productMainImgModule img.img-css:not([src*=addImg])').length;");
        return r && r->json().is_number() ? r->json().get<int>() : -1;
    };
    // The main pictures' URL dialog was used earlier in the listing: it stays in the page, hidden.
    auto js = [&](const std::string& script) {
        auto r = s().execute(script);
        return r && r->truthy();
    };
    ASSERT_TRUE(wait_for([&] {
        // The add-picture menu is an Ant Design hover dropdown in a portal: a pointer entering
        // the slot opens it after the hover delay (entered once: each entry restarts the delay);
        // its item ids end with the key.
        return js("var a = document.querySelector('.productMainImgModule img[src*=addImg]');"
                  "if (a && !a.dataset.entered) { a.dataset.entered = '1'; a.dispatchEvent(new MouseEvent('mouseover', {bubbles: true})); }"
                  "var li = [...document.querySelectorAll('.add-img-dropdown:not(.ant-dropdown-hidden) li[role=menuitem]')]"
                  ".find(x => /-net$/.test(x.getAttribute('data-menu-id') || '')); if (li) li.click();"
                  "return !!li;");
    }));
    ASSERT_TRUE(wait_for([&] {
        return js("var t = document.querySelector('textarea[placeholder=\u8bf7\u586b\u5199\u56fe\u7247URL\u5730\u5740]');"
                  "return !!t && t.offsetParent !== null;");
    }));
    ASSERT_TRUE(js("var b = [...document.querySelectorAll('.ant-modal-footer button')].find(x => x.textContent.trim() === '\u53d6\u6d88' && x.offsetParent);"
                   "if (b) b.click(); return !!b;"));
    ASSERT_TRUE(wait_for([&] {
        return js("return [...document.querySelectorAll('textarea')].every(t => t.offsetParent === null);");
    }));
    const int before = main_pictures();
    EXPECT_TRUE(upload()) << run_log();
    ASSERT_EQ(page_log_of("image").size(), 1u) << run_log();
    EXPECT_EQ(page_log_of("image")[0].substr(0, page_log_of("image")[0].find('=')), "image:欧盟CE-DoC");
    EXPECT_EQ(main_pictures(), before);
    EXPECT_EQ(run_log().find("常规输入失败"), std::string::npos) << run_log();
}

// Each picture slot's 网络图片 menu is an antd hover dropdown in a portal under body; a closed one
// stays in the page as ant-dropdown-hidden, its item still carrying the net key. Two slots one
// after the other: the second gets its own address although the first one's menu is left over,
// and with no menu open the leftover is neither taken for the menu nor clicked.
TEST_F(QualificationUploadTest, AClosedSlotMenuLeftInThePageIsNotTheMenu) {
    const fs::path rohs = picture("rohs.jpg");
    const fs::path ce = picture("ce.jpg", Qt::blue);
    ASSERT_NO_FATAL_FAILURE(edit_page("full", "", Json{{"rohs_report", rohs.string()}, {"ce_doc_eu", ce.string()}}));
    EXPECT_TRUE(upload()) << run_log();
    const auto images = page_log_of("image");
    ASSERT_EQ(images.size(), 2u) << run_log();
    EXPECT_EQ(images[0].substr(0, images[0].find('=')), "image:实物检测_RoHS检测报告");
    EXPECT_EQ(images[1].substr(0, images[1].find('=')), "image:欧盟CE-DoC");
    const auto keys = bed_.stored_keys();
    ASSERT_EQ(keys.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_NE(images[i].find(keys[i]), std::string::npos) << images[i];

    // The pointer away from every slot; both menus closed and left in the page (its way there
    // may cross another slot, whose menu then is left over too).
    auto away = s().find(webdriver::By::css(".spec-upload-btn"));
    ASSERT_TRUE(away);
    ASSERT_TRUE(s().actions().move_to(*away).perform());
    auto count = [&](const std::string& css) {
        auto r = s().execute("return document.querySelectorAll(arguments[0]).length;", {css});
        return r && r->json().is_number() ? r->json().get<int>() : -1;
    };
    ASSERT_TRUE(wait_for([&] {
        return count(".qual-img-dropdown.ant-dropdown-hidden") >= 2 && count(".qual-img-dropdown:not(.ant-dropdown-hidden)") == 0;
    })) << "menus left: " << count(".qual-img-dropdown.ant-dropdown-hidden") << ", open: "
        << count(".qual-img-dropdown:not(.ant-dropdown-hidden)");
    auto& up = module_->qualification_upload();
    {
        // Nothing there to find: each look-up looks for its own time, without the session's
        // implicit wait on top of every miss.
        auto zero = engine_->_dom_probe_zero_implicit_wait();
        EXPECT_FALSE(up._qualification_net_image_menu_visible(0.3));
        EXPECT_FALSE(up._click_qualification_network_image());
    }
    // No 网络图片 dialog opened for a slot.
    auto r = s().execute("return [...document.querySelectorAll('textarea')].some(t => t.offsetParent !== null);");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->truthy());
    EXPECT_EQ(page_log_of("image").size(), 2u);
}

TEST_F(QualificationUploadTest, EuSwitchIsLeftAloneWhereItDoesNotApply) {
    const fs::path ce = picture("ce.jpg");
    struct Case {
        std::string mode;
        std::string flags;
        Json extra;
    };
    const std::vector<Case> cases = {
        {"self", "", {{"auto_enable_eu_qualification_switch", "0"}}},
        {"full", "qual_eu_pl=1", Json::object()},
        {"haituo", "", Json::object()},
    };
    for (const auto& c : cases) {
        Json cfg{{"ce_doc_eu", ce.string()}};
        cfg.update(c.extra);
        ASSERT_NO_FATAL_FAILURE(edit_page(c.mode, c.flags, cfg));
        EXPECT_TRUE(upload()) << c.mode;
        EXPECT_TRUE(page_log_of("switch").empty()) << c.mode;
        // 欧盟资质 is open from the start: never clicked.
        EXPECT_FALSE(has_line("✅ 已切换到「欧盟资质」板块")) << c.mode;
        ASSERT_EQ(page_log_of("image").size(), 1u) << c.mode << run_log();
        EXPECT_EQ(page_log_of("image")[0].substr(0, page_log_of("image")[0].find('=')), "image:欧盟CE-DoC");
    }
    // In the last full-service run the item sat on 波兰资质: one switch and the note.
    // (checked on a fresh full run so the log holds only its lines)
    ASSERT_NO_FATAL_FAILURE(edit_page("full", "qual_eu_pl=1", Json{{"ce_doc_eu", ce.string()}}));
    EXPECT_TRUE(upload());
    EXPECT_TRUE(has_line("✅ 已切换到「波兰资质」板块")) << run_log();
    EXPECT_TRUE(has_line("   ↳ 「欧盟CE-DoC」在「波兰资质」板块")) << run_log();
    EXPECT_EQ(page_log_of("image").size(), 1u);
}

TEST_F(QualificationUploadTest, CountsSkipsAndFailuresAndChecksFilesBeforeAnyUpload) {
    // Found and typed; not on the page (no keyword, so no tab is opened); an unknown type.
    const Json custom = Json::array({{{"title", "普通说明"}, {"type", "text"}, {"value", "x"}},
                                     {{"title", "补充资质说明"}, {"type", "video"}, {"value", "y"}}});
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "", Json{{"nom_number", "NOM-7"}, {"custom_qualifications", custom.dump()}}));
    EXPECT_TRUE(upload());
    EXPECT_TRUE(has_line("⏭️  本页未找到 普通说明，跳过")) << run_log();
    EXPECT_TRUE(has_line("⚠️ 补充资质说明 处理失败，继续处理其他资质")) << run_log();
    EXPECT_TRUE(has_line("📊 资质处理完成: 成功 1, 跳过 1, 共 3")) << run_log();
    EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"墨西哥NOM证书编号", "NOM-7"}}));

    // A deleted file fails before the bed or the page is touched.
    const fs::path gone = files_.path() / "deleted.jpg";
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "", Json{{"rohs_report", gone.string()}}));
    (void)s().execute("window.__qualLog = []; return true;");
    EXPECT_TRUE(upload());
    EXPECT_TRUE(has_line("❌ 文件不存在: " + gone.string()));
    EXPECT_TRUE(bed_.stored_keys().empty());
    EXPECT_TRUE(page_log_of("image").empty());
    EXPECT_FALSE(has_line("📤 上传 RoHS检测报告 到图床..."));

    // Without a qualification area the step passes over everything.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "qual_ui=none", Json{{"nom_number", "NOM-7"}}));
    EXPECT_TRUE(upload());
    EXPECT_TRUE(has_line("⏭️  页面上无资质容器，可能此产品无需资质"));
}

TEST_F(QualificationUploadTest, StopBetweenQualificationsPublishesNothingMore) {
    const fs::path a = picture("a.jpg");
    const fs::path b = picture("b.jpg", Qt::blue);
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "", Json{{"label_eu", a.string()}, {"ce_doc_eu", b.string()}}));
    auto inner = engine_->log_callback;
    engine_->log_callback = [this, inner](const std::string& m, LogLevel l) {
        if (inner) inner(m, l);
        if (m.find("处理成功") != std::string::npos) engine_->is_running = false;
    };
    EXPECT_THROW(upload(), AutomationAborted);
    EXPECT_EQ(bed_.stored_keys().size(), 1u);
    EXPECT_EQ(page_log_of("image").size(), 1u);
}

TEST_F(QualificationUploadTest, TabsWithoutCodesAreKnownByTitle) {
    ASSERT_NO_FATAL_FAILURE(edit_page("full", "qual_ui=noid", Json::object()));
    auto& page = module_->qualification_page();
    const auto& idx = page._qualification_page_index(true);
    EXPECT_TRUE(idx.tabs.count("EU"));
    EXPECT_TRUE(idx.tabs.at("EU").active);
    EXPECT_EQ(page._resolve_page_qualification_label("RoHS检测报告"), "RoHS检测报告");
    EXPECT_TRUE(page.check_qualification_exists_on_page("RoHS检测报告"));
    {
        auto zero = engine_->_dom_probe_zero_implicit_wait();  // a miss looks for its own 0.5 s only
        EXPECT_FALSE(page.check_qualification_exists_on_page("美国FCC认证", false));  // pane not mounted yet
    }
    const auto items = page.identify_qualifications();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().label, "外包装/标签实拍图-欧盟：");  // only ASCII colons are dropped
    EXPECT_EQ(items.front().type, "image");

    // Such a tab is opened by the same title rule, and its pane's items are found there.
    ASSERT_TRUE(page._click_qualification_country_tab("US"));
    auto r = s().execute("var t = Array.from(document.querySelectorAll('#complianceInfo [role=\"tab\"]')).find(function (x) {"
                         " return x.getAttribute('aria-selected') === 'true'; });"
                         "return t ? t.innerText.replace(/\\s+/g, '') : '';");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "美国资质(2)");
    const auto found = page._locate_configured_qualification("美国FCC认证");
    EXPECT_EQ(found.first, "美国FCC认证");
    EXPECT_EQ(found.second, "US");
    EXPECT_TRUE(page.check_qualification_exists_on_page("美国FCC认证", true));
}

// Tabs keyed without country codes (qual_ui=noid): a pane's items take their tab's country from
// the tab's title, so a qualification on a tab other than the open one is switched to, whichever
// comes first. Each case starts on one tab and configures items of it and of another.
TEST_F(QualificationUploadTest, QualificationsOnTwoCodelessTabsEitherOrder) {
    const fs::path fcc = picture("fcc.jpg");
    const fs::path eu = picture("eu.jpg", Qt::blue);
    const Json fcc_last = Json::array({{{"title", "美国FCC认证"}, {"type", "image"}, {"value", fcc.string()}}});
    struct Case {
        const char* start;  // the tab the user left open ("" for the page's first, 欧盟资质)
        Json cfg;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"", Json{{"fcc_cert_usa", fcc.string()}, {"label_eu", eu.string()}}, {"美国FCC认证", "外包装/标签实拍图-欧盟"}},
        {"美国资质", Json{{"label_eu", eu.string()}, {"custom_qualifications", fcc_last.dump()}},
         {"外包装/标签实拍图-欧盟", "美国FCC认证"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.front());
        ASSERT_NO_FATAL_FAILURE(edit_page("full", "qual_ui=noid", c.cfg));
        if (*c.start) {
            ASSERT_TRUE(s().execute("var want = arguments[0];"
                                    "Array.from(document.querySelectorAll('#complianceInfo [role=\"tab\"]'))"
                                    " .find(function (t) { return t.innerText.replace(/\\s+/g, '').indexOf(want) === 0; })"
                                    " .click(); return true;",
                                    {std::string(c.start)}));
            ASSERT_TRUE(wait_for([&] {
                auto r = s().execute(
                    "return Array.from(document.querySelectorAll('.ant-tabs-tabpane-active .qualification-label'))"
                    ".some(function (l) { return l.textContent.indexOf('美国FCC认证') === 0; });");
                return r && r->truthy();
            }));
        }
        EXPECT_TRUE(upload()) << run_log();
        std::vector<std::string> labels;
        for (const auto& e : page_log_of("image")) labels.push_back(e.substr(6, e.find('=') - 6));
        EXPECT_EQ(labels, c.order) << run_log();
        EXPECT_TRUE(has_line("📊 资质处理完成: 成功 2, 跳过 0, 共 2")) << run_log();
    }
}

// The 网络图片 and link dialogs' 添加/取消 as Ant Design writes them by default ("添 加") or
// unspaced: the picture and the PDF get in either way.
TEST_F(QualificationUploadTest, DialogButtonsSpacedOrNot) {
    const fs::path ce = picture("ce.jpg");
    for (const char* space : {"0", "1"}) {
        SCOPED_TRACE(std::string("btn_space=") + space);
        ASSERT_NO_FATAL_FAILURE(
            edit_page("self", std::string(kAttrs) + "&btn_space=" + space, Json{{"ce_doc_eu", ce.string()}}));
        EXPECT_TRUE(upload()) << run_log();
        EXPECT_EQ(page_log_of("image").size(), 1u) << run_log();
        EXPECT_TRUE(has_line("✅ 欧盟CE-DoC 处理成功")) << run_log();
        EXPECT_TRUE(module_->_run_product_spec_pdf_upload()) << run_log();
        EXPECT_EQ(page_log_of("spec_url").size(), 1u) << run_log();
        // Both dialogs wrote their buttons as asked.
        auto r = s().execute("return Array.from(document.querySelectorAll('.ant-modal-footer .ant-btn-primary'))"
                             ".filter(function (b) { return b.textContent.replace(/\\s+/g, '') === '添加'; })"
                             ".map(function (b) { return b.textContent; }).join('|');");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text(), space[0] == '1' ? "添 加|添 加" : "添加|添加");
    }
}

// What the page refuses is not reported done: a picture the slot does not show, a switch that
// does not turn, a link the file list does not show.
TEST_F(QualificationUploadTest, RefusedPictureSwitchAndPdfAreNotReportedDone) {
    const fs::path ce = picture("ce.jpg");
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "qual_refuse=1&qual_switch_refuse=1", Json{{"ce_doc_eu", ce.string()}}));
    EXPECT_TRUE(upload()) << run_log();
    EXPECT_EQ(page_log_of("refused").size(), 1u) << run_log();
    EXPECT_TRUE(has_line("❌ 欧盟CE-DoC 点击添加后未显示图片")) << run_log();
    EXPECT_TRUE(has_line("⚠️ 欧盟CE-DoC 处理失败，继续处理其他资质"));
    EXPECT_FALSE(has_line("✅ 欧盟CE-DoC 处理成功"));
    EXPECT_TRUE(has_line("📊 资质处理完成: 成功 0, 跳过 0, 共 1"));
    // The switch was clicked and stayed off.
    EXPECT_EQ(page_log_of("switch"), (std::vector<std::string>{"switch:=true"}));
    EXPECT_TRUE(has_line("⚠️ 「是否提交欧盟资质」开关点击后仍未开启")) << run_log();
    EXPECT_FALSE(has_line("✅ 已开启「是否提交欧盟资质」开关"));
    EXPECT_FALSE(module_->qualification_upload()._ensure_eu_qualification_switch(true));

    ASSERT_NO_FATAL_FAILURE(edit_page("self", std::string(kAttrs) + "&spec_refuse=1", Json::object()));
    EXPECT_FALSE(module_->_run_product_spec_pdf_upload()) << run_log();
    EXPECT_TRUE(page_log_of("spec_url").empty());
    EXPECT_TRUE(has_line("❌ 点击添加后文件列表未出现 PDF 链接")) << run_log();
    EXPECT_FALSE(has_line("✅ 产品说明书 PDF 上传完成"));
}

// A slot may show its picture as the background of its box instead of as a picture: read back
// as the page shows it; a refused picture leaves the slot empty either way.
TEST_F(QualificationUploadTest, SlotPictureShownAsABackgroundIsReadBack) {
    const fs::path ce = picture("ce.jpg");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "accepted");
        ASSERT_NO_FATAL_FAILURE(
            edit_page("full", std::string("qual_slot=bg") + (refused ? "&qual_refuse=1" : ""), Json{{"ce_doc_eu", ce.string()}}));
        EXPECT_TRUE(upload()) << run_log();
        // The page's own slot: a background picture and no img, or still the add placeholder.
        auto r = s().execute(
            "var box = document.evaluate(\"//div[contains(@class,'qualification-module-item')][contains(.,'欧盟CE-DoC')]"
            "//div[contains(@class,'img-box')]\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
            "return box ? (getComputedStyle(box).backgroundImage !== 'none') + ' ' + box.querySelectorAll('img').length : 'none';");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text(), refused ? "false 1" : "true 0");
        EXPECT_EQ(has_line("✅ 欧盟CE-DoC 处理成功"), !refused) << run_log();
        EXPECT_EQ(has_line("❌ 欧盟CE-DoC 点击添加后未显示图片"), refused) << run_log();
        EXPECT_TRUE(has_line(refused ? "📊 资质处理完成: 成功 0, 跳过 0, 共 1" : "📊 资质处理完成: 成功 1, 跳过 0, 共 1"));
    }
}

// A slot that loads its picture for a while: the page draws it 5 engine seconds after the slot
// began loading (the case holds it until then, on virtual time), within a step wait of 10 s and
// past one of 3 s.
TEST_F(QualificationUploadTest, SlowSlotIsReadBackWithinTheStepsWait) {
    const fs::path ce = picture("ce.jpg");
    for (const double wait : {10.0, 3.0}) {
        SCOPED_TRACE(wait);
        auto clock = std::make_shared<ManualClock>();
        ASSERT_NO_FATAL_FAILURE(edit_page("full", "qual_slot_hold=1", Json{{"ce_doc_eu", ce.string()}}, clock));
        double last = clock->now();
        std::optional<double> loading_since, drawn_at;
        // Every engine pause lasts a little real time, for the page's motions.
        clock->on_sleep([&](double now) {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(now - last, 0.0, 0.1)));
            last = now;
            if (drawn_at) return;
            if (!loading_since) {
                auto r = s().execute("return !!document.querySelector('.qual-slot-loading');");
                if (r && r->truthy()) loading_since = now;
            } else if (now - *loading_since >= 5.0) {
                auto r = s().execute("return window.__qualSlotRelease();");
                ASSERT_TRUE(r && r->truthy());
                drawn_at = now;
            }
        });
        const bool ok = upload(wait);
        clock->on_sleep(nullptr);
        EXPECT_TRUE(ok) << run_log();
        ASSERT_TRUE(loading_since) << run_log();
        EXPECT_EQ(page_log_of("image").size(), 1u) << run_log();
        const bool in_time = wait > 5;
        EXPECT_EQ(has_line("✅ 欧盟CE-DoC 处理成功"), in_time) << run_log();
        EXPECT_EQ(has_line("❌ 欧盟CE-DoC 点击添加后未显示图片"), !in_time) << run_log();
        if (in_time) EXPECT_TRUE(drawn_at);
    }
}

// A switch the page draws anew when it turns: the switch read back is the one on the page now,
// not the element that was clicked.
TEST_F(QualificationUploadTest, EuSwitchDrawnAnewWhenItTurnsIsReadBackOn) {
    const fs::path ce = picture("ce.jpg");
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "qual_switch_remount=1", Json{{"ce_doc_eu", ce.string()}}));
    auto switch_state = [&](const std::string& script) {
        auto r = s().execute(script);
        return r ? r->text() : "<error>";
    };
    ASSERT_EQ(switch_state("var b = document.querySelector('.eu-qual-switch-item button[role=switch]');"
                           "b.dataset.first = '1'; return b.getAttribute('aria-checked');"),
              "false");
    EXPECT_TRUE(upload()) << run_log();
    EXPECT_EQ(page_log_of("switch"), (std::vector<std::string>{"switch:=true"}));
    EXPECT_TRUE(has_line("✅ 已开启「是否提交欧盟资质」开关")) << run_log();
    EXPECT_FALSE(has_line("⚠️ 「是否提交欧盟资质」开关点击后仍未开启"));
    // The page's switch is on, and it is not the element that was clicked.
    EXPECT_EQ(switch_state("var b = document.querySelector('.eu-qual-switch-item button[role=switch]');"
                           "return b.getAttribute('aria-checked') + (b.dataset.first ? ' same' : ' new');"),
              "true new");
    EXPECT_EQ(page_log_of("image").size(), 1u) << run_log();
    EXPECT_TRUE(has_line("📊 资质处理完成: 成功 1, 跳过 0, 共 1")) << run_log();
}

// Tabs keyed by position (0, 1, … or tab1, tab2, …): their ids carry no country, so a key is not
// taken for a country code; each qualification is found under its tab's title, the tab switched
// to where needed.
TEST_F(QualificationUploadTest, PositionKeyedTabsAreFoundByTheirTitles) {
    const fs::path fcc = picture("fcc.jpg");
    const fs::path rohs = picture("rohs.jpg", Qt::blue);
    for (const auto& [ui, mode] : {std::pair{"index", "self"}, std::pair{"tabkey", "full"}}) {
        SCOPED_TRACE(std::string(ui) + " " + mode);
        ASSERT_NO_FATAL_FAILURE(edit_page(mode, std::string("qual_ui=") + ui,
                                          Json{{"fcc_cert_usa", fcc.string()}, {"rohs_report", rohs.string()},
                                               {"nom_number", "NOM-7"}}));
        EXPECT_TRUE(upload()) << run_log();
        std::vector<std::string> labels;
        for (const auto& e : page_log_of("image")) labels.push_back(e.substr(6, e.find('=') - 6));
        EXPECT_EQ(labels, (std::vector<std::string>{"美国FCC认证", "实物检测_RoHS检测报告"})) << run_log();
        EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"墨西哥NOM证书编号", "NOM-7"}}));
        EXPECT_TRUE(has_line("✅ 已切换到「美国资质」板块")) << run_log();
        EXPECT_TRUE(has_line("📊 资质处理完成: 成功 3, 跳过 0, 共 3")) << run_log();
    }
}

// Round trips, counted (no clock): the tab click's own answer reads the selection once the page
// has handled the click, so a tab the page selects at once costs one script and no poll; a tab
// already active costs nothing.
TEST_F(QualificationUploadTest, TabSwitchIsOneRoundTripWhenThePageSelectsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(edit_page("full", "", Json::object()));
    auto& page = module_->qualification_page();
    ASSERT_TRUE(page._qualification_page_index(true).tabs.count("KR"));
    ASSERT_FALSE(page._qualification_page_index().tabs.at("KR").active);
    auto selected = [&](const std::string& code) {
        auto r = s().execute("var t = document.querySelector('[role=\"tab\"][id$=\"-tab-' + arguments[0] + '\"]');"
                             "return !!t && t.getAttribute('aria-selected') === 'true';",
                             {code});
        return r && r->truthy();
    };
    for (const char* code : {"KR", "US", "EU"}) {
        quorrel::test::CommandCounter sent;
        ASSERT_TRUE(page._click_qualification_country_tab(code)) << code;
        EXPECT_EQ(sent.count() - sent.count("POST /timeouts"), 1) << code;
        EXPECT_TRUE(selected(code)) << code;
        EXPECT_TRUE(page._qualification_page_index().tabs.at(code).active);
    }
    {
        quorrel::test::CommandCounter sent;
        ASSERT_TRUE(page._click_qualification_country_tab("EU"));
        EXPECT_EQ(sent.count(), 0);
    }
    EXPECT_TRUE(has_line("✅ 已切换到「韩国资质」板块")) << run_log();
}

// ----------------------------------------------------------------------- specification PDF

TEST_F(QualificationUploadTest, SpecPdfWithoutUploadButtonSkipsAndForgetsTheOldAddress) {
    ASSERT_NO_FATAL_FAILURE(edit_page("self", "spec_upload=none", Json::object()));
    engine_->product_data[PRODUCT_SPEC_PDF_URL_KEY] = "https://old.example/spec.pdf";
    EXPECT_TRUE(module_->_run_product_spec_pdf_upload());
    EXPECT_FALSE(engine_->product_data.contains(PRODUCT_SPEC_PDF_URL_KEY));
    EXPECT_TRUE(has_line("⏭️ 当前页无「上传文件」入口，跳过产品说明书整步（不生成 PDF、不上传图床）"));
    EXPECT_TRUE(bed_.stored_keys().empty());
}

TEST_F(QualificationUploadTest, SpecPdfFromTheChatModelOrTheRawAttributes) {
    quorrel::test::FakeChatEndpoint chat([](const std::string&) { return std::string(kSpecReply); });
    for (const bool with_chat : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(edit_page("self", kAttrs, Json::object()));
        if (with_chat) engine_->deepseek = chat.client();
        ASSERT_TRUE(module_->_run_product_spec_pdf_upload()) << run_log();
        EXPECT_EQ(has_line("⚠️ DeepSeek 生成失败，使用属性直接生成"), !with_chat) << run_log();
        EXPECT_TRUE(has_line("✅ 产品说明书 PDF 上传完成"));
        const std::string url = engine_->product_data.value(PRODUCT_SPEC_PDF_URL_KEY, "");
        ASSERT_FALSE(url.empty());
        EXPECT_EQ(page_log_of("spec_url"), (std::vector<std::string>{"spec_url:=" + url}));
        const auto keys = bed_.stored_keys();
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(bed_.stored(keys.back()).rfind("%PDF", 0), 0u);
    }
    EXPECT_EQ(chat.prompts().size(), 1u);
}

TEST_F(QualificationUploadTest, SpecPdfMenuRetriesAndAFailedButtonClick) {
    // The dropdown opens on the third real click: two waits run out, each retry closes it first.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", std::string(kAttrs) + "&spec_menu_clicks=3", Json::object(), 0.25));
    ASSERT_TRUE(module_->_run_product_spec_pdf_upload()) << run_log();
    EXPECT_TRUE(has_line("🔄 第 3 次重试：重新点击「上传文件」…")) << run_log();
    EXPECT_EQ(page_log_of("spec_click").size(), 3u);
    EXPECT_EQ(page_log_of("spec_url").size(), 1u);

    // A button that is there but cannot be clicked ends the sequence at once; the address of
    // the uploaded PDF stays recorded.
    ASSERT_NO_FATAL_FAILURE(edit_page("self", std::string(kAttrs) + "&spec_upload=hidden", Json::object(), 0.25));
    EXPECT_FALSE(module_->_run_product_spec_pdf_upload());
    EXPECT_TRUE(has_line("❌ 点击上传文件 失败"));
    EXPECT_FALSE(has_line("🔄 第 2 次重试：重新点击「上传文件」…"));
    EXPECT_FALSE(engine_->product_data.value(PRODUCT_SPEC_PDF_URL_KEY, "").empty());
}

// The link dialog's file as the page lists it: an Ant Design Upload around 上传文件 that holds one
// file, the draft's earlier one replaced by the new one and shown by its name, not its link (so
// neither the link nor the number of entries tells); no list at all (taken at the page's word,
// with a warning) unless an error shows; a refused link under either.
//
// What is not the upload's own does not count: a 上传文件 menu drawn in place beside the button
// (closed, it stays there hidden) is no file list; an entry that uploads and then fails is not
// listed; notices of the page that showed before the click or sit under another field are not
// this upload's, while its own refusal is told by its text. Without a list, the page's word
// holds only once the link dialog has closed: a 添加 the page silently ignores fails.
TEST_F(QualificationUploadTest, SpecPdfCountsByTheUploadsOwnListOrThePagesWord) {
    const char* kNoList = "⚠️ 未找到「上传文件」旁的文件列表，无法确认 PDF 已列出";
    const char* kNotListed = "❌ 点击添加后文件列表未出现 PDF 链接";
    struct Case {
        const char* flags;
        bool ok;
        const char* line;
        bool new_entry = false;  // the Upload lists the new file, whatever its state
    };
    const std::vector<Case> cases = {
        {"spec_list=upload", true, "✅ 产品说明书 PDF 上传完成", true},
        {"spec_list=none", true, kNoList},
        {"spec_list=upload&spec_refuse=1", false, kNotListed},
        {"spec_list=none&spec_refuse=1", false, "❌ 点击添加后页面提示错误，PDF 链接未被接受：文件链接无法访问"},
        {"spec_list=upload&spec_entry=error", false, kNotListed, true},
        {"spec_list=none&spec_menu=inline", true, kNoList},
        {"spec_list=none&spec_menu=inline&spec_silent=1", false, "❌ 点击添加后「上传URL链接」对话框未关闭，PDF 链接未被接受"},
        {"spec_list=none&spec_other_error=1", true, kNoList},
        {"spec_list=none&spec_other_error=1&spec_refuse=1", false,
         "❌ 点击添加后页面提示错误，PDF 链接未被接受：文件链接无法访问"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_NO_FATAL_FAILURE(edit_page("self", std::string(kAttrs) + "&" + c.flags, Json::object()));
        EXPECT_EQ(module_->_run_product_spec_pdf_upload(), c.ok) << run_log();
        EXPECT_TRUE(has_line(c.line)) << run_log();
        const std::string url = engine_->product_data.value(PRODUCT_SPEC_PDF_URL_KEY, "");
        ASSERT_FALSE(url.empty());
        // What the page took: the link, and in the Upload's list its name only.
        EXPECT_EQ(page_log_of("spec_url"), c.ok ? std::vector<std::string>{"spec_url:=" + url} : std::vector<std::string>{});
        auto r = s().execute("return Array.from(document.querySelectorAll('.spec-file-upload .ant-upload-list-item'))"
                             ".map(function (e) { return e.textContent; }).join('|');");
        ASSERT_TRUE(r);
        const bool upload_list = std::string(c.flags).find("spec_list=upload") != std::string::npos;
        EXPECT_EQ(r->text(), !upload_list ? "" : c.new_entry ? url.substr(url.rfind('/') + 1) : "说明书-旧.pdf");
        EXPECT_EQ(r->text().find("https://"), std::string::npos) << "names, not links";
        EXPECT_EQ(has_line("✅ 产品说明书 PDF 上传完成"), c.ok);
    }
}

// Round trips, counted (no clock): an image qualification on the open tab and the specification
// PDF's page sequence. Visibility is tested by page scripts, not per element, and the element a
// visibility wait has just seen is the one clicked.
TEST_F(QualificationUploadTest, ImageAndPdfInFewRoundTrips) {
    ASSERT_NO_FATAL_FAILURE(edit_page("haituo", kAttrs, Json{{"ce_doc_eu", picture("ce.jpg").string()}}));
    // Visibility waits look again while the page still animates, so a loaded machine adds looks;
    // the totals leave room for a few, the toolkit's own look-ups are counted exactly.
    struct Sent {
        int all = 0, lookups = 0, element_reads = 0, keys = 0;
    } image, pdf;
    auto take = [](const quorrel::test::CommandCounter& c) {
        int keys = 0;
        for (const auto& s : c.sent())
            keys += s.rfind("POST /element/", 0) == 0 && s.size() >= 6 && s.compare(s.size() - 6, 6, "/value") == 0 ? 1 : 0;
        return Sent{c.count() - c.count("POST /timeouts"), c.count("POST /elements"), c.count("GET /element"), keys};
    };
    {
        quorrel::test::CommandCounter sent;
        ASSERT_TRUE(upload());
        image = take(sent);
    }
    ASSERT_EQ(page_log_of("image").size(), 1u) << run_log();
    {
        quorrel::test::CommandCounter sent;
        ASSERT_TRUE(module_->_run_product_spec_pdf_upload()) << run_log();
        pdf = take(sent);
    }
    EXPECT_EQ(page_log_of("spec_url").size(), 1u);
    // The section scroll and page read, the item seen and centred, both hover ends seen in one
    // script and one pointer motion, the menu seen, its item seen and clicked, the URL box seen,
    // written and read back, the add button seen and clicked, the slot's picture read before and
    // after: 20 on a quiet machine.
    EXPECT_LE(image.all, 25);
    EXPECT_LE(image.lookups, 2) << "the menu test and the add click look up by themselves";
    EXPECT_EQ(image.keys, 0) << "the address is written into the box, not typed key by key";
    // The button looked up and clicked, the menu item and the textarea each seen once and reused,
    // the URL typed (look-up, kind, scroll, clear, keys), the add button seen and clicked, the
    // file list read before and after: 21.
    EXPECT_LE(pdf.all, 26);
    EXPECT_LE(pdf.lookups, 2) << "the button's presence and the typing";
    EXPECT_EQ(pdf.element_reads, 0) << "no displayed or enabled read per element";
}

}  // namespace
