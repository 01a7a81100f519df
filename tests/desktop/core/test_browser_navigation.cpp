// The browser's history of visited folders and the test that decides which
// tree folder leads to a target path.
#include "BrowserHistory.h"
#include "BrowserPathMatch.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

using Paths = std::vector<std::string>;

// With no entry the position is -1 and both steps answer false. Each add() moves the position to
// the entry it appended, so three adds give 2.
TEST(BrowserHistory, BackAndForwardStopAtTheEnds) {
    BrowserHistory h;
    EXPECT_FALSE(h.back());
    EXPECT_FALSE(h.forward());
    EXPECT_EQ(-1, h.position());
    EXPECT_EQ("", h.current());

    h.add("/alice");
    h.add("/alice/Docs");
    h.add("/alice/Docs");  // listed again: appended again
    EXPECT_EQ((Paths{"/alice", "/alice/Docs", "/alice/Docs"}), h.entries());
    EXPECT_EQ(2, h.position());
    EXPECT_FALSE(h.forward());
    EXPECT_EQ(2, h.position());

    EXPECT_TRUE(h.back());
    EXPECT_TRUE(h.back());
    EXPECT_EQ("/alice", h.current());
    // The step back is refused at index 0 and leaves the position there, so a caller may try a
    // step without checking first.
    EXPECT_FALSE(h.back());
    EXPECT_EQ(0, h.position());
    EXPECT_TRUE(h.forward());
    EXPECT_EQ(1, h.position());
}

TEST(BrowserHistory, ANewFolderAfterTwoBacksDropsTheForwardEntries) {
    BrowserHistory h;
    for (const char* p : {"/a", "/a/b", "/a/b/c", "/a/b/c/d"})
        h.add(p);
    ASSERT_TRUE(h.back());
    ASSERT_TRUE(h.back());
    // Four adds stand at 3 and two steps back at 1, so "/a/b" is current. The add drops "/a/b/c"
    // and "/a/b/c/d" and puts "/x" at index 2.
    h.add("/x");
    EXPECT_EQ((Paths{"/a", "/a/b", "/x"}), h.entries());
    EXPECT_EQ(2, h.position());
    EXPECT_FALSE(h.forward());

    h.clear();
    EXPECT_TRUE(h.entries().empty());
    EXPECT_EQ(-1, h.position());
}

TEST(BrowserPathMatch, AFolderLeadsOnlyToItselfAndWhatLiesBelowIt) {
    struct Case {
        const char* folder;
        const char* target;
        bool leads;
    };
    const Case cases[] = {
        {"/alice/Docs", "/alice/Docs", true},
        {"/alice/Docs", "/alice/Docs/x", true},
        {"/alice/Docs", "/alice/Docs2/x", false}, // a plain substring test took this one
        {"/alice/Docs", "/alice/Docs2", false},
        {"/alice/Docs", "/bob/alice/Docs/x", false},
        {"/alice/Docs", "/alice", false},
        {"/alice/Docs", "/alice/Docs/", true},
        {"/", "/alice", true},
        {"", "/alice", false},
        {"/alice", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " -> " + c.target);
        // A shared beginning is not enough: after "/alice/Docs" the target must end or go on with
        // "/", which refuses "/alice/Docs2/x". The folder "/" already ends in its separator and
        // leads to "/alice", while an empty path on either side matches nothing.
        EXPECT_EQ(c.leads, browserPathLeadsTo(c.folder, c.target));
    }
}

} // namespace
