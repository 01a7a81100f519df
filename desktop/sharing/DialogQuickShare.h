// The quick share window: shares a server item in one step and shows the
// new share's link with "Copy URL", "&Close", "Remove share" and "Advanced".
// For an item that is already shared it does not show itself but asks the
// shell, through its delegate, for the advanced share window.
//
// One instance lives for the whole run, created hidden by the shell; it
// shares the application's one SharingController, which it does not own.
#pragma once

#include "RecordList.h"

#include <Poco/Net/HTTPCookie.h>

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
// After the hyperlink base it derives from.
#include <wx/generic/hyperlink.h>
#include <wx/icon.h>

#include <functional>
#include <string>
#include <vector>

class SharingController;
class wxButton;

class DialogQuickShare : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(DialogQuickShare);
    wxDECLARE_EVENT_TABLE();

public:
    // Called with (event number, text, value) to ask the shell for a window.
    using EventDelegate = std::function<void(int, std::string, int)>;

    DialogQuickShare();
    // The style argument is accepted and not used: the window has a fixed
    // style (stays on top, minimise box).
    DialogQuickShare(SharingController* controller, EventDelegate delegate, int advancedEvent, wxWindow* parent,
                     wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size, long style);
    ~DialogQuickShare() override;

    bool Create(wxWindow* parent, EventDelegate delegate, int advancedEvent, wxWindowID id, const wxString& caption,
                const wxPoint& pos, const wxSize& size, long style);
    void Init();
    void CreateControls();

    // Never squeezes the controls below their minimum (see
    // layOutAtLeastMinimum).
    bool Layout() override;

    using wxDialog::Show;
    // Connects the controller, looks the path up, and either creates a share
    // and shows its link or asks for the advanced share window.
    void Show(std::string path, const RecordList& settings, std::string productName,
              std::vector<Poco::Net::HTTPCookie> cookies);
    // Title, link and size from the controller's current share.
    void updateView();

    void OnAdvancedButtonClick(wxCommandEvent& event);
    void OnRemoveShareButtonClick(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnCopyUrlButton(wxCommandEvent& event);
    // Opens the link in the browser when it is an http:// or https:// one.
    void OnLinkClicked(wxHyperlinkEvent& event);

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The share on display: its server path and id.
    const std::string& shownPath() const { return m_path; }
    const std::string& shownShareId() const { return m_shareId; }
    wxGenericHyperlinkCtrl* linkControl() const { return m_link; }

private:
    SharingController* m_controller = nullptr;
    // Drawn by the toolkit itself, so that its colours and font hold on
    // every platform.
    wxGenericHyperlinkCtrl* m_link = nullptr;
    wxButton* m_copyButton = nullptr;
    std::string m_path;
    // The id of the share on display: every action acts on this share, even
    // when another window has made another share current meanwhile.
    std::string m_shareId;
    int m_eventNumber = 0;
    EventDelegate m_delegate;
};
