// A fresh folder under the system's temporary directory, removed with all
// its content when the object goes away.
#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <stdlib.h>

// The declaration that begins every XML file the variant writer makes.
inline const char* const kVariantXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

class TempFolder {
public:
    TempFolder() {
        std::string pattern = Poco::Path::temp() + "synctest.XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        try {
            Poco::File(m_path).remove(true);
        } catch (...) {
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // Absolute path of a name inside the folder.
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Writes bytes to a file inside the folder and returns its path.
    std::string put(const std::string& name, const std::string& bytes) const {
        const std::string p = file(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
        return p;
    }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};
