// A uniquely named temporary folder, removed with everything in it when the
// object goes.
#pragma once

#include <string>

namespace testsrv {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "synctest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name.
    std::string file(const std::string& name) const;
    // Writes content to path() + "/" + name and answers that path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

} // namespace testsrv
