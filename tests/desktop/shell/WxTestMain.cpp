// GoogleTest main for window tests: the tests run inside the toolkit's
// event loop, so windows, timers and modal dialogs behave as in the program.
// Listing the tests needs no display. CTest runs a whole suite in one
// process: a listener keeps its tests apart (TestIsolation.h).
#include "LoopApp.h"
#include "TestIsolation.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    installTestIsolation();
    return runInLoopApp(argc, argv, [] { return RUN_ALL_TESTS(); });
}
