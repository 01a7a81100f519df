// FSAppRunner: carrying out the commands that the server queues for this
// client (show a message, block the login, block and wipe, upload the logs,
// apply a configuration), and the one-shot collection that the engine's
// startup and the settings dialogs use.
#include "FSAppRunner.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FSEvents.h"
#include "FSUtil.h"

#include <Poco/Logger.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Sync {

namespace {

bool isBlockCommand(const std::string& code) {
    return code == Cirvault::RMC_WIPE_AND_ABORT_LOGIN_KEY || code == Cirvault::RMC_LOGIN_BLOCKED_KEY;
}

// Why the commands may not be trusted on this connection; "" when they
// may. Over plain http, or without certificate checks, anyone on the path
// can forge a poll reply, so none of the commands is carried out there.
std::string untrustedConnection(const std::string& url) {
    std::string scheme;
    try {
        scheme = Poco::URI(url).getScheme();
    } catch (const Poco::Exception&) {
    }
    if (scheme != "https")
        return "the server is not reached over https";
    if (!Cirvault::CVConnector::certificatesVerified())
        return "server certificates are not verified";
    return std::string();
}

} // namespace

const char* const UNTRUSTED_COMMAND_NOTICE = "A remote management command (";
const char* const CENTRAL_MANAGEMENT_OFF_NOTICE = "Failed setting remote policy because central management is disabled";

bool FSAppRunner::fetchRmcBatch(Cirvault::CVConnector& connector, RecordList& batch) {
    std::string status;
    std::string report;
    getRMCHealthStatus(status, report);
    const std::string separator = " " + std::string(43, '-');
    syncLogger().trace(separator);
    syncLogger().trace("RMC Health: " + status);
    syncLogger().trace("RMC Payload: " + report);
    syncLogger().trace(separator);
    connector.setRmcClientAckPayload(status, report);
    RecordList queued;
    if (!connector.getRmcCommands(queued)) {
        syncLogger().error("RMC Check Error. Message: " + connector.getLastError());
        return false;
    }
    // Only what this batch carries out is acknowledged: a block command ends
    // the batch, and what follows it stays queued for the next poll.
    batch.clear();
    for (const RecordPtr& record : queued) {
        batch.push_back(record);
        if (isBlockCommand(record->get(Cirvault::RMC_COMMAND_ID_KEY)))
            break;
    }
    if (!connector.ackRmcCommands(batch)) {
        syncLogger().error("RMC Check Error. Message: " + connector.getLastError());
        batch.clear();
        return false;
    }
    return true;
}

bool FSAppRunner::processRMC(RecordList& commands, std::string& message, const std::string& serverUrl) {
    Poco::Logger& log = syncLogger();
    m_bandwidthLocked = false;
    m_rmcSet = false;
    const std::string untrusted = untrustedConnection(serverUrl.empty() ? getServerURL() : serverUrl);
    for (const RecordPtr& record : commands) {
        const std::string code = record->get(Cirvault::RMC_COMMAND_ID_KEY);
        const bool needsTrust = code == Cirvault::RMC_WIPE_AND_ABORT_LOGIN_KEY ||
                                code == Cirvault::RMC_LOGIN_BLOCKED_KEY || code == Cirvault::RMC_DISPLAY_MESSAGE_KEY ||
                                code == Cirvault::RMC_SEND_LOGS || code == Cirvault::RMC_APPLY_CONFIG;
        if (needsTrust && !untrusted.empty()) {
            log.error("Ignoring RMC Command " + code + ": " + untrusted);
            uiPostEvent(SHOW_NOTIFICATION,
                        UNTRUSTED_COMMAND_NOTICE + code + ") was not carried out because " + untrusted, 2, false);
            continue;
        }
        if (code == Cirvault::RMC_WIPE_AND_ABORT_LOGIN_KEY) {
            processLoginBlockedAndWipe();
            message = "Admin has blocked and issued remote wipe of this client. Login disallowed";
            uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
            return false;
        }
        if (code == Cirvault::RMC_LOGIN_BLOCKED_KEY) {
            processLoginBlocked();
            message = "Admin has blocked this client from logging in. Login disallowed";
            uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
            return false;
        }
        if (code == Cirvault::RMC_DISPLAY_MESSAGE_KEY) {
            uiPostEvent(SHOW_NOTIFICATION, record->get(Cirvault::MESSAGE_KEY), 2, false);
        } else if (code == Cirvault::RMC_SEND_LOGS) {
            sendLogs(record->get(Cirvault::RMC_PAYLOAD_KEY));
        } else if (code == Cirvault::RMC_APPLY_CONFIG) {
            const std::string payload = record->get(Cirvault::RMC_PAYLOAD_KEY);
            if (!isRMCXMLValid(payload))
                continue;
            if (m_allowCentralMgmt) {
                // The payload is logged as its records, secrets masked.
                log.trace("Apply RMC Config: ");
                loadConfigFromXML(payload);
            } else {
                log.error("Ignoring RMC APPLY CONFIG because Central Management is disabled: 0");
                uiPostEvent(SHOW_NOTIFICATION, CENTRAL_MANAGEMENT_OFF_NOTICE, 2, false);
            }
        } else if (code == Cirvault::RMC_MOBILE_HIDEOPENWITH_KEY) {
            log.trace("Ignoring RMC Command Received.." + code);
        } else {
            log.error("Unknown RMC Command Received.." + code);
        }
    }
    return true;
}

bool FSAppRunner::IsRMCSet() {
    RecordList settings = getSettings();
    Data::VariantRow file;
    try {
        if (!file.read(getConfigFilePath()) || !file.hasField("allowcentralmgmt") ||
            !file["allowcentralmgmt"].getBool())
            return false;
    } catch (...) {
        return false;
    }
    bool ok = false;
    std::shared_ptr<Cirvault::CVConnector> connector = initializeConnectionToServer(settings, ok, true);
    if (!connector || !ok)
        return false;
    RecordList commands;
    if (!fetchRmcBatch(*connector, commands) || commands.empty())
        return false;
    std::string message;
    processRMC(commands, message, connector->getServerURI());
    for (const RecordPtr& record : commands)
        if (record->get(Cirvault::RMC_COMMAND_ID_KEY) == Cirvault::RMC_APPLY_CONFIG &&
            isRMCXMLValid(record->get(Cirvault::RMC_PAYLOAD_KEY)))
            return true;
    return false;
}

} // namespace Sync
} // namespace Orvane
