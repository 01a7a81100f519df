// Server records the client cannot read: a file made directly in the
// server's store whose name holds a character XML 1.0 cannot carry, and a
// record whose id is no id. Each is skipped alone with one activity entry;
// the files that come after them still travel both ways, and the client
// goes quiet instead of asking for the same delta again and again.
#include "TwoClientSupport.h"

namespace twoclient {
namespace {

class BadServerRecords : public TwoClientFixture {
protected:
    static bool waitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECS);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The client's next "idle" line after those printed so far.
    void waitNextIdle(Client& client) {
        const std::size_t from = client.lines().size();
        const int at =
            client.waitForLine([](const std::string& l) { return l.compare(0, 5, "idle ") == 0; }, from);
        ASSERT_GE(at, 0) << client.name() << " did not go quiet; log tail:\n" << client.logTail();
    }
    // Lines of the client's log that hold text.
    static std::size_t logCount(Client& client, const std::string& text) {
        const std::string log = readAll(client.dataDir() + "/syncclient.log");
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
};

TEST_F(BadServerRecords, EachFailsAloneAndLaterFilesTravelBothWays) {
    model().write("/alice/first.txt", "first");
    a->start(url());
    a->waitIdle();
    ASSERT_EQ("first", readAll(a->path("first.txt")));

    // Made in the store as another program would; the record of the
    // second carries an id that is no UUID.
    const std::string control = std::string("ctl") + '\x01' + "name.txt";
    writeFile(server().storePath("/alice/" + control), "control");
    model().with([](testsrv::SyncKnobs& k) { k.malformedId.insert("/alice/bad-id.txt"); });
    model().write("/alice/bad-id.txt", "malformed");
    ASSERT_NO_FATAL_FAILURE(waitNextIdle(*a));

    // Later changes of both sides.
    model().write("/alice/later-server.txt", "from the server");
    writeFile(a->path("later-local.txt"), "from here");
    EXPECT_TRUE(waitFor([&] { return readAll(a->path("later-server.txt")) == "from the server"; }))
        << a->logTail();
    EXPECT_TRUE(waitFor([&] { return server().exists("/alice/later-local.txt"); })) << a->logTail();
    ASSERT_NO_FATAL_FAILURE(waitNextIdle(*a));

    // Quiet for good: three more cycles, no delta skips a record again.
    ASSERT_NO_FATAL_FAILURE(waitNextIdle(*a));
    server().clearJournal();
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(waitNextIdle(*a));
    a->stop();
    EXPECT_EQ(0u, uploads()) << requestsTo("/upload");
    EXPECT_EQ(0u, downloads()) << requestsTo("/core/downloadfile");

    EXPECT_EQ(1u, logCount(*a, "Skipped server record not-an-id named \"bad-id.txt\"")) << a->logTail();
    EXPECT_EQ(1u, logCount(*a, "named \"ctl\\x01name.txt\" at \"/alice/ctl\\x01name.txt\"")) << a->logTail();
    EXPECT_EQ(2u, logCount(*a, "Skipped server record")) << a->logTail();
    EXPECT_FALSE(Poco::File(a->path(control)).exists());
    EXPECT_FALSE(Poco::File(a->path("bad-id.txt")).exists());
    EXPECT_EQ("from here", readAll(server().storePath("/alice/later-local.txt")));
    // The server keeps both files: skipping a record deletes nothing.
    EXPECT_TRUE(server().exists("/alice/" + control));
    EXPECT_TRUE(server().exists("/alice/bad-id.txt"));

    // A delete of the odd name on the server (its record carries the same
    // name) is skipped alike, and a new file after it still arrives.
    ASSERT_TRUE(Poco::File(server().storePath("/alice/" + control)).exists());
    Poco::File(server().storePath("/alice/" + control)).remove();
    model().write("/alice/after-delete.txt", "after");
    a->start(url());
    EXPECT_TRUE(waitFor([&] { return readAll(a->path("after-delete.txt")) == "after"; })) << a->logTail();
    ASSERT_NO_FATAL_FAILURE(waitNextIdle(*a));
    a->stop();
    EXPECT_EQ(2u, logCount(*a, "named \"ctl\\x01name.txt\"")) << a->logTail();
}

} // namespace
} // namespace twoclient
