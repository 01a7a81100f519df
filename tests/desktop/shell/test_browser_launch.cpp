// "Open in browser" goes to the command named in "localconfig.xml".
#include "UtilPath.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Checks that a web address and a local path with a blank each reach the recorder as one whole
// line; waiting for the first before opening the second keeps their order fixed.
TEST(BrowserLaunch, EachOpenBecomesALineOfTheRecorder) {
    BrowserRecorder recorder;
    Orvane::Util::launchDefaultBrowser("https://files.example.test/ui/core/index.html?x=1");
    ASSERT_EQ(1u, recorder.waitForLines(1).size());
    Orvane::Util::launchDefaultBrowser("/home/u/Cirvault/report 1.txt");
    EXPECT_EQ((std::vector<std::string>{"https://files.example.test/ui/core/index.html?x=1",
                                        "/home/u/Cirvault/report 1.txt"}),
              recorder.waitForLines(2));
}

} // namespace
