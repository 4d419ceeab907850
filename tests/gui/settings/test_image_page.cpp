// The image processing page in the real main window (offscreen): saving what the user does, the
// watermark preview, the rows that follow the switches, the border presets, the AI channel and
// prompt views, the detail page views and keyword chips, SKU variant images, music and PDF, and
// a save-load-save round trip.
#include "app/main_window_tables.h"
#include "foundation/config.h"
#include "gui/settings/settings_window_fixture.h"
#include "services/image_fonts.h"
#include "services/image_treatments.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using namespace quorrel::settings_pages;
using namespace quorrel::settings_pages::test;

namespace {

// Adds short lookups by name to the shared window fixture. A setting and the widget that edits it
// mostly share the name mode__setting, such as self__watermark_text, so one string reaches both
// sides. make() has to run first, because the helpers go through the window pointer it fills.
struct Fixture : SettingsWindowFixture {
    ImagePage& page() { return pages().image_page(); }
    // Gives null for an unknown name, so a test that chains straight on from it relies on the
    // setting existing.
    SettingVarPtr v(const std::string& name) { return window->model().vars.find(name); }
    // The "<absent>" marker keeps a setting that does not exist apart from one that holds an empty
    // text.
    std::string text(const std::string& name) { return v(name) ? v(name)->text() : "<absent>"; }
    template <typename W>
    W* need(const std::string& name) {
        // EXPECT is used because ASSERT can only return from a void function. A missing widget is
        // therefore still returned as null, with its name already recorded as a failure.
        W* w = find<W>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Replaces the whole config document on disk and loads it through the store. The ASSERT leaves
    // this helper and not the calling test, which goes on after a failed load.
    void load(const std::string& doc) {
        write_doc("user_config.json", doc);
        ASSERT_TRUE(window->store().load_config());
        // Lets work that the load queued on the event loop run before the caller looks at the
        // widgets.
        settle();
    }
    // Converting to RGB32 gives the pictures one pixel format, so two previews can be compared
    // with == and ink_box can mask the colour bits.
    QImage preview(const std::string& mode = "self") {
        QLabel* l = need<QLabel>(mode + "__watermark_preview");
        return l->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The label holds either the picture or a message. Setting a pixmap clears a QLabel's text, so
    // an empty result here means that no message is showing.
    std::string preview_text(const std::string& mode = "self") {
        return need<QLabel>(mode + "__watermark_preview")->text().toStdString();
    }
    void choose_slot_channel(const std::string& mode, int slot, const char* label) {
        auto* combo = need<QComboBox>(mode + "__bg_replace_slot_channel_" + std::to_string(slot));
        const int i = combo->findText(QString::fromUtf8(label));
        // findText gives -1 for an unknown label, and setting that index would clear the combo box
        // instead of choosing something.
        ASSERT_GE(i, 0);
        combo->setCurrentIndex(i);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand to imitate one.
        emit combo->activated(i);
    }
};

// The box of the pixels that are not white; empty when all are white.
QRect ink_box(const QImage& img) {
    // The limits start inverted, so the first inked pixel sets all four. If r is still -1 at the
    // end, no pixel was inked.
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                // The mask in the test above drops the top byte, so only red, green and blue
                // decide what counts as white.
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            }
    // A QRect built from two points includes both: a single inked pixel at (5, 7) gives a 1 by 1
    // box there.
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// Looks for an exact match of red, green and blue, ignoring alpha. Blended edge pixels do not
// count, so at least one pixel must carry the full colour.
bool has_pixel(const QImage& img, QRgb colour) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
}

}  // namespace

// Drives the widgets by key, click and slider instead of writing settings, then reads the file, so
// the whole way from widget through setting to saved profile is covered.
TEST(ImagePage, WhatTheUserDoesReachesTheSavedProfile) {
    Fixture f;
    f.make(true);
    QTest::keyClicks(f.need<QLineEdit>("full__watermark_text"), QStringLiteral("Xinghe"));
    auto* slider = f.need<QSlider>("full__watermark_opacity");
    EXPECT_EQ(slider->value(), 70);
    // The slider counts in hundredths: position 35 is stored as the number 0.35 and shown as
    // "0.35".
    slider->setValue(35);  // what a drag ends with
    EXPECT_EQ(f.need<QLabel>("full__watermark_opacity_value")->text(), QStringLiteral("0.35"));
    f.choose_slot_channel("full", 2, "抠图换背景");
    f.need<QLineEdit>("full__detail_ocr_keywords_entry")->setText(QStringLiteral("复刻"));
    f.need<QPushButton>("full__detail_ocr_keywords_add")->click();
    ASSERT_TRUE(f.press_save_button());

    const Json doc = f.read_doc();
    const Json& full = doc["profiles"]["full"];
    EXPECT_EQ(full["watermark_text"], "Xinghe");
    // Checks the type first: the opacity must be saved as a JSON number, and get<double>() would
    // throw on a text such as "0.35".
    ASSERT_TRUE(full["watermark_opacity"].is_number());
    EXPECT_DOUBLE_EQ(full["watermark_opacity"].get<double>(), 0.35);
    EXPECT_EQ(full["bg_replace_slot_channel_2"], "whitebg");
    // An untouched slot is saved as an empty code, which means that it follows the page's default
    // channel.
    EXPECT_EQ(full["bg_replace_slot_channel_1"], "");
    // The added word goes behind the five default keywords, joined by plain commas.
    EXPECT_EQ(full["detail_ocr_keywords"], "微信,QQ,whatsapp,仿品,假货,复刻");
    // The edits were made under full__, so the self profile in the same document must keep its
    // blank watermark text.
    EXPECT_EQ(doc["profiles"]["self"]["watermark_text"], "");
    EXPECT_EQ(full["detail_custom_content"], std::string(DEFAULT_DETAIL_CUSTOM_CONTENT));
    EXPECT_EQ(full["grid_processing_enabled"], true);
}

// Compares the preview's inked pixels with what plan_watermark computes for the same canvas, text,
// size and weight, so the preview cannot drift from the placement the service plans.
TEST(ImagePage, WatermarkPreviewDrawsWithTheProcessorsPlacement) {
    Fixture f;
    f.make();
    // Blank text draws the placeholder, which stays unstored.
    const QImage blank = f.preview();
    ASSERT_EQ(blank.size(), QSize(300, 200));
    // Typing the placeholder as real text must give the same picture as blank text, which shows
    // what the blank preview draws without reading the glyphs.
    f.v("self__watermark_text")->set_text("水印预览");
    EXPECT_EQ(f.preview(), blank);
    f.v("self__watermark_text")->set_text("");
    EXPECT_EQ(f.text("self__watermark_text"), "");

    // Fully opaque red on the white canvas gives strong ink for the box search, and a colour that
    // can be looked up exactly later.
    f.v("self__watermark_text")->set_text("WM");
    f.v("self__watermark_r")->set_text("255");
    f.v("self__watermark_g")->set_text("0");
    f.v("self__watermark_b")->set_text("0");
    f.v("self__watermark_opacity")->set_number(1.0);
    struct Case {
        const char* label;
        const char* code;
    };
    for (Case c : {Case{"左上", "top-left"}, Case{"右上", "top-right"}, Case{"左下", "bottom-left"},
                   Case{"右下", "bottom-right"}, Case{"居中", "center"}}) {
        // The setting takes the Chinese label while the planner takes the code, so each case
        // carries both. A wrong mapping would put the ink in another corner.
        f.v("self__watermark_position")->set_text(c.label);
        // The 300 by 200 canvas, size 30 and normal weight have to match what the preview uses,
        // otherwise the two boxes would differ for reasons other than position.
        auto plan = services::plan_watermark(300, 200, "WM", c.code, 30, "normal");
        ASSERT_TRUE(plan);
        const QRect ink = ink_box(f.preview());
        ASSERT_FALSE(ink.isNull()) << c.label;
        // The text box's corner sits at the position (10-pixel margin); antialiasing may move
        // the first inked pixel by one.
        EXPECT_NEAR(ink.left(), plan->x + plan->bbox_left, 1) << c.label;
        // The plan's x and y place the text box and bbox_left and bbox_top are the offsets of the
        // glyph ink inside it, so their sums are where ink should begin.
        EXPECT_NEAR(ink.top(), plan->y + plan->bbox_top, 1) << c.label;
        if (std::string(c.code) == "top-left") EXPECT_EQ(plan->x, 10);
        // On the 300-pixel canvas the right margin of 10 leaves the text box ending at 300 - 10 =
        // 290.
        if (std::string(c.code) == "bottom-right") EXPECT_EQ(plan->x + plan->width, 290);
    }
    EXPECT_TRUE(has_pixel(f.preview(), qRgb(255, 0, 0)));
    f.v("self__watermark_opacity")->set_number(0.0);
    // At opacity 0 nothing may be left on the canvas, which also shows that the background itself
    // is pure white.
    EXPECT_TRUE(ink_box(f.preview()).isNull());
    f.v("self__watermark_opacity")->set_number(1.0);

    // A blank size draws at 30.
    f.v("self__watermark_font_size")->set_text("30");
    const QImage at30 = f.preview();
    f.v("self__watermark_font_size")->set_text("");
    EXPECT_EQ(f.preview(), at30);
    f.v("self__watermark_font_size")->set_text("abc");
    // rfind with start 0 is a test for a prefix: it gives 0 when the text begins with the words
    // and npos otherwise.
    EXPECT_EQ(f.preview_text().rfind("预览错误: ", 0), 0u) << f.preview_text();
    EXPECT_NE(f.preview_text().find("abc"), std::string::npos);
    f.v("self__watermark_font_size")->set_text("40");
    // A valid size after the bad one must bring the picture back and remove the error text.
    EXPECT_TRUE(f.preview_text().empty());
}

TEST(ImagePage, ColourChooserWritesTheComponentsAndTheSwatchKeepsItsLastColour) {
    Fixture f;
    f.make();
    // Two scripted answers, used in order: the first click picks a colour, and the empty second
    // answer stands for a cancelled chooser.
    f.prompter.colors = {RgbColor{18, 52, 86}, std::nullopt};
    f.need<QPushButton>("self__watermark_choose_color")->click();
    EXPECT_EQ(f.prompter.last("color")->title, "选择水印颜色");
    EXPECT_EQ(f.prompter.color_starts.at(0), (RgbColor{255, 255, 255}));
    EXPECT_EQ(f.text("self__watermark_r") + "," + f.text("self__watermark_g") + "," + f.text("self__watermark_b"),
              "18,52,86");
    QLabel* swatch = f.need<QLabel>("self__watermark_color_swatch");
    // The components 18, 52 and 86 are 12, 34 and 56 in hexadecimal, hence #123456.
    EXPECT_TRUE(swatch->styleSheet().contains("#123456")) << swatch->styleSheet().toStdString();
    // "x" is no number, so the three components no longer form a colour and the swatch stays on
    // the last one that did.
    f.v("self__watermark_g")->set_text("x");
    EXPECT_TRUE(swatch->styleSheet().contains("#123456"));
    f.need<QPushButton>("self__watermark_choose_color")->click();  // cancelled
    // The second chooser opens with the swatch's colour, not with the unreadable components, and
    // cancelling it leaves the "x" in place.
    EXPECT_EQ(f.prompter.color_starts.at(1), (RgbColor{18, 52, 86}));
    EXPECT_EQ(f.text("self__watermark_g"), "x");
}

TEST(ImagePage, RowsFollowTheirSwitchesAlsoOnALoad) {
    Fixture f;
    f.make();
    // The row is the parent of the line edit. isHidden() reads the widget's own hidden state,
    // whereas isVisible() would also be false when a page around it is not showing.
    auto* fixed6 = f.need<QLineEdit>("self__fixed_image_6")->parentWidget();
    auto* ai6 = f.need<QCheckBox>("self__bg_replace_image_6");
    EXPECT_TRUE(fixed6->isHidden());
    EXPECT_TRUE(ai6->isHidden());
    // With the grid off, image 6 becomes an ordinary picture with its own rows. The change arrives
    // through a load here, without a click on the switch.
    f.load(R"({"profiles": {"self": {"grid_processing_enabled": false}}, "shared": {}})");
    EXPECT_FALSE(fixed6->isHidden());
    EXPECT_FALSE(ai6->isHidden());
    f.need<QCheckBox>("self__grid_processing_enabled")->click();
    EXPECT_TRUE(fixed6->isHidden());
    EXPECT_TRUE(ai6->isHidden());

    // The two frames follow clicks on their switches.
    auto* wm = f.need<QCheckBox>("self__watermark_enabled");
    QWidget* wm_frame = f.need<QLabel>("self__watermark_preview")->parentWidget()->parentWidget();
    // The frame starts out shown although its switch is off. Clicking on and then off again is
    // what makes it follow, so both clicks are needed before it is hidden.
    EXPECT_FALSE(wm_frame->isHidden());
    wm->click();  // on
    wm->click();  // off
    EXPECT_TRUE(wm_frame->isHidden());

    // Border widgets: the check box needs the canvas switch, the path row both switches.
    auto* border = f.need<QCheckBox>("self__unify_main_image_border_enabled");
    auto* path = f.need<QLineEdit>("self__unify_main_image_border_path");
    auto* presets = f.need<QPushButton>("self__unify_main_image_border_presets");
    EXPECT_FALSE(border->isEnabled());
    f.v("self__unify_main_image_enabled")->set_flag(true);
    EXPECT_TRUE(border->isEnabled());
    EXPECT_FALSE(path->isEnabled());
    f.prompter.files = {std::string("/tmp/frame.png")};
    // The border switch is still off, and click() does nothing on a disabled button, so the button
    // is enabled by hand to reach the file chooser.
    f.need<QPushButton>("self__unify_main_image_border_path_browse")->setEnabled(true);
    f.need<QPushButton>("self__unify_main_image_border_path_browse")->click();
    EXPECT_EQ(f.prompter.last("file")->title, "选择 PNG 边框");
    EXPECT_EQ(f.text("self__unify_main_image_border_path"), "/tmp/frame.png");
    // Choosing a file also ticks the border switch. With the canvas switch already on, that
    // completes both conditions and enables the path row and the preset button.
    EXPECT_TRUE(border->isChecked());
    EXPECT_TRUE(path->isEnabled());
    EXPECT_TRUE(presets->isEnabled());
    // Switching off the canvas alone must disable the three border widgets, since it is the outer
    // of the two conditions.
    f.v("self__unify_main_image_enabled")->set_flag(false);
    EXPECT_FALSE(border->isEnabled());
    EXPECT_FALSE(path->isEnabled());
    EXPECT_FALSE(presets->isEnabled());
}

TEST(ImagePage, BorderPresetPickerShowsTheFilesPresentAndWarnsWithoutFolder) {
    Fixture f;
    f.make();
    quorrel::test::TempDir presets;
    // Points the page's folder lookup at a path that was not created, so the picker warns with
    // that path instead of opening.
    f.page().border_preset_dir = [&] { return presets.path() / "missing"; };
    f.page()._show_main_image_border_presets("self");
    ASSERT_NE(f.prompter.last("warning"), nullptr);
    EXPECT_EQ(f.prompter.last("warning")->text, "未找到示例边框目录：\n" + (presets.path() / "missing").string());

    f.page().border_preset_dir = [&] { return presets.path(); };
    // The folder now exists but is empty, which leads to a different warning from that of a
    // missing folder.
    f.page()._show_main_image_border_presets("self");
    EXPECT_EQ(f.prompter.last("warning")->text, "示例边框文件缺失，请检查 assets/main_image_borders");

    // A 4:3 frame: scaled by 0.3, its 400 by 300 pixels give the 120 by 90 icon expected below.
    QImage frame(400, 300, QImage::Format_ARGB32);
    frame.fill(QColor(200, 120, 40, 128));
    ASSERT_TRUE(frame.save(QString::fromStdString((presets.path() / "8.png").string())));
    std::vector<std::string> labels;
    QSize icon;
    // Must be set up before the picker opens, because that call blocks until the dialog closes and
    // the polling timer fires inside its event loop. If the dialog never appears, labels stays
    // empty and the comparison after the call fails.
    on_modal("border_presets_dialog", [&](QDialog& d) {
        auto cells = d.findChildren<QWidget*>(QRegularExpression("^border_preset_"));
        for (QWidget* cell : cells)
            for (QLabel* l : cell->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
        auto* choose = d.findChild<QPushButton*>(QStringLiteral("choose"));
        // This ASSERT returns from the callback only; on_modal then cancels a dialog that is still
        // open, so the test does not hang.
        ASSERT_NE(choose, nullptr);
        icon = choose->iconSize();
        choose->click();
    });
    f.page()._show_main_image_border_presets("self");
    // One file is present, so exactly one cell with one label is expected and presets without a
    // file are left out.
    EXPECT_EQ(labels, std::vector<std::string>{"松果花饰框"});
    EXPECT_EQ(icon, QSize(120, 90));
    EXPECT_EQ(f.text("self__unify_main_image_border_path"), fs::absolute(presets.path() / "8.png").string());
    // As with choosing a file by hand, taking a preset stores the path and switches the border on.
    EXPECT_TRUE(f.v("self__unify_main_image_border_enabled")->flag());
}

TEST(ImagePage, SlotPromptsFollowTheRunsRules) {
    struct Case {
        const char* style;
        const char* general;
        const char* own;
        bool title;
        std::string want;
    };
    // The braces are part of the expected text: the preview shows the title's placeholder as it
    // stands, since there is no product to take a title from.
    const std::string clause = "产品标题是：\"{产品标题}\"，请根据标题和参考图来生成图片，不要修改商品的用途，材质，形状。";
    // A slot's own prompt replaces the style sentence but keeps the general prompt in front.
    // Without an own prompt the style sentence leads, except for 自定义背景, which uses the general
    // prompt or, if that is blank too, a fallback sentence. The title clause comes last.
    for (const Case& c : {
             // Shows the joining rule: 柔和光线 has no closing mark, so "，" is put before the slot's
             // prompt. In the next case the text already ends in "。" and nothing is added.
             Case{"渐变背景", "柔和光线", "放在木桌上", false, "柔和光线，放在木桌上"},
             Case{"渐变背景", "柔和光线。", "放在木桌上", false, "柔和光线。放在木桌上"},
             Case{"渐变背景", "", "放在木桌上", false, "放在木桌上"},
             Case{"自定义背景", "", "", false, "将背景替换为美观的背景，主体完全不变且清晰"},
             Case{"自然场景", "", "", true,
                  "将背景替换为自然场景（森林、海滩或城市夜景），主体完全不变且清晰。" + clause},
             Case{"夜间场景", "更暗", "", false, "将背景替换为夜间场景（城市夜景、星空或夜市），主体完全不变且清晰。更暗"},
             Case{"自定义背景", "海边!", "", true, "海边!" + clause},
         }) {
        EXPECT_EQ(compose_slot_prompt_preview(c.style, c.general, c.own, c.title), c.want) << c.style << c.general << c.own;
    }

    Fixture f;
    f.make();
    f.v("self__bg_replace_style")->set_text("自然场景");
    f.v("self__bg_replace_use_product_title")->set_flag(true);
    f.v("self__bg_replace_custom_prompt_3")->set_text("放在木桌上");
    const std::string shown = f.need<QLabel>("self__bg_replace_prompt_preview")->text().toStdString();
    // Slot 1 has no prompt of its own and shows the style sentence, while slot 3 drops it for its
    // own text. Before the title clause the missing mark is a full stop, not a comma.
    EXPECT_NE(shown.find("图1: 将背景替换为自然场景（森林、海滩或城市夜景），主体完全不变且清晰。" + clause), std::string::npos);
    EXPECT_NE(shown.find("图3: 放在木桌上。" + clause), std::string::npos);
    // With a ready-made style the box adds to the style's sentence; with 自定义背景 it supplies the
    // prompt itself, so its label changes.
    EXPECT_EQ(f.need<QLabel>("self__bg_replace_custom_prompt_label")->text(), QStringLiteral("提示词补充:"));
    f.v("self__bg_replace_style")->set_text("自定义背景");
    EXPECT_EQ(f.need<QLabel>("self__bg_replace_custom_prompt_label")->text(), QStringLiteral("自定义提示词:"));
}

TEST(ImagePage, ChannelLayoutAndStoredChannelWords) {
    Fixture f;
    f.make(true);
    // Rows are shown and hidden as a whole, so the tests hold the parent of a known widget in each
    // row.
    QWidget* style_row = f.need<QComboBox>("self__bg_replace_style")->parentWidget();
    QWidget* bg_row = f.need<QLineEdit>("self__bg_replace_whitebg_url")->parentWidget();
    QLabel* hint = f.need<QLabel>("self__bg_replace_hint");
    EXPECT_TRUE(f.need<QRadioButton>("self__bg_replace_channel=gemini")->isChecked());
    EXPECT_FALSE(style_row->isHidden());
    EXPECT_TRUE(bg_row->isHidden());

    f.need<QRadioButton>("self__bg_replace_channel=whitebg")->click();
    EXPECT_TRUE(style_row->isHidden());
    EXPECT_FALSE(bg_row->isHidden());
    EXPECT_EQ(hint->text(), QStringLiteral("💡 抠图换背景：可上传指定背景（留空则白底）"));
    // One slot set to an AI channel is enough to bring the style row back while the default stays
    // on whitebg, and the hint changes to the mixed text.
    f.choose_slot_channel("self", 1, "Gemini");
    EXPECT_FALSE(style_row->isHidden());
    EXPECT_EQ(hint->text(), QStringLiteral("💡 已混合 AI 改图与抠图换背景：AI 图按提示词改图；抠图图按指定背景（留空白底）处理"));
    f.need<QRadioButton>("self__bg_replace_channel=pellamo")->click();
    // Slot 1 still overrides the new default until it is set back to follow it. Only then is
    // Pellamo the single channel in use and its own hint shown.
    f.choose_slot_channel("self", 1, "跟随默认");
    EXPECT_EQ(hint->text(), QStringLiteral("💡 Pellamo：原图先上传图床再同步出图（约数分钟/批）"));

    f.load(R"({"profiles": {"self": {"bg_replace_channel": "seedream", "bg_replace_slot_channel_2": "qwen",
               "bg_replace_slot_channel_3": "whitebg"}}, "shared": {}})");
    // The load maps stored words to codes the page offers: seedream as default becomes gpt_image2,
    // whereas the slot's qwen becomes empty and so follows the default.
    EXPECT_TRUE(f.need<QRadioButton>("self__bg_replace_channel=gpt_image2")->isChecked());
    EXPECT_EQ(f.need<QComboBox>("self__bg_replace_slot_channel_2")->currentText(), QStringLiteral("跟随默认"));
    EXPECT_EQ(f.need<QComboBox>("self__bg_replace_slot_channel_3")->currentText(), QStringLiteral("抠图换背景"));
    // The default is an AI channel here, so slot 3 alone keeps the background row visible.
    EXPECT_FALSE(bg_row->isHidden());
    ASSERT_TRUE(f.press_save_button());
    const Json self = f.read_doc()["profiles"]["self"];
    // Saving writes the mapped codes, so the words loaded above are gone from the document.
    EXPECT_EQ(self["bg_replace_channel"], "gpt_image2");
    EXPECT_EQ(self["bg_replace_slot_channel_2"], "");
    EXPECT_EQ(self["bg_replace_slot_channel_3"], "whitebg");

    struct Word {
        const char* in;
        const char* out;
    };
    // The mapping runs when the setting is written, so reading it back at once gives the result:
    // letter case and outer blanks are ignored, and image_2 and coze turn into gemini.
    for (Word w : {Word{"Pellamo", "pellamo"}, Word{"pellamo_gpt", "pellamo"}, Word{"image_2", "gemini"},
                   Word{"coze", "gemini"}, Word{" whitebg ", "whitebg"}}) {
        f.v("self__bg_replace_channel")->set_text(w.in);
        EXPECT_EQ(f.text("self__bg_replace_channel"), w.out) << w.in;
    }
}

TEST(ImagePage, GeminiSwitchedOffDisablesItsChannel) {
    // This switch is global to the process, so it is set before the window is built, and the inner
    // block destroys the window before the switch is put back.
    config::set_gemini_image_enabled(false);
    {
        Fixture f;
        f.make();
        EXPECT_FALSE(f.need<QRadioButton>("self__bg_replace_channel=gemini")->isEnabled());
        EXPECT_EQ(f.text("self__bg_replace_channel"), "gpt_image2");
        f.v("self__bg_replace_channel")->set_text("gemini");
        EXPECT_EQ(f.text("self__bg_replace_channel"), "gpt_image2");
        // With Gemini off, a word that matches no channel falls to gpt_image2 as well, as the
        // stored word gemini does.
        f.v("self__bg_replace_channel")->set_text("grok_set");
        EXPECT_EQ(f.text("self__bg_replace_channel"), "gpt_image2");
    }
    // The checks in the block are EXPECTs, which do not leave the test on a failure, so this line
    // still restores the switch for later tests.
    config::set_gemini_image_enabled(config::GEMINI_IMAGE_ENABLED);
}

TEST(ImagePage, DetailModeTranslationAndCustomContent) {
    Fixture f;
    f.make();
    auto* xiangji = f.need<QRadioButton>("full__detail_optimize_mode=xiangji");
    EXPECT_FALSE(xiangji->isEnabled());
    // The translation switch gates the xiangji way: its button can be chosen only while the switch
    // is on, and choosing it also sets the flag for translating detail pictures.
    f.need<QCheckBox>("full__xiangji_image_translate_enabled")->click();
    EXPECT_TRUE(xiangji->isEnabled());
    xiangji->click();
    EXPECT_EQ(f.text("full__detail_optimize_mode"), "xiangji");
    EXPECT_TRUE(f.v("full__xiangji_translate_detail_images")->flag());
    f.need<QCheckBox>("full__xiangji_image_translate_enabled")->click();
    // Switching translation off while xiangji is chosen falls back to main and clears the flag, so
    // no disabled way stays selected.
    EXPECT_EQ(f.text("full__detail_optimize_mode"), "main");
    EXPECT_TRUE(f.need<QRadioButton>("full__detail_optimize_mode=main")->isChecked());
    EXPECT_FALSE(f.v("full__xiangji_translate_detail_images")->flag());
    EXPECT_FALSE(xiangji->isEnabled());
    f.need<QCheckBox>("full__xiangji_image_translate_enabled")->click();
    // Switching translation on again only offers the way; the earlier choice is not restored.
    EXPECT_EQ(f.text("full__detail_optimize_mode"), "main");

    // The custom frame shows in custom mode only, below the OCR frame.
    QWidget* custom = f.need<QWidget>("full__detail_custom_frame");
    EXPECT_TRUE(custom->isHidden());
    f.need<QRadioButton>("full__detail_optimize_mode=custom")->click();
    EXPECT_FALSE(custom->isHidden());
    QWidget* ocr = f.need<QWidget>("full__detail_ocr_keywords_chips")->parentWidget()->parentWidget();
    auto* column = qobject_cast<QVBoxLayout*>(custom->parentWidget()->layout());
    ASSERT_NE(column, nullptr);
    // Compares places in the column's layout, which needs no real geometry from an offscreen
    // window.
    EXPECT_GT(column->indexOf(custom), column->indexOf(ocr));

    // The sample is stored at build; an emptied box stores empty; a load shows the sample again.
    auto* box = f.need<QPlainTextEdit>("full__detail_custom_content");
    EXPECT_EQ(f.text("full__detail_custom_content"), std::string(DEFAULT_DETAIL_CUSTOM_CONTENT));
    EXPECT_EQ(box->toPlainText().toStdString(), std::string(DEFAULT_DETAIL_CUSTOM_CONTENT));
    box->selectAll();
    // Deletes by keyboard so that the box's own change handling writes the empty text to the
    // setting.
    QTest::keyClick(box, Qt::Key_Delete);
    EXPECT_EQ(f.text("full__detail_custom_content"), "");
    ASSERT_TRUE(f.window->store().save_config());
    EXPECT_EQ(f.read_doc()["profiles"]["full"]["detail_custom_content"], "");
    // Writes the saved document back unchanged and loads it, so the sample reappears from a
    // profile that holds an empty text.
    f.load(read_file(f.dir.path() / "user_config.json"));
    EXPECT_EQ(box->toPlainText().toStdString(), std::string(DEFAULT_DETAIL_CUSTOM_CONTENT));

    // Appending picture paths keeps the earlier non-blank lines.
    auto* images = f.need<QPlainTextEdit>("full__detail_custom_images");
    // The first line has blanks around it and the second is empty: appending trims the one and
    // drops the other before the chosen paths follow, one per line.
    images->setPlainText(QStringLiteral(" a.jpg \n\nb.png"));
    f.prompter.file_lists = {{"/p/c.jpg", "/p/d.webp"}};
    f.need<QPushButton>("full__detail_custom_images_browse")->click();
    EXPECT_EQ(f.prompter.last("files")->title, "选择详情页图片（可多选）");
    EXPECT_EQ(images->toPlainText(), QStringLiteral("a.jpg\nb.png\n/p/c.jpg\n/p/d.webp"));
    EXPECT_EQ(f.text("full__detail_custom_images"), "a.jpg\nb.png\n/p/c.jpg\n/p/d.webp");
}

// The four detail ways over two rows are one choice, and a stored value that matches no button
// (blank, or a code of no button) shows none ticked.
TEST(ImagePage, RadioChoicesShowExactlyTheStoredCode) {
    Fixture f;
    f.make();
    const std::vector<std::string> ways = {"original", "main", "xiangji", "custom"};
    // Joins the codes of the ticked buttons with commas, so two ticked at once would read
    // "main,custom" and fail, as would none.
    auto ticked = [&](const std::string& setting, const std::vector<std::string>& codes) {
        std::string out;
        for (const auto& c : codes)
            if (f.need<QRadioButton>(setting + "=" + c)->isChecked()) out += (out.empty() ? "" : ",") + c;
        return out;
    };
    // Without the translation switch the xiangji button is disabled and its click in the loop
    // would do nothing.
    f.v("self__xiangji_image_translate_enabled")->set_flag(true);
    for (const std::string& way : {"main", "custom", "original", "xiangji", "custom"}) {
        f.need<QRadioButton>("self__detail_optimize_mode=" + way)->click();
        EXPECT_EQ(f.text("self__detail_optimize_mode"), way);
        EXPECT_EQ(ticked("self__detail_optimize_mode", ways), way);
    }
    // An exclusive Qt button group does not let its last ticked button simply be unticked, so
    // showing none is a case of its own. The click after it checks that the group still works from
    // that state.
    f.v("self__detail_optimize_mode")->set_text("ai");
    EXPECT_EQ(ticked("self__detail_optimize_mode", ways), "");
    f.need<QRadioButton>("self__detail_optimize_mode=original")->click();
    EXPECT_EQ(f.text("self__detail_optimize_mode"), "original");

    const std::vector<std::string> sku = {"translate", "whitebg"};
    f.load(R"({"profiles": {"self": {"sku_variant_image_mode": "whitebg", "sku_variant_image_enabled": true}}})");
    EXPECT_EQ(ticked("self__sku_variant_image_mode", sku), "whitebg");
    // Even with the feature on, a blank mode is kept blank and no button is ticked, rather than
    // one being chosen on the user's behalf.
    f.load(R"({"profiles": {"self": {"sku_variant_image_mode": "", "sku_variant_image_enabled": true}}})");
    EXPECT_EQ(f.text("self__sku_variant_image_mode"), "");
    EXPECT_EQ(ticked("self__sku_variant_image_mode", sku), "");
    f.need<QRadioButton>("self__sku_variant_image_mode=whitebg")->click();
    EXPECT_EQ(f.text("self__sku_variant_image_mode"), "whitebg");
    f.v("self__sku_variant_image_mode")->set_text("other");
    EXPECT_EQ(ticked("self__sku_variant_image_mode", sku), "");
}

TEST(ImagePage, KeywordChips) {
    // Commas, semicolons, bars and line breaks separate words in both plain and full-width form.
    // Blanks are trimmed, empty parts dropped, and a repeat is found without regard to case, so
    // the first spelling QQ stays and qq goes.
    EXPECT_EQ(split_keyword_text("微信，微信|QQ；qq,\r\n 仿品 ;"), (std::vector<std::string>{"微信", "QQ", "仿品"}));
    Fixture f;
    f.make();
    auto chips = [&] {
        std::vector<std::string> out;
        for (QWidget* chip : f.need<QWidget>("self__detail_ocr_keywords_chips")->findChildren<QWidget*>("keyword_chip"))
            out.push_back(chip->findChild<QLabel*>()->text().toStdString());
        return out;
    };
    auto* entry = f.need<QLineEdit>("self__detail_ocr_keywords_entry");
    entry->setText(QStringLiteral("微信；复刻，qq"));
    QTest::keyClick(entry, Qt::Key_Return);
    // Of the three words entered, 微信 and qq are already in the list, so only 复刻 is added: five
    // defaults and one make the six chips.
    EXPECT_EQ(f.text("self__detail_ocr_keywords"), "微信,QQ,whatsapp,仿品,假货,复刻");
    EXPECT_TRUE(entry->text().isEmpty());
    EXPECT_EQ(chips().size(), 6u);

    // A stored text in another form shows cleaned and stays stored until the next change.
    f.load(R"({"profiles": {"self": {"detail_ocr_keywords": "微信，微信|QQ"}}, "shared": {}})");
    EXPECT_EQ(chips(), (std::vector<std::string>{"微信", "QQ"}));
    // Showing the chips must not write to the setting, or a mere load would change the user's
    // document.
    EXPECT_EQ(f.text("self__detail_ocr_keywords"), "微信，微信|QQ");
    auto remove = [&](const char* word) {
        for (QWidget* chip : f.need<QWidget>("self__detail_ocr_keywords_chips")->findChildren<QWidget*>("keyword_chip"))
            if (chip->findChild<QLabel*>()->text() == QString::fromUtf8(word)) chip->findChild<QAbstractButton*>()->click();
        settle();
    };
    remove("QQ");
    // The first removal writes the cleaned list, so the repeated 微信 and the odd separators
    // disappear together with QQ.
    EXPECT_EQ(f.text("self__detail_ocr_keywords"), "微信");
    remove("微信");
    EXPECT_EQ(f.text("self__detail_ocr_keywords"), "");
    EXPECT_TRUE(chips().empty());
    auto* none = f.need<QWidget>("self__detail_ocr_keywords_chips")->findChild<QLabel*>("keyword_empty");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("还没有关键词"));
}

TEST(ImagePage, LanguagesSkuVariantsMusicAndPdf) {
    Fixture f;
    f.make();
    // The full mode is made active because collect_active_config reads the active mode. The
    // lower-case eng is matched to its label and collected as ENG.
    f.load(R"({"active_mode": "full", "profiles": {"full": {"xiangji_target_language": "eng"}}, "shared": {}})");
    EXPECT_EQ(f.need<QComboBox>("full__xiangji_target_language")->currentText(), QStringLiteral("英语"));
    EXPECT_EQ(f.window->model().collect_active_config()["xiangji_target_language"], "ENG");

    // SKU variant state: enabled widgets, background row, translation warning.
    auto* radio = f.need<QRadioButton>("self__sku_variant_image_mode=whitebg");
    QWidget* bg_row = f.need<QLineEdit>("self__sku_variant_whitebg_url")->parentWidget();
    QLabel* warning = f.need<QLabel>("self__sku_variant_translate_warning");
    struct Case {
        bool on;
        const char* mode;
        bool translate;
        bool enabled, bg, warn;
        const char* stored;
    };
    // The columns after the mode are the translation switch, whether the buttons are enabled, the
    // background row, the warning, and the stored mode. The row needs whitebg with the feature on;
    // the warning needs translate with the feature on and translation off.
    for (Case c : {Case{false, "whitebg", false, false, false, false, "whitebg"},
                   Case{true, "", false, true, false, false, ""},
                   Case{true, "whitebg", false, true, true, false, "whitebg"},
                   Case{true, "cutout", false, true, true, false, "whitebg"},
                   Case{false, "cutout", false, false, false, false, "cutout"},
                   Case{true, "translate", false, true, false, true, "translate"},
                   Case{true, "translate", true, true, false, false, "translate"}}) {
        f.v("self__xiangji_image_translate_enabled")->set_flag(c.translate);
        // The feature is off while the mode is written, so switching it on is what rewrites cutout
        // to whitebg. In the case that stays off, cutout is kept as it was.
        f.v("self__sku_variant_image_enabled")->set_flag(false);
        f.v("self__sku_variant_image_mode")->set_text(c.mode);
        f.v("self__sku_variant_image_enabled")->set_flag(c.on);
        const std::string what = std::to_string(c.on) + c.mode + std::to_string(c.translate);
        EXPECT_EQ(radio->isEnabled(), c.enabled) << what;
        EXPECT_EQ(!bg_row->isHidden(), c.bg) << what;
        EXPECT_EQ(!warning->isHidden(), c.warn) << what;
        EXPECT_EQ(f.text("self__sku_variant_image_mode"), c.stored) << what;
    }

    // Choosing an MP3 selects the custom music; a coded stored value shows as its label.
    f.prompter.files = {std::string("/music/a.mp3")};
    f.need<QPushButton>("self__image_video_bgm_custom_path_browse")->click();
    EXPECT_EQ(f.prompter.last("file")->title, "选择背景音乐 MP3");
    EXPECT_EQ(f.text("self__image_video_bgm_custom_path"), "/music/a.mp3");
    EXPECT_EQ(f.need<QComboBox>("self__image_video_bgm_mode")->currentText(), QStringLiteral("自选MP3"));
    // The setting is given the code preset_2, and the combo box must find the matching label 预设2
    // rather than show the code.
    f.v("self__image_video_bgm_mode")->set_text("preset_2");
    EXPECT_EQ(f.need<QComboBox>("self__image_video_bgm_mode")->currentText(), QStringLiteral("预设2"));

    // The PDF box binds the optional-step setting the advanced page shares.
    auto* pdf = f.need<QCheckBox>("self__adv_opt_product_spec_pdf_image_page");
    EXPECT_TRUE(pdf->isChecked());
    // Checks both directions of the binding: the click reaches the setting, and the setting
    // written below reaches the box.
    pdf->click();
    EXPECT_FALSE(f.v("self__adv_opt_product_spec_pdf")->flag());
    f.v("self__adv_opt_product_spec_pdf")->set_flag(true);
    EXPECT_TRUE(pdf->isChecked());
    // The advanced page's box of the same step follows it.
    QCheckBox* advanced = nullptr;
    // The other box has no name known here, so it is found by its caption, leaving out the box on
    // this page.
    for (auto* box : f.window->findChildren<QCheckBox*>())
        if (box != pdf && box->text() == QStringLiteral("产品说明书制作与上传")) advanced = box;
    ASSERT_NE(advanced, nullptr);
    pdf->click();
    EXPECT_FALSE(advanced->isChecked());
}

TEST(ImagePage, SaveLoadSaveKeepsEveryFieldOfThePage) {
    Fixture f;
    f.make();
    // Other pages add settings of their own on the first load; start from a loaded document.
    ASSERT_TRUE(f.window->store().save_config());
    ASSERT_TRUE(f.window->store().load_config());
    const std::string mode = "haituo";
    // These two helpers add the mode prefix, so the list below reads as the bare setting names of
    // one profile.
    auto set = [&](const char* base, const char* value) { f.v(mode + "__" + base)->set_text(value); };
    auto on = [&](const char* base, bool value) { f.v(mode + "__" + base)->set_flag(value); };
    set("watermark_text", "Xinghe");
    set("watermark_position", "居中");
    set("watermark_r", "10");
    set("watermark_font_size", "24");
    set("watermark_font_weight", "粗体");
    f.v(mode + "__watermark_opacity")->set_number(0.42);
    f.v(mode + "__grid_rain_density")->set_number(0.25);
    on("watermark_enabled", true);
    // Off here so that the sixth picture's rows are in use, which the last check of this test
    // looks at after the load.
    on("grid_processing_enabled", false);
    on("grid_digital_rain", true);
    set("fixed_image_6", "/p/6.jpg");
    on("unify_main_image_enabled", true);
    set("unify_main_image_width", "800");
    set("unify_main_image_fit", "铺满裁切");
    on("unify_main_image_border_enabled", true);
    set("unify_main_image_border_path", "/p/frame.png");
    on("bg_replace_enabled", true);
    on("bg_replace_image_6", true);
    set("bg_replace_style", "室内场景");
    set("bg_replace_channel", "pellamo");
    set("bg_replace_slot_channel_4", "gpt_image2");
    // The slot's code was written straight to the setting, so the slot combo boxes are brought in
    // line before the save.
    f.window->model()._sync_bg_slot_channel_combos_from_vars();
    set("bg_replace_custom_prompt", "更亮");
    set("bg_replace_custom_prompt_2", "木桌");
    set("bg_replace_whitebg_url", "https://x/bg.png");
    on("xiangji_image_translate_enabled", true);
    set("xiangji_source_language", "英语");
    on("xiangji_qos_best_quality", true);
    set("detail_optimize_mode", "custom");
    set("detail_custom_content", "卖点\nC:/Users/Administrator/Desktop/图片1.jpg");
    set("detail_custom_images", "/p/a.jpg");
    set("detail_ocr_keywords", "微信,工厂");
    on("detail_images_only", true);
    on("detail_insert_head_tail_enabled", true);
    set("detail_head_text", "首");
    set("detail_tail_image_path", "/p/t.jpg");
    on("sku_variant_image_enabled", true);
    set("sku_variant_image_mode", "whitebg");
    set("sku_variant_image_max_count", "9");
    on("generate_image_video_enabled", true);
    set("main_slide_video_mode", "skip_if_exists");
    set("image_video_bgm_mode", "预设3");
    set("product_spec_manual_pdf_path", "/p/spec.pdf");
    on("adv_opt_product_spec_pdf", false);
    // Both refreshes come after the last setting is written and before the first save, so they act
    // on the final texts.
    f.window->model().hooks._refresh_detail_custom_text();
    f.window->model().hooks._refresh_detail_head_tail_text();

    auto [first, second] = f.save_load_save();
    // A failed save or load leaves null documents, and two nulls would compare equal, so this
    // check has to come before the comparison.
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first, second);
    // Equal documents show only that the round trip is stable; a field lost in both would go
    // unnoticed, so a few values are checked one by one.
    const Json& p = first["profiles"][mode];
    EXPECT_EQ(p["detail_custom_content"], "卖点\nC:/Users/Administrator/Desktop/图片1.jpg");
    EXPECT_EQ(p["bg_replace_slot_channel_4"], "gpt_image2");
    EXPECT_EQ(p["detail_head_text"], "首");
    EXPECT_EQ(p["adv_opt_product_spec_pdf"], false);
    EXPECT_DOUBLE_EQ(p["grid_rain_density"].get<double>(), 0.25);
    EXPECT_FALSE(f.need<QLineEdit>("haituo__fixed_image_6")->parentWidget()->isHidden());
}
