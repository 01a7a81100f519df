// The data folder's disk going and coming back (FSDataFolderWatch.h).
#include "DataFolderLock.h"
#include "FSEvents.h"
#include "FSWorker.h"

namespace Orvane {
namespace Sync {

bool FSWorker::dataFolderHere(bool takeUp) {
    if (!m_dataFolderLooked) {
        m_dataFolderLooked = true;
        const std::string file = m_syncDB ? m_syncDB->path() : std::string();
        if (!file.empty()) {
            auto watch = std::make_unique<FSDataFolderWatch>(file);
            if (watch->watching())
                m_dataFolderWatch = std::move(watch);
        }
    }
    if (!m_dataFolderWatch)
        return true;
    if (!m_dataFolderAway) {
        if (m_dataFolderWatch->same())
            return true;
        m_dataFolderAway = true;
        // What a pass or scan found against the database is of no use: the
        // scan and the pass after the folder is back find it again.
        stopScan();
        m_fileSendList.clear();
        m_deltaRecords.clear();
        const std::string text = std::string(FOLDER_HELD_NOTICE) + "the data folder " + m_dataPath +
                                 " (the sync database and the downloads' staging folder) is not there any more. "
                                 "Nothing is synced until it is back: if its disk was unplugged or unmounted, "
                                 "mount it at the same place; the sync then goes on by itself.";
        m_dataFolderTold = text;
        syncLogger().warning(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
        return false;
    }
    if (!takeUp || !m_dataFolderWatch->fileThere())
        return false;
    const std::string why = takeUpDataFolder();
    if (!why.empty()) {
        const std::string text = std::string(FOLDER_HELD_NOTICE) + why;
        if (text != m_dataFolderTold) {
            m_dataFolderTold = text;
            syncLogger().warning(text);
            uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
        }
        return false;
    }
    m_dataFolderAway = false;
    m_dataFolderTold.clear();
    const std::string text = std::string(FOLDER_BACK_NOTICE) + "the data folder " + m_dataPath +
                             " is back and syncs again.";
    syncLogger().information(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
    // What changed meanwhile, here and on the server, is found again.
    m_syncPending = true;
    m_scanRequested = true;
    return true;
}

std::string FSWorker::takeUpDataFolder() {
    // The lock first: nothing in the folder is opened while another program
    // may sync it.
    std::string refused;
    if (DataFolderLock::retakeHeld(m_dataPath, refused) != DataFolderLock::Result::Acquired)
        return refused + " The sync waits; it goes on by itself once that is mended.";
    try {
        if (!m_syncDB->reopenDB())
            return "the sync database of the data folder " + m_dataPath +
                   " cannot be opened again. The sync waits; it tries again by itself.";
    } catch (const wxSQLite3Exception& e) {
        return "the sync database of the data folder " + m_dataPath + " cannot be opened again (" + e.GetMessage() +
               "). The sync waits; it tries again by itself.";
    } catch (const std::exception& e) {
        return "the sync database of the data folder " + m_dataPath + " cannot be opened again (" + e.what() +
               "). The sync waits; it tries again by itself.";
    }
    m_dataFolderWatch->noteOpened();
    return std::string();
}

} // namespace Sync
} // namespace Orvane
