// The toolkit event types of the engine events the hub handles, one per
// handled engine number, allocated by the toolkit when the program starts.
// The engine numbers are looked up through the number table
// (EngineEventTable.h) and never used as toolkit types themselves.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(HUB_CREATE_PROGRESS_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_UPDATE_PROGRESS_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_PULSE_PROGRESS_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_CLOSE_PROGRESS_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_NOTIFICATION, wxThreadEvent);
wxDECLARE_EVENT(HUB_COPY_CLIPBOARD, wxThreadEvent);
wxDECLARE_EVENT(HUB_DEL_CONFIRM, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_2FA_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_AUTHCODE_TIMEOUT_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_FILEBROWSER, wxThreadEvent);
wxDECLARE_EVENT(HUB_START_RT, wxThreadEvent);
wxDECLARE_EVENT(HUB_UPDATE_RT, wxThreadEvent);
wxDECLARE_EVENT(HUB_PULSE_RT, wxThreadEvent);
wxDECLARE_EVENT(HUB_STOP_RT, wxThreadEvent);
wxDECLARE_EVENT(HUB_START_TRANSIT, wxThreadEvent);
wxDECLARE_EVENT(HUB_STOP_TRANSIT, wxThreadEvent);
wxDECLARE_EVENT(HUB_REFRESH_STATS, wxThreadEvent);
wxDECLARE_EVENT(HUB_SETTINGS_CHANGED, wxThreadEvent);
wxDECLARE_EVENT(HUB_RESOLVE_CONFLICT_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_QUICKSHARE_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_SHARING_ADVANCED_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_MAIN_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_CVPROPERTIES_DIALOG, wxThreadEvent);
wxDECLARE_EVENT(HUB_HANDLE_SSO_COOKIE, wxThreadEvent);
wxDECLARE_EVENT(HUB_SHOW_NOTIFICATION_RECENTLOGSWINDOW, wxThreadEvent);

// The toolkit type of an engine event number; null for a number the hub
// does not handle.
const wxEventTypeTag<wxThreadEvent>* hubEventType(int engineNumber);
