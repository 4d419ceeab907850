// The regional sheet merge and the clipboard actions over an in-memory clipboard.
#include "pricing/pricing_module.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::pricing;
using engine::test::TestEngine;

namespace {

struct MemoryClipboard : Clipboard {
    std::string text;
    bool broken = false;
    // A desktop that refuses to empty the clipboard without a word: the text stays.
    bool keeps = false;
    std::string read_text() override {
        if (broken) throw std::runtime_error("clipboard busy");
        return text;
    }
    void write_text(const std::string& t) override {
        if (t.empty() && keeps) return;
        text = t;
    }
};

struct ClipEngine : TestEngine {
    std::shared_ptr<MemoryClipboard> clip;
    explicit ClipEngine(std::shared_ptr<MemoryClipboard> c = std::make_shared<MemoryClipboard>())
        : TestEngine(Json::object(), std::nullopt,
                     [c](engine::EngineOptions& o) {
                         o.module_installers.push_back(
                             [c](engine::AutomationEngine& e) { plug_in_pricing_module(e, c); });
                     }),
          clip(c) {}
    bool logged(const std::string& part) const {
        return engine->get_run_log_text().find(part) != std::string::npos;
    }
};

}  // namespace

TEST(RegionalSheet, MergeCases) {
    struct Case {
        const char* name;
        std::string sheet;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"country columns found", "颜色\t尺寸\t俄罗斯\t美国\n红\tS\t1\t2\n蓝\tM\t3\t4\n",
         "颜色\t尺寸\t俄罗斯\t美国\n红\tS\t9.5\t8\n蓝\tM\t9.5\t8"},
        {"country after one column", "颜色\t俄罗斯(RU)\n红\t1", "颜色\t俄罗斯(RU)\n红\t9.5\t8"},
        {"no country name: after two columns, short rows padded", "A\tB\tC\nx\ty\tz\nq", "A\tB\tC\nx\ty\t9.5\t8\nq\t\t9.5\t8"},
        {"header only", "颜色\t俄罗斯\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(integrate_regional_prices(c.sheet, " 9.5\t8 \n"), c.want) << c.name;
}

TEST(ClipboardActions, CopyTakesOnlyARegionalSheet) {
    ClipEngine e;
    e.clip->text = "颜色\t俄罗斯\n红\t1";
    EXPECT_TRUE(e->pricing().copy_to_clipboard());
    EXPECT_EQ(e->product_data["excel_copied_data"], "颜色\t俄罗斯\n红\t1");
    EXPECT_TRUE(e.logged("✅ 已获取剪贴板内容 (10 字符)"));
    EXPECT_TRUE(e.logged("   预览: 颜色 | 俄罗斯 红 | 1..."));
    EXPECT_EQ(e.clip->text, "") << "a taken sheet is cleared away";

    ClipEngine other;
    other.clip->text = "my-password-123";
    EXPECT_FALSE(other->pricing().copy_to_clipboard());
    EXPECT_TRUE(other.logged("❌ 剪贴板内容不是页面复制的区域调价表: 表头无调价国家列"));
    EXPECT_FALSE(other.logged("my-password-123")) << "text that is not a sheet is never shown";
    EXPECT_FALSE(other->product_data.contains("excel_copied_data"));

    ClipEngine empty;
    EXPECT_FALSE(empty->pricing().copy_to_clipboard());
    EXPECT_TRUE(empty.logged("⚠️ 剪贴板为空"));
    empty.clip->broken = true;
    EXPECT_FALSE(empty->pricing().copy_to_clipboard());
    EXPECT_TRUE(empty.logged("❌ 获取剪贴板失败: clipboard busy"));
}

// The merged sheet the paste put on the clipboard is no copy of the page while it is still
// there; once the clipboard was emptied, the same text can only be the page's.
TEST(ClipboardActions, TheLastMergedSheetCountsAsACopyOnlyAfterTheClipboardWasEmptied) {
    ClipEngine e;
    e->product_data["calculated_regional_prices"] = "1\t2";
    e.clip->text = "颜色\t俄罗斯\n红\t0";
    ASSERT_TRUE(e->pricing().copy_to_clipboard());
    EXPECT_FALSE(e->pricing().paste_regional_prices("//textarea", 1));  // no browser: no box
    const std::string merged = "颜色\t俄罗斯\n红\t1\t2";
    ASSERT_EQ(e.clip->text, merged);
    EXPECT_FALSE(e->pricing().copy_to_clipboard());
    EXPECT_TRUE(e.logged("❌ 剪贴板仍是上一次写入的区域调价表，页面复制未生效"));

    e.clip->text = "颜色\t俄罗斯\n蓝\t0";
    ASSERT_TRUE(e->pricing().copy_to_clipboard());  // and empties the clipboard
    e.clip->text = merged;
    EXPECT_TRUE(e->pricing().copy_to_clipboard());
    EXPECT_EQ(e->product_data["excel_copied_data"], merged);
}

// The clipboard counts as emptied only when it reads back empty: one that keeps its text makes a
// later copy that finds that text (the sheet taken, or the merged sheet put there) a copy that
// did not take, while another sheet is the page's copy.
TEST(ClipboardActions, AClipboardThatKeepsItsTextIsNotCountedEmptied) {
    ClipEngine e;
    e.clip->keeps = true;
    e.clip->text = "颜色\t俄罗斯\n红\t0";
    ASSERT_TRUE(e->pricing().copy_to_clipboard());
    EXPECT_TRUE(e.logged("  ⚠️ 清空剪贴板失败: 剪贴板仍保留原内容"));
    EXPECT_FALSE(e->pricing().copy_to_clipboard());
    EXPECT_TRUE(e.logged("❌ 剪贴板未能清空，仍是复制前的内容，页面复制未生效"));
    EXPECT_FALSE(e->product_data.contains("excel_copied_data"));

    e->product_data["excel_copied_data"] = "颜色\t俄罗斯\n红\t0";
    e->product_data["calculated_regional_prices"] = "1\t2";
    EXPECT_FALSE(e->pricing().paste_regional_prices("//textarea", 1));  // no browser: no box
    EXPECT_FALSE(e->pricing().copy_to_clipboard());
    EXPECT_TRUE(e.logged("❌ 剪贴板仍是上一次写入的区域调价表，页面复制未生效"));

    e.clip->text = "颜色\t俄罗斯\n蓝\t5";
    EXPECT_TRUE(e->pricing().copy_to_clipboard());
    EXPECT_EQ(e->product_data["excel_copied_data"], "颜色\t俄罗斯\n蓝\t5");
}

TEST(ClipboardActions, PasteNeedsBothPartsAndAMergeableSheet) {
    ClipEngine e;
    EXPECT_FALSE(e->pricing().paste_regional_prices("//textarea", 1));
    EXPECT_TRUE(e.logged("❌ 未找到Excel复制数据"));
    e->product_data["excel_copied_data"] = "颜色\t俄罗斯\n";
    EXPECT_FALSE(e->pricing().paste_regional_prices("//textarea", 1));
    EXPECT_TRUE(e.logged("❌ 未找到计算的区域调价"));
    e->product_data["calculated_regional_prices"] = "1\t2";
    EXPECT_FALSE(e->pricing().paste_regional_prices("//textarea", 1));
    EXPECT_TRUE(e.logged("❌ 数据整合失败"));
    // With a sheet the merged text reaches the clipboard before the paste box is looked for.
    e->product_data["excel_copied_data"] = "颜色\t俄罗斯\n红\t0";
    EXPECT_FALSE(e->pricing().paste_regional_prices("//textarea", 1));
    EXPECT_EQ(e.clip->text, "颜色\t俄罗斯\n红\t1\t2");
    EXPECT_TRUE(e.logged("❌ 未找到文本框元素"));
}
