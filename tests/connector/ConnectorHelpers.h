// Small helpers shared by the connector tests.
#pragma once

#include "CVConnector.h"
#include "CVDefs.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <Poco/Environment.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Timespan.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace conntest {

inline RecordList settingsFor(const std::string& url, RecordMap::Map extra = {}) {
    extra[Cirvault::URL_KEY] = url;
    return RecordList{Cirvault::makeRecord(std::move(extra))};
}

inline std::vector<Poco::Net::HTTPCookie> cookies(std::initializer_list<std::pair<std::string, std::string>> list) {
    std::vector<Poco::Net::HTTPCookie> out;
    for (const auto& c : list)
        out.emplace_back(c.first, c.second);
    return out;
}

// "k=v,k=v" per record (keys in order), records joined by ";".
inline std::string describe(const RecordList& records) {
    std::string out;
    for (const RecordPtr& r : records) {
        if (!out.empty())
            out += ";";
        std::string fields;
        for (const auto& kv : r->snapshot())
            fields += (fields.empty() ? "" : ",") + kv.first + "=" + kv.second;
        out += fields;
    }
    return out;
}

// A route answering one command record with the given result and message.
inline void commandRoute(testsrv::TestServer& server, const std::string& path, const std::string& result = "1",
                         const std::string& message = "ok") {
    server.route(path, [=](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& response) {
        response.body = testsrv::commandXml("test", result, message);
    });
}

// The Device-Info value the connector must send for a user agent.
inline std::string expectedDeviceInfo(const std::string& userAgent) {
    return Cirvault::encodeFormValue(userAgent + "(" + Poco::Environment::nodeName() + ")");
}

// Sets the transfer stall window and minimum for the life of the object
// (a test's scope), then puts the defaults back.
class StallLimits {
public:
    StallLimits(long windowMs, Poco::Int64 minimumBytes) {
        Cirvault::CVConnector::setTransferStallLimits(Poco::Timespan(windowMs * 1000), minimumBytes);
    }
    ~StallLimits() {
        Cirvault::CVConnector::setTransferStallLimits(Poco::Timespan(Cirvault::CVConnector::DEFAULT_STALL_WINDOW),
                                                      Cirvault::CVConnector::DEFAULT_STALL_MINIMUM);
    }
    StallLimits(const StallLimits&) = delete;
    StallLimits& operator=(const StallLimits&) = delete;
};

} // namespace conntest
