// Helpers of the local scan tests: a sync folder with a real tree and a real
// "syncclient.db" whose records are written the way a server pass writes
// them (through saveDataStore, so folder records carry their inode numbers),
// a scan run to its end, and a readable form of its change list.
#pragma once

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "CloudPath.h"
#include "FolderCacheActivity.h"
#include "FSSyncDB.h"
#include "FSWorkerTestSupport.h"
#include "RecordingFrontEnd.h"
#include "TempDir.h"
#include "UtilText.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

namespace scantest {

const char* const PROFILE = "alice";
const char* const MY_FILES_FOLDER = "/alice";
const char* const PEER = "client-host";
// A fixed modification time (whole seconds since 1970) for files made here.
const std::time_t BASE_TIME = 1700000000;

// A sync folder (with "My Files") and a data folder with an open database.
class World {
public:
    World() : m_sync("scansync"), m_data("scandata"), m_db(std::make_shared<Orvane::Sync::FSSyncDB>()) {
        EXPECT_TRUE(m_db->openDB(m_data.file("syncclient.db"), ""));
        mkdir("My Files");
    }

    std::string root() const { return m_sync.path(); }
    // The database's folder and file.
    std::string dataDir() const { return m_data.path(); }
    std::string dbFile() const { return m_data.file("syncclient.db"); }
    std::string abs(const std::string& rel) const { return root() + "/" + rel; }
    const std::shared_ptr<Orvane::Sync::FSSyncDB>& db() const { return m_db; }

    void mkdir(const std::string& rel) { Poco::File(abs(rel)).createDirectories(); }
    // Writes the file and sets its modification time.
    void write(const std::string& rel, const std::string& content, std::time_t mtime = BASE_TIME) {
        {
            std::ofstream out(abs(rel), std::ios::binary | std::ios::trunc);
            out << content;
        }
        setTime(rel, mtime);
    }
    void setTime(const std::string& rel, std::time_t mtime) {
        struct utimbuf times {
            mtime, mtime
        };
        ASSERT_EQ(0, ::utime(abs(rel).c_str(), &times));
    }
    void remove(const std::string& rel) { Poco::File(abs(rel)).remove(true); }
    void rename(const std::string& from, const std::string& to) { Poco::File(abs(from)).renameTo(abs(to)); }

    // The server path of a local path below the sync root.
    static std::string serverPath(const std::string& rel) {
        return Orvane::Sync::CloudPath::translateToRemotePath(PROFILE, rel, "Network", "Team", "teamacct", false);
    }

    // Records the sync folder's local folder and every item below it, as
    // they lie on disk now, into the sync folder's records; deleted marks
    // those records whose local path is listed there as deleted.
    void recordTree(const std::string& syncFolder, const std::set<std::string>& deleted = {}) {
        const std::string top = Orvane::Sync::CloudPath::translateToLocalPath(PROFILE, syncFolder, "Network", "Team",
                                                                             "teamacct", true);
        Orvane::DataSync::DataSyncStore store;
        ASSERT_TRUE(m_db->getDataStore(syncFolder, PEER, store));
        std::int64_t version = 1;
        // The sync folder's own folder, as the server's records hold it.
        addRecord(store, syncFolder, top, true, false, version++);
        std::vector<std::string> pending{top};
        while (!pending.empty()) {
            const std::string folder = pending.back();
            pending.pop_back();
            for (Poco::DirectoryIterator it(abs(folder)), end; it != end; ++it) {
                if (Orvane::Sync::isFolderMarkerName(it.name()))
                    continue;
                const std::string rel = folder + "/" + it.name();
                const bool isDir = it->isDirectory();
                if (isDir)
                    pending.push_back(rel);
                addRecord(store, syncFolder, rel, isDir, deleted.count(rel) != 0, version++);
            }
        }
        int count = 0;
        Poco::Event stop;
        ASSERT_TRUE(m_db->saveDataStore(syncFolder, store, count, stop, root()));
        markSynced(syncFolder, top);
    }

    // Marks the sync root and the sync folder's local folder as the worker's
    // first pass over them does (FSFolderGuard), for a worker of the account
    // PROFILE without a server URL.
    void markSynced(const std::string& syncFolder, const std::string& top) {
        const std::vector<std::pair<std::string, std::string>> places = {
            {root(), Orvane::Sync::FOLDER_ID_ROOT}, {abs(top), syncFolder}};
        for (const auto& place : places) {
            if (!Poco::File(place.first).exists())
                continue;
            Orvane::Sync::FolderMarker marker;
            std::string error;
            if (Orvane::Sync::readFolderMarker(place.first, marker, error) == Orvane::Sync::MarkerRead::Read &&
                m_db->getConfigValue(Orvane::Sync::FOLDER_ID_SECTION, place.second, "") == marker.id)
                continue;
            marker.id = Orvane::Sync::newFolderMarkerId();
            marker.account = PROFILE;
            marker.serverFolder = place.second == Orvane::Sync::FOLDER_ID_ROOT ? std::string() : syncFolder;
            ASSERT_TRUE(Orvane::Sync::writeFolderMarker(place.first, marker, error)) << error;
            m_db->setConfigValue(Orvane::Sync::FOLDER_ID_SECTION, place.second, marker.id);
        }
    }

    // One record with the item's current size and time, stamped by the server.
    void addRecord(Orvane::DataSync::DataSyncStore& store, const std::string& syncFolder, const std::string& rel,
                   bool isDir, bool deleted, std::int64_t version, const std::string& name = "",
                   const std::string& id = "") {
        struct stat st {};
        ASSERT_EQ(0, ::stat(abs(rel).c_str(), &st)) << rel;
        const std::string::size_type slash = rel.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        const std::string own = slash == std::string::npos ? rel : rel.substr(slash + 1);
        auto record = std::make_shared<Orvane::Sync::FSSyncRecord>(
            id.empty() ? Orvane::Util::createUUIDFromString(rel) : Poco::UUID(id), isDir ? 0 : 1, name.empty() ? own : name,
            serverPath(parent), serverPath(rel), isDir ? 0 : static_cast<std::int64_t>(st.st_size),
            isDir ? 0 : Poco::Timestamp::fromEpochTime(st.st_mtime).utcTime(), "", "", "server", syncFolder, parent,
            rel);
        record->setUpdatePeer("server");
        record->setUpdateVersion(version);
        record->setCreatePeer("server");
        record->setCreateVersion(version);
        record->setDeleted(deleted ? 1 : 0);
        ASSERT_TRUE(store.addSyncRecord(record));
    }

    // Adds one record of an item as it lies on disk now, under its own id,
    // to the records already stored.
    void recordAlso(const std::string& syncFolder, const std::string& rel, const std::string& id, bool deleted,
                    std::int64_t version) {
        Orvane::DataSync::DataSyncStore store;
        ASSERT_TRUE(m_db->getDataStore(syncFolder, PEER, store));
        addRecord(store, syncFolder, rel, false, deleted, version, "", id);
        int count = 0;
        Poco::Event stop;
        ASSERT_TRUE(m_db->saveDataStore(syncFolder, store, count, stop, root()));
    }

    // Runs a scan to its end and answers it.
    std::unique_ptr<Orvane::Sync::FolderCacheActivity> scan(RecordList settings = RecordList{Cirvault::makeRecord()}) {
        auto activity = std::make_unique<Orvane::Sync::FolderCacheActivity>(
            root(), m_db, PEER, "client", PROFILE, "Network", "Team", "teamacct", settings, m_clock);
        activity->start();
        activity->wait();
        return activity;
    }

    std::shared_ptr<workertest::FakeClock> clock() const { return m_clock; }
    void setClock(std::shared_ptr<workertest::FakeClock> clock) { m_clock = std::move(clock); }

    // The change list as "<what> <local path>": "new", "updated", "revived"
    // (a stored deleted record live again), "deleted", or "renamed <path> -> <name>".
    std::set<std::string> describe(const Orvane::Sync::FolderCacheActivity& activity) const {
        std::vector<Orvane::DataSync::DataSyncRecordPtr> list;
        activity.getChangeList(list);
        std::set<std::string> out;
        for (const auto& base : list) {
            auto record = std::dynamic_pointer_cast<Orvane::Sync::FSSyncRecord>(base);
            const std::string& path = record->getLocalFullPath();
            auto stored = m_db->getFSSyncRecordFromLocalFullPath(path);
            std::string what;
            if (record->getRenamed() == 1)
                what = "renamed";
            else if (record->getDeleted() == 1)
                what = "deleted";
            else if (!stored)
                what = "new";
            else if (stored->getDeleted() == 1)
                what = "revived";
            else
                what = "updated";
            out.insert(what + " " + path + (what == "renamed" ? " -> " + record->getRenamedStr() : ""));
        }
        return out;
    }

private:
    testsrv::TempDir m_sync;
    testsrv::TempDir m_data;
    std::shared_ptr<Orvane::Sync::FSSyncDB> m_db;
    std::shared_ptr<workertest::FakeClock> m_clock = std::make_shared<workertest::FakeClock>();
};

} // namespace scantest
