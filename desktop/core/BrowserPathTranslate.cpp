/*
 * Maps paths between the server's form and the local one, and checks names and paths a server
 * lists before they become local ones. The two prefix translations swap one leading part for
 * another; the sync folder mapping instead takes a SyncFolderNames snapshot, which
 * syncFolderNamesOf fills from the engine beforehand. The checks build on each other:
 * listedItemProblem uses itemNameProblem for the name and pathNamesProblem for the path, and an
 * empty string means no objection.
 */
#include "BrowserPathTranslate.h"

#include "CVDefs.h"
#include "CloudPath.h"
#include "DesktopEngine.h"
#include "FSRefusedNames.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/File.h>

#include <stdexcept>

namespace Orvane {
namespace Sync {

namespace {

// Only the lengths are compared; that path really begins with prefix is left to the caller.
std::string tailOf(const std::string& path, const std::string& prefix) {
    if (path.size() < prefix.size())
        throw std::out_of_range("path " + path + " is shorter than its prefix " + prefix);
    return path.substr(prefix.size());
}

// A lone "/" stays, so "/a//" gives "/a" and "//" gives "/".
std::string withoutEndingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string UTranslateToNativePath(const std::string& path, const std::string& prefix, const std::string& root) {
    return FSUtilRemoveEndingSlash(root + CloudPath::convertToNativePath(tailOf(path, prefix)));
}

std::string UTranslateToRemotePath(const std::string& path, const std::string& root, const std::string& prefix) {
    return FSUtilRemoveEndingSlash(root + CloudPath::convertToStdPath(tailOf(path, prefix)));
}

SyncFolderNames syncFolderNamesOf(DesktopEngine& engine) {
    SyncFolderNames names;
    names.syncFolder = engine.getSyncFolder();
    RecordList settings = engine.getSettings();
    // Without a settings record the profile stays empty.
    if (!settings.empty() && settings[0])
        names.profile = settings[0]->get(Cirvault::PROFILE_KEY);
    names.networkFolderName = engine.getNetworkFolderName();
    names.teamFolderName = engine.getTeamFolderName();
    names.teamFolderAccount = engine.getTeamFolderAccount();
    return names;
}

std::string syncFolderRelativePath(const std::string& remotePath, const SyncFolderNames& names) {
    return CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
        names.profile, remotePath, names.networkFolderName, names.teamFolderName, names.teamFolderAccount, false));
}

std::string UTranslateToLocalFromRemote(const std::string& remotePath, const SyncFolderNames& names) {
    return names.syncFolder + "/" + syncFolderRelativePath(remotePath, names);
}

std::string chosenLocalPath(const std::string& chosen) {
    const std::string composed = convertToUTF8(chosen);
    if (composed == chosen)
        return chosen;
    try {
        // The composed form gives way only when it names nothing and the given form names
        // something. When neither exists, as for a file still to be created, the composed form is
        // returned.
        if (!Poco::File(composed).exists() && Poco::File(chosen).exists())
            return chosen;
    } catch (...) {
        // If the disk can't be asked, the path stays as the user chose it.
        return chosen;
    }
    return composed;
}

bool isSafeItemName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string itemNameProblem(const std::string& name) {
    // Checked first because pathNamesProblem splits at "/" and would take a name such as "a/b" for
    // two acceptable ones.
    if (!isSafeItemName(name))
        return "name is empty, \".\" or \"..\", or holds \"/\" or NUL";
    return pathNamesProblem(name);
}

std::string pathNamesProblem(const std::string& path) {
    const std::string refused = refusedComponent(path);
    if (refused.empty())
        return std::string();
    return "the name \"" + Orvane::Util::escapeControls(refused) +
           "\" holds a line break, a tab, a backslash or another control or format character, which a local name "
           "may not hold";
}

std::string listedItemProblem(const std::string& jobRemotePath, const Cirvault::RecordMap& item) {
    const std::string nameProblem = itemNameProblem(item.get("name"));
    if (!nameProblem.empty())
        return nameProblem;
    const std::string base = withoutEndingSlashes(jobRemotePath);
    // The root already ends with its slash; adding another would give "//", which ordinary server
    // paths don't begin with.
    const std::string prefix = base == "/" ? base : base + "/";
    const std::string path = item.get("path");
    // A path equal to the prefix is refused as well, since it names nothing below the folder.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return "path does not lie below " + jobRemotePath;
    // Walks the components after the prefix. For the job "/a/b", the path "/a/b/c/../d" passes "c"
    // and is refused at "..", and "/a/b/c/" is refused because an empty component follows its last
    // slash.
    std::string::size_type start = prefix.size();
    for (;;) {
        const std::string::size_type end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return "path has an empty, \".\" or \"..\" component";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Every name below the listed folder becomes a local name.
    return pathNamesProblem(path.substr(prefix.size()));
}

std::string joinRemotePath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace Sync
} // namespace Orvane
