// The web-edit worker: the return half of editing a server file on the
// desktop. launchQuickEdit downloads a file into <web-edit folder>/<uuid>/
// and records in "editinfo.xml" beside it the server folder, name, size,
// checksum and modification time. This worker, on a thread of its own,
// looks at every such folder when its monitor (FSMonitorWebEdit) reports a
// change and otherwise about every five minutes: a file whose checksum
// differs from the record is uploaded back into its server folder and the
// record brought up to date; a file left unchanged for more than 25 minutes
// since its recorded modification, or a file that is gone, has its folder
// removed. The user is told the outcome of each upload.
//
// What is never removed: a folder whose file differs from its record (its
// edits were not sent yet), a folder whose record lacks a field or whose
// file could not be examined or sent, and anything that is not a folder
// with a readable record. Such entries are logged and tried again at every
// later pass. The rule is applied again right before each removal, so a
// file saved while the pass was busy elsewhere is not deleted.
//
// The owner (the desktop application) constructs the worker, calls startup,
// and at exit calls shutdown before deleting it. The engine must outlive the
// worker: a pass reads the engine's settings record to sign in.
#pragma once

#include "OwnedThread.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class FSAppRunner;
class FSMonitorWebEdit;

// One edit folder found removable by a pass: the folder's name (directly
// under the web-edit folder) and the recorded file name.
struct DelInfo {
    std::string folder;
    std::string name;
};

// What a pass does with one edit folder.
enum class WebEditAction {
    Keep,   // leave it: unchanged and recent, or not examined successfully
    Upload, // the file differs from its record: send it back
    Remove, // unchanged for more than the keep time, or the file is gone
};

// What a pass saw of an edit folder's file.
struct WebEditFileState {
    bool exists = false;
    // Whether the checksum could be computed; a file that cannot be read
    // was not seen unchanged, and cannot be sent either.
    bool checksumRead = false;
    std::string checksum;
};

// Minutes an unchanged file is kept after its recorded modification: it is
// removed once its age in whole minutes is above this.
const int WEB_EDIT_KEEP_MINUTES = 25;

// The age of a recorded modification time (UTC time units: 100 ns steps
// since 15 October 1582) at now, in whole minutes truncated towards zero;
// negative for a time in the future.
std::int64_t webEditAgeMinutes(std::uint64_t recordedModified, std::int64_t nowUtcTime);

// The one rule that decides an edit folder's fate, used both to judge and
// right before removing.
WebEditAction judgeWebEdit(const std::string& recordedChecksum, std::uint64_t recordedModified,
                           const WebEditFileState& file, std::int64_t nowUtcTime);

class FSWebEditWorker : public Poco::Runnable {
public:
    // The longest the thread waits for a notice before it counts an empty
    // wait; after more than PERIODIC_CHECK_WAITS empty waits it looks at the
    // folder anyway.
    static constexpr long QUEUE_WAIT_MS = 5000;
    static constexpr int PERIODIC_CHECK_WAITS = 60;
    // The pause between a change notice and the pass it causes, so that the
    // editor can finish writing.
    static constexpr long SETTLE_MS = 1000;

    // The queue wait for tests, process-wide; 0 restores QUEUE_WAIT_MS.
    static void setQueueWait(long milliseconds);

    // Keeps both folders and the engine (not owned). Starts nothing.
    FSWebEditWorker(const std::string& exeFolder, const std::string& webEditFolder, FSAppRunner* runner);
    // The owner calls shutdown first; a thread still running is stopped.
    ~FSWebEditWorker() override;
    FSWebEditWorker(const FSWebEditWorker&) = delete;
    FSWebEditWorker& operator=(const FSWebEditWorker&) = delete;

    // Starts the thread and waits until it has started its monitor (or
    // failed before that). Returns 1, also when the thread could not be
    // started (logged).
    int startup();
    // Asks the thread to stop, wakes it and waits for it; the monitor is
    // stopped on the thread's way out. A pass in progress finishes the entry
    // it is on and removes nothing. Returns 1.
    int shutdown();
    // True while the thread waits on its queue (between passes).
    bool isIdle();
    // True once shutdown has been asked for.
    bool stopRequested() const { return m_stop; }
    // The queue the monitor posts its notices into.
    Poco::NotificationQueue& queue() { return m_queue; }
    // Empty waits counted since the last periodic check.
    int emptyWaits() const { return m_emptyWaits; }

    // The thread body.
    void run() override;
    // One pass over the web-edit folder; the thread calls it, tests may
    // call it directly on a worker that is not started.
    void doProcessChange();

private:
    // The edit folder's record and file as the pass sees them now, with the
    // rule's verdict. False, logged, when the record or the file could not
    // be examined; the folder is then kept.
    struct Examined;
    bool examine(const std::string& entry, Examined& out);
    // Sends the file back and updates the record; the user is told.
    void sendBack(const std::string& entry, Examined& examined);
    // Removes one pending folder when the rule, applied again now, still
    // says so.
    void removeIfStillDue(const DelInfo& pending);

    Util::OwnedThread m_thread;
    Poco::Event m_readyEvent;
    Poco::NotificationQueue m_queue;
    std::atomic<bool> m_stop;
    // Set by shutdown: ends the pause before a change-triggered pass early.
    Poco::Event m_wake;
    std::string m_exeFolder;
    std::string m_webEditFolder;
    FSAppRunner* m_engine;
    std::shared_ptr<FSMonitorWebEdit> m_monitor;
    std::atomic<int> m_emptyWaits;
};

} // namespace Sync
} // namespace Orvane
