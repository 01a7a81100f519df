// What the sources of the main window and the conflict dialog share: the
// engine they work on, the translation of a key, the toolkit's text of
// UTF-8 text, and the window ids that one page makes and another binds.
#pragma once

#include "DesktopEngine.h"
#include "MainWindowHost.h"

#include <wx/string.h>

#include <string>

// The host's engine; the process's engine without a host.
inline Orvane::Sync::DesktopEngine* hostEngine() {
    MainWindowHost* app = MainWindowHost::instance();
    return app ? app->engine() : Orvane::Sync::desktopEngine();
}

inline wxString tr(const std::string& key) { return MainWindowHost::translate(key); }

// The text up to its first NUL byte.
inline wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The progress page's "Clear" link (bound by the main window).
const int ID_CLEAR_LOG = 10017;
// The home page's "Open Website" link (bound by the help page).
const int ID_OPEN_WEBSITE = 10004;
