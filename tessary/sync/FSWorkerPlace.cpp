// Downloads placed as they arrive: a file record whose placing depends on
// nothing else of the delta goes into the sync folder as soon as its
// download completes, through the apply step's own placing (applyRecord,
// with its conflict test, links, refused names, Unicode forms and path
// checks), so that the staging folder holds little more than the downloads
// the pool is running and a delta larger than the disk fills what fits.
//
// Only a plain new or changed file qualifies: not moved, not read-only, not
// held back, not renamed or uploaded in this cycle, without a local change
// waiting in the send list, whose local folders are there or made by new
// folder records of the delta, and which no deleted or moved record of the
// delta touches (its path, a folder above it or an item below it); and only
// while the delta is one the apply step takes (made for the folder's stored
// status set). Everything else waits for the apply step as before.
//
// Where the whole delta fits on the staging folder's and the sync folder's
// disks twice over, completed downloads are placed a batch at a time while
// the step waits for a free slot (each placed at once after any longer
// wait, and all at the step's end): placing each small file the moment it
// arrives switches between the placing and the download threads at every
// file, which made a first download of many small files markedly slower on
// one processor. Where room is short, each is placed as it arrives, so that
// the staging folder never holds more than the pool's downloads.
//
// A process ended at any point (before the apply step too) finds every file
// placed so far as the server's: not as a new local file, nor fetched again.
// A transaction for each placed file would cost more than the placing of a
// small file itself, so each placed file's record is first appended to a
// journal in the data folder ("placed.journal", one write, which a killed
// process does not lose) and the records of what one look placed go into
// the database together, after which the journal is emptied. Before its
// rename into place, a staged file whose checksum is known gets an entry
// of its own too, with the staged file's state, so that a kill between the
// rename and the placed entry does not make the file a stranger either
// (PlacedJournal.h). A worker that starts with a journal left stores the
// records of the files still as they were placed (recordPlacedBeforeTheEnd).
// A record whose store failed is left to the apply step, which stores the
// delta's records as it always did.
#include "FSWorker.h"

#include "DataSyncStatusSet.h"
#include "DownloadRoom.h"
#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "FSSimulWorker.h"
#include "FSFileState.h"
#include "FSUtil.h"
#include "PlacedJournal.h"
#include "UtilText.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

// A wait for a download that goes on longer than this places what arrived;
// it is also the longest wait between two looks.
const long LONGEST_WAIT_MS = 200;
// The completed downloads placed together where the delta fits with room to
// spare, and the room to spare beyond twice the delta's bytes.
const std::size_t PLACE_BATCH = 128;
const std::int64_t BATCH_SPARE_BYTES = 64LL * 1024 * 1024;
// The longest time between two looks at the sync folder's marks while
// files are placed.
const long GUARD_EVERY_MS = 100;

// The journal of placed files whose records are not yet stored, in the
// data folder (its entries: PlacedJournal.h).
const char* const PLACED_JOURNAL = "placed.journal";

bool isUsablePath(const std::string& local) { return !local.empty() && local != SKIP_FLAG; }

std::string parentOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether the disk of path has at least bytes free (false when unknown).
bool hasFree(const std::string& path, std::int64_t bytes) {
    struct statvfs vfs;
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0)
        return false;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize) >= bytes;
}

} // namespace

void FSWorker::beginPlacing(const std::string& folder) {
    // Entries an earlier step left unstored (an apply step that did not
    // end well) are stored first, for the files still as placed.
    closePlacedJournal();
    recordPlacedBeforeTheEnd();
    m_placedEarly.clear();
    m_owedEntries.clear();
    {
        std::lock_guard<std::mutex> lock(m_arrivedMutex);
        m_arrived.clear();
    }
    m_placing = std::make_unique<EarlyPlacing>();
    EarlyPlacing& placing = *m_placing;
    placing.folder = folder;
    // A delta the apply step will refuse, made for another status set than
    // the folder's stored one, places nothing.
    std::string stored;
    try {
        placing.stopped = !m_placeAsTheyArrive || !m_syncDB || !m_syncDB->getStatusSet(folder, stored) ||
                          DataSync::DataSyncStatusSet(stored).toString() !=
                              DataSync::DataSyncStatusSet(m_localStatus).toString();
    } catch (const std::exception&) {
        placing.stopped = true;
    }
    if (placing.stopped)
        return;
    // A file with a local change waiting to be sent is left to the apply
    // step, which weighs it against the send list.
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
        if (sent)
            placing.sendPaths.insert(remotePathOf(*sent));
    }
    // The places the database holds for the delta's ids, read together:
    // a place unreadable now places nothing early.
    std::vector<Poco::UUID> ids;
    ids.reserve(m_deltaRecords.size());
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        if (base)
            ids.push_back(base->getId());
    }
    if (!m_syncDB || !m_syncDB->getLocalFullPathsFromUUIDs(ids, placing.storedPlaces)) {
        placing.stopped = true;
        return;
    }
    placing.storedPlacesRead = true;
    std::int64_t deltaBytes = 0;
    std::set<std::string> targetFolders;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record)
            continue;
        if (record->getType() == 1 && !record->isDeleted() && record->getSize() > 0) {
            deltaBytes += record->getSize();
            targetFolders.insert(parentOf(record->getLocalFullPath()));
        }
        const std::string& local = record->getLocalFullPath();
        const auto place = placing.storedPlaces.find(record->getId());
        const std::string stored = place == placing.storedPlaces.end() ? std::string() : place->second;
        const bool moved = isUsablePath(stored) && stored != local;
        if (record->isDeleted() || moved || (record->getType() != 0 && record->getType() != 1) ||
            (record->getType() == 0 && record->getFlags() == SKIP_FLAG)) {
            if (isUsablePath(local))
                placing.blocked.insert(local);
            if (isUsablePath(stored))
                placing.blocked.insert(stored);
        } else if (record->getType() == 0 && stored.empty() && isUsablePath(local)) {
            placing.newFolders.insert(local);
        }
    }
    // The disks the delta lands on: the staging folder's, and that of each
    // target folder's nearest existing folder (a folder of the sync tree may
    // be another disk mounted there).
    const std::int64_t roomy = 2 * deltaBytes + BATCH_SPARE_BYTES;
    bool roomEverywhere = hasFree(stagingRoot(), roomy);
    std::set<std::string> looked;
    for (const std::string& target : targetFolders) {
        if (!roomEverywhere)
            break;
        std::string folder = target;
        struct stat st;
        while (!folder.empty() && ::stat(joinChecked(m_syncPath, folder).c_str(), &st) != 0)
            folder = parentOf(folder);
        const std::string there = folder.empty() ? m_syncPath : joinChecked(m_syncPath, folder);
        if (looked.insert(there).second)
            roomEverywhere = hasFree(there, roomy);
    }
    if (roomEverywhere)
        placing.batch = PLACE_BATCH;
    m_placingOn = true;
}

void FSWorker::endPlacing() {
    m_placingOn = false;
    if (!m_placing)
        return;
    // Runs as the step ends, by an exception too: nothing may leave it.
    // What is still unstored is stored; the journal goes once it is empty.
    try {
        storePlaced();
    } catch (...) {
        syncLogger().error("The records of placed files were not stored; the apply step stores them");
    }
    if (m_placedJournalEmpty)
        closePlacedJournal();
    m_placing.reset();
    std::lock_guard<std::mutex> lock(m_arrivedMutex);
    m_arrived.clear();
}

bool FSWorker::placeableEarly(const FSSyncRecord& record) {
    if (!m_placing || m_placing->stopped)
        return false;
    EarlyPlacing& placing = *m_placing;
    const std::string& local = record.getLocalFullPath();
    if (record.getType() != 1 || record.isDeleted() || record.getFlags() == SKIP_FLAG ||
        record.getFlags() == READONLY_FLAG || !isUsablePath(local))
        return false;
    if (heldRecords().isHeld(record.getId()) || inRenamedList(record.getFullPath()) ||
        placing.sendPaths.count(remotePathOf(record)))
        return false;
    // Nothing the delta deletes or moves at its place, above or below it.
    for (std::string path = local; !path.empty(); path = parentOf(path)) {
        if (placing.blocked.count(path))
            return false;
    }
    auto below = placing.blocked.lower_bound(local + "/");
    if (below != placing.blocked.end() && below->compare(0, local.size() + 1, local + "/") == 0)
        return false;
    // A file already there is its own: no other item's record names it (a
    // moved record's places are blocked above).
    const std::string path = placeOf(joinChecked(m_syncPath, local));
    struct stat st;
    if (path.empty())
        return false;
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        FSSyncRecordPtr there = m_syncDB ? m_syncDB->getFSSyncRecordFromLocalFullPath(local) : FSSyncRecordPtr();
        if (there && !there->isDeleted() && there->getId() != record.getId())
            return false;
    }
    // Its folders are there, or new folders of the delta that the placing
    // makes as the apply step would.
    for (std::string folder = parentOf(local); !folder.empty(); folder = parentOf(folder)) {
        auto known = placing.folderThere.find(folder);
        if (known == placing.folderThere.end()) {
            const std::string path = placeOf(joinChecked(m_syncPath, folder));
            struct stat st;
            const bool there = !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            known = placing.folderThere.emplace(folder, there).first;
        }
        if (known->second)
            return true;
        if (!placing.newFolders.count(folder))
            return false;
    }
    return true;
}

void FSWorker::watchDownload(const FSSyncRecordPtr& record, const std::string& targetFolder) {
    if (m_placing && record)
        m_placing->watched[record->getId()] = std::make_pair(record, targetFolder);
}

void FSWorker::placeArrived(DownloadRoom& room) {
    if (!m_placing)
        return;
    std::vector<Poco::UUID> arrived;
    {
        std::lock_guard<std::mutex> lock(m_arrivedMutex);
        arrived.swap(m_arrived);
    }
    EarlyPlacing& placing = *m_placing;
    Poco::Logger& log = syncLogger();
    bool checked = false;
    for (const Poco::UUID& id : arrived) {
        auto watched = placing.watched.find(id);
        if (watched == placing.watched.end())
            continue;
        FSSyncRecordPtr record = watched->second.first;
        const std::string targetFolder = watched->second.second;
        placing.watched.erase(watched);
        if (m_stop || placing.stopped)
            continue;
        // Each file only while the sync folder and the data folder are the
        // ones the pass began with: a disk that went takes nothing more.
        if (!passCanWriteAt(joinChecked(m_syncPath, record->getLocalFullPath()))) {
            placing.stopped = true;
            continue;
        }
        // The sync folder is looked at before the first file is placed and
        // again at most every GUARD_EVERY_MS (the apply step looks once):
        // one replaced meanwhile takes nothing more.
        if (!checked && (!placing.guardChecked || placing.guardCheckedAt.elapsed() >= GUARD_EVERY_MS * 1000)) {
            checked = true;
            placing.guardChecked = true;
            placing.guardCheckedAt.update();
            if (!folderStillSame(placing.folder)) {
                placing.stopped = true;
                continue;
            }
        }
        // The folder's count rises before the first file is placed in it.
        if (!placing.counted) {
            if (!countBeforeChange(placing.folder)) {
                placing.stopped = true;
                continue;
            }
            placing.counted = true;
        }
        PlacedEarly outcome;
        firstReported(true);
        m_placingNow = true;
        bool placed = false;
        try {
            placed = applyRecord(record, 1, 1, outcome.changed, outcome.conflicts);
        } catch (...) {
            m_placingNow = false;
            throw;
        }
        m_placingNow = false;
        if (placed) {
            outcome.placed = true;
            placing.unstored.push_back(record);
            // Without the journal, its record is stored at once.
            if (!journalPlaced(record))
                storePlaced();
        } else {
            const std::string why = firstReported(true);
            outcome.why = why.empty() ? "it could not be placed in the sync folder" : why;
            m_owedEntries.erase(id);
            // The record waits for a later pass, which fetches it again: its
            // staged copy is not kept.
            const std::string staging = joinChecked(stagingRoot(), record->getLocalFullPath());
            if (!staging.empty() && removeLocalItem(staging, localRoots()))
                nameGone(staging);
            log.error("Not placed as it arrived, held back: " + record->getLocalFullPath() + " (" + outcome.why + ")");
        }
        room.giveBack(targetFolder, record->getSize());
        m_placedEarly[id] = outcome;
    }
    storePlaced();
}

bool FSWorker::journalPlaced(const FSSyncRecordPtr& record) {
    return writePlacedJournal(PlacedJournal::placedEntry(record));
}

void FSWorker::journalPlacing(const FSSyncRecord& record, const std::string& staged, const std::string& sum) {
    // Only a file whose record goes into the journal once placed, and whose
    // content can be told again by its checksum.
    if (sum.empty() || record.getType() != 1 || (!m_placingNow && !recordStoredWhenPlaced(record)))
        return;
    FSFileState state;
    if (!fileStateOf(staged, state) || state.size != record.getSize())
        return;
    const FSSyncRecordPtr announced = std::make_shared<FSSyncRecord>(record);
    announced->setLocalState(state, sum);
    writePlacedJournal(PlacedJournal::placingEntry(announced));
}

bool FSWorker::writePlacedJournal(const std::string& entry) {
    // Never made where the data folder was.
    if (m_placedJournal < 0 && !m_placedJournalFailed && !passCanWriteAt(m_dataPath))
        return false;
    if (m_placedJournal < 0 && !m_placedJournalFailed) {
        m_placedJournal =
            ::open((m_dataPath + "/" + PLACED_JOURNAL).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        m_placedJournalFailed = m_placedJournal < 0;
        if (m_placedJournalFailed)
            syncLogger().error("The journal of placed files cannot be written; their records are stored one by one");
    }
    if (m_placedJournal < 0)
        return false;
    const ssize_t written = ::write(m_placedJournal, entry.data(), entry.size());
    if (written != static_cast<ssize_t>(entry.size()))
        return false;
    m_placedJournalEmpty = false;
    return true;
}

void FSWorker::placedJournalStored() {
    if (m_placedJournal >= 0 && !m_placedJournalEmpty && ::ftruncate(m_placedJournal, 0) == 0)
        m_placedJournalEmpty = true;
}

void FSWorker::closePlacedJournal() {
    if (m_placedJournal < 0)
        return;
    ::close(m_placedJournal);
    m_placedJournal = -1;
    if (m_placedJournalEmpty)
        ::unlink((m_dataPath + "/" + PLACED_JOURNAL).c_str());
}

void FSWorker::recordPlacedBeforeTheEnd() {
    const std::string path = m_dataPath + "/" + PLACED_JOURNAL;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    // Only a file still as it was placed is the server's version.
    const std::vector<FSSyncRecordPtr> unchanged = PlacedJournal::stillPlaced(text.str(), m_syncPath);
    if (!unchanged.empty() && (!m_syncDB || !m_syncDB->storePlacedRecords(unchanged))) {
        syncLogger().error("The records of files placed before the last end were not stored");
        m_placedJournalEmpty = false;
        return;
    }
    if (!unchanged.empty())
        syncLogger().information("Files placed before the last end recorded: " + std::to_string(unchanged.size()));
    ::unlink(path.c_str());
    m_placedJournalEmpty = true;
}

bool FSWorker::batchArrived() {
    if (!m_placing)
        return false;
    std::lock_guard<std::mutex> lock(m_arrivedMutex);
    return m_arrived.size() >= m_placing->batch;
}

void FSWorker::waitForSlotPlacing(FSSimulWorker& pool, DownloadRoom& room) {
    if (batchArrived())
        placeArrived(room);
    while (!m_stop && !pool.hasFailed() && pool.runningJobs() >= pool.getMaxJobs() && pool.runningJobs() > 0) {
        if (!pool.waitForJobFor(LONGEST_WAIT_MS) || batchArrived())
            placeArrived(room);
    }
}

bool FSWorker::waitForAllPlacing(FSSimulWorker& pool, DownloadRoom& room) {
    placeArrived(room);
    while (!m_stop && pool.runningJobs() > 0) {
        pool.waitForJobFor(LONGEST_WAIT_MS);
        placeArrived(room);
    }
    const bool ok = pool.waitForAllJobs();
    placeArrived(room);
    return ok;
}

void FSWorker::storePlaced() {
    if (!m_placing)
        return;
    EarlyPlacing& placing = *m_placing;
    if (!placing.unstored.empty() && m_syncDB) {
        if (m_syncDB->storePlacedRecords(placing.unstored)) {
            syncLogger().debug("Placed files recorded: " + std::to_string(placing.unstored.size()));
            placedJournalStored();
        } else {
            syncLogger().error("The records of " + std::to_string(placing.unstored.size()) +
                               " placed file(s) were not stored; the apply step stores them");
        }
    }
    placing.unstored.clear();
}

bool FSWorker::appliedEarly(const FSSyncRecordPtr& record, bool activity, int& changed, int& conflicts, bool& failed,
                            std::string& why) {
    auto found = m_placedEarly.find(record->getId());
    if (found == m_placedEarly.end())
        return false;
    const PlacedEarly outcome = found->second;
    m_placedEarly.erase(found);
    failed = !outcome.placed;
    if (failed) {
        why = outcome.why;
        return true;
    }
    changed += outcome.changed;
    conflicts += outcome.conflicts;
    if (m_owedEntries.erase(record->getId()) && activity)
        addDownloadEntry(*record);
    return true;
}

void FSWorker::addDownloadEntry(const FSSyncRecord& record) {
    if (!m_syncDB)
        return;
    FSActivityPtr entry = std::make_shared<FSActivity>(
        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_DOWNLOAD,
        record.getName() + " (" + Orvane::Util::readableFileSize(record.getSize(), 2) + ")", record.getLocalFullPath(),
        record.getFriendlyName());
    m_syncDB->activityAdd(entry);
}

} // namespace Sync
} // namespace Orvane
