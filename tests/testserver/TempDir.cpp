/*
 * Creates a uniquely named folder under the system's temporary path with mkdtemp, writes files
 * into it by name, and deletes the whole tree in the destructor.
 */
#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsrv {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = Poco::Path::temp() + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer; the
    // final name is read back from it.
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    m_path = buf.data();
}

TempDir::~TempDir() {
    try {
        // Removal may throw, which a destructor must not.
        Poco::File(m_path).remove(true);
    } catch (...) {
    }
}

std::string TempDir::file(const std::string& name) const {
    return m_path + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace testsrv
