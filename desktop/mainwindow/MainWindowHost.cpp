/*
 * Keeps the one host pointer in an atomic, without owning the host, so that setting and reading it
 * from different threads is no data race.
 */
#include "MainWindowHost.h"

#include "DesktopTranslations.h"

#include <atomic>

namespace {

std::atomic<MainWindowHost*> s_host{nullptr};

} // namespace

MainWindowHost* MainWindowHost::instance() { return s_host.load(); }

void MainWindowHost::setInstance(MainWindowHost* host) { s_host.store(host); }

wxString MainWindowHost::translate(const std::string& key) { return wxString::FromUTF8(desktopTranslate(key)); }

bool MainWindowHost::exiting() {
    // Read once, so that the null test and the call use the same host.
    MainWindowHost* host = instance();
    return host != nullptr && host->isExiting();
}
