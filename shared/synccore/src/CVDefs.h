// Names shared by every part of the system: server request paths, reply record
// names, outcome values, settings keys and remote-management codes.
// Each constant is defined here, so every translation unit holds its own copy.
#pragma once

#include <string>

namespace Cirvault {

// Server API paths: the path part of each request; the connector puts the server's base URL in front.
const std::string ORVANE_REQUEST_DEVICE_ACCESS_COMMAND = "/core/requestdeviceaccess";
// The leading slash belongs to each path. Joined as they stand to a base that ends in a slash, the
// two would give "//core/loginguest". These paths must not go through the value encoding set at
// the end of this header: that set holds "/", so "/core" would become "%2Fcore".
const std::string ORVANE_LOGINGUEST_COMMAND = "/core/loginguest";
const std::string ORVANE_2FALOGIN_COMMAND = "/core/2falogin";
const std::string ORVANE_AUTHENTICATEPROFILE_COMMAND = "/core/authenticateprofile";
const std::string ORVANE_GETAUTHENTICATIONINFO_COMMAND = "/core/getauthenticationinfo";
const std::string ORVANE_REGISTER_RMC_COMMAND = "/core/registerclientforrmc";
const std::string ORVANE_GET_RMC_COMMANDS = "/core/getrmccommands";
const std::string ORVANE_ACK_RMC_COMMANDS = "/core/ackrmccommands";
// This path already carries its query, so a further parameter has to be joined with "&". A second
// "?" would become part of the value of nousage.
const std::string ORVANE_GETSYSTEMSTATUS_COMMAND = "/core/getsystemstatus?nousage=0";
const std::string ORVANE_GETPLUGINLAUNCHLIST_COMMAND = "/core/getpluginlaunchlist";
const std::string ORVANE_SERVERTS = "/core/serverts";
const std::string ORVANE_GETFILELIST_COMMAND = "/core/getfilelist";
const std::string ORVANE_FILEINFO_COMMAND = "/core/fileinfo";
const std::string ORVANE_FILELOCKINFO_COMMAND = "/core/getfilelockinfo";
const std::string ORVANE_DOWNLOADFILE_COMMAND = "/core/downloadfile";
// The path ends in an open parameter: the application name must follow directly, and later
// parameters start with "&". Only the appended value is to be encoded, so a name "a&b" goes out as
// "/upload?appname=a%26b". Left unencoded, the "&" would end the value after "a".
const std::string ORVANE_UPLOADFILE_COMMAND = "/upload?appname=";
const std::string ORVANE_DELETE_COMMAND = "/app/explorer/deletefile";
const std::string ORVANE_COPYFILE_COMMAND = "/app/explorer/copyfile";
// Two rename requests with different paths stand side by side here, renamefile and renameormove.
// Both constants are plain strings, so the compiler accepts one in place of the other.
const std::string ORVANE_RENAME_FILE_COMMAND = "/app/explorer/renamefile";
const std::string ORVANE_RENAME_COMMAND = "/app/explorer/renameormove";
const std::string ORVANE_CREATEFOLDER_COMMAND = "/app/explorer/createfolder";
const std::string ORVANE_PATHEXISTS_COMMAND = "/app/explorer/fileexists";
const std::string ORVANE_LOCK_FILE_COMMAND = "/core/lock";
const std::string ORVANE_UNLOCK_FILE_COMMAND = "/core/unlock";
const std::string ORVANE_GETACCESSDETAILSFORPATH_COMMAND = "/core/getaccessdetailsforpath";
const std::string ORVANE_DOSEARCH_COMMAND = "/core/dosearch";
const std::string ORVANE_DRMACCESS = "/core/drmaccess";
const std::string ORVANE_QUICKSHARE = "/app/larkspan/quickshare";
const std::string ORVANE_UPDATE_SHARE = "/app/larkspan/updateshare";
// Share requests are split over two prefixes: creating through quickshare and updating go to
// /app/larkspan, while this one and the share lookups below go to /core. The prefix cannot be
// worked out from the constant's name.
const std::string ORVANE_SHARE_DELETE = "/core/deleteshare";
const std::string ORVANE_SHARE_GET_USER_ACCESS = "/core/getuseraccessforshare";
const std::string ORVANE_SHARE_GET_GROUP_ACCESS = "/core/getgroupaccessforshare";
const std::string ORVANE_SHARE_GET_PRIVATE_URL = "/core/getprivateurlforemail";
const std::string ORVANE_SHARE_GET_FOR_ID = "/core/getshareforid";
const std::string ORVANE_GET_SHARE_ACTIVITIES_FOR_ID = "/core/getshareactivityforshare";
const std::string ORVANE_SHARE_GET_FOR_PATH = "/core/getshareforpath";
const std::string ORVANE_SHARE_GET_SHAREDLINK = "/core/getsharedlink";
const std::string ORVANE_GET_SHARES = "/core/getshares";
const std::string ORVANE_GET_UPLOAD_FORM = "/core/getuploadform";
const std::string ORVANE_GET_URL_FOR_EMAIL = "/core/geturlforemail";
const std::string ORVANE_LEAVE_SHARE = "/core/leaveshare";
const std::string ORVANE_SEARCH_GROUPS = "/core/searchgroups";
const std::string ORVANE_SEARCH_PROFILE = "/core/searchprofiles";
const std::string ORVANE_ADD_USER_TO_SHARE = "/core/addusertoshare";
const std::string ORVANE_ADD_GROUP_TO_SHARE = "/core/addgrouptoshare";
// Users and groups have separate requests for adding, deleting and setting access. A change to how
// members of a share are handled therefore has to cover both paths of a pair.
const std::string ORVANE_DELETE_USER_FROM_SHARE = "/core/deleteuserfromshare";
const std::string ORVANE_DELETE_GROUP_FROM_SHARE = "/core/deletegroupfromshare";
const std::string ORVANE_SET_USER_ACCESS_FOR_SHARE = "/core/setuseraccessforshare";
const std::string ORVANE_SET_GROUP_ACCESS_FOR_SHARE = "/core/setgroupaccessforshare";
const std::string ORVANE_SET_ALLOW_PUBLIC_ACCESS = "/core/setallowpublicaccess";
// The path says updatesharelink where the constant speaks of a custom URL. Search for both when
// tracing this request.
const std::string ORVANE_SET_CUSTOM_URL_FOR_SHARE = "/core/updatesharelink";
const std::string ORVANE_GET_PROFILE_SETTINGS = "/core/getprofilesettings";
const std::string ORVANE_GETRANDOMPASSWORD_COMMAND = "/core/getrandompassword";
const std::string ORVANE_GET_PASSWORD_FOR_SHARE = "/core/getsharepassword";
const std::string ORVANE_GETALLFAVORITELISTS_COMMAND = "/core/getallfavoritelists";
const std::string ORVANE_GETFAVORITESINLIST_COMMAND = "/core/getfavoritesinlist";
const std::string ORVANE_GETACL_COMMAND = "/core/getacl";
const std::string ORVANE_APPLYACL_COMMAND = "/core/applyacl";
const std::string ORVANE_GETAVAILABLEMETADATASETS_COMMAND = "/core/getavailablemetadatasets";
// The request path speaks of values, and so does the matching record name "metadatasetvalue",
// while the sets on offer arrive under "metadataset".
const std::string ORVANE_GETASSOCIATEDMETADATASETS_COMMAND = "/core/getmetadatavalues";
const std::string ORVANE_ADDMETADATASETTOFILEOBJECT_COMMAND = "/core/addsettofileobject";
const std::string ORVANE_REMOVEMETADATASETFROMFILEOBJECT_COMMAND = "/core/removesetfromfileobject";
const std::string ORVANE_SAVEMETADATASETTOFILEOBJECT_COMMAND = "/core/saveattributevalues";
const std::string ORVANE_SEARCHMETADATASETS_COMMAND = "/core/getmetadatasetsforsearch";
const std::string ORVANE_SENDEMAIL_COMMAND = "/core/sendemail";
const std::string ORVANE_SENDSHARETOEMAIL_COMMAND = "/core/sendsharetoemail";
const std::string ORVANE_CREATE_PROFILE_ONINVITE_COMMAND = "/core/createprofileoninvite";
const std::string ORVANE_GETFILEVERSIONS_COMMAND = "/core/getversions";
const std::string ORVANE_DELETEFILEVERSION_COMMAND = "/core/deleteversion";
const std::string ORVANE_DOWNLOADFILEVERSION_COMMAND = "/core/downloadversionedfile";
const std::string ORVANE_MAKEFILEVERSIONLIVE_COMMAND = "/core/makeversionlive";

// Reply record names: the element that delimits one record in a server reply.
const std::string COMMAND_RECORD = "command";
const std::string ENTRY_RECORD = "entry";
// The same text as ENTRY_RECORD, so the element name alone cannot tell a favorite from another
// entry; the request that was sent has to decide. Changing one constant leaves the other as it
// was.
const std::string FAVORITEENTRY_RECORD = "entry";
const std::string STATUS_RECORD = "status";
const std::string PLUGIN_RECORD = "plugin";
const std::string AUTHENTICATIONINFO_RECORD = "info";
const std::string RMC_COMMAND_RECORD = "rmc_command";
const std::string QUICKSHARE_RECORD = "share";
const std::string USER_RECORD = "user";
const std::string GROUP_RECORD = "group";
const std::string PROFILE_RECORD = "profile";
const std::string PERMISSION_RECORD = "permission";
const std::string FAVORITELIST_RECORD = "favoritelist";
const std::string ACL_RECORD = "acl";
const std::string AVLBL_METADATA_RECORD = "metadataset";
// Record names have to be matched whole. "metadataset" is the beginning of this name, just as
// "share" begins "shareactivity" and "profile" begins "profilesettings", so a prefix test would
// take one kind of record for another.
const std::string ASSO_METADATA_RECORD = "metadatasetvalue";
const std::string GET_VERSION_RECORD = "version";
const std::string SHAREACTVITY_RECORD = "shareactivity";
const std::string PROFILESETTINGS_RECORD = "profilesettings";
const std::string SHAREEMAIL_RECORD = "emailstatus";
const std::string DRM_RECORD = "drm";
const std::string SYNC_RECORD = "record";

// Reply fields and outcome values: outcomes are compared as whole texts.
const std::string RESULT_KEY = "result";
const std::string MESSAGE_KEY = "message";
// A record without the field reads as "" through RecordMap::get, which equals none of the outcomes
// below. Testing for this value, rather than against a known failure, keeps a missing result from
// passing as success.
const std::string SUCCESS_VALUE = "1";
const std::string REMOTE_LOGIN_REQ_VALUE = "2";
const std::string TWO_FA_LOGIN_REQ_VALUE = "3";
// This text begins with SUCCESS_VALUE, which is why whole texts are compared: a test of the first
// character alone would read "10" as "1" and take a timed-out session for a success.
const std::string DEV_AUTH_SESSION_TIMEOUT_VALUE = "10";
const std::string DEV_AUTH_INVALID_VALUE = "0";
// The device approval values reuse texts from the login outcomes: "1" is also SUCCESS_VALUE and
// "2" is also REMOTE_LOGIN_REQ_VALUE. The text has a meaning only together with the field and the
// reply it was read from.
const std::string DEVAUTH_USER_APPROVAL_REQ_VALUE = "1";
const std::string DEVAUTH_ADMIN_APPROVAL_REQ_VALUE = "2";

// Settings and status keys: entries of the settings record or of the server status record.
const std::string URL_KEY = "url";
const std::string PROFILE_KEY = "profile";
// Each read of the settings record locks it for that one key. Reading profile and then password
// can pair an old value with a new one if another thread changes both in between; values that
// belong together should come from one snapshot().
const std::string PASSWORD_KEY = "password";
const std::string DEV_AUTH_CODE_KEY = "devauthcode";
const std::string SSO_COOKIE_KEY = "ssocookie";
const std::string SHA1_PASSWORD_KEY = "sha1password";
const std::string REMOTEANS_KEY = "remoteans";
const std::string LOGINMODE_KEY = "loginmode";
const std::string HTTP_PROXY_HOST = "httpproxyhost";
// The port is text like every value in a RecordMap, and "" when the key is absent, so code that
// needs a number must deal with the empty case before converting.
const std::string HTTP_PROXY_PORT = "httpproxyport";
const std::string HTTP_PROXY_USER = "httpproxyuser";
const std::string HTTP_PROXY_PASSWORD = "httpproxypassword";
const std::string API_LEVEL_KEY = "apilevel";
const std::string ALLOW_NETWORKFOLDERS_SYNC = "allownetworkfoldersync";
// For switches such as this one, get(key) returns "" both for an absent key and for an empty
// value. Where the difference matters, use tryGet or has, or the get that takes a fallback, which
// applies to an absent key only.
const std::string DISABLE_MYFILES_KEY = "disablemyfiles";
const std::string NETWORKFOLDER_NAME_KEY = "networkfoldername";
const std::string TEAMFOLDER_NAME_KEY = "teamfoldername";
const std::string TEAMFOLDER_ACCOUNT_KEY = "teamfolderaccount";
const std::string UPLOAD_RESTRICTIONS = "uploadrestrictions";
// The key text is singular although the constant is plural, and it starts with the whole of
// UPLOAD_RESTRICTIONS. Map lookups compare complete keys, so the two entries stay separate.
const std::string UPLOAD_RESTRICTIONS_FILENAMES = "uploadrestrictionsfilename";
const std::string DISABLEDOTDOT = "disabledotdot";
const std::string BACKUP_RESTRICTIONS = "backuprestrictions";
const std::string BACKUP_UPLOADLIMIT = "backupsizelimit";
const std::string ALLOWED_FILELIST = "allowedfilelist";
const std::string DATE_FORMAT = "dateformat";
const std::string TIME_FORMAT = "timeformat";
const std::string CHECK_LOCKED_BEFORE_FILE_UPLOAD = "checklockedbeforeupload";

// Remote management: client settings keys, command record fields and command codes.
const std::string RMC_CLIENT_ID = "RMC_CLIENT_ID";
// These client keys are upper case, unlike the settings keys above. Lookup in the record's map is
// case-sensitive, so a lower-case spelling would find nothing and read as "".
const std::string RMC_CLIENT_DISP_NAME = "RMC_CLIENT_DISP_NAME";
const std::string RMC_CLIENT_APP_VERSION = "RMC_CLIENT_APP_VERSION";
const std::string RMC_CLIENT_OS_TYPE = "RMC_CLIENT_OS_TYPE";
const std::string RMC_CLIENT_OS_VERSION = "RMC_CLIENT_OS_VERSION";
const std::string RMC_CLIENT_TYPE = "RMC_CLIENT_TYPE";
const std::string RMC_COMMAND_RID_KEY = "rid";
// A command record has two identifier fields, "rid" and this one. They are separate entries and
// cannot stand in for each other.
const std::string RMC_COMMAND_ID_KEY = "remote_command_id";
const std::string RMC_PAYLOAD_KEY = "payload";
const std::string RMC_LEVEL_KEY = "rmclevel";
// From here on the constants are command codes, even where the name ends in _KEY. They are
// strings, so they match only as exact text and cannot be used as switch labels. The numbering has
// gaps, so a handler must expect codes that match none of them.
const std::string RMC_DISPLAY_MESSAGE_KEY = "10000";
const std::string RMC_WIPE_AND_ABORT_LOGIN_KEY = "10001";
const std::string RMC_LOGIN_BLOCKED_KEY = "10002";
const std::string RMC_MOBILE_HIDEOPENWITH_KEY = "10008";
const std::string RMC_SEND_LOGS = "10012";
const std::string RMC_APPLY_CONFIG = "10013";

// URI encoding: the reserved set passed to Poco::URI::encode for every request value.
const std::string URL_SPECIAL_CHARS = "#:?/\\$@!^&*()-;'><=+";

} // namespace Cirvault
