// Item operation routes over the on-disk store; see RoutesItems.h. Every
// route wants a valid session (401 and a refusal otherwise).
#include "ItemModel.h"
#include "ModelRegistry.h"
#include "RoutesItems.h"

#include "Routes.h"
#include "SyncModel.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <stdexcept>

namespace testsrv {

// Answers delete, rename, move, copy, create and exists requests by changing or reading the
// server's store on disk. Each handler refuses a request without a session, turns server paths
// into store paths, checks them and then acts. A path that may not be used becomes an empty
// string, which the helpers treat as not there, so it ends in an ordinary refusal. Both rename
// routes share moveItem and tell the sync model once the store has changed. The items model holds
// the state of background renames and the dates given to created folders.
std::shared_ptr<ItemsModel> itemsModel(TestServer& server) {
    return serverModel<ItemsModel>(server);
}

namespace {

const std::string DATE_FORMAT = "%Y-%m-%d %H:%M:%S";

// Returns true once it has written the 401 answer, and the caller must then return at once; a
// signed-in request leaves the response untouched.
bool refuseInvalidSession(const Request& request, Response& response, const std::string& type) {
    if (!request.user.empty())
        return false;
    response.status = 401;
    response.body = commandXml(type, "0", "Session is not valid");
    return true;
}

// A single path component: not empty, no separator, not "." or "..".
bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// The store path of a server path, "" for one that would leave the store or
// is the store's root.
std::string localPathBelowRoot(TestServer& server, const std::string& serverPath) {
    try {
        // The root comes back empty so that no route here can delete, move or rename it. Creating
        // a folder or copying straight into the root is refused for the same reason.
        const std::string local = server.storePath(serverPath);
        return local == server.storeRoot() ? std::string() : local;
    } catch (const std::invalid_argument&) {
        return std::string();
    }
}

bool isFolder(const std::string& local) {
    Poco::File f(local);
    // The empty test comes first because Poco::File asserts on an empty path when asked whether it
    // exists.
    return !local.empty() && f.exists() && f.isDirectory();
}

bool exists(const std::string& local) {
    return !local.empty() && Poco::File(local).exists();
}

std::string localParentOf(const std::string& local) {
    // For "/store/alice/a.txt" this gives "/store/alice/", with the trailing slash.
    return Poco::Path(local).parent().toString();
}

// Renames source to target in the store, never over an item there; "" on
// success, else why not.
const std::string TARGET_EXISTS = "A file or folder with the same name already exists";

std::string moveItem(const std::string& source, const std::string& target) {
    if (!exists(source))
        return "File not found";
    // The target's direct parent has to exist already; missing folders are not created.
    if (target.empty() || !isFolder(localParentOf(target)))
        return "Target folder not found";
    if (items::inside(target, source))
        return "Cannot move a folder into itself";
    // Comes last, so this answer also means that the checks above passed. renameormove compares
    // against this very text before it clears the target for an overwrite.
    if (exists(target))
        return TARGET_EXISTS;
    Poco::File(source).renameTo(target);
    return std::string();
}

} // namespace

void installItemsRoutes(TestServer& server) {
    const std::shared_ptr<ItemsModel> model = itemsModel(server);

    server.route("/app/explorer/deletefile", [](TestServer& s, const Request& request, Response& response) {
        if (refuseInvalidSession(request, response, "deletefile"))
            return;
        const std::string name = request.param("name");
        // The name is checked before it is joined, so it cannot add path components; a bad one
        // leaves local empty and ends as "File not found".
        const std::string local = validName(name) ? localPathBelowRoot(s, items::join(request.param("path"), name)) : "";
        if (!exists(local)) {
            response.body = commandXml("deletefile", "0", "File not found: " + name);
            return;
        }
        // The recursive flag takes a folder's contents along; without it Poco fails on a folder
        // that is not empty.
        Poco::File(local).remove(true);
        response.body = commandXml("deletefile", "1", "Deleted " + name);
    });

    server.route("/app/explorer/renameormove", [](TestServer& s, const Request& request, Response& response) {
        if (refuseInvalidSession(request, response, "renameormove"))
            return;
        const std::string source = localPathBelowRoot(s, request.param("fromname"));
        const std::string target = localPathBelowRoot(s, request.param("toname"));
        std::string failure = moveItem(source, target);
        if (failure == TARGET_EXISTS && request.param("overwrite") == "1") {
            // The item replaced goes as a delete of its own, as on a
            // server: its id ends, the moved item keeps its own.
            try {
                syncModel(s)->remove(request.param("toname"));
            } catch (const std::logic_error&) {
                // A server without the sync model: the store alone.
                Poco::File(target).remove(true);
            }
            // The first attempt changed nothing, so the whole move is tried again, with all its
            // checks.
            failure = moveItem(source, target);
        }
        // Told only after the rename has succeeded, so a refused move never reaches the sync
        // model.
        if (failure.empty())
            syncModel(s)->movedInStore(request.param("fromname"), request.param("toname"));
        response.body = failure.empty() ? commandXml("renameormove", "1", "Moved")
                                        : commandXml("renameormove", "0", failure + ": " + request.param("fromname"));
    });

    server.route("/app/explorer/copyfile", [](TestServer& s, const Request& request, Response& response) {
        if (refuseInvalidSession(request, response, "copyfile"))
            return;
        const std::string name = request.param("name");
        const std::string source = validName(name) ? localPathBelowRoot(s, items::join(request.param("path"), name)) : "";
        const std::string targetFolder = localPathBelowRoot(s, request.param("copyto"));
        std::string failure;
        // The first check that fails supplies the message, and copying starts only when failure is
        // still empty.
        if (!exists(source))
            failure = "File not found: " + name;
        else if (!isFolder(targetFolder))
            failure = "Target folder not found: " + request.param("copyto");
        else if (items::inside(targetFolder, source))
            failure = "Cannot copy a folder into itself";
        else if (exists(targetFolder + "/" + name))
            failure = "A file or folder with the same name already exists: " + name;
        if (!failure.empty()) {
            response.body = commandXml("copyfile", "0", failure);
            return;
        }
        // Takes the full path of the copy, not just its folder; a source folder is copied with its
        // whole tree.
        Poco::File(source).copyTo(targetFolder + "/" + name);
        response.body = commandXml("copyfile", "1", "Copied " + name);
    });

    server.route("/app/explorer/createfolder", [model](TestServer& s, const Request& request, Response& response) {
        if (refuseInvalidSession(request, response, "createfolder"))
            return;
        const std::string parent = request.param("path");
        const std::string name = request.param("name");
        const std::string date = request.param("date");
        const std::string parentLocal = localPathBelowRoot(s, parent);
        Poco::DateTime when;
        int zone = 0;
        if (!validName(name)) {
            response.body = commandXml("createfolder", "0", "Invalid folder name: " + name);
        } else if (!isFolder(parentLocal)) {
            response.body = commandXml("createfolder", "0", "Parent folder not found: " + parent);
        } else if (!Poco::DateTimeParser::tryParse(DATE_FORMAT, date, when, zone) ||
                   Poco::DateTimeFormatter::format(when, DATE_FORMAT) != date) {
            // The parser accepts looser text than the format, so the parsed time is formatted back
            // and compared: "2024-1-5 03:04:05" comes back as "2024-01-05 03:04:05" and is
            // refused.
            response.body = commandXml("createfolder", "0", "Invalid date: " + date);
        } else if (exists(parentLocal + "/" + name)) {
            response.body = commandXml("createfolder", "0", "ZELK-01449 Folder already exists: " + name);
        } else {
            Poco::File folder(parentLocal + "/" + name);
            folder.createDirectory();
            // The date is taken as UTC. Its text is also kept as sent, under the folder's server
            // path, so a test can compare it without converting.
            folder.setLastModified(when.timestamp());
            model->with([&](ItemsData& d) { d.folderDates[items::join(parent, name)] = date; });
            response.body = commandXml("createfolder", "1", "Folder created");
        }
    });

    server.route("/app/explorer/fileexists", [](TestServer& s, const Request& request, Response& response) {
        if (refuseInvalidSession(request, response, "fileexists"))
            return;
        const std::string path = request.param("file");
        // A folder counts as well as a file; the store's root does not, since its path comes back
        // empty.
        response.body = exists(localPathBelowRoot(s, path)) ? commandXml("fileexists", "1", "File exists")
                                                     : commandXml("fileexists", "0", "File not found: " + path);
    });

    server.route("/app/explorer/renamefile", [model](TestServer& s, const Request& request, Response& response) {
        if (refuseInvalidSession(request, response, "renamefile"))
            return;
        const std::string folder = request.param("path");
        const std::string name = request.param("name");
        const std::string newName = request.param("newname");
        if (!validName(name) || !validName(newName)) {
            response.body = commandXml("renamefile", "0", "Invalid name");
            return;
        }
        if (request.param("async") == "1") {
            const std::string key = folder + "|" + name + "|" + newName;
            const bool pending = model->with([&](ItemsData& d) {
                int& answered = d.renameJobs[key];
                // A new key starts at 0. With renamePendingPolls 2, the first request raises the
                // count to 1 and the second to 2, both answered as pending; the third finds 2 < 2
                // false and goes on to the rename. A negative value keeps every request pending.
                if (d.renamePendingPolls < 0 || answered < d.renamePendingPolls) {
                    ++answered;
                    return true;
                }
                // Dropped so that the same rename asked for later starts a fresh count; the
                // reference answered is invalid from here on.
                d.renameJobs.erase(key);
                return false;
            });
            if (pending) {
                response.body = commandXml("renamefile", "-1", "Rename in progress");
                return;
            }
        }
        // A missing source or a taken name shows only here, so a background rename reports it
        // after its last pending answer.
        const std::string failure = moveItem(localPathBelowRoot(s, items::join(folder, name)),
                                             localPathBelowRoot(s, items::join(folder, newName)));
        if (failure.empty())
            syncModel(s)->movedInStore(items::join(folder, name), items::join(folder, newName));
        response.body = failure.empty() ? commandXml("renamefile", "1", "Renamed")
                                        : commandXml("renamefile", "0", failure + ": " + name);
    });
}

} // namespace testsrv
