// What the settings windows' sources share: a message box with translated
// texts, the engine's databases and the time a time picker shows.
#pragma once

#include "DesktopEngine.h"
#include "ScheduleStrings.h"
#include "WxSyncApp.h"

#include <wx/msgdlg.h>
#include <wx/timectrl.h>

#include <string>

// A message box of the translations of text and caption; the button chosen.
inline int box(const std::string& text, const std::string& caption, long style) {
    return wxMessageBox(WxSyncApp::translate(text), WxSyncApp::translate(caption), style);
}

// The engine's offline-job database; null without an engine.
inline Orvane::Sync::FOOfflineDBPtr offlineDatabase() {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    return engine != nullptr ? engine->offlineDB() : nullptr;
}

inline Orvane::Sync::ScheduleTime pickerTime(const wxTimePickerCtrl* picker) {
    Orvane::Sync::ScheduleTime t;
    picker->GetTime(&t.hour, &t.minute, &t.second);
    return t;
}
