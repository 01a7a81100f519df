// Completing a sign-in started in the account window: the connection, the
// second factor, the checks of the server and the account, the account
// pictures, and the single-sign-on cookie the companion hands over (engine
// event 24).
#include "WxSettingsDialog.h"

#include "AccountPictures.h"
#include "BusyNotice.h"
#include "CVConnector.h"
#include "CVDefs.h"
#include "CloudBrowser.h"
#include "DesktopEngine.h"
#include "FSAppRunner.h"
#include "FSCustom.h"
#include "FSEvents.h"
#include "SignInMessages.h"
#include "UtilText.h"
#include "WxSyncApp.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <wx/checkbox.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <exception>
#include <memory>

using Orvane::Sync::connectFailurePrefix;

namespace {

const std::string SERVER_KIND = "ORVANE_CLOUD";
const std::string DEFAULT_NETWORK_FOLDER_NAME = "Network Folders";
const std::string DEFAULT_TEAM_FOLDER_NAME = "Team Folders";

std::string trs(const std::string& key) { return wxGetApp().getTranslationString(key); }

// A busy notice over the window while server requests run off the window
// thread; gone before any box follows. The slot names it while it lives.
std::unique_ptr<BusyNotice> busyNotice(wxWindow* parent, const std::string& key, BusyNotice** slot = nullptr) {
    return std::make_unique<BusyNotice>(parent, tr(key), slot);
}

// The record list with copies of its records, for a request that may be
// abandoned: it then never writes to the caller's records.
RecordList copyOfSettings(const RecordList& settings) {
    RecordList copy;
    for (const RecordPtr& record : settings)
        copy.push_back(record ? std::make_shared<RecordMap>(*record) : RecordPtr());
    return copy;
}

// A folder name the server sends for a folder inside the sync folder: taken
// when it names one folder, else the default stays.
std::string serverFolderName(const RecordMap& status, const std::string& key, const std::string& fallback) {
    const std::string name = status.get(key);
    if (name.empty())
        return fallback;
    if (!Orvane::Sync::isSingleFolderName(name)) {
        Poco::Logger::get("Sync").error("handleLogin: the server's " + key + " is not a folder name: " + name);
        return fallback;
    }
    return name;
}

// Scales the picture file to the size that fit gives for its size; a file
// that cannot be read or written is logged.
template <class Fit>
void resizePicture(const std::string& path, Fit fit) {
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) || !image.IsOk()) {
        Poco::Logger::root().error("downloadLoginImage: Failed to resize image  " + path);
        return;
    }
    const Orvane::Sync::PictureSize now{image.GetWidth(), image.GetHeight()};
    const Orvane::Sync::PictureSize wanted = fit(now);
    if (wanted == now)
        return;
    image.Rescale(wanted.width, wanted.height, wxIMAGE_QUALITY_HIGH);
    if (!image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
        Poco::Logger::root().error("downloadLoginImage: Failed to resize image  " + path);
}

} // namespace

void WxSettingsDialog::showConnectFailure(std::string error) {
    wxMessageBox(wxString::FromUTF8(Orvane::Sync::failureBoxText(error)), tr("Failed To Connect"),
                 wxOK | wxICON_ERROR);
    SetFocus();
    Raise();
    if (!IsShown())
        Show();
}

void WxSettingsDialog::signInCancelled() {
    Poco::Logger::root().information("connectToServer: the sign-in was cancelled; nothing is stored");
    if (m_destroyAfterSignIn) {
        // The program exits: the window goes now that the sign-in is over.
        Destroy();
        return;
    }
    SetFocus();
    Raise();
    if (!IsShown())
        Show();
}

void WxSettingsDialog::connectToServer(bool proceed, std::string ssoCookie, RecordList& settings) {
    Poco::Logger& log = Poco::Logger::root();
    std::string error;
    if (!proceed || settings.empty() || !settings[0]) {
        showConnectFailure(error);
        return;
    }
    RecordMap& record = *settings[0];
    const std::string profile = record.get(Cirvault::PROFILE_KEY);
    // A single-sign-on sign-in always runs with the cookie just handed over,
    // never with one stored earlier.
    const bool sso = record.get(Cirvault::LOGINMODE_KEY) == Orvane::Sync::loginModeValue(Orvane::Sync::LoginMode::SingleSignOn);
    std::unique_ptr<BusyNotice> busy = busyNotice(this, "Checking connection, Please wait...", &m_signInNotice);
    if (sso)
        record.set(Cirvault::SSO_COOKIE_KEY, ssoCookie);

    bool signedIn = false;
    bool cancelled = false;
    std::shared_ptr<Cirvault::CVConnector> connection;
    try {
        // The attempt works on a copy of the record: after a cancel it ends
        // on its own and nothing of it reaches the caller's record.
        struct Attempt {
            RecordList settings;
            std::shared_ptr<Cirvault::CVConnector> connection;
            bool stands = false;
            bool rmcRefused = false;
        };
        auto attempt = std::make_shared<Attempt>();
        attempt->settings = copyOfSettings(settings);
        cancelled = !busy->run([attempt, sso] {
            bool ok = false;
            attempt->connection = initializeConnectionToServer(attempt->settings, ok, false);
            attempt->stands = attempt->connection && ok;
            if (attempt->stands && sso && !attempt->connection->registerRMCClient()) {
                attempt->rmcRefused = true;
                attempt->stands = false;
            }
        });
        connection = attempt->connection;
        const bool stands = !cancelled && attempt->stands;
        if (!cancelled && attempt->rmcRefused) {
            log.error("Failed to register client for RMC management");
            record.set(Cirvault::SSO_COOKIE_KEY, "");
        }
        if (cancelled) {
            // Abandoned by the user: it ends below, without a box.
        } else if (stands) {
            signedIn = handleLogin(connection, settings, profile, error);
            cancelled = busy->cancelled();
            busy.reset();
        } else if (connection && connection->is2FARequired()) {
            Hide();
            busy.reset();
            for (;;) {
                const std::string code = get2FACode();
                if (code.empty()) {
                    error = connectFailurePrefix(" No Security Code Entered");
                    break;
                }
                busy = busyNotice(this, "Checking connection, Please wait...", &m_signInNotice);
                auto accepted = std::make_shared<bool>(false);
                if (!busy->run([connection, code, accepted] { *accepted = connection->do2FAVerification(code); })) {
                    cancelled = true;
                    break;
                }
                if (*accepted) {
                    signedIn = handleLogin(connection, settings, profile, error);
                    cancelled = busy->cancelled();
                    busy.reset();
                    break;
                }
                busy.reset();
                wxMessageBox(tr("Please re-enter the security code"), tr("Incorrect Security Code"),
                             wxOK | wxICON_ERROR);
            }
        } else if (connection && connection->isDevAuthInvalidCode()) {
            busy.reset();
            error = "Incorrect Device Code. Please repeat login with the correct Device Authentication Code";
        } else if (connection && connection->isDevAuthSessionTimeout()) {
            Hide();
            busy.reset();
            Orvane::Sync::uiPostEvent(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, std::string(), 0, false);
            return;
        } else if (connection && connection->isBadLogin()) {
            busy.reset();
            error = Orvane::Sync::refusedSignInText(connection->getLastError());
        } else {
            busy.reset();
            error = Orvane::Sync::connectFailureText(connection ? connection->getLastError() : std::string());
        }
    } catch (const std::exception& e) {
        busy.reset();
        log.error(std::string("connectToServer: ") + e.what());
        signedIn = false;
        error = Orvane::Sync::connectFailureText(e.what());
    }
    busy.reset();
    if (cancelled) {
        signInCancelled();
        return;
    }
    if (!signedIn) {
        showConnectFailure(error);
        return;
    }
    Hide();
    WxSyncApp& app = wxGetApp();
    Orvane::Sync::DesktopEngine* engine = app.engine();
    if (engine == nullptr)
        return;
    // Rejected stored credentials no longer end the program as a failed
    // start-up: the user has signed in.
    app.signInSucceeded();
    // The sync starts as at a start with stored credentials: the server
    // status applied first, so that the workers begin with the team folder
    // account and the folder names the server gives for this account.
    Orvane::Sync::storeAndStartSignedIn(*engine, settings);
    downloadLoginImage();
    // The browser of the previous sign-in goes; the next opening builds one
    // for this account. Destroy, not delete: its queued events stay safe.
    if (app.m_cloudBrowser) {
        app.m_cloudBrowser->Destroy();
        app.m_cloudBrowser = nullptr;
    }
    Orvane::Sync::uiPostEvent(Orvane::Sync::SETTINGS_CHANGED, std::string(), 0, false);
}

bool WxSettingsDialog::handleLogin(std::shared_ptr<Cirvault::CVConnector> connection, RecordList& settings,
                                   const std::string& profile, std::string& error) {
    // The server requests run under the sign-in's busy notice (a notice of
    // their own when there is none); a cancel ends the check with false and
    // no text, the notice telling the caller.
    std::unique_ptr<BusyNotice> ownNotice;
    BusyNotice* notice = m_signInNotice;
    if (notice == nullptr) {
        ownNotice = busyNotice(this, "Checking connection, Please wait...", &m_signInNotice);
        notice = ownNotice.get();
    }
    auto statusList = std::make_shared<RecordList>();
    auto statusOk = std::make_shared<bool>(false);
    if (connection &&
        !notice->run([connection, statusList, statusOk] { *statusOk = connection->getServerStatus(*statusList, true); }))
        return false;
    if (!connection || !*statusOk) {
        error = "Error getting server status!";
        return false;
    }
    if (statusList->empty() || !(*statusList)[0]) {
        error = "Empty Server status received!";
        return false;
    }
    const RecordMap& status = *(*statusList)[0];
    RecordMap& record = *settings[0];
    if (status.get("OS") != SERVER_KIND) {
        error = connectFailurePrefix(" Server. Not a valid Cloud Server.");
        return false;
    }
    record.set("os", status.get("OS"));

    if (profile.find('@') != std::string::npos) {
        // Signed in with an e-mail address: the account is the server's.
        const std::string current = status.get("currentprofile");
        if (current.empty()) {
            error = trs("Invalid username specified, Login with your email address failed!");
            return false;
        }
        record.set(Cirvault::PROFILE_KEY, current);
    }

    auto pluginSettings = std::make_shared<RecordList>(copyOfSettings(settings));
    auto pluginOk = std::make_shared<bool>(false);
    if (!notice->run([connection, pluginSettings, pluginOk] {
            *pluginOk = Orvane::Sync::checkForSyncPlugin(connection, *pluginSettings);
        }))
        return false;
    if (!*pluginOk) {
        error = connectFailurePrefix(" Server. Verify that the sync app is installed on the server");
        return false;
    }

    if (!status.has(Cirvault::RMC_LEVEL_KEY))
        return true;

    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return false;
    // Commands fetched are acknowledged on the server: once under way this
    // step is not abandoned, so that none is lost.
    auto commands = std::make_shared<RecordList>();
    auto fetched = std::make_shared<bool>(false);
    if (!notice->run([engine, connection, commands, fetched] { *fetched = engine->fetchRmcBatch(*connection, *commands); },
                     false))
        return false;
    if (!*fetched) {
        error = connection->getLastError();
        return false;
    }
    if (!engine->processRMC(*commands, error, connection->getServerURI()))
        return false;

    record.set(Cirvault::DISABLE_MYFILES_KEY, status.get(Cirvault::DISABLE_MYFILES_KEY, "0"));
    record.set(Cirvault::NETWORKFOLDER_NAME_KEY,
               serverFolderName(status, Cirvault::NETWORKFOLDER_NAME_KEY, DEFAULT_NETWORK_FOLDER_NAME));
    record.set(Cirvault::TEAMFOLDER_NAME_KEY,
               serverFolderName(status, Cirvault::TEAMFOLDER_NAME_KEY, DEFAULT_TEAM_FOLDER_NAME));
    record.set(Cirvault::TEAMFOLDER_ACCOUNT_KEY, status.get(Cirvault::TEAMFOLDER_ACCOUNT_KEY));
    return true;
}

std::string WxSettingsDialog::get2FACode() {
    const wxString code =
        wxGetTextFromUser(tr("For additional security, you need to enter the security code sent to you"),
                          tr("Enter Security Code"), wxEmptyString, this, wxDefaultCoord, wxDefaultCoord, true);
    return code.utf8_string();
}

void WxSettingsDialog::downloadLoginImage() {
    wxLogNull quiet;
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    try {
        // The engine fetches both pictures over a connection of its own
        // (none after a failed profile picture); here they are sized.
        engine->downloadLoginImage();
        const std::string folder = engine->getDataDirectory() + "/";
        if (wxFileExists(wxString::FromUTF8(folder + "profile.png")))
            resizePicture(folder + "profile.png",
                          [](Orvane::Sync::PictureSize) { return Orvane::Sync::PROFILE_PICTURE_SIZE; });
        if (wxFileExists(wxString::FromUTF8(folder + "login.png")))
            resizePicture(folder + "login.png", &Orvane::Sync::fitLoginPicture);
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("downloadLoginImage Exception " + e.displayText());
    } catch (const std::exception&) {
        Poco::Logger::root().error("downloadLoginImage std::exception ");
    }
}

void WxSettingsDialog::OnSSOLogin(wxThreadEvent& event) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    // Only the cookie of the companion this window started is taken: any
    // other local program could otherwise switch the account.
    if (!m_ssoPending.active(Poco::Timestamp())) {
        m_ssoPending.end();
        log.error("OnSSOLogin: no single sign-on sign-in is waiting for a cookie; the cookie is dropped");
        return;
    }
    m_ssoPending.end();

    const std::string cookie = event.GetString().utf8_string();
    if (cookie.empty()) {
        log.error("SSO: cookie empty!");
        wxMessageBox("No cookies found", "Cookie error", wxOK);
    } else {
        log.information("SSO cookie found");
    }
    const Orvane::Sync::SSOCookieCheck check = Orvane::Sync::checkSSOCookie(cookie);
    bool proceed = true;
    if (!check.wellFormed || check.user.empty()) {
        wxMessageBox("No orvane data found in cookie", "Cookie error", wxOK);
        proceed = false;
    }

    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    auto* addressField = wxDynamicCast(FindWindow(20001), wxTextCtrl);
    const std::string address =
        Orvane::Util::trim(addressField ? addressField->GetValue().utf8_string() : std::string());
    RecordList settings = engine->getSettings();
    if (settings.empty() || !settings[0])
        settings = RecordList{std::make_shared<RecordMap>()};
    RecordMap& record = *settings[0];
    record.set(Cirvault::URL_KEY, address);
    record.set(Cirvault::PROFILE_KEY, check.user);
    record.set(Cirvault::LOGINMODE_KEY, Orvane::Sync::loginModeValue(Orvane::Sync::LoginMode::SingleSignOn));
    record.set(Cirvault::PASSWORD_KEY, "");
    record.set(Cirvault::SHA1_PASSWORD_KEY, "");
    auto* documentEdit = wxDynamicCast(FindWindow(17001), wxCheckBox);
    record.set("disablesync", documentEdit && documentEdit->IsChecked() ? "1" : "0");
    connectToServer(proceed, cookie, settings);
}
