// The backup record: after a completed backup run the server learns which
// client and device made the backup set, which local folder it covers, how
// many files the run uploaded (-1: the run failed) and whether to send an
// e-mail about it. The reply is only logged; nothing is retried.
#include "OfflineJobActivity.h"

#include "CVDefs.h"
#include "OrvaneException.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const OP = "addBackupRecord";
// The server may take long to store a record of a large backup set.
const int BACKUP_RECORD_TIMEOUT_SECONDS = 300;

} // namespace

std::string backupSetName(const std::string& localPath) {
    if (Poco::Path(localPath).depth() > 0) {
        std::string name;
        std::string parent;
        Util::splitFolder(localPath, name, parent);
        return name;
    }
    std::string name = FORemoveEndingSlash(localPath);
    std::string out;
    for (char c : name) {
        if (c == ':')
            out += "_Drive";
        else
            out += c;
    }
    return out;
}

void sendBackupRecord(Cirvault::CVConnector& connection, const RecordList& settings, const FOOfflineJobData& job,
                      int fileStats) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    try {
        if (!connection.isAuthenticated()) {
            log.error(std::string(OP) + " ERROR Preparing HTTP");
            return;
        }
        const RecordPtr record = settings.empty() ? RecordPtr() : settings[0];
        auto setting = [&record](const std::string& key) { return record ? record->get(key) : std::string(); };

        // Every text value is encoded: an "&" or "=" in one must not add fields.
        Cirvault::CVRequest request = Cirvault::CVRequest::post(OP, "/app/backup/addbackuprecord");
        request.addEncoded("remote_client_id", setting(Cirvault::RMC_CLIENT_ID))
            .addEncoded("device_name", setting("friendlyname"))
            .addEncoded("backup_set_name", backupSetName(job.localPath))
            .addEncoded("backup_set_local_folder", FORemoveEndingSlash(job.localPath))
            .add("backup_set_filestats", std::to_string(fileStats))
            .add("send_email", job.sendEmail ? "1" : "0");
        request.timeoutSeconds = BACKUP_RECORD_TIMEOUT_SECONDS;
        request.requireOK = true;
        // An empty body is a reply without records, not a parse error.
        request.keepBody = true;

        Cirvault::CVReply reply;
        if (!connection.perform(request, reply)) {
            if (reply.refused)
                log.error(std::string(OP) + " ERROR Preparing HTTP");
            else if (reply.received && reply.status() != 200)
                log.error(std::string(OP) + " Bad HTTP Status, Timeout? ");
            else if (reply.tooLarge)
                log.error(std::string(OP) + " Bad response Get Content Length ");
            else if (reply.parseError && Poco::trim(reply.body).empty())
                return;
            else
                log.error(std::string(OP) + " Exception caught : " + reply.error);
            return;
        }
        if (reply.records.empty())
            return;
        const std::string result = reply.records[0] ? reply.records[0]->get(Cirvault::RESULT_KEY) : std::string();
        if (result != "true" && result != "1")
            log.error("OfflineJobActivity:: AddBackup Record Remote Call Failed ");
    } catch (const Poco::Exception& e) {
        log.error("Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const Orvane::Exception& e) {
        log.error("Exception caught : " + e.message());
    } catch (...) {
        log.error("Unknown Exception caught : ");
    }
}

void OfflineJobActivity::addBackupRecord(int fileStats) {
    if (!connector)
        return;
    sendBackupRecord(*connector, settings, job, fileStats);
}

} // namespace Sync
} // namespace Orvane
