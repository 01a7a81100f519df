// Held downloads over "/core/downloadfile"; see RoutesDownloadHold.h.
#include "RoutesDownloadHold.h"

#include "ModelRegistry.h"
#include "Routes.h"
#include "RoutesDownload.h"

#include <chrono>
#include <fstream>

namespace testsrv {

namespace {

// The longest a held download waits before it is answered all the same.
const std::chrono::seconds HOLD_LIMIT{120};
// How often a control file is read again while a download waits.
const std::chrono::milliseconds CONTROL_FILE_POLL{50};

// Keeps a download waiting until its path is released or a time limit passes, then hands it to the
// handler that was installed before. A path is held while it is in the model's set or stands as a
// line in the control file. The route first waits, then serves, then counts, and the model's mutex
// guards the set, the counters and both file paths. The wrapped route must be in place before
// installDownloadHoldRoutes runs, or nothing is installed.
bool listedIn(const std::string& file, const std::string& serverPath) {
    if (file.empty())
        return false;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line == serverPath)
            return true;
    }
    return false;
}

} // namespace

void DownloadHolds::hold(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.insert(serverPath);
}

void DownloadHolds::release(const std::string& serverPath) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.erase(serverPath);
    }
    m_changed.notify_all();
}

void DownloadHolds::releaseAll() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.clear();
    }
    m_changed.notify_all();
}

void DownloadHolds::setControlFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlFile = path;
}

void DownloadHolds::setServedLog(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_servedLog = path;
}

int DownloadHolds::waiting(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(serverPath);
    return found == m_waiting.end() ? 0 : found->second;
}

int DownloadHolds::served(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_served.find(serverPath);
    return found == m_served.end() ? 0 : found->second;
}

// Expects lock to be held and returns with it held again, but lets go of it while the control file
// is read. The model may change meanwhile, so the answer can already be out of date.
bool DownloadHolds::heldNow(const std::string& serverPath, std::unique_lock<std::mutex>& lock) {
    if (m_held.count(serverPath))
        return true;
    const std::string file = m_controlFile;
    lock.unlock();
    const bool listed = listedIn(file, serverPath);
    lock.lock();
    return listed;
}

void DownloadHolds::waitWhileHeld(const std::string& serverPath) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto until = std::chrono::steady_clock::now() + HOLD_LIMIT;
    ++m_waiting[serverPath];
    // A release wakes the wait at once; an edit of the control file sends no signal and is noticed
    // on a later pass, about 50 ms apart. wait_for gives up the mutex while it sleeps, which lets
    // release get in.
    while (heldNow(serverPath, lock) && std::chrono::steady_clock::now() < until)
        m_changed.wait_for(lock, CONTROL_FILE_POLL);
    --m_waiting[serverPath];
}

void DownloadHolds::countServed(const std::string& serverPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_served[serverPath];
    // Written under the mutex so that lines of concurrent downloads do not mix; the temporary
    // stream closes, and so flushes, before the lock goes.
    if (!m_servedLog.empty())
        std::ofstream(m_servedLog, std::ios::app) << serverPath << "\n";
}

std::shared_ptr<DownloadHolds> downloadHolds(TestServer& server) { return serverModel<DownloadHolds>(server); }

void installDownloadHoldRoutes(TestServer& server) {
    std::shared_ptr<DownloadHolds> holds = downloadHolds(server);
    const Handler serve = server.handlerFor("/core/downloadfile");
    if (!serve)
        return;
    server.route("/core/downloadfile", [holds, serve](TestServer& s, const Request& request, Response& response) {
        const std::string path = downloadServerPath(request.param("filepath"), request.param("filename"));
        // Without a session the request is not held and goes straight to the wrapped route.
        if (!request.user.empty())
            holds->waitWhileHeld(path);
        serve(s, request, response);
        if (response.status == 200)
            holds->countServed(path);
    });
}

} // namespace testsrv
