// Access control lists, DRM access and search over the store and the
// ItemModel (see ItemModel.h for the routes).
#include "ItemModel.h"
#include "TestServer.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <set>

namespace testsrv {

namespace {

// Keeps the records in which at least one field value holds filter, with case respected; field
// names are not looked at. An empty filter keeps everything, and the order stays as it was.
std::vector<Fields> filtered(const std::vector<Fields>& records, const std::string& filter) {
    if (filter.empty())
        return records;
    std::vector<Fields> out;
    for (const Fields& record : records) {
        for (const auto& field : record) {
            if (field.second.find(filter) != std::string::npos) {
                out.push_back(record);
                // Leaving the inner loop here keeps a record with two matching fields from being
                // added twice.
                break;
            }
        }
    }
    return out;
}

// Text that is no unsigned number gives 0, which dosearch reads as "no limit".
Poco::UInt64 sizeParam(const Request& request, const std::string& name) {
    Poco::UInt64 value = 0;
    return Poco::NumberParser::tryParseUnsigned64(request.param(name), value) ? value : 0;
}

// A negative number parses and is returned as it is, so the caller has to clamp it.
int intParam(const Request& request, const std::string& name, int fallback) {
    int value = 0;
    return Poco::NumberParser::tryParse(request.param(name), value) ? value : fallback;
}

// Every item below folder (server path), depth first in name order.
void collect(TestServer& server, const std::string& folder, std::vector<std::string>& out) {
    const std::string local = items::localPathOf(server, folder);
    // This ends the walk for a path outside the store, a missing folder or a plain file; a search
    // located at a file therefore finds nothing.
    if (local.empty() || !Poco::File(local).isDirectory())
        return;
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(local), end; it != end; ++it)
        names.push_back(it.name());
    // The directory iterator promises no order. Sorting gives the same sequence on each request,
    // which paging by start and size in dosearch relies on.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = items::join(folder, name);
        // A folder goes in before its contents: "/u/a", then "/u/a/x", then "/u/b". The folder the
        // walk began with is not itself added.
        out.push_back(path);
        if (Poco::File(local + "/" + name).isDirectory())
            collect(server, path, out);
    }
}

// Parameters that dosearch must not take for attribute filters. A new search parameter has to be
// added here too, or it would be read as an attribute id and drop every item without such a value.
const std::set<std::string> SEARCH_FIELDS = {"searchstring", "searchloc", "minsize", "maxsize", "modifiedstart",
                                             "modifiedend", "searchscope", "searchresulttype", "searchattr_total",
                                             "start", "size", "maxsearchentries", "refresh"};

} // namespace

void installAclRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model) {
    server.route("/core/getacl", [model](TestServer&, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "getacl"))
            return;
        const std::string path = request.param("path");
        const bool inherited = request.param("listInherited") == "1";
        // The matching records are copied out under the model's lock, so the reply is built after
        // the lock is released. A path without entries gives an empty list, not an error.
        const std::vector<Fields> records = model->with([&](ItemData& d) {
            auto& table = inherited ? d.inheritedAces : d.aces;
            auto it = table.find(path);
            return filtered(it == table.end() ? std::vector<Fields>{} : it->second, request.param("filter"));
        });
        response.body = recordsXml("acls", inherited ? "inherited_ace" : "ace", records,
                                   {{"path", path}, {"total", std::to_string(records.size())}});
    });

    server.route("/core/applyacl", [model](TestServer& s, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "applyacl"))
            return;
        const std::string path = request.param("path");
        // Existence is tested before ownership, so a missing path answers "Path not found" even
        // when it lies outside the user's folder.
        if (!items::existsInStore(s, path)) {
            response.body = commandXml("applyacl", "0", "Path not found: " + path);
            return;
        }
        if (!items::inside(path, "/" + request.user)) {
            response.body = commandXml("applyacl", "0", "Access denied");
            return;
        }
        // A later list for the same path replaces the earlier one. The body goes unparsed into a
        // table of its own, so getacl, which reads aces and inheritedAces, does not show it.
        model->with([&](ItemData& d) { d.appliedAcls[path] = request.body; });
        response.body = commandXml("applyacl", "1", "ACL applied");
    });

    // Anyone may ask; access is granted to a session's own existing items.
    server.route("/core/drmaccess", [model](TestServer& s, const Request& request, Response& response) {
        const std::string path = request.param("path");
        // The user is tested first because an empty name would turn the folder into "/".
        const bool access =
            !request.user.empty() && items::inside(path, "/" + request.user) && items::existsInStore(s, path);
        // A refusal is an ordinary "drm" record with access "0" and no token, not an error status.
        Fields record = {{"path", path}, {"access", access ? "1" : "0"}};
        if (access)
            record.emplace_back("drmtoken", Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        // Refused requests are recorded as well, so a test can see each one that was asked.
        model->with([&](ItemData& d) { d.drmRequests.push_back(request.params); });
        response.body = recordsXml("drms", "drm", {record});
    });

    server.route("/core/dosearch", [model](TestServer& s, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "dosearch"))
            return;
        const std::string location = request.param("searchloc");
        if (!items::inside(location, "/" + request.user)) {
            response.body = commandXml("dosearch", "0", "Access denied");
            return;
        }
        const std::string needle = Poco::toLower(request.param("searchstring"));
        const Poco::UInt64 minSize = sizeParam(request, "minsize");
        const Poco::UInt64 maxSize = sizeParam(request, "maxsize");
        std::map<std::string, std::string> attributes;
        for (const auto& param : request.params) {
            if (!SEARCH_FIELDS.count(param.first))
                attributes.insert(param);
        }

        std::vector<std::string> paths;
        // The tree is walked before the model's lock is taken; the lock is needed only for the
        // attached attribute values looked up below.
        collect(s, location, paths);
        std::vector<Fields> found;
        model->with([&](ItemData& d) {
            for (const std::string& path : paths) {
                const std::string name = path.substr(path.find_last_of('/') + 1);
                if (!needle.empty() && Poco::toLower(name).find(needle) == std::string::npos)
                    continue;
                Poco::File file(s.storePath(path));
                const bool folder = file.isDirectory();
                // Folders count as size 0, so any minsize above 0 drops them, while maxsize never
                // does.
                const Poco::UInt64 size = folder ? 0 : file.getSize();
                if ((minSize > 0 && size < minSize) || (maxSize > 0 && size > maxSize))
                    continue;
                // Every attribute filter must be met, but different sets attached to the item may
                // meet different ones. Without filters this stays true, and an item with no
                // attached sets fails as soon as one filter is given.
                bool matches = true;
                for (const auto& attribute : attributes) {
                    bool has = false;
                    auto sets = d.attached.find(path);
                    if (sets != d.attached.end()) {
                        for (const auto& set : sets->second) {
                            auto value = set.second.find(attribute.first);
                            has = has || (value != set.second.end() && value->second == attribute.second);
                        }
                    }
                    matches = matches && has;
                }
                if (matches)
                    found.push_back({{"path", path},
                                     {"name", name},
                                     {"type", folder ? "dir" : "file"},
                                     {"fullsize", std::to_string(size)}});
            }
        });

        // Clamps before the cast, since a negative int such as -1 would become a huge std::size_t.
        const auto atLeastZero = [&](const std::string& name, int fallback) {
            return static_cast<std::size_t>(std::max(0, intParam(request, name, fallback)));
        };
        // The cap applies before paging and also limits the reported total. With 120 items found,
        // no maxsearchentries, start=40 and size=20, total is 50, start 40 and count 10, so the
        // page holds items 40 to 49.
        const std::size_t total = std::min(found.size(), atLeastZero("maxsearchentries", 50));
        const std::size_t start = std::min(total, atLeastZero("start", 0));
        const std::size_t count = std::min(total - start, atLeastZero("size", 50));
        // Since start + count never exceeds total, and total never exceeds found.size(), both
        // iterators stay in range; a start past the end gives an empty page.
        std::vector<Fields> page(found.begin() + static_cast<long>(start),
                                 found.begin() + static_cast<long>(start + count));
        response.body = recordsXml("entries", "entry", page, {{"total", std::to_string(total)}});
    });
}

} // namespace testsrv
