// Names holding a backslash, which the path conversions would turn into a
// separator: a server item of such a name is skipped alone with one escaped
// entry and is never asked for, written or removed under another path, while
// everything beside it arrives and a local change goes up in the same cycle;
// a local item of such a name gets one entry and never goes up. The real
// worker's cycles (scan, server pass, local pass) against the test server.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Orvane::Sync;

namespace {

class BackslashNames : public sendtest::LocalPassFixture {
protected:

    // Entries of any type whose message or path holds text.
    std::size_t entriesHolding(const std::string& text) {
        FSActivityList all;
        m_db->activityCollectionGet(all, -3); // every type but the skipped ones
        m_db->activityCollectionGet(all, FSActivity::TYPE_SKIPPED);
        std::size_t n = 0;
        for (const FSActivityPtr& entry : all)
            n += entry->getMessage().find(text) != std::string::npos ||
                         entry->getFullPath().find(text) != std::string::npos
                     ? 1
                     : 0;
        return n;
    }

    // Requests of a route whose target or body holds text.
    std::size_t requestsHolding(const std::string& route, const std::string& text) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor(route))
            n += (request.target + request.body).find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(BackslashNames, AServerNameIsSkippedAloneAndEverythingBesideItMovesInTheSamePass) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    storeFile("/alice/x\\.txt", "odd");
    for (int i = 1; i <= 5; ++i)
        model().write("/alice/plain" + std::to_string(i) + ".txt", "plain " + std::to_string(i));
    writeText(local("local.txt"), "saved here");
    server().clearJournal();
    testsrv::LogCapture log("Sync");

    cycle(*worker);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ("plain " + std::to_string(i), contentOf(local("plain" + std::to_string(i) + ".txt"))) << i;
    EXPECT_EQ("saved here", server().readFile("/alice/local.txt"));
    EXPECT_EQ((std::vector<std::string>{"local.txt", "plain1.txt", "plain2.txt", "plain3.txt", "plain4.txt",
                                        "plain5.txt"}),
              namesIn(""));
    EXPECT_EQ(5u, downloads());
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice/x\\.txt"));
    // One line (with its entry, which the next applied pass clears as it
    // clears every error entry), the name shown escaped: the backslash doubled.
    const std::string skipped = "Skipped server record " + model().idOf(USER, "/alice/x\\.txt") +
                                " named \"x\\\\.txt\" at \"/alice/x\\\\.txt\"";
    EXPECT_EQ(1u, log.count(skipped)) << log.text();
    EXPECT_EQ("odd", server().readFile("/alice/x\\.txt"));

    // Later passes ask for it no more and report it no more; a delete on the
    // server removes nothing here under another path.
    writeText(local("x/.txt"), "a file of the user's");
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, log.count(skipped));
    model().remove("/alice/x\\.txt");
    cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ("a file of the user's", contentOf(local("x/.txt")));
}

TEST_F(BackslashNames, ALocalNameGetsOneEntryAndNeverGoesUp) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    writeText(local("a\\b.txt"), "backslash");
    writeText(local("a/b.txt"), "the path a separator would make");
    writeText(local("beside.txt"), "beside");
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ("beside", server().readFile("/alice/beside.txt"));
    EXPECT_EQ("the path a separator would make", server().readFile("/alice/a/b.txt"));
    EXPECT_FALSE(server().exists("/alice/a\\b.txt"));
    EXPECT_EQ(0u, requestsHolding("/upload", "a%5Cb")) << "never sent";
    EXPECT_EQ(1u, entriesHolding("a\\b.txt"));
    EXPECT_EQ("backslash", contentOf(local("a\\b.txt")));
}

} // namespace
