// Entry of the desktop program syncclient.
#include "WxSyncApp.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(WxSyncApp);

int main(int argc, char** argv) {
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
