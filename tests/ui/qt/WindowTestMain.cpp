/*
 * Runs every test under one QApplication that stays alive when windows close, after a scratch
 * folder and quiet desktop are set up.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "QtTestEnv.h"

int main(int argc, char** argv) {
    qv::test::ScratchFolder scratch;
    qv::test::UseQuietDesktop(scratch);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
