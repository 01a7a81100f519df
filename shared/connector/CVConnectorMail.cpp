// Mails the server sends on the user's behalf (invitations, share links) and
// the profile the server makes for a person invited to a share. Failures go
// to the caller's error text; the connector's last error is never touched.
#include "CVConnector.h"
#include "CVConnectorTrace.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Logger.h>

namespace Cirvault {

namespace {

// Builds form POSTs that make the server send a mail or create an invited person's profile, and
// turns the reply into a bool. The two mail methods fill a request from mailRequest and hand it to
// sendMail, which writes a masked trace line, performs the request and checks the status record.
// createProfileOnInvite runs its own steps because its reply is judged by other fields, a result
// and a message. Nothing is kept between calls: request and reply are locals of the call.
const int MAIL_TIMEOUT_SECONDS = 300;
const std::string MAIL_EXCEPTION_PREFIX = "Failed to send email to new user : ";
const std::string NO_AUTH_MAIL_TEXT = "Failed: No Authentication to send email";
const std::string NO_AUTH_INVITE_TEXT = "Failed: No Authentication to send request for creating user profile";
const std::string INVITE_EXCEPTION_PREFIX = "Failed to create profile on invite : ";
const std::string REASON_KEY = "reason";

// Common start of both mail requests; the caller adds the form fields afterwards. op also opens
// the not-authenticated text, so for "sendEmail" it reads "sendEmail : Not authenticated. Cannot
// send email".
CVRequest mailRequest(const std::string& op, const std::string& command) {
    CVRequest rq = CVRequest::post(op, command);
    rq.notAuthenticatedText = op + " : Not authenticated. Cannot send email";
    rq.timeoutSeconds = MAIL_TIMEOUT_SECONDS;
    rq.recordName = SHAREEMAIL_RECORD;
    // Mail bodies carry share links: the cycle's own line would show them.
    rq.logRequest = false;
    return rq;
}

// The form with the value of field name replaced by "***".
std::string maskField(const std::string& form, const std::string& name) {
    // Walks the form pair by pair, cutting at each raw "&", and copies other pairs and separators
    // unchanged. With name "url", "from=a&url=x&userid=7" becomes "from=a&url=***&userid=7".
    std::string out;
    std::size_t start = 0;
    while (start <= form.size()) {
        std::size_t end = form.find('&', start);
        if (end == std::string::npos)
            end = form.size();
        const std::string pair = form.substr(start, end - start);
        // Comparing name plus "=" from the start of the pair keeps "urls=x" and "myurl=x" from
        // matching "url". The size test leaves an empty value as it is: "url=" has 4 characters,
        // not more than 4, so the trace still shows that no value was given.
        out += pair.compare(0, name.size() + 1, name + "=") == 0 && pair.size() > name.size() + 1
                   ? name + "=***"
                   : pair;
        if (end == form.size())
            break;
        out += '&';
        start = end + 1;
    }
    return out;
}

// Sends a mail request and judges its single "emailstatus" record.
bool sendMail(CVConnector& connector, CVRequest& rq, const std::string& to, std::string& error) {
    Poco::Logger& log = Poco::Logger::get("root");
    // Takes the place of the request line that mailRequest turns off, with secrets, the url field
    // and encoded links masked; dropping a mask could put a share link in the log. Without a
    // sign-in no line is written.
    if (connector.isAuthenticated())
        traceMaskedRequest(connector, rq.op, rq.path,
                           maskEncodedLinks(maskField(CVConnector::maskSecrets(rq.form), "url")));

    CVReply reply;
    if (!connector.perform(rq, reply)) {
        error = reply.refused ? NO_AUTH_MAIL_TEXT : MAIL_EXCEPTION_PREFIX + to + reply.error;
        return false;
    }
    // records[0] is read below, so the count has to be checked first: an empty list has no element
    // 0.
    if (reply.records.size() != 1) {
        log.error(rq.op + " : Unexpected XML response. More than the expected records received!");
        printRecords(reply.meta, reply.records);
        return false;
    }
    const RecordPtr& record = reply.records[0];
    // A reply that arrived can still say the mail was not sent; then the server's reason becomes
    // the caller's error text.
    if (record->get(STATUS_RECORD) != SUCCESS_VALUE) {
        error = record->get(REASON_KEY);
        log.error(rq.op + " : the server did not send the mail to " + to + ": " + error);
        return false;
    }
    log.trace(rq.op + " : mail sent to " + to);
    return true;
}

} // namespace

bool CVConnector::sendEmail(std::string from, std::string to, std::string message, std::string subject,
                            std::string userId, std::string publicShare, std::string replyTo, std::string& error) {
    CVRequest rq = mailRequest("sendEmail", ORVANE_SENDEMAIL_COMMAND);
    rq.addEncoded("from", from);
    rq.addEncoded("toemailid", to);
    rq.addEncoded("message", message);
    rq.addEncoded("subject", subject);
    rq.addEncoded("userid", userId);
    rq.addEncoded("publicshare", publicShare);
    rq.addEncoded("replyto", replyTo);
    return sendMail(*this, rq, to, error);
}

// The link goes in as the field "url", the name sendMail masks. Renaming the field here alone
// would leave that mask without effect.
bool CVConnector::sendShareToEmail(std::string from, std::string to, std::string shareName,
                                   std::string shareLocation, std::string url, std::string message,
                                   std::string publicShare, std::string replyTo, std::string userId,
                                   std::string& error) {
    CVRequest rq = mailRequest("sendShareToEmail", ORVANE_SENDSHARETOEMAIL_COMMAND);
    rq.addEncoded("from", from);
    rq.addEncoded("toemailid", to);
    rq.addEncoded("sharename", shareName);
    rq.addEncoded("sharelocation", shareLocation);
    rq.addEncoded("url", url);
    rq.addEncoded("message", message);
    rq.addEncoded("publicshare", publicShare);
    rq.addEncoded("replyto", replyTo);
    rq.addEncoded("userid", userId);
    return sendMail(*this, rq, to, error);
}

// error is set on each path that returns false and left alone on success; shareId is only read.
bool CVConnector::createProfileOnInvite(const std::string& email, std::string& error, std::string& shareId) {
    Poco::Logger& log = Poco::Logger::get("root");
    CVRequest rq = CVRequest::post("createProfileOnInvite", ORVANE_CREATE_PROFILE_ONINVITE_COMMAND);
    rq.notAuthenticatedText = "createProfileOnInvite : Not authenticated. Cannot create profile";
    rq.timeoutSeconds = MAIL_TIMEOUT_SECONDS;
    rq.addEncoded("email", email);
    rq.addEncoded("shareid", shareId);

    CVReply reply;
    if (!perform(rq, reply)) {
        error = reply.refused ? NO_AUTH_INVITE_TEXT : INVITE_EXCEPTION_PREFIX + email + reply.error;
        return false;
    }
    // Anything but exactly one record is no confirmation that the profile
    // exists, so the invitation must not go on as if it did.
    if (reply.records.size() != 1) {
        log.error("createProfileOnInvite : Unexpected XML response. More than the expected records received!");
        printRecords(reply.meta, reply.records);
        error = UNEXPECTED_REPLY_TEXT;
        return false;
    }
    const RecordPtr& record = reply.records[0];
    if (record->get(RESULT_KEY) != SUCCESS_VALUE) {
        error = record->get(MESSAGE_KEY);
        log.error("createProfileOnInvite : refused for " + email + " result=" + record->get(RESULT_KEY) +
                  " message: " + error);
        return false;
    }
    log.trace("createProfileOnInvite : profile made for " + email);
    return true;
}

} // namespace Cirvault
