// FSAppRunner: the server status (sign-in, registration for remote
// management in single-sign-on mode, the status records and the server's
// policy values in CONFIG) and the start of the sync after a sign-in, the
// check for the server's sync app and the warning about connections that
// are not protected; the remote-management permission switch and the login
// images.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVConnector.h"
#include "CVConnectorNetwork.h"
#include "CVDefs.h"
#include "FSAreaNames.h"
#include "FSCustom.h"
#include "FSEvents.h"
#include "FSWorker.h"
#include "UtilText.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <atomic>
#include <exception>

namespace Orvane {
namespace Sync {

namespace {

const std::string SYNC_PLUGIN_NAME = "sync";
const int PLUGIN_CHECK_TIMEOUT_SECONDS = 300;
const int UPDATE_CHECK_TIMEOUT_SECONDS = 120;
const std::string ALLOW_CENTRAL_MGMT_KEY = "allowcentralmgmt";

// Whether the insecure-connection warning was given in this process.
std::atomic<bool> gInsecureWarningGiven{false};

// Logs the warning and tells the user, the first time in the process that
// the account's connection is not protected.
void warnInsecureOnce(const std::string& url) {
    if (url.empty())
        return;
    const std::string warning = insecureConnectionWarning(url);
    if (warning.empty() || gInsecureWarningGiven.exchange(true))
        return;
    Poco::Logger::root().warning(warning);
    uiPostEvent(SHOW_NOTIFICATION, warning, 2, false);
}

} // namespace

std::string insecureConnectionWarning(const std::string& url) {
    std::string scheme;
    try {
        scheme = Poco::URI(url).getScheme();
    } catch (const Poco::Exception&) {
        // An address that cannot be read is refused by the connection itself.
        return std::string();
    }
    std::string warning;
    if (scheme == "http")
        warning = "The server " + url +
                  " is reached over plain HTTP: the password, the session and the files travel unencrypted";
    if (!Cirvault::CVConnector::certificatesVerified()) {
        if (!warning.empty())
            warning += "; ";
        warning += "Server certificates are not verified: any server, genuine or not, is accepted";
    }
    return warning;
}

void FSAppRunner::resetInsecureConnectionWarning() { gInsecureWarningGiven = false; }

bool isSingleFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool FSAppRunner::updateServerStatus(bool applyServerValues) {
    Poco::Logger& log = Poco::Logger::root();
    RecordList settings = getSettings();
    const RecordMap& s = *settings[0];
    warnInsecureOnce(s.get(Cirvault::URL_KEY));

    bool ok = false;
    std::shared_ptr<Cirvault::CVConnector> connector = initializeConnectionToServer(settings, ok, true);

    if (s.get(Cirvault::LOGINMODE_KEY) == SSO_COOKIE_MODE) {
        std::lock_guard<std::mutex> lock(m_registrationMutex);
        if (!m_clientRegistered) {
            if (connector && connector->registerRMCClient()) {
                m_clientRegistered = true;
            } else {
                // Tried again at the next call.
                ok = false;
                log.error("Failed to register client for RMC management");
            }
        }
    }

    log.trace("Getting Server Status");
    if (!connector)
        return true;

    if (ok) {
        log.trace("Authentication OK");
        {
            Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
            m_packedCookies = packCookies(connector);
        }
        RecordList status;
        if (!connector->getServerStatus(status, true))
            return true;
        {
            Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
            m_serverStatus = status;
            uiPostEvent(REFRESH_STATS, "", 0, false);
        }
        if (!applyServerValues)
            return true;

        const RecordMap& record = *status[0];
        FSSyncDB& db = *m_syncDB;
        std::string value;
        // Copied whenever the server sends them.
        if (record.tryGet(Cirvault::DISABLE_MYFILES_KEY, value)) {
            db.setConfigValue(CONFIG_SECTION, Cirvault::DISABLE_MYFILES_KEY, value);
            WriteToRegistry(value);
        }
        for (const std::string& key : {Cirvault::ALLOW_NETWORKFOLDERS_SYNC, Cirvault::UPLOAD_RESTRICTIONS,
                                       Cirvault::UPLOAD_RESTRICTIONS_FILENAMES, Cirvault::DISABLEDOTDOT}) {
            if (record.tryGet(key, value))
                db.setConfigValue(CONFIG_SECTION, key, value);
        }
        // The folder names become folders inside the sync folder (and a wipe
        // joins them to it): only a name of a folder of its own, no other
        // area's, replaces the stored one.
        storeAreaNames(db, record.get(Cirvault::NETWORKFOLDER_NAME_KEY), record.get(Cirvault::TEAMFOLDER_NAME_KEY),
                       "the server");
        if (record.tryGet(Cirvault::TEAMFOLDER_ACCOUNT_KEY, value) && !value.empty())
            db.setConfigValue(CONFIG_SECTION, Cirvault::TEAMFOLDER_ACCOUNT_KEY, value);

        const std::string apiLevel = record.get("apilevel");
        const std::string dateFormat = record.has("dateformat") ? record.get("dateformat")
                                                                : record.get("defaultdateformat");
        const std::string timeFormat = record.has("timeformat") ? record.get("timeformat")
                                                                : record.get("defaulttimeformat");
        Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
        if (!apiLevel.empty())
            m_apiLevel = apiLevel;
        m_concatenatedDateTimeFormat = getPocoDateTimeFormat(dateFormat, timeFormat);
        return true;
    }

    auto refused = [&](const std::string& line) {
        log.error(line);
        Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
        m_packedCookies.clear();
        return false;
    };
    if (connector->is2FARequired())
        return refused("is2FA Required");
    if (connector->isBadLogin())
        return refused("Bad Login");
    if (connector->isDevAuthCodeRequired() || connector->isDevAuthInvalidCode())
        return refused("Invalid Auth Code Required");
    if (connector->isDevAuthSessionTimeout()) {
        log.error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
        m_packedCookies.clear();
        return true;
    }
    return true;
}

bool FSAppRunner::startSignedIn() {
    if (!updateServerStatus(true))
        return false;
    startup(true);
    return true;
}

RecordList FSAppRunner::getServerStatus() {
    Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
    return m_serverStatus;
}

void FSAppRunner::allowRemoteMgmt(bool allow) {
    m_allowCentralMgmt = allow;
    editClientConfig([allow](Data::VariantRow& row, bool wasRead) {
        if (!wasRead)
            Poco::Logger::get("Sync").debug("Unable to read syncclientconfig.xml, creating one");
        row[ALLOW_CENTRAL_MGMT_KEY] = allow;
        return true;
    });
}

bool FSAppRunner::isRemoteMgmtAllowed() {
    const Data::VariantRow row = getClientConfig();
    const Data::VariantField* field = row.find(ALLOW_CENTRAL_MGMT_KEY);
    return field && !field->isEmpty() && field->getType() == Data::VT_BOOL && field->getBool();
}

void FSAppRunner::downloadLoginImage() {
    const std::string name = "downloadLoginImage";
    try {
        RecordList settings = getSettings();
        const RecordMap& s = *settings[0];
        if (s.get(Cirvault::URL_KEY).empty() || s.get(Cirvault::PROFILE_KEY).empty() ||
            (s.get(Cirvault::PASSWORD_KEY).empty() && s.get(Cirvault::DEV_AUTH_CODE_KEY).empty() &&
             s.get(Cirvault::SSO_COOKIE_KEY).empty()))
            return;
        bool ok = false;
        std::shared_ptr<Cirvault::CVConnector> connector = initializeConnectionToServer(settings, ok, true);
        if (!connector || !ok)
            return;
        const std::string base = connector->getServerURI();
        const std::vector<std::pair<std::string, std::string>> images = {
            {base + "/core/getprofileimage", m_dataDirectory + "/profile.png"},
            {base + "/core/getcustomimage?type=login", m_dataDirectory + "/login.png"}};
        for (const auto& image : images) {
            std::string error;
            if (!connector->downloadToFile(image.first, image.second, error)) {
                Poco::Logger::root().error(name + ": Unable to download to file  " + image.second + " " + error);
                return;
            }
        }
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(name + " Exception " + e.displayText());
    } catch (const std::exception&) {
        Poco::Logger::root().error(name + "std::exception ");
    }
}

bool FSAppRunner::checkForUpdates(std::string& link) {
    Poco::Logger& log = Poco::Logger::root();
    try {
        const std::string address = Custom::gUpdateURL;
        if (address.empty()) {
            log.debug("checkForUpdates: this program names no update manifest");
            return false;
        }
        const Poco::URI uri(address);
        // A plain-http answer could come from anyone on the path: the
        // manifest is asked over https only, with certificates checked
        // whatever the user chose for the server connection.
        if (Poco::icompare(uri.getScheme(), "https") != 0 || uri.getHost().empty()) {
            log.error("checkForUpdates: the update manifest is fetched over https only, not from: " + address);
            return false;
        }
        Poco::Net::Context::Ptr context = Cirvault::strictClientContext();
        if (!context) {
            log.error("checkForUpdates: no TLS context set up; the update manifest is not fetched");
            return false;
        }
        // The request cycle on a connector of its own whose server is the
        // manifest's host: the settings' proxy applies, and no session
        // cookie or device header goes to that host. Its session is one on
        // the verifying context, with the proxy the connector set up.
        RecordList settings = getSettings();
        RecordMap::Map values;
        if (!settings.empty() && settings[0])
            values = settings[0]->snapshot();
        values[Cirvault::URL_KEY] = "https://" + uri.getAuthority();
        RecordList manifestSettings{std::make_shared<RecordMap>(values)};
        Cirvault::CVConnector connector(manifestSettings, false, values[Cirvault::RMC_CLIENT_DISP_NAME]);
        Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), context);
        session.setProxyConfig(connector.createSession()->getProxyConfig());
        Cirvault::CVRequest rq = Cirvault::CVRequest::get("checkForUpdates", uri.getPath().empty() ? "/" : uri.getPath());
        rq.session = &session;
        rq.connectorHeaders = false;
        rq.timeoutSeconds = UPDATE_CHECK_TIMEOUT_SECONDS;
        rq.recordName = "info";
        rq.requireOK = true;
        Cirvault::CVReply reply;
        if (!connector.perform(rq, reply)) {
            if (reply.received && reply.response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
                log.error("LoadURL: Downloaded Manifest, Bad HTTP Get Status");
            return false;
        }
        if (reply.records.empty() || !reply.records[0])
            return false;
        const std::string version = reply.records[0]->get("version");
        if (!Util::compareVersions(SYNC_BUILD_VERSION, version, true))
            return false;
        link = reply.records[0]->get("linuxurl");
        m_updateAvailable = true;
        return true;
    } catch (const std::exception& e) {
        log.error(std::string("checkForUpdates: ") + e.what());
    } catch (...) {
        log.error("checkForUpdates: unknown exception");
    }
    return false;
}

bool checkForSyncPlugin(std::shared_ptr<Cirvault::CVConnector> connector, RecordList& settings) {
    return connector && checkForSyncPlugin(*connector, settings);
}

bool checkForSyncPlugin(Cirvault::CVConnector& connector, RecordList&) {
    std::string error;
    return checkSyncPlugin(connector, error) == PluginListCheck::Installed;
}

bool isNetworkFault(const std::string& errorClass) {
    return containsNetworkException(errorClass) || errorClass.find("Net") != std::string::npos ||
           errorClass.find("Timeout") != std::string::npos;
}

PluginListCheck checkSyncPlugin(Cirvault::CVConnector& connector, std::string& error) {
    // The request cycle opens a session of its own to the server URL's host
    // and port (HTTPS with the process's TLS context for an https URL, the
    // proxy of the connector's settings) and sends the path from the root.
    Cirvault::CVRequest rq = Cirvault::CVRequest::get("checkForSyncPlugin", Cirvault::ORVANE_GETPLUGINLAUNCHLIST_COMMAND);
    rq.notAuthenticatedText = "checkForSyncPlugin : Not authenticated. Cannot get plugin list";
    rq.timeoutSeconds = PLUGIN_CHECK_TIMEOUT_SECONDS;
    rq.recordName = Cirvault::PLUGIN_RECORD;
    Cirvault::CVReply reply;
    if (!connector.perform(rq, reply)) {
        error = reply.error;
        if (reply.failed && (reply.connectionLost || isNetworkFault(reply.errorClass)))
            return PluginListCheck::NotReached;
        return PluginListCheck::Failed;
    }
    for (const RecordPtr& plugin : reply.records) {
        if (plugin && plugin->get("name") == SYNC_PLUGIN_NAME)
            return PluginListCheck::Installed;
    }
    return PluginListCheck::Missing;
}

} // namespace Sync
} // namespace Orvane
