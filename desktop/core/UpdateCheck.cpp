/*
 * Fetches an update manifest and decides whether a newer version with a usable link is to be
 * offered. The address must pass the https check before a request is made, and the link must pass
 * the same check before it enters the result. A connector carries out the request, but over a
 * session built here on the strict TLS context. The result's flags start as false and are raised
 * only after the manifest has been judged, so a check that ends early does not count as answered.
 */
#include "UpdateCheck.h"

#include "CVConnector.h"
#include "CVConnectorNetwork.h"
#include "CVDefs.h"
#include "UtilText.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <memory>

namespace {

Poco::Logger& updateLog() { return Poco::Logger::root(); }

// Poco::URI throws on text it cannot parse; the catch turns that into a refusal, so callers need
// no handling of their own.
bool isHttpsWithHost(const std::string& address) {
    try {
        const Poco::URI uri(address);
        // Poco lowers the scheme it parses; compare without case all the same.
        return Poco::icompare(uri.getScheme(), "https") == 0 && !uri.getHost().empty();
    } catch (...) {
        return false;
    }
}

} // namespace

bool updateManifestAddressAllowed(const std::string& address) { return isHttpsWithHost(address); }

bool updateDownloadLinkAllowed(const std::string& link) { return isHttpsWithHost(link); }

bool updateVersionIsNewer(const std::string& runningVersion, const std::string& manifestVersion) {
    return Orvane::Util::compareVersions(runningVersion, manifestVersion, true);
}

UpdateCheckResult checkUpdateManifest(const std::string& address, const RecordList& settings,
                                      const std::string& runningVersion) {
    UpdateCheckResult result;
    if (!updateManifestAddressAllowed(address)) {
        updateLog().error("checkForUpdates: the update manifest is fetched over https only, not from: " + address);
        return result;
    }
    try {
        // The session below is built on this context, so without one the check ends before
        // anything is sent.
        Poco::Net::Context::Ptr context = Cirvault::strictClientContext();
        if (!context) {
            updateLog().error("checkForUpdates: no TLS context set up; the update manifest is not fetched");
            return result;
        }
        const Poco::URI uri(address);
        // A connector of its own whose server is the manifest's host: the
        // settings' proxy applies, no account cookie or device header goes
        // there. Its session is replaced by one on the verifying context,
        // keeping the proxy the connector set up.
        RecordMap::Map values;
        if (!settings.empty() && settings[0])
            values = settings[0]->snapshot();
        values[Cirvault::URL_KEY] = "https://" + uri.getAuthority();
        Cirvault::CVConnector connector(RecordList{std::make_shared<RecordMap>(values)}, false, "");
        Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), context);
        session.setProxyConfig(connector.createSession()->getProxyConfig());

        Cirvault::CVRequest rq = Cirvault::CVRequest::get("checkForUpdates", uri.getPath().empty() ? "/" : uri.getPath());
        rq.httpVersion = Poco::Net::HTTPMessage::HTTP_1_0;
        rq.connectorHeaders = false;
        rq.timeoutSeconds = UPDATE_MANIFEST_TIMEOUT_SECONDS;
        // The request holds only a pointer, so session has to outlive the perform() call.
        rq.session = &session;
        rq.recordName = "info";
        rq.requireOK = true;
        Cirvault::CVReply reply;
        if (!connector.perform(rq, reply)) {
            // There is a status to judge only when a reply came in; without one, nothing is logged
            // here.
            if (reply.received && reply.response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
                updateLog().error("LoadURL: Downloaded Manifest, Bad HTTP Get Status");
            return result;
        }
        if (reply.records.empty() || !reply.records[0])
            return result;
        // The version is stored before it is judged and stays in the result whatever follows, so a
        // caller has to go by the flags and not by a version being there.
        result.version = reply.records[0]->get("version");
        if (!updateVersionIsNewer(runningVersion, result.version)) {
            // Answered only by a well-formed version: the same or an older one.
            result.answered = !result.version.empty() &&
                              (result.version == runningVersion ||
                               Orvane::Util::compareVersions(runningVersion, result.version, false));
            return result;
        }
        const std::string link = reply.records[0]->get("linuxurl");
        if (!updateDownloadLinkAllowed(link)) {
            updateLog().error("checkForUpdates: the manifest's download link is not an https address: " + link);
            return result;
        }
        // The flags come last, when nothing can fail any more. A newer version with a refused link
        // has returned above with both flags false, so it can be told from being up to date.
        result.link = link;
        result.newer = true;
        result.answered = true;
    } catch (const std::exception& e) {
        updateLog().error(std::string("checkForUpdates: ") + e.what());
    } catch (...) {
        updateLog().error("checkForUpdates: unknown exception");
    }
    return result;
}
