/*
 * Turns a snapshot of the engine into the Home page's texts and visibilities. initialTexts gives
 * the starting set; after that the caller hands the last result back to compute, which copies it
 * and overwrites what the view decides. What a branch does not assign therefore keeps its earlier
 * value, and nothing is stored here between calls. Sign-in decides the account and status part,
 * while counts, warning, headings and notes are worked out either way.
 */
#include "HomeModel.h"

#include "UtilText.h"

namespace Orvane {
namespace Sync {

const char* const HomeModel::BANDWIDTH_NOTE = "Note : Bandwidth Limits have been enabled for file transfers";
const char* const HomeModel::UNREACHABLE_STATUS = "Server cannot be reached";
const char* const HomeModel::UNREACHABLE_PICTURE = "network-offline-symbolic";

namespace {

// Zero and negative counts both read "None"; 1 gives "1".
std::string countText(int count, const HomeModel::Translate& tr) {
    return count >= 1 ? std::to_string(count) : tr("None");
}

std::string sizeAndFiles(std::int64_t bytes, std::int64_t files) {
    return Orvane::Util::readableFileSize(bytes, 2) + ", " + std::to_string(files) + " files";
}

} // namespace

// The figures in these texts are fixed samples, not measurements. The three summaries stay until
// compute gets a signed-in view, since it leaves them alone otherwise.
HomeTexts HomeModel::initialTexts(bool advancedOffline, const Translate& tr) {
    HomeTexts t;
    t.accountLine = tr("Not Logged in");
    t.accountDetail = tr("Waiting to load from Server...");
    t.statusText = tr("Sync is Running");
    t.pauseLabel = tr("Pause");
    t.myFilesSummary = tr("5 Folders, 15 Files");
    t.networkSummary = tr("345323");
    t.backupSummary = tr("5");
    t.errorsCount = tr("None");
    t.skippedCount = tr("None");
    t.myFilesHeading = tr("My Files / Team / Shared Folders (1000 folders)") + "\n" + tr("Real-time Network Folders");
    t.networkHeading = advancedOffline ? tr("Network Folders (1000 folders)") : tr("Offline Folders (1000 folders)");
    t.backupHeading = tr("Backup Folders (1000 folders)");
    return t;
}

HomeTexts HomeModel::compute(const HomeView& view, const HomeTexts& previous, const Translate& tr) {
    HomeTexts t = previous;
    t.errorsCount = countText(view.errorCount, tr);
    t.skippedCount = countText(view.skippedCount, tr);

    // Turns true only through a server status read while signed in, so the network section is
    // shown as long as the server has not said otherwise.
    bool hosted = false;
    if (view.signedIn) {
        t.accountLine = tr("Logged in as: ") + view.profile;
        // Set anew on each signed-in refresh, so storage figures from an earlier one do not linger
        // when My Files is off or the status lacks its fields.
        t.accountDetail = "--";
        if (view.hasServerStatus) {
            if (view.myFilesOn && view.hasStorageFields) {
                // A limit of exactly "0 B" means no limit: usage "2 GB" then reads "Using 2 GB of
                // Unlimited Storage".
                if (view.sizeLimit != "0 B")
                    t.accountDetail = tr("Using ") + view.storageUsage + " of " + view.sizeLimit + tr(" available");
                else
                    t.accountDetail = tr("Using ") + view.storageUsage + " of " + tr("Unlimited Storage");
            }
            hosted = view.hosted;
        }
        if (view.syncOn) {
            t.syncNowEnabled = true;
            // An unreachable server changes the status text and picture only; the button still
            // offers Pause and sync now stays enabled, as sync itself is on.
            if (view.serverUnreachable) {
                t.statusText = tr(UNREACHABLE_STATUS);
                t.statusPicture = UNREACHABLE_PICTURE;
            } else {
                t.statusText = tr("Sync is On");
                t.statusPicture = "./cbok30.png";
            }
            t.pauseLabel = tr("Pause");
            // A stopped worker gives the fixed zero text, which replaces the totals of an earlier
            // refresh.
            t.myFilesSummary = view.engine && view.workerRunning ? sizeAndFiles(view.syncedBytes, view.syncedFiles)
                                                                 : "0 B, 0 files";
            if (view.engine && view.offlineManagerRunning) {
                t.networkSummary = sizeAndFiles(view.networkBytes, view.networkFiles);
                t.backupSummary = sizeAndFiles(view.backupBytes, view.backupFiles);
            } else {
                t.networkSummary = "0 B, 0 files";
                t.backupSummary = "0 B, 0 files";
            }
        } else {
            // The button changes to "Start" here, and the sync-on branch has to set each of these
            // fields back, because they carry over through previous.
            t.syncNowEnabled = false;
            t.myFilesSummary = tr("DISABLED");
            t.networkSummary = tr("DISABLED");
            t.backupSummary = tr("DISABLED");
            t.statusText = tr("Sync is Disabled");
            t.statusPicture = "./cbpause30.png";
            t.pauseLabel = tr("Start");
        }
    } else {
        t.accountLine = tr("Not Logged in");
    }

    // Without an engine the note keeps its previous state. With one it shows only when active
    // hours are set, document-edit-only mode is off and the present time is outside those hours.
    if (view.engine)
        t.timeActiveNoteShown = view.timeActiveSet && !view.documentEditOnly && !view.activeDuringHours;

    // At most one warning shows, the first that applies: disabled sync hides an empty folder
    // selection, and either hides the update hint.
    t.warning.clear();
    if (!view.syncOn)
        t.warning = tr("WARNING: Sync is disabled, nothing will be synced");
    else if (view.limitSync && view.limitFolders == 0)
        t.warning = tr("WARNING: Selective Sync is enabled but no folders have been selected");
    else if (view.updateAvailable)
        t.warning = tr("New Version is available, Click on the Help tab to start the update.");

    if (!view.limitSync)
        t.myFilesHeading = tr("My Files / Team / Shared Folders / ") + "\n" + tr("Real-time Network Folders");
    else
        t.myFilesHeading = tr("My Files / Team / Shared Folders / ") + "\n" + tr("Real-time Network Folders (") +
                           std::to_string(view.limitFolders) + tr(" folders)") + "\n";

    t.networkHeading = (view.advancedOffline ? tr("Offline Folders") : tr("Network Folders")) + " (" +
                       std::to_string(view.networkJobs) + tr(" folders)") + "\n";
    t.backupHeading = tr("Backup Folders (") + std::to_string(view.backupJobs) + tr(" folders)") + "\n";
    t.networkShown = !hosted;
    // -1 means unlimited; one limited direction is enough, so -1 for upload with 100 for download
    // shows the note.
    t.bandwidthNoteShown = !(view.uploadLimit == -1 && view.downloadLimit == -1);
    return t;
}

} // namespace Sync
} // namespace Orvane
