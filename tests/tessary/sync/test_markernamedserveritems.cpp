// Server items named like the sync folder's marker (or its temporary name),
// with the real worker against the test server: such an item is refused with
// everything below it, whether it was there before the first sign-in or
// came later, at the top of the folder or deeper. Nothing of it is fetched,
// placed or recorded, one error entry names the item (not one per file
// below it), the sync folder gets its own marker and goes on syncing, and
// what lies beside it arrives. A rename on the server into such a folder
// leaves the local item where it was; one out of it brings the item down
// as new. Locally, nothing at or below an item of such a name is reported
// as a change of the sync or sent up.
#include "LocalPassTestSupport.h"

#include "CVConnectorXmlParser.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSHeldRecords.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

class MarkerNamedItems : public sendtest::LocalPassFixture {
protected:
    // Every item below the sync folder and the staging folder named like
    // a marker, relative to the sync folder ("cache:" before staged
    // paths), but the markers the engine writes: the files at the sync
    // root and at the top of "My Files".
    std::vector<std::string> strayMarkerNames() {
        std::vector<std::string> out;
        collect(m_syncDir->path(), "", out);
        if (Poco::File(m_dataDir->path() + "/.cache").exists())
            collect(m_dataDir->path() + "/.cache", "cache:", out);
        return out;
    }

    // The error entries whose message holds text.
    std::size_t entriesHolding(const std::string& text) {
        std::size_t n = 0;
        for (const FSActivityPtr& entry : errors())
            n += entry->getMessage().find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // Every error entry's message, one a line, for a failure's message.
    std::string allErrors() {
        std::string out;
        for (const FSActivityPtr& entry : errors())
            out += entry->getMessage() + "\n";
        return out;
    }

    // Requests for a download whose target or body holds text.
    std::size_t downloadsOf(const std::string& text) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/core/downloadfile"))
            n += (request.target + request.body).find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::size_t heldNotices() {
        std::size_t n = 0;
        for (const std::string& notice : notices())
            n += notice.compare(0, std::strlen(FOLDER_HELD_NOTICE), FOLDER_HELD_NOTICE) == 0 ? 1 : 0;
        return n;
    }

    // The marker of "My Files" is a file the engine wrote, holding an id.
    void expectOwnMarker() {
        FolderMarker marker;
        std::string error;
        EXPECT_EQ(MarkerRead::Read, readFolderMarker(local(""), marker, error)) << error;
        EXPECT_FALSE(marker.id.empty());
        EXPECT_EQ("/alice", marker.serverFolder);
    }

private:
    static void collect(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            const std::string relative = prefix + it.name();
            const bool isDirectory = Poco::File(it.path()).isDirectory() && !Poco::File(it.path()).isLink();
            const bool engineMarker = it.name() == FOLDER_MARKER_NAME && !isDirectory &&
                                      (relative == FOLDER_MARKER_NAME ||
                                       relative == std::string("My Files/") + FOLDER_MARKER_NAME);
            if (isFolderMarkerName(it.name()) && !engineMarker)
                out.push_back(relative);
            if (isDirectory)
                collect(it.path().toString(), relative + "/", out);
        }
    }
};

struct MarkerFolderPlace {
    const char* what;
    // The name of the server folder: the marker's or its temporary name.
    std::string name;
    // The folder below /alice it lies in ("" for /alice itself).
    std::string parent;
    // Made on the server before the first sign-in, or after the first pass.
    bool beforeFirstSync;
};

std::ostream& operator<<(std::ostream& out, const MarkerFolderPlace& p) { return out << p.what; }

class MarkerNamedServerFolder : public MarkerNamedItems, public ::testing::WithParamInterface<MarkerFolderPlace> {};

TEST_P(MarkerNamedServerFolder, NothingOfItComesDownAndTheFolderKeepsSyncing) {
    const MarkerFolderPlace& c = GetParam();
    ASSERT_TRUE(isFolderMarkerName(c.name)) << c.name;
    const std::string above = c.parent.empty() ? std::string() : c.parent + "/";
    const std::string item = "/alice/" + above + c.name;
    model().write("/alice/" + above + "beside.txt", "beside it");
    const auto makeTree = [&] {
        model().write(item + "/a.txt", "below it");
        model().write(item + "/sub/b.txt", "deeper below it");
    };
    testsrv::LogCapture log("Sync");
    if (c.beforeFirstSync)
        makeTree();
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    if (!c.beforeFirstSync) {
        makeTree();
        ASSERT_TRUE(worker->doSyncFromServer());
    }

    // The pass that met the folder: one entry and one log line for it, none
    // for what lies below it.
    EXPECT_EQ(1u, errors().size()) << allErrors();
    EXPECT_EQ(1u, entriesHolding("\"" + item + "\" with everything below it")) << allErrors();
    EXPECT_EQ(1u, log.count("\"" + item + "\" with everything below it")) << log.text();
    EXPECT_EQ(0u, log.count(item + "/")) << log.text();
    EXPECT_EQ("beside it", contentOf(local(above + "beside.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));

    // Whole cycles (scan, server pass, local pass) change nothing of it.
    cycle(*worker);
    cycle(*worker);
    model().write("/alice/later.txt", "added afterwards");
    model().write(item + "/later-below.txt", "added below afterwards");
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(1u, errors().size()) << allErrors();
    EXPECT_EQ(1u, entriesHolding("\"" + item + "\" with everything below it (1 record"))
        << allErrors();
    cycle(*worker);

    EXPECT_EQ(std::vector<std::string>{}, strayMarkerNames());
    EXPECT_FALSE(exists(local(above + c.name + "/a.txt")));
    EXPECT_EQ(0u, downloadsOf(c.name)) << "nothing of it is fetched";
    for (const char* below : {"", "/a.txt", "/sub", "/sub/b.txt", "/later-below.txt"})
        EXPECT_FALSE(m_db->getFSSyncRecord(item + below)) << below;
    expectOwnMarker();
    EXPECT_EQ(0u, heldNotices());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    // Nothing went up or was removed on the server for it.
    EXPECT_EQ("below it", server().readFile(item + "/a.txt"));
    EXPECT_EQ("deeper below it", server().readFile(item + "/sub/b.txt"));
    EXPECT_EQ(0u, deletes());
    // The folder is not held: what the server adds beside it arrives.
    ASSERT_TRUE(exists(local("later.txt")));
    EXPECT_EQ("added afterwards", contentOf(local("later.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Places, MarkerNamedServerFolder,
    ::testing::Values(MarkerFolderPlace{"TopBeforeFirstSync", ".sync-folder-id", "", true},
                      MarkerFolderPlace{"NestedBeforeFirstSync", ".sync-folder-id", "x", true},
                      MarkerFolderPlace{"TemporaryNameBeforeFirstSync", ".sync-folder-id.new", "", true},
                      MarkerFolderPlace{"TopAddedLater", ".sync-folder-id", "", false},
                      MarkerFolderPlace{"NestedTemporaryNameAddedLater", ".sync-folder-id.new", "x/y", false}),
    [](const ::testing::TestParamInfo<MarkerFolderPlace>& info) { return std::string(info.param.what); });

// The server sends a rename as the old item deleted and a new one made.
// Into a folder of the marker's name (a file moved into one, a folder
// renamed to the temporary name): the items stay here as they are and
// nothing of the new place is made. Out of one: the item comes down as new
// and nothing here is removed for it.
TEST_F(MarkerNamedItems, RenamesIntoSuchAFolderLeaveTheItemOutOfOneBringIt) {
    const std::string marker = std::string("/alice/") + FOLDER_MARKER_NAME;
    const std::string temporary = marker + ".new";
    model().write("/alice/keep.txt", "kept content");
    model().write("/alice/Dir/a.txt", "in the folder");
    model().write(marker + "/inside.txt", "inside the refused folder");
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    ASSERT_EQ("kept content", contentOf(local("keep.txt")));
    ASSERT_EQ("in the folder", contentOf(local("Dir/a.txt")));

    model().rename("/alice/keep.txt", marker + "/keep.txt");
    model().rename("/alice/Dir", temporary);
    testsrv::LogCapture log("Sync");
    ASSERT_TRUE(worker->doSyncFromServer());

    EXPECT_EQ("kept content", contentOf(local("keep.txt")));
    EXPECT_EQ("in the folder", contentOf(local("Dir/a.txt")));
    EXPECT_EQ(std::vector<std::string>{}, strayMarkerNames());
    EXPECT_EQ(1u, log.count("FS Keeping My Files/keep.txt here")) << log.text();
    EXPECT_EQ(1u, log.count("FS Keeping My Files/Dir here")) << log.text();
    EXPECT_EQ(1u, log.count("FS Keeping My Files/Dir/a.txt here")) << log.text();
    EXPECT_EQ(2u, errors().size()) << allErrors();
    EXPECT_EQ(1u, entriesHolding("\"" + marker + "\" with everything below it (1 record"));
    EXPECT_EQ(1u, entriesHolding("\"" + temporary + "\" with everything below it (2 records"));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));

    model().rename(marker + "/keep.txt", "/alice/back.txt");
    model().rename(marker + "/inside.txt", "/alice/out.txt");
    model().rename(temporary + "/a.txt", "/alice/Dir-a.txt");
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("kept content", contentOf(local("back.txt")));
    EXPECT_EQ("inside the refused folder", contentOf(local("out.txt")));
    EXPECT_EQ("in the folder", contentOf(local("Dir-a.txt")));
    EXPECT_EQ("kept content", contentOf(local("keep.txt")));
    EXPECT_EQ("in the folder", contentOf(local("Dir/a.txt")));
    EXPECT_EQ(std::vector<std::string>{}, strayMarkerNames());
    expectOwnMarker();
    EXPECT_EQ(0u, heldNotices());
}

// More such items in one delta than records are set aside: the first ones
// get an entry each, the records of the rest one log line with their
// count; the delta still applies whole and what it holds beside them
// arrives.
TEST_F(MarkerNamedItems, ManyAreReportedWithinTheBoundOfRecordsSetAside) {
    using Cirvault::MAX_UNREADABLE_KEPT;
    const std::size_t extra = 3;
    std::vector<testsrv::Fields> records;
    for (std::size_t i = 0; i < MAX_UNREADABLE_KEPT + extra; ++i) {
        const std::string folder = "/alice/d" + std::to_string(i) + "/" + FOLDER_MARKER_NAME;
        // Two records below each item.
        for (const char* name : {"a.txt", "b.txt"}) {
            testsrv::Fields fields =
                passtest::deltaRecord(passtest::uuidOf(static_cast<unsigned>(records.size()) + 1000), name, "7");
            for (auto& field : fields) {
                if (field.first == "parent")
                    field.second = folder;
                else if (field.first == "fullpath")
                    field.second = folder + "/" + name;
            }
            records.push_back(std::move(fields));
        }
    }
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/control.txt", "after them");
    model().with([records](testsrv::SyncKnobs& k) { k.rawRecords = records; });
    testsrv::LogCapture log("Sync");

    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("after them", contentOf(local("control.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(1u, log.count("FS Need to Process : 1 changes from server")) << log.text();
    EXPECT_EQ(1u, log.count("Skipped " + std::to_string(2 * extra) + " more server records")) << log.text();
    EXPECT_EQ(MAX_UNREADABLE_KEPT, errors().size());
    EXPECT_EQ(MAX_UNREADABLE_KEPT, entriesHolding("with everything below it (2 records"));
    EXPECT_EQ(1u, entriesHolding(std::string("\"/alice/d0/") + FOLDER_MARKER_NAME + "\""));
    EXPECT_EQ(0u, entriesHolding("/alice/d" + std::to_string(MAX_UNREADABLE_KEPT) + "/"));
    EXPECT_EQ(std::vector<std::string>{}, strayMarkerNames());
}

// A download held back below such a folder before the sync refused it (by
// an older version) is not tried again: its entry ends and nothing of it
// is fetched or placed.
TEST_F(MarkerNamedItems, AHeldRecordBelowSuchAFolderIsDroppedNotTried) {
    const std::string folder = std::string("/alice/") + FOLDER_MARKER_NAME;
    model().write(folder + "/a.txt", "below it");
    model().write("/alice/beside.txt", "beside it");
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    worker.reset();
    const std::string id = model().idOf(USER, folder + "/a.txt");
    ASSERT_FALSE(id.empty());
    {
        FSHeldRecords stored(m_db.get());
        const FSSyncRecord record(Poco::UUID(id), 1, "a.txt", folder,
                                  folder + "/a.txt", 8, 0, "", "", "a.txt", "/alice",
                                  std::string("My Files/") + FOLDER_MARKER_NAME,
                                  std::string("My Files/") + FOLDER_MARKER_NAME + "/a.txt");
        ASSERT_TRUE(stored.hold("/alice", record, "the download failed", 0));
    }
    ASSERT_EQ(1u, heldCount());
    afterPause();
    testsrv::LogCapture log("Sync");

    server().clearJournal();
    worker = makeSender();
    EXPECT_EQ("beside it", contentOf(local("beside.txt")));
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(1u, log.count("Held-back record dropped: My Files/" + std::string(FOLDER_MARKER_NAME) + "/a.txt"))
        << log.text();
    EXPECT_EQ(std::vector<std::string>{}, strayMarkerNames());
    EXPECT_EQ(0u, downloadsOf(FOLDER_MARKER_NAME));
    cycle(*worker);
    expectOwnMarker();
    EXPECT_EQ(0u, heldNotices());
}

// A worker whose change watcher's reports the test hands in itself.
class ReportedChangesWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::noteWatchedChange;
    using FSWorker::watchedChangesInStep;
};

// A change below a folder of the marker's name, at any depth, is no change
// of the sync: taken without waking the loop or asking for a scan, and the
// scans that run leave it here, even where hidden items are synced. A new
// file beside it is a change.
TEST_F(MarkerNamedItems, LocalItemsBelowAFolderOfTheMarkersNameAreNoChangeAndStayHere) {
    set("allowedfilelist", "*.*");
    auto worker = std::make_unique<ReportedChangesWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();
    ASSERT_TRUE(worker->doSyncFromServer());

    struct Case {
        const char* what;
        std::string relative; // below "My Files"
        bool change;          // a change of the sync: woken, a scan asked for
    };
    const std::vector<Case> cases = {
        {"a file in a folder of the marker's name", std::string("x/") + FOLDER_MARKER_NAME + "/mine.txt", false},
        {"a file deeper in one", std::string("x/") + FOLDER_MARKER_NAME + "/sub/deep.txt", false},
        {"a file in a folder of its temporary name", std::string(FOLDER_MARKER_NAME) + ".new/mine.txt", false},
        {"a new file beside them", "x/beside.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        worker->drainQueue();
        writeText(local(c.relative), "made here");
        EXPECT_TRUE(worker->noteWatchedChange(local(c.relative), IN_CLOSE_WRITE));
        EXPECT_EQ(c.change ? 1 : 0, worker->queued());
        EXPECT_EQ(!c.change, worker->watchedChangesInStep());
    }

    worker->drainQueue();
    server().clearJournal();
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ("made here", server().readFile("/alice/x/beside.txt"));
    EXPECT_EQ(1u, uploads());
    EXPECT_FALSE(server().exists(std::string("/alice/x/") + FOLDER_MARKER_NAME));
    EXPECT_FALSE(server().exists(std::string("/alice/") + FOLDER_MARKER_NAME + ".new"));
    for (const Case& c : cases)
        EXPECT_EQ("made here", contentOf(local(c.relative))) << c.what;
    // The folder at the marker's temporary name did not keep the marker
    // from being written (its count rises before the upload); the second
    // temporary name is gone once written.
    struct stat st;
    EXPECT_NE(0, ::lstat(local(std::string(FOLDER_MARKER_NAME) + ".new~").c_str(), &st));
    expectOwnMarker();
}

} // namespace
