// Entry of the desktop program syncclient.
#include "WxSyncApp.h"

#include <wx/log.h>

#include <cstdlib>

wxIMPLEMENT_APP_NO_MAIN(WxSyncApp);

int main(int argc, char** argv) {
    // The tray and the session checks speak X11; another backend only when
    // the environment asks for it.
    setenv("GDK_BACKEND", "x11", 0);
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
