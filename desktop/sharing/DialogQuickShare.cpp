/*
 * Creates a share for a server path and presents its link with buttons to copy it, remove the
 * share or go to the advanced window. Show drives it: connect, look the path up, then either pass
 * the request to the delegate or create the share, record its path and id and call updateView. The
 * button handlers work later from that recorded state and the link's URL, so they depend on a Show
 * that got that far. Closing, removing and going to the advanced window hide the dialog, and it
 * can be shown again for another path.
 */
#include "DialogQuickShare.h"

#include "DesktopLogs.h"
#include "DialogPlacement.h"
#include "WindowText.h"

#include "ShareText.h"
#include "DesktopNotice.h"
#include "SharingController.h"
#include "UtilPath.h"

#include <Poco/Logger.h>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

namespace {

// The link and the copy button share this id; the event table keeps them apart by event type,
// EVT_HYPERLINK for one and EVT_BUTTON for the other.
const int ID_LINK_AND_COPY = 10096;
const int ID_QUICK_REMOVE_SHARE = 10093;
const int ID_ADVANCED = 10094;

const std::string ADVANCED_SHOW = "advanced show";
const wxString BOX_CAPTION = "Cirvault Share";

using Orvane::Sync::shareLog;

void errorBox(const wxString& text, const wxString& caption) {
    wxMessageBox(text, caption, wxOK | wxICON_ERROR | wxCENTRE, nullptr);
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(DialogQuickShare, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(DialogQuickShare, wxDialog)
    EVT_BUTTON(ID_ADVANCED, DialogQuickShare::OnAdvancedButtonClick)
    EVT_BUTTON(ID_QUICK_REMOVE_SHARE, DialogQuickShare::OnRemoveShareButtonClick)
    EVT_BUTTON(wxID_CLOSE, DialogQuickShare::OnClose)
    EVT_BUTTON(ID_LINK_AND_COPY, DialogQuickShare::OnCopyUrlButton)
    EVT_HYPERLINK(ID_LINK_AND_COPY, DialogQuickShare::OnLinkClicked)
wxEND_EVENT_TABLE()
// clang-format on

DialogQuickShare::DialogQuickShare() { Init(); }

// The delegate parameter has been moved from by the time the body runs, so Create is given
// m_delegate.
DialogQuickShare::DialogQuickShare(SharingController* controller, EventDelegate delegate, int advancedEvent,
                                   wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long)
    : m_controller(controller), m_eventNumber(advancedEvent), m_delegate(std::move(delegate)) {
    Init();
    // A title bar with the window's title and a close box.
    Create(parent, m_delegate, m_eventNumber, id, caption, pos, size,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP | wxMINIMIZE_BOX);
}

// The controller belongs to the application and is not touched here.
DialogQuickShare::~DialogQuickShare() = default;

// The delegate and event number are ignored here; only the long constructor stores them and the
// controller. After default construction plus Create, m_controller and m_delegate stay empty,
// which is why they are tested before use.
bool DialogQuickShare::Create(wxWindow* parent, EventDelegate, int, wxWindowID id, const wxString& caption,
                              const wxPoint& pos, const wxSize& size, long style) {
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    cancelOnEscape(this);
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void DialogQuickShare::Init() {}

// The toolkit's layout runs only when layOutAtLeastMinimum returns false.
bool DialogQuickShare::Layout() { return layOutAtLeastMinimum(this) || wxDialog::Layout(); }

void DialogQuickShare::CreateControls() {
    SetBackgroundColour(wxColour(255, 255, 255));
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);

    main->Add(new wxBoxSizer(wxHORIZONTAL), 0, wxALL, 5);

    auto* linkRow = new wxBoxSizer(wxHORIZONTAL);
    main->Add(linkRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_link = new wxGenericHyperlinkCtrl(this, ID_LINK_AND_COPY, "null", "null", wxDefaultPosition, wxDefaultSize,
                                 wxHL_DEFAULT_STYLE);
    const wxColour blue("#0000FF");
    // One colour for all three states, so the link looks the same when hovered or already
    // followed.
    m_link->SetNormalColour(blue);
    m_link->SetHoverColour(blue);
    m_link->SetVisitedColour(blue);
    m_link->SetFont(wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    linkRow->Add(m_link, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_copyButton = new wxButton(this, ID_LINK_AND_COPY, "Copy URL");
    linkRow->Add(m_copyButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    main->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    const wxColour grey(225, 225, 225);
    auto* close = new wxButton(this, wxID_CLOSE, wxGetTranslation("&Close"), wxDefaultPosition, wxDefaultSize,
                               wxBORDER_THEME);
    close->SetBackgroundColour(grey);
    buttonRow->Add(close, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* remove = new wxButton(this, ID_QUICK_REMOVE_SHARE, wxGetTranslation("Remove share"), wxDefaultPosition,
                                wxDefaultSize, wxBORDER_SIMPLE);
    remove->SetBackgroundColour(grey);
    buttonRow->Add(remove, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* advanced = new wxButton(this, ID_ADVANCED, wxGetTranslation("Advanced"), wxDefaultPosition, wxDefaultSize,
                                  wxBORDER_STATIC);
    advanced->SetBackgroundColour(grey);
    buttonRow->Add(advanced, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

// Nothing on display changes until quickshare has succeeded: m_path and m_shareId are set after
// it, so every earlier return leaves the window and its recorded share as they were.
void DialogQuickShare::Show(std::string path, const RecordList& settings, std::string productName,
                            std::vector<Poco::Net::HTTPCookie> cookies) {
    const std::string method = "Show";
    shareLog().debug(method + "for path " + path);
    if (!m_controller)
        return;
    if (!m_controller->initializeConnection(settings, productName, cookies)) {
        shareLog().error(method + "Failed to initialize connection.");
        errorBox("Failed to initialize connection", BOX_CAPTION);
        return;
    }
    if (!m_controller->getConnector()) {
        shareLog().error(method + "shareController->getConnector() failed.");
        return;
    }
    // A false result ends the attempt without a message. Otherwise the id gives the answer:
    // NOT_FOUND means the path has no share yet and one is created below; another id means it is
    // already shared.
    if (!m_controller->getShareForPath(path))
        return;
    if (m_controller->getShareId() != ShareText::NOT_FOUND) {
        if (m_delegate)
            m_delegate(m_eventNumber, ADVANCED_SHOW, 0);
        return;
    }
    std::string error;
    if (!m_controller->quickshare(path, error)) {
        shareLog().error(method + "Quickshare failed." + path + "Error message: " + error);
        errorBox("Server rejected share request : " + fromUtf8(error), BOX_CAPTION);
        return;
    }
    m_path = path;
    m_shareId = m_controller->getShareId();
    updateView();
    // Sized for the link first, then placed in the middle of the screen.
    presentUnparented(this);
}

void DialogQuickShare::updateView() {
    SetTitle("Share link for: " + fromUtf8(m_path));
    if (m_controller) {
        m_controller->setLocalPath(m_path);
        const wxString url = fromUtf8(m_controller->getShareURL());
        m_link->SetLabel(url);
        m_link->SetURL(url);
    }
    // The window follows the link's length, shorter or longer.
    m_link->InvalidateBestSize();
    InvalidateBestSize();
    // SetInitialSize leaves its size behind as the minimum, so after a long link the old minimum
    // would keep the window wide for a short one; it is cleared before measuring again.
    SetMinSize(wxDefaultSize);
    SetInitialSize(GetBestSize());
    Layout();
}

void DialogQuickShare::OnCopyUrlButton(wxCommandEvent&) {
    const std::string method = "OnCopyUrlButton";
    shareLog().debug(method);
    // Taken from the control, so the copied text is the URL on display even if the controller has
    // moved to another share.
    const std::string url = toUtf8(m_link->GetURL());
    if (url.empty())
        return;
    // The application's clipboard stays alive for the whole run, so the text
    // stays pasteable after this handler has returned.
    wxClipboard* clipboard = wxTheClipboard;
    if (!clipboard->Open()) {
        shareLog().error(method + " Clipboard failed to open.");
        errorBox("The clipboard copy failed", "Error");
        return;
    }
    // The clipboard may be changed only between Open and Close. SetData takes ownership of the
    // data object, so it is not deleted here, and Flush asks the system to keep the text after the
    // program ends.
    clipboard->Clear();
    clipboard->SetData(new wxTextDataObject(fromUtf8(url)));
    clipboard->Flush();
    clipboard->Close();
    showDesktopNotice("Success", "URL copied to Clipboard");
}

void DialogQuickShare::OnRemoveShareButtonClick(wxCommandEvent&) {
    const std::string method = "OnRemoveShareButtonClick";
    shareLog().debug(method + "Remove share for path " + m_path);
    if (!m_controller)
        return;
    // Another window may have made another share current since this one was
    // shown: act on the share shown here, and only while it still exists.
    if (!m_controller->selectShare(m_shareId)) {
        shareLog().error(method + "Share " + m_shareId + " no longer exists.");
        errorBox("This share no longer exists.", "Error");
        return;
    }
    // removeShare takes no id and acts on the share just selected. On success the window is only
    // hidden; on failure it stays up and the error goes to the log.
    if (m_controller->removeShare()) {
        wxDialog::Show(false);
        return;
    }
    shareLog().error(method + "Error removing share.");
}

void DialogQuickShare::OnAdvancedButtonClick(wxCommandEvent&) {
    wxDialog::Show(false);
    if (m_delegate)
        m_delegate(m_eventNumber, ADVANCED_SHOW, 0);
}

// Hides without destroying; path, id and link stay as they are until the next Show that creates a
// share.
void DialogQuickShare::OnClose(wxCommandEvent&) { wxDialog::Show(false); }

// The event is not skipped, so the toolkit does not open the link itself and a URL refused here
// stays unopened.
void DialogQuickShare::OnLinkClicked(wxHyperlinkEvent& event) {
    const std::string url = toUtf8(event.GetURL());
    if (!ShareText::isWebLink(url)) {
        shareLog().error("OnLinkClicked" + std::string("Not opening a link that is not http or https: ") + url);
        return;
    }
    Orvane::Util::launchDefaultBrowser(url);
}

bool DialogQuickShare::ShowToolTips() { return true; }

wxBitmap DialogQuickShare::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon DialogQuickShare::GetIconResource(const wxString&) { return wxNullIcon; }
