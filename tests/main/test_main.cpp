// Entry point of every test program. GUI suites get a QApplication (offscreen in tests);
// the others a QCoreApplication-free process, so that they start fast.
#include <gtest/gtest.h>

#ifdef QUORREL_TEST_GUI
#include <QApplication>
#else
#include <QImageReader>
#include <QImageWriter>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QUORREL_TEST_GUI
    QApplication app(argc, argv);
#else
    // Qt's image plugins belong to the thread that first loads them. Loaded here, on the main
    // thread, they never belong to a fake server's short-lived worker thread, whose Qt data is
    // gone by the time the plugins are destroyed at exit.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();
#endif
    return RUN_ALL_TESTS();
}
