// The detail description's editor on the test ERP's edit page in headless Chromium: reading the
// source and the engine's fetch step in every form of the page (CKEditor in either view, two
// instances, tinymce, a bare text area, a same-origin frame), writing into the source view, into
// the instance that holds the detail, and by the step's locator, the keep-original page built
// from the editor, and the step that switches the editor to its source view.
#include "engine/automation_engine.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "images/image_module.h"
#include "browser/images/detail_editor_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::images::test::kDetailData;
using quorrel::images::test::kEditorReady;

namespace {

class DetailEditorTest : public images::test::DetailEditorFixture {
protected:
    images::ImageModule& make_engine(Json cfg = Json::object()) {
        make_mode_engine("self", std::move(cfg), 0.2, images::plug_in_image_module);
        module_ = dynamic_cast<images::ImageModule*>(&engine_->images());
        return *module_;
    }
};

}  // namespace

TEST_F(DetailEditorTest, SourceIsReadInEveryFormOfThePage) {
    struct Case {
        std::string flags;
        bool reader_gets_detail;  // the reader takes the first instance that holds anything
        std::string fetch_line;
    };
    const std::vector<Case> cases = {
        {"", true, "   使用 CKEDITOR.instances.getData() 成功"},
        {"&detail_view=source", true, "   使用 CKEDITOR.instances.getData() 成功"},
        {"&detail=ck2", false, "   使用 CKEDITOR.instances.getData() 成功"},
        {"&detail=tinymce", true, "   使用 tinymce.getContent() 成功"},
        {"&detail=textarea", true, "   使用 textarea[id^=ckeditor] 获取成功"},
        {"&detail=frame", true, "   使用JS获取详情描述 textarea（含 detailmodule_text 或 HTML）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        auto& m = make_engine();
        open(c.flags);
        const auto read = m.detail()._read_detail_page_source_from_editor();
        ASSERT_TRUE(read);
        if (c.reader_gets_detail) {
            EXPECT_NE(read->find("detailmodule_text"), std::string::npos) << *read;
            EXPECT_NE(read->find(pic(3)), std::string::npos) << *read;
        } else {
            EXPECT_EQ(*read, "<p>售后说明：七天无理由退换。</p>");
        }
        Json step{{"name", "详情页优化-获取源码"}, {"action", "获取文本"}, {"wait_time", 1}};
        EXPECT_EQ(engine_->execute_step(step, "阶段3-图片信息"), StepResult::ok) << engine_->get_run_log_text();
        const std::string got = engine_->product_data.value("详情页优化-获取源码", "");
        EXPECT_NE(got.find("全球第一"), std::string::npos) << got;
        EXPECT_NE(got.find(pic(1)), std::string::npos) << got;
        EXPECT_TRUE(logged(c.fetch_line)) << engine_->get_run_log_text();
    }
}

TEST_F(DetailEditorTest, WritesReachTheSourceViewTheDetailInstanceAndALocator) {
    const std::string html = "<div class=\"detailmodule_text\"><p>新的详情</p></div>";
    {
        auto& m = make_engine();
        open("&detail_view=source");
        EXPECT_TRUE(m._write_detail_html_to_ckeditor(html, "", "", 5, "详情页优化-清空并输入主图"));
        EXPECT_EQ(js_text("return document.querySelector('div.cke_contents textarea.cke_source').value;"), html);
        EXPECT_EQ(js_text(kDetailData), html);
        EXPECT_TRUE(logged("   使用 CKEditor API / JS 设置成功"));
        EXPECT_TRUE(logs_.has("✅ 详情页优化-清空并输入主图输入成功: " + text::char_prefix(html, 50) + "...",
                              LogLevel::Success));
        // Back in the editing view the instance keeps the new page.
        ASSERT_TRUE(s().execute("document.querySelector('a.cke_button__source').click();"));
        EXPECT_EQ(js_text(kDetailData), html);
    }
    {
        // Two instances: the second holds the detail and receives the page; the note stays.
        auto& m = make_engine();
        open("&detail=ck2");
        EXPECT_TRUE(m._write_detail_html_to_ckeditor(html, "", "", 5, "详情页"));
        EXPECT_EQ(js_text(kDetailData), html);
        EXPECT_EQ(js_text("return CKEDITOR.instances.ckeditor_note.getData();"), "<p>售后说明：七天无理由退换。</p>");
    }
    {
        // No editor object: the step's locator takes the page (written at once, not typed).
        auto& m = make_engine();
        open("&detail=textarea");
        std::string big = html;
        while (big.size() < 5000) big += "<div class=\"detailmodule_image\"><img src=\"" + pic(1) + "\"/></div>";
        EXPECT_TRUE(m._write_detail_html_to_ckeditor(big, "//textarea[@id='ckeditor_detail']", "", 5, "详情页"));
        EXPECT_EQ(js_text("return document.getElementById('ckeditor_detail').value;"), big);
        EXPECT_TRUE(logged("   使用定位器输入成功: //textarea[@id='ckeditor_detail']..."));
    }
    {
        auto& m = make_engine();
        EXPECT_FALSE(m._write_detail_html_to_ckeditor("  ", "", "", 5, "详情页"));
        EXPECT_TRUE(logs_.has("❌ 详情页输入内容为空", LogLevel::Error));
    }
}

TEST_F(DetailEditorTest, KeepOriginalPageIsCleanedAndCutToTheLimit) {
    auto& m = make_engine();
    open("");
    std::string page = "<style>.x{}</style><div class=\"detailmodule_text\"><p class=\"c\">全球第一 纯棉面料，微信下单</p></div>"
                       "<div class=\"detailmodule_image\">";
    for (int i = 1; i <= 45; ++i) page += "<img referrerpolicy=\"no-referrer\" src=\"" + pic(i) + "\"/>";
    page += "</div><p> </p>";
    ASSERT_TRUE(s().execute("CKEDITOR.instances.ckeditor_detail.setData(arguments[0]);", {webdriver::Arg(page)}));

    const auto out = m._build_detail_page_keep_original_html();
    ASSERT_TRUE(out) << engine_->get_run_log_text();
    EXPECT_EQ(out->find("全球第一"), std::string::npos) << *out;
    EXPECT_EQ(out->find("微信"), std::string::npos) << *out;
    EXPECT_EQ(out->find("referrerpolicy"), std::string::npos) << *out;
    EXPECT_NE(out->find("纯棉面料"), std::string::npos) << *out;
    EXPECT_NE(out->find(pic(40) + "\""), std::string::npos) << *out;
    EXPECT_EQ(out->find(pic(41) + "\""), std::string::npos) << *out;
    EXPECT_TRUE(logged("✂️ 详情图原 45 张，超过 40 张上限，已删除末尾 5 张"));
    EXPECT_TRUE(logged("🛡️ 已删除违规词：全球第一, 微信"));
    EXPECT_TRUE(logs_.has("✅ 保持原详情页处理完成", LogLevel::Success));

    // A page of nothing but a placeholder picture falls back to the main-picture page (the
    // listing's pictures, collected again as nothing was uploaded).
    ASSERT_TRUE(s().execute("CKEDITOR.instances.ckeditor_detail.setData('<img src=\"/static/pic/addImg.png\">');"));
    const auto main_page = m._build_detail_page_keep_original_html();
    ASSERT_TRUE(main_page) << engine_->get_run_log_text();
    EXPECT_EQ(main_page->rfind("<div id=\"offer-template-0\">&nbsp;</div>\n\n<div style=\"width: 790.0px;\">", 0), 0u)
        << *main_page;
    EXPECT_NE(main_page->find("cke-id=\"img81\""), std::string::npos);
    EXPECT_EQ(main_page->find("addImg"), std::string::npos);
    EXPECT_TRUE(logs_.has("⚠️ 保持原详情页：无有效文字/图片，降级为「主图拼详情页」（最多6张）", LogLevel::Warning));
}

TEST_F(DetailEditorTest, TitleIsReadOnceTheInputFills) {
    auto& m = make_engine();
    open("&title_delay=800");
    const std::string xp = "//div[contains(@class,'inputContainer')]/span/span/input";
    const auto title = m.detail()._wait_and_get_product_title(xp, "", 30);
    ASSERT_TRUE(title) << engine_->get_run_log_text();
    EXPECT_EQ(*title, js_text("return document.querySelector('.title-input input').value;"));
    EXPECT_NE(title->find("S1001"), std::string::npos);
    EXPECT_TRUE(logs_.contains("✅ 原标题已出现（第 "));
    EXPECT_EQ(m.detail()._read_title_input_value(xp), *title);
    EXPECT_EQ(m.detail()._read_title_input_value("//input[@id='no-such-title']"), "");
}

TEST_F(DetailEditorTest, SourceToggleStepEndsInTheSourceView) {
    // The step clicks the editor's 源码 button, a toggle: a second click switches back, and the
    // stitch step after it then waits in vain for the source text area.
    struct Case {
        std::string name;
        std::string flags;
        std::string setup;  // page script run before the step
        std::vector<std::string> lines;
        int script_clicks;
    };
    // A layer over the toolbar that takes pointer clicks and follows the button when the page
    // scrolls: the native click is intercepted, and the button itself gets the script click; the
    // layer is never pressed.
    const std::string cover = R"JS(
var b = document.querySelector('.cke_button__source').getBoundingClientRect();
var d = document.createElement('div');
d.id = 'toolbar-cover';
d.style.cssText = 'position:fixed;z-index:9999;left:' + (b.left - 4) + 'px;top:' + (b.top - 4) + 'px;width:' +
  (b.width + 8) + 'px;height:' + (b.height + 8) + 'px;background:rgba(0,0,0,0.01)';
document.body.appendChild(d);
window.addEventListener('scroll', function () {
  var r = document.querySelector('.cke_button__source').getBoundingClientRect();
  d.style.left = (r.left - 4) + 'px'; d.style.top = (r.top - 4) + 'px';
});
)JS";
    const std::vector<Case> cases = {
        {"plain", "", "", {"✅ 点击成功"}, 0},
        {"already in the source view", "&detail_view=source", "",
         {"ℹ️ 详情编辑器已处于源码模式，不再点击（再点会切回可视化）"}, 0},
        {"a layer covers the button", "",
         cover + "d.addEventListener('click', function () { window.__coverClicks = (window.__coverClicks || 0) + 1; });",
         {"⚠️ 元素仍被遮挡，尝试使用 JavaScript 点击元素本身..."}, 1},
    };
    Json step{{"name", "详情切换源码模式"},
                    {"action", "点击"},
                    {"locator", "//span[contains(@class,'cke_top')]//a[contains(@class,'cke_button__source')]"},
                    {"wait_time", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_engine();
        open(c.flags);
        if (!c.setup.empty()) ASSERT_TRUE(s().execute(c.setup));
        quorrel::test::TempDir dir;
        const auto previous = diag::log_file();
        diag::set_log_file(dir.path() / "diag.log");
        const StepResult result = engine_->execute_step(step, "阶段3-图片信息");
        diag::set_log_file(previous);
        std::ifstream in(dir.path() / "diag.log");
        const std::string diag_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(result, StepResult::ok) << engine_->get_run_log_text();
        EXPECT_EQ(js_text("return CKEDITOR.instances.ckeditor_detail.mode;"), "source") << diag_text;
        for (const auto& line : c.lines)
            EXPECT_TRUE(logged(line) || diag_text.find(line) != std::string::npos) << line << "\n" << diag_text;
        size_t script_clicks = 0;
        for (size_t at = diag_text.find("✅ 使用 JavaScript 点击成功"); at != std::string::npos;
             at = diag_text.find("✅ 使用 JavaScript 点击成功", at + 1))
            ++script_clicks;
        EXPECT_EQ(script_clicks, static_cast<size_t>(c.script_clicks)) << diag_text;
        EXPECT_EQ(js_text("return String(window.__coverClicks || 0);"), "0") << diag_text;
    }
}
