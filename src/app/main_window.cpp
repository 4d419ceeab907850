/*
 * Builds the main window with its header, animated background, three mode tabs of settings pages
 * and control panel, then keeps theme and mode in step with the model. The constructor's order
 * matters: prompter and log come first, then the ConfigStore, the page hooks, the widgets, and
 * last the saved configuration. Work done elsewhere is reached through the parts_ callbacks, each
 * called only if set. Theme changes run through apply_theme, which restyles the widgets with one
 * style sheet and passes the colours on to the log and the background.
 */
#include "app/main_window.h"

#include "app/qt_text.h"

#include "app/config_notebooks.h"
#include "app/main_window_tables.h"
#include "app/qt_prompter.h"
#include "app/tech_bg_canvas.h"
#include "app/ui_scale.h"
#include "app/wheel_router.h"
#include "foundation/browser_ports.h"
#include "foundation/diag_log.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <limits>
#include <utility>

namespace quorrel::app {

namespace {

// Must keep the order of MODE_KEYS, since create_config_panel pairs titles, keys and frames by
// index.
constexpr const char* kModeTabTitles[3] = {"🛒 自营模式", "🤝 全托管模式", "🌊 海托模式"};

// Gives -1 for an unknown key, so callers have to check before using the result as an index.
int mode_index(const std::string& key) {
    for (int i = 0; i < 3; ++i) {
        if (MODE_KEYS[static_cast<size_t>(i)] == key) return i;
    }
    return -1;
}

std::string mode_label(std::string_view key) {
    for (const auto& [k, label] : MODE_KEY_TO_LABEL) {
        if (k == key) return std::string(label);
    }
    // An unknown key stands in for its own label, so the log line still names the mode.
    return std::string(key);
}

using qt_text::q;

// Keeps the background canvas over the whole middle area.
class FillParentFilter : public QObject {
public:
    // Owned by the canvas and deleted with it. The QPointers turn null if either widget goes
    // first.
    FillParentFilter(QWidget* parent, QWidget* child) : QObject(child), parent_(parent), child_(child) {
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The canvas is not in the layout of the middle area, so its size has to be set by hand.
        if (watched == parent_ && event->type() == QEvent::Resize && child_) child_->setGeometry(parent_->rect());
        // The event is only observed; returning true would keep the resize from the middle area
        // itself.
        return false;
    }

private:
    QPointer<QWidget> parent_;
    QPointer<QWidget> child_;
};

}  // namespace

std::string format_main_window_title(int browser_port) {
    return config::APP_DISPLAY_NAME() + "-" + std::string(config::APP_VERSION) + " - 端口" +
           std::to_string(browser_port);
}

int normalize_window_port(const Json& port) {
    const auto n = read_whole_number(port);
    // 9222 is kept, while 0, -5, a value that is no whole number, or 3000000000 with a 32-bit int
    // all become 1. The upper bound is tested before the cast, which would otherwise change the
    // value.
    if (!n || *n < 1 || *n > std::numeric_limits<int>::max()) return 1;
    return static_cast<int>(*n);
}

// Only options.parts is moved out here; the prompter, store, wheel router and page installer are
// still read from options below.
AutomationGUI::AutomationGUI(const Json& browser_port, MainWindowOptions options)
    : browser_port_(normalize_window_port(browser_port)), parts_(std::move(options.parts)) {
    setObjectName(QStringLiteral("AutomationGUI"));
    // Closing hides the window without deleting it, so its owner decides how long it lives.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(scaled_size(1200, 800));
    setMinimumSize(scaled_size(960, 640));

    // The update client.
    try {
        if (parts_.create_upgrade_client) parts_.create_upgrade_client(*this);
    } catch (const std::exception& e) {
        // A failing update client does not stop the window: the text is kept and logged once the
        // prompter and store exist.
        upgrade_init_error_ = e.what();
    } catch (...) {
        upgrade_init_error_ = "unknown error";
    }

    // Log, settings table, document store, registries.
    if (options.prompter) {
        // An injected prompter stays with the caller and must outlive the window; otherwise the
        // window owns the one it creates.
        prompter_ = options.prompter;
    } else {
        own_prompter_ = std::make_unique<QtPrompter>(this);
        prompter_ = own_prompter_.get();
    }
    model_.prompter = prompter_;
    model_.log = [this](const std::string& message, LogLevel level) { log(message, level); };
    store_ = std::make_unique<ConfigStore>(model_, *prompter_, options.store);
    // Set before load_config, so the store can already restyle the window while it loads.
    store_->apply_theme = [this] { apply_theme(); };
    router_ = options.wheel_router ? options.wheel_router : &app_wheel_router();
    if (upgrade_init_error_) log("升级模块初始化失败: " + *upgrade_init_error_, LogLevel::Warning);

    if (options.install_settings_pages) options.install_settings_pages(*this, model_);
    // The hooks have to be in place before create_ui, because the panel builders call them without
    // testing them.
    require_settings_page_hooks(model_.hooks);

    create_ui();
    setWindowTitle(q(format_main_window_title(browser_port_)));
    // Shared settings that exist before the first load even where no page binds them yet, so
    // that a saved value is applied, reaches the run and is saved again: the theme choice, the
    // gap between steps and the browser's display mode (a page's own variable is kept).
    model_.get_string_var("theme_name", DEFAULT_THEME_ID);
    model_.get_string_var("step_wait_time", "1");
    model_.get_string_var("browser_display_mode", "normal");

    // Comes after create_ui, so the page variables and select_mode_tab_hook exist when saved
    // values arrive.
    store_->refresh_config_list();
    store_->ensure_default_user_config();
    store_->load_config();
    apply_theme();
    if (parts_.start_log_poll) parts_.start_log_poll(*this);

    const char* no_update = std::getenv("DISABLE_AUTO_UPDATE");
    // Any non-empty value turns the check off, even "0"; an unset or empty variable leaves it on.
    if (!(no_update && *no_update)) {
        // With this as context object, Qt drops the call if the window is destroyed within the
        // three seconds.
        QTimer::singleShot(3000, this, [this] {
            if (parts_.check_updates_on_startup) parts_.check_updates_on_startup(*this);
        });
    }
}

AutomationGUI::~AutomationGUI() {
    // Stopped first, because the timer's handler uses members that are about to be destroyed.
    pointer_poll_.stop();
    if (tech_bg_anim_) tech_bg_anim_->stop();
}

void AutomationGUI::log(const std::string& message, LogLevel level) {
    // The fallback to the diagnostic log drops the level.
    if (parts_.log) parts_.log(*this, message, level);
    else diag::info("[window] " + message);
}

// ---------------------------------------------------------------------------------------------
// Shell

void AutomationGUI::create_ui() {
    // Parents own the widgets created below, so Qt frees the whole tree together with the window.
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header bar with its title row.
    header_bar_ = new QFrame(central);
    header_bar_->setObjectName(QStringLiteral("header_bar"));
    auto* header_layout = new QHBoxLayout(header_bar_);
    header_layout->setContentsMargins(0, 0, 0, 0);
    title_row_ = new QWidget(header_bar_);
    title_row_->setObjectName(QStringLiteral("header_title_row"));
    auto* title_layout = new QHBoxLayout(title_row_);
    title_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->setSpacing(0);
    title_label_ = new QLabel(q(config::APP_DISPLAY_NAME() + "-" + std::string(config::APP_VERSION)), title_row_);
    title_label_->setObjectName(QStringLiteral("header_title"));
    title_label_->setFont(ui_font(14, true));
    title_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_label_->setContentsMargins(scale_px(18), scale_px(10), scale_px(6), scale_px(8));
    subtitle_label_ = new QLabel(QStringLiteral("Smart Listing  ·  端口%1").arg(browser_port_), title_row_);
    subtitle_label_->setObjectName(QStringLiteral("header_subtitle"));
    subtitle_label_->setFont(ui_font(9));
    subtitle_label_->setContentsMargins(0, scale_px(12), 0, scale_px(8));
    title_layout->addWidget(title_label_);
    title_layout->addWidget(subtitle_label_, 0, Qt::AlignBottom);
    title_layout->addStretch(1);
    header_layout->addWidget(title_row_, 1);
    column->addWidget(header_bar_);

    // Accent line.
    accent_line_ = new HeaderScanLine(central);
    accent_line_->set_resting_colour("#05080c");
    column->addWidget(accent_line_);

    // Middle area: the background canvas under the content wrapper.
    middle_ = new QWidget(central);
    middle_->setObjectName(QStringLiteral("middle_area"));
    middle_->setAutoFillBackground(true);
    QPalette pal = middle_->palette();
    // A starting colour only; _sync_tech_background replaces it with the theme's bg.
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#05080c")));
    middle_->setPalette(pal);
    bg_canvas_ = new BackgroundCanvas(middle_);
    bg_canvas_->set_background(QColor(QStringLiteral("#05080c")));
    new FillParentFilter(middle_, bg_canvas_);
    auto* middle_layout = new QVBoxLayout(middle_);
    const int m = scale_px(14);
    middle_layout->setContentsMargins(m, m, m, m);
    content_wrapper_ = new QWidget(middle_);
    content_wrapper_->setObjectName(QStringLiteral("content_wrapper"));
    middle_layout->addWidget(content_wrapper_);
    // The only stretch in the column, so the middle area takes all extra height while the header
    // and accent line keep theirs.
    column->addWidget(middle_, 1);
    QTimer::singleShot(80, this, [this] { _lower_bg_canvas_safe(); });
    // The canvas and the content wrapper are siblings, and the canvas has to stay at the bottom or
    // it would cover the settings. This is done now and once more when the event loop runs.
    _lower_bg_canvas_safe();

    // Settings on the left (weight 2), control panel on the right (weight 1).
    auto* wrapper_layout = new QVBoxLayout(content_wrapper_);
    wrapper_layout->setContentsMargins(0, 0, 0, 0);
    main_container_ = new QSplitter(Qt::Horizontal, content_wrapper_);
    main_container_->setObjectName(QStringLiteral("main_container"));
    // Keeps either pane from being dragged down to zero width.
    main_container_->setChildrenCollapsible(false);
    auto* left = new QWidget(main_container_);
    left->setObjectName(QStringLiteral("config_pane"));
    control_column_ = new QWidget(main_container_);
    control_column_->setObjectName(QStringLiteral("control_column"));
    main_container_->addWidget(left);
    main_container_->addWidget(control_column_);
    main_container_->setStretchFactor(0, 2);
    main_container_->setStretchFactor(1, 1);
    wrapper_layout->addWidget(main_container_);

    // Comes before the control panel, so that the callback building it finds the mode tabs in
    // place.
    create_config_panel(*left);
    if (parts_.create_control_panel) parts_.create_control_panel(*this, *control_column_);
    // 800 to 400 matches the 2:1 stretch factors, which only decide how later size changes are
    // shared out.
    main_container_->setSizes({scale_px(800), scale_px(400)});

    // The pointer drives the animated background while it runs.
    pointer_poll_.setInterval(38);
    connect(&pointer_poll_, &QTimer::timeout, this, [this] {
        // Asking for the global cursor position also works over child widgets, which would
        // otherwise take the mouse events. An unmoved pointer is skipped.
        const QPoint pos = QCursor::pos();
        if (pos != last_pointer_) {
            last_pointer_ = pos;
            _on_global_motion(pos);
        }
    });
}

void AutomationGUI::create_config_panel(QWidget& left_pane) {
    auto* layout = new QVBoxLayout(&left_pane);
    const int m = scale_px(5);
    layout->setContentsMargins(m, m, m, m);
    mode_notebook_ = new QTabWidget(&left_pane);
    mode_notebook_->setObjectName(QStringLiteral("mode_notebook"));
    layout->addWidget(mode_notebook_);
    for (int i = 0; i < 3; ++i) {
        auto* frame = new QWidget(mode_notebook_);
        // window_style_sheet selects the frames by these names, so both places must build them
        // alike. The key is read as a C string and has to end in a null character.
        frame->setObjectName(QStringLiteral("mode_frame_%1").arg(QString::fromUtf8(MODE_KEYS[static_cast<size_t>(i)].data())));
        mode_frames_[i] = frame;
        mode_notebook_->addTab(frame, QString::fromUtf8(kModeTabTitles[i]));
    }
    build_self_operated_panel(*mode_frames_[0], "self");
    build_full_service_panel(*mode_frames_[1], "full");
    build_full_service_panel(*mode_frames_[2], "haituo");
    // Connected only after the tabs are added, because adding the first one already changes the
    // current tab and would log a switch nobody made.
    connect(mode_notebook_, &QTabWidget::currentChanged, this, [this](int) { on_mode_changed(); });

    model_.select_mode_tab_hook = [this](const std::string& key) {
        QWidget* target = mode_frame(key);
        // An unknown key selects the first mode instead of leaving the tab and the mode variable
        // at odds.
        if (!target) target = mode_frames_[0];
        if (mode_notebook_->currentWidget() == target) {
            // Selecting the current tab again emits no signal, so the variable is synced directly.
            // In the other branch currentChanged leads to on_mode_changed, which syncs and logs.
            sync_mode_from_tab();  // the tab stays: nothing changed that the log should tell
        } else {
            mode_notebook_->setCurrentWidget(target);
        }
    };
}

void AutomationGUI::build_self_operated_panel(QWidget& mode_frame, const std::string& mode_key) {
    auto* layout = new QVBoxLayout(&mode_frame);
    const int m = scale_px(5);
    layout->setContentsMargins(m, m, m, m);
    auto* notebook = new TwoRowConfigNotebook(&mode_frame, 5);
    notebook->setObjectName(QStringLiteral("self_mode_notebook"));
    // The layout gets the widget the notebook supplies, while the notebook itself goes to the page
    // hooks and into settings_notebooks_.
    layout->addWidget(notebook->widget());
    self_mode_notebook_ = notebook;
    // An unknown key falls back to slot 0 here, whereas build_full_service_panel stores nothing
    // for one.
    settings_notebooks_[mode_index(mode_key) >= 0 ? mode_index(mode_key) : 0] = notebook;
    SettingsPageHooks& h = model_.hooks;
    // The hooks add their pages to one shared notebook, and mode_key tells them which mode they
    // build for.
    h.create_basic_config_tab(*notebook, mode_key);
    h.create_template_config_tab(*notebook, mode_key);
    h.create_price_config_tab(*notebook, mode_key);
    h.create_other_config_tab(*notebook, mode_key);
    h.create_qualification_config_tab(*notebook, mode_key);
    h.create_choice_semi_hosted_config_tab(*notebook, mode_key);
    h.create_regional_price_config_tab(*notebook, mode_key);
    h.create_image_processing_config_tab(*notebook, mode_key);
    h.create_pop_sku_variants_tab(*notebook, mode_key);
    h.create_advanced_config_tab(*notebook, mode_key);
}

void AutomationGUI::build_full_service_panel(QWidget& mode_frame, const std::string& mode_key) {
    auto* layout = new QVBoxLayout(&mode_frame);
    const int m = scale_px(5);
    layout->setContentsMargins(m, m, m, m);
    auto* notebook = new QTabWidget(&mode_frame);
    // Serves two modes, giving the names full_mode_notebook and haituo_mode_notebook.
    notebook->setObjectName(QString::fromStdString(mode_key + "_mode_notebook"));
    layout->addWidget(notebook);
    const int index = mode_index(mode_key);
    if (index >= 0) settings_notebooks_[index] = notebook;
    SettingsPageHooks& h = model_.hooks;
    // The same hooks as in the self-operated panel, without the choice semi-hosted, regional price
    // and SKU variant pages.
    h.create_basic_config_tab(*notebook, mode_key);
    h.create_template_config_tab(*notebook, mode_key);
    h.create_price_config_tab(*notebook, mode_key);
    h.create_other_config_tab(*notebook, mode_key);
    h.create_qualification_config_tab(*notebook, mode_key);
    h.create_image_processing_config_tab(*notebook, mode_key);
    h.create_advanced_config_tab(*notebook, mode_key);
}

QWidget* AutomationGUI::mode_frame(const std::string& mode_key) const {
    const int i = mode_index(mode_key);
    // Null for an unknown key; select_mode_tab_hook relies on this to fall back to the first
    // frame.
    return i < 0 ? nullptr : mode_frames_[i];
}

QTabWidget* AutomationGUI::settings_notebook(const std::string& mode_key) const {
    const int i = mode_index(mode_key);
    return i < 0 ? nullptr : settings_notebooks_[i];
}

std::string AutomationGUI::sync_mode_from_tab() {
    QWidget* current = mode_notebook_ ? mode_notebook_->currentWidget() : nullptr;
    // Stays the answer when there is no notebook yet or the current tab is none of the mode
    // frames.
    std::string key = "self";
    for (int i = 0; i < 3; ++i) {
        if (current && current == mode_frames_[i]) key = std::string(MODE_KEYS[static_cast<size_t>(i)]);
    }
    // The visible tab is the source of truth: the variable follows it, not the other way round.
    model_.mode_var->set_text(key);
    return key;
}

void AutomationGUI::on_mode_changed() {
    const std::string key = sync_mode_from_tab();
    log("已切换到" + mode_label(key) + "配置", LogLevel::Info);
}

void AutomationGUI::closeEvent(QCloseEvent* event) {
    // The window closes unless the callback returns false. A callback that throws also lets it
    // close, so an error cannot leave the user with a window that refuses to go, and no exception
    // passes into Qt's event handling.
    bool close = true;
    try {
        if (parts_.on_close) close = parts_.on_close(*this);
    } catch (...) {
        close = true;
    }
    if (close) event->accept();
    else event->ignore();
}

// ---------------------------------------------------------------------------------------------
// Theme

QString AutomationGUI::window_style_sheet(const Theme& theme) const {
    const bool transparent = theme_flag(theme, "use_transparentcolor");
    const std::string bg = theme_color(theme, "bg", "#E8E8E8");
    // The panel colour. With bg #101010 and bg_dark #181818 it is #181818, or #101010 when
    // use_transparentcolor is set, so that panels merge with the window. apply_theme derives the
    // same value and has to stay in step.
    const std::string tc = transparent ? bg : theme_color(theme, "bg_dark", bg);
    // Left empty when the theme has no text colour, so that each use below can supply its own
    // default.
    const std::string text = theme_color(theme, "text", "");

    // Fallbacks nest from the inside out: header_bg, then bg_dark, then the literal.
    const std::string header_bg = theme_color(theme, "header_bg", theme_color(theme, "bg_dark", "#111111"));
    const std::string header_fg = theme_color(theme, "header_fg", text.empty() ? "#FFFFFF" : text);
    const std::string header_muted = theme_color(theme, "header_muted", text.empty() ? "#AAAAAA" : text);
    const std::string header_border = theme_color(theme, "header_border", "");

    const std::string sel_bg = theme_color(theme, "tab_selected", tc);
    const std::string unsel_bg = theme_color(theme, "tab_unselected", theme_color(theme, "button_bg", tc));
    const std::string sel_fg = theme_color(theme, "tab_fg_selected", text.empty() ? "#333333" : text);
    const std::string unsel_fg = theme_color(theme, "tab_fg_unselected", text.empty() ? "#555555" : text);

    const QFont f9 = ui_font(9);
    const QFont f9b = ui_font(9, true);
    // Reads pixelSize, which Qt reports as -1 for a font set in points, so ui_font has to set its
    // sizes in pixels.
    auto font_rule = [](const QFont& f) {
        return QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3;")
            .arg(f.family())
            .arg(f.pixelSize())
            .arg(f.bold() ? QStringLiteral("bold") : QStringLiteral("normal"));
    };

    QString s;
    // Order matters in this sheet: of two rules with equal specificity Qt applies the later, so
    // those appended after contrast_style_sheet override it.
    s += QStringLiteral("QMainWindow#AutomationGUI { background-color: %1; }\n").arg(q(bg));
    // The widget styles of the theme.
    s += contrast_style_sheet(theme);
    // Header.
    s += QStringLiteral("QFrame#header_bar { background-color: %1; border: %2; }\n")
             .arg(q(header_bg), header_border.empty() ? QStringLiteral("none")
                                                      : QStringLiteral("1px solid %1").arg(q(header_border)));
    s += QStringLiteral("QWidget#header_title_row { background-color: %1; }\n").arg(q(header_bg));
    s += QStringLiteral("QLabel#header_title { background-color: %1; color: %2; %3 }\n")
             .arg(q(header_bg), q(header_fg), font_rule(ui_font(14, true)));
    s += QStringLiteral("QLabel#header_subtitle { background-color: %1; color: %2; %3 }\n")
             .arg(q(header_bg), q(header_muted), font_rule(f9));
    // Paned window, notebooks and their tabs.
    s += QStringLiteral("QSplitter { background-color: %1; }\n").arg(q(bg));
    s += QStringLiteral("QTabWidget { background-color: %1; }\n").arg(q(bg));
    s += QStringLiteral("QTabWidget::pane { border: none; background-color: %1; }\n").arg(q(tc));
    s += QStringLiteral("QTabBar { background-color: %1; }\n").arg(q(bg));
    // The first arg call fills the two colours together; each later call takes the lowest marker
    // left, so the paddings and the font rule must follow in this order.
    s += QStringLiteral("QTabBar::tab { background-color: %1; color: %2; padding: %3px %4px; margin: 1px 1px 0px 1px; "
                        "border: none; %5 }\n")
             .arg(q(unsel_bg), q(unsel_fg))
             .arg(scale_px(6))
             .arg(scale_px(14))
             .arg(font_rule(f9));
    // Without the 1px margin of the other tabs, the selected one looks slightly larger.
    s += QStringLiteral("QTabBar::tab:selected { background-color: %1; color: %2; margin: 0px; }\n").arg(q(sel_bg), q(sel_fg));
    s += QStringLiteral("QTabBar::tab:hover:!selected { background-color: %1; color: %2; }\n").arg(q(unsel_bg), q(sel_fg));
    // Pages, the content wrapper and the scroll canvases take the panel colour.
    s += QStringLiteral("QWidget#content_wrapper, QWidget#config_pane, QWidget#control_column, QWidget#scroll_page, "
                        "QWidget#scroll_inner, QWidget#two_row_notebook { background-color: %1; }\n")
             .arg(q(tc));
    // Matches only scroll areas whose dynamic property scrollCanvas is set to true.
    s += QStringLiteral("QAbstractScrollArea[scrollCanvas=\"true\"] { background-color: %1; border: none; }\n").arg(q(tc));
    for (int i = 0; i < 3; ++i) {
        s += QStringLiteral("QWidget#mode_frame_%1 { background-color: %2; }\n")
                 .arg(QString::fromUtf8(MODE_KEYS[static_cast<size_t>(i)].data()), q(tc));
    }
    // The start button's style.
    const QString success = QStringLiteral("background-color: %1; color: %2; %3")
                                .arg(q(theme_color(theme, "success_btn_bg", "#2E7D32")),
                                     q(theme_color(theme, "success_btn_fg", "#FFFFFF")), font_rule(f9b));
    // Hover and pressed are listed too, so the button keeps its colours in those states. It needs
    // the ttkStyle property to match.
    s += QStringLiteral("QPushButton[ttkStyle=\"Success.TButton\"], QPushButton[ttkStyle=\"Success.TButton\"]:hover, "
                        "QPushButton[ttkStyle=\"Success.TButton\"]:pressed { %1 }\n")
             .arg(success);
    // Horizontal scales.
    s += QStringLiteral("QSlider { background-color: %1; }\n").arg(q(tc));
    s += QStringLiteral("QSlider::groove:horizontal { background-color: %1; height: %2px; }\n")
             .arg(q(theme_color(theme, "field_bg", "#FFFFFF")))
             .arg(scale_px(4));
    return s;
}

void AutomationGUI::apply_theme() {
    std::string name(DEFAULT_THEME_ID);
    // Without the variable the default theme is used.
    if (auto var = model_.vars.find("theme_name")) name = var->text();
    Theme theme = get_theme_colors(name);
    // Unknown or empty themes and those with a background image are replaced by the default one.
    // The theme_name variable is not changed, so the user's choice is still the one saved.
    if (!theme.is_object() || theme.empty() || theme_flag(theme, "use_bg_image")) {
        theme = get_theme_colors(DEFAULT_THEME_ID);
    }
    // Everything below works with the boosted colours, including applied_theme_ and the theme
    // handed to the log.
    theme = boost_theme_contrast(theme);

    const bool transparent = theme_flag(theme, "use_transparentcolor");
    const std::string bg = theme_color(theme, "bg", "#E8E8E8");
    const std::string tc = transparent ? bg : theme_color(theme, "bg_dark", bg);
    const std::string text = theme_color(theme, "text", "#111111");
    const std::string sel_bg = theme_color(theme, "tab_selected", tc);
    const std::string unsel_bg = theme_color(theme, "tab_unselected", theme_color(theme, "button_bg", tc));

    // Each stage has its own try block, so a failure in the style sheet still lets the check
    // buttons, the log and the background be updated.
    try {
        pick_ttk_theme();
        // The same sheet again would only polish every widget anew.
        const QString sheet = window_style_sheet(theme);
        if (styleSheet() != sheet) setStyleSheet(sheet);
        // The tab colours go to the two-row notebook by a separate call, in addition to the style
        // sheet.
        if (self_mode_notebook_) self_mode_notebook_->apply_tab_theme(unsel_bg, sel_bg);
    } catch (...) {
    }
    try {
        sync_ui_checkbutton_colors(content_wrapper_, tc, text);
    } catch (...) {
    }
    // Stored before the log callback, so applied_theme_ is already current when that runs.
    applied_theme_ = theme;
    try {
        if (parts_.apply_log_theme) parts_.apply_log_theme(*this, theme);
    } catch (...) {
    }
    _sync_tech_background(theme);
}

void AutomationGUI::_sync_tech_background(const Theme& theme) {
    try {
        const std::string mid = theme_color(theme, "bg", "#05080c");
        // Takes header_accent, then primary, then the literal.
        const std::string accent = theme_color(theme, "header_accent", theme_color(theme, "primary", "#22d3ee"));
        if (middle_) {
            QPalette pal = middle_->palette();
            pal.setColor(QPalette::Window, QColor(q(mid)));
            middle_->setPalette(pal);
        }
        if (bg_canvas_) bg_canvas_->set_background(QColor(q(mid)));
        // A theme asking for animation gets the still background when there is no canvas to draw
        // on.
        const bool run = theme_flag(theme, "use_animated_bg") && bg_canvas_;
        if (run) {
            const std::string dim = "#1e3f48";
            // The animator is created by the first animated theme and kept; later themes only
            // change its colours, so attach_resize runs once.
            if (!tech_bg_anim_) {
                TechBgAnimator::Options o;
                o.base_hex = mid;
                o.accent_hex = accent;
                o.dim_hex = dim;
                tech_bg_anim_ = new TechBgAnimator(bg_canvas_, o);
                tech_bg_anim_->attach_resize();
            } else {
                tech_bg_anim_->base = mid;
                tech_bg_anim_->accent = accent;
                tech_bg_anim_->dim = dim;
            }
            // Reached on every application of an animated theme, also while the animation is
            // running, so start() has to cope with repeated calls.
            tech_bg_anim_->start();
            _start_hero_scan(accent, mid);
            pointer_poll_.start();
        } else {
            // The animation is stopped before the canvas is cleared, so no further frame is drawn
            // over the cleared surface.
            if (tech_bg_anim_) tech_bg_anim_->stop();
            _stop_hero_scan();
            pointer_poll_.stop();
            // Set after the scan has stopped, so the line rests in the theme's accent colour.
            if (accent_line_) accent_line_->set_resting_colour(theme_color(theme, "header_accent", "#22d3ee"));
            if (bg_canvas_) bg_canvas_->clear();
        }
    } catch (...) {
    }
    // Lowers the canvas again shortly afterwards, once the event loop has handled the restyling.
    QTimer::singleShot(90, this, [this] { _lower_bg_canvas_safe(); });
}

void AutomationGUI::_start_hero_scan(const std::string& accent, const std::string& base) {
    if (accent_line_) accent_line_->start(accent, base);
}

void AutomationGUI::_stop_hero_scan() {
    if (accent_line_) accent_line_->stop();
}

void AutomationGUI::_on_global_motion(const QPoint& global_pos) {
    // A poll can arrive before any animated theme was applied or after the animation stopped; the
    // position is then dropped.
    if (!tech_bg_anim_ || !tech_bg_anim_->running || !bg_canvas_) return;
    // Translates screen to canvas coordinates: with the canvas origin at (100, 200), a pointer at
    // (150, 260) becomes (50, 60). Outside the canvas the result can be negative or beyond its
    // size.
    tech_bg_anim_->set_pointer(QPointF(global_pos - bg_canvas_->mapToGlobal(QPoint(0, 0))));
}

void AutomationGUI::_lower_bg_canvas_safe() {
    try {
        // Changes only the stacking among the children of middle_, so repeated calls do no harm.
        if (bg_canvas_) bg_canvas_->lower();
    } catch (...) {
    }
}

}  // namespace quorrel::app
