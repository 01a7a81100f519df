// Query routes: read-only GETs answered from the store and the server's
// ShareModel (random passwords, file details, plug-ins, favourites, access
// lists, lock state, the server time stamp and share links). Every route but
// the time stamp wants a signed-in session.
#include "ItemModel.h"
#include "Routes.h"
#include "ShareModel.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

namespace testsrv {

namespace {

using Body = std::function<void(TestServer&, const Request&, Response&, ShareData&)>;

void queryRoute(TestServer& server, const std::string& path, const std::shared_ptr<ShareModel>& model, Body body) {
    server.route(path, [model, path, body](TestServer& s, const Request& r, Response& resp) {
        if (r.user.empty()) {
            resp.body = commandXml(path, "0", "Not authenticated");
            return;
        }
        model->with([&](ShareData& data) { body(s, r, resp, data); });
    });
}

// The text after the name's last ".", "" when it has none.
std::string extensionOf(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace

void installQueryRoutes(TestServer& server) {
    const std::shared_ptr<ShareModel> model = shareModel(server);

    queryRoute(server, "/core/getrandompassword", model, [](TestServer&, const Request&, Response& resp, ShareData& d) {
        const int n = ++d.randomPasswords;
        resp.body = commandXml("getrandompassword", "1", "Rp" + std::to_string(1000 + n) + "-xQ" + std::to_string(n * 37));
    });

    // GET file: one "entry" for an item of the store, none for a missing one;
    // "modified" is the time of the store's file, "ext" a file's extension.
    queryRoute(server, "/core/fileinfo", model, [](TestServer& s, const Request& r, Response& resp, ShareData&) {
        const std::string path = r.param("file");
        std::vector<Fields> entries;
        if (!path.empty() && s.exists(path)) {
            Poco::File file(s.storePath(path));
            const bool folder = file.isDirectory();
            entries.push_back({{"path", path},
                               {"name", items::nameOf(path)},
                               {"type", folder ? "dir" : "file"},
                               {"size", folder ? "0" : std::to_string(file.getSize())},
                               {"modifiedepochtime", std::to_string(file.getLastModified().epochTime())},
                               {"modified", Poco::DateTimeFormatter::format(file.getLastModified(),
                                                                            "%Y-%m-%d %H:%M:%S")},
                               {"ext", folder ? std::string() : extensionOf(items::nameOf(path))}});
        }
        resp.body = recordsXml("entries", "entry", entries);
    });

    queryRoute(server, "/core/getpluginlaunchlist", model, [](TestServer&, const Request&, Response& resp, ShareData& d) {
        resp.body = recordsXml("plugins", "plugin", d.plugins);
    });

    // GET type: the favourite lists of that type.
    queryRoute(server, "/core/getallfavoritelists", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   std::vector<Fields> lists;
                   for (const Fields& list : d.favoriteLists) {
                       for (const auto& field : list) {
                           if (field.first == "type" && field.second == r.param("type"))
                               lists.push_back(list);
                       }
                   }
                   resp.body = recordsXml("favoritelists", "favoritelist", lists);
               });

    // GET id, cv=1: the entries of one list.
    queryRoute(server, "/core/getfavoritesinlist", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   auto it = d.favorites.find(r.param("id"));
                   resp.body = recordsXml("entries", "entry", it == d.favorites.end() ? std::vector<Fields>{} : it->second,
                                          {{"id", r.param("id")}});
               });

    // GET path: the access entries of the path, with a meta record.
    queryRoute(server, "/core/getallaclsforpath", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   auto it = d.acls.find(r.param("path"));
                   const std::vector<Fields> acls = it == d.acls.end() ? std::vector<Fields>{} : it->second;
                   resp.body = recordsXml("acls", "acl", acls,
                                          {{"path", r.param("path")}, {"total", std::to_string(acls.size())}});
               });

    // GET path: one "filelockinfo" for an item of the store, none otherwise.
    queryRoute(server, "/core/getfilelockinfo", model, [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
        const std::string path = r.param("path");
        std::vector<Fields> info;
        if (!path.empty() && s.exists(path)) {
            auto lock = d.locks.find(path);
            if (lock == d.locks.end())
                info.push_back({{"locked", "0"}});
            else
                info.push_back({{"locked", "1"}, {"readlock", "0"}, {"lockedby", lock->second}});
        }
        resp.body = recordsXml("filelockinfos", "filelockinfo", info);
    });

    // The server's clock in seconds since 1970, as plain text, for anyone.
    server.route("/core/serverts", [](TestServer&, const Request&, Response& resp) {
        resp.contentType = "text/plain";
        resp.body = std::to_string(Poco::Timestamp().epochTime());
    });

    // GET sharelocation: the link of the share of that path.
    queryRoute(server, "/core/getsharedlink", model, [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.findByPath(r.param("sharelocation"));
        resp.body = share ? commandXml("getsharedlink", "1", shareUrl(s, *share))
                          : commandXml("getsharedlink", "0", "No share for this path");
    });
}

} // namespace testsrv
