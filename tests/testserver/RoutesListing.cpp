// Listing, lock and access routes over the on-disk store:
//   POST /core/getfilelist             path, showhidden, cv, filestate; "" lists
//                                      like "/"; folders listed under "/EXTERNAL"
//                                      carry "issyncable"; ShareData::listingFields
//                                      and listingMetaFields replace or add fields
//                                      of an entry and of the meta record;
//                                      ShareData::rawListingEntries of the folder
//                                      follow the store's entries as given
//   POST /core/lock                    path, readlock, expiration
//   POST /core/unlock                  path
//   POST /core/getaccessdetailsforpath fullpath (per-path answers: SyncKnobs::access)
// Every route wants a valid session (401 otherwise). Refusals are a command
// record with result 0 and a message. Listings are gzip-compressed when the
// request accepts it. Locks are those of the server's ShareModel (server path
// -> account), which "/core/getfilelockinfo" reports.
#include "Gzip.h"
#include "ItemModel.h"
#include "Routes.h"
#include "ShareModel.h"
#include "SyncModel.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testsrv {

namespace {

// Lists folders of the store, keeps file locks and reports access rights, all for requests with a
// session. A listing is built in stages: the directory is read, filtered and sorted, each item
// becomes a record, and the share model then replaces or adds fields and entries before the XML
// goes out. The lock routes and the listing use the same lock table in the share model, so a lock
// shows in a later listing that asks for file state. Access rights follow from the account's home
// folder unless the sync model overrides them.
std::string displaySize(Poco::UInt64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 bytes become 1.5 with unit "KB". The bound on unit stops at the last name in units, so
    // 2048 TB stays "2048.0 TB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // Below 1024 the exact count is shown without decimals, such as "1023 B".
    return unit == 0 ? Poco::NumberFormatter::format(bytes) + " B"
                     : Poco::NumberFormatter::format(value, 1) + " " + units[unit];
}

// Replaces the fields of extra that entry has and appends the others.
void overlayFields(Fields& entry, const Fields& extra) {
    for (const auto& field : extra) {
        // A replaced field keeps its place in the record; if a name occurs twice there, only the
        // first is changed.
        auto it = std::find_if(entry.begin(), entry.end(),
                               [&](const std::pair<std::string, std::string>& f) { return f.first == field.first; });
        if (it != entry.end())
            it->second = field.second;
        else
            entry.push_back(field);
    }
}

} // namespace

void installListingRoutes(TestServer& server) {
    const std::shared_ptr<ShareModel> model = shareModel(server);

    server.route("/core/getfilelist", [model](TestServer& s, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "getfilelist"))
            return;
        // The empty path is the top level, as "/" is.
        const std::string folder = request.param("path").empty() ? std::string("/") : request.param("path");
        const std::string local = items::localPathOf(s, folder);
        Poco::File dir(local);
        // Testing local first keeps exists from being called on an empty path, on which Poco
        // asserts.
        if (local.empty() || !dir.exists() || !dir.isDirectory()) {
            response.body = commandXml("getfilelist", "0", "Folder not found: " + folder);
            return;
        }
        const bool showHidden = request.param("showhidden") == "1";
        const bool fileState = request.param("filestate") == "1";

        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(local), end; it != end; ++it) {
            if (showHidden || it.name().empty() || it.name()[0] != '.')
                names.push_back(it.name());
        }
        // The directory iterator promises no order. The sort compares bytes, so "B.txt" comes
        // before "a.txt".
        std::sort(names.begin(), names.end());

        std::vector<Fields> entries;
        for (const auto& name : names) {
            Poco::File item(local + "/" + name);
            const bool isDir = item.isDirectory();
            // Folders thus report a fullsize of 0, while their size field stays empty.
            const Poco::UInt64 size = isDir ? 0 : item.getSize();
            const Poco::Timestamp modified = item.getLastModified();
            const std::string path = items::join(folder, name);
            // The last dot decides: "a.tar.gz" gives "gz" and a listed ".profile" gives "profile".
            // A folder gets no extension even with a dot in its name.
            const std::size_t dot = name.rfind('.');
            Fields entry = {
                {"path", path},
                {"dirpath", folder},
                {"name", name},
                {"fullfilename", path},
                {"type", isDir ? "dir" : "file"},
                {"size", isDir ? "" : displaySize(size)},
                {"fullsize", Poco::NumberFormatter::format(size)},
                {"modified", Poco::DateTimeFormatter::format(modified, "%Y-%m-%d %H:%M:%S")},
                {"modifiedepoch", Poco::NumberFormatter::format(static_cast<Poco::Int64>(modified.epochTime()))},
                {"ext", isDir || dot == std::string::npos ? "" : name.substr(dot + 1)},
                {"canupload", isDir ? "1" : "0"},
                {"candownload", isDir ? "0" : "1"},
                {"canrename", "1"},
            };
            // Network folders tell whether the administrator lets clients sync them.
            if (isDir && folder == "/EXTERNAL") {
                // A folder without an entry in the issyncable table is reported as syncable.
                const std::string syncable = model->with([&](ShareData& d) {
                    auto it = d.issyncable.find(path);
                    return it == d.issyncable.end() ? std::string("1") : it->second;
                });
                entry.emplace_back("issyncable", syncable);
            }
            // Applied after issyncable, so a test can replace that field too, but before locked,
            // which is appended without looking for a field of that name.
            model->with([&](ShareData& d) {
                auto extra = d.listingFields.find(path);
                if (extra != d.listingFields.end())
                    overlayFields(entry, extra->second);
            });
            if (fileState) {
                // Looks up the exact path string, as /core/lock stored it; a lock taken under
                // another spelling of the path does not show here.
                const bool locked = model->with([&](ShareData& d) { return d.locks.count(path) > 0; });
                entry.emplace_back("locked", locked ? "1" : "0");
            }
            entries.push_back(std::move(entry));
        }
        // These entries join after the hidden filter and the sort, and get neither the field
        // overlay nor a locked field. Their key is the folder as the request named it, with "/"
        // for the empty path.
        model->with([&](ShareData& d) {
            auto raw = d.rawListingEntries.find(folder);
            if (raw != d.rawListingEntries.end())
                entries.insert(entries.end(), raw->second.begin(), raw->second.end());
        });
        // Built once the raw entries are in, so total counts them: three listed items and two raw
        // entries give 5.
        Fields meta = {{"path", folder},
                       {"isroot", folder == "/" ? "1" : "0"},
                       {"canupload", "1"},
                       {"total", Poco::NumberFormatter::format(entries.size())}};
        // The last step on the meta record, so a test can override even total or isroot.
        model->with([&](ShareData& d) {
            auto extra = d.listingMetaFields.find(folder);
            if (extra != d.listingMetaFields.end())
                overlayFields(meta, extra->second);
        });
        const std::string xml = recordsXml("entries", "entry", entries, meta);
        // The header has to go with the compressed body, or the client would take gzip bytes for
        // XML.
        if (acceptsGzip(request.header("Accept-Encoding"))) {
            response.body = gzipText(xml);
            response.headers.emplace_back("Content-Encoding", "gzip");
        } else {
            response.body = xml;
        }
    });

    server.route("/core/lock", [model](TestServer& s, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "lock"))
            return;
        const std::string path = request.param("path");
        const std::string local = items::localPathOf(s, path);
        Poco::File file(local);
        // Folders cannot be locked; they get the same answer as a missing file.
        if (local.empty() || !file.exists() || !file.isFile()) {
            response.body = commandXml("lock", "0", "File not found: " + path);
            return;
        }
        model->with([&](ShareData& d) {
            auto it = d.locks.find(path);
            // A lock already held by the same account falls through and is stored again, so
            // locking twice succeeds.
            if (it != d.locks.end() && it->second != request.user) {
                response.body = commandXml("lock", "0", "File is locked by another user");
                return;
            }
            d.locks[path] = request.user;
            response.body = commandXml("lock", "1", "File locked");
        });
    });

    server.route("/core/unlock", [model](TestServer&, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "unlock"))
            return;
        const std::string path = request.param("path");
        // The store is not consulted, so a lock can still be released after its file is gone. A
        // second unlock finds no entry and is refused.
        model->with([&](ShareData& d) {
            auto it = d.locks.find(path);
            if (it == d.locks.end()) {
                response.body = commandXml("unlock", "0", "File is not locked: " + path);
            } else if (it->second != request.user) {
                response.body = commandXml("unlock", "0", "File is locked by another user");
            } else {
                d.locks.erase(it);
                response.body = commandXml("unlock", "1", "File unlocked");
            }
        });
    });

    const std::shared_ptr<SyncModel> sync = syncModel(server);
    server.route("/core/getaccessdetailsforpath", [sync](TestServer& s, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "getaccessdetailsforpath"))
            return;
        const std::string path = request.param("fullpath");
        const std::string local = items::localPathOf(s, path);
        if (local.empty() || !Poco::File(local).exists()) {
            response.body = commandXml("getaccessdetailsforpath", "0", "Path not found: " + path);
            return;
        }
        // The account owns its own folder and may only read elsewhere, unless
        // the sync model's access knob says otherwise for this path.
        const std::string home = "/" + request.user;
        // The slash is part of the prefix: for alice, "/alice/x" starts with "/alice/" but
        // "/alicebob/x" does not. compare shortens its count for a shorter path, so "/al" simply
        // differs.
        const bool own = path == home || path.compare(0, home.size() + 1, home + "/") == 0;
        std::string read = "1";
        std::string write = own ? "1" : "0";
        std::string syncable = "1";
        std::string notifications = "1";
        // An access entry replaces all four values at once and applies to this exact path, not to
        // the items below it.
        sync->with([&](SyncKnobs& k) {
            auto it = k.access.find(path);
            if (it != k.access.end()) {
                read = it->second.read;
                write = it->second.write;
                syncable = it->second.sync;
                notifications = it->second.emailNotifications;
            }
        });
        // Delete and share repeat the write value, so an access entry that changes write changes
        // these too.
        response.body = recordsXml("permissions", "permission",
                                   {{{"path", path}, {"read", read}, {"write", write}, {"delete", write}, {"share", write},
                                     {"sync", syncable}, {"emailnotifications", notifications}}});
    });
}

} // namespace testsrv
