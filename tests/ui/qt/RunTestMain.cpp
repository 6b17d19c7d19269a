#include <gtest/gtest.h>

#include "QtTestEnv.h"

// No QApplication here: RunDesktop makes its own.
int main(int argc, char** argv) {
    qv::test::ScratchFolder scratch;
    qv::test::UseQuietDesktop(scratch);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
