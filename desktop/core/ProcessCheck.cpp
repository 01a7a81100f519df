/*
 * Walks the numeric entries of /proc and compares each one's comm line with the wanted name,
 * stopping at the first match.
 */
#include "ProcessCheck.h"

#include <cctype>
#include <fstream>

#include <dirent.h>
#include <unistd.h>

namespace {

bool allDigits(const char* text) {
    // An empty text would pass the loop below without a failure, so it is refused first.
    if (*text == '\0')
        return false;
    for (; *text; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

} // namespace

bool isProcessRunning(const std::string& name) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    const std::string self = std::to_string(::getpid());
    bool found = false;
    // Both exits, a match and the end of the list, lead to the closedir below.
    while (!found) {
        const struct dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        if (!allDigits(entry->d_name) || self == entry->d_name)
            continue;
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string line;
        if (comm && std::getline(comm, line))
            found = line == name;
    }
    ::closedir(proc);
    return found;
}
