// File versions against the test server's item model: the exact bodies,
// listing, deleting and making a version live, how write replies are judged
// (a refusal is also the last error), the failure texts and the refusal
// without a sign-in.
#include "ItemFixture.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using Cirvault::CVConnector;
using conntest::field;
using conntest::KEPT;
using testsrv::Fault;

namespace {

const std::string FOLDER = "/alice/docs";
const std::string VERSIONED_NAME = "report.txt";
// Constants at namespace scope in one file are initialised from top to bottom, so this one has to
// stay below the two it joins.
const std::string VERSIONED_PATH = FOLDER + "/" + VERSIONED_NAME;
// Bytes of the first version: a NUL and a byte that is no UTF-8.
const std::string V1_BYTES = std::string("first\0bytes", 11) + '\xff';

// Each test starts with one live file that has two older versions. The live bytes are no version
// themselves, so a listing shows two records until a version is made live.
class Versions : public conntest::ItemFixture {
protected:
    // The base fixture is set up first because the lines after it already use its server. The
    // order of the two addVersion calls matters too: the listing test expects v1 as number 1 and
    // v2 as number 2.
    void SetUp() override {
        ItemFixture::SetUp();
        server().writeFile(VERSIONED_PATH, "live bytes");
        v1 = testsrv::addVersion(server(), VERSIONED_PATH, V1_BYTES, "alice");
        v2 = testsrv::addVersion(server(), VERSIONED_PATH, "second bytes", "bob");
    }

    // The ids the server gave the two versions, v1 for the older one. Tests compare against these
    // instead of fixed ids.
    std::string v1, v2;
};

// The folder and the name hold a space and the characters that separate or encode form fields, so
// a value sent without encoding would change the body or split it into other fields.
TEST_F(Versions, BodiesAreExact) {
    const std::string folder = "/alice/my docs";
    const std::string name = "a&b #1+.txt";
    server().writeFile(folder + "/" + name, "x");
    const std::string id = testsrv::addVersion(server(), folder + "/" + name, "old", "alice");
    CVConnector c = signedIn();
    RecordList meta, records;
    std::string error;
    // Every reserved character is escaped by its byte: the slash becomes %2F, the ampersand %26,
    // the hash %23 and the plus %2B. A space becomes %20 and not a plus sign, while the dot stays
    // as it is.
    const std::string file = "filepath=%2Falice%2Fmy%20docs&filename=a%26b%20%231%2B.txt";

    ASSERT_TRUE(c.getVersions(folder, name, meta, records, error)) << error;
    EXPECT_EQ(file, last("/core/getversions").body);
    // Making the version live comes before deleting it, since both calls use the same id. The id
    // outlasts being made live, but after the delete the server would no longer find it.
    ASSERT_TRUE(c.makeFileVersionLive(folder, name, id, error)) << error;
    EXPECT_EQ(file + "&fileid=" + id, last("/core/makeversionlive").body);
    ASSERT_TRUE(c.deleteVersion(folder, name, id, error)) << error;
    EXPECT_EQ(file + "&fileid=" + id, last("/core/deleteversion").body);

    // A version id with reserved characters is encoded like every other value.
    EXPECT_FALSE(c.deleteVersion(folder, name, "7&fileid=8", error));
    EXPECT_EQ(file + "&fileid=7%26fileid%3D8", last("/core/deleteversion").body);
    // The server's text repeats the whole id in decoded form, which shows that it took it as one
    // value and not as version 7 followed by a second fileid field.
    EXPECT_EQ("Version not found: 7&fileid=8", error);
    for (const char* path : {"/core/getversions", "/core/makeversionlive", "/core/deleteversion"})
        EXPECT_EQ("application/x-www-form-urlencoded", last(path).header("Content-Type")) << path;
}

// The steps build on one another: each listing is checked against the state the calls before it
// left on the server, so they cannot be reordered freely.
TEST_F(Versions, ListDeleteAndMakeLive) {
    CVConnector c = signedIn();
    RecordList meta, versions;
    std::string error;

    ASSERT_TRUE(c.getVersions(FOLDER, VERSIONED_NAME, meta, versions, error)) << error;
    // Records come newest first, so v2 leads although it was added second. The field checks below
    // follow the same order.
    EXPECT_EQ((std::vector<std::string>{v2, v1}), field(versions, "fileid"));
    EXPECT_EQ((std::vector<std::string>{"2", "1"}), field(versions, "versionnumber"));
    EXPECT_EQ((std::vector<std::string>{"bob", "alice"}), field(versions, "createdby"));
    // Both versions are 12 bytes long: v1 has 11 with its NUL plus the one byte 0xFF, and "second
    // bytes" has 12 letters and spaces. Cutting v1 at its NUL would give 5.
    EXPECT_EQ((std::vector<std::string>{"12", "12"}), field(versions, "size"));
    EXPECT_EQ(12u, V1_BYTES.size());
    EXPECT_EQ((std::vector<std::string>{VERSIONED_NAME, VERSIONED_NAME}), field(versions, "filename"));
    EXPECT_EQ("2", meta[0]->get("total"));

    ASSERT_TRUE(c.makeFileVersionLive(FOLDER, VERSIONED_NAME, v1, error)) << error;
    EXPECT_EQ(V1_BYTES, server().readFile(VERSIONED_PATH));
    ASSERT_TRUE(c.getVersions(FOLDER, VERSIONED_NAME, meta, versions, error));
    // Three records are the two earlier versions plus the bytes that were just replaced: the
    // version made live stays listed. It is also three and not five, because the call replaces
    // what the vector held from the first listing. The assertion guards the index used below.
    ASSERT_EQ(3u, versions.size());
    // The replaced live bytes are kept as the newest version.
    EXPECT_EQ("10", versions[0]->get("size"));
    // The server keeps a version under /.versions, then the file's path, then the version id. The
    // 10 bytes found there are those SetUp wrote as the live file.
    EXPECT_EQ("live bytes", server().readFile("/.versions" + VERSIONED_PATH + "/" + versions[0]->get("fileid")));

    ASSERT_TRUE(c.deleteVersion(FOLDER, VERSIONED_NAME, v2, error)) << error;
    EXPECT_FALSE(server().exists("/.versions" + VERSIONED_PATH + "/" + v2));
    ASSERT_TRUE(c.getVersions(FOLDER, VERSIONED_NAME, meta, versions, error));
    const std::vector<std::string> ids = field(versions, "fileid");
    // One of the three records is gone, and the search below shows that it was v2 and not another.
    EXPECT_EQ(2u, ids.size());
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), v2));

    // The server's refusal is the caller's error text and the last error.
    c.setLastError("last");
    // The error and the last error both hold other text before the call, so finding the refusal in
    // each proves that both were written.
    error = "earlier";
    EXPECT_FALSE(c.deleteVersion(FOLDER, VERSIONED_NAME, v2, error));
    EXPECT_EQ("Version not found: " + v2, error);
    EXPECT_EQ("Version not found: " + v2, c.getLastError());
    EXPECT_EQ("", c.getLastError());

    // A file without versions lists none.
    server().writeFile("/alice/docs/fresh.txt", "new");
    // The list starts with records in it, so an empty result shows that a successful call clears
    // what was there. A failed call leaves the list alone, as BrokenListingKeepsTheLists checks.
    versions = sentinel();
    ASSERT_TRUE(c.getVersions(FOLDER, "fresh.txt", meta, versions, error));
    EXPECT_TRUE(versions.empty());
    EXPECT_EQ("0", meta[0]->get("total"));

    // Another account's file is refused: no records.
    server().addAccount("bob", "pw");
    server().writeFile("/bob/b.txt", "b");
    // The call still returns true here, so its return value alone does not tell a caller that the
    // file was refused.
    ASSERT_TRUE(c.getVersions("/bob", "b.txt", meta, versions, error));
    EXPECT_TRUE(versions.empty());
}

// Binary mode keeps every byte as stored, and reading through buffer iterators skips no whitespace
// and does not stop at a NUL. A file that cannot be opened reads as an empty string, so a missing
// download fails the comparison with its content.
std::string readLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Versions, DownloadedVersionsAreByteIdentical) {
    // The size is 3,145,745 bytes, an odd number, so a transfer in blocks of any even size ends
    // with a partly filled block. The fixed seed below gives the same bytes on each run.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(15);
    for (char& byte : big)
        byte = static_cast<char>(random());
    const std::string v3 = testsrv::addVersion(server(), VERSIONED_PATH, big, "alice");
    CVConnector c = signedIn();
    testsrv::TempDir local;
    std::string error;

    ASSERT_TRUE(c.downloadVersionedFile(FOLDER, VERSIONED_NAME, v1, local.file("v1"), error)) << error;
    EXPECT_TRUE(readLocal(local.file("v1")) == V1_BYTES);
    ASSERT_TRUE(c.downloadVersionedFile(FOLDER, VERSIONED_NAME, v2, local.file("v2"), error)) << error;
    EXPECT_EQ("second bytes", readLocal(local.file("v2")));
    ASSERT_TRUE(c.downloadVersionedFile(FOLDER, VERSIONED_NAME, v3, local.file("v3"), error)) << error;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(readLocal(local.file("v3")) == big);
    // Index 0 is the first download, the one for v1. The fields travel in the query of the address
    // here, with the same encoding as in the bodies of the other calls.
    EXPECT_EQ("/core/downloadversionedfile?filepath=%2Falice%2Fdocs&filename=report.txt&fileid=" + v1,
              server().journalFor("/core/downloadversionedfile")[0].target);

    // Made live, the version is the file; deleted, it can no longer be had.
    ASSERT_TRUE(c.makeFileVersionLive(FOLDER, VERSIONED_NAME, v3, error)) << error;
    ASSERT_TRUE(c.downloadFile(VERSIONED_PATH, VERSIONED_NAME, local.file("live"), error)) << error;
    EXPECT_TRUE(readLocal(local.file("live")) == big);
    // v2 can be deleted only now, after its own download above, because the next call expects the
    // server to have lost it.
    ASSERT_TRUE(c.deleteVersion(FOLDER, VERSIONED_NAME, v2, error)) << error;
    error.clear();
    EXPECT_FALSE(c.downloadVersionedFile(FOLDER, VERSIONED_NAME, v2, local.file("gone"), error));
    EXPECT_EQ("Failed: Bad HTTP Status for Download File", error);

    // An id with reserved characters cannot add a field of its own.
    EXPECT_FALSE(c.downloadVersionedFile(FOLDER, VERSIONED_NAME, v1 + "&fileid=" + v2, local.file("odd"), error));
    EXPECT_EQ("/core/downloadversionedfile?filepath=%2Falice%2Fdocs&filename=report.txt&fileid=" + v1 +
                  "%26fileid%3D" + v2,
              server().journalFor("/core/downloadversionedfile").back().target);
}

// Each reply row lists the expected return value, error text and last error. A single command
// record decides the result, and a refusal puts its message in both texts. A reply with two
// records, with none or that is not XML fails too, but leaves the last error as it was.
TEST_F(Versions, WriteRepliesAreJudgedByOneCommandRecord) {
    CVConnector c = signedIn();
    judgeReplies(
        c,
        {
            {"/core/deleteversion", [&](std::string& e) { return c.deleteVersion(FOLDER, VERSIONED_NAME, v1, e); },
             "Failed deleteVersion for: " + FOLDER + "/" + VERSIONED_NAME},
            {"/core/makeversionlive", [&](std::string& e) { return c.makeFileVersionLive(FOLDER, VERSIONED_NAME, v1, e); },
             "Failed make live verrsion for: " + FOLDER + "/" + VERSIONED_NAME},
        },
        {
            {"result 1", testsrv::commandXml("x", "1", "done"), true, "earlier", "last"},
            {"result 0", testsrv::commandXml("x", "0", "Version is on hold"), false, "Version is on hold",
             "Version is on hold"},
            {"result 0 without message", testsrv::recordsXml("commands", "command", {{{"result", "0"}}}), false, "",
             ""},
            {"two records", conntest::twoCommands(), false, "Failed: Unexpected response from the server", "last"},
            {"no record", conntest::noCommand(), false, "Failed: Unexpected response from the server", "last"},
            {"not XML", conntest::NOT_XML, false, conntest::CAUGHT, "last"},
        },
        [](const testsrv::LogCapture& log) {
            // The whole reply is logged before it is judged.
            EXPECT_EQ(1u, log.count(" : DATA = ", Poco::Message::PRIO_TRACE));
            // The expected path is whole, although the calls receive folder and name as separate
            // arguments.
            EXPECT_EQ(1u, log.count("[" + VERSIONED_PATH + "] took", Poco::Message::PRIO_INFORMATION));
        });
}

TEST_F(Versions, BrokenListingKeepsTheLists) {
    CVConnector c = signedIn();
    RecordList meta = sentinel(), versions = sentinel();
    std::string error;
    replyWith("/core/getversions", conntest::NOT_XML);
    // The capture has to exist before the call, because caughtText takes the end of the expected
    // error from what was logged.
    testsrv::LogCapture log;
    EXPECT_FALSE(c.getVersions(FOLDER, VERSIONED_NAME, meta, versions, error));
    EXPECT_EQ("Failed getVersions for: " + FOLDER + " " + VERSIONED_NAME + caughtText(log), error);
    EXPECT_EQ(KEPT, field(meta, "name"));
    EXPECT_EQ(KEPT, field(versions, "name"));

    server().setFault("/core/getversions", Fault::dropped());
    EXPECT_FALSE(c.getVersions(FOLDER, VERSIONED_NAME, meta, versions, error));
    // Only the start of the text is compared: what follows depends on how the dropped connection
    // is reported.
    EXPECT_EQ(0u, error.find("Failed getVersions for: " + FOLDER + " " + VERSIONED_NAME)) << error;
    EXPECT_EQ(KEPT, field(versions, "name"));
}

TEST_F(Versions, NotSignedInSendsNothing) {
    CVConnector c = signedOut();
    c.setLastError("earlier");
    RecordList meta = sentinel(), versions = sentinel();
    // The three methods take different arguments, so each call is wrapped in a function that needs
    // only the error string. One loop can then run them all.
    struct Case {
        std::function<bool(std::string&)> call;
        std::string text;
    } cases[] = {
        {[&](std::string& e) { return c.getVersions(FOLDER, VERSIONED_NAME, meta, versions, e); },
         "Failed: No Authentication to get file versions"},
        {[&](std::string& e) { return c.deleteVersion(FOLDER, VERSIONED_NAME, v1, e); },
         "Failed: No Authentication to delete file version"},
        {[&](std::string& e) { return c.makeFileVersionLive(FOLDER, VERSIONED_NAME, v1, e); },
         "Failed: No Authentication to make file version live"},
    };
    for (const auto& k : cases) {
        std::string error = "earlier";
        EXPECT_FALSE(k.call(error));
        EXPECT_EQ(k.text, error);
    }
    // The count covers requests to every path, so zero means that all three calls were refused
    // before anything reached the server.
    EXPECT_EQ(0u, server().requestCount());
    // This refusal goes to the error argument alone. A refusal by the server also sets the last
    // error, as ListDeleteAndMakeLive shows.
    EXPECT_EQ("earlier", c.getLastError());
    EXPECT_EQ(KEPT, field(meta, "name"));
    EXPECT_EQ(KEPT, field(versions, "name"));
}

} // namespace
