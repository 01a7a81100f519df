/*
 * Holds the test server's item data: two metadata sets present from the start, and the file
 * versions that tests add. The route groups installed here all work on one shared ItemModel, so
 * what one of them changes the others can see. The helpers in items turn request paths into store
 * paths and answer requests that have no signed-in user.
 */
#include "ModelRegistry.h"
#include "ItemModel.h"

#include "Routes.h"
#include "TestServer.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <stdexcept>

namespace testsrv {

ItemModel::ItemModel() {
    MetadataSet contract;
    contract.id = "11";
    contract.name = "Contract";
    contract.description = "Contract details";
    // Data types as the client knows them: "1" to "3" are typed in, "4" a
    // check box, "5" a date, "6" a choice, "7" a list.
    contract.attributes = {{"a1", "Party", "1"}, {"a2", "Value", "2"}, {"a3", "Notes", "1"}};
    m_data.metadataSets[contract.id] = contract;

    MetadataSet review;
    review.id = "12";
    review.name = "Review";
    review.description = "Set by the reviewers";
    review.write = "0";
    review.attributes = {{"r1", "Reviewer", "1"}};
    m_data.metadataSets[review.id] = review;
}

std::shared_ptr<ItemModel> itemModel(TestServer& server) {
    return serverModel<ItemModel>(server);
}

// Adds a version of path and returns its id. Ids come from one counter for all paths, while
// numbers count within a path: the first version of a second file has number 1 but a later id.
std::string addVersion(TestServer& server, const std::string& path, const std::string& bytes,
                       const std::string& createdBy) {
    std::shared_ptr<ItemModel> model = itemModel(server);
    return model->with([&](ItemData& d) {
        StoredVersion version;
        version.id = std::to_string(d.nextVersionId++);
        std::vector<StoredVersion>& list = d.versions[path];
        version.number = std::to_string(list.size() + 1);
        version.size = std::to_string(bytes.size());
        version.createdOn = Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y-%m-%d %H:%M:%S");
        version.createdBy = createdBy;
        version.versionedOn = version.createdOn;
        // The path needs its leading slash: "/alice/a.txt" with id 7 is stored as
        // "/.versions/alice/a.txt/7". The entry is listed only after the write, so a write that
        // throws leaves no version listed without its bytes.
        server.writeFile("/.versions" + path + "/" + version.id, bytes);
        list.push_back(version);
        return version.id;
    });
}

void installItemModelRoutes(TestServer& server) {
    const std::shared_ptr<ItemModel> model = itemModel(server);
    installAclRoutes(server, model);
    installMetadataRoutes(server, model);
    installVersionRoutes(server, model);
    installMailRoutes(server, model);
    installSecretAnswerRoutes(server, model);
}

namespace items {

// True means the 401 reply is already filled in, and the caller should return without touching it.
bool refuseWithoutSession(const Request& request, Response& response, const std::string& type) {
    if (!request.user.empty())
        return false;
    response.status = 401;
    response.body = commandXml(type, "0", "Session expired. Please log in again");
    return true;
}

// A path that the store rejects as invalid becomes an empty string, which callers must check
// before using it on disk.
std::string localPathOf(TestServer& server, const std::string& serverPath) {
    try {
        return server.storePath(serverPath);
    } catch (const std::invalid_argument&) {
        return std::string();
    }
}

bool existsInStore(TestServer& server, const std::string& serverPath) {
    const std::string local = localPathOf(server, serverPath);
    return !local.empty() && !serverPath.empty() && Poco::File(local).exists();
}

// The slash check keeps siblings apart: "/a/bc" is not inside "/a/b", but "/a/b/c" is. Give folder
// without a trailing slash, or its children will not match.
bool inside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts a folder that already ends in the file's name: "/alice/Docs/a.txt" with "a.txt" stays as
// it is, while "/alice/Docs" gets the name joined on.
std::string filePath(const std::string& folder, const std::string& name) {
    const std::size_t slash = folder.find_last_of('/');
    const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return last == name ? folder : join(folder, name);
}

} // namespace items

} // namespace testsrv
