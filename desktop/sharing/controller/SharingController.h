// The one share model of the desktop program: every sharing window talks to
// the server about a share through it. It owns its own server connection,
// the current share record and the lists its last queries fetched; every
// method runs on the caller's (GUI) thread and blocks until the server has
// answered. Texts are UTF-8 byte strings, passed on unchanged.
//
// Methods that talk to the server return a bool and never throw. Without a
// signed-in connection (none made yet, or a failed sign-in) they send
// nothing and return false. Write operations read the server's "command"
// reply by one rule (parseCommandResult): "result" "1" is success, "0" a
// refusal whose "message" is the reason, anything else an unreadable reply.
#pragma once

#include "RecordList.h"

#include <Poco/Net/HTTPCookie.h>

#include <wx/arrstr.h>

#include <memory>
#include <string>
#include <vector>

namespace Cirvault {
class CVConnector;
}

class SharingController {
public:
    using StringMap = RecordMap::Map;

    SharingController();
    ~SharingController();
    SharingController(const SharingController&) = delete;
    SharingController& operator=(const SharingController&) = delete;

    // ---- Connection ----
    // Replaces the connection with a new one signed in with the settings
    // (element 0 the settings record); true when it is signed in. The text
    // and the cookies are accepted and not used.
    bool initializeConnection(const RecordList& settings, std::string productName,
                              std::vector<Poco::Net::HTTPCookie> cookies);
    std::shared_ptr<Cirvault::CVConnector> getConnector() const { return iv_connector; }

    // ---- Local values ----
    void setLocalPath(const std::string& path) { iv_localPath = path; }
    std::string getLocalPath() const { return iv_localPath; }
    // The expiry date ("%Y-%m-%d") the next updateShareSettings sends; empty
    // sends none.
    void setParsedExpiryDate(const std::string& date) { iv_parsedExpiryDate = date; }

    // ---- Share lookup and life cycle ----
    // The current share becomes the path's share; an unshared path leaves
    // no current share.
    bool getShareForPath(const std::string& path);
    // Creates a share for the path, which becomes the current share. When
    // the server made none, error is the server's message if it gave one.
    bool quickshare(const std::string& path, std::string& error);
    // Re-reads the current share by its id.
    bool getShareData();
    // Makes the share with this id the current one before a window acts on
    // it: re-reads it by id when another share is current; false when the
    // server has no such share (the current share is then unchanged).
    bool selectShare(const std::string& shareId);
    // Deletes the current share; true only when the server confirmed it.
    // The current record stays until the next lookup.
    bool removeShare();

    // ---- Current share record (no server call) ----
    std::string getShareId() const;
    std::string getShareLocation() const;
    std::string getShareName() const;
    std::string getShareURL() const;
    std::string getSharedObjName() const;
    bool isDirectory() const;
    std::string getDateString() const;
    bool isPasswordProtected(bool& isProtected) const;
    bool areEmailNotificationsEnabled(bool& enabled) const;
    bool getUploadSizeLimit(std::string& limit) const;
    bool getRestrictDownloadsParameters(std::string& maxDownloads, std::string& downloadCount) const;
    // From the meta record of the last user-access fetch.
    bool isSharePublic() const;

    // ---- Share options and passwords ----
    bool updateShareSettings(const std::string& password, const std::string& shareName, bool sendPassword,
                             bool notifications, const std::string& uploadSizeLimit, const std::string& downloadLimit,
                             std::string& error);
    bool getPasswordForShare(std::string& password);
    bool getRandomPassword(std::string& password);

    // ---- Reply readers ----
    // True when the reply could be read; success and message then tell the
    // server's verdict. Unchanged outputs on false.
    bool parseCommandResult(const RecordList& reply, bool& success, std::string& message) const;
    // True when element 0 of the reply carries "error" (its text in error).
    bool checkForErrorinResponse(const RecordList& reply, std::string& error) const;

    // ---- Users and groups ----
    bool getUserPermissionData(RecordList& users);
    bool getGroupAccessForShare(RecordList& groups);
    bool getGroups(RecordList& groups);
    bool tryGetUserAtIndex(int index, StringMap& user) const;
    bool tryGetGroupAtIndex(int index, StringMap& group) const;
    bool addUserToShare(const std::string& userId, std::string& error);
    bool addGroupToShare(const std::string& groupId);
    bool removeUserFromShare(const std::string& userId);
    bool removeGroupFromShare(const std::string& groupId);
    bool setUserPermissions(const std::string& userId, const std::string& read, const std::string& write,
                            const std::string& share, const std::string& sync, const std::string& download,
                            std::string& error);
    bool setGroupPermissions(const std::string& groupId, const std::string& read, const std::string& write,
                             const std::string& share, const std::string& sync, const std::string& download,
                             std::string& error);

    // ---- Public access ----
    bool setSharePublic(bool isPublic, std::string& error);
    bool setAllowPublicAccess(int access, int upload, int viewOnly, int uploadOnly, std::string& error);
    bool getPublicShareAccess(int& access, int& upload, int& viewOnly, int& uploadOnly) const;

    // ---- Profiles, e-mail and link ----
    // Refills the completions; appends the same texts to the list given.
    bool searchProfiles(const std::string& filter, std::vector<std::string>& completions);
    bool isUserProfilePresent(const std::string& filter);
    bool getUserIdFromSelectedCompletion(const std::string& selection, std::string& userId) const;
    const wxArrayString& getCompletions() const { return iv_completions; }
    bool getUserNameAndUserEmail(std::string& name, std::string& email, std::string& error);
    bool sendShareToEmail(const std::string& from, const std::string& to, const std::string& message,
                          const std::string& replyTo, const std::string& userId, std::string& error);
    bool setCustomShareURL(const std::string& newLinkName, std::string& error);

private:
    // Whether the connection is there and signed in; logs
    // method + "Not authenticated" when not.
    bool signedIn(const std::string& method) const;
    std::string shareField(const std::string& key) const;

    RecordList iv_shareData;
    RecordList iv_userPermissions;
    RecordList iv_userPermissionsData;
    RecordList iv_groupPermissions;
    RecordList iv_groups;
    wxArrayString iv_completions;
    std::shared_ptr<Cirvault::CVConnector> iv_connector;
    std::string iv_localPath;
    std::string iv_parsedExpiryDate;
};
