// getRange (a byte range into memory) and the simple downloads: a URL of
// the server, the custom login image and a stored file version.
#include "DownloadHelpers.h"
#include "Routes.h"

#include <Poco/Event.h>

#include <vector>

using dltest::DownloadTest;
using dltest::readLocal;

namespace {

// The two constants are passed side by side: getRange sends the full path as filepath and the bare
// name as filename, so the name has to match the last part of the path.
const std::string RANGE_PATH = "/alice/range.bin";
const std::string RANGE_NAME = "range.bin";

} // namespace

// One connector serves every case on purpose. Its byte counter is never reset, so after the four
// cases it must read 50, 10050, 10080 and 10081.
TEST_F(DownloadTest, RangeIntoMemory) {
    const std::string content = put(RANGE_PATH, 10000);
    auto connector = signedIn();
    struct Case {
        Poco::Int64 offset, length;
        // Serves twice: as the trace label and as the exact Range header the server must have
        // received.
        const char* header;
        std::string expected;
    };
    // An HTTP range names its last byte inclusively, so offset 100 and length 50 end at 100 + 50 -
    // 1 = 149. Offset -1 asks for the tail instead: length 30 becomes "bytes=-30", which in a file
    // of 10000 bytes is 9970 to 9999. The last case reads the final byte alone, where an end that
    // is off by one would pass the end of the file.
    const std::vector<Case> cases = {
        {100, 50, "bytes=100-149", content.substr(100, 50)},
        {0, 10000, "bytes=0-9999", content},
        {-1, 30, "bytes=-30", content.substr(10000 - 30)},
        {9999, 1, "bytes=9999-9999", content.substr(9999)},
    };
    Poco::Int64 counted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // Without this the journal would still hold the earlier cases' requests, and the check for
        // exactly one request would fail from the second case on.
        server().clearJournal();
        // Eight '#' bytes follow the room for the range. They must still be there afterwards,
        // which shows that getRange wrote no more than length bytes.
        std::vector<char> memory(static_cast<std::size_t>(c.length) + 8, '#');
        // getRange takes the address of this pointer, but the checks read through memory, so they
        // hold only if the bytes land in this vector and not in a buffer put in its place.
        char* buffer = memory.data();
        std::string error;
        Poco::Event cancel;
        ASSERT_TRUE(connector->getRange(RANGE_PATH, RANGE_NAME, &buffer, error, "sync", &cancel, c.offset, c.length)) << error;
        EXPECT_EQ(c.expected, std::string(memory.data(), static_cast<std::size_t>(c.length)));
        EXPECT_EQ(std::string(8, '#'), std::string(memory.data() + c.length, 8)) << "nothing past length";
        // The sum grows by the bytes asked for, which equal the bytes received because each case
        // here succeeds in full.
        counted += c.length;
        EXPECT_EQ(counted, connector->getTotalDownloadedBytes());
        const auto sent = server().journalFor("/core/downloadfile");
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.header, sent[0].header("Range"));
        // The slashes of filepath are percent-encoded, and the "sync" argument arrives as app.
        EXPECT_EQ("/core/downloadfile?filepath=%2Falice%2Frange.bin&filename=range.bin&app=sync&redirect=1",
                  sent[0].target);
    }
}

// Each case arranges one way to fail and must give false with a known text. The calls after the
// loop cover unusable buffers, cancelling, a null cancel event and a connector without a session.
TEST_F(DownloadTest, RangeFailures) {
    const std::string content = put(RANGE_PATH, 1000);
    auto connector = signedIn();
    // Larger than the whole 1000-byte file, so even a reply that ignores the range would fit into
    // it.
    std::vector<char> memory(4096);
    char* buffer = memory.data();

    struct Case {
        const char* what;
        // Runs just before the call, after faults and routes were put back, so its change applies
        // to this case alone.
        std::function<void()> arrange;
        Poco::Int64 offset, length;
        std::string error; // "" when none is given
    };
    // Two cases end with too few bytes but report it differently. Bytes 990 to 1039 pass the end
    // of the 1000-byte file, and the call fails without a text. A body cut off at 20 of 100 bytes
    // gives "incomplete download".
    const std::vector<Case> cases = {
        // The server sends fewer bytes than asked (the range passes the end).
        {"range past the end", [] {}, 990, 50, ""},
        {"body cut short", [this] { server().setFault("/core/downloadfile", testsrv::Fault::truncated(20)); }, 0,
         100, "Failed: incomplete download"},
        {"whole file for a range",
         [this] {
             // Replaces the download route with one that sends the whole stored file whatever
             // range was asked. Bytes 100 to 999 would all be inside that reply, so only noticing
             // the ignored range makes the call fail.
             server().route("/core/downloadfile",
                            [](testsrv::TestServer& s, const testsrv::Request&, testsrv::Response& r) {
                                r.file = s.storePath(RANGE_PATH);
                            });
         },
         100, 900, "Failed: Server ignored the requested byte range"},
        {"server error", [this] { server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500)); }, 0, 10,
         "Failed: Bad HTTP Status for Download File"},
        {"forbidden", [this] { server().setFault("/core/downloadfile", testsrv::Fault::withStatus(403, "No")); }, 0,
         10, "No"},
        {"dropped", [this] { server().setFault("/core/downloadfile", testsrv::Fault::dropped()); }, 0, 10, "Failed:"},
        {"no length", [] {}, 0, 0, "Failed: Invalid byte range requested"},
        {"negative length", [] {}, 5, -1, "Failed: Invalid byte range requested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing faults does not undo a replaced route, so the download routes are installed
        // again as well. Both must come before arrange, or they would wipe out what it sets up.
        server().clearFaults();
        testsrv::installDownloadRoutes(server());
        c.arrange();
        std::string error;
        Poco::Event cancel;
        EXPECT_FALSE(connector->getRange(RANGE_PATH, RANGE_NAME, &buffer, error, "", &cancel, c.offset, c.length));
        // A bare "Failed:" stands for a prefix, because the rest of the text for a dropped
        // connection is not fixed here. Calling rfind with position 0 can match only at the start,
        // so a result of 0 means "begins with". The other cases compare the full text, including
        // the empty one.
        if (c.error == "Failed:")
            EXPECT_EQ(0u, error.rfind("Failed:", 0)) << error;
        else
            EXPECT_EQ(c.error, error);
    }

    std::string error;
    // Both forms of a missing buffer must be refused: a pointer that is null, and no pointer to it
    // at all. Only the result is checked, not the text.
    char* none = nullptr;
    EXPECT_FALSE(connector->getRange(RANGE_PATH, RANGE_NAME, &none, error, "", nullptr, 0, 10));
    EXPECT_FALSE(connector->getRange(RANGE_PATH, RANGE_NAME, nullptr, error, "", nullptr, 0, 10));

    // Canceled before the body is read.
    Poco::Event cancel;
    // Set before the call, so the event is already signalled when getRange first looks at it. A
    // default Poco::Event resets itself after one successful wait, so the signal can be noticed
    // only once.
    cancel.set();
    // Emptied so that the text checked below can come only from the next call.
    error.clear();
    EXPECT_FALSE(connector->getRange(RANGE_PATH, RANGE_NAME, &buffer, error, "", &cancel, 0, 10));
    EXPECT_EQ("Canceled by user", error);

    // No cancel event at all is fine.
    error.clear();
    ASSERT_TRUE(connector->getRange(RANGE_PATH, RANGE_NAME, &buffer, error, "", nullptr, 10, 10)) << error;
    EXPECT_EQ(content.substr(10, 10), std::string(buffer, 10));

    // Built without the cookies argument, so it has no session, and getRange must refuse although
    // the file and the buffer are fine.
    Cirvault::CVConnector anonymous(conntest::settingsFor(server().baseUrl()), false, "Tessary");
    error.clear();
    EXPECT_FALSE(anonymous.getRange(RANGE_PATH, RANGE_NAME, &buffer, error, "", nullptr, 0, 10));
    EXPECT_EQ("Failed: No Authentication to Download File", error);
}

// The first server answers with a redirect to a second one, and the range must be served from
// there.
TEST_F(DownloadTest, RangeFollowsARedirect) {
    const std::string content = put(RANGE_PATH, 5000);
    testsrv::ServerOptions options;
    // Both servers share one data directory, so the file stored through the first can be read from
    // the second.
    options.dataDir = server().dataDir();
    options.defaultRoutes = false;
    testsrv::TestServer node(options);
    node.route("/core/downloadfile", testsrv::downloadFileHandler(false));
    testsrv::Fault redirect = testsrv::Fault::redirect(node.baseUrl());
    // One redirect is enough, since the followed request goes to node, which has no fault set.
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);

    std::vector<char> memory(100);
    char* buffer = memory.data();
    std::string error;
    ASSERT_TRUE(signedIn()->getRange(RANGE_PATH, RANGE_NAME, &buffer, error, "", nullptr, 4000, 100)) << error;
    EXPECT_EQ(content.substr(4000, 100), std::string(memory.data(), 100));
    const auto atNode = node.journalFor("/core/downloadfile");
    ASSERT_EQ(1u, atNode.size());
    // The range has to be sent again to the new server, or it would answer with the whole file:
    // 4000 + 100 - 1 = 4099.
    EXPECT_EQ("bytes=4000-4099", atNode[0].header("Range"));
    // The session cookie belongs to the first server and must not be passed on to another one.
    EXPECT_FALSE(atNode[0].hasHeader("Cookie"));
}

// ---- Simple downloads ----

TEST_F(DownloadTest, SimpleDownloads) {
    // The three files differ in size, so a download that fetched the wrong one fails the
    // comparison.
    const std::string image = put("/.custom/login.png", 3000, 1);
    const std::string profile = put("/.profile/alice.png", 2000, 2);
    // The store path is the file's own path under /.versions with the version id as last part,
    // matching filepath and fileid in the request below.
    const std::string version = put("/.versions/alice/docs/a.txt/17", 4000, 3);
    auto connector = signedIn();

    std::string error;
    ASSERT_TRUE(connector->getCustomImage(local("login.png"), error)) << error;
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readLocal(local("login.png")) == image);
    auto sent = server().journalFor("/core/getcustomimage");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/core/getcustomimage?type=login", sent[0].target);

    ASSERT_TRUE(connector->downloadToFile(server().baseUrl() + "/core/getprofileimage", local("profile.png"), error))
        << error;
    EXPECT_TRUE(readLocal(local("profile.png")) == profile);
    sent = server().journalFor("/core/getprofileimage");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/core/getprofileimage", sent[0].target) << "the server's path, never the whole URL";

    ASSERT_TRUE(connector->downloadVersionedFile("/alice/docs/a.txt", "a.txt", "17", local("v17"), error)) << error;
    EXPECT_TRUE(readLocal(local("v17")) == version);
    sent = server().journalFor("/core/downloadversionedfile");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/core/downloadversionedfile?filepath=%2Falice%2Fdocs%2Fa.txt&filename=a.txt&fileid=17", sent[0].target);
    EXPECT_EQ("application/x-www-form-urlencoded", sent[0].header("Content-Type"));
    // Only the cookie's name is checked, since the session value differs from run to run.
    EXPECT_NE(std::string::npos, sent[0].header("Cookie").find("orvane-session="));
    // The same string went through all three calls without being cleared, so this also shows that
    // a successful download leaves no text behind.
    EXPECT_TRUE(error.empty()) << error;
}

TEST_F(DownloadTest, SimpleDownloadFailures) {
    put("/alice/docs/a.txt", 10);
    put("/.versions/alice/docs/a.txt/17", 4000);
    using Call = std::function<bool(Cirvault::CVConnector&, std::string&)>;
    // The three downloads take different arguments. Wrapping them in one signature lets both
    // tables below run any of them on any connector.
    const Call image = [this](Cirvault::CVConnector& c, std::string& e) { return c.getCustomImage(local("i"), e); };
    const Call url = [this](Cirvault::CVConnector& c, std::string& e) {
        return c.downloadToFile(server().baseUrl() + "/core/getprofileimage", local("p"), e);
    };
    const Call version = [this](Cirvault::CVConnector& c, std::string& e) {
        return c.downloadVersionedFile("/alice/docs/a.txt", "a.txt", "17", local("v"), e);
    };

    // Not signed in: nothing is sent.
    Cirvault::CVConnector anonymous(conntest::settingsFor(server().baseUrl()), false, "Tessary");
    const std::vector<std::pair<Call, std::string>> notSignedIn = {
        {image, "Failed: No Authentication to get custom image file"},
        {url, "Failed: No Authentication to Download File"},
        {version, "Failed: No Authentication to download file version"},
    };
    for (const auto& c : notSignedIn) {
        std::string error;
        EXPECT_FALSE(c.first(anonymous, error));
        EXPECT_EQ(c.second, error);
    }
    // Counts every request since the server started, so this part has to run before the signed-in
    // cases.
    EXPECT_EQ(0u, server().requestCount());

    // Refused by the server.
    struct Case {
        const char* what;
        Call call;
        std::string path;
        testsrv::Fault fault;
        std::string error;
    };
    // Unlike getRange, which hands on the text of a 403 reply, the versioned download turns it
    // into the general bad status message. A 401 has its own text for each kind of call.
    const std::vector<Case> cases = {
        {"image 401", image, "/core/getcustomimage", testsrv::Fault::withStatus(401),
         "Failed: Got Server Unauthorized Error. No Authentication to get custom image file"},
        {"url 401", url, "/core/getprofileimage", testsrv::Fault::withStatus(401),
         "Failed: Got Server Unauthorized Error. No Authentication to Download File"},
        {"version 401", version, "/core/downloadversionedfile", testsrv::Fault::withStatus(401),
         "Failed: Got Server Unauthorized Error. No Authentication to Download File"},
        {"image 404", image, "/core/getcustomimage", testsrv::Fault::withStatus(404),
         "Failed: Bad HTTP Status for Download File"},
        {"version 403", version, "/core/downloadversionedfile", testsrv::Fault::withStatus(403, "no"),
         "Failed: Bad HTTP Status for Download File"},
        {"url cut short", url, "/core/getprofileimage", testsrv::Fault::truncated(5), "Failed: incomplete download"},
        {"version dropped", version, "/core/downloadversionedfile", testsrv::Fault::dropped(),
         "Failed downloadVersion for: /alice/docs/a.txt/a.txt"},
        {"image dropped", image, "/core/getcustomimage", testsrv::Fault::dropped(), "Failed:"},
    };
    // The files exist, so that each failure below comes from the fault and not from a missing
    // file. The truncated case also needs a body to cut short.
    put("/.custom/login.png", 100);
    put("/.profile/alice.png", 100);
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server().clearFaults();
        server().setFault(c.path, c.fault);
        std::string error;
        EXPECT_FALSE(c.call(*connector, error));
        // Two kinds of entry are compared as prefixes: those ending in a colon and the one for
        // downloadVersion, both for dropped connections whose further text varies. Calling back()
        // needs a non-empty string, so each row must give an error text.
        if (c.error.back() == ':' || c.error.rfind("Failed downloadVersion", 0) == 0)
            EXPECT_EQ(0u, error.rfind(c.error, 0)) << error;
        else
            EXPECT_EQ(c.error, error);
    }
}
