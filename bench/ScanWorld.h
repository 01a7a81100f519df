// What the scan benchmarks share: a clock whose waits end at once (the
// scan's fixed pause before its walk left out), and the making of a tree's
// folders and of a synced record for each of its items, as a sync folder in
// step holds them (server path under the account, server peer, one version
// each).
#pragma once

#include "CloudPath.h"
#include "FSClock.h"
#include "FSSyncRecord.h"
#include "UtilText.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timestamp.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace scanworld {

// Waits end at once: no pause before the walk.
class NoWaitClock : public Orvane::Sync::FSClock {
public:
    Poco::Timestamp now() override { return Poco::Timestamp(); }
    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long) override {
        return queue.dequeueNotification();
    }
    bool waitEvent(Poco::Event& event, long) override { return event.tryWait(0); }
};

inline void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

// The record of the item rel (below root) as the server's, synced: its size
// and time as on disk; version counts on.
template <class Store>
void addRecord(Store& store, const std::string& root, const std::string& profile, const std::string& rel, bool isDir,
               std::int64_t& version) {
    const auto serverPath = [&profile](const std::string& path) {
        return Orvane::Sync::CloudPath::translateToRemotePath(profile, path, "", "", "", false);
    };
    struct stat st {};
    if (::stat((root + "/" + rel).c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + rel);
    const std::string::size_type slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    auto record = std::make_shared<Orvane::Sync::FSSyncRecord>(
        Orvane::Util::createUUIDFromString(rel), isDir ? 0 : 1, name, serverPath(parent), serverPath(rel),
        isDir ? 0 : static_cast<std::int64_t>(st.st_size),
        isDir ? 0 : Poco::Timestamp::fromEpochTime(st.st_mtime).utcTime(), "", "", "server", "/" + profile, parent,
        rel);
    record->setUpdatePeer("server");
    record->setUpdateVersion(version);
    record->setCreatePeer("server");
    record->setCreateVersion(version);
    ++version;
    store.addSyncRecord(record);
}

} // namespace scanworld
