// Plain HTTP requests of the sync protocol against the test server, and
// their replies read by the connector's XML reader.
#pragma once

#include "common/EventLimit.h"
#include "CVConnectorXmlParser.h"
#include "ServerFixture.h"
#include "SyncModel.h"

#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <sstream>
#include <string>
#include <vector>

namespace synctest {

// Talks to the test server over plain HTTP as a sync client would and turns what comes back into
// records a test can check. send() opens a new session for each request and fills a Reply with the
// raw body, its inflated text and, for XML, the parsed records. SyncServerTest builds its requests
// on send() and adds the session cookie that SetUp() stores, so SetUp() has to run before any of
// them.
struct Reply {
    int status = 0;
    std::string body; // as it came, compressed or not
    std::string encoding;
    std::string xml;  // inflated when gzip
    Cirvault::RecordList meta;
    Cirvault::RecordList records;

    std::string metaField(const std::string& name) const {
        return meta.empty() ? std::string() : meta.front()->get(name);
    }
    // An index past the end answers "", so with two records field(2, "name") is empty rather than
    // a crash. Check records.size() where a missing record must be told from an empty field.
    std::string field(std::size_t index, const std::string& name) const {
        return index < records.size() ? records[index]->get(name) : std::string();
    }
};

inline std::string encode(const std::string& text) {
    std::string out;
    // The listed characters are escaped as well, so a value cannot break out of its query
    // parameter: "/a b&c" becomes "%2Fa%20b%26c".
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]", out);
    return out;
}

// Sends one request; parses the reply (records named recordName) when it is XML.
inline Reply send(const std::string& baseUrl, const std::string& method, const std::string& target,
                  const std::string& body, const std::string& cookie, const std::string& recordName,
                  const std::string& contentType = "application/x-www-form-urlencoded", bool acceptGzip = false) {
    Poco::URI uri(baseUrl);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    // Whole seconds only: a remainder below 1000 ms in EVENT_LIMIT_MS is dropped.
    session.setTimeout(Poco::Timespan(EVENT_LIMIT_MS / 1000, 0));
    Poco::Net::HTTPRequest req(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!cookie.empty())
        req.set("Cookie", cookie);
    if (acceptGzip)
        req.set("Accept-Encoding", "gzip");
    req.setContentType(contentType);
    req.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(req) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Reply reply;
    reply.status = response.getStatus();
    reply.encoding = response.get("Content-Encoding", "");
    // The stream reads from the local session, so the body is copied out before send() returns.
    Poco::StreamCopier::copyToString(in, reply.body);
    if (reply.encoding == "gzip") {
        std::istringstream compressed(reply.body);
        Poco::InflatingInputStream inflated(compressed, Poco::InflatingStreamBuf::STREAM_GZIP);
        Poco::StreamCopier::copyToString(inflated, reply.xml);
    } else {
        reply.xml = reply.body;
    }
    // The declaration must be the very first bytes. Otherwise, as with a plain error text or an
    // empty body, the parser is not run, and meta and records stay empty.
    if (reply.xml.compare(0, 5, "<?xml") == 0) {
        Cirvault::CVXmlHandler handler(recordName);
        std::istringstream xml(reply.xml);
        Cirvault::parseReplyXml(handler, xml);
        reply.meta = handler.getMetaData();
        reply.records = handler.getParsedData();
    }
    return reply;
}

// A test server with alice signed in and the sync requests as the worker sends them.
class SyncServerTest : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_cookie = testsrv::TestServer::SESSION_COOKIE + "=" + server().createSession(USER);
    }

    std::shared_ptr<testsrv::SyncModel> model() { return testsrv::syncModel(server()); }

    Reply post(const std::string& target, const std::string& body, const std::string& recordName = "command") {
        return send(server().baseUrl(), "POST", target, body, m_cookie, recordName);
    }

    Reply folderList() {
        return post("/app/sync/getsyncfolderlist?v=1&friendly=box", "count=0", "syncfolder");
    }

    // The folder list's status set of a folder, "" when it is not listed.
    std::string listedStatus(const std::string& folder) {
        // Asks the server afresh on each call. A reply that is not XML has no records and so also
        // answers "", the same as an unlisted folder.
        const Reply list = folderList();
        for (const auto& record : list.records) {
            if (record->get("name") == folder)
                return record->get("statusset");
        }
        return std::string();
    }

    // The status set travels unencoded, as the worker sends it.
    Reply delta(const std::string& folder, const std::string& status, bool gzip = false) {
        // Since status goes in raw, an "&" in it would start another form field.
        return send(server().baseUrl(), "POST",
                    "/app/sync/getsyncdelta?friendly=box&name=host&path=" + encode(folder), "status=" + status,
                    m_cookie, "record", "application/x-www-form-urlencoded", gzip);
    }

    // Uploads a whole file through "/upload" with its modification date.
    Reply upload(const std::string& folder, const std::string& name, const std::string& content,
                 const std::string& date) {
        // The content must not hold this boundary line, and name goes into the quoted filename
        // unescaped, so it must not contain a quote or a line break.
        const std::string boundary = "----syncboundary";
        const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                                 name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
                                 boundary + "--\r\n";
        // filesize counts the content alone: "abc" gives 3, while the Content-Length set in send()
        // covers the whole multipart body. The line break before the closing boundary belongs to
        // the boundary, not to the file.
        return send(server().baseUrl(), "POST",
                    "/upload?appname=test&path=" + encode(folder) + "&filesize=" + std::to_string(content.size()) +
                        "&date=" + encode(date),
                    body, m_cookie, "command", "multipart/form-data; boundary=" + boundary);
    }

    std::string m_cookie;
};

} // namespace synctest
