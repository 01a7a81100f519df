// Uploads against the local test server, which rebuilds each uploaded file
// in its store: whole files and slices arrive byte-identical, the request
// line, form and progress texts are as the server and the front ends expect,
// and every failure (refusals, wrong statuses, cancels, files that shrink,
// names that would break the form) is reported as one.
#include "ConnectorHelpers.h"

#include "BandwidthLimiter.h"
#include "ServerFixture.h"
#include "TempDir.h"

#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using Cirvault::CVConnector;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::JournalEntry;
using testsrv::TestServer;

namespace {

// The form's boundary, 42 characters long. It occurs twice in a body, so its length enters the
// fixed 200 bytes that the tests below add to name and content.
const std::string BOUNDARY = "---------------------------248221545120005";

// Makes pseudo-random content over the full byte range, zero bytes and line breaks included. The
// same seed gives the same bytes, and different seeds keep a later upload from passing on the
// content of an earlier one.
std::string bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

// Returns a query parameter's value as it was sent, still percent-encoded, so tests can check the
// encoding itself.
std::string param(const JournalEntry& e, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while ((at = e.query.find(key, at)) != std::string::npos) {
        // A hit counts only at the start of the query or after "&". Searching "size" in
        // "filesize=600000" hits at position 4, after an "e", and is passed over.
        if (at == 0 || e.query[at - 1] == '&') {
            const std::size_t end = e.query.find('&', at);
            return e.query.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
        }
        at += key.size();
    }
    // A text of its own tells a missing parameter from one that was sent with an empty value.
    return "<absent>";
}

// Restores an unlimited upload rate when a test that set a limit ends.
struct UploadLimit {
    // The limiter is one instance shared by the whole process, so a limit left behind would slow
    // the tests that follow. The destructor runs also when a failed ASSERT leaves the test early.
    explicit UploadLimit(int kib) { Cirvault::BandwidthLimiter::getBWLimiterInstance()->initBWLimiter(1, kib, -1); }
    ~UploadLimit() { Cirvault::BandwidthLimiter::getBWLimiterInstance()->setMaxBWLimitForUpload(-1); }
};

// Joins the test server of the base class with a separate local folder for the files to send.
// Tests compare three things: the connector's result, the server's journal of requests and the
// server's store.
class Upload : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        // The base class sets up first, so that the server side is ready before the local folder
        // is made.
        ServerFixture::SetUp();
        m_local = std::make_unique<testsrv::TempDir>("upload");
    }

    // Opens a new session on the server at each call and gives the connector its cookie together
    // with the user cookie, which is what uploads ask for before they send anything.
    CVConnector signedIn() {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(USER)},
                                    {TestServer::USER_COOKIE, USER}}));
    }

    // The server journals a request once it has read all of it, which can be
    // after a client that dropped the connection has returned.
    void waitForRequests(const std::string& path, std::size_t count) {
        // Polls for at most 30000 × 10 ms, or 300 seconds, and then returns without a word.
        // Callers must check the journal's size afterwards, as that is where a timeout shows.
        for (int i = 0; i < 30000 && server().requestCount(path) < count; ++i)
            Poco::Thread::sleep(10);
    }

    std::string localFile(const std::string& name, const std::string& content) {
        return m_local->write(name, content);
    }

    // Progress texts the connector reports, in order.
    std::vector<std::string> m_progress;
    // The callback holds a pointer to the fixture and appends to m_progress. Tests that upload
    // several times with it must clear the list between uploads.
    void recordProgress(CVConnector& connector) {
        connector.registerUploadProgressCallbackFunction([this](const std::string& text) { m_progress.push_back(text); });
    }

    std::unique_ptr<testsrv::TempDir> m_local;
};

TEST_F(Upload, WholeFileArrivesByteIdenticalWithTheExpectedRequest) {
    const std::string content = bytes(600000);
    const std::string path = localFile("report 1.bin", content);
    // A fixed modification time makes the date in the request predictable. The connector sends it
    // in UTC, and the server puts it on the stored file.
    Poco::File(path).setLastModified(Poco::DateTime(2024, 3, 5, 14, 7, 9).timestamp());
    CVConnector connector = signedIn();

    std::string error;
    ASSERT_TRUE(connector.uploadFile("/alice", path, error, "sync", -1, "")) << error;
    EXPECT_EQ("", error);
    EXPECT_EQ(content, server().readFile("/alice/report 1.bin"));
    EXPECT_EQ(Poco::DateTime(2024, 3, 5, 14, 7, 9).timestamp(),
              Poco::File(server().storePath("/alice/report 1.bin")).getLastModified());
    EXPECT_EQ(static_cast<Poco::Int64>(content.size()), connector.getTotalUploadedBytes());

    const auto sent = server().journalFor("/upload");
    ASSERT_EQ(1u, sent.size());
    const JournalEntry& e = sent[0];
    EXPECT_EQ("POST", e.method);
    // A whole upload carries complete=1 and no offset. The path and date are percent-encoded, with
    // a space sent as %20 and a colon as %3A.
    EXPECT_EQ("/upload?appname=sync&path=%2Falice&expandzip=0&date=2024-03-05%2014%3A07%3A09&overwrite=1"
              "&filesize=600000&complete=1",
              e.target);
    EXPECT_EQ("multipart/form-data; boundary=" + BOUNDARY, e.header("Content-Type"));
    // The form around the content takes 116 bytes plus twice the 42-byte boundary, which is 200.
    // The file name "report 1.bin" adds 12, so the length is 600212.
    EXPECT_EQ(std::to_string(200 + 12 + content.size()), e.header("Content-Length"));
    EXPECT_EQ(static_cast<long long>(200 + 12 + content.size()), e.bodySize);
    // The length is announced up front instead of sending the body in HTTP chunks. That promise is
    // what lets the server notice a body that ends early.
    EXPECT_FALSE(e.hasHeader("Transfer-Encoding"));
    // Comparing the full body fixes the line breaks too: a blank line must end the part's header,
    // and the CR LF before the closing boundary isn't part of the file.
    EXPECT_EQ("--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"report 1.bin\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + BOUNDARY + "--\r\n",
              e.body);
    EXPECT_EQ("Tessary", e.header("User-Agent"));
}

TEST_F(Upload, SourcePathNamesTheFileAndEmptyFilesGoToo) {
    CVConnector connector = signedIn();
    std::string error;
    // The local file supplies the bytes, while the last argument supplies the name: "plan.txt",
    // the last part of its path. Nothing may appear under the name "staged.tmp".
    const std::string path = localFile("staged.tmp", "abc");
    ASSERT_TRUE(connector.uploadFile("/alice", path, error, "explorer", -1, "/home/u/docs/plan.txt")) << error;
    EXPECT_EQ("abc", server().readFile("/alice/plan.txt"));
    EXPECT_FALSE(server().exists("/alice/staged.tmp"));
    EXPECT_EQ("explorer", param(server().journalFor("/upload").back(), "appname"));

    const std::string empty = localFile("empty.txt", "");
    ASSERT_TRUE(connector.uploadFile("/alice", empty, error, "sync", -1, "")) << error;
    const JournalEntry e = server().journalFor("/upload").back();
    EXPECT_EQ("209", e.header("Content-Length")); // 200 + "empty.txt"
    EXPECT_EQ("0", param(e, "filesize"));
    // Existence is checked apart from the content, since an empty content on its own wouldn't show
    // that a file was made.
    EXPECT_TRUE(server().exists("/alice/empty.txt"));
    EXPECT_EQ("", server().readFile("/alice/empty.txt"));
}

// Runs slices of 1000 bytes over sizes around the slice limit. An exact multiple gets no empty
// extra slice, while an empty file still needs one request to come into being.
TEST_F(Upload, SlicedUploadsRequestsAndProgress) {
    struct Case {
        std::size_t size;
        std::vector<std::string> offsets;
        std::vector<std::string> completes;
        // A percentage is reported before each slice from the bytes already sent, then 100 at the
        // end, so there is one text more than there are slices. For 2500 bytes that gives 0, 40
        // and 80, then 100. Division cuts off: 1000 of 1001 bytes is 99, not 100.
        std::vector<std::string> percents; // of the progress texts, in order
    } cases[] = {
        {2500, {"0", "1000", "2000"}, {"0", "0", "1"}, {"0", "40", "80", "100"}},
        {1000, {"0"}, {"1"}, {"0", "100"}},
        {1001, {"0", "1000"}, {"0", "1"}, {"0", "99", "100"}},
        {0, {"0"}, {"1"}, {"0", "100"}},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        // Journal and progress texts are cleared for each size, because the checks below compare
        // their full length with the case.
        server().clearJournal();
        m_progress.clear();
        const std::string content = bytes(c.size, ++seed);
        const std::string path = localFile("sliced.bin", content);
        CVConnector connector = signedIn();
        recordProgress(connector);
        Poco::Event cancel;
        std::string error;
        ASSERT_TRUE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", "")) << error;
        EXPECT_EQ(content, server().readFile("/alice/sliced.bin"));
        EXPECT_EQ(static_cast<Poco::Int64>(c.size), connector.getTotalUploadedBytes());

        const auto sent = server().journalFor("/upload");
        ASSERT_EQ(c.offsets.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(c.offsets[i], param(sent[i], "offset"));
            EXPECT_EQ(c.completes[i], param(sent[i], "complete"));
            EXPECT_EQ(std::to_string(c.size), param(sent[i], "filesize"));
            // Each slice is a complete form of its own, so the length announced in its header must
            // match the body the server read.
            EXPECT_EQ(sent[i].bodySize, std::stoll(sent[i].header("Content-Length")));
            EXPECT_EQ(0u, sent[i].query.find("appname=sync&path=%2Falice&expandzip=0&offset="));
        }
        ASSERT_EQ(c.percents.size(), m_progress.size());
        for (std::size_t i = 0; i < m_progress.size(); ++i) {
            // The speed is left out of the comparison because it depends on the run. Only the
            // first and last texts have a fixed one, and they are compared whole below.
            const std::string head = "#RUNNING#NAME:/alice/sliced.bin#PROGRESS:" + c.percents[i] + "#SIZE:" +
                                     std::to_string(c.size) + "#SPEED:";
            EXPECT_EQ(0u, m_progress[i].find(head)) << m_progress[i];
        }
        EXPECT_EQ("#RUNNING#NAME:/alice/sliced.bin#PROGRESS:100#SIZE:" + std::to_string(c.size) + "#SPEED:0",
                  m_progress.back());
        EXPECT_EQ("#RUNNING#NAME:/alice/sliced.bin#PROGRESS:0#SIZE:" + std::to_string(c.size) + "#SPEED:0 Bytes/s",
                  m_progress.front());
        // The map starts with an entry of its own to show that getCurrentUploadList replaces the
        // content instead of adding to it. It must end empty, since a finished upload leaves the
        // list.
        std::map<std::string, Poco::Int32> inProgress{{"stale", 1}};
        connector.getCurrentUploadList(inProgress);
        EXPECT_TRUE(inProgress.empty());
    }
}

TEST_F(Upload, SlicedUploadKeepsItsProgressEntryWhileRunning) {
    const std::string path = localFile("f.bin", bytes(3000));
    CVConnector connector = signedIn();
    std::vector<std::map<std::string, Poco::Int32>> seen;
    // The callback runs inside chunkedUploadFile and asks the same connector for its list, so each
    // snapshot shows the entry as it stands at that moment.
    connector.registerUploadProgressCallbackFunction([&](const std::string&) {
        std::map<std::string, Poco::Int32> list;
        connector.getCurrentUploadList(list); // same thread: the lock is recursive
        seen.push_back(list);
    });
    Poco::Event cancel;
    std::string error;
    // A folder ending in "/" gives no doubled "/" in the name.
    ASSERT_TRUE(connector.chunkedUploadFile("/alice/", path, error, cancel, "sync", 1000, "2020-01-02%2003%3A04%3A05", ""));
    // Three slices of 1000 bytes give four reports. The third comes with 2000 of 3000 bytes sent,
    // which is 66 after cutting off the fraction.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ((std::map<std::string, Poco::Int32>{{"/alice/f.bin", 0}}), seen[0]);
    EXPECT_EQ((std::map<std::string, Poco::Int32>{{"/alice/f.bin", 66}}), seen[2]);
    EXPECT_EQ((std::map<std::string, Poco::Int32>{{"/alice/f.bin", 100}}), seen[3]);
    // A date handed in by the caller is already percent-encoded and must go out unchanged.
    // Encoding it again would turn %20 into %2520 and the server could no longer set the time
    // checked below.
    EXPECT_EQ("2020-01-02%2003%3A04%3A05", param(server().journalFor("/upload").back(), "date"));
    EXPECT_EQ(Poco::DateTime(2020, 1, 2, 3, 4, 5).timestamp(),
              Poco::File(server().storePath("/alice/f.bin")).getLastModified());
}

TEST_F(Upload, CancelBeforeTheStartSendsNothing) {
    const std::string path = localFile("f.bin", bytes(3000));
    CVConnector connector = signedIn();
    recordProgress(connector);
    Poco::Event cancel;
    // The event is set before the call, so the check must come ahead of the first progress text
    // and the first request. The list and the journal both stay empty.
    cancel.set();
    std::string error;
    EXPECT_FALSE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", ""));
    EXPECT_EQ("Canceled by user", error);
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_TRUE(m_progress.empty());
}

TEST_F(Upload, CancelBetweenSlicesStopsButCancelDuringTheLastSliceIsTooLate) {
    const std::string content = bytes(3000);
    const std::string path = localFile("f.bin", content);
    std::string error;

    // Set while slice 2 is about to go: it goes, slice 3 does not.
    {
        CVConnector connector = signedIn();
        // Passing false makes this a manual-reset event: once set it stays set, however often the
        // upload looks at it.
        Poco::Event cancel(false);
        connector.registerUploadProgressCallbackFunction([&](const std::string& text) {
            // 33 is the report after the first 1000 of 3000 bytes, made just before slice 2 goes
            // out. That is why two requests arrive and not one.
            if (text.find("#PROGRESS:33#") != std::string::npos)
                cancel.set();
        });
        EXPECT_FALSE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", ""));
        EXPECT_EQ("Canceled by user", error);
        EXPECT_EQ(2u, server().requestCount("/upload"));
        // The two slices that did arrive must not show up under the file's final name. The
        // progress entry has to go as well, although the upload didn't finish.
        EXPECT_FALSE(server().exists("/alice/f.bin"));
        std::map<std::string, Poco::Int32> inProgress;
        connector.getCurrentUploadList(inProgress);
        EXPECT_TRUE(inProgress.empty());
    }
    // Set once the last slice is on its way: the server takes the whole
    // file, so the upload succeeded.
    {
        server().clearJournal();
        CVConnector connector = signedIn();
        Poco::Event cancel(false);
        connector.registerUploadProgressCallbackFunction([&](const std::string& text) {
            // The reports run 0, 33, 66, 100, so this one follows the report made ahead of the
            // last slice, and there is no further slice that a cancel could stop.
            if (text.find("#PROGRESS:100#") != std::string::npos)
                cancel.set();
        });
        error.clear();
        EXPECT_TRUE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", "")) << error;
        EXPECT_EQ("", error);
        EXPECT_EQ(3u, server().requestCount("/upload"));
        EXPECT_EQ(content, server().readFile("/alice/f.bin"));
    }
}

// Two conditions must both hold. A 500 whose body says "OK" fails on the status, and a 200 without
// the word fails on the body.
TEST_F(Upload, SuccessNeedsA2xxStatusAndTheSuccessWord) {
    struct Case {
        const char* what;
        Fault fault;
        // An error status is reported with its number, reason and body. A 2xx reply without the
        // success word is passed on as the server wrote it, but with line breaks removed, and an
        // empty reply gets a text of its own.
        std::string error;
    } cases[] = {
        {"500 saying OK", Fault::withStatus(500, "OK"), "Failed: HTTP 500 Internal Server Error: OK"},
        {"401", Fault::withStatus(401, "Invalid Credentials"), "Failed: HTTP 401 Unauthorized: Invalid Credentials"},
        {"200 without the word", Fault::withStatus(200, "Line one\r\nLine two"), "Line oneLine two"},
        {"200 empty", Fault::withStatus(200, ""), "Failed: The server gave an empty answer to the upload"},
    };
    const std::string path = localFile("f.bin", bytes(2500));
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server().clearJournal();
        server().setFault("/upload", c.fault);
        // The same fault is tried on the whole and the sliced upload, and both must give the same
        // error text.
        std::string error;
        EXPECT_FALSE(connector.uploadFile("/alice", path, error, "sync", -1, ""));
        EXPECT_EQ(c.error, error);
        Poco::Event cancel;
        error.clear();
        EXPECT_FALSE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", ""));
        EXPECT_EQ(c.error, error);
        // One request comes from the whole upload and one from the first slice. Without the stop,
        // 2500 bytes in slices of 1000 would make four in all.
        EXPECT_EQ(2u, server().requestCount("/upload")); // later slices are not sent
    }
    server().clearFaults();

    // "Succeeded" counts as well as "OK"; a refusal of the real route fails.
    server().setFault("/upload", Fault::withStatus(201, "Upload Succeeded"));
    std::string error;
    EXPECT_TRUE(connector.uploadFile("/alice", path, error, "sync", -1, ""));
    server().clearFaults();
    EXPECT_FALSE(connector.uploadFile("/alice/missing", path, error, "sync", -1, ""));
    EXPECT_EQ("Failed: HTTP 404 Not Found: Failed: folder not found", error);
}

TEST_F(Upload, SuccessWordsCountOnlyAsWholeWordsAndFailedIsAlwaysAFailure) {
    // 2xx replies: the server's own words pass, a word inside another word
    // or a reply that starts with "Failed" does not.
    struct Case {
        const char* body;
        // A success word must stand alone: "TOKEN" and "BOOKED" contain OK, and an underscore
        // counts as part of a word, as in "Succeeded_not". The case matters, so "ok" fails. A
        // leading "Failed" outweighs a success word after it, also behind spaces.
        bool ok;
    } cases[] = {
        {"OK", true},
        {"Succeeded", true},
        {"OK\r\n", true},
        {"Upload Succeeded", true},
        {"File upload: OK.", true},
        {"Failed: TOKEN EXPIRED", false},
        {"TOKEN EXPIRED", false},
        {"Failed: OK", false},
        {"Failed - upload Succeeded partly", false},
        {"  Failed: OK", false},
        {"BOOKED", false},
        {"OKAY", false},
        {"NotSucceeded", false},
        {"Succeeded_not", false},
        {"ok", false},
    };
    const std::string path = localFile("f.bin", bytes(2500));
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The request count at the end covers both uploads of this case: one whole plus three
        // slices make 4 when accepted, one whole plus one slice make 2 when refused.
        server().clearJournal();
        server().setFault("/upload", Fault::withStatus(200, c.body));
        std::string error;
        EXPECT_EQ(c.ok, connector.uploadFile("/alice", path, error, "sync", -1, ""));
        if (!c.ok) {
            // The refusal reaches the caller exactly as sent, leading spaces included, with no
            // status or prefix added for a 200.
            EXPECT_EQ(c.body, error);
        }
        Poco::Event cancel;
        error.clear();
        EXPECT_EQ(c.ok, connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", ""));
        if (!c.ok) {
            EXPECT_EQ(c.body, error);
        }
        // A failed slice ends the upload; accepted ones go on to the last.
        EXPECT_EQ(c.ok ? 4u : 2u, server().requestCount("/upload"));
    }
}

TEST_F(Upload, RefusedBeforeSendingAnything) {
    CVConnector connector = signedIn();
    // Has no cookies at all, so it is turned away before the file or the network is touched.
    CVConnector anonymous(settingsFor(server().baseUrl()), false, "Tessary");
    const std::string good = localFile("good.txt", "x");
    // single and sliced are the expected texts of the two upload forms. They differ for a missing
    // file: the whole upload names the path, the sliced one says that opening failed. A double
    // quote in a name would end the quoted filename in the form's header early, and a line break
    // would end the header line. The last row puts a name below a regular file, so the system
    // answers "Not a directory" and not that the file is missing.
    struct Case {
        const char* what;
        CVConnector* connector;
        std::string path;
        std::string single;
        std::string sliced;
    } cases[] = {
        {"not signed in", &anonymous, good, "Failed: No Authentication to Upload File",
         "Failed: No Authentication to Upload File"},
        {"missing file", &connector, m_local->file("missing.txt"), "Failed: File not found: " + m_local->file("missing.txt"),
         "Failed: Opening File for upload"},
        {"quote in name", &connector, localFile("a\"b.txt", "x"),
         "Failed: The file name contains a double quote or a line break and cannot be uploaded",
         "Failed: The file name contains a double quote or a line break and cannot be uploaded"},
        {"CR in name", &connector, localFile("a\rb.txt", "x"),
         "Failed: The file name contains a double quote or a line break and cannot be uploaded",
         "Failed: The file name contains a double quote or a line break and cannot be uploaded"},
        {"LF in name", &connector, localFile("a\nb.txt", "x"),
         "Failed: The file name contains a double quote or a line break and cannot be uploaded",
         "Failed: The file name contains a double quote or a line break and cannot be uploaded"},
        {"a folder", &connector, m_local->path(), "Failed: Opening File for upload", "Failed: Opening File for upload"},
        // The local file's fault, named as such with the system's reason.
        {"cannot be looked at", &connector, good + "/below.txt",
         CVConnector::CANNOT_READ_TEXT + good + "/below.txt: Not a directory",
         CVConnector::CANNOT_READ_TEXT + good + "/below.txt: Not a directory"},
    };
    // Both upload forms run on each row, and the refusals must come from the connector itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(c.connector->uploadFile("/alice", c.path, error, "sync", -1, ""));
        EXPECT_EQ(c.single, error);
        Poco::Event cancel;
        error.clear();
        EXPECT_FALSE(c.connector->chunkedUploadFile("/alice", c.path, error, cancel, "sync", 1000, "", ""));
        EXPECT_EQ(c.sliced, error);
    }
    // One check after the loop covers all 14 calls: the server saw no request of any kind.
    EXPECT_EQ(0u, server().requestCount());
}

TEST_F(Upload, AFileThatShrinksFailsAtOnceAndNeverArrivesShort) {
    // Sliced: the file loses its tail between two slices.
    {
        // Slices larger than the file stream's own buffer, which would
        // otherwise hold bytes read before the file shrank.
        const std::string path = localFile("shrinking.bin", bytes(300000));
        CVConnector connector = signedIn();
        connector.registerUploadProgressCallbackFunction([&](const std::string& text) {
            // At 33 percent the first 100000 bytes are sent. The cut to 150000 leaves slice 2 with
            // 50000 of the 100000 bytes it has announced.
            if (text.find("#PROGRESS:33#") != std::string::npos)
                Poco::File(path).setSize(150000);
        });
        Poco::Event cancel;
        std::string error;
        // Starts as true, so the check for false below also proves that the upload set it.
        bool networkFault = true;
        EXPECT_FALSE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 100000, "", "", nullptr,
                                                 CVConnector::UploadReadCheck(), nullptr, &networkFault));
        EXPECT_EQ("Failed: The file could not be read whole (it shrank or a read error occurred)", error);
        EXPECT_FALSE(networkFault) << "the file's fault, not the network's";
        // The client gives up in the middle of the body and may return before the server has
        // journalled that request, so the test waits before it reads the journal.
        waitForRequests("/upload", 2);
        const auto sent = server().journalFor("/upload");
        ASSERT_EQ(2u, sent.size());
        // The second body is shorter than its header says. The server can tell from this that the
        // slice is incomplete, and no file appears under the final name.
        EXPECT_LT(sent[1].bodySize, std::stoll(sent[1].header("Content-Length")));
        EXPECT_FALSE(server().exists("/alice/shrinking.bin"));
    }
    // Whole file: it shrinks once the server has begun to take the body.
    {
        server().clearJournal();
        // 32 MiB is meant to be far more than the client can have read and passed on by the time
        // the handler starts, so the cut falls within the transfer.
        const std::size_t size = 32u * 1024u * 1024u;
        const std::string path = localFile("big.bin", bytes(size));
        // This route gets the body as a stream and runs while the client is still sending. It
        // halves the file first and takes the bytes afterwards.
        server().routeStream("/upload", [&](TestServer&, const testsrv::Request&, std::istream& body,
                                            testsrv::Response& response) {
            Poco::File(path).setSize(size / 2);
            std::vector<char> sink(65536);
            // A read that ends short fails but still delivers bytes, which gcount shows. The loop
            // therefore runs once more for them and stops when nothing comes.
            while (body.read(sink.data(), static_cast<std::streamsize>(sink.size())) || body.gcount() > 0) {
            }
            // Even a handler that answers "OK" must not turn the short body into a success. The
            // connector reports what it found when reading the file.
            response.body = "OK";
        });
        CVConnector connector = signedIn();
        std::string error;
        bool networkFault = true;
        EXPECT_FALSE(connector.uploadFile("/alice", path, error, "sync", -1, "", nullptr,
                                          CVConnector::UploadReadCheck(), nullptr, &networkFault));
        EXPECT_EQ("Failed: The file could not be read whole (it shrank or a read error occurred)", error);
        EXPECT_FALSE(networkFault) << "the file's fault, not the network's";
        waitForRequests("/upload", 1);
        const auto sent = server().journalFor("/upload");
        ASSERT_EQ(1u, sent.size());
        EXPECT_LT(sent[0].bodySize, std::stoll(sent[0].header("Content-Length")));
    }
}

TEST_F(Upload, BrokenConnectionIsAFailure) {
    const std::string path = localFile("f.bin", bytes(2500));
    CVConnector connector = signedIn();
    // The server drops the connection without answering. The wording after "Failed: " comes from
    // the network error and can vary, so the checks below compare the prefix alone.
    server().setFault("/upload", Fault::dropped());
    std::string error;
    EXPECT_FALSE(connector.uploadFile("/alice", path, error, "sync", -1, ""));
    EXPECT_EQ(0u, error.find("Failed: ")) << error;
    Poco::Event cancel;
    error.clear();
    EXPECT_FALSE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000, "", ""));
    EXPECT_EQ(0u, error.find("Failed: ")) << error;
}

// A failure of the network (no answer of the server came) is told from
// anything the server answered: the caller tells the user which it was.
TEST_F(Upload, ANetworkFaultIsToldFromAnAnswer) {
    // Nothing listens at this port any more: the connection is refused.
    std::string closedUrl;
    {
        // The server lives in this inner scope only long enough to give its address. Its port is
        // closed afterwards, while the address remains usable for a refused connection.
        TestServer gone;
        closedUrl = gone.baseUrl();
    }
    // closed picks the address where nothing listens, and networkFault is the expected flag. The
    // two dropped rows differ in size: 2500 bytes are sent quickly, so the failure shows while
    // waiting for the answer, while 16 MiB can break during sending. A status of 403 or 500 is an
    // answer and therefore no network fault.
    struct Case {
        const char* what;
        std::size_t size;
        Fault fault;
        bool closed;
        bool networkFault;
    } cases[] = {
        {"connection dropped before any answer", 2500, Fault::dropped(), false, true},
        {"connection dropped while the body is sent", 16u * 1024u * 1024u, Fault::dropped(), false, true},
        {"connection refused", 2500, Fault(), true, true},
        {"refused with 403", 2500, Fault::withStatus(403, "Failed: no write permission"), false, false},
        {"refused with 500", 2500, Fault::withStatus(500, "Failed: try later"), false, false},
        {"200 that says Failed", 2500, Fault::withStatus(200, "Failed: Disk Usage exceeded"), false, false},
        {"accepted", 2500, Fault::withStatus(200, "OK"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = localFile("f.bin", bytes(c.size));
        server().setFault("/upload", c.fault);
        // The connector for the closed port still needs both cookies. Without them it would be
        // refused as not signed in and would never try to connect.
        CVConnector connector =
            c.closed ? CVConnector(settingsFor(closedUrl), false, "Tessary",
                                   cookies({{TestServer::SESSION_COOKIE, "x"}, {TestServer::USER_COOKIE, USER}}))
                     : signedIn();
        std::string error;
        // The flag starts as the opposite of the expected value, so a call that leaves it
        // untouched fails the check. This holds for the accepted upload too, which must set it to
        // false.
        bool networkFault = !c.networkFault;
        connector.uploadFile("/alice", path, error, "sync", -1, "", nullptr, CVConnector::UploadReadCheck(), nullptr,
                             &networkFault);
        EXPECT_EQ(c.networkFault, networkFault) << error;
        Poco::Event cancel;
        // Turned round again before the sliced upload, because the first call has already left the
        // expected value in it.
        networkFault = !c.networkFault;
        connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 1000000, "", "", nullptr,
                                    CVConnector::UploadReadCheck(), nullptr, &networkFault);
        EXPECT_EQ(c.networkFault, networkFault) << error;
        server().clearFaults();
    }
}

TEST_F(Upload, PacedUploadsTakeTheirTimeAndArriveIntact) {
    // 196608 bytes, which is three times the 64 KiB that the limiter grants at a time under the
    // limit set below.
    const std::string content = bytes(3 * 64 * 1024, 3);
    const std::string path = localFile("paced.bin", content);
    CVConnector connector = signedIn();
    UploadLimit limit(64);

    // Each slice is one grant of the limiter: three requests, the last two
    // waiting for a refill each.
    Poco::Stopwatch watch;
    watch.start();
    Poco::Event cancel;
    std::string error;
    // The slice size asked for is 20 MiB, far above the file's size. That three requests go out
    // nevertheless shows that the grant decides how large a slice gets.
    ASSERT_TRUE(connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 20 * 1024 * 1024, "", "")) << error;
    // Poco's stopwatch counts microseconds, hence the division to get seconds.
    const double sliced = static_cast<double>(watch.elapsed()) / 1e6;
    EXPECT_EQ(content, server().readFile("/alice/paced.bin"));
    const auto sent = server().journalFor("/upload");
    ASSERT_EQ(3u, sent.size());
    for (const auto& e : sent)
        EXPECT_EQ(std::to_string(200 + 9 + 64 * 1024), e.header("Content-Length"));
    // The lower bound shows that the upload did wait for the limiter. The upper one is wide, so a
    // slow machine passes but a stuck upload doesn't.
    EXPECT_GE(sliced, 0.9);
    EXPECT_LT(sliced, 10.0);

    // One request fed grant by grant.
    server().clearJournal();
    // The stored file is removed first, so the content check below can't pass on what the sliced
    // upload left.
    Poco::File(server().storePath("/alice/paced.bin")).remove();
    watch.restart();
    ASSERT_TRUE(connector.uploadFile("/alice", path, error, "sync", -1, "")) << error;
    const double single = static_cast<double>(watch.elapsed()) / 1e6;
    EXPECT_EQ(content, server().readFile("/alice/paced.bin"));
    // Unlike the sliced form, a whole upload stays one request under a limit: the waiting happens
    // while its body is being sent.
    EXPECT_EQ(1u, server().requestCount("/upload"));
    EXPECT_GE(single, 0.9);
    EXPECT_LT(single, 10.0);
}

// A file name may be as long as the file system allows (255 bytes): whole
// and sliced uploads of such names arrive, also in a folder whose own name
// is long, and with a name of two-byte characters.
TEST_F(Upload, LongNamesArriveWholeAndSliced) {
    // Together with a 255-byte name this makes a path of well over 450 bytes, while each part
    // stays within the limit for a single name.
    const std::string longFolder(200, 'd');
    server().makeFolder("/alice/" + longFolder);
    std::string twoByte;
    // Adds two bytes per character up to 254, which is 127 characters. The single "x" then brings
    // the name to 255 bytes, a length that two-byte characters alone can't reach.
    while (twoByte.size() < 254)
        twoByte += "\xC3\xA9"; // é
    twoByte += "x";
    struct Case {
        std::string name;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {std::string(96, 'n') + ".txt", "/alice"},
        {std::string(196, 'n') + ".txt", "/alice"},
        {std::string(251, 'n') + ".txt", "/alice"},
        {std::string(251, 'm') + ".txt", "/alice/" + longFolder},
        {twoByte, "/alice"},
    };
    unsigned seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes in " + std::to_string(c.folder.size()));
        // Guards the table itself: 96, 196 and 251 characters plus ".txt" give 100, 200 and 255. A
        // changed row that misses these lengths stops here instead of testing something else.
        ASSERT_TRUE(c.name.size() == 100 || c.name.size() == 200 || c.name.size() == 255) << c.name.size();
        CVConnector connector = signedIn();
        std::string error;

        const std::string whole = bytes(3000, ++seed);
        ASSERT_TRUE(connector.uploadFile(c.folder, localFile(c.name, whole), error, "sync", -1, "")) << error;
        EXPECT_EQ(whole, server().readFile(c.folder + "/" + c.name));

        // Slices find the partial file of the earlier ones again.
        const std::string sliced = bytes(2500, ++seed);
        Poco::Event cancel;
        ASSERT_TRUE(connector.chunkedUploadFile(c.folder, localFile(c.name, sliced), error, cancel, "sync", 1000, "",
                                                ""))
            << error;
        EXPECT_EQ(sliced, server().readFile(c.folder + "/" + c.name));
        EXPECT_EQ(4u, server().journalFor("/upload").size()) << "one whole upload and three slices";
        // Cleared at the end of each case, since the count of four above covers one name only.
        server().clearJournal();
    }
}

} // namespace
