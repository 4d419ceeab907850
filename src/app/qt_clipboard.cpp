/*
 * Gives the pricing code text access to the system clipboard, running each read or write on the
 * application object's thread whichever thread asks.
 */
#include "app/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>

#include <stdexcept>

namespace quorrel::app {

namespace {

class QtClipboard final : public pricing::Clipboard {
public:
    std::string read_text() override {
        std::string out;
        on_gui([&] { out = QGuiApplication::clipboard()->text().toStdString(); });
        return out;
    }
    void write_text(const std::string& text) override {
        on_gui([&] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
    }

private:
    template <class F>
    static void on_gui(F&& f) {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) throw std::runtime_error("没有图形界面，无法使用系统剪贴板");
        // Runs directly here, since a blocking queued call to the own thread would deadlock.
        if (QThread::currentThread() == app->thread()) {
            f();
            return;
        }
        // Waits until f has finished, which keeps the captured references valid; the GUI thread
        // must be processing events meanwhile.
        if (!QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection))
            throw std::runtime_error("无法在界面线程访问剪贴板");
    }
};

}  // namespace

std::shared_ptr<pricing::Clipboard> make_qt_clipboard() { return std::make_shared<QtClipboard>(); }

}  // namespace quorrel::app
