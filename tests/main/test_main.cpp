// Entry point of every test program. GUI suites get a QApplication (offscreen in tests); the
// others a QCoreApplication, so that Qt's plugin loaders (image formats) are set up and torn
// down in order, as in the program itself.
#include <gtest/gtest.h>

#ifdef QUORREL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
