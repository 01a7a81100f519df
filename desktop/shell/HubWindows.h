// The windows that the application object and the engine-event hub open:
// the main window, the Sync Status window, the remote file browser, the
// quick and advanced share windows, the item properties window and the
// advanced settings dialog; the device-code, expired device session and
// proxy dialogs of the sign-in.
#pragma once

#include "CloudBrowser.h"
#include "DevAuthDialog.h"
#include "DevSessionTimeoutDialog.h"
#include "DialogAdvancedShare.h"
#include "DialogQuickShare.h"
#include "PropertiesDialog.h"
#include "ProxyDialog.h"
#include "SharingController.h"
#include "WxActivityStatus.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxMainDialog.h"
