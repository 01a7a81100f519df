// Share operations: one form-encoded POST each on a fresh session. The reply
// is handed back as records (three members hand back the raw body); whether
// the server accepted a change is for the caller to read from them. Every
// form value is URI-encoded, and the request line in the log never shows a
// password.
#include "CVConnector.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>

#include <cctype>
#include <climits>
#include <sstream>

namespace Cirvault {

namespace {

// Both timeouts are in seconds. perform sets them on the session before sending. The longer one is
// used by updateShare and getSharePassword only.
const int SHARE_TIMEOUT = 90;
const int SHARE_LONG_TIMEOUT = 120;

// Builds the POST shared by all members below, with an empty form for them to fill. The
// notAuthenticated text is more than a message: because it is not empty, perform checks the
// sign-in state, and when signed out it logs the text, marks the reply refused and sends nothing.
// An empty text would switch that check off. recordName is the element name the XML parser
// collects, so it must match what the command returns.
CVRequest shareRequest(const std::string& op, const std::string& path, const std::string& notAuthenticated,
                       const std::string& recordName = COMMAND_RECORD, int timeoutSeconds = SHARE_TIMEOUT) {
    CVRequest rq = CVRequest::post(op, path);
    rq.notAuthenticatedText = notAuthenticated;
    rq.recordName = recordName;
    rq.timeoutSeconds = timeoutSeconds;
    // The exception line is the member's name directly followed by the text.
    rq.exceptionLogPrefix = op;
    return rq;
}

// Sends a list member's request; on success the parsed records replace
// records and, when meta is given, the meta records replace meta.
bool runList(CVConnector& connector, const CVRequest& rq, RecordList& records, RecordList* meta = nullptr) {
    // The reply is local, so a refused, failed or unparsable exchange returns below with the
    // caller's lists unchanged.
    CVReply reply;
    if (!connector.perform(rq, reply))
        return false;
    // The list is replaced, not extended, so a reply without matching records leaves it empty and
    // still returns true.
    records = reply.records;
    if (meta)
        *meta = reply.meta;
    return true;
}

// Sends a text member's request; on success text is the whole reply body.
bool runText(CVConnector& connector, CVRequest rq, std::string& text) {
    // The text is gathered here first: if the copy throws halfway, for example at the size limit,
    // the caller's string keeps its old content.
    std::string body;
    // perform leaves the body unbounded when a request has its own reader and no limit, so the
    // usual limit has to be named here. rq is taken by value because this function changes it.
    rq.maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;
    // With a reader set, perform skips the XML parsing: the record name of the request has no
    // effect and reply.records stays empty. The reader runs inside perform, so the captured
    // reference to body is still valid.
    rq.replyReader = [&body](Poco::Net::HTTPResponse&, std::istream& in) {
        Poco::StreamCopier::copyToString(in, body);
    };
    CVReply reply;
    if (!connector.perform(rq, reply))
        return false;
    text.swap(body);
    return true;
}

// The size limit as a signed 32-bit decimal: leading white space skipped, an
// optional sign and the digits after it taken, the rest ignored; no number
// gives 0 and values beyond the range are clamped to it.
std::string sizeLimitValue(const std::string& text) {
    // The casts to unsigned char here and below are needed because isspace and isdigit are
    // undefined for negative values, which a plain char above 127 can have.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // One sign at most is taken. In "+-5" the scan then stops at the "-", no digit is read and the
    // result is "0".
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    // The largest magnitude allowed: 2147483648 for a negative number, 2147483647 otherwise.
    // INT_MIN is widened before it is negated, since its positive counterpart does not fit an int.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : static_cast<long long>(INT_MAX);
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value small enough for long long however long the text
        // is. "99999999999" passes the limit at its tenth digit and becomes 2147483647;
        // "-3000000000" stops at 2147483648 and becomes -2147483648.
        if (value > limit) {
            value = limit;
            break;
        }
    }
    // The sign is applied last, so "-0" and a lone "-" both give "0". " 12MB" gives "12", and an
    // empty text gives "0".
    return std::to_string(negative ? -value : value);
}

} // namespace

// Calls perform itself rather than through runList because the record counts are logged between
// the exchange and the hand-over. On failure both lists keep their content.
bool CVConnector::quickShare(const std::string& serverPath, RecordList& shares, RecordList& meta) {
    CVRequest rq = shareRequest("quickShare", ORVANE_QUICKSHARE, "Not authenticated. Cannot Share", QUICKSHARE_RECORD);
    rq.addEncoded("sharelocation", serverPath);
    CVReply reply;
    if (!perform(rq, reply))
        return false;
    // The reply carries the share's link, which opens the share to whoever
    // holds it: only its size goes to the log.
    Poco::Logger::get("root").information("quickShare : " + std::to_string(reply.records.size()) +
                                          " records received, " + std::to_string(reply.meta.size()) + " meta records");
    shares = reply.records;
    meta = reply.meta;
    return true;
}

// True means that the exchange completed and the reply was parsed. A refusal by the server also
// returns true and shows only in the result records.
bool CVConnector::deleteShare(const std::string& shareId, RecordList& result) {
    CVRequest rq = shareRequest("deleteShare", ORVANE_SHARE_DELETE, "Not authenticated. Cannot remove share id" + shareId);
    rq.addEncoded("shareid", shareId);
    return runList(*this, rq, result);
}

// The only member that asks runList for the meta records as well; the other users of runList drop
// them.
bool CVConnector::getUserAccessForShare(const std::string& shareId, RecordList& users, RecordList& meta) {
    CVRequest rq = shareRequest("getUserAccessForShare", ORVANE_SHARE_GET_USER_ACCESS,
                                "Not authenticated. Cannot get users access for share id:" + shareId, USER_RECORD);
    rq.addEncoded("shareid", shareId);
    return runList(*this, rq, users, &meta);
}

bool CVConnector::getGroupAccessForShare(const std::string& shareId, RecordList& groups) {
    CVRequest rq = shareRequest("getGroupAccessForShare", ORVANE_SHARE_GET_GROUP_ACCESS,
                                "Not authenticated. Cannot get group access for share id: " + shareId, GROUP_RECORD);
    rq.addEncoded("shareid", shareId);
    return runList(*this, rq, groups);
}

// The caller gets the body exactly as received, so an error reply in XML also arrives as text with
// a true return.
bool CVConnector::getPrivateURLForEmail(const std::string& shareId, std::string& text) {
    CVRequest rq = shareRequest("getPrivateURLForEmail", ORVANE_SHARE_GET_PRIVATE_URL,
                                "Not authenticated. Cannot get private URL for email for share id: " + shareId);
    rq.addEncoded("shareid", shareId);
    return runText(*this, rq, text);
}

bool CVConnector::getShareForId(const std::string& shareId, RecordList& shares) {
    CVRequest rq = shareRequest("getShareForId", ORVANE_SHARE_GET_FOR_ID,
                                "Not authenticated. Cannot get share for id: " + shareId, QUICKSHARE_RECORD);
    rq.addEncoded("shareid", shareId);
    return runList(*this, rq, shares);
}

bool CVConnector::getShareActivityForShare(const std::string& shareId, RecordList& activity) {
    CVRequest rq = shareRequest("getShareActivityForShare", ORVANE_GET_SHARE_ACTIVITIES_FOR_ID,
                                "Not authenticated. Cannot get share for id: " + shareId, SHAREACTVITY_RECORD);
    rq.addEncoded("shareid", shareId);
    return runList(*this, rq, activity);
}

// The path is encoded because a raw "&" in a folder name would end the value and start a new form
// field.
bool CVConnector::getShareForPath(const std::string& serverPath, RecordList& shares) {
    CVRequest rq = shareRequest("getShareForPath", ORVANE_SHARE_GET_FOR_PATH,
                                "Not authenticated. Cannot get share for path: " + serverPath, QUICKSHARE_RECORD);
    rq.addEncoded("path", serverPath);
    return runList(*this, rq, shares);
}

// No field is added, so the POST goes out with an empty form and a content length of 0.
bool CVConnector::getShares(RecordList& shares) {
    CVRequest rq = shareRequest("getShares", ORVANE_GET_SHARES, "Not authenticated. Cannot retrieve shares.",
                                QUICKSHARE_RECORD);
    return runList(*this, rq, shares);
}

bool CVConnector::getUploadForm(const std::string& shareId, std::string& text) {
    CVRequest rq = shareRequest("getUploadForm", ORVANE_GET_UPLOAD_FORM, "Not authenticated. Cannot Share");
    rq.addEncoded("shareid", shareId);
    return runText(*this, rq, text);
}

// Both values go into the form, but the share name also appears in the refusal text that perform
// logs when signed out.
bool CVConnector::getUrlForEmail(const std::string& shareId, const std::string& shareName, std::string& text) {
    CVRequest rq = shareRequest("getUrlForEmail", ORVANE_GET_URL_FOR_EMAIL,
                                "Not authenticated. Cannot get url for shareid: " + shareId + " name: " + shareName);
    rq.addEncoded("shareid", shareId).addEncoded("sharename", shareName);
    return runText(*this, rq, text);
}

bool CVConnector::leaveShare(const std::string& serverPath, RecordList& result) {
    CVRequest rq = shareRequest("leaveShare", ORVANE_LEAVE_SHARE, "Not authenticated.");
    rq.addEncoded("path", serverPath);
    return runList(*this, rq, result);
}

bool CVConnector::searchGroups(RecordList& groups) {
    CVRequest rq = shareRequest("searchGroups", ORVANE_SEARCH_GROUPS, "Not authenticated.", GROUP_RECORD);
    return runList(*this, rq, groups);
}

bool CVConnector::searchProfile(const std::string& filter, RecordList& profiles) {
    CVRequest rq = shareRequest("searchProfile", ORVANE_SEARCH_PROFILE, "Not authenticated.", PROFILE_RECORD);
    rq.addEncoded("filter", filter);
    return runList(*this, rq, profiles);
}

// All four flags are sent on each call, so a caller changing one has to pass the current values of
// the others. The numbers go out as given, without a range check; plain add is enough because
// decimal digits and a minus sign need no encoding.
bool CVConnector::setAllowPublicAccess(const std::string& shareId, const int& access, const int& upload,
                                       const int& viewOnly, const int& uploadOnly, RecordList& result) {
    CVRequest rq = shareRequest("setAllowPublicAccess", ORVANE_SET_ALLOW_PUBLIC_ACCESS,
                                "Not authenticated. Set allow public access failed.");
    rq.addEncoded("shareid", shareId)
        .add("allowpublicaccess", std::to_string(access))
        .add("allowpublicupload", std::to_string(upload))
        .add("allowpublicviewonly", std::to_string(viewOnly))
        .add("allowpublicuploadonly", std::to_string(uploadOnly));
    return runList(*this, rq, result);
}

// Share id and user id are both strings, so swapped arguments compile without a warning. The order
// in the form differs from the order of the parameters, but each value is tied to its field name.
bool CVConnector::addUserToShare(const std::string& shareId, const std::string& userId, RecordList& result) {
    CVRequest rq = shareRequest("addUserToShare", ORVANE_ADD_USER_TO_SHARE, "Not authenticated.");
    rq.addEncoded("userid", userId).addEncoded("shareid", shareId);
    return runList(*this, rq, result);
}

bool CVConnector::addGroupToShare(const std::string& shareId, const std::string& groupId, RecordList& result) {
    CVRequest rq = shareRequest("addGroupToShare", ORVANE_ADD_GROUP_TO_SHARE, "Not authenticated.");
    rq.addEncoded("groupid", groupId).addEncoded("shareid", shareId);
    return runList(*this, rq, result);
}

// Posts to the same command with the same two fields as removeUserFromShare; only the field order
// and the operation name in the log differ. A change to one usually belongs in the other.
bool CVConnector::deleteUserFromShare(const std::string& shareId, const std::string& userId, RecordList& result) {
    CVRequest rq = shareRequest("deleteUserFromShare", ORVANE_DELETE_USER_FROM_SHARE, "Not authenticated.");
    rq.addEncoded("userid", userId).addEncoded("shareid", shareId);
    return runList(*this, rq, result);
}

bool CVConnector::deleteGroupFromShare(const std::string& shareId, const std::string& groupId, RecordList& result) {
    CVRequest rq = shareRequest("deleteGroupFromShare", ORVANE_DELETE_GROUP_FROM_SHARE, "Not authenticated.");
    rq.addEncoded("groupid", groupId).addEncoded("shareid", shareId);
    return runList(*this, rq, result);
}

bool CVConnector::getProfileSettings(RecordList& settings) {
    CVRequest rq = shareRequest("getProfileSettings", ORVANE_GET_PROFILE_SETTINGS,
                                "getProfileSettingsNot authenticated.", PROFILESETTINGS_RECORD);
    return runList(*this, rq, settings);
}

// Sends the old link along with the new one, so the caller must know the link now in use.
bool CVConnector::requestCustomShareURL(const std::string& shareId, const std::string& oldLink,
                                        const std::string& newLink, RecordList& result) {
    CVRequest rq = shareRequest("requestCustomShareURL", ORVANE_SET_CUSTOM_URL_FOR_SHARE, "Not authenticated.");
    rq.addEncoded("shareid", shareId).addEncoded("oldsharelink", oldLink).addEncoded("newsharelink", newLink);
    // This member's request line is written at error level.
    rq.logRequest = false;
    // perform would refuse the request when signed out, so the line is written only when signed
    // in. maskSecrets hides both links because their field names contain "sharelink":
    // "shareid=7&oldsharelink=a&newsharelink=b" keeps the 7 and masks a and b.
    if (isAuthenticated())
        Poco::Logger::get("root").error(rq.op + " : " + getServerURI() + rq.path + " " + maskSecrets(rq.form));
    return runList(*this, rq, result);
}

// The unnamed parameter is the read right. It keeps its place in the signature, so callers still
// pass a value there and the write right comes after it.
bool CVConnector::setUserAccessForShare(const std::string& shareId, const std::string& userId, const std::string&,
                                        const std::string& write, const std::string& share, const std::string& sync,
                                        const std::string& download, RecordList& result) {
    // The read right is not sent: every member of a share may read it.
    CVRequest rq = shareRequest("setUserAccessForShare", ORVANE_SET_USER_ACCESS_FOR_SHARE, "Not authenticated.");
    // The form order differs from the parameter order write, share, sync, download. As all are
    // strings, check the pairing of name and value when editing this chain.
    rq.addEncoded("shareid", shareId)
        .addEncoded("userid", userId)
        .addEncoded("download", download)
        .addEncoded("share", share)
        .addEncoded("sync", sync)
        .addEncoded("write", write);
    return runList(*this, rq, result);
}

// The group counterpart of setUserAccessForShare, with the same ignored read right and the same
// four rights passed on as the caller wrote them.
bool CVConnector::setGroupAccessForShare(const std::string& shareId, const std::string& groupId, const std::string&,
                                         const std::string& write, const std::string& share, const std::string& sync,
                                         const std::string& download, RecordList& result) {
    CVRequest rq = shareRequest("setGroupAccessForShare", ORVANE_SET_GROUP_ACCESS_FOR_SHARE, "Not authenticated.");
    rq.addEncoded("shareid", shareId)
        .addEncoded("groupid", groupId)
        .addEncoded("download", download)
        .addEncoded("share", share)
        .addEncoded("sync", sync)
        .addEncoded("write", write);
    return runList(*this, rq, result);
}

bool CVConnector::removeUserFromShare(const std::string& shareId, const std::string& userId, RecordList& result) {
    CVRequest rq = shareRequest("removeUserFromShare", ORVANE_DELETE_USER_FROM_SHARE, "Not authenticated.");
    rq.addEncoded("shareid", shareId).addEncoded("userid", userId);
    return runList(*this, rq, result);
}

// Share name, notification choice, size limit and download limit are sent on every call, while
// password and expiry are optional. expiry must be a date alone, since a time is appended to it:
// "2030-01-31" goes out as "2030-01-31 12:00:00".
bool CVConnector::updateShare(const std::string& shareId, const std::string& password, const std::string& shareName,
                              bool sendPassword, bool notify, const std::string& sizeLimit,
                              const std::string& maxDownloads, const std::string& expiry, RecordList& meta) {
    CVRequest rq = shareRequest("updateShare", ORVANE_UPDATE_SHARE, "Not authenticated. Cannot update share.",
                                COMMAND_RECORD, SHARE_LONG_TIMEOUT);
    // The notification flag is inverted, because the field says whether to hide them: notify true
    // sends "0". The size limit is reduced to a number first, while maxDownloads is passed on as
    // text.
    rq.addEncoded("shareid", shareId)
        .addEncoded("sharename", shareName)
        .add("hidenotifications", notify ? "0" : "1")
        .add("sharesizelimit", sizeLimitValue(sizeLimit))
        .addEncoded("maxdownloads", maxDownloads);
    // sendPassword, not the password's content, decides whether the field is present. True with an
    // empty password sends an empty "sharepassword" field, while false leaves the field out.
    if (sendPassword)
        rq.addEncoded("sharepassword", password);
    // The share dialogs send a date; the share is valid until noon of it.
    if (!expiry.empty())
        rq.addEncoded("validityperiod", expiry + " 12:00:00");
    CVReply reply;
    if (!perform(rq, reply))
        return false;
    // Only the meta records are handed back; the command records of the reply are dropped, so the
    // caller has to judge the outcome from meta.
    meta = reply.meta;
    return true;
}

// Calls perform itself because runList does not hand out the HTTP status and reason that are
// logged here.
bool CVConnector::getSharePassword(const std::string& shareId, RecordList& result) {
    CVRequest rq = shareRequest("getSharePassword", ORVANE_GET_PASSWORD_FOR_SHARE,
                                "Not authenticated. Cannot get share password.", COMMAND_RECORD, SHARE_LONG_TIMEOUT);
    rq.addEncoded("shareid", shareId);
    CVReply reply;
    if (!perform(rq, reply))
        return false;
    // The reply holds the password: only the status is logged.
    Poco::Logger::get("root").trace(rq.op + " : " + std::to_string(reply.status()) + " " +
                                    reply.response.getReason());
    // From here on the caller's records hold the password in readable form and must be kept out of
    // logs too.
    result = reply.records;
    return true;
}

} // namespace Cirvault
