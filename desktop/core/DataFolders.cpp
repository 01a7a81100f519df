/*
 * Makes sure a folder exists, setting permissions just on one it created.
 */
#include "DataFolders.h"

#include "FSUtil.h"

#include <Poco/File.h>

bool createPrivateFolderTree(const std::string& path) {
    try {
        Poco::File folder(path);
        if (!folder.exists()) {
            folder.createDirectories();
            if (!folder.exists())
                return false;
            Orvane::Sync::setCustomPermissions(path);
        }
        // A regular file already at the path gives false.
        return folder.isDirectory();
    } catch (...) {
        return false;
    }
}
