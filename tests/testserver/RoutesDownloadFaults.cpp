// Download faults over "/core/downloadfile"; see RoutesDownloadFaults.h.
#include "RoutesDownloadFaults.h"

#include "ModelRegistry.h"
#include "Routes.h"
#include "RoutesDownload.h"

#include <fstream>
#include <sstream>

namespace testsrv {

// Makes downloads of chosen server paths fail with a chosen HTTP status and counts the outcomes by
// path. The route asks statusFor first: a nonzero status is answered on the spot, while 0 passes
// the request on to the normal download handler. The fault table, both counters and the control
// file's path share one mutex. A fault set in the model wins over one listed in the control file.
void DownloadFaults::set(const std::string& serverPath, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status == 0)
        m_status.erase(serverPath);
    else
        m_status[serverPath] = status;
}

void DownloadFaults::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.clear();
}

void DownloadFaults::setControlFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlFile = path;
}

int DownloadFaults::statusFor(const std::string& serverPath) {
    std::string controlFile;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_status.find(serverPath);
        if (found != m_status.end())
            return found->second;
        // Copied so that the file is read after the mutex is released; a slow read then holds up
        // no other call.
        controlFile = m_controlFile;
    }
    if (controlFile.empty())
        return 0;
    std::ifstream in(controlFile);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space separates, so a path may hold spaces: "404 /alice/my file.txt"
        // gives 404 and "/alice/my file.txt".
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.substr(space + 1) != serverPath)
            continue;
        try {
            return std::stoi(line.substr(0, space));
        } catch (const std::exception&) {
            // stoi throws when the status is no number or overflows int; the search ends there
            // without a fault, even if a later line names the same path.
            return 0;
        }
    }
    return 0;
}

int DownloadFaults::faulted(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_faulted.find(serverPath);
    return found == m_faulted.end() ? 0 : found->second;
}

int DownloadFaults::served(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_served.find(serverPath);
    return found == m_served.end() ? 0 : found->second;
}

void DownloadFaults::countServed(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_served[serverPath];
}

void DownloadFaults::countFaulted(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_faulted[serverPath];
}

std::shared_ptr<DownloadFaults> downloadFaults(TestServer& server) { return serverModel<DownloadFaults>(server); }

void installDownloadFaultRoutes(TestServer& server) {
    std::shared_ptr<DownloadFaults> faults = downloadFaults(server);
    const Handler serve = downloadFileHandler(true);
    server.route("/core/downloadfile", [faults, serve](TestServer& s, const Request& request, Response& response) {
        const std::string path = downloadServerPath(request.param("filepath"), request.param("filename"));
        // A request without a session gets no fault, so the handler below still answers it with
        // its 401.
        const int status = request.user.empty() ? 0 : faults->statusFor(path);
        if (status != 0) {
            faults->countFaulted(path);
            response.status = status;
            response.contentType = "text/plain";
            response.body = "Fault for " + path;
            return;
        }
        serve(s, request, response);
        faults->countServed(path);
    });
}

} // namespace testsrv
