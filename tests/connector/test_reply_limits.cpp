// How much of a reply the connector reads: bodies past their limit (announced
// or counted, plain or inflated), one endless field, and exceptions other than
// the library's, all ending as a failed request instead of a partial result
// or an exception in the caller's thread.
#include "ConnectorHelpers.h"

#include "CVConnectorXmlParser.h"
#include "Gzip.h"
#include "GzipBomb.h"
#include "LogCapture.h"
#include "ServerFixture.h"
#include "TempDir.h"

#include <Poco/Event.h>
#include <Poco/InflatingStream.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

using Cirvault::CVConnector;
using Cirvault::CVReply;
using Cirvault::CVRequest;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::TestServer;

namespace {

// The start of the error text for a reply past a limit. The tests search for it in error outputs,
// last errors and log lines.
const std::string TOO_LARGE = "Reply too large";

// Peak resident memory of this process so far, in bytes.
std::uint64_t peakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, hence the factor. The value is a peak and never falls,
    // so the difference between two readings is the growth beyond everything used earlier in the
    // process.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Supplies signed-in connectors and routes with replies of any size, from memory or from a file.
// Each test then checks that a reply past a limit makes the call fail and leaves the reason in the
// connector's last error.
class ReplyLimits : public testsrv::ServerFixture {
protected:
    CVConnector signedIn() {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(USER)},
                                    {TestServer::USER_COOKIE, USER}}));
    }

    // Body and headers are captured by value, because the handler runs later, when the caller's
    // arguments may be gone. A later call for the same path sets the reply of the next case.
    void replyWith(const std::string& path, const std::string& body, testsrv::HeaderList headers = {}) {
        server().route(path, [=](TestServer&, const testsrv::Request&, testsrv::Response& r) {
            r.body = body;
            r.headers = headers;
        });
    }

    // Serves the bytes of a file (streamed from disk, not held in memory).
    void replyWithFile(const std::string& path, const std::string& file) {
        server().route(path, [=](TestServer&, const testsrv::Request&, testsrv::Response& r) { r.file = file; });
    }

    // A few bytes to upload.
    std::string smallFile() {
        const std::string path = m_dir.file("small.txt");
        std::ofstream(path) << "ten bytes!";
        return path;
    }

    // A file of size zero bytes that takes no room on disk.
    std::string sparseFile(Poco::UInt64 size) {
        // The file has to exist before resize_file can extend it. The extended range reads as
        // zeros.
        const std::string path = m_dir.file("sparse.bin");
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
        return path;
    }

    // Holds the helper files. A route stores only the file's path, so the directory has to outlast
    // the requests that read from it.
    testsrv::TempDir m_dir;
};

// ---- Compressed listings that inflate without end ----

TEST_F(ReplyLimits, GzipBombListingFailsWithBoundedMemory) {
    // About 2 MB on the wire, 2 GiB of well-formed XML once inflated: no
    // record in it and no field near its own limit, so only the inflated
    // size can stop it.
    const std::string bomb = testsrv::gzipBomb("<?xml version=\"1.0\"?><entries>",
                                               "<p>" + std::string(65536, ' ') + "</p>", 2ull << 30, "</entries>");
    // The compressed size stays far below the 100 MiB limit, so a check on the bytes received
    // could not stop this reply.
    ASSERT_LT(bomb.size(), 3u << 20);
    replyWith("/core/getfilelist", bomb, {{"Content-Encoding", "gzip"}});

    // The two listing calls use the reply differently, as records or as text, and each has its own
    // expected beginning of the error output.
    struct Case {
        const char* what;
        std::function<bool(CVConnector&, std::string& error)> list;
        std::string error;
    } cases[] = {
        {"records",
         [](CVConnector& c, std::string& error) {
             RecordList entries, meta;
             return c.getFileList("/alice", entries, meta, error, 0, false, false);
         },
         "Trouble retrieving file list."},
        {"text",
         [](CVConnector& c, std::string& error) {
             // Filled beforehand to show that a failed call leaves no partial text in the caller's
             // string.
             std::string text = "kept";
             const bool ok = c.getFileListStr("/alice", text, error, 0, false);
             EXPECT_EQ("kept", text);
             return ok;
         },
         "Failed getFileList: " + TOO_LARGE},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsrv::LogCapture log;
        std::string error;
        const std::uint64_t before = peakMemory();
        EXPECT_FALSE(c.list(connector, error));
        // The limit is 100 MiB of inflated text; the bomb is twenty times that.
        const std::uint64_t grown = peakMemory() - before;
        // 1 GiB lies well above the limit of 100 MiB, leaving room for working memory, and below
        // the 2 GiB that holding the whole text would take.
        EXPECT_LT(grown, 1ull << 30);
        // Position 0 means that the error begins with the expected text; more may follow.
        EXPECT_EQ(0u, error.find(c.error)) << error;
        const std::string lastError = connector.getLastError();
        // Checked for both calls, since the one returning records gives its caller a general
        // sentence and the actual reason appears here.
        EXPECT_NE(std::string::npos, lastError.find(TOO_LARGE)) << lastError;
        // 100 * 1024 * 1024 = 104857600, the limit on the inflated text.
        EXPECT_NE(std::string::npos, lastError.find("104857600 bytes")) << lastError;
        EXPECT_EQ(1u, log.count(TOO_LARGE, Poco::Message::PRIO_ERROR)) << log.text();
    }
}

TEST_F(ReplyLimits, ALargeListingStillPasses) {
    // 50,000 entries with the fields a listing carries: about 20 MB of XML.
    std::vector<testsrv::Fields> records;
    for (int i = 0; i < 50000; ++i) {
        const std::string name = "document-" + std::to_string(i) + ".txt";
        records.push_back({{"name", name},
                           {"fullfilename", "/alice/projects/quarterly-reports/archive/" + name},
                           {"path", "/alice/projects/quarterly-reports/archive"},
                           {"type", "file"},
                           {"size", "12.5 KB"},
                           {"fullsize", "12800"},
                           {"modified", "2024-03-01 10:15:00"},
                           {"modifiedepoch", "1709288100"},
                           {"canupload", "1"},
                           {"candownload", "1"},
                           {"favoritelistid", "none-assigned-to-this-entry"},
                           {"locked", "0"}});
    }
    const std::string xml = testsrv::recordsXml("entries", "entry", records);
    // Guards the test itself: if the fields were cut down, the listing might become too small to
    // show that large replies pass.
    ASSERT_GT(xml.size(), 18u << 20);
    replyWith("/core/getfilelist", testsrv::gzipText(xml), {{"Content-Encoding", "gzip"}});

    CVConnector connector = signedIn();
    RecordList entries, meta;
    std::string error, text;
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, false)) << error;
    ASSERT_EQ(50000u, entries.size());
    // Names count from 0, so the last of 50,000 entries ends in 49999. Finding it at the back
    // shows that the listing was read to its end.
    EXPECT_EQ("document-49999.txt", entries.back()->get("name"));
    ASSERT_TRUE(connector.getFileListStr("/alice", text, error, 0, false)) << error;
    // Compares the full text, so a single byte lost or changed while inflating would fail.
    EXPECT_EQ(xml, text);
}

// ---- One endless field ----

TEST_F(ReplyLimits, OneFieldPastItsLimitFailsTheReply) {
    // Taken from the connector's own constant, so the bodies and the expected message follow if
    // the limit is changed.
    const std::size_t cap = Cirvault::MAX_REPLY_FIELD_BYTES;
    // One byte over the limit must fail and exactly the limit must pass, which pins down the
    // comparison on both sides.
    const std::string huge(cap + 1, 'x');
    const std::string largest(cap, 'x');

    // result states whether the call should succeed; it is true for the reply whose field is
    // exactly at the limit.
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        testsrv::HeaderList headers;
        std::function<bool(CVConnector&)> call;
        bool result;
    } cases[] = {
        {"lock reply", "/core/lock", testsrv::commandXml("lock", "1", huge), {},
         [](CVConnector& c) { return c.lockFile("/alice/a", 0, ""); }, false},
        {"lock reply at the limit", "/core/lock", testsrv::commandXml("lock", "1", largest), {},
         [](CVConnector& c) { return c.lockFile("/alice/a", 0, ""); }, true},
        {"access details", "/core/getaccessdetailsforpath",
         testsrv::recordsXml("permissions", "permission", {{{"read", "1"}, {"note", huge}}}), {},
         [](CVConnector& c) {
             RecordList permissions;
             return c.getAccessDetailsForPath("/alice", permissions);
         },
         false},
        {"compressed listing", "/core/getfilelist",
         testsrv::gzipText(testsrv::recordsXml("entries", "entry", {{{"name", huge}}})),
         {{"Content-Encoding", "gzip"}},
         [](CVConnector& c) {
             RecordList entries, meta;
             std::string error;
             return c.getFileList("/alice", entries, meta, error, 0, false, false);
         },
         false},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        replyWith(c.path, c.body, c.headers);
        // Puts a known text in place, so that a success can be seen to leave the last error alone
        // and a failure to overwrite it.
        connector.setLastError("earlier");
        EXPECT_EQ(c.result, c.call(connector));
        const std::string lastError = connector.getLastError();
        if (c.result) {
            EXPECT_EQ("earlier", lastError);
        } else {
            // The cut to 300 characters keeps the test output readable should the error ever
            // contain the huge field.
            EXPECT_NE(std::string::npos, lastError.find(TOO_LARGE)) << lastError.substr(0, 300);
            EXPECT_NE(std::string::npos, lastError.find(std::to_string(cap) + " bytes")) << lastError.substr(0, 300);
        }
    }
}

// ---- Bodies past the request's limit ----

TEST_F(ReplyLimits, TheRequestLimitIsExactAnnouncedOrCounted) {
    const Poco::UInt64 limit = 1000;
    // The opening and closing tags take 3 + 4 = 7 bytes, so bodyOf(1000) holds 993 letters and is
    // 1000 bytes long. A size below 7 would make the unsigned subtraction wrap around.
    auto bodyOf = [](std::size_t size) { return "<r>" + std::string(size - 7, 'a') + "</r>"; };

    // announced says whether the reply carries a Content-Length. Without it, the connector can
    // notice the excess only by counting what it reads.
    struct Case {
        const char* what;
        std::size_t size;
        bool announced;
        bool result;
        std::string error;
    } cases[] = {
        {"at the limit, announced", 1000, true, true, ""},
        {"at the limit, unannounced", 1000, false, true, ""},
        {"one byte more, unannounced", 1001, false, false, "larger than the 1000 bytes"},
        // Announced too large: refused before the body is read, so a body
        // that never comes does not matter.
        {"one byte more, announced, never sent", 1001, true, false, "announced a reply of 1001 bytes"},
    };
    CVConnector connector(settingsFor(server().baseUrl()), false, "Tessary");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = bodyOf(c.size);
        replyWith("/probe", body);
        // Has to come before the choice below, because the accepted, announced case sets no fault
        // and would otherwise inherit one.
        server().clearFaults();
        if (!c.announced)
            server().setFault("/probe", Fault::withoutContentLength());
        else if (!c.result)
            server().setFault("/probe", Fault::truncated(0));

        CVRequest rq = CVRequest::get("probe", "/probe");
        rq.keepBody = true;
        // Replaces the default limit for this request, which makes a test with bodies of about
        // 1000 bytes possible.
        rq.maxReplyBytes = limit;
        CVReply reply;
        testsrv::LogCapture log;
        EXPECT_EQ(c.result, connector.perform(rq, reply));
        // tooLarge must be set exactly when the request fails here, so callers can tell this
        // failure from others.
        EXPECT_EQ(!c.result, reply.tooLarge);
        if (c.result) {
            EXPECT_EQ(body, reply.body);
        } else {
            EXPECT_NE(std::string::npos, reply.error.find(c.error)) << reply.error;
            // The reply and the connector must report the same text.
            EXPECT_EQ(reply.error, connector.getLastError());
            EXPECT_EQ(1u, log.count("probe : Caught Exception " + TOO_LARGE, Poco::Message::PRIO_ERROR))
                << log.text();
        }
    }
}

TEST_F(ReplyLimits, OrdinaryRepliesAreBoundedByTheDefaultLimit) {
    // Zero bytes, one more than the default limit, streamed from a file that
    // takes no room: read whole, the text replies would take it for their text.
    const std::string file = sparseFile(Cirvault::DEFAULT_MAX_REPLY_BYTES + 1);
    // Lists calls that read their replies in different ways, each of which has to obey the default
    // limit without setting one itself. Server time appears twice, to cover the counted case next
    // to the announced one.
    struct Case {
        const char* what;
        std::string path;
        bool announced;
        std::function<bool(CVConnector&)> call;
    } cases[] = {
        {"server time", Cirvault::ORVANE_SERVERTS, true,
         [](CVConnector& c) {
             std::string ts;
             return c.getServerTs(ts);
         }},
        {"server time, unannounced", Cirvault::ORVANE_SERVERTS, false,
         [](CVConnector& c) {
             std::string ts;
             return c.getServerTs(ts);
         }},
        {"share text", Cirvault::ORVANE_GET_UPLOAD_FORM, true,
         [](CVConnector& c) {
             std::string text;
             return c.getUploadForm("7", text);
         }},
        {"remote commands", Cirvault::ORVANE_GET_RMC_COMMANDS, true,
         [](CVConnector& c) {
             RecordList commands;
             return c.getRmcCommands(commands);
         }},
        {"lock", Cirvault::ORVANE_LOCK_FILE_COMMAND, true,
         [](CVConnector& c) { return c.lockFile("/alice/a", 0, ""); }},
        {"access details", Cirvault::ORVANE_GETACCESSDETAILSFORPATH_COMMAND, true,
         [](CVConnector& c) {
             RecordList permissions;
             return c.getAccessDetailsForPath("/alice", permissions);
         }},
        {"listing", Cirvault::ORVANE_GETFILELIST_COMMAND, true,
         [](CVConnector& c) {
             RecordList entries, meta;
             std::string error;
             return c.getFileList("/alice", entries, meta, error, 0, false, false);
         }},
        {"upload", "/upload", true,
         [this](CVConnector& c) {
             std::string error;
             return c.uploadFile("/alice", smallFile(), error, "", 0, "");
         }},
        {"upload slices", "/upload", true,
         [this](CVConnector& c) {
             std::string error;
             // The event is never set, so cancelling cannot be the reason why this upload fails.
             Poco::Event cancel;
             return c.chunkedUploadFile("/alice", smallFile(), error, cancel, "", 4, "", "");
         }},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        replyWithFile(c.path, file);
        // Removes the fault of the unannounced case, so that the cases after it send their length
        // again.
        server().clearFaults();
        if (!c.announced)
            server().setFault(c.path, Fault::withoutContentLength());
        EXPECT_FALSE(c.call(connector));
        const std::string lastError = connector.getLastError();
        EXPECT_NE(std::string::npos, lastError.find("larger than the 104857600 bytes")) << lastError;
        // The announced size, 104857600 + 1 = 104857601, must appear if the length was sent and
        // must be absent if it was only counted.
        EXPECT_EQ(c.announced, lastError.find("announced a reply of 104857601 bytes") != std::string::npos)
            << lastError;
    }
}

// ---- Exceptions other than the library's ----

TEST_F(ReplyLimits, NoExceptionLeavesARequest) {
    // arm changes an otherwise ordinary request so that it throws at the chosen point. Running out
    // of memory has its own text and class, while the other two exceptions keep their text and are
    // reported under the common class "std::exception".
    struct Case {
        const char* what;
        std::function<void(CVRequest&)> arm;
        std::string error;
        std::string errorClass;
    } cases[] = {
        {"out of memory reading",
         [](CVRequest& rq) { rq.replyReader = [](Poco::Net::HTTPResponse&, std::istream&) { throw std::bad_alloc(); }; },
         "Out of memory while exchanging the request", "std::bad_alloc"},
        {"standard exception reading",
         [](CVRequest& rq) {
             rq.replyReader = [](Poco::Net::HTTPResponse&, std::istream&) { throw std::runtime_error("reader broke"); };
         },
         "reader broke", "std::exception"},
        {"standard exception sending",
         [](CVRequest& rq) {
             // The request starts as a GET; it is turned into a POST so that there is a body to
             // write and the writer is called.
             rq.method = Poco::Net::HTTPRequest::HTTP_POST;
             rq.bodyWriter = [](std::ostream&) { throw std::length_error("writer broke"); };
         },
         "writer broke", "std::exception"},
    };
    // The reply itself is valid, so the thrown exception is what makes the request fail.
    replyWith("/probe", testsrv::commandXml("probe", "1", "ok"));
    CVConnector connector(settingsFor(server().baseUrl()), false, "Tessary");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVRequest rq = CVRequest::get("probe", "/probe");
        rq.exceptionToLastError = true;
        c.arm(rq);
        CVReply reply;
        testsrv::LogCapture log;
        // Starts as true so that the check below passes only if perform returned false; an
        // escaping exception would leave it unchanged.
        bool result = true;
        EXPECT_NO_THROW(result = connector.perform(rq, reply));
        EXPECT_FALSE(result);
        EXPECT_TRUE(reply.failed);
        EXPECT_EQ(c.error, reply.error);
        EXPECT_EQ(c.errorClass, reply.errorClass);
        // The text and class in the reply must also reach the connector, where callers without
        // access to the reply read them.
        EXPECT_EQ(c.error, connector.getLastError());
        EXPECT_EQ(c.errorClass, connector.getLastErrorClass());
        EXPECT_EQ(1u, log.count("probe : Caught Exception " + c.error, Poco::Message::PRIO_ERROR)) << log.text();
    }
}

// ---- The test tool's bomb is what it claims ----

TEST(GzipBomb, InflatesToThePromisedText) {
    // The filling is 5 MiB, or 5242880 bytes, which is not a multiple of the three-letter unit.
    // Whole units therefore need at least 5242881 bytes.
    const std::string bomb = testsrv::gzipBomb("<a>", "xyz", 5u << 20, "</a>");
    std::istringstream compressed(bomb);
    Poco::InflatingInputStream inflated(compressed, Poco::InflatingStreamBuf::STREAM_GZIP);
    std::string text;
    Poco::StreamCopier::copyToString(inflated, text);
    ASSERT_FALSE(inflated.bad());
    // The 7 extra bytes are the opening tag with 3 and the closing tag with 4.
    ASSERT_GE(text.size(), (5u << 20) + 7);
    EXPECT_EQ(0u, text.find("<a>xyzxyz"));
    // The first closing tag found must be the last four characters, so nothing follows it and none
    // occurs earlier.
    EXPECT_EQ(text.size() - 4, text.find("</a>"));
    // Searching from position 3 skips the opening tag. The first character other than x, y or z
    // must then be the start of the closing tag.
    EXPECT_EQ(text.size() - 4, text.find_first_not_of("xyz", 3));
    // Without the tags, the length must divide by 3, so no unit was cut off in the middle.
    EXPECT_EQ(0u, (text.size() - 7) % 3);
    EXPECT_LT(bomb.size(), 64u << 10);
}

} // namespace
