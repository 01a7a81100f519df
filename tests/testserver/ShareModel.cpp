/*
 * Holds the sharing data the test server starts with and turns a share into what clients see.
 * Lookups go by id, path or link and hand out pointers into the stored shares, so a change made
 * through one alters the model itself. The link ties both halves together: shareUrl puts it into
 * the public address, and findByLink leads from it back to the share.
 */
#include "ModelRegistry.h"
#include "ShareModel.h"

#include "TestServer.h"

namespace testsrv {

Share* ShareData::find(const std::string& id) {
    auto it = shares.find(id);
    return it == shares.end() ? nullptr : &it->second;
}

// Scans the shares in container order and answers the first match, or null when there is none.
Share* ShareData::findByPath(const std::string& path) {
    for (auto& entry : shares) {
        if (entry.second.path == path)
            return &entry.second;
    }
    return nullptr;
}

Share* ShareData::findByLink(const std::string& link) {
    for (auto& entry : shares) {
        if (entry.second.link == link)
            return &entry.second;
    }
    return nullptr;
}

ShareModel::ShareModel() {
    m_data.profiles = {{"alice", "alice@example.test"}, {"bob", "bob@example.test"}, {"carol", "carol@example.test"}};
    m_data.groups = {{"g1", "Staff"}, {"g2", "Sales"}};
    // "sync" lets a client's first sign-in pass its check for the sync app.
    m_data.plugins = {{{"name", "viewer"}, {"version", "1.2"}},
                      {{"name", "editor"}, {"version", "3.0"}},
                      {{"name", "sync"}, {"version", "2.0"}}};
    m_data.favoriteLists = {{{"id", "f1"}, {"name", "Work"}, {"type", "favorite"}},
                            {{"id", "f2"}, {"name", "Recent"}, {"type", "recent"}}};
    // The key must equal the id of a list above. Only "f1" gets entries; "f2" starts without any.
    m_data.favorites["f1"] = {{{"name", "a.txt"}, {"path", "/alice/a.txt"}},
                              {{"name", "docs"}, {"path", "/alice/docs"}}};
}

std::shared_ptr<ShareModel> shareModel(TestServer& server) {
    return serverModel<ShareModel>(server);
}

std::string shareUrl(const TestServer& server, const Share& share) {
    return server.baseUrl() + "/url/" + share.link;
}

Fields shareFields(const TestServer& server, const Share& share) {
    // The password itself never leaves the model, only whether one is set. The object name is the
    // path's last segment, "docs" for "/alice/docs"; without a slash, npos + 1 wraps to 0 and the
    // whole path is used.
    return {{"shareid", share.id},
            {"sharename", share.name},
            {"sharelocation", share.path},
            {"shareurl", shareUrl(server, share)},
            {"owner", share.owner},
            {"allowpublicaccess", std::to_string(share.allowPublicAccess)},
            {"allowpublicupload", std::to_string(share.allowPublicUpload)},
            {"allowpublicviewonly", std::to_string(share.allowPublicViewOnly)},
            {"allowpublicuploadonly", std::to_string(share.allowPublicUploadOnly)},
            {"hidenotifications", share.hideNotifications},
            {"sharesizelimit", share.sizeLimit},
            {"maxdownloads", share.maxDownloads},
            {"validityperiod", share.validity},
            {"ispublicsecure", share.password.empty() ? "0" : "1"},
            {"isdir", share.isDir ? "1" : "0"},
            {"sharedobjname", share.path.substr(share.path.find_last_of('/') + 1)},
            {"downloadcount", std::to_string(share.downloadCount)}};
}

} // namespace testsrv
