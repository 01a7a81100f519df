// The download half of editing a server file on the desktop.
#include "FSUtil.h"

#include "FSEvents.h"
#include "UtilEscape.h"
#include "UtilPath.h"
#include "Variant.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

#include <cstdint>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Fetches a server file into a fresh folder of its own, describes it in an XML file beside it and
// hands it to the desktop to open. The path is first judged by its text alone, before the disk or
// the connection is touched. Then the folders are made, the download runs, and execute bits come
// off before the copy is measured and described. The program test comes last before opening, since
// it reads the downloaded bytes. Refusals up to and including a failed download share one function
// that logs and posts the notice.
const std::string EDIT_INFO_FILE = "editinfo.xml";

// The longest file name, in bytes, a folder on this disk takes.
const std::size_t NAME_BYTES_LIMIT = 255;

// A desktop launcher, a script or a compiled program: opening it with the
// desktop's handler could run it.
bool isProgramOrLauncher(const std::string& path, const std::string& name) {
    // Lowering the name first makes "Run.DESKTOP" count as a launcher too. The size test keeps the
    // subtraction from wrapping below zero for names shorter than the suffix.
    const std::string lower = Poco::toLower(name);
    const std::string launcher = ".desktop";
    if (lower.size() >= launcher.size() && lower.compare(lower.size() - launcher.size(), launcher.size(), launcher) == 0)
        return true;
    try {
        Poco::FileInputStream in(path);
        char head[4] = {0, 0, 0, 0};
        in.read(head, sizeof head);
        // A file shorter than four bytes is no error here: the count tells how many bytes are
        // real, so an empty file matches neither signature and a two-byte "#!" still counts as a
        // script.
        const std::streamsize got = in.gcount();
        if (got >= 2 && head[0] == '#' && head[1] == '!')
            return true;
        if (got == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
            return true;
    } catch (...) {
        // Unreadable: it cannot be told apart from a program, so it is not opened.
        return true;
    }
    return false;
}

// Clears the execute bits of owner, group and others and leaves the read and write bits alone:
// 0755 becomes 0644, 0700 becomes 0600. A file that cannot be examined is left as it is.
void removeExecutableBits(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0)
        ::chmod(path.c_str(), st.st_mode & 07666);
}

// Deletes the folder with its contents, so a partly written download goes too. Errors are
// swallowed so that the caller can still report why the edit was refused.
void removeFolder(const std::string& folder) {
    try {
        Poco::File dir(folder);
        if (dir.exists())
            dir.remove(true);
    } catch (...) {
    }
}

} // namespace

std::string webEditPathProblem(const std::string& remotePath) {
    if (remotePath.empty())
        return "No path was given.";
    // The system calls further on take C strings, which end at the first NUL, so they would act on
    // a shorter path than the one checked here.
    if (remotePath.find('\0') != std::string::npos)
        return "The path holds a NUL byte.";
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = remotePath.find('/', start);
        const std::string part =
            remotePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only whole components count: "/docs/../x" is refused at its third part, while a name
        // such as "..x" passes. Empty parts from leading or doubled slashes pass as well.
        if (part == "." || part == "..")
            return "The path holds the name \"" + part + "\", which would lead out of the folder it names.";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const std::string::size_type slash = remotePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
    if (name.empty())
        return "The path names a folder, not a file.";
    // The download and its description share one folder, so a file of this name would be
    // overwritten by its own description.
    if (name == EDIT_INFO_FILE)
        return "The name \"" + EDIT_INFO_FILE + "\" is the one the edit copy's description is kept under.";
    // The size counts bytes, not characters: 128 two-byte UTF-8 letters make 256 and are refused,
    // while exactly 255 bytes pass.
    if (name.size() > NAME_BYTES_LIMIT)
        return "The file name is " + std::to_string(name.size()) + " bytes long; a file name on this computer may "
               "be at most " + std::to_string(NAME_BYTES_LIMIT) + " bytes long.";
    return std::string();
}

// The path is escaped here but the reason is inserted as given, so callers escape any outside text
// they put into it.
bool refuseWebEdit(const std::string& remotePath, const std::string& why) {
    const std::string text = "Not opened for editing: \"" + Util::escapeControls(remotePath) + "\". " + why;
    syncLogger().warning("Web edit: " + text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
    return false;
}

bool launchQuickEdit(std::shared_ptr<Cirvault::CVConnector> connection, const std::string& webEditBase,
                     const std::string& remotePath) {
    std::string name;
    std::string folderPart;
    // The split appends to its last argument, so folderPart must start empty. "/docs/a.txt" gives
    // "a.txt" and "/docs/", which is then trimmed to "/docs" for the description.
    FSUtilSplitFolder(remotePath, name, folderPart);
    const std::string serverFolder = FSUtilRemoveEndingSlash(folderPart);
    const std::string problem = webEditPathProblem(remotePath);
    if (!problem.empty())
        return refuseWebEdit(remotePath, problem);

    std::string uuid;
    try {
        uuid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    } catch (...) {
        return refuseWebEdit(remotePath, "No name could be made for the folder of the edit copy.");
    }
    // A link at the web-edit folder's place would take the download, and the
    // change of its mode, to the folder it leads to.
    std::string base = webEditBase;
    // With a trailing slash, lstat would follow a link and report the folder behind it, so the
    // slashes go first. The size test keeps "/" from becoming empty.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    struct stat baseStat;
    // A base folder that does not exist yet fails lstat and passes this test; it is made below.
    if (::lstat(base.c_str(), &baseStat) == 0 && S_ISLNK(baseStat.st_mode))
        return refuseWebEdit(remotePath, "The folder for edit copies, " + Util::escapeControls(base) +
                                             ", is a link; nothing is written through it.");
    // The downloaded files are the user's own: the web-edit folder and each
    // download's folder in it are private to the user.
    const std::string folder = webEditBase + "/" + uuid;
    if (!Util::createPrivateFolder(webEditBase) || !Util::createPrivateFolder(folder))
        return refuseWebEdit(remotePath, "The folder for the edit copy could not be made in " +
                                             Util::escapeControls(webEditBase) + ".");

    const std::string localFile = folder + "/" + name;
    std::string error;
    // A null connection counts as a failed download; error is then still empty and the notice ends
    // in a plain full stop.
    if (!connection || !connection->downloadFile(remotePath, name, localFile, error, "Sync")) {
        removeFolder(folder);
        return refuseWebEdit(remotePath, "It could not be downloaded" +
                                             (error.empty() ? std::string(".") : ": " + Util::escapeControls(error)));
    }
    // A downloaded file is data, never a program of this machine.
    removeExecutableBits(localFile);

    std::uint64_t size = 0;
    // The current time stands in when the copy's own modification time cannot be read; size
    // likewise stays 0 if it cannot be had.
    std::uint64_t modified = static_cast<std::uint64_t>(Poco::Timestamp().utcTime());
    try {
        Poco::File file(localFile);
        if (file.exists()) {
            size = file.getSize();
            modified = static_cast<std::uint64_t>(file.getLastModified().utcTime());
        }
    } catch (...) {
    }
    std::string checksum;
    // A checksum that cannot be computed does not stop the edit: the description is written with
    // an empty one.
    if (!Util::getFileCRC(localFile, checksum, -1, -1, nullptr))
        checksum.clear();

    Data::VariantRow info;
    info["checksum"] = Data::VariantField(checksum);
    info["modified"] = Data::VariantField(modified);
    info["name"] = Data::VariantField(name);
    info["path"] = Data::VariantField(serverFolder);
    info["size"] = Data::VariantField(size);
    bool written = false;
    try {
        // The row is written to a temporary file beside it and renamed, so a
        // reader never meets a half-written description.
        written = info.write(folder + "/" + EDIT_INFO_FILE);
    } catch (...) {
        written = false;
    }
    if (!written) {
        syncLogger().error("Web edit: cannot write the description of " + Util::escapeControls(localFile));
        return false;
    }

    // Tested after the description is written, so a program or launcher stays on disk complete
    // with its description, and the notice tells the user which folder holds it.
    if (isProgramOrLauncher(localFile, name)) {
        syncLogger().warning("Web edit: " + Util::escapeControls(localFile) + " is a program or a launcher and is not opened");
        uiPostEvent(SHOW_NOTIFICATION,
                    name + " downloaded from cloud for editing, but not opened because it is a program or a "
                           "launcher. It is in " + folder,
                    2, false);
        return false;
    }

    Util::launchDefaultBrowser(localFile);
    uiPostEvent(SHOW_NOTIFICATION, name + " downloaded from cloud for editing", 0, false);
    return true;
}

} // namespace Sync
} // namespace Orvane
