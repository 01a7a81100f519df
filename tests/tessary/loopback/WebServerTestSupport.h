// Helpers of the loopback server tests: plain HTTP requests over loopback
// and the replies every endpoint shares.
#pragma once

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <string>
#include <utility>
#include <vector>

namespace webtest {

struct Reply {
    int status = 0;
    std::string reason; // the status line's reason phrase
    std::string body;
    std::string contentType;
    std::vector<std::string> headerNames;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A port no socket holds right now.
inline unsigned short freePort() {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short port = probe.address().port();
    probe.close();
    return port;
}

inline Reply get(unsigned short port, const std::string& target, const Headers& headers = {}) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& h : headers)
        request.set(h.first, h.second);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Reply r;
    r.status = response.getStatus();
    r.reason = response.getReason();
    r.contentType = response.getContentType();
    Poco::StreamCopier::copyToString(in, r.body);
    for (const auto& h : response)
        r.headerNames.push_back(h.first);
    return r;
}

// A query value: every character that could end or split it encoded.
inline std::string enc(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "?#&+=/%;", out);
    return out;
}

inline void writeText(const std::string& path, const std::string& text) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    Poco::FileOutputStream out(path);
    out << text;
}

const std::string FORBIDDEN = "404 Sorry, Forbidden";
const std::string NOT_FOUND = "404 Sorry, Page Not Found!";

inline std::string command(const std::string& type) {
    return "<commands><command><type>" + type + "</type><result>1</result><message></message></command></commands>";
}

} // namespace webtest
