/*
 * Keeps the engine's state in fields that a test can set or read, and notes calls as text in the
 * order they arrive. Starting and stopping only flip the running flag. The mutex covers the list
 * of calls, not the answer fields.
 */
#include "FakeDesktopEngine.h"

#include <algorithm>
#include <stdexcept>

FakeDesktopEngine::FakeDesktopEngine() : m_folder("fake-engine") {
    // Gives a window that reads the first settings record something to find before a test has
    // stored any.
    settings.push_back(std::make_shared<RecordMap>());
    m_syncDB = std::make_shared<Orvane::Sync::FSSyncDB>();
    if (!m_syncDB->openDB(m_folder.file("syncclient.db"), ""))
        throw std::runtime_error("cannot open syncclient.db");
    m_offlineDB = std::make_shared<Orvane::Sync::FOOfflineDB>();
    if (!m_offlineDB->openDB(m_folder.file("offline.db"), ""))
        throw std::runtime_error("cannot open offline.db");
}

FakeDesktopEngine::~FakeDesktopEngine() {
    // Both databases are let go before m_folder is destroyed, so their files are no longer held by
    // this object.
    m_offlineDB.reset();
    m_syncDB.reset();
}

void FakeDesktopEngine::record(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
}

std::vector<std::string> FakeDesktopEngine::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeDesktopEngine::clearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool FakeDesktopEngine::called(const std::string& call) const {
    // Works on the copy from calls(), which takes the lock itself; locking here as well would
    // block, since std::mutex is not recursive.
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
}

RecordList FakeDesktopEngine::getSettings() {
    record("getSettings");
    // A copy, as the engine hands out.
    RecordList copy;
    // Each record is cloned, so a window that edits its copy changes nothing until it calls
    // setSettings or storeSettings.
    for (const auto& r : settings)
        copy.push_back(std::make_shared<RecordMap>(*r));
    return copy;
}

void FakeDesktopEngine::setSettings(RecordList& s) {
    record("setSettings");
    settings = s;
}

void FakeDesktopEngine::storeSettings(RecordList& s) {
    record("storeSettings");
    settings = s;
}

bool FakeDesktopEngine::startSignedIn() {
    record("startSignedIn");
    // A refused sign-in leaves running as it was.
    if (!updateServerStatusResult)
        return false;
    running = true;
    return true;
}

bool FakeDesktopEngine::updateServerStatus(bool applyServerValues) {
    record(std::string("updateServerStatus:") + (applyServerValues ? "true" : "false"));
    return updateServerStatusResult;
}

bool FakeDesktopEngine::startup(bool withRMC) {
    record(std::string("startup:") + (withRMC ? "true" : "false"));
    running = true;
    return true;
}

bool FakeDesktopEngine::shutdown(bool withRMC) {
    record(std::string("shutdown:") + (withRMC ? "true" : "false"));
    running = false;
    return true;
}

void FakeDesktopEngine::shutdownAll(bool withRMC) {
    record(std::string("shutdownAll:") + (withRMC ? "true" : "false"));
    running = false;
}

void FakeDesktopEngine::confirmDelete(bool approved, int count) {
    // Approving three deletions is noted as "confirmDelete:true,3".
    record(std::string("confirmDelete:") + (approved ? "true" : "false") + "," + std::to_string(count));
}
