// What the parts of the engine object (FSAppRunner, its members spread over
// the FSAppRunner*.cpp files) share: the names of the settings sections and
// rows they read and write, and small path helpers. Only those files include
// it.
#pragma once

#include <string>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const std::string CONFIG_SECTION = "config";
const std::string CLIENT_ID_ROW = "hostname";
const std::string FRIENDLY_NAME_ROW = "friendlyname";
const std::string DISABLE_SYNC_ROW = "disablesync";
const std::string DOCUMENT_EDIT_ONLY_ROW = "documenteditonly";

// Selective sync on or off, in section "APP".
const std::string APP_SECTION = "APP";
const std::string LIMIT_SYNC_ROW = "LIMITSYNC";

// The sign-in mode of a sign-in by a browser's cookie.
const std::string SSO_COOKIE_MODE = "2";

// A settings flag's text.
inline std::string flag(bool value) { return value ? "1" : "0"; }

// Whether anything (a file, a folder, a link, even a dangling one) is at path.
inline bool somethingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The path without its trailing "/"s ("/" stays "/").
inline std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace Sync
} // namespace Orvane
