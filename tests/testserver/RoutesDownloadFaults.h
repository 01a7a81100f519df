// Download faults: "/core/downloadfile" answers a chosen HTTP status for
// chosen server paths, every other download is served as usual
// (downloadFileHandler). The faults come from the model (tests in the same
// process) and from a control file read at every download (tests that run
// the server as a program: `testserver --download-faults FILE`), one fault a
// line, "STATUS SERVERPATH" (for example "404 /alice/a.txt"); a missing file
// means no faults. Each fault counts the downloads it answered.
#pragma once

#include "TestServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testsrv {

class DownloadFaults {
public:
    // The status a download of serverPath answers; 0 to serve it.
    void set(const std::string& serverPath, int status);
    void clear();
    void setControlFile(const std::string& path);
    // The fault of serverPath now (the model's, else the control file's); 0 for none.
    int statusFor(const std::string& serverPath);
    // Downloads of serverPath answered with a fault, and served.
    int faulted(const std::string& serverPath);
    int served(const std::string& serverPath);
    void countServed(const std::string& serverPath);
    void countFaulted(const std::string& serverPath);

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_status;
    std::map<std::string, int> m_faulted;
    std::map<std::string, int> m_served;
    std::string m_controlFile;
};

// The server's fault model (one per server).
std::shared_ptr<DownloadFaults> downloadFaults(TestServer& server);

} // namespace testsrv
