// Helpers of the local pass tests: a worker signed in to the test server as
// alice, with a real "syncclient.db", real folders and the fake clock, whose
// scan, server pass and local pass a test runs one after the other as the
// worker's loop would.
#pragma once

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSHeldRecords.h"
#include "ServerPassTestSupport.h"
#include "common/SmallDisk.h"

#include "FolderCacheActivity.h"
#include "RoutesItems.h"
#include "ShareModel.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace sendtest {

class SendWorker : public Orvane::Sync::FSWorker {
public:
    using FSWorker::FSWorker;
    using FSWorker::beginRun;
    using FSWorker::collectScan;
    using FSWorker::readSettings;
    using FSWorker::restartFolderCheckActivity;
    using FSWorker::runSyncCycle;
    using FSWorker::noteWatchedChange;
    using FSWorker::startWatcher;
    using FSWorker::wake;
    using FSWorker::watchedChangesInStep;

    bool signIn() {
        bool ok = false;
        m_connector = initializeConnectionToServer(m_settings, ok, true);
        m_loggedIn = ok;
        return ok;
    }
    Orvane::Sync::FolderCacheActivity* scan() { return m_folderCacheActivity; }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
    std::set<std::string> uploaded() {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        return m_uploadedList;
    }
    std::set<std::string>& renamed() { return m_renamedList; }
    bool loggedIn() const { return m_loggedIn; }
    std::size_t conflictFolderReads() const { return m_conflictFolderReads; }
    void setLoggedIn(bool value) { m_loggedIn = value; }
    bool rescanAfterLogin() const { return m_rescanAfterLogin; }
    bool uploadFailedFlag() const { return m_uploadFailed; }
    bool scanRequested() const { return m_scanRequested; }
    void setScanRequested(bool value) { m_scanRequested = value; }
    bool syncPending() const { return m_syncPending; }
    int pollInterval() const { return m_pollInterval; }
    int queued() { return m_queue.size(); }
    void drainQueue() {
        while (Poco::Notification* note = m_queue.dequeueNotification())
            note->release();
    }
    void setRenamePollMs(long ms) { m_renamePollMs = ms; }
    std::shared_ptr<Cirvault::CVConnector>& connector() { return m_connector; }
};

class LocalPassFixture : public passtest::ServerPassFixture {
protected:
    // A signed-in worker whose first server pass has run (the server is
    // checked and "My Files" exists); W is SendWorker or a test's subclass
    // of it that opens more of the worker.
    template <class W = SendWorker>
    std::unique_ptr<W> makeSender(const RecordMap::Map& extra = {}) {
        for (const auto& kv : extra)
            set(kv.first, kv.second);
        auto worker = std::make_unique<W>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    // The records held back now, and the clock moved past the longest
    // pause before a held record is tried again.
    std::size_t heldCount() { return m_db->getConfigValues(Orvane::Sync::FSHeldRecords::HELD_SECTION).size(); }
    void afterPause() { m_clock->advance(Orvane::Sync::FSHeldRecords::LONGEST_PAUSE_SECS * workertest::SECOND); }

    // A local scan run to its end and collected: its changes wait in the
    // worker's send list.
    void scanNow(SendWorker& worker) {
        worker.restartFolderCheckActivity();
        ASSERT_NE(nullptr, worker.scan());
        worker.scan()->wait();
        worker.collectScan();
    }

    // A whole cycle as the loop runs it: scan, server pass, local pass, server pass.
    void cycle(SendWorker& worker) {
        scanNow(worker);
        worker.runSyncCycle();
    }

    std::string local(const std::string& relative) const { return m_syncDir->path() + "/My Files/" + relative; }

    static void writeText(const std::string& path, const std::string& text) {
        Poco::File(Poco::Path(path).parent()).createDirectories();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string contentOf(const std::string& path) {
        Poco::FileInputStream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // A small disk of size mounted over "My Files", taken as the very folder
    // the first pass synced: its marker goes with it and the database keeps
    // the disk's folder as the marked one (as when "My Files" had been on
    // that disk from the start). Null, with why, when no disk can be
    // mounted here.
    std::unique_ptr<smalldisk::SmallDisk> smallDiskOverMyFiles(const std::string& size, std::string& why) {
        const std::string marker = local(Orvane::Sync::FOLDER_MARKER_NAME);
        const std::string mark = Poco::File(marker).exists() ? contentOf(marker) : std::string();
        auto disk = std::make_unique<smalldisk::SmallDisk>(local(""), size);
        why = disk->unavailable();
        if (!why.empty())
            return nullptr;
        if (!mark.empty()) {
            writeText(marker, mark);
            Orvane::Sync::recordMovedFolders(*m_db, local(""));
        }
        return disk;
    }
    static bool exists(const std::string& path) { return Poco::File(path).exists(); }
    static void setTime(const std::string& path, std::time_t seconds) {
        struct utimbuf times {
            seconds, seconds
        };
        ASSERT_EQ(0, ::utime(path.c_str(), &times));
    }

    // Sets a file's times to the nanosecond (the same-second edits of the
    // exact-time tests).
    static void setExactTime(const std::string& path, std::time_t seconds, long nanoseconds) {
        const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
    }

    // A worker started afresh on the same folders and database: one more
    // whole cycle moves nothing, and the file of that name holds content on
    // both sides.
    void expectQuietAfterRestart(const std::string& name, const std::string& content) {
        std::unique_ptr<SendWorker> again = makeSender();
        server().clearJournal();
        cycle(*again);
        EXPECT_EQ(0u, uploads()) << name;
        EXPECT_EQ(0u, downloads()) << name;
        EXPECT_EQ(content, contentOf(local(name)));
        EXPECT_EQ(content, server().readFile("/alice/" + name));
    }

    // Names in a local folder below "My Files".
    std::vector<std::string> namesIn(const std::string& relative) {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(local(relative)), end; it != end; ++it)
            if (!Orvane::Sync::isFolderMarkerName(it.name()))
                names.push_back(it.name());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::size_t uploads() { return server().requestCount("/upload"); }
    std::size_t downloads() { return server().requestCount("/core/downloadfile"); }
    std::size_t deletes() { return server().requestCount("/app/explorer/deletefile"); }

    Orvane::Sync::FSActivityList entriesOfType(Orvane::Sync::FSActivity::Type type) {
        Orvane::Sync::FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list;
    }

    // The messages of the delete entries that tell of a folder kept here.
    std::vector<std::string> keptEntries() {
        std::vector<std::string> kept;
        for (const Orvane::Sync::FSActivityPtr& entry : entriesOfType(Orvane::Sync::FSActivity::TYPE_DELETE)) {
            if (entry->getMessage().compare(0, 4, "Kept") == 0)
                kept.push_back(entry->getMessage());
        }
        return kept;
    }

    // Files written on the server and brought down by a server pass.
    void syncServerFiles(SendWorker& worker, const std::vector<std::string>& names,
                         const std::string& content = "server") {
        for (const std::string& name : names)
            model().write("/alice/" + name, content);
        ASSERT_TRUE(worker.doSyncFromServer());
        worker.drainQueue();
        for (const std::string& name : names)
            ASSERT_TRUE(exists(local(name))) << name;
    }
};

} // namespace sendtest
