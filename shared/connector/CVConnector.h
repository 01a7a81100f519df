// The client of the server's HTTP API: one CVConnector stands for one account
// on one server. Every server operation is one member; each call opens its own
// HTTP or HTTPS session, sends one request through the request cycle
// (perform), reads and parses the reply and closes the session again.
//
// The members are defined by family in several sources of this folder:
//   CVConnector.cpp         construction, session state, request headers, helpers
//   CVConnectorRequest.cpp  the request cycle shared by every operation
//   CVConnectorNetwork.cpp  TLS set-up and the TLS callbacks
//   CVConnectorQueries.cpp  read-only server queries
//   CVConnectorShares.cpp   share operations
//   CVConnectorSignIn.cpp   sign-in, second factor, device codes, server status
//   CVConnectorFactory.cpp  the connection factory and its cookie and date helpers
//   CVConnectorStream.cpp   stream copying, progress texts, transfer counters
//   CVConnectorDownload.cpp downloads into files and into memory
//   CVConnectorListing.cpp  folder listings, locks and access details
//   CVConnectorUpload.cpp   uploads, in one request or in slices
//   CVConnectorAcl.cpp      access control lists, DRM access, search
//   CVConnectorMetadata.cpp metadata sets of items
//   CVConnectorMail.cpp     mails sent by the server, profiles of invited people
//   CVConnectorVersions.cpp stored versions of files
//   CVConnectorSecretAnswer.cpp  sign-in by a profile's secret answer
//   CVConnectorItems.cpp    delete, rename, move, copy, new folder, path test
//   CVConnectorRmc.cpp      remote-management command poll and acknowledgement
#pragma once

#include "CVDefs.h"
#include "RecordList.h"

#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Stopwatch.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
class Event;
namespace Net {
class HTTPClientSession;
class MessageHeader;
} // namespace Net
} // namespace Poco

namespace Poco {
class Event;
class FileInputStream;
class FileOutputStream;
class Logger;
} // namespace Poco

namespace Cirvault {

class ContentSum;
class CVKeptSession;

// Settings key of the client private key's passphrase, read by the TLS
// passphrase handler; absent, DEFAULT_SSL_KEY_PASSPHRASE is used.
const std::string SSL_KEY_PASSPHRASE_KEY = "sslkeypassphrase";
const std::string DEFAULT_SSL_KEY_PASSPHRASE = "galvex";

// Limits of a reply body in bytes, counted after inflation of a compressed
// reply (a request states its own through CVRequest::maxReplyBytes).
//
// The default: the largest ordinary replies are folder listings, about 400
// bytes of XML per entry, so a folder of 50,000 entries is some 20 MB; 100 MiB
// leaves room for five times that and still stops a reply that would inflate
// into gigabytes of memory.
const Poco::UInt64 DEFAULT_MAX_REPLY_BYTES = 104857600;
// The list of sync folders, read whole into memory before it is parsed.
const Poco::UInt64 SYNC_FOLDER_LIST_MAX_REPLY_BYTES = 104857600;
// A sync delta, parsed as it streams in.
const Poco::UInt64 SYNC_DELTA_MAX_REPLY_BYTES = 524288000;

// What an operation hands to the request cycle: the request to send and how
// its reply is to be read.
struct CVRequest {
    // Operation name: the prefix of the cycle's log lines.
    std::string op;
    std::string method = Poco::Net::HTTPRequest::HTTP_GET;
    // API path with its query, from the server root (never a full URL).
    std::string path;
    std::string httpVersion = Poco::Net::HTTPMessage::HTTP_1_1;
    // User-Agent, Device-Info and the session cookies (createGetMessage /
    // createPostMessage); false sends a bare request.
    bool connectorHeaders = true;
    // Further headers, set after the connector's own.
    std::vector<std::pair<std::string, std::string>> headers;
    // When not empty the call is refused, with this text logged at error
    // level, unless the connector is authenticated.
    std::string notAuthenticatedText;
    // Operations that may set the last error clear it before sending.
    bool clearLastError = false;
    // Exceptions become the last error (display text, or "Invalid
    // response, check Server." for a parse error) and the last error class.
    // A reply past its limit always becomes the last error.
    bool exceptionToLastError = false;
    // Session time-out in whole seconds; 0 keeps the library default.
    int timeoutSeconds = 0;
    // When set, the exchange uses this session (its connection may be kept
    // for the next request) instead of a fresh one of its own.
    Poco::Net::HTTPClientSession* session = nullptr;
    // The caller sends the request again on a new connection when this one,
    // a kept connection, turns out closed by the server: such a loss is
    // logged at debug level instead of as an error.
    bool quietConnectionLoss = false;

    // Form body of a POST: name=value pairs joined by "&", sent with
    // Content-Type application/x-www-form-urlencoded and Content-Length.
    std::string form;
    // Appends name=value with the value as given.
    CVRequest& add(const std::string& name, const std::string& value);
    // Appends name=value with the value URI-encoded (encodeFormValue).
    CVRequest& addEncoded(const std::string& name, const std::string& value);
    // Appends text to the body as it is ("&name=value" pieces of callers).
    CVRequest& append(const std::string& text);

    // A body written by the caller instead of the form (uploads): its
    // content type and length (-1: chunked transfer encoding).
    std::function<void(std::ostream&)> bodyWriter;
    std::string bodyContentType;
    std::streamsize bodyLength = -1;

    // Trace line with the server URL, the path and the body (secrets masked).
    bool logRequest = true;

    // Reply: the record element name the body is parsed for ("command"
    // unless the operation names another).
    std::string recordName = COMMAND_RECORD;
    // Fail without reading the body unless the HTTP status is 200.
    bool requireOK = false;
    // Read the whole body into CVReply::body before parsing it (and log it
    // at trace level after op and " : DATA = ").
    bool keepBody = false;
    // Do not parse; read and drop the body.
    bool discardBody = false;
    // First words of the error line logged for a caught library exception;
    // empty: op + " : Caught Exception ".
    std::string exceptionLogPrefix;
    // Reads the reply instead of the parser (downloads and the like); its
    // exceptions are handled as every other.
    std::function<void(Poco::Net::HTTPResponse&, std::istream&)> replyReader;
    // The most bytes of reply body the cycle hands on; a reply that declares
    // or brings more fails the request (ReplyTooLargeException). Unset: a
    // body the cycle reads itself (parsed, kept or dropped) is bounded by
    // DEFAULT_MAX_REPLY_BYTES, and a replyReader sees the body unbounded,
    // since downloads stream files of any size to disk. A replyReader that
    // holds the body in memory sets it, and applies it again after inflating
    // a compressed body.
    std::optional<Poco::UInt64> maxReplyBytes;

    static CVRequest get(const std::string& op, const std::string& path);
    static CVRequest post(const std::string& op, const std::string& path);
};

// How CVConnector::renameRemoteFileAsync waits for a rename the server runs
// in the background: the pause between polls, the bound on the whole wait
// and an event that ends it early (left set for other waiters).
struct CVRenamePolling {
    long pollIntervalMs = 20000;
    long deadlineMs = 2L * 60 * 60 * 1000;
    Poco::Event* stop = nullptr;
};

// What the request cycle hands back.
struct CVReply {
    // Not sent: no settings, or refused for want of a sign-in.
    bool refused = false;
    // The request head went out.
    bool sent = false;
    // The reply head (status, reason, headers, cookies), once received.
    Poco::Net::HTTPResponse response;
    bool received = false;
    // The whole body when the request asked to keep it.
    std::string body;
    RecordList records;
    RecordList meta;
    // An exception ended the exchange.
    bool failed = false;
    bool parseError = false;
    // The reply was larger than the request's limit.
    bool tooLarge = false;
    // The exception tells that the connection was closed under the exchange
    // (CVKeptSession::isConnectionLoss).
    bool connectionLost = false;
    // The exchange broke off in the network, so no whole answer of the
    // server came (CVConnector::isNetworkFault): a connection refused,
    // reset or dropped, a host not found, a time-out, a TLS failure. Never
    // set for anything the server answered, nor for a reply it sent that
    // could not be read.
    bool networkFault = false;
    std::string error;
    std::string errorClass;

    int status() const { return received ? static_cast<int>(response.getStatus()) : 0; }
};

class CVConnector {
public:
    using UploadProgressCallback = std::function<void(const std::string&)>;
    using DownloadProgressCallback = std::function<void(const std::string&, const std::string&)>;
    // Asked before an upload completes, once every byte has been read and
    // before the closing part goes: whether the file is still as it was
    // when its read began. It is handed the checksum of the bytes read (the
    // content checksum of Orvane::Util::getFileContentSum), so that the caller
    // can keep it before the server may complete the upload; a sliced
    // upload asks once more before its last slice is read, handing an
    // empty text.
    using UploadReadCheck = std::function<bool(const std::string& contentSum)>;
    // The error of an upload abandoned because its file changed while it
    // was read.
    static const std::string CHANGED_WHILE_READ_TEXT;
    // How the error of an upload begins whose local file could not be
    // looked at, opened or read here ("Cannot read <path>: <reason>"): the
    // file's fault, never a refusal of the server, and nothing of it was
    // taken by the server.
    static const std::string CANNOT_READ_TEXT;

    // Copies the settings list (the records stay shared with the caller).
    // registerFactories registers the HTTP and FTP URI stream factories once
    // per process. With cookies the connector starts signed in.
    CVConnector(RecordList settings, bool registerFactories, const std::string& userAgent,
                const std::vector<Poco::Net::HTTPCookie>& cookies = {});
    CVConnector(const CVConnector& other);
    CVConnector& operator=(const CVConnector& other);
    ~CVConnector();

    // ---- Session state ----
    void resetSession();
    bool isAuthenticated() const { return m_authenticated; }
    bool is2FARequired() const { return m_2faRequired; }
    bool isDevAuthCodeRequired() const { return m_devAuthCodeRequired; }
    bool isAdminApprovalRequired() const { return m_adminApprovalRequired; }
    bool isBadLogin() const { return m_badLogin; }
    bool isDevAuthSessionTimeout() const { return m_devAuthSessionTimeout; }
    bool isDevAuthInvalidCode() const { return m_devAuthInvalidCode; }
    std::vector<Poco::Net::HTTPCookie> getCookies() const;
    // The LAN URL while a LAN route is set, else the settings value "url".
    std::string getServerURI() const;
    // Answers the last error and clears it.
    std::string getLastError();
    void setLastError(const std::string& error);
    // Answers the last error class and clears it.
    std::string getLastErrorClass();
    void setRmcClientAckPayload(const std::string& status, const std::string& message);

    // A settings value ("" when the key or the settings record is absent).
    std::string getSetting(const std::string& key) const;
    bool hasSetting(const std::string& key) const;
    const RecordList& getSettings() const { return m_settings; }

    // ---- Request building ----
    void createGetMessage(Poco::Net::HTTPRequest& request, const std::string& path);
    void createPostMessage(Poco::Net::HTTPRequest& request, const std::string& path);
    // When authenticated: sets User-Agent, Device-Info and the cookies on a
    // request the caller built and answers true; else changes nothing.
    bool prepareHTTPRequest(Poco::Net::HTTPRequest& request);
    // The Device-Info header value: user agent + "(" + host name + ")", encoded.
    std::string getDeviceInfo() const;

    // ---- The request cycle ----
    // A session for the server URL (HTTPS when its scheme is https), with
    // the proxy of the settings. Throws the library's exception for a URL
    // that cannot be used.
    std::unique_ptr<Poco::Net::HTTPClientSession> createSession() const;
    // Whether session leads where a session createSession made now would:
    // the same scheme's security, server host and port, and proxy.
    bool leadsTo(const Poco::Net::HTTPClientSession& session) const;
    // Sends one request on a fresh session and reads its reply. True when the
    // exchange completed and the reply was read; false when it was refused,
    // a required status 200 did not come, or an exception ended it (the
    // library's, a reply past its limit, memory running out: logged, never
    // thrown).
    bool perform(const CVRequest& request, CVReply& reply);
    // Whether an exception that ended an exchange is a failure of the
    // network rather than an answer: the network library's exceptions
    // (TLS ones included) except those about a reply that came (a malformed
    // message, an HTTP-level refusal), a time-out, and an I/O error of a
    // socket (a broken pipe, a reset, an unreachable host or network).
    static bool isNetworkFault(const Poco::Exception& e);
    // Judges the reply of an action: exactly one record whose "result" is
    // "1". Another result logs failText + " result=" ... " message: " ... at
    // error level and stores the message as the last error; another record
    // count logs countText (unless empty) and the records.
    bool judgeCommandReply(const CVReply& reply, const std::string& failText,
                           const std::string& countText = "Unexpected XML response. More than the expected records received!");

    // ---- Server queries (CVConnectorQueries.cpp) ----
    // One GET each; false when not signed in (getServerTs excepted), when the
    // exchange fails or the reply breaks the member's rule. Out-values change
    // only on success.
    bool getRandomPassword(RecordList& records);
    bool getFileInfo(const std::string& path, RecordPtr& info);
    bool getInstalledPluginList(RecordList& plugins);
    bool getAllFavoriteLists(const std::string& type, RecordList& lists);
    bool getACLSForPath(const std::string& path, RecordList& acls, RecordList& meta);
    bool getFavoritesInList(const std::string& listId, RecordList& entries);
    bool getFileLockInfo(const std::string& path, RecordPtr& info);
    bool getServerTs(std::string& timestamp);
    bool getSharedLink(const std::string& path, std::string& link);

    // ---- Share operations (CVConnectorShares.cpp) ----
    // One form POST each; true when the reply was received and read (the
    // caller judges its records), false when not signed in or the exchange
    // failed. Out-values change only on success.
    bool quickShare(const std::string& serverPath, RecordList& shares, RecordList& meta);
    bool deleteShare(const std::string& shareId, RecordList& result);
    bool getUserAccessForShare(const std::string& shareId, RecordList& users, RecordList& meta);
    bool getGroupAccessForShare(const std::string& shareId, RecordList& groups);
    bool getPrivateURLForEmail(const std::string& shareId, std::string& text);
    bool getShareForId(const std::string& shareId, RecordList& shares);
    bool getShareActivityForShare(const std::string& shareId, RecordList& activity);
    bool getShareForPath(const std::string& serverPath, RecordList& shares);
    bool getShares(RecordList& shares);
    bool getUploadForm(const std::string& shareId, std::string& text);
    bool getUrlForEmail(const std::string& shareId, const std::string& shareName, std::string& text);
    bool leaveShare(const std::string& serverPath, RecordList& result);
    bool searchGroups(RecordList& groups);
    bool searchProfile(const std::string& filter, RecordList& profiles);
    bool setAllowPublicAccess(const std::string& shareId, const int& access, const int& upload, const int& viewOnly,
                              const int& uploadOnly, RecordList& result);
    bool addUserToShare(const std::string& shareId, const std::string& userId, RecordList& result);
    bool addGroupToShare(const std::string& shareId, const std::string& groupId, RecordList& result);
    bool deleteUserFromShare(const std::string& shareId, const std::string& userId, RecordList& result);
    bool deleteGroupFromShare(const std::string& shareId, const std::string& groupId, RecordList& result);
    bool getProfileSettings(RecordList& settings);
    bool requestCustomShareURL(const std::string& shareId, const std::string& oldLink, const std::string& newLink,
                               RecordList& result);
    bool setUserAccessForShare(const std::string& shareId, const std::string& userId, const std::string& read,
                               const std::string& write, const std::string& share, const std::string& sync,
                               const std::string& download, RecordList& result);
    bool setGroupAccessForShare(const std::string& shareId, const std::string& groupId, const std::string& read,
                                const std::string& write, const std::string& share, const std::string& sync,
                                const std::string& download, RecordList& result);
    bool removeUserFromShare(const std::string& shareId, const std::string& userId, RecordList& result);
    // The reply's meta records (an "error" field is the server's refusal).
    bool updateShare(const std::string& shareId, const std::string& password, const std::string& shareName,
                     bool sendPassword, bool notify, const std::string& sizeLimit, const std::string& maxDownloads,
                     const std::string& expiry, RecordList& meta);
    // "message" of the "command" record holds the password when "result" is "1".
    bool getSharePassword(const std::string& shareId, RecordList& result);
    // ---- Sign-in and server status (CVConnectorSignIn.cpp) ----
    // Signs in with the password or the device code of the settings (by
    // their login mode); the first argument is not read. no2fa tells the
    // server that this client takes no second factor.
    bool Authenticate(bool unused, bool no2fa);
    bool doGuestLogin(bool no2fa);
    // Asks for a device authorisation: true while a user code or an
    // administrator's approval is pending (the server's text is the last error).
    bool requestDeviceAccess();
    // Sends the user's second-factor code with the token of the sign-in reply.
    bool do2FAVerification(const std::string& code);
    bool registerRMCClient();
    // otherProfile: the session belongs to another profile than the settings'.
    bool getAuthenticationInfo(bool& otherProfile);
    // The server's status records; false without a status record.
    bool getServerStatus(RecordList& status, bool requireAuthenticated);
    // Follows a redirect of the server root to another base URL, when that
    // URL is https or on the same host.
    void detectLan();

    // ---- Listing, locking and access details (CVConnectorListing.cpp) ----
    // Locks a server file; true when the server confirms. A refusal stores
    // the server's message as the last error. expiration is sent only when
    // not empty.
    bool lockFile(const std::string& path, int readLock, const std::string& expiration);
    bool unlockFile(const std::string& path);
    // Lists a server folder: its "entry" records and its "meta" records. A
    // reply with an HTTP status other than 200, or an error record and no
    // entries, is a failure whose message goes to error and to the last
    // error; an empty folder is a success with no entries. status, when
    // given, receives 401 for a 401 reply. The out lists change only on
    // success. An entry that holds characters XML cannot carry is left out
    // of entries with one error line; unreadable, when given, receives such
    // entries (their fields with those characters escaped), so that a
    // caller can report them and knows the listing names not everything.
    bool getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                     int showHidden, bool cvFlag, bool fileState, int* status = nullptr,
                     RecordList* unreadable = nullptr);
    // The listing reply as text (inflated when it came compressed).
    bool getFileListStr(const std::string& path, std::string& reply, std::string& error, int showHidden,
                        bool cvFlag);
    // The caller's "permission" records for a server path.
    bool getAccessDetailsForPath(const std::string& path, RecordList& permissions);

    // ---- Uploads (CVConnectorUpload.cpp) ----
    // Sends a local file into a server folder in one multipart request. The
    // file goes under the last component of sourcePath when that is not
    // empty, else of localPath. True only when the server answers 2xx with
    // its success word; on failure error says why. notUsed is not read.
    //
    // kept (both uploads): the transfer thread's kept connection, used when
    // the server has not closed it (tested just before each request) and
    // kept after a clean exchange; without it each call opens its own. An
    // upload is never sent a second time: a kept connection that fails under
    // it fails the upload as any lost connection does.
    //
    // unchanged (both uploads), when given, is asked once the file's last
    // byte has been read, before the request that completes the upload is
    // ended (and, sliced, before the last slice is begun as well): false
    // says the file changed since its read began, and the upload is
    // abandoned unfinished (the closing part is never sent and the
    // connection is dropped), so the server keeps the version it had. The
    // call then fails with CHANGED_WHILE_READ_TEXT.
    //
    // contentSum (both uploads and downloadFile): when given, on success it
    // receives the checksum of exactly the file bytes that were streamed, as
    // Orvane::Util::getFileContentSum gives it, computed as they go
    // (the file is not read a second time); on failure it is left empty.
    //
    // networkFault (both uploads): when given, true after a failure that
    // came of the network (CVReply::networkFault: the server's answer never
    // came), false after any other outcome, a refusal of the server
    // included.
    //
    // knownSum (uploadFile): when not empty, the content checksum of the
    // file's bytes taken by the caller before (in the state the caller's
    // unchanged check holds the file to). The upload then takes only the
    // CRC-32 of the bytes as they stream and, when it is knownSum's, hands
    // knownSum to unchanged and contentSum; bytes of another CRC-32 are not
    // the ones summed before, and the upload is abandoned as one whose file
    // changed while it was read.
    bool uploadFile(const std::string& folder, const std::string& localPath, std::string& error,
                    std::string appName, long notUsed, std::string sourcePath, CVKeptSession* kept = nullptr,
                    const UploadReadCheck& unchanged = UploadReadCheck(), std::string* contentSum = nullptr,
                    bool* networkFault = nullptr, const std::string& knownSum = std::string());
    // Sends a local file in slices of at most sliceSize bytes (one request
    // each; with an upload limit one grant of the limiter each), reporting
    // progress before each slice and stopping between slices when cancel is
    // set. date, when not empty, is sent as it is; else the modification time
    // of sourcePath's file (when given) or of the local file.
    bool chunkedUploadFile(const std::string& folder, const std::string& localPath, std::string& error,
                           Poco::Event& cancel, std::string appName, long sliceSize, std::string date,
                           std::string sourcePath, CVKeptSession* kept = nullptr,
                           const UploadReadCheck& unchanged = UploadReadCheck(),
                           std::string* contentSum = nullptr, bool* networkFault = nullptr);

    // ---- Access lists, DRM access and search (CVConnectorAcl.cpp) ----
    // The access entries of a path: "inherited_ace" records when
    // listInherited is "1", else "ace" records, and the meta records. True
    // whenever the exchange completed; the caller judges the records.
    bool getACLS(const std::string& path, const std::string& listInherited, const std::string& filter,
                 RecordList& records, RecordList& meta);
    // Sends an access control list (body, passed through as it is) for a
    // path; true when the server confirms.
    bool applyACL(const std::string& path, const std::string& body);
    // The server-side search: "entry" records and meta records. An absent
    // optional value sends its default. attributes go as key=value pairs in
    // key order; attributeCount is sent as given.
    bool doSearch(const std::string& searchString, const std::string& searchLocation,
                  const std::optional<std::string>& minSize, const std::optional<std::string>& maxSize,
                  const std::optional<std::string>& modifiedStart, const std::optional<std::string>& modifiedEnd,
                  const std::optional<std::string>& searchScope, const std::optional<std::string>& start,
                  const std::optional<std::string>& resultType, std::map<std::string, std::string> attributes,
                  int attributeCount, const std::optional<std::string>& pageSize,
                  const std::optional<std::string>& maxEntries, const bool& refresh, RecordList& entries,
                  RecordList& meta);
    // Asks for DRM access with a form body passed through as it is; sent
    // whether or not the connector is signed in. The "drm" records.
    bool getDrmAccess(const std::string& body, RecordList& records);

    // ---- Metadata sets (CVConnectorMetadata.cpp) ----
    // Failures write error (never the last error). Reads: the meta list and
    // the records change only after a complete parse.
    bool getAvailableMetadataSets(const std::string& path, RecordList& meta, RecordList& sets, std::string& error);
    bool getAssociatedMetadataSets(const std::string& path, RecordList& meta, RecordList& setValues,
                                   std::string& error);
    bool getMetadatasetsForSearch(const std::string& path, RecordList& meta, RecordList& sets, std::string& error);
    // Writes: true when the server confirms; a refusal hands its message
    // back in error.
    bool addMetaDatasetToFileObject(const std::string& path, const std::string& setId, std::string& error);
    bool removeMetaDatasetFromFileObject(const std::string& path, const std::string& setId, std::string& error);
    // values: "attribute<n>_attributeid" / "attribute<n>_value" pairs, sent
    // in key order, keys and values encoded.
    bool saveMetaDataAttributeValues(const std::string& path, const std::string& setId, int attributeTotal,
                                     std::map<std::string, std::string>& values, std::string& error);

    // ---- Mails and invitations (CVConnectorMail.cpp) ----
    // True when the server accepted the mail / created the profile; a
    // refusal hands the server's reason back in error.
    bool sendEmail(std::string from, std::string to, std::string message, std::string subject, std::string userId,
                   std::string publicShare, std::string replyTo, std::string& error);
    bool sendShareToEmail(std::string from, std::string to, std::string shareName, std::string shareLocation,
                          std::string url, std::string message, std::string publicShare, std::string replyTo,
                          std::string userId, std::string& error);
    bool createProfileOnInvite(const std::string& email, std::string& error, std::string& shareId);

    // ---- File versions (CVConnectorVersions.cpp) ----
    // A file is named by its folder and its name, a version by its id.
    bool getVersions(const std::string& folder, const std::string& name, RecordList& meta, RecordList& versions,
                     std::string& error);
    // A refusal hands the server's message back in error and as the last error.
    bool deleteVersion(const std::string& folder, const std::string& name, const std::string& versionId,
                       std::string& error);
    bool makeFileVersionLive(const std::string& folder, const std::string& name, const std::string& versionId,
                             std::string& error);

    // ---- Sign-in by secret answer (CVConnectorSecretAnswer.cpp) ----
    // 40 lower-case hexadecimal digits of the SHA-1 digest of text.
    static std::string getSHA1Hash(const std::string& text);
    // Answers the server's secret question with the stored answer and the
    // password digest; true when the connector ends signed in. A server that
    // asks again more than MAX_SECRET_ANSWER_ROUNDS times in a row counts as
    // a bad login.
    bool doRemoteLogin(const std::string& question);
    // Reads the reply of a sign-in request just sent on session and sets
    // the sign-in flags; answers the signed-in flag.
    bool parseLoginResponse(Poco::Net::HTTPClientSession* session);
    static const int MAX_SECRET_ANSWER_ROUNDS = 3;

private:
    bool secretAnswerRound(const std::string& question, int round);
    bool applyLoginReply(const Poco::Net::HTTPResponse& response, const RecordList& records, int round);

public:
    // ---- TLS (CVConnectorNetwork.cpp) ----
    // Builds and installs the process-wide TLS client context. sslLevel picks
    // the protocol family, sslVerify "VERIFY_NONE" turns certificate checks
    // off (anything else: strict). settings, when given, is the settings
    // record the private-key passphrase is read from.
    static void initSSL(const std::string& sslLevel, const std::string& sslVerify, RecordPtr settings = nullptr);
    // Whether the context initSSL installed last checks server certificates
    // (true before the first initSSL).
    static bool certificatesVerified();

    // ---- Transfer progress and counters (CVConnectorStream.cpp) ----
    // Replace the stored callback; an empty callable clears it. Not to be
    // changed while a transfer on this connector runs.
    void registerUploadProgressCallbackFunction(UploadProgressCallback callback);
    void registerDownloadProgressCallbackFunction(DownloadProgressCallback callback);
    // Hands text to the upload progress callback, when one is stored.
    void updateUploadProgress(const std::string& text);
    // Bytes taken from download bodies / sent by uploads of this connector.
    Poco::Int64 getTotalDownloadedBytes() const;
    Poco::Int64 getTotalUploadedBytes() const;
    // Clears uploads, then copies the uploads in progress (name -> percent).
    void getCurrentUploadList(std::map<std::string, Poco::Int32>& uploads);

    // ---- Downloads (CVConnectorDownload.cpp) ----
    // Every download answers true only when the whole body arrived; on
    // failure errorText tells why ("Canceled by user" after a cancel). The
    // cancel event is only tested, never reset. A partly written local file
    // is left in place.
    //
    //
    // A body counts as whole only by its own framing: all the bytes its
    // Content-Length announces, a chunked body up to its last (zero-size)
    // chunk, a byte range exactly as its Content-Range states; a reply whose
    // Content-Length or Content-Range cannot be read fails. A body that ends
    // by closing the connection is taken as it comes unless the caller's
    // expectedSize (-1: unknown) says how long it must be; a known
    // expectedSize must match whatever the framing. A transfer that moves
    // less than the stall minimum in a stall window fails as stalled.
    //
    // A server file (path: its full server path, name: its last component)
    // into localPath. from/to (-1: open side) ask for a byte range and from
    // is then the offset the body is written at; httpStatus receives the
    // first reply's status. One redirect (302 with Location) is followed.
    // expectedSize: the bytes the body must hold (for a whole file, its size).
    // kept: the transfer thread's kept connection (see CVKeptSession), used
    // for the first request and kept after a download that succeeded; when
    // the server turns out to have closed it before any reply arrived, the
    // request (a GET, safe to repeat) is sent once more on a new connection.
    // contentSum: as for the uploads, only when the local file holds the
    // whole body and nothing else (no range asked, or from 0 to the end on
    // a file that ends where the body did); otherwise left empty.
    bool downloadFile(const std::string& path, const std::string& name, const std::string& localPath,
                      std::string& errorText, const std::string& application = std::string(),
                      Poco::Event* cancel = nullptr, Poco::Int64 from = -1, Poco::Int64 to = -1,
                      Poco::Int32* httpStatus = nullptr, Poco::Int64 expectedSize = -1,
                      CVKeptSession* kept = nullptr, std::string* contentSum = nullptr);
    // length bytes from offset (-1: the last length bytes of the file) into
    // *buffer, which must hold length bytes.
    bool getRange(const std::string& path, const std::string& name, char** buffer, std::string& errorText,
                  const std::string& application, Poco::Event* cancel, Poco::Int64 offset, Poco::Int64 length);
    // Any request target of the server (e.g. base URL + "/core/getprofileimage").
    bool downloadToFile(const std::string& url, const std::string& localPath, std::string& errorText);
    // The server's custom login image.
    bool getCustomImage(const std::string& localPath, std::string& errorText);
    // One stored version of a file.
    bool downloadVersionedFile(const std::string& path, const std::string& name, const std::string& fileId,
                               const std::string& localPath, std::string& errorText);
    // Writes a reply body of contentLength bytes (-1: until it ends) to
    // localPath: truncated when offset is -1, else written from offset on.
    // Paced by the process-wide download limit when one is set and the
    // length is known; otherwise reports progress to the download callback.
    // Fails when the body ends short of contentLength, goes on past it, or
    // the input fails; and when expectedSize is known (not -1) and the bytes
    // written (or announced) differ from it.
    // sum, when given, takes in every byte written.
    bool saveResponseToFile(std::istream& in, const std::string& localPath, Poco::Int64 offset,
                            Poco::Int64 contentLength, std::string& errorText, Poco::Event* cancel,
                            const std::string& name, Poco::Int64 expectedSize = -1,
                            ContentSum* sum = nullptr);

    // A transfer (download or upload) stalls when it moves fewer than
    // minimumBytes in any window of this length during which the bandwidth
    // limiter did not hold it back; it then fails ("Failed: Transfer
    // stalled"). Process-wide; applies to transfers that start afterwards.
    static void setTransferStallLimits(Poco::Timespan window, Poco::Int64 minimumBytes);
    static constexpr Poco::Timespan::TimeDiff DEFAULT_STALL_WINDOW = 5LL * 60 * 1000000; // microseconds
    static constexpr Poco::Int64 DEFAULT_STALL_MINIMUM = 1024;

    // ---- Item operations (CVConnectorItems.cpp) ----
    // One form POST each. Every one first empties the last error; a server
    // refusal stores the server's message there. Any other failure (not
    // signed in, no single "command" record, network or XML error) answers
    // false with the last error left empty.
    bool deleteRemoteFile(const std::string& folder, const std::string& name);
    // overwrite false sends no overwrite field at all.
    bool renameOrMoveRemoteFile(const std::string& source, const std::string& target, bool overwrite);
    bool copyRemoteFile(const std::string& folder, const std::string& name, const std::string& targetFolder);
    // date: UTC "%Y-%m-%d %H:%M:%S", plain or already URI-encoded (as
    // UtilGetUTCTimeStrFromUTCTimestamp gives it); it is sent encoded once.
    // networkFault, when given, tells a failure that came of the network
    // (CVReply::networkFault) from any other outcome.
    bool createRemoteFolder(const std::string& name, const std::string& parent, std::string date,
                            bool* networkFault = nullptr);
    // True when the server says the path exists; false also when it could not tell.
    bool remoteFileExists(const std::string& path);
    bool renameRemoteFile(const std::string& folder, const std::string& oldName, const std::string& newName);
    // The server's numeric result: 1 done, -1 still running in the
    // background, 0 refused or no answer, other numbers as the server sent them.
    int sendRenameFileRequestAsync(const std::string& folder, const std::string& oldName, const std::string& newName,
                                   bool async);
    // Starts the rename as a background job and polls until the server
    // answers something other than -1. Stopped or past the deadline it
    // answers 0 with a "Failed: " last error (the server may still finish
    // the rename). The bool is not read: every request asks for the job.
    int renameRemoteFileAsync(const std::string& folder, const std::string& oldName, const std::string& newName,
                              bool async, const CVRenamePolling& polling = CVRenamePolling());

    // ---- Remote management (CVConnectorRmc.cpp) ----
    // Fetches the commands queued for this client ("rmc_command" records,
    // replacing commands) and reports the status that setRmcClientAckPayload
    // stored; with none stored it stores and sends "0" / "No Issues Found".
    // A server error reply is an empty list. commands changes only on success.
    bool getRmcCommands(RecordList& commands);
    // Acknowledges the commands by their "rid" values; an empty list is true
    // without a request. A refusal stores the server's message as last error.
    bool ackRmcCommands(const RecordList& commands);
    // getRmcCommands, then ackRmcCommands of what arrived.
    bool getAndAckRmcCommands(RecordList& commands);

    // ---- Log hygiene ----
    // The one list of secret names, used for form fields, reply elements,
    // headers, settings keys and CONFIG rows alike: names holding
    // "password", "passwd", "token", "cookie", "code" (but not "no2facode")
    // or "sharelink", and the names "dsc", "secretans", "ENC" and
    // "RMC_CLIENT_ID"; letter case does not matter. Their values never
    // appear in a log.
    static bool isSecretKey(const std::string& name);
    // A form body with the values of password, token, cookie and code
    // fields replaced by "***".
    static std::string maskSecrets(const std::string& formBody);
    // A header value, "***" for headers that carry credentials or cookies.
    static std::string maskHeaderValue(const std::string& name, const std::string& value);
    // All headers, one "Name: value" per line, masked as above.
    static std::string describeHeaders(const Poco::Net::MessageHeader& headers);
    // A reply body with the text of elements that carry secrets (passwords,
    // tokens, cookies, codes, share links) replaced by "***".
    static std::string maskReplySecrets(const std::string& body);

    static bool m_UploadInProgress;

private:
    void setConnectorHeaders(Poco::Net::HTTPRequest& request);

    // Downloads (CVConnectorDownload.cpp).
    // Reads the body of a 200/206 reply received on session.
    using BodyReader =
        std::function<bool(Poco::Net::HTTPClientSession&, Poco::Net::HTTPResponse&, std::istream&)>;
    // Follows one redirect of a download to location and hands a 200/206
    // body to save; cookies and Device-Info only go to the server's own
    // scheme, host and port, and https never continues over http.
    bool followDownloadRedirect(const std::string& op, const std::string& location, const std::string& range,
                                const BodyReader& save, std::string& errorText);
    // One GET whose 200/206 body is saved to a file, without redirects.
    struct SimpleDownload {
        std::string op;
        std::string target;
        int timeoutSeconds = 120;
        bool formContentType = false;
        std::string notAuthenticatedLog;
        std::string notAuthenticatedText;
        std::string unauthorizedText;
        std::string exceptionLogPrefix = " : [";
        std::string exceptionLogSuffix = "]";
        std::string exceptionTextPrefix = "Failed:";
        bool endedByException = false; // set by simpleDownload
    };
    bool simpleDownload(SimpleDownload& download, const std::string& localPath, std::string& errorText);

    UploadProgressCallback m_uploadProgressCallback;
    DownloadProgressCallback m_downloadProgressCallback;
    // One connector serves several transfer jobs at once, so the state that
    // every request may write (the flags and the last error) is safe to
    // read and write from any thread.
    class LockedText {
    public:
        LockedText& operator=(const std::string& text);
        // Answers the text and empties it.
        std::string take();

    private:
        std::mutex m_mutex;
        std::string m_text;
    };

    std::atomic<bool> m_authenticated{false};
    RecordList m_settings;
    std::vector<Poco::Net::HTTPCookie> m_cookies;
    std::atomic<bool> m_lanRoute{false};
    std::string m_lanURL;
    std::atomic<bool> m_badLogin{false};
    LockedText m_lastError;
    LockedText m_lastErrorClass;
    std::string m_userAgent;
    std::atomic<bool> m_2faRequired{false};
    std::string m_2faToken;
    std::atomic<bool> m_devAuthCodeRequired{false};
    std::atomic<bool> m_devAuthSessionTimeout{false};
    std::atomic<bool> m_devAuthInvalidCode{false};
    std::atomic<bool> m_adminApprovalRequired{false};
    Poco::Mutex m_uploadListLock;
    std::map<std::string, Poco::Int32> m_uploadsInProgress;
    std::string m_rmcAckStatus;
    std::string m_rmcAckMessage;
    std::atomic<Poco::Int64> m_totalDownloaded{0};
    std::atomic<Poco::Int64> m_totalUploaded{0};

    static bool m_registered;
};

// A form value URI-encoded with the reserved set URL_SPECIAL_CHARS: letters,
// digits and "-", "_", ".", "~" stay, every other byte becomes %XX.
std::string encodeFormValue(const std::string& value);

// Splits path at "/" and "\": the last piece goes to name, the others, each
// followed by "/", are appended to folder. An empty path changes nothing.
void splitFolder(const std::string& path, std::string& name, std::string& folder);

// A copy of text with every CR LF pair removed.
std::string trimMessage(const std::string& text);

// A UTC time value (100 ns since 1582-10-15) as "%Y-%m-%d %H:%M:%S" in UTC,
// URI-encoded with URL_SPECIAL_CHARS.
std::string UtilGetUTCTimeStrFromUTCTimestamp(Poco::Int64 utcTime);

// The logger "root", where the operations report their progress and failures.
Poco::Logger& rootLog();

// The failure text of a reply that does not read as the operation expects.
const std::string UNEXPECTED_REPLY_TEXT = "Failed: Unexpected response from the server";

// ---- Stream copying (CVConnectorStream.cpp) ----

// Bytes moved per block by copyStream64.
const std::size_t COPY_BLOCK_SIZE = 262144;

// Zero-time-out test of a caller's cancel event (consumes an auto-reset one).
bool cancelRequested(Poco::Event* cancel);

// A transfer speed: bytes over the elapsed time, in the unit the byte count
// calls for (" Bytes/s", " KB/s", " MB/s", " GB/s"), e.g. "1.5 MB/s".
std::string getPrintableSpeedValue(Poco::UInt64 bytes, Poco::UInt64 elapsedMicroseconds);

// Thrown by copyStream64 when the transfer stalls (CVConnector::
// setTransferStallLimits); its display text is "Transfer stalled".
POCO_DECLARE_EXCEPTION(, TransferStalledException, Poco::IOException)

// Watches one transfer for a stall: fewer than the minimum bytes (taken when
// the watch is made) in any window of the stall window's length. Bytes count
// as moved when they are read and again when they are written, and the
// window holds whichever side moved more: a download shows its progress as
// it arrives, an upload as its blocks leave. Time between hold() and
// resume() (the bandwidth limiter holding the transfer back) does not count.
class TransferStallWatch {
public:
    TransferStallWatch();
    void hold();
    void resume();
    // Count n bytes read / written now; throw TransferStalledException when
    // the window up to now holds fewer than the minimum on both sides.
    void read(Poco::Int64 n);
    void written(Poco::Int64 n);

private:
    // The newest arrivals of one side, only as many as hold the minimum.
    struct Side {
        std::deque<std::pair<Poco::Timestamp::TimeDiff, Poco::Int64>> recent;
        Poco::Int64 bytes = 0;
        void add(Poco::Timestamp::TimeDiff at, Poco::Int64 n, Poco::Int64 minimum);
        // At least minimum bytes moved after since.
        bool movedSince(Poco::Timestamp::TimeDiff since, Poco::Int64 minimum) const;
    };
    void check(Poco::Timestamp::TimeDiff now);

    Poco::Stopwatch m_clock; // runs while the transfer is not held back
    Poco::Timestamp::TimeDiff m_window;
    Poco::Int64 m_minimum;
    Side m_read;
    Side m_written;
};

// Copies length bytes (-1: until the input ends) in blocks of
// COPY_BLOCK_SIZE, adding each block to counter before writing it. Before a
// block is written the cancel event is tested; at most once a second, and
// once at the end, progress gets (name, percent + "#SPEED:" + speed). Answers
// true only when the copy stopped for the cancel event; a copy that ran out
// of input or could not write answers false like a complete one, so callers
// judge completeness from the streams and the counter. A stalled copy throws
// TransferStalledException; stallWatch, when given, spans several copies of
// one transfer (otherwise the copy has a watch of its own). sum, when
// given, takes in every byte written, in order, so that a transfer knows
// its content's checksum without reading the file a second time. copied,
// when given, grows by every byte read and handed to out: a caller that
// checks how much a copy moved needs no seek of its streams to know it.
bool copyStream64(std::istream& in, std::ostream& out, Poco::Int64 length, Poco::Event* cancel,
                  std::atomic<Poco::Int64>& counter, CVConnector::DownloadProgressCallback progress,
                  std::string name, TransferStallWatch* stallWatch = nullptr, ContentSum* sum = nullptr,
                  Poco::Int64* copied = nullptr);
bool copyStream64(std::istream& in, std::ostream& out, Poco::Int64 length, std::atomic<Poco::Int64>& counter,
                  ContentSum* sum = nullptr, Poco::Int64* copied = nullptr);

// Position a file stream at an absolute 64-bit offset (in steps of at most
// 2^31-1 bytes); false when the stream fails.
bool CVConnectorlargeFileSeekg(Poco::FileInputStream* stream, Poco::Int64 offset);
bool CVConnectorlargeFileSeekgOut(Poco::FileOutputStream* stream, Poco::Int64 offset);

} // namespace Cirvault

// ---- Connection factory (CVConnectorFactory.cpp) ----

// A connector for the settings list (element 0 is the settings record).
// Login mode "2": built from the single-sign-on cookie text without a
// request (empty pointer when there is no cookie text); any other mode:
// signed in with Authenticate(true, no2fa). ok tells whether it succeeded;
// a failed sign-in still returns the connector for its flags.
std::shared_ptr<Cirvault::CVConnector> initializeConnectionToServer(const RecordList& settings, bool& ok, bool no2fa);

// The cookies of a single-sign-on text "name=value, name=value, ...", each
// pair cut at its first "=" and trimmed; userName receives the value of the
// "orvane-login-user" cookie when there is one.
std::vector<Poco::Net::HTTPCookie> tokenizeCookies(std::string cookieText, std::string& userName);

// The server's date and time display formats as one DateTimeFormatter
// format: date format, a blank, time format.
std::string getPocoDateTimeFormat(std::string dateFormat, std::string timeFormat);
