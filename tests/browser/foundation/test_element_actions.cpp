// The element actions of the browser session and the zero-wait probes and controlled-input
// writes of DomProbes, against the test ERP's toolkit page in headless Chromium.
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/dom_probes.h"
#include "foundation/text_util.h"
#include "platform/child_process.h"
#include "support/browser_harness.h"
#include "support/command_counter.h"
#include "support/short_pauses.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace quorrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// Collects the diagnostic log of a section in a file of its own.
class DiagCapture {
public:
    DiagCapture() : previous_(diag::log_file()) { diag::set_log_file(dir_ / "diag.log"); }
    ~DiagCapture() { diag::set_log_file(previous_); }
    std::vector<std::string> lines() const {
        std::ifstream in(dir_ / "diag.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }

private:
    test::TempDir dir_;
    fs::path previous_;
};

struct LogLines {
    std::vector<std::pair<std::string, std::string>> lines;
    BrowserLogFn fn() {
        return [this](const std::string& m, const std::string& l) { lines.emplace_back(m, l); };
    }
};

// Page script: counts the looks at what lies over a point (the click's cover test) that meet
// the open dialog, and runs `release` at the second one, so the page leaves the held state only
// once the click has been refused and its wait has looked at the cover.
std::string on_second_look_at_dialog(const std::string& release) {
    return R"JS(
window.__tkCoverHits = 0;
var own = document.elementFromPoint.bind(document);
document.elementFromPoint = function (x, y) {
  var hit = own(x, y);
  if (hit && hit.closest && hit.closest('.ant-modal-root') && ++window.__tkCoverHits >= 2) {)JS" +
           release + R"JS(
  }
  return hit;
};
)JS";
}

}  // namespace

class ElementActionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        browser_wait::set_pause_span(quorrel::test::PauseShortening{});
        std::string error;
        erp_ = test::ErpServer::start(&error).release();
        if (!erp_) {
            setup_error_ = error;
            return;
        }
        profile_dir_ = new test::TempDir();
        BrowserLaunchOptions launch;
        launch.test_headless = true;
        browser_ = std::make_shared<BrowserAutomation>(*profile_dir_ / "chrome_profile", false, WindowSize{},
                                                       "normal", launch);
        if (!browser_->start_browser()) setup_error_ = test::browser_start_failure(browser_->last_startup_hint);
        if (auto d = browser_->driver()) {
            group_ = d->driver_process_group();
            if (group_ > 0) platform::watch_process_group(group_);
        }
    }
    static void TearDownTestSuite() {
        browser_wait::set_pause_span({});
        browser_.reset();
        if (group_ > 0) platform::unwatch_process_group(group_);
        group_ = 0;
        delete profile_dir_;
        profile_dir_ = nullptr;
        delete erp_;
        erp_ = nullptr;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        browser_->abort_check = {};
        auto d = browser_->driver();
        auto handles = d->window_handles().value();
        for (size_t i = 1; i < handles.size(); ++i) {
            (void)d->switch_to_window(handles[i]);
            (void)d->close_window();
        }
        (void)d->switch_to_window(handles.front());
        ASSERT_TRUE(d->set_implicit_wait(2000ms));
        ASSERT_TRUE(browser_->navigate_to(erp_->url("/toolkit"), 0));
        ASSERT_TRUE(browser_->find_element_safe("//*[@id='tk-number-input']", 10));
    }

    static std::string text_of(const std::string& id) {
        auto r = browser_->driver()->execute("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
                                             {id});
        return r ? r->text() : std::string("<error>");
    }
    static std::string value_of(const std::string& id) {
        auto r = browser_->driver()->execute("var e = document.getElementById(arguments[0]); return e ? e.value : null;",
                                             {id});
        return r ? r->text() : std::string("<error>");
    }
    static webdriver::Element element(const std::string& id) {
        auto el = browser_->find_element_safe(Locator::by_id(id), 3);
        EXPECT_TRUE(el.has_value()) << id;
        return el.value_or(webdriver::Element());
    }

    static test::ErpServer* erp_;
    static test::TempDir* profile_dir_;
    static std::shared_ptr<BrowserAutomation> browser_;
    static inline int group_ = 0;
    static inline std::string setup_error_;
};
test::ErpServer* ElementActionsTest::erp_ = nullptr;
test::TempDir* ElementActionsTest::profile_dir_ = nullptr;
std::shared_ptr<BrowserAutomation> ElementActionsTest::browser_;

// ---- clicks ----

TEST_F(ElementActionsTest, InterceptedClicksStillSucceed) {
    // The shield leaves when the pointer moves over it: the pointer fallback reaches the button.
    DiagCapture diag_lines;
    EXPECT_TRUE(browser_->click_element("//*[@id='tk-shield-btn']", 1));
    EXPECT_EQ(diag_lines.count("✅ 使用鼠标动作点击成功"), 1);
    EXPECT_TRUE(wait_until([] { return text_of("tk-shield-count") == "1"; }, 3s))
        << text_of("tk-shield-count");

    // A permanent overlay that no scroll clears: the button itself gets the script click, and
    // the overlay is never pressed.
    EXPECT_TRUE(browser_->click_element("//*[@id='tk-covered-btn']", 1));
    EXPECT_TRUE(wait_until([] { return text_of("tk-covered-count") == "1"; }, 3s)) << text_of("tk-covered-count");
    EXPECT_EQ(text_of("tk-overlay-count"), "0");
    EXPECT_EQ(diag_lines.count("⚠️ 元素仍被遮挡，尝试使用 JavaScript 点击元素本身..."), 1);
    EXPECT_EQ(diag_lines.count("✅ 使用鼠标动作点击成功"), 1);  // the shield's only

    // A hidden template copy first in the page: the displayed copy gets the click.
    EXPECT_TRUE(browser_->click_element("//button[contains(@class,'tk-copy-btn')]", 1));
    EXPECT_TRUE(wait_until([] { return text_of("tk-copy-count") == "1"; }, 3s));
    EXPECT_EQ(text_of("tk-copy-hidden-count"), "0");
}

TEST_F(ElementActionsTest, AFixedBarOverTheCentredElementIsScrolledClear) {
    // A fixed bar across the middle of the view, as a page's fixed save bar or header covers
    // whatever the click centred under it: the element is scrolled clear of it and gets the
    // native click; the bar is never pressed.
    ASSERT_TRUE(browser_->driver()->execute(R"JS(
var bar = document.createElement('div');
bar.id = 'tk-fixed-bar';
bar.dataset.n = '0';
bar.style.cssText = 'position:fixed;left:0;right:0;top:35%;height:30%;z-index:2000;background:#eee';
bar.onclick = function () { bar.dataset.n = String(Number(bar.dataset.n) + 1); };
var box = document.createElement('div');
box.style.cssText = 'height:3000px;padding-top:1400px';
var btn = document.createElement('button');
btn.id = 'tk-barred-btn';
btn.type = 'button';
btn.dataset.n = '0';
btn.textContent = '保存';
btn.onclick = function () { btn.dataset.n = String(Number(btn.dataset.n) + 1); };
box.appendChild(btn);
document.body.appendChild(bar);
document.body.appendChild(box);
return true;
)JS"));
    DiagCapture diag_lines;
    EXPECT_TRUE(browser_->click_element("//*[@id='tk-barred-btn']", 1));
    auto data_n = [](const std::string& id) {
        auto r = browser_->driver()->execute("return document.getElementById(arguments[0]).dataset.n;", {id});
        return r ? r->text() : std::string("<error>");
    };
    EXPECT_EQ(data_n("tk-barred-btn"), "1");
    EXPECT_EQ(data_n("tk-fixed-bar"), "0");
    EXPECT_EQ(diag_lines.count("✅ 点击成功"), 1);
    EXPECT_EQ(diag_lines.count("JavaScript 点击"), 0);
}

TEST_F(ElementActionsTest, AnElementWithoutPointerEventsIsPressedWhereItsOwnControlLies) {
    // A label text that takes no pointer events inside a control that acts on the press (as a
    // select does): the press lands on the control at the text's middle. The same text inside a
    // control whose own ::after layer masks it (a loading mask) is not pressed through the mask.
    ASSERT_TRUE(browser_->driver()->execute(R"JS(
var style = document.createElement('style');
style.textContent = '.tk-press { position: relative; display: inline-block; padding: 8px 24px; background: #def; }' +
  '.tk-press span { pointer-events: none; }' +
  '.tk-press.tk-masked::after { content: ""; position: absolute; inset: 0; background: rgba(255,255,255,0.4); }';
document.head.appendChild(style);
['tk-press-open', 'tk-press-masked'].forEach(function (id) {
  var box = document.createElement('div');
  box.id = id;
  box.className = 'tk-press' + (id === 'tk-press-masked' ? ' tk-masked' : '');
  box.dataset.n = '0';
  box.addEventListener('mousedown', function () { box.dataset.n = String(Number(box.dataset.n) + 1); });
  var text = document.createElement('span');
  text.textContent = '请选择';
  box.appendChild(text);
  document.body.insertBefore(box, document.body.firstChild);
});
return true;
)JS"));
    auto presses = [](const std::string& id) {
        auto r = browser_->driver()->execute("return document.getElementById(arguments[0]).dataset.n;", {id});
        return r ? r->text() : std::string("<error>");
    };
    EXPECT_TRUE(browser_->click_element("//*[@id='tk-press-open']/span", 1));
    EXPECT_EQ(presses("tk-press-open"), "1");
    browser_->click_element("//*[@id='tk-press-masked']/span", 1);
    EXPECT_EQ(presses("tk-press-masked"), "0");
}

TEST_F(ElementActionsTest, AClickWaitsForAClosingDialogInsteadOfClickingIt) {
    // The dialog's closing motion is held with its wrap over the page until the click has been
    // refused once and the click's wait has looked at the cover: only a click that waits for the
    // dialog to leave reaches the button; the pointer fallback would press the wrap. The page
    // lets the motion go on by itself at that moment, so no timing of the test decides.
    auto d = browser_->driver();
    ASSERT_TRUE(d->execute("document.querySelector('a.tk-batch-edit').click(); return true;"));
    ASSERT_TRUE(browser_->find_element_safe("//div[contains(@class,'tk-batch-modal')]//button[contains(@class,'ant-btn-primary')]", 5));
    // The opening motion has ended once no part of the dialog carries a motion class.
    EXPECT_TRUE(wait_until([&]() -> bool {
        auto busy = d->execute(R"JS(
var root = document.querySelector('.tk-batch-modal');
root = root && root.closest('.ant-modal-root');
if (!root) return true;
return Array.prototype.some.call([root].concat(Array.from(root.querySelectorAll('*'))), function (n) {
  return /(^|\s)[\w-]+-(enter|appear)(\s|$)/.test(String(n.className || ''));
});
)JS");
        return busy && busy->json().is_boolean() && !busy->json().get<bool>();
    }, 5s));
    ASSERT_TRUE(d->execute(on_second_look_at_dialog(R"JS(
  var h = document.getElementById('tk-hold-motion');
  if (h) h.remove();
)JS") + R"JS(
var hold = document.createElement('style');
hold.id = 'tk-hold-motion';
hold.textContent = '.ant-modal-root, .ant-modal-root * { animation-play-state: paused !important; }';
document.head.appendChild(hold);
document.querySelector('.tk-batch-modal .ant-btn-primary').click();
return true;
)JS"));
    DiagCapture diag_lines;
    const bool clicked = browser_->click_element("//*[@id='tk-click-btn']", 1);
    const auto hits = d->execute(R"JS(
document.elementFromPoint = Document.prototype.elementFromPoint;
var h = document.getElementById('tk-hold-motion');
if (h) h.remove();
return window.__tkCoverHits;
)JS");
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(hits && hits->json().is_number());
    EXPECT_GE(hits->json().get<int>(), 2) << "the click never met the closing dialog";
    EXPECT_EQ(text_of("tk-batch-done"), "SKU名称:0");
    EXPECT_TRUE(wait_until([] { return text_of("tk-click-count") == "1"; }, 3s)) << text_of("tk-click-count");
    EXPECT_EQ(diag_lines.count("✅ 使用鼠标动作点击成功"), 0);
    EXPECT_EQ(diag_lines.count("✅ 点击成功"), 1);
}

TEST_F(ElementActionsTest, AClickWaitsForADialogWrapLeftWithoutItsPanel) {
    // Between a dialog's closing motion and its next render the wrap still covers the page while
    // its panel is already hidden. The page is held in that state until the click has been
    // refused and its wait has looked at the cover twice; then the wrap goes, as the dialog's
    // render would hide it.
    auto d = browser_->driver();
    ASSERT_TRUE(d->execute("document.querySelector('a.tk-batch-edit').click(); return true;"));
    ASSERT_TRUE(browser_->find_element_safe("//div[contains(@class,'tk-batch-modal')]//button[contains(@class,'ant-btn-primary')]", 5));
    ASSERT_TRUE(d->execute(R"JS(
var panel = document.querySelector('.tk-batch-modal');
var wrap = panel.closest('.ant-modal-wrap');
panel.style.display = 'none';
)JS" + on_second_look_at_dialog(R"JS(
  wrap.style.display = 'none';
  var mask = wrap.parentElement && wrap.parentElement.querySelector('.ant-modal-mask');
  if (mask) mask.style.display = 'none';
)JS") + "return true;"));
    DiagCapture diag_lines;
    const bool clicked = browser_->click_element("//*[@id='tk-click-btn']", 1);
    const auto hits = d->execute(R"JS(
document.elementFromPoint = Document.prototype.elementFromPoint;
return window.__tkCoverHits;
)JS");
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(hits && hits->json().is_number());
    EXPECT_GE(hits->json().get<int>(), 2) << "the click never met the wrap";
    EXPECT_TRUE(wait_until([] { return text_of("tk-click-count") == "1"; }, 3s)) << text_of("tk-click-count");
    EXPECT_EQ(diag_lines.count("✅ 使用鼠标动作点击成功"), 0);
}

TEST_F(ElementActionsTest, AClickUnderAHoverMenuTheRestingPointerOpenedMovesThePointerOff) {
    // On the edit page with three pictures, the last free picture slot sits right above 一键生成,
    // and its hover menu opens over the button. The pointer rests on that slot (where the
    // previous step left it) until the menu has opened and finished its motion. A pointer click
    // would press the menu; the click moves the pointer off, lets the menu close and then
    // reaches the button, which fills the marketing pictures.
    auto d = browser_->driver();
    ASSERT_TRUE(browser_->navigate_to(erp_->url("/web/smtlocalProduct/edit?id=H1012&flow=direct"), 0));
    const std::string button = "//div[contains(@class,'market-img-module')]//button[.//span[normalize-space()='一键生成']]";
    auto generate = browser_->find_element_safe(button, 10);
    ASSERT_TRUE(generate);
    ASSERT_TRUE(d->execute("arguments[0].scrollIntoView({block: 'center'}); return true;", {*generate}));
    auto slot = browser_->find_element_safe(
        "(//div[contains(@class,'productMainImgModule')]//div[contains(@class,'single-image')])[last()]", 5);
    ASSERT_TRUE(slot);
    ASSERT_TRUE(d->actions().move_to(*slot).perform());
    // The page is ready once the slot's menu shows over the button with no motion left.
    EXPECT_TRUE(wait_until([&] {
        auto r = d->execute(R"JS(
var b = arguments[0].getBoundingClientRect();
var top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
var menu = top && top.closest('.add-img-dropdown');
if (!menu || /ant-dropdown-hidden/.test(menu.className)) return false;
return ![menu].concat(Array.from(menu.querySelectorAll('*'))).some(function (n) {
  return /(^|\s)[\w-]+-(enter|appear|leave)(\s|$)/.test(String(n.className || ''));
});
)JS",
                            {*generate});
        return r && r->json().is_boolean() && r->json().get<bool>();
    }, 20s)) << "the slot's menu never covered the button";
    DiagCapture diag_lines;
    EXPECT_TRUE(browser_->click_element(button, 10));
    const auto market = [&] {
        auto r = d->execute("return Array.from(document.querySelectorAll('.market-img-item img')).map(function (i) {"
                            " return i.getAttribute('src'); }).join(' ');");
        return r ? r->text() : std::string();
    };
    EXPECT_TRUE(wait_until([&] { return market().find("market_H1012_2") != std::string::npos; }, 10s)) << market();
    EXPECT_EQ(diag_lines.count("ℹ️ 元素被弹出层遮挡，鼠标移开等待其关闭"), 1);
}

TEST_F(ElementActionsTest, ElementStateReadsAsTheBrowserReportsIt) {
    // Every case the one-script state read must agree on with the browser's own displayed and
    // enabled answers, planted in a block of its own.
    ASSERT_TRUE(browser_->driver()->execute(R"JS(
var box = document.createElement('div');
box.id = 'st-cases';
box.innerHTML =
  '<button id="st-plain">a</button>' +
  '<button id="st-disabled" disabled>b</button>' +
  '<fieldset disabled><input id="st-in-disabled-set"></fieldset>' +
  '<span id="st-invisible" style="visibility:hidden">c</span>' +
  '<div style="display:none"><button id="st-in-none">d</button></div>' +
  '<div style="opacity:0"><button id="st-in-transparent">e</button></div>' +
  '<span id="st-empty-box" style="display:inline-block;width:0;height:0"></span>' +
  '<div id="st-zero-with-child" style="width:0;height:0"><button style="position:absolute">f</button></div>' +
  '<input id="st-hidden-input" type="hidden" value="1">' +
  '<select id="st-select"><option id="st-option">g</option></select>' +
  '<a id="st-link" href="#">h</a>';
document.body.appendChild(box);
return true;
)JS"));
    struct Case {
        const char* id;
        bool shown;
        bool enabled;
        bool hidden_or_empty;
    };
    const Case cases[] = {
        {"st-plain", true, true, false},          {"st-disabled", true, false, false},
        {"st-in-disabled-set", true, false, false}, {"st-invisible", false, true, true},
        {"st-in-none", false, true, true},        {"st-in-transparent", false, true, true},
        {"st-empty-box", false, true, true},      {"st-zero-with-child", true, true, true},
        {"st-hidden-input", false, true, true},   {"st-option", true, true, true},
        {"st-link", true, true, false},           {"tk-hidden-el", false, true, true},
        {"tk-zero-size", false, true, true},      {"tk-click-btn", true, true, false},
    };
    for (const auto& c : cases) {
        auto el = browser_->find_element_safe(Locator::by_id(c.id), 1);
        ASSERT_TRUE(el) << c.id;
        const auto state = browser_->_element_state(*el);
        EXPECT_TRUE(state.readable) << c.id;
        EXPECT_EQ(state.shown, el->displayed().value()) << c.id;
        EXPECT_EQ(state.enabled, el->enabled().value()) << c.id;
        EXPECT_EQ(state.shown, c.shown) << c.id;
        EXPECT_EQ(state.enabled, c.enabled) << c.id;
        EXPECT_EQ(state.hidden_or_empty(), c.hidden_or_empty) << c.id;
        EXPECT_EQ(state.hidden_or_empty(), BrowserAutomation::_is_hidden_or_empty(*el)) << c.id;
    }
    // A removed element reads as unreadable: hidden and not clickable.
    auto gone = browser_->find_element_safe(Locator::by_id("st-plain"), 1);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(browser_->driver()->execute("document.getElementById('st-cases').remove(); return true;"));
    EXPECT_TRUE(browser_->_element_state(*gone).hidden_or_empty());
    EXPECT_FALSE(browser_->_element_state(*gone).clickable());
}

TEST_F(ElementActionsTest, PlainClickAndTypingSendFewCommands) {
    // A displayed, enabled button: one script finds it, reads its state and scrolls it into
    // view; then its state again after the scroll, and the click (its checks as one script, the
    // pointer chain, and where the press landed).
    {
        test::CommandCounter commands;
        DiagCapture lines;
        EXPECT_TRUE(browser_->click_element("//*[@id='tk-click-btn']", 1));
        EXPECT_LE(commands.count(), 5);
        EXPECT_EQ(commands.count("POST /element/"), 0);
        EXPECT_EQ(lines.count("✅ 点击成功"), 1);
    }
    EXPECT_TRUE(wait_until([] { return text_of("tk-click-count") == "1"; }, 3s));
    // Typing into a text field: look-up, tag and type, scroll, clear, one key sequence holding
    // select-all, delete and the text.
    {
        test::CommandCounter commands;
        DiagCapture lines;
        EXPECT_TRUE(browser_->input_text("//*[@id='tk-text-input']", "红色 L", 3));
        EXPECT_LE(commands.count(), 5);
        EXPECT_EQ(lines.count("✅ 找到元素: input"), 1);
        EXPECT_EQ(lines.count("🗑️ 已清空现有内容"), 1);
        EXPECT_EQ(lines.count("✅ 输入成功: 红色 L..."), 1);
    }
    EXPECT_EQ(value_of("tk-text-input"), "红色 L");
    // Typed again: the old text is replaced, not appended to.
    EXPECT_TRUE(browser_->input_text("//*[@id='tk-text-input']", "蓝色", 3));
    EXPECT_EQ(value_of("tk-text-input"), "蓝色");
}

TEST_F(ElementActionsTest, SkipIfNotFoundMakesOneLookup) {
    DomProbes probes(browser_);
    auto zero = probes._dom_probe_zero_implicit_wait();
    const std::string absent = "//*[@id='tk-absent-for-skip']";
    {
        DiagCapture lines;
        EXPECT_FALSE(browser_->click_element(absent, 0.3, false, 3, true));
        EXPECT_EQ(lines.count("未找到元素，重试"), 0);  // no retry pauses
        EXPECT_EQ(lines.count("查找元素超时"), 1);
        EXPECT_EQ(lines.count("跳过重试"), 1);
        EXPECT_EQ(lines.count("JS点击"), 0);
    }
    {
        // Without the flag: every attempt looks, then the script click looks once more.
        DiagCapture lines;
        EXPECT_FALSE(browser_->click_element(absent, 0.3, false, 2, false));
        EXPECT_EQ(lines.count("查找元素超时"), 3);
        EXPECT_EQ(lines.count("未找到元素，重试 "), 2);
        EXPECT_EQ(lines.count("❌ JS点击失败：未找到元素"), 1);
    }
    {
        // skip_js_fallback: the attempts only.
        DiagCapture lines;
        EXPECT_FALSE(browser_->click_element(absent, 0.3, false, 1, false, true));
        EXPECT_EQ(lines.count("查找元素超时"), 1);
        EXPECT_EQ(lines.count("JS点击"), 0);
    }
}

TEST_F(ElementActionsTest, HoverClickAndNewTabWait) {
    // The hover menu: one pointer movement over the trigger onto the item.
    EXPECT_TRUE(browser_->hover_and_click_element("//*[@id='tk-hover-item-1']", 2, "//*[@id='tk-hover-trigger']"));
    EXPECT_TRUE(wait_until([] { return text_of("tk-hover-count") == "1"; }, 3s));
    EXPECT_TRUE(browser_->hover_element("//*[@id='tk-hover-trigger']", 1));
    EXPECT_FALSE(browser_->hover_and_click_element("  ", 1));
    EXPECT_TRUE(browser_->js_click_element(Locator::by_css("#tk-click-btn"), 1));
    EXPECT_TRUE(wait_until([] { return text_of("tk-click-count") == "1"; }, 3s));
    // The new tab is noticed (not switched to).
    EXPECT_TRUE(browser_->click_element("//*[@id='tk-blank-link']", 1, true));
    EXPECT_EQ(browser_->get_tab_count(), 2);
}

// ---- text entry and selects ----

TEST_F(ElementActionsTest, LongTextIntoTextareaIsOneScriptWriteWithoutKeys) {
    std::string long_text;
    while (text::char_length(long_text) < 3000) long_text += "<p>详情页描述 detail</p>";
    long_text = text::char_prefix(long_text, 3000);
    ASSERT_EQ(text::char_length(long_text), 3000u);

    DiagCapture lines;
    EXPECT_TRUE(browser_->input_text("//textarea[@id='tk-long-textarea']", long_text, 3));
    EXPECT_EQ(lines.count("✅ JavaScript 批量写入成功（共 3000 字符）"), 1);
    EXPECT_EQ(text_of("tk-long-keys"), "0");
    EXPECT_EQ(text_of("tk-long-input-type"), "insertFromPaste");
    EXPECT_EQ(value_of("tk-long-textarea"), long_text);

    // A short text is typed.
    EXPECT_TRUE(browser_->input_text("//textarea[@id='tk-long-textarea']", "abc", 3));
    EXPECT_EQ(value_of("tk-long-textarea"), "abc");
    // Select-all and Backspace of the clear (3 key downs), then the three letters.
    EXPECT_EQ(text_of("tk-long-keys"), "6");
}

TEST_F(ElementActionsTest, ScriptWriteKeepsTheValueOfAReactControlledInput) {
    auto input = element("tk-controlled-input");
    auto verdict = browser_->_set_input_value_via_js(input, "新的值 42");
    ASSERT_TRUE(verdict) << verdict.error().describe();
    EXPECT_TRUE(*verdict);
    // The page's state took the value and keeps it through its regular re-renders.
    EXPECT_TRUE(wait_until([] { return text_of("tk-controlled-echo") == "新的值 42"; }, 3s))
        << text_of("tk-controlled-echo");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(value_of("tk-controlled-input"), "新的值 42");
    EXPECT_EQ(text_of("tk-controlled-echo"), "新的值 42");
    // Elements that are neither inputs nor text areas are refused.
    auto refused = browser_->_set_input_value_via_js(element("tk-click-btn"), "x");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_FALSE(*browser_->_set_input_value_via_js(webdriver::Element(), "x"));
}

TEST_F(ElementActionsTest, SelectDropdownFallsBackFromTextToValueToIndex) {
    const std::string sel = "//select[@id='tk-select-order']";
    // "1" is the text of the first option and the value of the second: the text wins.
    ASSERT_TRUE(browser_->select_dropdown(sel, "二", 2));
    EXPECT_TRUE(wait_until([] { return text_of("tk-select-order-echo") == "1"; }, 3s));
    EXPECT_TRUE(browser_->select_dropdown(sel, "1", 2));
    EXPECT_TRUE(wait_until([] { return text_of("tk-select-order-echo") == "x"; }, 3s));
    // No option has the text "z": by value.
    EXPECT_TRUE(browser_->select_dropdown(sel, "z", 2));
    EXPECT_TRUE(wait_until([] { return text_of("tk-select-order-echo") == "z"; }, 3s));
    // Neither text nor value "3": the option at position 3.
    EXPECT_TRUE(browser_->select_dropdown(sel, "3", 2));
    EXPECT_TRUE(wait_until([] { return text_of("tk-select-order-echo") == "w"; }, 3s));
    // Nothing fits.
    EXPECT_FALSE(browser_->select_dropdown(sel, "9", 2));
    EXPECT_FALSE(browser_->select_dropdown(sel, "-1", 2));
    EXPECT_EQ(text_of("tk-select-order-echo"), "w");
    // Another element is clicked once.
    EXPECT_TRUE(browser_->select_dropdown("//*[@id='tk-click-btn']", "whatever", 2));
    EXPECT_TRUE(wait_until([] { return text_of("tk-click-count") == "1"; }, 3s));
    EXPECT_FALSE(browser_->select_dropdown("//*[@id='tk-none']", "a", 0.2));
}

TEST_F(ElementActionsTest, ScreenshotStaysInsideItsFolder) {
    test::TempDir work;
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    EXPECT_TRUE(browser_->take_screenshot("../../escape.png"));
    EXPECT_TRUE(browser_->take_screenshot());
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(work / "screenshots" / "escape.png"));
    EXPECT_TRUE(fs::exists(work / "screenshots" / "screenshot.png"));
    EXPECT_FALSE(fs::exists(work.path().parent_path() / "escape.png"));
    EXPECT_GT(fs::file_size(work / "screenshots" / "escape.png"), 1000u);
}

// ---- zero-wait probes ----

TEST_F(ElementActionsTest, NestedZeroWaitScopesRestoreTwoSeconds) {
    DomProbes probes(browser_);
    auto implicit = [] { return browser_->driver()->timeouts().value().implicit.count(); };
    ASSERT_EQ(implicit(), 2000);
    {
        auto outer = probes._dom_probe_zero_implicit_wait();
        EXPECT_EQ(implicit(), 0);
        {
            // The outer scope already holds 0: entering and leaving the inner one sends nothing.
            test::CommandCounter commands;
            {
                auto inner = probes._dom_probe_zero_implicit_wait(5.0);
                EXPECT_EQ(probes._implicit_wait_zero_depth, 2);
            }
            EXPECT_EQ(commands.count(), 0);
        }
        {
            auto inner = probes._dom_probe_zero_implicit_wait(5.0);
            EXPECT_EQ(implicit(), 0);
        }
        EXPECT_EQ(probes._implicit_wait_zero_depth, 1);
        EXPECT_EQ(implicit(), 0);
    }
    EXPECT_EQ(probes._implicit_wait_zero_depth, 0);
    EXPECT_EQ(implicit(), 2000);

    // An error inside the body: depth back to 0, the wait restored, the error passed on.
    EXPECT_THROW(
        {
            auto zero = probes._dom_probe_zero_implicit_wait();
            throw std::runtime_error("probe failed");
        },
        std::runtime_error);
    EXPECT_EQ(probes._implicit_wait_zero_depth, 0);
    EXPECT_EQ(implicit(), 2000);

    // A depth reset while a scope is open: the exit stays at 0 and restores.
    {
        auto zero = probes._dom_probe_zero_implicit_wait(3.0);
        probes._implicit_wait_zero_depth = 0;
    }
    EXPECT_EQ(probes._implicit_wait_zero_depth, 0);
    EXPECT_EQ(implicit(), 3000);
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(2000ms));
}

TEST_F(ElementActionsTest, VisibleElementsOfAnXPath) {
    DomProbes probes(browser_);
    const std::string all = "//*[contains(@class,'tk-multi')]";
    const std::string hidden_two = "(//*[contains(@class,'tk-multi')])[position()<3]";
    EXPECT_EQ(probes._find_visible_elements_by_xpath(all).size(), 1u);
    EXPECT_EQ(probes._find_visible_elements_by_xpath(hidden_two).size(), 2u);
    EXPECT_EQ(probes._find_visible_elements_by_xpath(hidden_two, 0, true).size(), 0u);
    EXPECT_EQ(probes._find_visible_elements_by_xpath(hidden_two, 1).size(), 1u);
    // Absent or broken XPaths: the look-up runs with the implicit wait off (set before it).
    test::CommandCounter commands;
    EXPECT_TRUE(probes._find_visible_elements_by_xpath("//*[@id='tk-absent']").empty());
    EXPECT_TRUE(probes._find_visible_elements_by_xpath("//div[").empty());
    const auto sent = commands.sent();
    const auto first_lookup = std::find(sent.begin(), sent.end(), "POST /elements");
    ASSERT_NE(first_lookup, sent.end()) << ::testing::PrintToString(sent);
    EXPECT_NE(std::find(sent.begin(), first_lookup, "POST /timeouts"), first_lookup) << ::testing::PrintToString(sent);
    EXPECT_EQ(browser_->driver()->timeouts().value().implicit.count(), 2000);
}

// ---- controlled inputs ----

TEST_F(ElementActionsTest, ControlledInputNumberKeepsAVerifiedWrite) {
    LogLines log;
    DomProbes probes(browser_, log.fn());
    auto input = element("tk-number-input");

    EXPECT_TRUE(probes._fill_ant_controlled_input_element(input, "12.50"));
    EXPECT_TRUE(wait_until([] { return text_of("tk-number-echo") == "12.5"; }, 3s))
        << text_of("tk-number-echo");
    std::this_thread::sleep_for(600ms);  // re-renders of the page in between
    EXPECT_TRUE(DomProbes::_input_value_matches_expected(value_of("tk-number-input"), "12.50"))
        << value_of("tk-number-input");

    // Fast mode; a value given as a number.
    EXPECT_TRUE(probes._fill_ant_controlled_input_element(input, Json(7), true));
    EXPECT_TRUE(wait_until([] { return text_of("tk-number-echo") == "7"; }, 3s));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(value_of("tk-number-input"), "7");

    // An empty value is refused without touching the input.
    EXPECT_FALSE(probes._fill_ant_controlled_input_element(input, "  "));
    EXPECT_FALSE(probes._fill_ant_controlled_input_element(webdriver::Element(), "3"));
    EXPECT_EQ(text_of("tk-number-echo"), "7");

    // By locators: the main one finds nothing, the second fallback part does.
    EXPECT_TRUE(probes._fill_ant_controlled_input_try_locators(
        "//input[@id='tk-absent-number']", " //input[@id='tk-absent-2'] | | //input[@id='tk-number-input'] ", " 1.5 ",
        0.2));
    EXPECT_TRUE(wait_until([] { return text_of("tk-number-echo") == "1.5"; }, 3s))
        << text_of("tk-number-echo");
    std::vector<std::string> tries;
    for (auto& [m, l] : log.lines)
        if (m.rfind("   尝试备用定位器 ", 0) == 0) tries.push_back(m);
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[0], "   尝试备用定位器 1: //input[@id='tk-absent-2']...");
    EXPECT_EQ(tries[1], "   尝试备用定位器 2: //input[@id='tk-number-input']...");
    EXPECT_FALSE(probes._fill_ant_controlled_input_try_locators("//input[@id='tk-number-input']", "", " ", 1));

    // The g-form write refuses a button.
    EXPECT_FALSE(probes._input_gform_value(element("tk-click-btn"), "1"));
    EXPECT_TRUE(probes._input_gform_value(input, "88", 0));
    EXPECT_TRUE(wait_until([] { return text_of("tk-number-echo") == "88"; }, 3s));
}
