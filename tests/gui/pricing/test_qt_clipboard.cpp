// The program's clipboard for the pricing actions: a call from a worker thread is served by the
// GUI loop (the worker waits), and a call on the GUI thread runs at once.
#include "app/qt_clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorrel;

TEST(QtClipboard, WorkerCallsAreServedByTheGuiLoop) {
    auto clip = app::make_qt_clipboard();
    const std::string sheet = "颜色\t俄罗斯\n红\t12.5";
    std::atomic<bool> done{false};
    std::string read_back;
    std::string error;
    std::thread worker([&] {
        try {
            clip->write_text(sheet);
            read_back = clip->read_text();
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    ASSERT_EQ(error, "");
    EXPECT_EQ(read_back, sheet);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), sheet);

    QGuiApplication::clipboard()->setText("copied by the user");
    EXPECT_EQ(clip->read_text(), "copied by the user");
}
