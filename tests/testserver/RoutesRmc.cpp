// Remote-management routes over a per-client command queue; see RoutesRmc.h.
#include "ModelRegistry.h"
#include "RoutesRmc.h"

#include "Routes.h"
#include "TestServer.h"

#include <Poco/StringTokenizer.h>

#include <algorithm>

namespace testsrv {

// The counter is shared by all clients, so no two queued commands get the same rid, whichever
// queue they are in. Call it inside RmcModel::with, whose lock guards the counter and the queues.
std::string RmcData::queue(const std::string& clientId, const std::string& commandId, const std::string& payload) {
    const std::string rid = std::to_string(nextRid++);
    queues[clientId].push_back({{"rid", rid}, {"remote_command_id", commandId}, {"payload", payload}});
    return rid;
}

std::shared_ptr<RmcModel> rmcModel(TestServer& server) {
    return serverModel<RmcModel>(server);
}

namespace {

// Gives the first field of that name, or an empty string when there is none.
std::string fieldOf(const Fields& fields, const std::string& name) {
    for (const auto& f : fields) {
        if (f.first == name)
            return f.second;
    }
    return std::string();
}

} // namespace

void installRmcRoutes(TestServer& server) {
    const std::shared_ptr<RmcModel> model = rmcModel(server);

    server.route("/core/getrmccommands", [model](TestServer&, const Request& request, Response& response) {
        if (request.user.empty()) {
            response.body = commandXml("getrmccommands", "0", "Session is not valid");
            return;
        }
        const std::string client = request.param("remote_client_id");
        response.body = model->with([&](RmcData& d) {
            // Recorded before the lookup, so a poll from a client without a queue is kept too.
            d.polls.push_back({client, request.param("remote_client_status"),
                               request.param("remote_client_status_message")});
            // The records are copied out and stay queued, so a client that polls again before
            // acknowledging gets them again.
            auto it = d.queues.find(client);
            return recordsXml("rmc_commands", "rmc_command", it == d.queues.end() ? std::vector<Fields>() : it->second);
        });
    });

    server.route("/core/ackrmccommands", [model](TestServer&, const Request& request, Response& response) {
        if (request.user.empty()) {
            response.body = commandXml("ackrmccommands", "0", "Session is not valid");
            return;
        }
        const std::string client = request.param("remote_client_id");
        std::vector<std::string> ids;
        const std::string joined = request.param("command_rids");
        std::size_t start = 0;
        // Splits at each '#': "3#5" gives "3" and "5". Empty pieces are kept, so an empty
        // parameter gives one empty id and "3#" ends with one; as it matches no queued rid, the
        // whole request is refused.
        for (;;) {
            const std::size_t end = joined.find('#', start);
            ids.push_back(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        response.body = model->with([&](RmcData& d) {
            std::vector<Fields>& queue = d.queues[client];
            // Checks every id before the second loop removes any, under the same lock. With 3 and
            // 5 queued, "3#9" is refused at 9 and 3 stays in the queue.
            for (const auto& id : ids) {
                const bool queued = std::any_of(queue.begin(), queue.end(),
                                                [&](const Fields& c) { return fieldOf(c, "rid") == id; });
                if (!queued)
                    return commandXml("ackrmccommands", "0", "Unknown command id: " + id);
            }
            // A repeated id such as "3#3" passes the check; its second round removes nothing but
            // is still added to acknowledged.
            for (const auto& id : ids) {
                queue.erase(std::remove_if(queue.begin(), queue.end(),
                                           [&](const Fields& c) { return fieldOf(c, "rid") == id; }),
                            queue.end());
                d.acknowledged.push_back(id);
            }
            return commandXml("ackrmccommands", "1", "Commands acknowledged");
        });
    });
}

} // namespace testsrv
