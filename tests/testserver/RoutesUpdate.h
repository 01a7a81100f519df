// The update manifest (RoutesUpdate.cpp): the program's update check asks
//   GET UPDATE_MANIFEST_PATH
//        -> the manifest a test set ("info" records with "version" and
//           "linuxurl"), or 404 while none is set
// No session is needed. Tests set it with setUpdateManifest, or write the
// whole body with updateModel(server())->with([](UpdateData& d) { ... }).
#pragma once

#include "XmlReply.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsrv {

class TestServer;

const std::string UPDATE_MANIFEST_PATH = "/orvanetessary/live/filesyncversion.xml";

struct UpdateData {
    bool set = false;
    std::string body;
};

class UpdateModel {
public:
    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    UpdateData m_data;
};

std::shared_ptr<UpdateModel> updateModel(TestServer& server);

// A manifest of "info" records, each a list of fields, in this order.
void setUpdateManifest(TestServer& server, const std::vector<Fields>& infos);

} // namespace testsrv
