/*
 * Carries out the steps the request handlers have in common: reading query parameters, writing
 * replies, logging what was thrown, mapping a local path to its server path and signing in.
 * Mapping and signing in use gAppRunner without a null check, so it has to be set before the first
 * request. The replies set status and content type before calling send, because send writes the
 * header and returns the stream for the body.
 */
#include "FSWebHandlerSupport.h"

#include "CVConnector.h"
#include "CloudPath.h"
#include "FSEvents.h"
#include "FSAppRunner.h"
#include "FSStatusCache.h"
#include "FSSyncDB.h"
#include "FSUtil.h"
#include "OrvaneException.h"
#include "UtilEscape.h"
#include "UtilText.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <stdexcept>

#include <utf8proc.h>

namespace Orvane {
namespace Sync {
namespace Loopback {

FSAppRunner* gAppRunner = nullptr;
std::string gWebEditPath;

Poco::Net::HTMLForm queryOf(const Poco::Net::HTTPServerRequest& request) {
    const Poco::URI uri(request.getURI());
    // A GET request makes HTMLForm read the URI alone. The raw query is passed on so that escapes
    // are decoded once, after splitting: "a=x%26y" gives one parameter with the value "x&y", where
    // a decoded query would be split at the "&".
    Poco::Net::HTTPRequest form(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + uri.getRawQuery());
    return Poco::Net::HTMLForm(form);
}

void sendForbidden(Poco::Net::HTTPServerResponse& response) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
    response.setContentType("text/html");
    response.send() << "404 Sorry, Forbidden";
}

void sendXml(Poco::Net::HTTPServerResponse& response, const std::string& body) {
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("text/xml");
    response.send() << body;
}

void sendCommandReply(Poco::Net::HTTPServerResponse& response, const std::string& type) {
    sendXml(response, Util::getXMLResult(type, true, ""));
}

void logHandlerException() {
    Poco::Logger& log = Poco::Logger::root();
    try {
        // Rethrows the exception being handled to find its type, so this may be called only from
        // within a catch block; elsewhere the bare throw ends the program.
        throw;
    } catch (const Poco::Exception& e) {
        // An exception's text may quote the request: logged on one line.
        log.error(Util::escapeControls("Caught Poco::Exception : " + e.displayText() + ": " + e.className() + " : " +
                                       e.message()));
    } catch (const Orvane::Exception& e) {
        log.error(Util::escapeControls("Caught Orvane::Exception : " + std::string(e.what()) + ": " + e.className() +
                                       " : " + e.message()));
    } catch (...) {
        log.error("handleRequestUnknown Exception caught : ");
    }
}

PathPlace mapLocalPath(const std::string& localPath, std::string& serverPath) {
    serverPath.clear();
    std::string sync = gAppRunner->getSyncFolder();
    // Trailing slashes go, so that a folder given as "/home/u/Sync/" still matches
    // "/home/u/Sync/a/b.txt" and leaves the relative path "a/b.txt".
    while (sync.size() > 1 && sync.back() == '/')
        sync.pop_back();
    if (localPath == sync)
        throw std::out_of_range("the sync folder itself is no item");
    // The slash belongs to the compared prefix: without it "/home/u/Sync2/a" would pass as an item
    // of "/home/u/Sync".
    if (localPath.compare(0, sync.size() + 1, sync + "/") != 0)
        return PathPlace::Outside;
    const std::string relative = localPath.substr(sync.size() + 1);
    // serverPath is still empty from the clear above, so callers have to test it even when the
    // result is Mapped.
    if (hasDotComponent(relative))
        return PathPlace::Mapped;
    RecordList settings = gAppRunner->getSettings();
    std::string profile;
    // The profile comes from the first settings record; with no record, or a null one, it stays
    // empty.
    if (!settings.empty() && settings[0])
        profile = settings[0]->get(Cirvault::PROFILE_KEY, "");
    serverPath = CloudPath::translateToRemotePath(profile, FSSyncDB::convertToStdPath(relative),
                                                  gAppRunner->getNetworkFolderName(), gAppRunner->getTeamFolderName(),
                                                  gAppRunner->getTeamFolderAccount(), false);
    return PathPlace::Mapped;
}

std::shared_ptr<Cirvault::CVConnector> signInForRequest(const std::string& authFailureText, bool logOtherFailure) {
    bool ok = false;
    std::shared_ptr<Cirvault::CVConnector> connection =
        initializeConnectionToServer(gAppRunner->getSettings(), ok, true);
    // Both are needed: a connection can come back without ok, and its flags then tell the reason
    // for the failure below.
    if (connection && ok)
        return connection;
    Poco::Logger& log = Poco::Logger::root();
    // A null connection fails this test and the next, and so ends at the general failure, which
    // posts no dialog.
    if (connection && (connection->is2FARequired() || connection->isBadLogin() ||
                       connection->isDevAuthCodeRequired() || connection->isDevAuthInvalidCode())) {
        log.error(authFailureText);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
    } else if (connection && connection->isDevAuthSessionTimeout()) {
        log.error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
    } else if (logOtherFailure) {
        log.error("Login Failed");
    }
    return nullptr;
}

void sendShareLinkReply(Poco::Net::HTTPServerResponse& response, const std::string& link) {
    sendXml(response, "<sharelink><share><url>" + escapeXml(link) + "</url></share></sharelink>");
}

bool isValidUTF8(const std::string& text) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        // utf8proc_iterate returns the bytes it consumed, or a negative error. The two bytes C3 A9
        // give 2 and end the loop, while C3 alone is an error. Empty text is valid, and the count
        // of bytes left, not a null byte, ends the scan.
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A path without an entry is no error; after this, lookups of the path miss until its state is
// added again.
void forgetOverlayState(const std::string& localPath) { gStatusCache.remove(convertToUTF8(localPath)); }

} // namespace Loopback
} // namespace Sync
} // namespace Orvane
