// The main window shell (offscreen): header and title, mode notebooks, the two-row notebook,
// mode changes, sizes, themes with the animated background and scan line, the parts it leaves
// to others, and the wheel routing of scrollable pages.
#include "app/config_notebooks.h"
#include "app/main_window.h"
#include "app/main_window_tables.h"
#include "app/tech_bg_canvas.h"
#include "app/ui_scale.h"
#include "app/wheel_router.h"
#include "foundation/diag_log.h"
#include "support/settings_hooks_standins.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::app::test::FakePrompter;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;

namespace {

// Builds real Qt widgets, drives them through clicks, wheel events, theme changes and loaded
// documents, and reads back sizes, colours, texts and recorded calls. Window tests go through
// Fixture, which fills the options with a private folder, a fake prompter, its own wheel router
// and a log callback that stores lines. A test's adjust callback edits those options before the
// window is constructed, and that is how parts and settings pages are swapped. The layout scale,
// the application's style sheet and the diagnostic log path belong to the whole process, so tests
// that change them reset them before they end.
fs::path artifacts_dir() {
    fs::path dir = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "app";
    fs::create_directories(dir);
    return dir;
}

// Counts the style changes a widget is told of.
struct StyleChangeCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::StyleChange) ++count;
        // Returning false passes the event on to the widget, so counting does not change what is
        // being measured.
        return false;
    }
};

std::vector<std::string> tab_titles(const QTabWidget& nb) {
    std::vector<std::string> out;
    for (int i = 0; i < nb.count(); ++i) out.push_back(nb.tabText(i).toStdString());
    return out;
}

// A window over a private config folder, with its log lines recorded.
struct Fixture {
    TempDir dir;
    FakePrompter prompter;
    WheelRouter router;
    std::vector<std::pair<std::string, LogLevel>> lines;
    // Declared last and therefore destroyed first: the options give the window pointers to
    // prompter and router, and a log callback that writes into lines.
    std::unique_ptr<AutomationGUI> window;

    MainWindowOptions options() {
        MainWindowOptions o;
        o.store.configs_dir = dir.path();
        o.store.preset_dirs = std::vector<fs::path>{};
        o.prompter = &prompter;
        o.wheel_router = &router;
        o.parts.log = [this](AutomationGUI&, const std::string& m, LogLevel l) { lines.emplace_back(m, l); };
        o.install_settings_pages = quorrel::test::standin_settings_pages();
        return o;
    }
    // The adjust callback sees the complete defaults and runs just before they are moved into the
    // window. If the constructor throws, the assignment never happens and window stays null, which
    // the missing-hook test relies on.
    AutomationGUI& make(const Json& port = 1, std::function<void(MainWindowOptions&)> adjust = {}) {
        MainWindowOptions o = options();
        if (adjust) adjust(o);
        window = std::make_unique<AutomationGUI>(port, std::move(o));
        return *window;
    }
    bool logged(const std::string& text, LogLevel level) const {
        for (const auto& [m, l] : lines) {
            if (m == text && l == level) return true;
        }
        return false;
    }
};

// Renders the widget to an image, so it needs no real screen. The coordinates are image pixels,
// which match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

}  // namespace

TEST(MainWindow, TitleHeaderAndPort) {
    EXPECT_EQ(format_main_window_title(3), "Corvella-Quorrel-2.1.5 - 端口3");
    // Zero, text, a negative number and null each fall back to port 1, whereas the string "7"
    // further down is read as the number 7.
    for (const Json& port : {Json(0), Json("abc"), Json(-2), Json(nullptr)}) {
        Fixture f;
        AutomationGUI& w = f.make(port);
        EXPECT_EQ(w.browser_port(), 1) << port.dump();
        EXPECT_EQ(w.windowTitle().toStdString(), "Corvella-Quorrel-2.1.5 - 端口1");
        EXPECT_EQ(w.subtitle_label()->text().toStdString(), "Smart Listing  ·  端口1");
    }
    Fixture f;
    AutomationGUI& w = f.make(Json("7"));
    EXPECT_EQ(w.browser_port(), 7) << "no upper bound here";
    EXPECT_EQ(w.title_label()->text().toStdString(), "Corvella-Quorrel-2.1.5");
    EXPECT_EQ(w.title_label()->font().pixelSize(), ui_font(14, true).pixelSize());
    EXPECT_TRUE(w.title_label()->font().bold());
    EXPECT_EQ(AutomationGUI::CURRENT_VERSION, "2.1.5");
}

TEST(MainWindow, SizesFollowTheLayoutScale) {
    set_ui_layout_scale(1.26);
    {
        Fixture f;
        AutomationGUI& w = f.make();
        // The base size is 1200 by 800 with a minimum of 960 by 640. At 1.26 the minimum works out
        // to 1209.6 by 806.4 and is expected as 1210 by 806, so sizes are rounded to the nearest
        // pixel, not cut off.
        EXPECT_EQ(w.size(), QSize(1512, 1008));
        EXPECT_EQ(w.minimumSize(), QSize(1210, 806));
        // The title's 14 points become 17.64 at this scale and round to 18.
        EXPECT_EQ(w.title_label()->font().pixelSize(), font_pixels_for_points(18));
    }
    // The first window is already gone here. Going back to 1.0 serves the second half and also the
    // later tests, which compare against unscaled sizes.
    set_ui_layout_scale(1.0);
    Fixture f;
    AutomationGUI& w = f.make();
    EXPECT_EQ(w.size(), QSize(1200, 800));
    EXPECT_EQ(w.minimumSize(), QSize(960, 640));
}

TEST(MainWindow, ModeNotebooksHoldThePagesInOrder) {
    Fixture f;
    AutomationGUI& w = f.make();
    EXPECT_EQ(tab_titles(*w.mode_notebook()), (std::vector<std::string>{"🛒 自营模式", "🤝 全托管模式", "🌊 海托模式"}));
    EXPECT_EQ(tab_titles(*w.settings_notebook("self")),
              (std::vector<std::string>{"📋 基本信息（必填）", "📝 模板信息（必填）", "💰 价格信息（必填）", "📌 其他信息",
                                        "📓 资质信息", "📦 半托管信息", "🌍 区域调价", "🖼️ 图片处理", "📦 POP SKU 变种",
                                        "⚙️ 高级设置"}));
    // The full and haituo notebooks share one list of seven titles. Compared with self they have a
    // brand page and lack the template, semi-hosted, regional price and POP SKU pages.
    const std::vector<std::string> hosted = {"📋 基本信息（必填）", "🏷️ 品牌信息（必填）", "💰 价格信息（必填）", "📌 其他信息",
                                             "📓 资质信息", "🖼️ 图片处理", "⚙️ 高级设置"};
    EXPECT_EQ(tab_titles(*w.settings_notebook("full")), hosted);
    EXPECT_EQ(tab_titles(*w.settings_notebook("haituo")), hosted);
    ASSERT_NE(w.self_mode_notebook(), nullptr);
    EXPECT_EQ(w.self_mode_notebook(), w.settings_notebook("self"));
    // Ten self pages with a first row of five leave five for the second row.
    EXPECT_EQ(w.self_mode_notebook()->row(1)->findChildren<QPushButton*>().size(), 5u);
    EXPECT_EQ(w.self_mode_notebook()->row(2)->findChildren<QPushButton*>().size(), 5u);
    // The split: settings on the left, the control column on the right.
    EXPECT_EQ(w.main_container()->count(), 2);
    EXPECT_EQ(w.main_container()->widget(1), w.control_column());
    EXPECT_EQ(w.mode_notebook()->currentIndex(), 0);
    EXPECT_EQ(w.mode(), "self");
}

TEST(MainWindow, ModeChangeSetsTheModeAndLogsIt) {
    Fixture f;
    AutomationGUI& w = f.make();
    // Counts lines by their prefix; rfind with position 0 can match at the start of the text and
    // nowhere else.
    const auto switch_lines = [&f] {
        int n = 0;
        for (const auto& [m, l] : f.lines) n += m.rfind("已切换到", 0) == 0 ? 1 : 0;
        return n;
    };
    // The start loads the current document into the tab already shown: no change to tell.
    EXPECT_EQ(switch_lines(), 0);
    f.lines.clear();
    w.mode_notebook()->setCurrentIndex(2);
    EXPECT_EQ(w.mode(), "haituo");
    EXPECT_TRUE(f.logged("已切换到海托模式配置", LogLevel::Info));
    w.mode_notebook()->setCurrentIndex(1);
    EXPECT_EQ(w.mode(), "full");
    EXPECT_TRUE(f.logged("已切换到全托管模式配置", LogLevel::Info));
    // Loading a document selects its mode through the same path.
    w.model().select_mode_tab("self");
    EXPECT_EQ(w.mode_notebook()->currentIndex(), 0);
    EXPECT_EQ(w.mode(), "self");
    EXPECT_TRUE(f.logged("已切换到自营模式配置", LogLevel::Info));
    // A load of a document of the mode shown keeps the tab, and logs nothing; the mode is
    // still taken from the tab.
    f.lines.clear();
    // Writes "full" into the variable while the self tab is in front, so the two disagree.
    // Selecting "self" then moves no tab, yet the mode must still come back as "self".
    w.model().mode_var->set_text("full");
    w.model().select_mode_tab("self");
    EXPECT_EQ(w.mode(), "self");
    EXPECT_EQ(switch_lines(), 0);
}

TEST(TwoRowNotebook, TwelvePagesSplitFiveAndSeven) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // The 5 is the capacity of the first row: pages 0 to 4 go there and the rest to the second
    // row, however many they are. Index 5 is therefore the first button whose parent is row 2.
    auto* nb = new TwoRowConfigNotebook(&host, 5);
    layout->addWidget(nb->widget());
    for (int i = 0; i < 12; ++i) {
        nb->addTab(new QWidget(), QStringLiteral("页 %1").arg(i + 1));
        if (i == 0) {
            EXPECT_EQ(nb->selected_index(), 0) << "the first page is selected at once";
        }
    }
    EXPECT_EQ(nb->row(1)->findChildren<QPushButton*>().size(), 5u);
    EXPECT_EQ(nb->row(2)->findChildren<QPushButton*>().size(), 7u);
    EXPECT_EQ(nb->tab_buttons()[5]->parentWidget(), nb->row(2));
    EXPECT_EQ(nb->tab_buttons()[11]->text(), "页 12");
    EXPECT_EQ(nb->tab_buttons()[0]->font().pixelSize(), ui_font(9).pixelSize());

    nb->tab_buttons()[7]->click();
    EXPECT_EQ(nb->selected_index(), 7);
    EXPECT_EQ(nb->currentIndex(), 7);
    EXPECT_TRUE(nb->tab_buttons()[7]->property("selectedTab").toBool());
    EXPECT_FALSE(nb->tab_buttons()[0]->property("selectedTab").toBool());
    // With twelve pages the valid indexes are 0 to 11, so 12 is one past the end and -1 is below
    // the start.
    nb->select(12);
    nb->select(-1);
    EXPECT_EQ(nb->selected_index(), 7) << "a bad index is ignored";

    // Only the first colour is given. No earlier call set the selected colour, so the #FFFFFF
    // expected below is the notebook's starting value.
    nb->apply_tab_theme("#121820", "");
    EXPECT_EQ(nb->tab_colour(), "#121820");
    EXPECT_EQ(nb->selected_colour(), "#FFFFFF") << "an empty colour keeps the previous one";
}

TEST(TwoRowNotebook, NotebookMasterAndScrollablePages) {
    QTabWidget plain;
    EXPECT_EQ(_notebook_master(&plain), &plain);
    QObject holder;
    QWidget frame;
    // A widget is its own master, while a plain QObject is followed through its "widget" property.
    // An object with neither throws, and the message ends in its class name.
    holder.setProperty("widget", QVariant::fromValue<QWidget*>(&frame));
    EXPECT_EQ(_notebook_master(&holder), &frame);
    QObject nothing;
    try {
        _notebook_master(&nothing);
        FAIL() << "expected a type error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "无效的标签页容器: QObject");
    }

    WheelRouter router;
    // Returns the widget that takes the page's content, not the scroll area around it. The scroll
    // area is registered with the router on the way, which is why one canvas is listed below
    // without a register call here.
    QWidget* inner = _notebook_add_scrollable_tab(plain, "📌 其他信息", 10, &router);
    EXPECT_EQ(plain.count(), 1);
    EXPECT_EQ(plain.tabText(0), "📌 其他信息");
    ASSERT_EQ(router.canvases().size(), 1u);
    QAbstractScrollArea* canvas = router.canvases()[0];
    EXPECT_TRUE(canvas->isAncestorOf(inner));
    EXPECT_EQ(canvas->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(inner->contentsMargins().left(), scale_px(10));
    router.register_canvas(canvas);
    EXPECT_EQ(router.canvases().size(), 1u) << "registered once";
}

namespace {

// A shown window with two scroll areas, the second inside the first's page.
struct WheelScene {
    QWidget top;
    // Both areas belong to the widget tree under top and are deleted with it, so these pointers
    // must not be deleted by hand.
    QScrollArea* outer = nullptr;
    QScrollArea* inner = nullptr;

    WheelScene() {
        top.resize(400, 400);
        auto* layout = new QVBoxLayout(&top);
        outer = new QScrollArea(&top);
        outer->setWidgetResizable(true);
        auto* page = new QWidget();
        // The page is 3000 px high and the nested one 2000 px, far more than their viewports show.
        // Both areas can therefore scroll, and a scroll bar still at 0 really means that the turn
        // did not reach it.
        page->setMinimumHeight(3000);
        auto* page_layout = new QVBoxLayout(page);
        inner = new QScrollArea(page);
        inner->setWidgetResizable(true);
        inner->setFixedHeight(200);
        auto* inner_page = new QWidget();
        inner_page->setMinimumHeight(2000);
        inner->setWidget(inner_page);
        page_layout->addWidget(inner);
        page_layout->addStretch(1);
        outer->setWidget(page);
        layout->addWidget(outer);
        top.show();
        // Viewport sizes and scroll ranges settle when the shown window has handled its pending
        // events, and the tests read them straight after construction.
        QApplication::processEvents();
    }
    // Global coordinates, as route() expects. The point lies inside both areas, so the choice
    // between them is up to the router.
    QPoint inner_centre() const { return inner->mapToGlobal(inner->rect().center()); }
};

}  // namespace

TEST(WheelRouting, FirstRegisteredCanvasTakesWholeUnits) {
    // One unit is a whole 120 of wheel delta with the sign reversed, and the remainder is dropped
    // toward zero: 60 gives 0, 239 gives -1 and -240 gives 2. Positive units scroll down.
    EXPECT_EQ(WheelRouter::wheel_units(120), -1);
    EXPECT_EQ(WheelRouter::wheel_units(-120), 1);
    EXPECT_EQ(WheelRouter::wheel_units(60), 0);
    EXPECT_EQ(WheelRouter::wheel_units(-240), 2);
    EXPECT_EQ(WheelRouter::wheel_units(239), -1);

    WheelScene scene;
    WheelRouter router;
    EXPECT_FALSE(router.bound());
    router.register_canvas(scene.outer);
    router.register_canvas(scene.inner);
    EXPECT_TRUE(router.bound());

    // A unit moves a tenth of the viewport's height. The -240 turn below goes two units down and
    // the following 120 goes one back up, leaving the bar at one unit.
    const int unit = scene.outer->viewport()->height() / 10;
    // Registration order decides here, not nesting: the inner area is closer to the pointer but
    // was registered second. The canvas is returned even when the turn is too small to scroll it.
    EXPECT_EQ(router.route(scene.inner_centre(), 60), scene.outer) << "the first registered wins";
    EXPECT_EQ(scene.outer->verticalScrollBar()->value(), 0) << "60 scrolls nothing";
    EXPECT_EQ(router.route(scene.inner_centre(), -240), scene.outer);
    EXPECT_EQ(scene.outer->verticalScrollBar()->value(), 2 * unit) << "−240 scrolls two units down";
    EXPECT_EQ(scene.inner->verticalScrollBar()->value(), 0);
    router.route(scene.inner_centre(), 120);
    EXPECT_EQ(scene.outer->verticalScrollBar()->value(), unit);
    // Outside every canvas nothing happens.
    EXPECT_EQ(router.route(scene.top.mapToGlobal(QPoint(-50, -50)), -120), nullptr);
}

TEST(WheelRouting, RealWheelEventsAreRoutedAndConsumed) {
    WheelScene scene;
    WheelRouter router;
    router.register_canvas(scene.outer);
    router.register_canvas(scene.inner);
    const QPoint local = scene.inner->viewport()->rect().center();
    const QPoint global = scene.inner->viewport()->mapToGlobal(local);
    // The event goes to the inner viewport, which would normally scroll its own area, and route()
    // is not called by the test. The outer bar can move only if the router picks up the event
    // before that viewport handles it.
    QWheelEvent event(QPointF(local), QPointF(global), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(scene.inner->viewport(), &event);
    EXPECT_GT(scene.outer->verticalScrollBar()->value(), 0);
    EXPECT_EQ(scene.inner->verticalScrollBar()->value(), 0) << "the turn went nowhere else";
}

TEST(WheelRouting, GoneHiddenAndTinyCanvasesAreSkipped) {
    WheelScene scene;
    WheelRouter router;
    // Covers the whole window and is registered first, so it would win the route if it were still
    // alive.
    auto* gone = new QScrollArea(&scene.top);
    gone->setGeometry(0, 0, 400, 400);
    gone->show();
    auto* tiny = new QScrollArea(&scene.top);
    tiny->setGeometry(scene.inner->mapTo(&scene.top, QPoint(0, 0)).x(), scene.inner->mapTo(&scene.top, QPoint(0, 0)).y(), 1, 1);
    tiny->show();
    QScrollArea hidden;
    router.register_canvas(gone);
    router.register_canvas(tiny);
    router.register_canvas(&hidden);
    router.register_canvas(scene.inner);
    // The router keeps its entry after this, so it has to notice that the widget is gone before
    // using it; a plain pointer would dangle here.
    delete gone;
    EXPECT_EQ(router.canvases().size(), 4u) << "skipped, not removed";
    EXPECT_EQ(router.route(scene.inner_centre(), -120), scene.inner);
}

TEST(TechBackground, ParticlesBounceAndTheCanvasHasAFloorSize) {
    // The position is clamped to the edge and the speed on that axis is reversed and multiplied by
    // 0.55: x goes from 803 to 800 and 2 becomes -1.1. The y axis is inside its range and stays as
    // it was. For the second particle -1 becomes 0.55 at the top edge.
    Particle p{803, 50, 2, 0.1};
    TechBgAnimator::bounce(p, 800, 600);
    EXPECT_DOUBLE_EQ(p.x, 800);
    EXPECT_DOUBLE_EQ(p.vx, -1.1);
    EXPECT_DOUBLE_EQ(p.y, 50);
    EXPECT_DOUBLE_EQ(p.vy, 0.1);
    Particle q{10, -4, 0, -1};
    TechBgAnimator::bounce(q, 800, 600);
    EXPECT_DOUBLE_EQ(q.y, 0);
    EXPECT_DOUBLE_EQ(q.vy, 0.55);

    BackgroundCanvas canvas;
    canvas.resize(300, 200);
    canvas.show();
    TechBgAnimator anim(&canvas);
    EXPECT_EQ(anim.particle_count(), 58);
    EXPECT_DOUBLE_EQ(anim.link_dist(), 92.0);
    EXPECT_DOUBLE_EQ(anim.link_dist_mouse(), 130.0);
    EXPECT_EQ(anim.tick_ms(), 38);
    anim.attach_resize();
    // Smaller than the floor on both sides, so the animator must report 100 by 100 instead of 50
    // by 40.
    canvas.resize(50, 40);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(anim.width(), 100);
    EXPECT_DOUBLE_EQ(anim.height(), 100);
    EXPECT_EQ(anim.particles().size(), 58u) << "particles are created on the first resize";

    TechBgAnimator::Options few;
    // The requested count is held between 24 and 120: 5 is raised to 24 and 500 is lowered to 120.
    few.particle_count = 5;
    EXPECT_EQ(TechBgAnimator(&canvas, few).particle_count(), 24);
    few.particle_count = 500;
    EXPECT_EQ(TechBgAnimator(&canvas, few).particle_count(), 120);
}

TEST(TechBackground, ParticlesDriftTowardThePointer) {
    BackgroundCanvas canvas;
    canvas.resize(800, 600);
    TechBgAnimator anim(&canvas);
    anim.set_uniform([](double lo, double hi) { return (lo + hi) / 2; });  // no jitter, centre placement
    anim.set_pointer(QPointF(500, 300));
    // The first particle is 100 px from the pointer and level with it, so it is pulled along x
    // alone. The second is about 447 px away, outside the 200 px reach.
    anim.particles() = {Particle{400, 300, 0, 0}, Particle{100, 100, 0.5, 0}};
    // No events are processed between here and the checks, so the timer cannot fire and the values
    // are those after exactly one frame.
    anim.start();  // draws the first frame at once
    EXPECT_TRUE(anim.running);
    EXPECT_TRUE(anim.timer_pending());
    const Particle& near = anim.particles()[0];
    // The pull is the distance times 0.000132, damping by 0.984 follows, and the damped speed is
    // then added to the position. For 100 px that is 0.0132 and then 0.0129888, so x ends near
    // 400.013.
    EXPECT_NEAR(near.vx, 100 * 0.000132 * 0.984, 1e-8);
    EXPECT_NEAR(near.x, 400 + 100 * 0.000132 * 0.984, 1e-8);
    EXPECT_DOUBLE_EQ(near.vy, 0);
    const Particle& far = anim.particles()[1];
    EXPECT_NEAR(far.vx, 0.5 * 0.984, 1e-12) << "beyond 200 px only damping";
    anim.stop();
    EXPECT_FALSE(anim.running);
    EXPECT_FALSE(anim.timer_pending());
    EXPECT_TRUE(canvas.cleared());
}

TEST(TechBackground, ScanLineAdvancesAndRests) {
    QWidget host;
    host.resize(800, 20);
    auto* line = new HeaderScanLine(&host);
    line->setGeometry(0, 0, 800, 6);
    EXPECT_EQ(line->line_height(), 3);
    // Starting already takes the first step, so the phase is 10 before tick() is called. The test
    // calls tick() by hand and processes no events, which keeps the second value independent of
    // the timer.
    line->start("#22d3ee", "#05080c");
    EXPECT_TRUE(line->running());
    EXPECT_EQ(line->line_height(), 6);
    EXPECT_EQ(line->phase(), 10);  // max(8, 800 / 80)
    line->tick();
    EXPECT_EQ(line->phase(), 20);
    line->stop();
    EXPECT_FALSE(line->running());
    EXPECT_EQ(line->line_height(), 3);
}

TEST(MainWindowTheme, StarryFallsBackToPanelAndTextColours) {
    Fixture f;
    AutomationGUI& w = f.make();
    w.model().get_string_var("theme_name")->set_text("starry");
    w.apply_theme();
    w.show();
    QApplication::processEvents();
    // Style sheet colours reach a label's palette when it is polished, so this must come before
    // the palette is read.
    w.title_label()->ensurePolished();
    EXPECT_EQ(w.title_label()->palette().color(QPalette::WindowText).name(), "#e8f4ff");
    EXPECT_EQ(w.subtitle_label()->palette().color(QPalette::WindowText).name(), "#e8f4ff");
    const QColor header = pixel(w.header_bar(), w.header_bar()->width() - 3, 3);
    EXPECT_EQ(header.name(), "#12124a");
    EXPECT_EQ(w.accent_line()->line_colour().name(), "#22d3ee");
    // Three pixels is the resting height: this theme colours the line but does not set it moving.
    EXPECT_EQ(w.accent_line()->line_height(), 3);
    EXPECT_EQ(w.self_mode_notebook()->tab_colour(), "#252560") << "unselected tabs take button_bg";
    EXPECT_EQ(w.self_mode_notebook()->selected_colour(), "#12124A") << "selected tabs take the panel colour";
    EXPECT_EQ(w.bg_canvas()->background().name(), "#0a0a2e");
    w.close();
}

TEST(MainWindowTheme, AnimatedThemeStartsAndStopsTheBackground) {
    // The application as the start-up leaves it: the Fusion style under the start-up's style
    // sheet (Qt then reports the sheet's style, which wraps Fusion).
    pick_ttk_theme();
    qApp->setStyleSheet(qApp->styleSheet() + startup_style_sheet());
    // Clears the application's style sheet on the way out, also when an ASSERT returns early. It
    // is declared before the fixture, so the window is destroyed first.
    struct SheetOff {
        ~SheetOff() { qApp->setStyleSheet(QString()); }
    } sheet_off;
    Fixture f;
    AutomationGUI& w = f.make();
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.tech_bg_animator(), nullptr) << "the default theme is not animated";
    EXPECT_EQ(w.accent_line()->line_colour().name(), "#90caf9");
    // A theme change keeps the application's style (setting it again would polish every widget).
    const QStyle* style = QApplication::style();
    EXPECT_EQ(pick_ttk_theme(), "fusion");
    EXPECT_EQ(QApplication::style(), style);

    w.model().get_string_var("theme_name")->set_text("tech_dark");
    w.apply_theme();
    // The animator is missing under the default theme and appears with the first animated one.
    // Leaving that theme stops it but keeps the object, so the later checks can still read its
    // state.
    ASSERT_NE(w.tech_bg_animator(), nullptr);
    EXPECT_TRUE(w.tech_bg_animator()->running);
    EXPECT_EQ(w.tech_bg_animator()->base, "#05080c");
    EXPECT_EQ(w.tech_bg_animator()->accent, "#22d3ee");
    EXPECT_EQ(w.tech_bg_animator()->dim, "#1e3f48");
    EXPECT_TRUE(w.accent_line()->running());
    EXPECT_EQ(w.accent_line()->line_height(), 6);
    // Long enough for about three frames at the default 38 ms tick before the picture is taken.
    QTest::qWait(120);
    // The handler takes a global position and stores it in canvas coordinates, so a point mapped
    // out from (40, 30) must come back as (40, 30).
    w._on_global_motion(w.bg_canvas()->mapToGlobal(QPoint(40, 30)));
    EXPECT_EQ(w.tech_bg_animator()->pointer(), QPointF(40, 30));
    w.grab().save(QString::fromStdString((artifacts_dir() / "main_window_tech_dark_offscreen.png").string()));

    w.model().get_string_var("theme_name")->set_text("neo");
    w.apply_theme();
    EXPECT_FALSE(w.tech_bg_animator()->running);
    EXPECT_FALSE(w.accent_line()->running());
    EXPECT_EQ(w.accent_line()->line_height(), 3);
    EXPECT_EQ(w.accent_line()->line_colour().name(), "#22d3ee");
    EXPECT_TRUE(w.bg_canvas()->cleared());
    EXPECT_EQ(w.bg_canvas()->background().name(), "#0f1419");
    EXPECT_EQ(w.bg_canvas()->geometry(), w.middle_area()->rect()) << "the canvas covers the middle area";
    EXPECT_EQ(pixel(w.bg_canvas(), 3, 3).name(), "#0f1419");
    // The same theme again leaves the widgets' style alone.
    StyleChangeCounter changes;
    // Installed after "neo" has been applied, so the count covers just the repeated apply_theme
    // with an unchanged name.
    w.title_label()->installEventFilter(&changes);
    w.apply_theme();
    EXPECT_EQ(changes.count, 0);
    w.title_label()->removeEventFilter(&changes);
    // The pointer moves the animator only while it runs.
    w._on_global_motion(w.bg_canvas()->mapToGlobal(QPoint(90, 90)));
    EXPECT_EQ(w.tech_bg_animator()->pointer(), QPointF(40, 30));

    // Unknown and background-image themes fall back to the default.
    w.model().get_string_var("theme_name")->set_text("acg");
    w.apply_theme();
    EXPECT_EQ(w.applied_theme()["bg"], "#E8E8E8");
    EXPECT_EQ(QApplication::style(), style);
    // Another style put in its place is replaced by Fusion again.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    w.apply_theme();
    EXPECT_NE(QApplication::style(), style);
    EXPECT_EQ(pick_ttk_theme(), "fusion");
    // While a style sheet is set, QApplication::style() returns the wrapper, and the base style is
    // found as its child object. The class name is therefore read from the child.
    EXPECT_STREQ(QApplication::style()->findChild<QStyle*>()->metaObject()->className(), "QFusionStyle");
    w.close();
}

TEST(MainWindowTheme, ALoadedDocumentAppliesItsTheme) {
    Fixture f;
    // The temporary stream closes at the end of this statement, so the document is on disk before
    // the window is built and loads it.
    std::ofstream(f.dir / "user_config.json")
        << R"({"_config_name": "default", "active_mode": "full", "shared": {"theme_name": "tech_dark"}, "profiles": {}})";
    AutomationGUI& w = f.make();
    ASSERT_NE(w.tech_bg_animator(), nullptr);
    // The test never calls apply_theme, so the load during construction must have started the
    // animation.
    EXPECT_TRUE(w.tech_bg_animator()->running);
    EXPECT_EQ(w.mode(), "full");
    EXPECT_EQ(w.applied_theme()["header_border"], "#3d6a78");
}

TEST(MainWindowParts, SettingsPagesInstallBeforeTheWidgetsAndTheFirstLoad) {
    Fixture f;
    std::ofstream(f.dir / "user_config.json")
        << R"({"_config_name": "default", "active_mode": "self", "shared": {"page_gap": "7"}, "profiles": {}})";
    // Starts with the failing value, so the check after construction also proves that the
    // installer ran.
    bool widgets_at_install = true;
    int built = 0, refreshed = 0;
    std::string loaded_at_refresh;
    AutomationGUI& w = f.make(1, [&](MainWindowOptions& o) {
        o.install_settings_pages = [&](AutomationGUI& window, SettingsModel& model) {
            widgets_at_install = window.mode_notebook() != nullptr;
            // The default is "3" while the file holds "7". Reading "7" in the refresher shows that
            // the load came after this line and before the refresh.
            model.get_string_var("page_gap", "3");
            // The complete set goes in first and two hooks are then replaced; in the reverse order
            // the assignment would wipe out the test's own hooks.
            model.hooks = quorrel::test::standin_settings_hooks();
            model.hooks.create_basic_config_tab = [&](QTabWidget&, const std::string&) { ++built; };
            // Keeps its own pointer to the model, because this hook runs after the installer has
            // returned and its parameters are gone.
            model.hooks._refresh_ai_title_text = [&, m = &model] {
                ++refreshed;
                loaded_at_refresh = m->vars.find("page_gap")->text();
            };
        };
    });
    EXPECT_FALSE(widgets_at_install);
    EXPECT_GE(built, 1) << "the page's builder replaced the stand-in";
    EXPECT_EQ(refreshed, 1) << "the page's refresher runs after the first load";
    EXPECT_EQ(loaded_at_refresh, "7");
    EXPECT_EQ(w.model().vars.find("page_gap")->text(), "7");
}

TEST(MainWindowParts, AHookLeftUninstalledFailsTheWindowNamingIt) {
    struct Case {
        const char* what;
        std::function<void(MainWindowOptions&)> adjust;
        std::vector<std::string> named;  // in the message
        // Hooks that were filled in and so must not be reported as missing.
        std::vector<std::string> not_named;
    };
    const std::vector<Case> cases = {
        {"no installer", [](MainWindowOptions& o) { o.install_settings_pages = nullptr; },
         {"create_basic_config_tab", "create_advanced_config_tab", "_refresh_ai_title_text",
          "_sync_regional_price_adjustments_vars"},
         {}},
        {"one builder and one refresher left empty",
         [](MainWindowOptions& o) {
             o.install_settings_pages = [](AutomationGUI&, SettingsModel& model) {
                 model.hooks = quorrel::test::standin_settings_hooks();
                 // Empties one page builder and one refresher from a complete set, so the message
                 // must name both kinds and leave out the hooks still in place.
                 model.hooks.create_pop_sku_variants_tab = nullptr;
                 model.hooks.refresh_custom_qualifications = nullptr;
             };
         },
         {"create_pop_sku_variants_tab", "refresh_custom_qualifications"},
         {"create_basic_config_tab", "_refresh_ai_title_text"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Stays empty if nothing is thrown, and then the prefix check below fails, so a window
        // that builds by mistake is caught.
        std::string message;
        try {
            f.make(1, c.adjust);
        } catch (const std::logic_error& e) {
            message = e.what();
        }
        EXPECT_EQ(f.window, nullptr) << c.what;
        EXPECT_EQ(message.rfind("设置页挂钩未安装: ", 0), 0u) << c.what << ": " << message;
        for (const std::string& name : c.named) EXPECT_NE(message.find(name), std::string::npos) << c.what << ": " << name;
        for (const std::string& name : c.not_named) EXPECT_EQ(message.find(name), std::string::npos) << c.what << ": " << name;
    }
}

TEST(MainWindowParts, EmptyPartsDoNothingAndHooksPlugIn) {
    {
        // No part at all: the column stays empty, lines go to the diagnostic log, the window closes.
        TempDir diag_dir;
        // The log path is shared by the process, so the old one is remembered here and put back
        // once the lines have been written.
        const fs::path diag_before = diag::log_file();
        diag::set_log_file(diag_dir.path() / "diag.log");
        Fixture f;
        AutomationGUI& w = f.make(1, [](MainWindowOptions& o) {
            // This also drops the fixture's log callback, so the lines go to the diagnostic log
            // and not to f.lines.
            o.parts = MainWindowParts{};
            // A part that throws must not stop the window from being built; the exception's text
            // ends up in a log line instead.
            o.parts.create_upgrade_client = [](AutomationGUI&) { throw std::runtime_error("offline"); };
        });
        w.log("来自测试的一行", LogLevel::Warning);
        diag::set_log_file(diag_before);
        ASSERT_NE(w.control_column(), nullptr);
        EXPECT_EQ(w.control_column()->layout(), nullptr);
        EXPECT_TRUE(w.control_column()->findChildren<QWidget*>().isEmpty());
        std::ifstream in(diag_dir.path() / "diag.log");
        const std::string diag_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(diag_text.find("[window] 来自测试的一行"), std::string::npos) << diag_text;
        EXPECT_NE(diag_text.find("[window] 升级模块初始化失败: offline"), std::string::npos) << diag_text;
        w.apply_theme();
        w.show();
        EXPECT_TRUE(w.close());
    }
    {
        Fixture f;
        bool panel_built = false;
        AutomationGUI& w = f.make(1, [&](MainWindowOptions& o) {
            o.parts.create_upgrade_client = [](AutomationGUI&) { throw std::runtime_error("boom"); };
            o.parts.create_control_panel = [&](AutomationGUI& win, QWidget& column) {
                // Comparing addresses shows that the panel receives the window's own control
                // column, which must exist by the time this part is called.
                panel_built = &column == win.control_column();
            };
            // Returning false refuses the close, so close() reports false and the window stays
            // visible.
            o.parts.on_close = [](AutomationGUI&) { return false; };
        });
        EXPECT_TRUE(panel_built);
        EXPECT_TRUE(f.logged("升级模块初始化失败: boom", LogLevel::Warning));
        w.show();
        EXPECT_FALSE(w.close()) << "the close handler keeps the window";
        EXPECT_TRUE(w.isVisible());
    }
}

TEST(MainWindowParts, UpdateCheckRunsThreeSecondsLaterUnlessDisabled) {
    for (const bool disabled : {false, true}) {
        // Set before the window is built and kept until the pass ends, so it holds at construction
        // and also when the delayed check is due.
        ScopedEnv env("DISABLE_AUTO_UPDATE", disabled ? std::optional<std::string>("1") : std::nullopt);
        Fixture f;
        int checks = 0;
        f.make(1, [&](MainWindowOptions& o) { o.parts.check_updates_on_startup = [&](AutomationGUI&) { ++checks; }; });
        // The checks fall at 2.5 s and 3.5 s, half a second on either side of the three-second
        // mark. Waiting this way runs the event loop, without which the delayed check could not
        // fire.
        QTest::qWait(2500);
        EXPECT_EQ(checks, 0);
        QTest::qWait(1000);
        EXPECT_EQ(checks, disabled ? 0 : 1) << disabled;
    }
}

namespace {
// Asks for 5000 by 5000 but accepts 10 by 10, so the dialog's final size comes from the screen
// limit and not from a minimum the layout would enforce.
class HugeContent : public QWidget {
public:
    QSize sizeHint() const override { return {5000, 5000}; }
    QSize minimumSizeHint() const override { return {10, 10}; }
};
}  // namespace

TEST(DialogFitting, GrowsToContentWithinTheScreen) {
    set_ui_layout_scale(1.0);
    const QSize screen = QApplication::primaryScreen()->geometry().size();
    QDialog huge;
    (new QVBoxLayout(&huge))->addWidget(new HugeContent());
    fit_toplevel_to_content(&huge);
    // Each side is limited to 92 % of the screen and cut to whole pixels; a screen 1366 wide would
    // give 1256.
    EXPECT_EQ(huge.size(), QSize(static_cast<int>(screen.width() * 0.92), static_cast<int>(screen.height() * 0.92)));
    EXPECT_EQ(huge.x(), (screen.width() - huge.width()) / 2);

    QDialog small;
    // An empty dialog has almost no size of its own, so the 280 and 120 passed here act as lower
    // bounds.
    fit_toplevel_to_content(&small, 280, 120, 20);
    EXPECT_GE(small.width(), 280);
    EXPECT_GE(small.height(), 120);
    // The max keeps the top edge on the screen if the dialog is ever taller than it.
    EXPECT_EQ(small.y(), std::max(0, (screen.height() - small.height()) / 2));
}

TEST(MainWindowTables, ConstantTables) {
    EXPECT_EQ(MODE_KEY_TO_LABEL[2].second, "海托模式");
    size_t names = 0;
    for (const auto& g : SELF_SKU_LOGISTICS_ATTR_GROUPS) {
        // Empty names are unfilled slots in a group and are left out of the count.
        for (auto n : g.names) names += n.empty() ? 0 : 1;
    }
    EXPECT_EQ(names, 20u);
    EXPECT_EQ(GPSR_TEMPLATE_FIELDS[1].default_value, "Made in China(中国)");
    EXPECT_EQ(_SKU_FMT_SUFFIX_TO_CFG[3].second, "time_hhmm");
}
