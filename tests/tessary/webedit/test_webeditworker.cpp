// The web-edit worker against the test server, with a real engine object
// (its stored account is the server's alice) and real edit folders. Passes
// are mostly run by calling doProcessChange directly; ages are made by
// writing "modified" into the past, not by a clock.
#include "common/EventLimit.h"
#include "common/TextFiles.h"
#include "FSWebEditWorker.h"

#include "EngineTestSupport.h"
#include "FileTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FSEvents.h"
#include "FSWorker.h"
#include "LogCapture.h"
#include "RoutesSignIn.h"
#include "TestServer.h"
#include "Variant.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Notification.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using filetest::eventually;

namespace {

const std::int64_t UNITS_PER_SECOND = 10000000;

std::string crcText(const std::string& bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return std::to_string(crc);
}

using testfiles::readText;

void writeText(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::uint64_t utcNow() {
    return static_cast<std::uint64_t>(Poco::Timestamp().utcTime());
}

std::vector<std::string> noticeTexts() {
    std::vector<std::string> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == SHOW_NOTIFICATION) {
            EXPECT_EQ(0, e.value) << e.text;
            out.push_back(e.text);
        }
    }
    return out;
}

int eventCount(int type) {
    int n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == type ? 1 : 0;
    return n;
}

// The file name an upload request carried in its part header.
std::string uploadedName(const testsrv::JournalEntry& entry) {
    const std::string key = "filename=\"";
    const auto at = entry.body.find(key);
    if (at == std::string::npos)
        return std::string();
    const auto end = entry.body.find('"', at + key.size());
    return entry.body.substr(at + key.size(), end - at - key.size());
}

// A notice of no meaning to the worker.
class OtherNotification : public Poco::Notification {};

// One edit folder as launchQuickEdit leaves it, then edited as the case says.
struct Edit {
    std::string name = "Plan.txt";
    std::string serverFolder = "/alice/Docs";
    std::string downloaded = "as downloaded\n";
    std::string content = "as downloaded\n"; // the file now
    std::int64_t ageSeconds = 0;             // of the recorded "modified"
    bool fileMissing = false;
    std::vector<std::string> dropFields;
    bool modifiedAsText = false;
    // The name is a folder holding a file: it exists but gives no checksum.
    bool fileAsFolder = false;
    // The record's checksum is empty, as when it could not be taken at the
    // download.
    bool emptyChecksum = false;
};

class WebEditWorkerTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        m_server->makeFolder("/alice/Docs");
        testfe::clearPostedEvents();
        m_log = std::make_unique<testsrv::LogCapture>("Sync");
        m_engine = construct(true);
        storeAccount();
        webEdit = m_dir.file("data/webedit");
        Poco::File(webEdit).createDirectories();
        worker = std::make_unique<FSWebEditWorker>(m_dir.file("program"), webEdit, m_engine.get());
    }

    void TearDown() override {
        if (worker)
            worker->shutdown();
        worker.reset();
        testfe::setPostHook(nullptr);
        FSWebEditWorker::setQueueWait(0);
        m_engine.reset();
        m_log.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    void storeAccount() {
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        auto set = [&](const std::string& name, const std::string& value) {
            m_engine->m_syncDB->setConfigValue("config", name, value);
        };
        set("url", m_server->baseUrl());
        set("profile", "alice");
        set("loginmode", "0");
        set("SALT", salt);
        set("ENC", encryptAES("secret", salt));
    }

    // Makes the folder under a new random name; answers the name.
    std::string makeEdit(const Edit& edit) {
        const std::string uuid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        Poco::File(webEdit + "/" + uuid).createDirectories();
        fillEdit(uuid, edit);
        return uuid;
    }

    void fillEdit(const std::string& uuid, const Edit& edit) {
        const std::string folder = webEdit + "/" + uuid;
        if (edit.fileAsFolder) {
            Poco::File(folder + "/" + edit.name).createDirectories();
            writeText(folder + "/" + edit.name + "/inside.txt", edit.content);
        } else if (!edit.fileMissing) {
            writeText(folder + "/" + edit.name, edit.content);
        }
        Orvane::Data::VariantRow info;
        info["checksum"] = Orvane::Data::VariantField(edit.emptyChecksum ? std::string() : crcText(edit.downloaded));
        const std::uint64_t modified =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(utcNow()) - edit.ageSeconds * UNITS_PER_SECOND);
        if (edit.modifiedAsText)
            info["modified"] = Orvane::Data::VariantField(std::to_string(modified));
        else
            info["modified"] = Orvane::Data::VariantField(modified);
        info["name"] = Orvane::Data::VariantField(edit.name);
        info["path"] = Orvane::Data::VariantField(edit.serverFolder);
        info["size"] = Orvane::Data::VariantField(static_cast<std::uint64_t>(edit.downloaded.size()));
        for (const std::string& field : edit.dropFields) {
            Orvane::Data::VariantRow kept;
            for (const auto& entry : info.entries())
                if (entry.first != field)
                    kept[entry.first] = entry.second;
            info = kept;
        }
        ASSERT_TRUE(info.write(folder + "/editinfo.xml"));
    }

    // Makes count empty edit folders; answers their names in listing order,
    // so that a test can choose which one a pass meets first or last.
    std::vector<std::string> makeFoldersInListingOrder(int count) {
        for (int i = 0; i < count; ++i)
            Poco::File(webEdit + "/" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString())
                .createDirectories();
        return listing();
    }

    bool folderExists(const std::string& uuid) const { return Poco::File(webEdit + "/" + uuid).exists(); }

    Orvane::Data::VariantRow record(const std::string& uuid) const {
        Orvane::Data::VariantRow info;
        EXPECT_TRUE(info.read(webEdit + "/" + uuid + "/editinfo.xml"));
        return info;
    }

    // The web-edit folder's entries in the order a listing returns them.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        Poco::File(webEdit).list(names);
        return names;
    }

    // Replaces the upload route: each upload is taken in and answered as
    // done, but only once the test lets it go.
    void holdUploads() {
        m_server->routeStream("/upload", [this](testsrv::TestServer&, const testsrv::Request&, std::istream& body,
                                                testsrv::Response& response) {
            std::string sink((std::istreambuf_iterator<char>(body)), std::istreambuf_iterator<char>());
            uploadArrived.set();
            uploadRelease.tryWait(EVENT_LIMIT_MS);
            response.contentType = "text/plain";
            response.body = "Succeeded";
        });
    }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<testsrv::LogCapture> m_log;
    std::unique_ptr<FSAppRunner> m_engine;
    std::string webEdit;
    std::unique_ptr<FSWebEditWorker> worker;
    Poco::Event uploadArrived;
    Poco::Event uploadRelease;
};

// The rule alone: what a pass does with a folder for each state of its file.
TEST(WebEditRule, JudgesEachStateOfTheFile) {
    const std::int64_t now = 140000000000000000LL;
    const std::uint64_t minute = 60ULL * 10000000ULL;
    auto ago = [&](std::uint64_t units) { return static_cast<std::uint64_t>(now) - units; };
    struct Case {
        const char* what;
        WebEditFileState file;
        std::uint64_t modified;
        WebEditAction expected;
    };
    const WebEditFileState same{true, true, "111"};
    const std::vector<Case> cases = {
        {"unchanged, just saved", same, ago(0), WebEditAction::Keep},
        {"unchanged, 25 minutes 59 seconds", same, ago(26 * minute - 10000000), WebEditAction::Keep},
        {"unchanged, 26 minutes", same, ago(26 * minute), WebEditAction::Remove},
        {"unchanged, a day", same, ago(1440 * minute), WebEditAction::Remove},
        {"unchanged, dated an hour ahead", same, static_cast<std::uint64_t>(now) + 60 * minute, WebEditAction::Keep},
        {"unchanged, dated beyond the signed range", same, ~0ULL, WebEditAction::Keep},
        {"changed, recent", {true, true, "222"}, ago(0), WebEditAction::Upload},
        {"changed, a day old", {true, true, "222"}, ago(1440 * minute), WebEditAction::Upload},
        {"unreadable, a day old", {true, false, ""}, ago(1440 * minute), WebEditAction::Keep},
        {"gone, recent", {false, false, ""}, ago(0), WebEditAction::Remove},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(judgeWebEdit("111", c.modified, c.file, now)))
            << c.what;
}

// A changed file goes back into its recorded server folder; the record then
// holds the file's new size, checksum and time, the user is told, and the
// next pass finds nothing to send.
TEST_F(WebEditWorkerTest, ChangedFileIsUploadedAndRecorded) {
    Edit edit;
    edit.content = "edited on the desktop\n";
    edit.ageSeconds = 3600;
    const std::string uuid = makeEdit(edit);
    const std::string local = webEdit + "/" + uuid + "/Plan.txt";

    worker->doProcessChange();

    EXPECT_EQ(edit.content, m_server->readFile("/alice/Docs/Plan.txt"));
    EXPECT_EQ(1u, m_server->requestCount("/upload"));
    EXPECT_EQ(std::vector<std::string>{"Plan.txt saved to cloud"}, noticeTexts());
    ASSERT_TRUE(folderExists(uuid));
    Orvane::Data::VariantRow info = record(uuid);
    EXPECT_EQ(crcText(edit.content), info["checksum"].getString());
    EXPECT_EQ(edit.content.size(), info["size"].getUInt64());
    EXPECT_EQ(static_cast<std::uint64_t>(Poco::File(local).getLastModified().utcTime()), info["modified"].getUInt64());
    EXPECT_EQ("Plan.txt", info["name"].getString());
    EXPECT_EQ("/alice/Docs", info["path"].getString());

    worker->doProcessChange();
    EXPECT_EQ(1u, m_server->requestCount("/upload"));
    EXPECT_TRUE(folderExists(uuid));
}

// One pass over folders in every state: only the unchanged-and-old and the
// vanished are removed; incomplete or odd records keep their folders, and
// nothing is sent for them.
TEST_F(WebEditWorkerTest, RemovesOnlyUnchangedOldOrVanished) {
    struct Case {
        const char* what;
        Edit edit;
        bool removed;
    };
    auto edit = [](std::int64_t ageSeconds, bool changed) {
        Edit e;
        e.ageSeconds = ageSeconds;
        if (changed)
            e.content = "edited\n";
        return e;
    };
    std::vector<Case> cases = {
        {"unchanged, 26 minutes", edit(26 * 60, false), true},
        {"unchanged, 25 minutes 30 seconds", edit(25 * 60 + 30, false), false},
        {"unchanged, dated 10 minutes ahead", edit(-600, false), false},
        {"file gone, an hour", edit(3600, false), true},
        {"file gone, just now", edit(0, false), true},
        {"changed, no size", edit(3600, true), false},
        {"unchanged, no modified", edit(3600, false), false},
        {"unchanged, no checksum", edit(3600, false), false},
        {"changed, no path", edit(3600, true), false},
        {"unchanged, no name", edit(3600, false), false},
        {"unchanged, modified stored as text", edit(3600, false), false},
        {"name leading out of the folder", edit(3600, false), false},
        {"no checksum to be had, none recorded", edit(3600, false), false},
    };
    cases[3].edit.fileMissing = true;
    cases[4].edit.fileMissing = true;
    cases[5].edit.dropFields = {"size"};
    cases[6].edit.dropFields = {"modified"};
    cases[7].edit.dropFields = {"checksum"};
    cases[8].edit.dropFields = {"path"};
    cases[9].edit.dropFields = {"name"};
    cases[10].edit.modifiedAsText = true;
    cases[11].edit.name = "../outside.txt";
    cases[12].edit.fileAsFolder = true;
    cases[12].edit.emptyChecksum = true;

    std::vector<std::string> folders;
    for (const Case& c : cases)
        folders.push_back(makeEdit(c.edit));
    // What the odd name would lead to: it must survive.
    const std::string outside = webEdit + "/outside.txt";
    writeText(outside, cases[11].edit.content);

    worker->doProcessChange();

    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].removed, !folderExists(folders[i])) << cases[i].what;
    EXPECT_TRUE(Poco::File(outside).exists());
    EXPECT_EQ(0u, m_server->requestCount("/upload"));
    EXPECT_EQ(0u, m_server->requestCount("/core/loginguest"));
    EXPECT_TRUE(noticeTexts().empty());
}

// The server refuses the upload: the user is told at every pass, the record
// stays as it was, and the folder stays although its time is long past.
TEST_F(WebEditWorkerTest, RefusedUploadIsToldEveryPassAndKeepsTheFolder) {
    m_server->setFault("/upload", testsrv::Fault::withStatus(500, "Failed: Disk Usage exceeded"));
    Edit edit;
    edit.content = "edited\n";
    edit.ageSeconds = 3600;
    const std::string uuid = makeEdit(edit);

    worker->doProcessChange();
    worker->doProcessChange();

    EXPECT_EQ(2u, m_server->requestCount("/upload"));
    EXPECT_EQ((std::vector<std::string>{"Plan.txt error saving to cloud", "Plan.txt error saving to cloud"}),
              noticeTexts());
    ASSERT_TRUE(folderExists(uuid));
    EXPECT_EQ(edit.content, readText(webEdit + "/" + uuid + "/Plan.txt"));
    EXPECT_EQ(crcText(edit.downloaded), record(uuid)["checksum"].getString());
}

// A record whose name holds a line break or a right-to-left override (left
// by an earlier version): the notices show the name escaped.
TEST_F(WebEditWorkerTest, NoticesShowANameWithControlsEscaped) {
    m_server->setFault("/upload", testsrv::Fault::withStatus(500, "Failed: Disk Usage exceeded"));
    const std::pair<std::string, std::string> cases[] = {
        {"we-rlo\xE2\x80\xAEtxt.exe", "we-rlo\\u202Etxt.exe error saving to cloud"},
        {"we-nl\nFAKELINE 00:00:00 we.txt", "we-nl\\nFAKELINE 00:00:00 we.txt error saving to cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        testfe::clearPostedEvents();
        Edit edit;
        edit.name = c.first;
        edit.content = "edited\n";
        makeEdit(edit);
        worker->doProcessChange();
        EXPECT_EQ(std::vector<std::string>{c.second}, noticeTexts());
        Poco::File(webEdit).remove(true);
        Poco::File(webEdit).createDirectories();
    }
}

// Each changed file gets a sign-in of its own and its upload, in the order
// the folder listing gives.
TEST_F(WebEditWorkerTest, TwoChangedFilesTwoSignInsAndUploadsInListingOrder) {
    Edit a;
    a.name = "A.txt";
    a.content = "edited A\n";
    Edit b;
    b.name = "B.txt";
    b.content = "edited B\n";
    const std::string uuidA = makeEdit(a);
    makeEdit(b);
    std::vector<std::string> expectedNames;
    for (const std::string& entry : listing())
        expectedNames.push_back(entry == uuidA ? "A.txt" : "B.txt");

    worker->doProcessChange();

    EXPECT_EQ(2u, m_server->requestCount("/core/loginguest"));
    std::vector<std::string> sent;
    for (const auto& entry : m_server->journalFor("/upload"))
        sent.push_back(uploadedName(entry));
    EXPECT_EQ(expectedNames, sent);
    EXPECT_EQ((std::vector<std::string>{expectedNames[0] + " saved to cloud", expectedNames[1] + " saved to cloud"}),
              noticeTexts());
    EXPECT_EQ(a.content, m_server->readFile("/alice/Docs/A.txt"));
    EXPECT_EQ(b.content, m_server->readFile("/alice/Docs/B.txt"));
}

// An account that needs a second factor: the desktop is asked for it
// (event 7), nothing is sent and the folder stays.
TEST_F(WebEditWorkerTest, SecondFactorAsksForTheDialog) {
    testsrv::signInState(*m_server).requireSecondFactor("alice", "123456");
    Edit edit;
    edit.content = "edited\n";
    edit.ageSeconds = 3600;
    const std::string uuid = makeEdit(edit);

    worker->doProcessChange();

    EXPECT_EQ(1, eventCount(SHOW_2FA_DIALOG));
    EXPECT_EQ(0u, m_server->requestCount("/upload"));
    EXPECT_TRUE(folderExists(uuid));
    EXPECT_TRUE(noticeTexts().empty());
}

// A file saved while the pass was busy with another folder's upload was
// judged unchanged and old before; it is not removed, and the next pass
// sends it.
TEST_F(WebEditWorkerTest, FileSavedDuringThePassIsNotRemoved) {
    // The pass meets the old unchanged file first, the changed one last.
    const std::vector<std::string> order = makeFoldersInListingOrder(2);
    Edit old;
    old.ageSeconds = 3600;
    Edit changed;
    changed.name = "Other.txt";
    changed.content = "edited\n";
    fillEdit(order[0], old);
    fillEdit(order[1], changed);

    holdUploads();
    std::thread pass([&] { worker->doProcessChange(); });
    ASSERT_TRUE(uploadArrived.tryWait(EVENT_LIMIT_MS));
    writeText(webEdit + "/" + order[0] + "/Plan.txt", "saved meanwhile\n");
    uploadRelease.set();
    pass.join();

    ASSERT_TRUE(folderExists(order[0]));
    EXPECT_EQ("saved meanwhile\n", readText(webEdit + "/" + order[0] + "/Plan.txt"));
    EXPECT_EQ(1u, m_server->requestCount("/upload"));
}

// With the worker running, a save in an edit folder reaches the server
// through the monitor's notice and the pause that follows it.
TEST_F(WebEditWorkerTest, RunningWorkerSendsASaveBack) {
    Edit edit;
    const std::string uuid = makeEdit(edit);
    ASSERT_EQ(1, worker->startup());

    writeText(webEdit + "/" + uuid + "/Plan.txt", "saved in the editor\n");

    EXPECT_TRUE(eventually([&] {
        return m_server->exists("/alice/Docs/Plan.txt") &&
               m_server->readFile("/alice/Docs/Plan.txt") == "saved in the editor\n";
    }));
    EXPECT_TRUE(eventually([&] { return noticeTexts().size() == 1; }));
    EXPECT_EQ(1, worker->shutdown());
    EXPECT_TRUE(m_log->contains("********* Checking WebEDIT Folders *********"));
}

// A stop asked for while a pass uploads the last folder's file: the upload
// completes, and the folders the pass had found removable stay on disk.
TEST_F(WebEditWorkerTest, StopDuringAPassRemovesNothing) {
    // The changed file is the last the pass meets; the others are removable.
    const std::vector<std::string> order = makeFoldersInListingOrder(3);
    Edit old;
    old.ageSeconds = 3600;
    Edit changed;
    changed.content = "edited\n";
    for (std::size_t i = 0; i < order.size(); ++i)
        fillEdit(order[i], i + 1 < order.size() ? old : changed);

    holdUploads();
    ASSERT_EQ(1, worker->startup());
    worker->queue().enqueueNotification(new DirChangeNotification);
    ASSERT_TRUE(uploadArrived.tryWait(EVENT_LIMIT_MS));
    std::thread stopper([&] { worker->shutdown(); });
    ASSERT_TRUE(eventually([&] { return worker->stopRequested(); }));
    uploadRelease.set();
    stopper.join();

    for (const std::string& uuid : order)
        EXPECT_TRUE(folderExists(uuid)) << uuid;
    EXPECT_EQ(crcText(changed.content), record(order.back())["checksum"].getString());
    EXPECT_EQ(std::vector<std::string>{"Plan.txt saved to cloud"}, noticeTexts());
}

// A notice of another type neither starts a pass nor counts as an empty
// wait; a change notice does start one. A folder without a record marks
// each pass in the log.
TEST_F(WebEditWorkerTest, OtherNoticesAreIgnored) {
    Poco::File(webEdit + "/junk").createDirectories();
    const std::string passLine = "Error reading edit info in path : junk";
    FSWebEditWorker::setQueueWait(60000);
    ASSERT_EQ(1, worker->startup());
    ASSERT_TRUE(eventually([&] { return worker->isIdle(); }));

    worker->queue().enqueueNotification(new OtherNotification);
    ASSERT_TRUE(eventually([&] { return worker->queue().size() == 0 && worker->isIdle(); }));
    EXPECT_EQ(0, worker->emptyWaits());
    EXPECT_EQ(0u, m_log->count(passLine));

    worker->queue().enqueueNotification(new DirChangeNotification);
    EXPECT_TRUE(eventually([&] { return m_log->count(passLine) == 1; }));
    EXPECT_EQ(0, worker->emptyWaits());
}

// Without any notice the worker still looks at the folder after its run of
// empty waits (here made short).
TEST_F(WebEditWorkerTest, PeriodicPassWithoutNotices) {
    Edit edit;
    edit.content = "edited before the start\n";
    const std::string uuid = makeEdit(edit);
    FSWebEditWorker::setQueueWait(5);
    ASSERT_EQ(1, worker->startup());

    EXPECT_TRUE(eventually([&] { return m_server->requestCount("/upload") == 1; }));
    EXPECT_TRUE(eventually([&] { return noticeTexts().size() == 1; }));
    EXPECT_EQ(edit.content, m_server->readFile("/alice/Docs/Plan.txt"));
}

// A worker that is stopped without ever being started, and one stopped
// right after its start, both return from shutdown.
TEST_F(WebEditWorkerTest, ShutdownWithoutStartAndRightAfterStart) {
    EXPECT_EQ(1, worker->shutdown());
    auto second = std::make_unique<FSWebEditWorker>(m_dir.file("program"), webEdit, m_engine.get());
    worker.reset();
    ASSERT_EQ(1, second->startup());
    EXPECT_EQ(1, second->shutdown());
    EXPECT_TRUE(m_log->contains("FSMonitorWebEdit Thread exited"));
}

} // namespace
