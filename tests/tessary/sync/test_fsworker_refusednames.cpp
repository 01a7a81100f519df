// Server items whose names the scan's character rule refuses (control and
// format characters, line and paragraph separators, names that are not
// UTF-8), made directly in the test server's store as another program
// would: each is skipped alone with one error entry that shows its name
// escaped, nothing of it (or below it) is written here, a rename or move
// into such a name leaves the local item where it was, and what the server
// holds beside them still arrives.
#include "FSFolderMarker.h"
#include "ServerPassTestSupport.h"

#include "CVConnectorXmlParser.h"
#include "FileTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using passtest::PassWorker;

namespace {

class RefusedNames : public passtest::ServerPassFixture {
protected:
    std::string myFile(const std::string& relative) { return m_syncDir->path() + "/My Files/" + relative; }

    static std::string contentOf(const std::string& path) {
        Poco::FileInputStream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Every path below the sync folder and below the staging folder,
    // relative to the sync folder ("cache:" before staged paths).
    std::vector<std::string> localTree() {
        std::vector<std::string> out;
        collect(m_syncDir->path(), "", out);
        if (Poco::File(m_dataDir->path() + "/.cache").exists())
            collect(m_dataDir->path() + "/.cache", "cache:", out);
        std::sort(out.begin(), out.end());
        return out;
    }


    // storeFile with a modification time.
    void storeFileAt(const std::string& path, const std::string& content, const Poco::Timestamp& time) {
        const std::string at = server().storePath(path);
        Poco::File(Poco::Path(at).parent()).createDirectories();
        {
            Poco::FileOutputStream out(at);
            out << content;
        }
        Poco::File(at).setLastModified(time);
        model().reconcile(USER);
    }

    // The error entries whose message holds text.
    std::size_t entriesHolding(const std::string& text) {
        std::size_t n = 0;
        for (const FSActivityPtr& entry : errors())
            n += entry->getMessage().find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // The bytes of the sync database's files.
    std::uintmax_t databaseBytes() {
        std::uintmax_t bytes = 0;
        for (Poco::DirectoryIterator it(m_dataDir->path()), end; it != end; ++it) {
            if (it.name().compare(0, 13, "syncclient.db") == 0)
                bytes += it->getSize();
        }
        return bytes;
    }

    std::size_t downloadsOf(const std::string& text) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/core/downloadfile"))
            n += (request.target + request.body).find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    static void collect(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            if (it.name().compare(0, 13, "syncclient.db") == 0 || Orvane::Sync::isFolderMarkerName(it.name()))
                continue;
            out.push_back(prefix + it.name());
            if (Poco::File(it.path()).isDirectory() && !Poco::File(it.path()).isLink())
                collect(it.path().toString(), prefix + it.name() + "/", out);
        }
    }
};

struct RefusedName {
    const char* what;
    std::string name;
    std::string shown; // as entries show it
};

const std::vector<RefusedName>& refusedNames() {
    static const std::vector<RefusedName> names = {
        {"line feed", "real\nnewline.txt", "real\\nnewline.txt"},
        {"tab", "real\ttab.txt", "real\\ttab.txt"},
        {"DEL", "real\x7f" "del.txt", "real\\x7Fdel.txt"},
        {"next line U+0085", "real\xC2\x85nel.txt", "real\\u0085nel.txt"},
        {"line separator U+2028", "real\xE2\x80\xA8ls.txt", "real\\u2028ls.txt"},
        {"right-to-left override U+202E", "real\xE2\x80\xAEgpj.exe", "real\\u202Egpj.exe"},
        {"not UTF-8", "real\xFF" "byte.txt", "real\\xFFbyte.txt"},
    };
    return names;
}

TEST_F(RefusedNames, EachIsSkippedAloneAndAFileAfterThemArrives) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());

    for (const RefusedName& n : refusedNames())
        storeFile("/alice/" + n.name, "refused");
    model().write("/alice/control.txt", "after them");
    server().clearJournal();

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("after them", contentOf(myFile("control.txt")));
    EXPECT_EQ((std::vector<std::string>{"My Files", "My Files/control.txt"}), localTree());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(refusedNames().size(), errors().size());
    for (const RefusedName& n : refusedNames()) {
        SCOPED_TRACE(n.what);
        EXPECT_EQ(1u, entriesHolding("named \"" + n.shown + "\" at \"/alice/" + n.shown + "\"")) << n.shown;
        EXPECT_FALSE(m_db->getFSSyncRecord("/alice/" + n.name));
        EXPECT_EQ(0u, downloadsOf("real"));
    }
    for (const FSActivityPtr& entry : errors()) {
        EXPECT_EQ(0u, entry->getMessage().find("ZELK-50004-")) << entry->getMessage();
        for (const char* raw : {"\n", "\t", "\x7f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xAE", "\xFF"}) {
            EXPECT_EQ(std::string::npos, entry->getMessage().find(raw)) << entry->getMessage();
            EXPECT_EQ(std::string::npos, entry->getFullPath().find(raw)) << entry->getFullPath();
        }
    }

    // The status set moved on past them: the next delta brings only what is
    // new, and no entry again.
    model().write("/alice/later.txt", "later");
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("later", contentOf(myFile("later.txt")));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(0u, downloadsOf("real"));
}

// A folder of such a name brings nothing below it, then or later.
TEST_F(RefusedNames, NothingBelowAFolderOfARefusedNameComesDown) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());

    const std::string odd = "dir\ttab";
    storeFile("/alice/" + odd + "/inner.txt", "inner");
    storeFile("/alice/" + odd + "/sub/deep.txt", "deep");
    model().write("/alice/control.txt", "after them");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ((std::vector<std::string>{"My Files", "My Files/control.txt"}), localTree());
    EXPECT_EQ(4u, errors().size());
    for (const char* below : {"", "/inner.txt", "/sub", "/sub/deep.txt"})
        EXPECT_EQ(1u, entriesHolding(std::string("at \"/alice/dir\\ttab") + below + "\"")) << below;

    model().write("/alice/" + odd + "/newer.txt", "newer");
    model().write("/alice/control2.txt", "second");
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ((std::vector<std::string>{"My Files", "My Files/control.txt", "My Files/control2.txt"}), localTree());
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ(1u, entriesHolding("at \"/alice/dir\\ttab/newer.txt\""));
    EXPECT_EQ(0u, downloadsOf("tab"));
}

// The server sends a rename as the old item deleted and a new one made.
// Into a refused name: the new item is skipped and the old one stays here,
// file (a name that is not UTF-8 too), folder and a move into a refused
// folder alike, while a plain deletion in the same delta still removes its
// file. Out of a refused name: the item comes down as new.
TEST_F(RefusedNames, RenamesIntoARefusedNameLeaveTheLocalItemAndOutOfOneBringIt) {
    model().write("/alice/keep.txt", "kept content");
    model().write("/alice/Dir/a.txt", "in the folder");
    model().write("/alice/moved.txt", "moved along");
    model().write("/alice/gone.txt", "deleted for real");
    model().write("/alice/raw.txt", "raw bytes next");
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("kept content", contentOf(myFile("keep.txt")));
    ASSERT_EQ("in the folder", contentOf(myFile("Dir/a.txt")));
    ASSERT_EQ("moved along", contentOf(myFile("moved.txt")));
    ASSERT_EQ("deleted for real", contentOf(myFile("gone.txt")));
    ASSERT_EQ("raw bytes next", contentOf(myFile("raw.txt")));

    model().rename("/alice/keep.txt", "/alice/keep\tname.txt");
    model().rename("/alice/Dir", "/alice/Dir\xE2\x80\xA8x");
    model().rename("/alice/moved.txt", "/alice/odd\x7f/moved.txt");
    model().rename("/alice/raw.txt", "/alice/raw\xFF.txt");
    model().remove("/alice/gone.txt");
    testsrv::LogCapture log("Sync");
    worker->setScanRequested(false);

    EXPECT_TRUE(worker->doSyncFromServer());
    // The kept items go up again under their own names: a scan finds them.
    EXPECT_TRUE(worker->scanRequested());
    EXPECT_EQ((std::vector<std::string>{"My Files", "My Files/Dir", "My Files/Dir/a.txt", "My Files/keep.txt",
                                        "My Files/moved.txt", "My Files/raw.txt"}),
              localTree());
    EXPECT_EQ("kept content", contentOf(myFile("keep.txt")));
    EXPECT_EQ("in the folder", contentOf(myFile("Dir/a.txt")));
    EXPECT_EQ("moved along", contentOf(myFile("moved.txt")));
    EXPECT_EQ("raw bytes next", contentOf(myFile("raw.txt")));
    EXPECT_EQ(6u, errors().size());
    for (const char* shown : {"/alice/keep\\tname.txt", "/alice/Dir\\u2028x", "/alice/Dir\\u2028x/a.txt",
                                     "/alice/odd\\x7F", "/alice/odd\\x7F/moved.txt", "/alice/raw\\xFF.txt"})
        EXPECT_EQ(1u, entriesHolding(std::string("at \"") + shown + "\"")) << shown;
    EXPECT_EQ(1u, log.count("FS Keeping My Files/keep.txt here")) << log.text();
    EXPECT_EQ(1u, log.count("FS Keeping My Files/Dir here")) << log.text();
    EXPECT_EQ(1u, log.count("FS Keeping My Files/Dir/a.txt here")) << log.text();
    EXPECT_EQ(1u, log.count("FS Keeping My Files/moved.txt here")) << log.text();
    EXPECT_EQ(1u, log.count("FS Keeping My Files/raw.txt here")) << log.text();
    EXPECT_EQ(0u, log.count("FS Keeping My Files/gone.txt")) << log.text();
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));

    // Out of the refused name: a new item here; the one kept stays.
    model().rename("/alice/keep\tname.txt", "/alice/back.txt");
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("kept content", contentOf(myFile("back.txt")));
    EXPECT_EQ("kept content", contentOf(myFile("keep.txt")));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ(1u, entriesHolding("at \"/alice/keep\\tname.txt\""));
}

// A folder renamed on the server into a refused name is kept here: the
// changes the last scan found below it leave the send list (they would go
// to a server folder that is gone), those of a sibling whose name begins
// with its name stay, and a scan is asked for, so that the kept folder goes
// up again under its own name.
TEST_F(RefusedNames, AKeptFoldersChangesLeaveTheSendListASiblingsStayAndAScanIsAskedFor) {
    model().write("/alice/Dir/a.txt", "in the folder");
    model().write("/alice/Dir2/b.txt", "beside");
    auto worker = std::make_unique<passtest::SendListWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false,
                                                             m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("in the folder", contentOf(myFile("Dir/a.txt")));
    ASSERT_EQ("beside", contentOf(myFile("Dir2/b.txt")));

    auto entry = [](int type, const std::string& name, const std::string& parent, const std::string& local) {
        return std::make_shared<FSSyncRecord>(Poco::UUID(), type, name, parent, parent + "/" + name, 3, 0, "", "",
                                              name, "", "", "My Files/" + local);
    };
    const std::vector<Orvane::DataSync::DataSyncRecordPtr> entries = {
        entry(1, "a.txt", "/alice/Dir", "Dir/a.txt"),   // 0: below the kept folder
        entry(1, "b.txt", "/alice/Dir2", "Dir2/b.txt"), // 1: below the sibling
        entry(0, "Dir2", "/alice", "Dir2"),             // 2: the sibling itself
    };
    worker->sendList() = entries;
    worker->setScanRequested(false);
    model().rename("/alice/Dir", "/alice/Dir\xE2\x80\xA8x");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("in the folder", contentOf(myFile("Dir/a.txt")));
    std::vector<int> left;
    for (const auto& record : worker->sendList())
        left.push_back(static_cast<int>(std::find(entries.begin(), entries.end(), record) - entries.begin()));
    EXPECT_EQ((std::vector<int>{1, 2}), left);
    EXPECT_TRUE(worker->scanRequested());
}

// A rename into a refused name pairs the deletion of the old name with the
// refused new item by the id a server rename keeps; every other deletion of
// the same delta is applied, also of an item of the same size and second or
// a folder holding the same names. Each
// case is its own pair of passes: items made on the server and brought
// down, then one delta with a rename into a name holding a tab beside a
// real deletion.
TEST_F(RefusedNames, OnlyTheRenamedItemIsKeptAndARealDeletionBesideItIsApplied) {
    using passtest::DAY_AFTER_SERVER_TIME;
    using passtest::SERVER_TIME;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // below /alice, with content
        std::vector<Poco::Timestamp> times;                     // one for each file
        std::vector<std::string> emptyFolders;
        std::vector<std::string> removedOnServer;
        std::pair<std::string, std::string> renamedOnServer;
        // Written after the rename, in the same delta: the deletion of the
        // old path still has the size and time the file had before.
        std::vector<std::pair<std::string, std::string>> editsAfterRename;
        std::vector<std::string> goneHere;           // what the delta removes here
        std::map<std::string, std::string> keptHere; // what stays, with content ("" for folders)
    };
    const std::vector<Case> cases = {
        {"a file pairs only with one of the same size and time: same size, another time",
         {{"c1/gone.txt", "same"}, {"c1/ren.txt", "SAME"}},
         {SERVER_TIME, DAY_AFTER_SERVER_TIME},
         {},
         {"c1/gone.txt"},
         {"c1/ren.txt", "c1/ren\tx.txt"},
         {},
         {"c1/gone.txt"},
         {{"c1/ren.txt", "SAME"}}},
        {"a file pairs only with one of the same size and time: same time, another size",
         {{"c2/gone.txt", "one"}, {"c2/ren.txt", "three"}},
         {SERVER_TIME, SERVER_TIME},
         {},
         {"c2/gone.txt"},
         {"c2/ren.txt", "c2/ren\tx.txt"},
         {},
         {"c2/gone.txt"},
         {{"c2/ren.txt", "three"}}},
        {"folders pair only when they hold the same names",
         {{"c3/D/a.txt", "aaa"}, {"c3/E/b.txt", "bbbbb"}},
         {SERVER_TIME, SERVER_TIME},
         {},
         {"c3/D"},
         {"c3/E", "c3/E\tx"},
         {},
         {"c3/D", "c3/D/a.txt"},
         {{"c3/E", ""}, {"c3/E/b.txt", "bbbbb"}}},
        {"two empty folders of other names and other parents do not pair",
         {},
         {},
         {"c4/P", "c5/Q"},
         {"c4/P"},
         {"c5/Q", "c5/Q\tx"},
         {},
         {"c4/P"},
         {{"c5/Q", ""}}},
        {"a deletion beside a rename of a file of the same size and second is applied",
         {{"c7/gone.txt", "same"}, {"c7/ren.txt", "SAME"}},
         {SERVER_TIME, SERVER_TIME},
         {},
         {"c7/gone.txt"},
         {"c7/ren.txt", "c7/ren\tx.txt"},
         {},
         {"c7/gone.txt"},
         {{"c7/ren.txt", "SAME"}}},
        {"a deletion beside a rename of a folder holding the same names is applied",
         {{"c8/D/a.txt", "aaa"}, {"c8/E/a.txt", "bbb"}},
         {SERVER_TIME, SERVER_TIME},
         {},
         {"c8/D"},
         {"c8/E", "c8/E\tx"},
         {},
         {"c8/D", "c8/D/a.txt"},
         {{"c8/E", ""}, {"c8/E/a.txt", "bbb"}}},
        {"a deletion of an empty folder beside a rename of another empty one is applied",
         {},
         {},
         {"c9/P", "c9/Q"},
         {"c9/P"},
         {"c9/Q", "c9/Q\tx"},
         {},
         {"c9/P"},
         {{"c9/Q", ""}}},
        {"a file the server changed in a folder renamed into a refused name stays with the folder",
         {{"c6/F/a.txt", "old"}, {"c6/F/b.txt", "unchanged"}},
         {SERVER_TIME, SERVER_TIME},
         {},
         {},
         {"c6/F", "c6/F\tx"},
         {{"c6/F\tx/a.txt", "changed on the server"}},
         {},
         {{"c6/F", ""}, {"c6/F/a.txt", "old"}, {"c6/F/b.txt", "unchanged"}}},
    };

    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            storeFileAt("/alice/" + c.files[i].first, c.files[i].second, c.times[i]);
        for (const std::string& folder : c.emptyFolders)
            Poco::File(server().storePath("/alice/" + folder)).createDirectories();
        model().reconcile(USER);
        ASSERT_TRUE(worker->doSyncFromServer());
        for (const auto& file : c.files)
            ASSERT_EQ(file.second, contentOf(myFile(file.first)));
        for (const std::string& folder : c.emptyFolders)
            ASSERT_TRUE(Poco::File(myFile(folder)).isDirectory()) << folder;

        for (const std::string& gone : c.removedOnServer)
            model().remove("/alice/" + gone);
        model().rename("/alice/" + c.renamedOnServer.first, "/alice/" + c.renamedOnServer.second);
        for (const auto& edit : c.editsAfterRename)
            storeFileAt("/alice/" + edit.first, edit.second, DAY_AFTER_SERVER_TIME);
        ASSERT_TRUE(worker->doSyncFromServer());

        for (const std::string& gone : c.goneHere)
            EXPECT_FALSE(Poco::File(myFile(gone)).exists()) << gone;
        for (const auto& kept : c.keptHere) {
            ASSERT_TRUE(Poco::File(myFile(kept.first)).exists()) << kept.first;
            if (Poco::File(myFile(kept.first)).isFile()) {
                EXPECT_EQ(kept.second, contentOf(myFile(kept.first))) << kept.first;
            }
        }
        EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    }
}

// Many large records refused for their names: the first ones get an entry
// and a log line each, their names cut, and the rest one line with their
// count; the database and the log grow by those first ones alone, and what
// the delta holds beside them still arrives.
TEST_F(RefusedNames, ManyLargeOnesAreReportedWithinTheBoundOfRecordsSetAside) {
    using Cirvault::MAX_UNREADABLE_KEPT;
    using Cirvault::MAX_UNREADABLE_NAME_BYTES;
    const std::size_t extra = MAX_UNREADABLE_KEPT;
    std::vector<testsrv::Fields> large;
    for (std::size_t i = 0; i < MAX_UNREADABLE_KEPT + extra; ++i) {
        const std::string name = "big\t" + std::to_string(i) + std::string(8000, 'n') + ".txt";
        large.push_back(passtest::deltaRecord(passtest::uuidOf(static_cast<unsigned>(i) + 1000), name, "7"));
        large.back().emplace_back("notes", std::string(6000, 'b'));
    }
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice/control.txt", "after them");
    model().with([large](testsrv::SyncKnobs& k) { k.rawRecords = large; });
    const std::string before = storedStatus("/alice");
    const std::uintmax_t databaseBefore = databaseBytes();
    testsrv::LogCapture log("Sync");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("after them", contentOf(myFile("control.txt")));
    EXPECT_NE(before, storedStatus("/alice"));
    EXPECT_EQ(1u, log.count("FS Need to Process : 1 changes from server"));
    EXPECT_EQ(1u, log.count("Skipped " + std::to_string(extra) + " more server records"));

    // An entry holds the cut name once and the cut path and friendly name
    // three times in all; a log line three of them.
    const std::size_t entryBound = 4 * (MAX_UNREADABLE_NAME_BYTES + 2) + 1024;
    const std::size_t lineBound = 3 * (MAX_UNREADABLE_NAME_BYTES + 2) + 1024;
    const FSActivityList entries = errors();
    EXPECT_EQ(MAX_UNREADABLE_KEPT, entries.size());
    for (const FSActivityPtr& entry : entries) {
        const std::size_t bytes =
            entry->getMessage().size() + entry->getFullPath().size() + entry->getFriendlyName().size();
        EXPECT_LE(bytes, entryBound) << entry->getMessage().substr(0, 80);
    }
    EXPECT_EQ(MAX_UNREADABLE_KEPT, entriesHolding(" Skipped server record "));
    std::size_t logBytes = 0;
    for (const testsrv::LoggedLine& line : log.lines()) {
        EXPECT_LE(line.text.size(), lineBound) << line.text.substr(0, 80);
        logBytes += line.text.size();
    }
    EXPECT_LE(logBytes, MAX_UNREADABLE_KEPT * lineBound + 64 * 1024);
    EXPECT_LE(databaseBytes() - databaseBefore, 2 * MAX_UNREADABLE_KEPT * entryBound + 1024 * 1024);
}

} // namespace

namespace {

// A server item named like the sync folder's marker never comes down: it
// is not fetched or written, and the marker in the folder stays the one the
// engine wrote; the items beside it arrive.
TEST_F(RefusedNames, AServerItemOfTheMarkersNameNeverComesDown) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    const std::string ownMarker = contentOf(myFile(Orvane::Sync::FOLDER_MARKER_NAME));
    ASSERT_NE(std::string::npos, ownMarker.find("id=")) << "the first pass marked the folder";

    storeFile(std::string("/alice/") + Orvane::Sync::FOLDER_MARKER_NAME, "id=from-the-server\n");
    storeFile(std::string("/alice/d/") + Orvane::Sync::FOLDER_MARKER_NAME, "id=from-the-server\n");
    model().write("/alice/d/after.txt", "after it");
    server().clearJournal();
    worker->doSyncFromServer();

    EXPECT_EQ("after it", contentOf(myFile("d/after.txt")));
    // The engine's own marker, but for its pass count, which a pass that
    // changed the folder raises.
    const auto withoutCount = [](std::string text) {
        const std::string::size_type at = text.find("\ncount=");
        if (at != std::string::npos)
            text.erase(at + 1, text.find('\n', at + 1) - at);
        return text;
    };
    EXPECT_EQ(withoutCount(ownMarker), withoutCount(contentOf(myFile(Orvane::Sync::FOLDER_MARKER_NAME))));
    EXPECT_FALSE(Poco::File(myFile(std::string("d/") + Orvane::Sync::FOLDER_MARKER_NAME)).exists());
    EXPECT_EQ(0u, downloadsOf(Orvane::Sync::FOLDER_MARKER_NAME));
}

} // namespace
