/*
 * Shows the progress of an update in a small Qt window that changes only when its caller acts. The
 * constructor uses the application object that already exists or creates its own, then builds the
 * window unless its own application ended up offscreen. Without a window, set_status() returns at
 * once and close() has only the application to release. Both may therefore be called whatever
 * shown() answers.
 */
#include "update_worker/worker_ui.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>

namespace quorrel::update_worker {

namespace {

// A variable set to the empty string counts as unset.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

QFont ui_font(int points, bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Noto Sans")});
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// Handles the events pending now and returns; user input is held back, not discarded.
void pump() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

bool UpdateWorkerUI::toolkit_available() {
    // A process can hold only one application object, so an existing one without widget support
    // rules out a window whatever the display variables say.
    if (auto* core = QCoreApplication::instance()) return qobject_cast<QApplication*>(core) != nullptr;
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
}

UpdateWorkerUI::UpdateWorkerUI() {
    if (!QCoreApplication::instance()) {
        // QApplication keeps references to argc and argv, so they are static to outlive the
        // constructor.
        static int argc = 1;
        static char name[] = "Swaplet";
        static char* argv[] = {name, nullptr};
        // A display that cannot be reached must not end the worker: unless a platform was chosen
        // explicitly, fall back to the offscreen platform and then show no window at all. The
        // choice is not left in the environment, which the new program inherits.
        const bool chosen = env_set("QT_QPA_PLATFORM");
        if (!chosen) {
            qputenv("QT_QPA_PLATFORM", env_set("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen");
        }
        own_app_ = std::make_unique<QApplication>(argc, argv);
        if (!chosen) {
            qunsetenv("QT_QPA_PLATFORM");
            // An offscreen platform chosen through the environment does not come here, and its
            // window is still built.
            if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
                own_app_.reset();
                return;
            }
        }
    }

    window_ = new QWidget;
    window_->setWindowTitle(QStringLiteral("正在更新"));
    window_->setFixedSize(420, 160);

    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(20, 18, 20, 10);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("正在安装更新，请勿关闭本窗口…"), window_);
    heading->setFont(ui_font(11, true));
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    layout->addSpacing(8);

    status_ = new QLabel(QStringLiteral("准备中…"), window_);
    status_->setFont(ui_font(9, false));
    status_->setWordWrap(true);
    // 380 is the window's 420 less the two side margins of 20; longer text wraps.
    status_->setFixedWidth(380);
    status_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(status_, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    bar_ = new QProgressBar(window_);
    bar_->setRange(0, 0);  // indeterminate
    bar_->setTextVisible(false);
    bar_->setFixedWidth(360);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        // Half the window's size is taken off the centre: a 1920x1080 screen gives (750, 460).
        window_->move(g.width() / 2 - 210, g.height() / 2 - 80);
    }
    window_->show();
    pump();
}

UpdateWorkerUI::~UpdateWorkerUI() { close(); }

bool UpdateWorkerUI::shown() const { return window_ != nullptr; }

void UpdateWorkerUI::set_status(const std::string& text) {
    if (!status_) return;
    status_->setText(QString::fromStdString(text));
    window_->repaint();
    pump();
}

void UpdateWorkerUI::close() {
    if (window_) {
        bar_->setRange(0, 1);
        window_->close();
        // The label and the bar are children of the window and die with it, hence the cleared
        // pointers, which also make a second close() harmless.
        delete window_;
        window_ = nullptr;
        status_ = nullptr;
        bar_ = nullptr;
        pump();
    }
    // Comes last because widgets must not outlive their application; a borrowed application is not
    // held here and stays.
    own_app_.reset();
}

}  // namespace quorrel::update_worker
