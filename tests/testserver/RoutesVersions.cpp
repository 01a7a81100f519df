// Stored versions of files over the store and the ItemModel (see
// ItemModel.h). A file is named by "filepath" and "filename", a version by
// "fileid"; its bytes lie in the store at "/.versions" + file path + "/" +
// id, where "/core/downloadversionedfile" serves them. Every route wants a
// session and a file of the session's own folder.
#include "ItemModel.h"
#include "TestServer.h"

#include <Poco/File.h>

#include <algorithm>

namespace testsrv {

namespace {

std::string versionStorePath(const std::string& file, const std::string& id) {
    return "/.versions" + file + "/" + id;
}

// The file path of the request, or "" after answering a refusal.
std::string fileOf(TestServer& server, const Request& request, Response& response, const std::string& type) {
    if (items::refuseWithoutSession(request, response, type))
        return std::string();
    const std::string file = items::filePath(request.param("filepath"), request.param("filename"));
    if (!items::inside(file, "/" + request.user)) {
        response.body = commandXml(type, "0", "Access denied");
        return std::string();
    }
    if (!items::existsInStore(server, file)) {
        response.body = commandXml(type, "0", "File not found: " + file);
        return std::string();
    }
    return file;
}

std::vector<StoredVersion>::iterator findVersion(std::vector<StoredVersion>& list, const std::string& id) {
    return std::find_if(list.begin(), list.end(), [&](const StoredVersion& v) { return v.id == id; });
}

} // namespace

void installVersionRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model) {
    // Newest first.
    server.route("/core/getversions", [model](TestServer& s, const Request& r, Response& resp) {
        const std::string file = fileOf(s, r, resp, "getversions");
        if (file.empty())
            return;
        const std::string name = file.substr(file.find_last_of('/') + 1);
        std::vector<Fields> records = model->with([&](ItemData& d) {
            std::vector<Fields> out;
            const auto& list = d.versions[file];
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                out.push_back({{"fileid", it->id},
                               {"versionnumber", it->number},
                               {"filename", name},
                               {"size", it->size},
                               {"createdon", it->createdOn},
                               {"createdby", it->createdBy},
                               {"versionedon", it->versionedOn}});
            }
            return out;
        });
        resp.body = recordsXml("versions", "version", records,
                               {{"filepath", r.param("filepath")}, {"total", std::to_string(records.size())}});
    });

    server.route("/core/deleteversion", [model](TestServer& s, const Request& r, Response& resp) {
        const std::string file = fileOf(s, r, resp, "deleteversion");
        if (file.empty())
            return;
        resp.body = model->with([&](ItemData& d) {
            auto& list = d.versions[file];
            auto it = findVersion(list, r.param("fileid"));
            if (it == list.end())
                return commandXml("deleteversion", "0", "Version not found: " + r.param("fileid"));
            Poco::File(s.storePath(versionStorePath(file, it->id))).remove();
            list.erase(it);
            return commandXml("deleteversion", "1", "Version deleted");
        });
    });

    // The chosen version's bytes become the live file; the live bytes they
    // replace are kept as a new version, so nothing is lost.
    server.route("/core/makeversionlive", [model](TestServer& s, const Request& r, Response& resp) {
        const std::string file = fileOf(s, r, resp, "makeversionlive");
        if (file.empty())
            return;
        const std::string id = r.param("fileid");
        const bool known = model->with([&](ItemData& d) {
            auto& list = d.versions[file];
            return findVersion(list, id) != list.end();
        });
        if (!known) {
            resp.body = commandXml("makeversionlive", "0", "Version not found: " + id);
            return;
        }
        const std::string bytes = s.readFile(versionStorePath(file, id));
        addVersion(s, file, s.readFile(file), r.user);
        s.writeFile(file, bytes);
        resp.body = commandXml("makeversionlive", "1", "Version made live");
    });
}

} // namespace testsrv
