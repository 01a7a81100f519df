#include "FSWebEditWorker.h"

#include "CVConnector.h"
#include "FSAppRunner.h"
#include "FSEvents.h"
#include "FSMonitorWebEdit.h"
#include "FSUtil.h"
#include "FSWorker.h"
#include "OrvaneException.h"
#include "UtilEscape.h"
#include "UtilPath.h"
#include "Variant.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Notification.h>
#include <Poco/Timestamp.h>

#include <limits>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string EDIT_INFO_FILE = "editinfo.xml";
const std::string UPLOAD_APP_NAME = "explorer";
// UTC time units (100 ns) in one minute.
const std::int64_t UNITS_PER_MINUTE = 60LL * 10000000LL;

std::atomic<long> gQueueWaitMs{FSWebEditWorker::QUEUE_WAIT_MS};

// Put into the queue by shutdown so that the thread wakes even when it was
// not yet waiting at that moment.
class StopNotification : public Poco::Notification {};

void notify(const std::string& text) {
    uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
}

// A file's name as a notice shows it: a name holding a line break, a
// control or a character that reorders text is shown escaped, so that it
// can neither pass for more lines nor read as another name.
std::string shownName(const std::string& name) {
    return Util::holdsControls(name) ? Util::escapeControls(name) : name;
}

// A name the record may give its file: one plain name inside the edit
// folder, never a path that leads elsewhere.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name != EDIT_INFO_FILE &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool isSymbolicLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

std::int64_t webEditAgeMinutes(std::uint64_t recordedModified, std::int64_t nowUtcTime) {
    // A recorded time beyond the signed range lies in the far future.
    if (recordedModified > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return -(std::numeric_limits<std::int64_t>::max() / UNITS_PER_MINUTE);
    const std::int64_t recorded = static_cast<std::int64_t>(recordedModified);
    if (nowUtcTime < 0 || recorded < 0)
        return 0;
    // Both are non-negative, so the difference cannot overflow; division
    // truncates towards zero.
    return (nowUtcTime - recorded) / UNITS_PER_MINUTE;
}

WebEditAction judgeWebEdit(const std::string& recordedChecksum, std::uint64_t recordedModified,
                           const WebEditFileState& file, std::int64_t nowUtcTime) {
    if (!file.exists)
        return WebEditAction::Remove;
    if (!file.checksumRead)
        return WebEditAction::Keep;
    if (file.checksum != recordedChecksum)
        return WebEditAction::Upload;
    return webEditAgeMinutes(recordedModified, nowUtcTime) > WEB_EDIT_KEEP_MINUTES ? WebEditAction::Remove
                                                                                   : WebEditAction::Keep;
}

struct FSWebEditWorker::Examined {
    Data::VariantRow record;
    std::string name;
    std::string serverFolder;
    std::string checksum;
    std::uint64_t modified = 0;
    std::string localFile;
    WebEditFileState file;
    std::uint64_t fileSize = 0;
    std::uint64_t fileModified = 0;
    std::int64_t age = 0;
    WebEditAction action = WebEditAction::Keep;
};

void FSWebEditWorker::setQueueWait(long milliseconds) {
    gQueueWaitMs = milliseconds > 0 ? milliseconds : QUEUE_WAIT_MS;
}

FSWebEditWorker::FSWebEditWorker(const std::string& exeFolder, const std::string& webEditFolder,
                                 FSAppRunner* runner)
    : m_thread("Sync"), m_readyEvent(Poco::Event::EVENT_AUTORESET), m_stop(false), m_wake(Poco::Event::EVENT_AUTORESET),
      m_exeFolder(exeFolder), m_webEditFolder(webEditFolder), m_engine(runner), m_emptyWaits(0) {}

FSWebEditWorker::~FSWebEditWorker() {
    // A thread left running would go on using this object.
    if (m_thread.isRunning())
        shutdown();
    m_thread.join();
}

int FSWebEditWorker::startup() {
    syncLogger().debug("Starting FSWebEditWorker Thread");
    try {
        m_thread.start(*this);
    } catch (const Poco::Exception& e) {
        syncLogger().error("FSWebEditWorker: the thread could not be started: " + e.displayText());
        return 1;
    }
    // run sets the event on every way out, so this wait always ends.
    m_readyEvent.wait();
    return 1;
}

int FSWebEditWorker::shutdown() {
    syncLogger().debug("Shutdown FSWebEditWorker Thread");
    m_stop = true;
    m_wake.set();
    m_queue.enqueueNotification(new StopNotification);
    m_queue.wakeUpAll();
    m_thread.join();
    syncLogger().debug("FSWebEditWorker Thread exited");
    return 1;
}

bool FSWebEditWorker::isIdle() {
    return m_queue.hasIdleThreads();
}

void FSWebEditWorker::run() {
    // startup waits for the event: it is set on every way out of here.
    struct ReadyGuard {
        Poco::Event& event;
        bool set = false;
        void signal() {
            if (!set) {
                set = true;
                event.set();
            }
        }
        ~ReadyGuard() { signal(); }
    } ready{m_readyEvent};

    try {
        syncLogger().trace("Starting FS Monitor");
        m_monitor = std::make_shared<FSMonitorWebEdit>(m_webEditFolder, &m_queue);
        // Without a monitor the worker goes on with its periodic checks.
        m_monitor->startup();
    } catch (const std::exception& e) {
        syncLogger().error(std::string("run") + "Exception caught : " + e.what());
    } catch (...) {
        syncLogger().error(std::string("run") + "Unknown Exception caught : ");
    }
    ready.signal();

    while (!m_stop) {
        Poco::AutoPtr<Poco::Notification> note(m_queue.waitDequeueNotification(gQueueWaitMs));
        if (m_stop)
            break;
        try {
            if (!note) {
                // A periodic check after the 61st empty wait; a check that
                // fails leaves the count as it is, so the next empty wait
                // tries again.
                if (++m_emptyWaits > PERIODIC_CHECK_WAITS) {
                    doProcessChange();
                    m_emptyWaits = 0;
                }
            } else if (note.cast<DirChangeNotification>()) {
                // Let the editor finish writing; shutdown cuts the pause short.
                m_wake.tryWait(SETTLE_MS);
                if (m_stop)
                    break;
                syncLogger().trace("********* Checking WebEDIT Folders *********");
                doProcessChange();
            }
            // Any other notice is ignored.
        } catch (const Poco::Exception& e) {
            syncLogger().error(std::string("run") + "Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const Orvane::Exception& e) {
            syncLogger().error(std::string("run") + "Exception caught : " + e.message());
        } catch (...) {
            syncLogger().error(std::string("run") + "Unknown Exception caught : ");
        }
    }

    if (m_monitor) {
        try {
            m_monitor->shutdown();
        } catch (...) {
        }
    }
}

bool FSWebEditWorker::examine(const std::string& entry, Examined& out) {
    Poco::Logger& lg = syncLogger();
    const std::string folder = m_webEditFolder + "/" + entry;
    // Only the folders launchQuickEdit makes: a link could lead the removal
    // to files elsewhere.
    if (isSymbolicLink(folder)) {
        lg.trace("Skipping link in the web-edit folder : " + entry);
        return false;
    }
    if (!out.record.read(folder + "/" + EDIT_INFO_FILE)) {
        lg.trace("Error reading edit info in path : " + entry);
        return false;
    }
    if (!out.record.hasField("name")) {
        lg.trace("Missing name in editinfo : " + entry);
        return false;
    }
    for (const char* field : {"path", "size", "checksum", "modified"}) {
        if (!out.record.hasField(field)) {
            lg.warning(std::string("Missing ") + field + " in editinfo, keeping : " + entry);
            return false;
        }
    }
    try {
        out.name = out.record["name"].getString();
        out.serverFolder = out.record["path"].getString();
        (void)out.record["size"].getUInt64();
        out.checksum = out.record["checksum"].getString();
        out.modified = out.record["modified"].getUInt64();
    } catch (const Orvane::Exception&) {
        lg.warning("Field of the wrong type in editinfo, keeping : " + entry);
        return false;
    }
    if (!isPlainFileName(out.name)) {
        lg.warning("Name in editinfo is not a file name of its folder, keeping : " + entry);
        return false;
    }

    out.localFile = folder + "/" + out.name;
    try {
        Poco::File file(out.localFile);
        out.file.exists = file.exists();
        if (out.file.exists) {
            out.fileSize = static_cast<std::uint64_t>(file.getSize());
            out.fileModified = static_cast<std::uint64_t>(file.getLastModified().utcTime());
            std::string crc;
            out.file.checksumRead = Util::getFileCRC(out.localFile, crc, -1, -1, nullptr);
            out.file.checksum = crc;
            if (!out.file.checksumRead)
                lg.warning("Error reading file for its checksum, keeping : " + out.localFile);
        }
    } catch (...) {
        lg.warning("Unexpected Exception  : " + out.localFile);
        return false;
    }
    const std::int64_t now = Poco::Timestamp().utcTime();
    out.age = webEditAgeMinutes(out.modified, now);
    out.action = judgeWebEdit(out.checksum, out.modified, out.file, now);
    return true;
}

void FSWebEditWorker::doProcessChange() {
    Poco::Logger& lg = syncLogger();
    std::vector<std::string> entries;
    try {
        Poco::File folder(m_webEditFolder);
        if (!folder.isDirectory())
            throw Orvane::Exception("Not a directory: " + m_webEditFolder);
        folder.list(entries);
    } catch (...) {
        lg.trace("Error listing children for Path : " + m_webEditFolder);
        return;
    }

    std::vector<DelInfo> pending;
    for (const std::string& entry : entries) {
        if (m_stop)
            return; // a stop removes nothing
        Examined examined;
        try {
            if (!examine(entry, examined))
                continue;
            const std::string lastChanged = " Last Changed: " + std::to_string(examined.age);
            switch (examined.action) {
            case WebEditAction::Keep:
                if (examined.file.checksumRead)
                    lg.trace("No Checksum Change Detected, Skipping : " + examined.localFile + lastChanged);
                break;
            case WebEditAction::Remove:
                if (examined.file.exists)
                    lg.trace("Adding to Delete List for : " + examined.localFile + lastChanged);
                else
                    lg.trace("File Doesn't Exist Exception  : " + examined.localFile);
                pending.push_back(DelInfo{entry, examined.name});
                break;
            case WebEditAction::Upload:
                sendBack(entry, examined);
                break;
            }
        } catch (...) {
            // Not seen through: kept, and tried again at the next pass.
            lg.error("Unexpected Exception  : " +
                     (examined.localFile.empty() ? m_webEditFolder + "/" + entry : examined.localFile));
        }
    }

    if (m_stop)
        return;
    for (const DelInfo& item : pending)
        removeIfStillDue(item);
}

void FSWebEditWorker::sendBack(const std::string& entry, Examined& examined) {
    Poco::Logger& lg = syncLogger();
    const std::string fromText = examined.serverFolder + " from " + examined.localFile;

    bool ok = false;
    std::shared_ptr<Cirvault::CVConnector> connection;
    if (m_engine != nullptr)
        connection = initializeConnectionToServer(m_engine->getSettings(), ok, true);
    if (!ok) {
        if (connection && (connection->is2FARequired() || connection->isBadLogin() ||
                           connection->isDevAuthCodeRequired() || connection->isDevAuthInvalidCode())) {
            Poco::Logger::root().error("Authentication Failed or bad 2FA code or Dev Code Invalid");
            uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
        } else if (connection && connection->isDevAuthSessionTimeout()) {
            Poco::Logger::root().error("Device Auth Code Session Timeout");
            uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        } else {
            lg.error("Failed Login to save file back : " + fromText);
            notify("Failed Login to save edited file");
        }
        return;
    }

    std::string error;
    if (!connection->uploadFile(examined.serverFolder, examined.localFile, error, UPLOAD_APP_NAME, -1, "")) {
        lg.error("You do not have permission to write to this file on the network. Please check with your system "
                 "administrator. Error saving file upload in path : " +
                 fromText + " (" + error + ")");
        notify(shownName(examined.name) + " error saving to cloud");
        return;
    }
    lg.trace("Uploaded File OK: " + fromText);

    // The values taken before the upload: a save made during it differs
    // from them, so the next pass sends the file again.
    examined.record["size"] = Data::VariantField(examined.fileSize);
    examined.record["modified"] = Data::VariantField(examined.fileModified);
    examined.record["checksum"] = Data::VariantField(examined.file.checksum);
    bool written = false;
    try {
        written = examined.record.write(m_webEditFolder + "/" + entry + "/" + EDIT_INFO_FILE);
    } catch (...) {
        written = false;
    }
    if (written) {
        notify(shownName(examined.name) + " saved to cloud");
    } else {
        lg.error("Error saving edit info in path : " + entry);
        notify(shownName(examined.name) + " error saving edit info");
    }
}

void FSWebEditWorker::removeIfStillDue(const DelInfo& pending) {
    Poco::Logger& lg = syncLogger();
    const std::string folder = m_webEditFolder + "/" + pending.folder;
    // The rule again, on what is there now: a file saved while the pass was
    // busy elsewhere is not deleted.
    Examined now;
    try {
        if (!examine(pending.folder, now) || now.name != pending.name || now.action != WebEditAction::Remove) {
            lg.trace("Changed since it was judged, keeping : " + folder);
            return;
        }
    } catch (...) {
        lg.error("Unexpected Exception  : " + folder);
        return;
    }

    if (now.file.exists) {
        try {
            Poco::File(now.localFile).remove();
        } catch (...) {
            lg.trace("Failed Deleting, Skipping : " + now.localFile);
            return;
        }
        lg.trace("[*****] Removed Quick Edit File : " + now.localFile);
    }
    if (greedyRecursiveWipe(folder))
        lg.trace("[*****] Removed Quick Edit Folder : " + folder);
    else
        lg.trace("Failed Deleting Quick Edit Folder, Skipping : " + folder);
}

} // namespace Sync
} // namespace Orvane
