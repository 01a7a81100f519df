// Item operation routes over the on-disk store (RoutesItems.cpp):
//   POST /app/explorer/deletefile   path, name
//   POST /app/explorer/renameormove fromname, toname, overwrite
//   POST /app/explorer/copyfile     path, name, copyto
//   POST /app/explorer/createfolder path, name, date ("YYYY-MM-DD HH:MM:SS")
//   POST /app/explorer/fileexists   file
//   POST /app/explorer/renamefile   path, name, newname, async
// Each answers one command record: result 1, or 0 with a message. A rename,
// move, copy or delete really changes the store. With async=1 a rename is a
// background job: it answers "-1" for the first renamePendingPolls requests
// of the same (path, name, newname), then renames and answers 1.
//
// Tests reach the state with itemsModel(server())->with([](ItemsData& d) { ... }).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testsrv {

class TestServer;

struct ItemsData {
    // Requests a background rename answers "-1" before it is carried out;
    // -1: it never finishes.
    int renamePendingPolls = 0;
    // Background renames under way: "path|name|newname" -> requests answered.
    std::map<std::string, int> renameJobs;
    // The date each created folder was given, by server path.
    std::map<std::string, std::string> folderDates;
};

class ItemsModel {
public:
    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    ItemsData m_data;
};

// The model of a server's item routes, made on first use and kept alive by the routes.
std::shared_ptr<ItemsModel> itemsModel(TestServer& server);

} // namespace testsrv
