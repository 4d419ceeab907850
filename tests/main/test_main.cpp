// Entry point of every test program. GUI suites get a QApplication (offscreen in tests);
// the others a QCoreApplication-free process, so that they start fast.
#include <gtest/gtest.h>

#ifdef QUORREL_TEST_GUI
#include <QApplication>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QUORREL_TEST_GUI
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
