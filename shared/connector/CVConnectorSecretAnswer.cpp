// Sign-in of a profile by the answer to its secret question: the stored
// answer and the password's SHA-1 digest go to the server, whose reply
// signs the connector in, asks for a second factor, refuses, or asks
// another question. A server that keeps asking is given up on after
// MAX_SECRET_ANSWER_ROUNDS requests. The request body is never logged.
#include "CVConnector.h"
#include "ReplyLimit.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/NumberFormatter.h>
#include <Poco/SHA1Engine.h>

namespace Cirvault {

namespace {

const int SECRET_ANSWER_TIMEOUT_SECONDS = 20;
const std::string TOO_MANY_QUESTIONS_TEXT =
    "Failed: The server asked for a secret answer too many times. Sign-in stopped.";

void traceStatus(const Poco::Net::HTTPResponse& response) {
    rootLog().trace("parseLoginResponse : HTTP " +
                    Poco::NumberFormatter::format(static_cast<int>(response.getStatus())) + " " +
                    response.getReason());
}

} // namespace

const int CVConnector::MAX_SECRET_ANSWER_ROUNDS;

std::string CVConnector::getSHA1Hash(const std::string& text) {
    Poco::SHA1Engine engine;
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

bool CVConnector::doRemoteLogin(const std::string& question) {
    return secretAnswerRound(question, 1);
}

bool CVConnector::secretAnswerRound(const std::string& question, int round) {
    Poco::Logger& log = rootLog();
    m_badLogin = false;
    log.information("doRemoteLogin : answering the secret question \"" + question + "\" (round " +
                    Poco::NumberFormatter::format(round) + ")");

    CVRequest rq = CVRequest::post("doRemoteLogin", ORVANE_AUTHENTICATEPROFILE_COMMAND);
    rq.timeoutSeconds = SECRET_ANSWER_TIMEOUT_SECONDS;
    rq.clearLastError = true;
    // The body holds the answer and the password digest: no line shows it.
    rq.logRequest = false;
    rq.addEncoded("secretqn", question);
    rq.addEncoded("secretans", getSetting(REMOTEANS_KEY));
    rq.addEncoded("password", hasSetting(SHA1_PASSWORD_KEY) ? getSetting(SHA1_PASSWORD_KEY)
                                                            : getSHA1Hash(getSetting(PASSWORD_KEY)));
    if (log.trace())
        log.trace("doRemoteLogin : " + getServerURI() + rq.path);

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    traceStatus(reply.response);
    return applyLoginReply(reply.response, reply.records, round);
}

bool CVConnector::parseLoginResponse(Poco::Net::HTTPClientSession* session) {
    Poco::Logger& log = rootLog();
    getLastError();
    m_badLogin = false;
    if (!session) {
        log.error("parseLoginResponse : no session to read the reply from");
        return false;
    }
    try {
        Poco::Net::HTTPResponse response;
        std::istream& reply = session->receiveResponse(response);
        traceStatus(response);
        LimitedInputStream in(reply, DEFAULT_MAX_REPLY_BYTES);
        CVXmlHandler handler(COMMAND_RECORD);
        parseReplyXml(handler, in);
        // The request just answered was the first of this sign-in.
        return applyLoginReply(response, handler.getParsedData(), 1);
    } catch (const Poco::Exception& e) {
        log.error("parseLoginResponse : Caught Exception " + e.displayText());
    } catch (const std::exception& e) {
        // Out of memory and the like end the sign-in here, not in the caller's thread.
        log.error("parseLoginResponse : Caught Exception " + std::string(e.what()));
    }
    return false;
}

bool CVConnector::applyLoginReply(const Poco::Net::HTTPResponse& response, const RecordList& records, int round) {
    Poco::Logger& log = rootLog();
    if (records.size() != 1) {
        log.error("parseLoginResponse : Unexpected XML response. More than the expected records received!");
        printRecords(RecordList(), records);
        m_authenticated = false;
        m_badLogin = true;
        return false;
    }
    const std::string result = records[0]->get(RESULT_KEY);
    const std::string message = records[0]->get(MESSAGE_KEY);

    if (result == SUCCESS_VALUE) {
        log.trace("parseLoginResponse : signed in by secret answer");
        m_authenticated = true;
        m_cookies.clear();
        response.getCookies(m_cookies);
    } else if (result == REMOTE_LOGIN_REQ_VALUE) {
        if (round >= MAX_SECRET_ANSWER_ROUNDS) {
            log.error("parseLoginResponse : the server asked another secret question after " +
                      Poco::NumberFormatter::format(round) + " answers; giving up");
            m_authenticated = false;
            m_badLogin = true;
            m_lastError = TOO_MANY_QUESTIONS_TEXT;
            return false;
        }
        return secretAnswerRound(message, round + 1);
    } else if (result == TWO_FA_LOGIN_REQ_VALUE) {
        log.information("parseLoginResponse : TWO FA Required");
        m_2faToken = message;
        m_authenticated = false;
        m_2faRequired = true;
    } else {
        log.error("parseLoginResponse : sign-in refused result=" + result + " message: " + message);
        m_lastError = message;
        m_authenticated = false;
        m_badLogin = true;
    }
    return m_authenticated;
}

} // namespace Cirvault
