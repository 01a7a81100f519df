// What every loopback request handler shares: the engine and web-edit folder
// the server was built with, the query parameters, the common replies, the
// exception logging and the local-to-server path mapping.
#pragma once

#include <Poco/Net/HTMLForm.h>

#include <memory>
#include <string>

namespace Cirvault {
class CVConnector;
}

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Orvane {
namespace Sync {

class FSAppRunner;

namespace Loopback {

// Set by the server worker's constructor, before it starts; only read
// afterwards. The engine outlives every request (the worker's shutdown
// waits for running requests).
extern FSAppRunner* gAppRunner;
extern std::string gWebEditPath;

// The request's query, read as an HTML form query (plus signs and percent
// escapes decoded). The body is never read. Throws on a malformed query.
Poco::Net::HTMLForm queryOf(const Poco::Net::HTTPServerRequest& request);

// Status 403, "text/html", "404 Sorry, Forbidden".
void sendForbidden(Poco::Net::HTTPServerResponse& response);
// Status 200, "text/xml", the command reply of the given type with result 1
// and an empty message.
void sendCommandReply(Poco::Net::HTTPServerResponse& response, const std::string& type);
// Status 200, "text/xml", the body as given.
void sendXml(Poco::Net::HTTPServerResponse& response, const std::string& body);

// Runs reply, logging on the root logger what it throws; the request then
// ends with whatever was sent.
template <typename Reply>
void guardedReply(Reply reply);
void logHandlerException();

// Where a local path lies for the endpoints that act on synced items.
enum class PathPlace {
    Outside, // not below the sync folder: nothing to act on
    Mapped,  // below it; the server path is empty when it maps to no item
};

// Maps a local path to its server path. It is in the sync folder only when
// it begins with the sync folder followed by "/" (case-sensitive); a path
// equal to the sync folder throws (the caller answers it as forbidden). A
// path with a "." or ".." component maps to no item.
PathPlace mapLocalPath(const std::string& localPath, std::string& serverPath);

// The word shared with the office add-in: the "/excon" passphrase is the
// client id, this word and the request's seed. The settings-file entry
// CONFIG_HANDOVER_WORD_KEY replaces it (nine lower-case letters, as the
// add-in expects), so that a site can give its add-ins a word of its own.
const std::string CONFIG_HANDOVER_WORD_KEY = "officehelperword";
const std::string DEFAULT_CONFIG_HANDOVER_WORD = "lanternix";

// Signs in with a connection of the request's own, made from the engine's
// settings record; the caller drops it at the end of the request. Empty
// when not signed in, after telling why: a second factor, a refused
// credential or a device code still wanted logs authFailureText and posts
// SHOW_2FA_DIALOG; a timed-out device-code session logs and posts
// SHOW_AUTHCODE_TIMEOUT_DIALOG; anything else (no server, no connection)
// logs "Login Failed" when logOtherFailure is set.
std::shared_ptr<Cirvault::CVConnector> signInForRequest(const std::string& authFailureText, bool logOtherFailure);

// Status 200, "text/xml", the share-link reply with the link escaped (links
// hold "&").
void sendShareLinkReply(Poco::Net::HTTPServerResponse& response, const std::string& link);

// Whether the text is well-formed UTF-8.
bool isValidUTF8(const std::string& text);

// Removes a path's overlay-state entry, under the same normalisation (NFC)
// that the overlay endpoint adds it with.
void forgetOverlayState(const std::string& localPath);

template <typename Reply>
void guardedReply(Reply reply) {
    try {
        reply();
    } catch (...) {
        logHandlerException();
    }
}

} // namespace Loopback
} // namespace Sync
} // namespace Orvane
