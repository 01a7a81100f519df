// Each upload is recorded when the server confirms it (a line of the journal
// of confirmed uploads, stored in the sync database when the send ends), not
// when the server pass after the send takes the records in. The real worker
// against the test server; a kill is the database and the journal as they
// were at that moment (copies taken then) under a worker started again: only the uploads
// in flight at the kill are compared by their bytes, the confirmed ones are
// the worker's own at once, and a server version someone else made since is
// still someone else's.
#include "LocalPassTestSupport.h"
#include "TransferHooks.h"

#include "common/EventLimit.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// Copies the committed content of one SQLite file into another, as a
// reader sees it (a write under way is not in it).
bool copyDatabase(const std::string& from, const std::string& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    bool ok = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_open(to.c_str(), &target) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(source, EVENT_LIMIT_MS);
        sqlite3_busy_timeout(target, EVENT_LIMIT_MS);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        int rc = SQLITE_OK;
        while (backup && (rc = sqlite3_backup_step(backup, -1)) != SQLITE_DONE) {
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            sqlite3_sleep(5);
        }
        ok = backup && rc == SQLITE_DONE;
        if (backup)
            sqlite3_backup_finish(backup);
    }
    sqlite3_close(source);
    sqlite3_close(target);
    return ok;
}

class ConfirmedUploads : public sendtest::LocalPassFixture {
protected:
    static constexpr int THREADS = 4;

    std::unique_ptr<sendtest::SendWorker> sender() { return makeSender({{"maxthreads", std::to_string(THREADS)}}); }

    std::string databasePath() const { return m_dataDir->file("syncclient.db"); }

    std::string journalPath() const { return m_dataDir->file(FSWorker::CONFIRMED_JOURNAL); }
    // The journal of confirmed uploads as it is now ("" when there is none).
    std::string journalNow() const { return Poco::File(journalPath()).exists() ? contentOf(journalPath()) : ""; }

    // The fixture's database and journal of confirmed uploads become the
    // copies taken at the kill: what a worker started again after the kill
    // finds.
    void restartOn(const std::string& copy, const std::string& journal) {
        m_db->closeDB();
        m_db.reset();
        ASSERT_TRUE(copyDatabase(copy, databasePath()));
        ::unlink(journalPath().c_str());
        if (!journal.empty())
            writeText(journalPath(), journal);
        m_db = std::make_shared<FSSyncDB>();
        ASSERT_TRUE(m_db->openDB(databasePath(), ""));
    }

    // The file names the downloads since the journal was cleared asked for.
    std::multiset<std::string> fetchedNames() {
        std::multiset<std::string> names;
        for (const testsrv::JournalEntry& request : server().journalFor("/core/downloadfile")) {
            for (const std::string& fields : {request.query, request.body}) {
                std::string::size_type at = fields.find("filename=");
                if (at == std::string::npos || (at > 0 && fields[at - 1] != '&'))
                    continue;
                at += 9;
                names.insert(fields.substr(at, fields.find('&', at) - at));
            }
        }
        return names;
    }

    // The names of the files in the server's store of alice.
    std::set<std::string> onServer() {
        std::set<std::string> names;
        for (Poco::DirectoryIterator it(server().storePath("/alice")), end; it != end; ++it)
            names.insert(it.name());
        return names;
    }

    static std::string name(int i) {
        const std::string digits = std::to_string(i);
        return "f" + std::string(3 - digits.size(), '0') + digits + ".txt";
    }
    static std::string content(int i) { return "file " + std::to_string(i) + " of the first upload\n"; }
};

// 300 new files, first upload: the server takes 150 of them, then the
// client is killed while 4 more are in flight (which the server completes
// after the kill). Started again, the worker fetches none of the 150 it
// had sent, at most the 4 in flight; every file is on the server once with
// its bytes, the rest go up once, and no conflict copy is made.
TEST_F(ConfirmedUploads, AKillHalfWayThroughTheFirstUploadFetchesAtMostTheUploadsInFlight) {
    const int files = 300;
    const int beforeKill = 150;
    std::unique_ptr<sendtest::SendWorker> worker = sender();
    for (int i = 0; i < files; ++i)
        writeText(local(name(i)), content(i));

    // The uploads as the server takes them: the first 150 at once; the
    // next ones (one per upload slot) wait until each slot holds one,
    // which means that the job of every upload before them has ended, and
    // the database is copied then: the kill. They then complete, as a
    // server completes what arrived before the client died; the uploads
    // after them are those the killed client never began, refused; after the
    // restart every upload passes.
    std::mutex mutex;
    std::condition_variable change;
    int arrived = 0;
    int waiting = 0;
    bool killed = false;
    bool copied = false;
    bool restarted = false;
    std::set<std::string> sentBeforeKill;
    std::set<std::string> inFlight;
    const std::string copy = m_dataDir->file("at-the-kill.db");
    std::string journalAtKill;
    testsrv::beforeEachUpload(server(), [&](const std::string& serverPath) {
        std::unique_lock<std::mutex> lock(mutex);
        if (restarted)
            return;
        const int k = ++arrived;
        const std::string fileName = serverPath.substr(serverPath.rfind('/') + 1);
        if (k <= beforeKill) {
            sentBeforeKill.insert(fileName);
            return;
        }
        if (k > beforeKill + THREADS)
            throw std::runtime_error("never sent: the client was killed");
        inFlight.insert(fileName);
        if (++waiting == THREADS) {
            copied = copyDatabase(databasePath(), copy);
            journalAtKill = journalNow();
            killed = true;
            change.notify_all();
        }
        change.wait_for(lock, EVENT_LIMIT, [&] { return killed; });
    });

    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->doSyncToServer();
    worker.reset();
    ASSERT_TRUE(killed) << "the uploads in flight never filled every slot";
    ASSERT_TRUE(copied);
    ASSERT_EQ(static_cast<std::size_t>(beforeKill), sentBeforeKill.size());
    ASSERT_EQ(static_cast<std::size_t>(THREADS), inFlight.size());
    ASSERT_EQ(static_cast<std::size_t>(beforeKill + THREADS), onServer().size());

    restartOn(copy, journalAtKill);
    {
        std::lock_guard<std::mutex> lock(mutex);
        restarted = true;
    }
    server().clearJournal();
    worker = sender();
    cycle(*worker);
    cycle(*worker);

    const std::multiset<std::string> fetched = fetchedNames();
    EXPECT_LE(fetched.size(), inFlight.size());
    for (const std::string& fileName : fetched) {
        EXPECT_EQ(0u, sentBeforeKill.count(fileName)) << fileName << ": confirmed before the kill, fetched again";
        EXPECT_EQ(1u, inFlight.count(fileName)) << fileName;
    }
    EXPECT_EQ(static_cast<std::size_t>(files - beforeKill - THREADS), uploads());

    std::set<std::string> expected;
    for (int i = 0; i < files; ++i) {
        expected.insert(name(i));
        EXPECT_EQ(content(i), server().readFile("/alice/" + name(i))) << name(i);
        EXPECT_EQ(content(i), contentOf(local(name(i)))) << name(i);
    }
    EXPECT_EQ(expected, onServer());
    const std::vector<std::string> here = namesIn("");
    EXPECT_EQ(expected, std::set<std::string>(here.begin(), here.end())) << "a conflict copy or a lost file";

    // The rows of the uploads the server had went once it showed them (the
    // rows stored ahead for files never sent before the kill stay, as
    // ever, until the server shows their versions).
    EXPECT_TRUE(m_db->getConfigValues(FSWorker::CONFIRMED_SECTION).empty());
    EXPECT_TRUE(m_db->getConfigValues(FSWorker::SENT_SECTION).empty());
    for (const auto& row : m_db->getConfigValues(FSWorker::EARLIER_SECTION)) {
        const std::string fileName = row.first.substr(row.first.rfind('/') + 1);
        EXPECT_EQ(0u, sentBeforeKill.count(fileName) + inFlight.count(fileName)) << row.first;
    }
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
}

// A confirmed upload of the run before is the worker's own, unfetched, only
// as the server shows it: the item as the upload created it. An edit made
// here after the kill goes up. A version someone else made at that path
// after the kill, of the same size and in the same second too, is a
// change: fetched, compared, and kept beside the local file, never taken
// for the upload.
TEST_F(ConfirmedUploads, AVersionMadeElsewhereAfterTheKillIsNotTakenForTheConfirmedUpload) {
    const std::string sent = "sent from here";
    const std::string other = "made elsewhere"; // the same size
    ASSERT_EQ(sent.size(), other.size());
    const std::time_t sentTime = 1700000000;
    struct Case {
        const char* name;
        const char* elsewhere; // written on the server after the kill ("" none)
        const char* edit;      // written here after the kill ("" none)
        std::size_t downloads; // after the restart
        std::size_t uploads;
        std::multiset<std::string> local; // every local file of the case at the end
        std::string onServer;
    };
    const Case cases[] = {
        {"own.txt", "", "", 0, 0, {sent}, sent},
        {"edited.txt", "", "edited here after the kill", 0, 1, {"edited here after the kill"},
         "edited here after the kill"},
        {"same-second.txt", other.c_str(), "", 1, 0, {sent, other}, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serverPath = std::string("/alice/") + c.name;
        const std::string path = local(c.name);
        std::unique_ptr<sendtest::SendWorker> worker = sender();
        writeText(path, sent);
        setTime(path, sentTime);
        scanNow(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
        // The send alone: the worker is dropped before the server pass
        // that would take the record in.
        ASSERT_TRUE(worker->doSyncToServer());
        ASSERT_EQ(sent, server().readFile(serverPath));
        EXPECT_EQ(1u, m_db->getConfigValues(FSWorker::CONFIRMED_SECTION).size());
        worker.reset();
        // The server's record of the upload, made as it took the file (the
        // test server's model learns of its store's changes when asked).
        model().reconcile(USER);
        if (*c.elsewhere) {
            server().writeFile(serverPath, c.elsewhere);
            setTime(server().storePath(serverPath), sentTime);
            model().reconcile(USER);
        }
        if (*c.edit)
            writeText(path, c.edit);

        server().clearJournal();
        worker = sender();
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        EXPECT_EQ(c.downloads, downloads());
        EXPECT_EQ(c.uploads, uploads());
        std::multiset<std::string> here;
        const std::string stem = std::string(c.name).substr(0, std::string(c.name).find('.'));
        for (const std::string& entry : namesIn("")) {
            if (entry.find(stem) != std::string::npos) {
                here.insert(contentOf(local(entry)));
                if (entry != c.name)
                    ::unlink(local(entry).c_str());
            }
        }
        EXPECT_EQ(c.local, here);
        EXPECT_EQ(c.onServer, server().readFile(serverPath));
        EXPECT_TRUE(m_db->getConfigValues(FSWorker::CONFIRMED_SECTION).empty());
        EXPECT_TRUE(m_db->getConfigValues(FSWorker::EARLIER_SECTION).empty());
        // The case's file stays: removed, its inode may be the next case's
        // new file, which with the same bytes and time is that file moved.
        worker.reset();
    }
}

// A journal of confirmed uploads a kill left is stored at the next start and
// goes: the last line of a path counts, a path holding a backslash or a line
// end comes back as it was, and a last line torn by the kill (no line end)
// counts for nothing.
TEST_F(ConfirmedUploads, AJournalLeftByAKillIsStoredAtTheStartWithoutItsTornLastLine) {
    const std::string sum = "123:" + std::string(64, 'a');
    const std::string first = "4 1700000000 1700000001 11 " + sum;
    const std::string later = "5 1700000002 1700000003 12 " + sum;
    const std::string odd = "6 1700000004 1700000005 13 " + sum;
    const std::string torn = "7 1700000006 1700000007 14 " + sum;
    writeText(journalPath(), first + " /alice/a.txt\n" + odd + " /alice/back\\\\slash\\nline.txt\n" + later +
                                 " /alice/a.txt\n" + torn + " /alice/torn.t");
    // The start alone: a server pass would take the rows away again.
    sendtest::SendWorker worker(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker.beginRun();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"/alice/a.txt", later}, {"/alice/back\\slash\nline.txt", odd}};
    EXPECT_EQ(expected, m_db->getConfigValues(FSWorker::CONFIRMED_SECTION));
    EXPECT_FALSE(Poco::File(journalPath()).exists());
}

} // namespace
