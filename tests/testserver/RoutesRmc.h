// Remote-management routes (RoutesRmc.cpp): a queue of commands per client
// id that the client polls and acknowledges.
//   POST /core/getrmccommands  remote_client_id, remote_client_status,
//                              remote_client_status_message
//        -> the client's queued, unacknowledged "rmc_command" records
//   POST /core/ackrmccommands  command_rids (ids joined by "#"), remote_client_id
//        -> one command record: 1 when every id was queued for that client
//           (they leave the queue), else 0 and nothing changes
// Both want a valid session (a refusal command record otherwise).
//
// Tests reach the state with rmcModel(server())->with([](RmcData& d) { ... }).
#pragma once

#include "XmlReply.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsrv {

class TestServer;

struct RmcPoll {
    std::string clientId;
    std::string status;
    std::string message;
};

struct RmcData {
    // Client id -> its unacknowledged commands, in queue order; each holds "rid".
    std::map<std::string, std::vector<Fields>> queues;
    std::vector<RmcPoll> polls;             // every poll, as decoded
    std::vector<std::string> acknowledged;  // every acknowledged id, in order
    int nextRid = 1;

    // Queues a command for a client and answers its rid.
    std::string queue(const std::string& clientId, const std::string& commandId, const std::string& payload);
};

class RmcModel {
public:
    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    RmcData m_data;
};

// The model of a server's remote-management routes, made on first use and
// kept alive by the routes.
std::shared_ptr<RmcModel> rmcModel(TestServer& server);

} // namespace testsrv
