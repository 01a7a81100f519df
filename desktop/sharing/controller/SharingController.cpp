/*
 * Runs the share operations against the server connector and keeps what the latest calls returned.
 * initializeConnection must come first: it stores the connector that signedIn tests ahead of the
 * later server calls. Loading a share fills iv_shareData, whose first record feeds the getters and
 * supplies the share id for further calls. Member, public access and custom link changes go
 * through runWrite, which has the reply read by parseCommandResult. Member lists, groups and
 * completions are kept from their latest fetch, so lookups by index or selection refer to that
 * fetch and not to the server's present state.
 */
#include "SharingController.h"

#include "CVConnector.h"
#include "ShareText.h"

#include <Poco/Logger.h>

#include <exception>
#include <functional>

namespace {

Poco::Logger& logger() { return Poco::Logger::get("cirvaultdrive"); }

// Method name and text are joined with nothing between them, so a text that needs a separator
// brings its own, as ": Path = " does.
void info(const std::string& method, const std::string& text = std::string()) { logger().information(method + text); }
void debug(const std::string& method, const std::string& text = std::string()) { logger().debug(method + text); }
void error(const std::string& method, const std::string& text) { logger().error(method + text); }

const std::string NOT_AUTHENTICATED = "Not authenticated";
const std::string TROUBLE_SETTING = "Trouble setting share options. Please try after sometime!";
const std::string TROUBLE_PROFILE = "Trouble getting profile settings. Please try after sometime!";

// How a write operation ended.
enum class WriteOutcome { NotSignedIn, ConnectorFailed, Unreadable, Refused, Done };

// The error lines of one write operation (after its name).
struct WriteLines {
    // Call sites fill the three texts by position, so their order must stay; all have the same
    // type and a swap would still compile.
    std::string connectorFailed;
    std::string unreadable;
    // The server's message is appended directly to this text.
    std::string refused;
};

} // namespace

SharingController::SharingController() = default;

SharingController::~SharingController() { debug("~SharingController"); }

bool SharingController::signedIn(const std::string& method) const {
    // The null test comes first, because there may be no connector until initializeConnection has
    // stored one. Callers return when this is false, which is why they use iv_connector afterwards
    // without testing it again.
    if (iv_connector && iv_connector->isAuthenticated())
        return true;
    error(method, NOT_AUTHENTICATED);
    return false;
}

std::string SharingController::shareField(const std::string& key) const {
    // An absent record, a null one and a missing key all give the same NOT_FOUND text, not an
    // empty string. Methods that send the share id therefore need a share to be loaded first.
    if (iv_shareData.empty() || !iv_shareData[0])
        return ShareText::NOT_FOUND;
    std::string value;
    return iv_shareData[0]->tryGet(key, value) ? value : ShareText::NOT_FOUND;
}

// ---- Connection ----

bool SharingController::initializeConnection(const RecordList& settings, std::string, std::vector<Poco::Net::HTTPCookie>) {
    const std::string method = "initializeConnection";
    info(method);
    bool ok = false;
    // The new connector replaces the held one before the outcome is known. It stays held after a
    // failure, because its last error and its state are read below; signedIn still asks it whether
    // it is authenticated.
    iv_connector = initializeConnectionToServer(settings, ok, true);
    if (ok && iv_connector)
        return true;
    if (!iv_connector) {
        error(method, "Failed to initialize connection to server");
        return false;
    }
    error(method, iv_connector->getLastError());
    // At most one of these states is logged, the first that applies. The caller gets false in each
    // case.
    if (iv_connector->is2FARequired())
        info(method, ": 2FA Code required to proceed");
    else if (iv_connector->isDevAuthSessionTimeout())
        info(method, ": Auth timed out. User relogin in browser required to proceed");
    else if (iv_connector->isDevAuthInvalidCode())
        info(method, ": Auth code is invalid. Device reauthorization required");
    return false;
}

// ---- Share lookup and life cycle ----

bool SharingController::getShareForPath(const std::string& path) {
    const std::string method = "getShareForPath";
    debug(method, "params: none ");
    if (!signedIn(method))
        return false;
    // The connector writes straight into iv_shareData. True means that the call worked; whether a
    // record came back is not tested here, and the getters give NOT_FOUND if none did.
    if (!iv_connector->getShareForPath(path, iv_shareData)) {
        error(method, "Connector call returned fail");
        return false;
    }
    return true;
}

bool SharingController::quickshare(const std::string& path, std::string& errorText) {
    const std::string method = "quickshare";
    info(method, ": Path = " + path);
    if (!signedIn(method))
        return false;
    RecordList meta;
    // Two lists come back: the share itself, which becomes the current share, and a metadata list
    // that can explain why there is none.
    if (!iv_connector->quickShare(path, iv_shareData, meta)) {
        error(method, "Call to connector failed");
        return false;
    }
    // A returned share record is what counts as success, not the outcome of the call alone.
    if (!iv_shareData.empty())
        return true;
    if (meta.empty()) {
        error(method, "No metadata retreived");
    } else if (meta[0] && meta[0]->has("message")) {
        // errorText is changed only here. A failed call or a reply without a message leaves it as
        // the caller passed it, so the return value has to be checked first.
        errorText = meta[0]->get("message");
        error(method, "Error: " + errorText);
    }
    return false;
}

bool SharingController::getShareData() {
    const std::string method = "getShareData";
    debug(method, "params: none ");
    if (!signedIn(method))
        return false;
    // Reloads the current share under its own id. getShareId returns a copy, so the id stays valid
    // while the list it came from is being overwritten.
    if (!iv_connector->getShareForId(getShareId(), iv_shareData)) {
        error(method, "Connector call returned fail");
        return false;
    }
    return true;
}

bool SharingController::selectShare(const std::string& shareId) {
    const std::string method = "selectShare";
    info(method, "params: " + shareId);
    // The share that is already current is not fetched again, so this does not refresh its record;
    // getShareData does.
    if (getShareId() == shareId)
        return true;
    if (!signedIn(method))
        return false;
    // Fetched into a local list, so a failed call or a wrong answer leaves the current share in
    // place.
    RecordList shares;
    if (!iv_connector->getShareForId(shareId, shares)) {
        error(method, "Connector call returned fail");
        return false;
    }
    // The list and its first entry are tested before the entry is read. The id is compared because
    // later writes take theirs from this record, and another share's record would send them to the
    // wrong share.
    if (shares.empty() || !shares[0] || shares[0]->get("shareid") != shareId) {
        error(method, "No share with id " + shareId);
        return false;
    }
    iv_shareData = shares;
    return true;
}

bool SharingController::removeShare() {
    const std::string method = "removeShare";
    info(method);
    if (!signedIn(method))
        return false;
    RecordList reply;
    if (!iv_connector->deleteShare(getShareId(), reply)) {
        error(method, "Connector call returned fail");
        return false;
    }
    // Two failures are told apart in the log: a reply that cannot be read, and a readable one in
    // which the server refused. Neither the refusal text nor the reason reaches the caller.
    bool success = false;
    std::string message;
    if (!parseCommandResult(reply, success, message)) {
        error(method, "Parsing command failed");
        return false;
    }
    if (!success) {
        error(method, "Command result false");
        return false;
    }
    // The held record is not cleared, so the getters go on describing the removed share until
    // another one is loaded.
    return true;
}

// ---- Current share record ----

std::string SharingController::getShareId() const { return shareField("shareid"); }
std::string SharingController::getShareLocation() const { return shareField("sharelocation"); }
std::string SharingController::getShareName() const { return shareField("sharename"); }
std::string SharingController::getShareURL() const { return shareField("shareurl"); }
std::string SharingController::getSharedObjName() const { return shareField("sharedobjname"); }

// Only "1" means a folder; a missing field or an unloaded share counts as a file.
bool SharingController::isDirectory() const { return shareField("isdir") == "1"; }

std::string SharingController::getDateString() const {
    // Tests for the field itself, so that dateOfExpiry is given only a text that came from the
    // record.
    if (iv_shareData.empty() || !iv_shareData[0] || !iv_shareData[0]->has("validityperiod"))
        return ShareText::NOT_FOUND;
    return ShareText::dateOfExpiry(iv_shareData[0]->get("validityperiod"));
}

bool SharingController::isPasswordProtected(bool& isProtected) const {
    const std::string method = "isPasswordProtected";
    // The return value tells whether the setting could be read, isProtected what it is. An absent
    // share gives an empty text here, which matches neither value and ends in false with
    // isProtected unchanged.
    const std::string value = iv_shareData.empty() || !iv_shareData[0] ? std::string() : shareField("ispublicsecure");
    if (value == "1") {
        info("share is password protected\n");
        isProtected = true;
        return true;
    }
    if (value == "0") {
        info("share is not password protected\n");
        isProtected = false;
        return true;
    }
    error(method, " failed to get parameter ");
    return false;
}

bool SharingController::areEmailNotificationsEnabled(bool& enabled) const {
    const std::string method = "areEmailNotificationsEnabled";
    if (iv_shareData.empty() || !iv_shareData[0]) {
        error(method, "xml data does not exist");
        return false;
    }
    const std::string value = shareField("hidenotifications");
    if (value == "1" || value == "0") {
        // The stored field has the opposite sense: "0" for hiding means that notifications are
        // enabled.
        enabled = value == "0";
        return true;
    }
    error(method, "Could not fetch emailNotification setting");
    return false;
}

bool SharingController::getUploadSizeLimit(std::string& limit) const {
    const std::string method = "getUploadSizeLimit";
    if (iv_shareData.empty() || !iv_shareData[0]) {
        error(method, "xml data does not exist");
        return false;
    }
    // The limit is handed out as the stored text, without any conversion or check that it is a
    // number.
    if (!iv_shareData[0]->tryGet("sharesizelimit", limit)) {
        error(method, "Could not fetch sharesizelimit setting");
        return false;
    }
    info(method, "sharesizelimit: " + limit);
    return true;
}

bool SharingController::getRestrictDownloadsParameters(std::string& maxDownloads, std::string& downloadCount) const {
    const std::string method = "getRestrictDownloadsParameters";
    if (iv_shareData.empty() || !iv_shareData[0]) {
        error(method, "xml data does not exist");
        return false;
    }
    // A missing maxdownloads is logged but does not end the call; the result depends on
    // downloadcount alone.
    if (!iv_shareData[0]->tryGet("maxdownloads", maxDownloads))
        error(method, "Could not fetch maxdownloads setting");
    if (!iv_shareData[0]->tryGet("downloadcount", downloadCount)) {
        error(method, "Could not fetch downloadcount setting");
        return false;
    }
    return true;
}

bool SharingController::isSharePublic() const {
    const std::string method = "isSharePublic";
    std::string value;
    // Reads the list that getUserPermissionData fills, not the share record, so that method must
    // have run for the current share. Before that the answer is false, the same as for a share
    // that is not public.
    if (iv_userPermissionsData.empty() || !iv_userPermissionsData[0] ||
        !iv_userPermissionsData[0]->tryGet("ispublic", value)) {
        error(method, "iv_userPermissionsData empty!");
        return false;
    }
    if (value == "1") {
        info(method, "share public set to 1");
        return true;
    }
    info(method, "share public set to 0");
    return false;
}

// ---- Share options and passwords ----

bool SharingController::updateShareSettings(const std::string& password, const std::string& shareName,
                                            bool sendPassword, bool notifications, const std::string& uploadSizeLimit,
                                            const std::string& downloadLimit, std::string& errorText) {
    const std::string method = "updateShareSettings";
    // The line names the settings being sent but leaves the password out.
    info(method, "params: name " + shareName + ", notifications " + (notifications ? "1" : "0") + ", size limit " +
                     uploadSizeLimit + ", download limit " + downloadLimit + ", expiry " + iv_parsedExpiryDate);
    if (!signedIn(method))
        return false;
    RecordList reply;
    // The expiry date is no parameter of this method: it is taken from iv_parsedExpiryDate, which
    // must hold the wanted date before the call.
    if (!iv_connector->updateShare(getShareId(), password, shareName, sendPassword, notifications, uploadSizeLimit,
                                   downloadLimit, iv_parsedExpiryDate, reply)) {
        error(method, "Failed to update share");
        return false;
    }
    std::string serverError;
    // This reply is judged by whether it has an "error" field, not by the result and message pair
    // that the other writes use. errorText is set only in this case.
    if (checkForErrorinResponse(reply, serverError)) {
        errorText = serverError;
        error(method, "Error received in response: " + serverError);
        return false;
    }
    bool isProtected = false;
    // Reloads the share so the getters show the new settings. isPasswordProtected serves only as a
    // test that the fresh record is readable, and its answer is dropped. A false from here comes
    // after the update was sent and no error was reported, so it does not mean that the settings
    // are unchanged.
    if (!getShareData() || !isPasswordProtected(isProtected)) {
        error(method, "Failed to get share data");
        return false;
    }
    return true;
}

namespace {

// The password operations: one command reply whose message is the password.
bool readPassword(SharingController& controller, const std::string& method, const RecordList& reply, bool sent,
                  std::string& password) {
    // The caller has already made the connector call and passes its outcome in, so both password
    // methods share the same handling of failures.
    if (!sent) {
        error(method, "Call to connector failed");
        return false;
    }
    bool success = false;
    std::string message;
    if (!controller.parseCommandResult(reply, success, message)) {
        error(method, "Parsing command failed");
        return false;
    }
    if (!success) {
        error(method, "Command result false");
        return false;
    }
    // The message field of a successful reply is the password itself. parseCommandResult logs no
    // message text on success, and that must stay so. On the failing paths above, password keeps
    // its old value.
    password = message;
    return true;
}

} // namespace

bool SharingController::getPasswordForShare(std::string& password) {
    const std::string method = "getPasswordForShare";
    info(method, "params: ");
    if (!signedIn(method))
        return false;
    RecordList reply;
    const bool sent = iv_connector->getSharePassword(getShareId(), reply);
    return readPassword(*this, method, reply, sent, password);
}

bool SharingController::getRandomPassword(std::string& password) {
    const std::string method = "getRandomPassword";
    info(method, "params: ");
    if (!signedIn(method))
        return false;
    RecordList reply;
    const bool sent = iv_connector->getRandomPassword(reply);
    return readPassword(*this, method, reply, sent, password);
}

// ---- Reply readers ----

bool SharingController::parseCommandResult(const RecordList& reply, bool& success, std::string& message) const {
    const std::string method = "parseCommandResult";
    debug(method);
    // The return value tells whether the reply could be read, success what the server decided. A
    // refusal therefore returns true with success false, and callers have to test both.
    if (reply.empty() || !reply[0]) {
        error(method, "Parsing command error.");
        return false;
    }
    // Both fields are looked up in one copy of the record, so they belong to the same state of it.
    const RecordMap::Map record = reply[0]->snapshot();
    const auto result = record.find("result");
    const auto text = record.find("message");
    const std::string messageText = text == record.end() ? std::string() : text->second;
    // Only "1" and "0" are understood. With another value or no result field, success and message
    // stay as the caller set them and the reply counts as unreadable.
    if (result != record.end() && result->second == "1") {
        success = true;
        message = messageText;
        debug(method, "Result success");
        return true;
    }
    if (result != record.end() && result->second == "0") {
        success = false;
        message = messageText;
        error(method, "Result failure, message: " + messageText);
        return true;
    }
    error(method, "Parsing command error.");
    return false;
}

bool SharingController::checkForErrorinResponse(const RecordList& reply, std::string& errorText) const {
    const std::string method = "checkForErrorinResponse";
    debug(method);
    if (reply.empty() || !reply[0]) {
        error(method, "Parsing command error.");
        return false;
    }
    // True means that an error text was found. A reply without a first record also gives false,
    // with a line in the log.
    return reply[0]->tryGet("error", errorText);
}

// ---- Users and groups ----

namespace {

// Fetches a list into the controller's own list and hands a copy out.
bool fetchList(const std::string& method, const std::string& failure, const std::function<bool()>& call,
               const RecordList& own, RecordList& out) {
    // own refers to the member list that call fills, so call has to run before the copy is made.
    // On failure out keeps its old content.
    if (!call()) {
        error(method, failure);
        return false;
    }
    out = own;
    return true;
}

bool recordAt(const std::string& method, const RecordList& list, int index, RecordMap::Map& out) {
    info(method, "index: " + std::to_string(index));
    // The sign is tested before the cast below, which would turn -1 into a huge unsigned number
    // and log a misleading line about the list's length.
    if (index < 0) {
        error(method, "Parem error, index: " + std::to_string(index));
        return false;
    }
    if (static_cast<std::size_t>(index) >= list.size()) {
        error(method, "index " + std::to_string(index) + " beyond the list of " + std::to_string(list.size()));
        return false;
    }
    // A null entry still counts as found and gives an empty record, so rows keep their positions;
    // callers must expect missing keys.
    out = list[index] ? list[index]->snapshot() : RecordMap::Map();
    return true;
}

// Runs one write operation: the connector call, then the reply read by the
// command rule. message receives the server's message when it was read.
WriteOutcome runWrite(SharingController& controller, const std::string& method, const WriteLines& lines,
                      const std::function<bool(RecordList&)>& call, std::string& message) {
    RecordList reply;
    // call is run once, right here, so the lambdas may capture the callers' locals by reference.
    if (!call(reply)) {
        error(method, lines.connectorFailed);
        return WriteOutcome::ConnectorFailed;
    }
    bool success = false;
    if (!controller.parseCommandResult(reply, success, message)) {
        error(method, lines.unreadable);
        return WriteOutcome::Unreadable;
    }
    if (!success) {
        // message was filled by parseCommandResult, so it is the server's text here and after
        // Done; after the two earlier outcomes it is still what the caller passed in.
        error(method, lines.refused + message);
        return WriteOutcome::Refused;
    }
    return WriteOutcome::Done;
}

} // namespace

bool SharingController::getUserPermissionData(RecordList& users) {
    const std::string method = "getUserPermissionData";
    info(method);
    if (!signedIn(method))
        return false;
    // One call fills two lists: the members, which are copied out and later read by
    // tryGetUserAtIndex, and iv_userPermissionsData, from which isSharePublic answers.
    return fetchList(method, "Connector call failed ",
                     [&] { return iv_connector->getUserAccessForShare(getShareId(), iv_userPermissions,
                                                                      iv_userPermissionsData); },
                     iv_userPermissions, users);
}

bool SharingController::getGroupAccessForShare(RecordList& groups) {
    const std::string method = "getGroupAccessForShare";
    info(method);
    if (!signedIn(method))
        return false;
    // Keeps the groups that have access to the current share; tryGetGroupAtIndex counts its rows
    // in this list.
    return fetchList(method, "Connector call returned fail",
                     [&] { return iv_connector->getGroupAccessForShare(getShareId(), iv_groupPermissions); },
                     iv_groupPermissions, groups);
}

bool SharingController::getGroups(RecordList& groups) {
    const std::string method = "getGroups";
    info(method);
    if (!signedIn(method))
        return false;
    // Kept in iv_groups, apart from the groups of the share, so an index into this result must not
    // be given to tryGetGroupAtIndex.
    return fetchList(method, "Connector call returned fail", [&] { return iv_connector->searchGroups(iv_groups); },
                     iv_groups, groups);
}

bool SharingController::tryGetUserAtIndex(int index, StringMap& user) const {
    // The index is a row of the latest getUserPermissionData result. Adding or removing a user
    // does not change that list, so it has to be fetched again before rows are used after a write.
    return recordAt("tryGetUserAtIndex", iv_userPermissions, index, user);
}

bool SharingController::tryGetGroupAtIndex(int index, StringMap& group) const {
    return recordAt("tryGetGroupAtIndex", iv_groupPermissions, index, group);
}

bool SharingController::addUserToShare(const std::string& userId, std::string& errorText) {
    const std::string method = "addUserToShare";
    info(method, "params: " + userId);
    if (!signedIn(method))
        return false;
    std::string message;
    const WriteOutcome outcome = runWrite(
        *this, method, {"Adding user to share failed", "Parsing command failed", "Result of prasing command: false"},
        [&](RecordList& reply) { return iv_connector->addUserToShare(getShareId(), userId, reply); }, message);
    // Only a refusal by the server has a text for the user. After a connector failure or an
    // unreadable reply errorText is left alone.
    if (outcome == WriteOutcome::Refused)
        errorText = message;
    return outcome == WriteOutcome::Done;
}

bool SharingController::addGroupToShare(const std::string& groupId) {
    const std::string method = "addGroupToShare";
    info(method, "params: " + groupId);
    if (!signedIn(method))
        return false;
    std::string message;
    // The server's message is read but not handed on; the caller learns only whether the group was
    // added, and a refusal's text goes to the log.
    return runWrite(*this, method, {"Failed to add group", "Failed to parse command", "Result of prasing command: false"},
                    [&](RecordList& reply) { return iv_connector->addGroupToShare(getShareId(), groupId, reply); },
                    message) == WriteOutcome::Done;
}

bool SharingController::removeUserFromShare(const std::string& userId) {
    const std::string method = "removeUserFromShare";
    info(method, "params: " + userId);
    if (!signedIn(method))
        return false;
    std::string message;
    // Any outcome but Done is false, so a user the server declined to remove looks the same to the
    // caller as a failed connection.
    return runWrite(*this, method, {"Failed to delete user from share", "Parsing Failed", "Command result false"},
                    [&](RecordList& reply) { return iv_connector->deleteUserFromShare(getShareId(), userId, reply); },
                    message) == WriteOutcome::Done;
}

bool SharingController::removeGroupFromShare(const std::string& groupId) {
    const std::string method = "removeGroupFromShare";
    info(method, "params: " + groupId);
    if (!signedIn(method))
        return false;
    std::string message;
    return runWrite(*this, method, {"Failed to delete group from share", "Parsing Failed", "Command result false"},
                    [&](RecordList& reply) { return iv_connector->deleteGroupFromShare(getShareId(), groupId, reply); },
                    message) == WriteOutcome::Done;
}

bool SharingController::setUserPermissions(const std::string& userId, const std::string& read,
                                           const std::string& write, const std::string& share,
                                           const std::string& sync, const std::string& download,
                                           std::string& errorText) {
    const std::string method = "setUserPermissions";
    info(method, "params: " + userId + " read " + read + " write " + write + " share " + share + " sync " + sync +
                     " download " + download);
    if (!signedIn(method))
        return false;
    std::string message;
    const WriteOutcome outcome = runWrite(
        *this, method, {"Call to connector failed", "Parsing command failed", "Command result false"},
        [&](RecordList& reply) {
            // The five permissions are texts of one type in the order read, write, share, sync,
            // download. Swapping two of them would compile and set the wrong right. They are
            // passed on unchecked, so the rules between them must have been applied before.
            return iv_connector->setUserAccessForShare(getShareId(), userId, read, write, share, sync, download, reply);
        },
        message);
    // The server's message is handed out after success as well, so a filled errorText does not
    // mean failure; the return value decides.
    if (outcome == WriteOutcome::Refused || outcome == WriteOutcome::Done)
        errorText = message;
    return outcome == WriteOutcome::Done;
}

bool SharingController::setGroupPermissions(const std::string& groupId, const std::string& read,
                                            const std::string& write, const std::string& share,
                                            const std::string& sync, const std::string& download,
                                            std::string& errorText) {
    const std::string method = "setGroupPermissions";
    info(method, "params: " + groupId + " read " + read + " write " + write + " share " + share + " sync " + sync +
                     " download " + download);
    if (!signedIn(method))
        return false;
    std::string message;
    const WriteOutcome outcome = runWrite(
        *this, method, {"Call to connector failed", "Parsing command failed", "Command result false"},
        [&](RecordList& reply) {
            // Same order of the five values as for a user, with the group's id in place of the
            // user's.
            return iv_connector->setGroupAccessForShare(getShareId(), groupId, read, write, share, sync, download,
                                                        reply);
        },
        message);
    // As for users, a successful change can also fill errorText.
    if (outcome == WriteOutcome::Refused || outcome == WriteOutcome::Done)
        errorText = message;
    return outcome == WriteOutcome::Done;
}

// ---- Public access ----

bool SharingController::setSharePublic(bool isPublic, std::string& errorText) {
    const std::string method = "setSharePublic";
    info(method, std::string("params: ") + (isPublic ? "1" : "0"));
    if (!signedIn(method)) {
        errorText = "User not authenticated";
        return false;
    }
    std::string message;
    const WriteOutcome outcome = runWrite(
        *this, method, {"Call to connector failed", "Parsing command failed", ""},
        [&](RecordList& reply) {
            // The last three flags are upload, view only and upload only. Switching public access
            // on this way sends 1, 0, 0, 0, so it also resets a finer choice made through
            // setAllowPublicAccess.
            return iv_connector->setAllowPublicAccess(getShareId(), isPublic ? 1 : 0, 0, 0, 0, reply);
        },
        message);
    // Without a readable reply there is no server text, so a general one is shown. Otherwise the
    // server's message replaces errorText, after success too.
    if (outcome == WriteOutcome::ConnectorFailed || outcome == WriteOutcome::Unreadable)
        errorText = TROUBLE_SETTING;
    else
        errorText = message;
    return outcome == WriteOutcome::Done;
}

bool SharingController::setAllowPublicAccess(int access, int upload, int viewOnly, int uploadOnly,
                                             std::string& errorText) {
    const std::string method = "setAllowPublicAccess";
    info(method, "params: " + std::to_string(access) + " " + std::to_string(upload) + " " + std::to_string(viewOnly) +
                     " " + std::to_string(uploadOnly));
    if (!signedIn(method)) {
        errorText = "User not authenticated!";
        return false;
    }
    std::string message;
    const WriteOutcome outcome = runWrite(
        *this, method, {"Call to connector failed", "Parsing command failed", "Command result false: "},
        [&](RecordList& reply) {
            // The flags go out in the order access, upload, view only, upload only. Which
            // combinations make sense is not checked here.
            return iv_connector->setAllowPublicAccess(getShareId(), access, upload, viewOnly, uploadOnly, reply);
        },
        message);
    // Same split as in setSharePublic: a general text when no reply could be read, the server's
    // own message after a refusal or a success.
    if (outcome == WriteOutcome::ConnectorFailed || outcome == WriteOutcome::Unreadable) {
        errorText = TROUBLE_SETTING;
        return false;
    }
    errorText = message;
    if (outcome == WriteOutcome::Done)
        info(method, "Success.");
    return outcome == WriteOutcome::Done;
}

bool SharingController::getPublicShareAccess(int& access, int& upload, int& viewOnly, int& uploadOnly) const {
    const std::string method = "getPublicShareAccess";
    info(method);
    // No loaded share counts as success and leaves the four outputs untouched, so the caller must
    // set them to defaults before the call.
    if (iv_shareData.empty() || !iv_shareData[0])
        return true;
    const RecordMap::Map record = iv_shareData[0]->snapshot();
    // The two arrays run in parallel: each key must stand at the same place as the output it
    // fills.
    const char* keys[4] = {"allowpublicaccess", "allowpublicupload", "allowpublicviewonly", "allowpublicuploadonly"};
    int* outputs[4] = {&access, &upload, &viewOnly, &uploadOnly};
    for (int i = 0; i < 4; ++i) {
        const auto field = record.find(keys[i]);
        // A field the record lacks is skipped, and its output keeps the caller's default.
        if (field == record.end())
            continue;
        short value = 0;
        // One unreadable flag ends the call. Outputs earlier in the order may already have been
        // written by then, so after false none of the four should be used.
        if (!ShareText::parseAccessFlag(field->second, value)) {
            error(method, "Error printing raw data:");
            for (const auto& kv : record)
                error(method, kv.first + " " + kv.second + " ");
            return false;
        }
        *outputs[i] = value;
    }
    return true;
}

// ---- Profiles, e-mail and link ----

bool SharingController::searchProfiles(const std::string& filter, std::vector<std::string>& completions) {
    const std::string method = "searchProfiles";
    debug(method);
    // Cleared before the sign-in test, so a failed search leaves no old entries behind.
    // getUserIdFromSelectedCompletion then treats the text as a typed address instead of matching
    // it against an earlier search.
    iv_completions.Clear();
    if (!signedIn(method))
        return false;
    RecordList profiles;
    if (!iv_connector->searchProfile(filter, profiles)) {
        error(method, "Failed connector call");
        return false;
    }
    debug(method, "Found " + std::to_string(profiles.size()) + "profiles");
    for (const RecordPtr& profile : profiles) {
        // A null profile gives an empty text and is still added, so both lists keep one entry for
        // each profile returned.
        const std::string text = ShareText::profileCompletion(profile ? profile->snapshot() : RecordMap::Map());
        // The caller's list is appended to and not cleared first, unlike the controller's own.
        completions.push_back(text);
        // Texts are UTF-8 whatever the process's locale.
        iv_completions.Add(wxString::FromUTF8(text.data(), text.size()));
    }
    return true;
}

bool SharingController::isUserProfilePresent(const std::string& filter) {
    const std::string method = "isUserProfilePresent";
    debug(method, "params: " + filter);
    if (!signedIn(method))
        return false;
    // The result stays local, so this check does not disturb the completions of the latest search.
    RecordList profiles;
    if (!iv_connector->searchProfile(filter, profiles)) {
        error(method, "Failed connector call");
        return false;
    }
    return !profiles.empty();
}

bool SharingController::getUserIdFromSelectedCompletion(const std::string& selection, std::string& userId) const {
    const std::string method = "getUserIdFromSelectedCompletion";
    info(method, "completions string size: " + std::to_string(iv_completions.GetCount()));
    // Only with no completions at hand is a typed text taken as the user id, and then only if it
    // has the form of an address. Once entries exist, the selection must be one of them.
    if (iv_completions.IsEmpty()) {
        if (!ShareText::isTypedAddress(selection))
            return false;
        userId = selection;
        return true;
    }
    const wxString chosen = wxString::FromUTF8(selection.data(), selection.size());
    // The whole text must match an entry of the latest search, letter case included, after both
    // have been converted from UTF-8 in the same way.
    for (const wxString& completion : iv_completions) {
        if (completion != chosen)
            continue;
        // profileCompletion puts the address, when the profile has one, before the first blank,
        // and that part becomes the user id. With a blank at position 0 there is nothing before
        // it, so no id is given.
        const std::size_t blank = selection.find(' ');
        if (blank != std::string::npos && blank != 0) {
            userId = selection.substr(0, blank);
            return true;
        }
    }
    return false;
}

bool SharingController::getUserNameAndUserEmail(std::string& name, std::string& email, std::string& errorText) {
    const std::string method = "getUserNameAndUserEmail";
    info(method);
    if (!signedIn(method)) {
        errorText = "User not authenticated";
        return false;
    }
    RecordList records;
    if (!iv_connector->getProfileSettings(records)) {
        errorText = TROUBLE_PROFILE;
        error(method, "Call to connector failed");
        return false;
    }
    // An empty answer gives false without setting errorText, so callers must go by the return
    // value.
    if (records.empty() || !records[0])
        return false;
    try {
        const RecordMap::Map record = records[0]->snapshot();
        const auto displayName = record.find("displayname");
        // name and email are filled independently: a field the record lacks leaves the caller's
        // value in place, and the call still succeeds.
        if (displayName != record.end())
            name = displayName->second;
        const auto address = record.find("email");
        if (address != record.end())
            email = address->second;
    } catch (const std::exception& e) {
        errorText = TROUBLE_PROFILE;
        error(method, std::string("Exception caught: ") + e.what());
        return false;
    }
    return true;
}

bool SharingController::sendShareToEmail(const std::string& from, const std::string& to, const std::string& message,
                                         const std::string& replyTo, const std::string& userId,
                                         std::string& errorText) {
    const std::string method = "sendShareToEmail";
    info(method, "params: to " + to);
    if (!signedIn(method)) {
        errorText = "User not authenticated.";
        return false;
    }
    // Name, location, link and id come from the current share record, so the share to be mailed
    // has to be loaded first. errorText is passed straight to the connector and no reply record is
    // read here.
    const bool sent = iv_connector->sendShareToEmail(from, to, getShareName(), getShareLocation(), getShareURL(), message,
                                                     getShareId(), replyTo, userId, errorText);
    if (!sent)
        error(method, "Failed to send the share link to " + to + ": " + errorText);
    return sent;
}

bool SharingController::setCustomShareURL(const std::string& newLinkName, std::string& errorText) {
    const std::string method = "setCustomShareURL";
    info(method, "params: newURL: " + newLinkName);
    if (!signedIn(method))
        return false;
    // The old link is derived from the loaded record, which this method does not reload. Before a
    // second rename the share must be fetched again, or the link from before the first one would
    // be sent.
    const std::string oldLink = ShareText::oldShareLink(getShareURL());
    info(method, "oldURL: " + oldLink);
    std::string message;
    const WriteOutcome outcome = runWrite(
        *this, method, {"Request to set Custom URL failed", "Parsing Failed", ""},
        [&](RecordList& reply) { return iv_connector->requestCustomShareURL(getShareId(), oldLink, newLinkName, reply); },
        message);
    // The server's message is passed on after a refusal and after success; after a failed request
    // or an unreadable reply errorText stays as it was.
    if (outcome == WriteOutcome::Refused || outcome == WriteOutcome::Done)
        errorText = message;
    return outcome == WriteOutcome::Done;
}
