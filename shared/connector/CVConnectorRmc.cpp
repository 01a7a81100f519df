// Remote management: the poll for the commands the server's administrator
// queued for this client, which also reports the client's health status, and
// the acknowledgement of the commands received. Replies are read whole before
// they are parsed and are never logged, since commands may carry
// configuration for the client.
#include "CVConnector.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace Cirvault {

namespace {

const int RMC_TIMEOUT_SECONDS = 120;
const std::string DEFAULT_RMC_STATUS = "0";
const std::string DEFAULT_RMC_STATUS_MESSAGE = "No Issues Found";

// Reads the whole reply body and parses it for recordName into records.
void readWholeReply(CVRequest& rq, const std::string& recordName, RecordList& records) {
    rq.maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;
    rq.replyReader = [recordName, &records](Poco::Net::HTTPResponse&, std::istream& in) {
        std::string body;
        Poco::StreamCopier::copyToString(in, body);
        CVXmlHandler handler(recordName);
        std::istringstream text(body);
        parseReplyXml(handler, text);
        records = handler.getParsedData();
    };
}

} // namespace

bool CVConnector::getRmcCommands(RecordList& commands) {
    Poco::Logger& log = Poco::Logger::get("root");
    const std::string notAuthenticated = "getRmcCommands : Not authenticated. Cannot get rmc status";
    if (!isAuthenticated()) {
        log.error(notAuthenticated);
        return false;
    }
    if (m_rmcAckStatus.empty()) {
        m_rmcAckStatus = DEFAULT_RMC_STATUS;
        m_rmcAckMessage = DEFAULT_RMC_STATUS_MESSAGE;
    }

    CVRequest rq = CVRequest::post("getRmcCommands", ORVANE_GET_RMC_COMMANDS);
    rq.notAuthenticatedText = notAuthenticated;
    rq.timeoutSeconds = RMC_TIMEOUT_SECONDS;
    rq.addEncoded("remote_client_id", getSetting(RMC_CLIENT_ID));
    rq.addEncoded("remote_client_status", m_rmcAckStatus);
    rq.addEncoded("remote_client_status_message", m_rmcAckMessage);
    RecordList received;
    readWholeReply(rq, RMC_COMMAND_RECORD, received);

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    log.trace("getRmcCommands : " + std::to_string(received.size()) + " commands received");
    commands = std::move(received);
    return true;
}

bool CVConnector::ackRmcCommands(const RecordList& commands) {
    if (commands.empty())
        return true;
    Poco::Logger& log = Poco::Logger::get("root");

    CVRequest rq = CVRequest::post("ackRmcCommands", ORVANE_ACK_RMC_COMMANDS);
    rq.notAuthenticatedText = "ackRmcCommands : Not authenticated. Cannot get rmc status";
    rq.timeoutSeconds = RMC_TIMEOUT_SECONDS;
    // Each id is encoded on its own so that "#" stays the separator.
    std::string ids;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0)
            ids += '#';
        if (commands[i])
            ids += encodeFormValue(commands[i]->get(RMC_COMMAND_RID_KEY));
    }
    rq.add("command_rids", ids);
    rq.addEncoded("remote_client_id", getSetting(RMC_CLIENT_ID));
    RecordList records;
    readWholeReply(rq, COMMAND_RECORD, records);

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    reply.records = std::move(records);
    if (reply.records.size() != 1) {
        log.error("ackRmcCommands : Unexpected XML response. More than the expected records received!");
        return false;
    }
    if (!judgeCommandReply(reply, "ackRmcCommands : Acknowledgement refused.", ""))
        return false;
    log.trace("ackRmcCommands : acknowledged " + ids);
    return true;
}

bool CVConnector::getAndAckRmcCommands(RecordList& commands) {
    if (!getRmcCommands(commands))
        return false;
    return ackRmcCommands(commands);
}

} // namespace Cirvault
