// The modal dialog in which the user picks one server folder. The tree is
// filled one level at a time, on a node's first expansion, through a
// connection the dialog opens for itself; the mode text decides which
// folders are offered and which may be chosen ("SYNCABLE" for selective
// sync, "NETWORKSHARE" for a network folder job).
#pragma once

#include "FSEvents.h"
#include "RecordList.h"

#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <memory>
#include <string>

namespace Cirvault {
class CVConnector;
}

class wxButton;

// One node of the selector's tree; owned by the tree.
class MyTreeItemData : public wxTreeItemData {
public:
    MyTreeItemData(const std::string& path, bool selectable) : nodePath(path), selectable(selectable) {}
    std::string nodePath;
    bool childrenLoaded = false;
    bool selectable;
};

class WxRemoteFolderSelector : public wxDialog {
public:
    enum { ID_SELECT = 21000, ID_TREE = 21404 };

    WxRemoteFolderSelector();
    WxRemoteFolderSelector(const std::string& mode, wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style);
    ~WxRemoteFolderSelector() override;

    // Builds the window and signs in; lists the top level when signed in.
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);

    std::string getSelectedPath() const { return m_selectedPath; }
    bool getRealtimeSyncEnabled() const { return m_realtimeSyncEnabled; }
    wxTreeCtrl* tree() const { return m_tree; }
    wxButton* selectButton() const { return m_selectButton; }

    void OnSelectButton(wxCommandEvent& event);
    void OnTreeExpanding(wxTreeEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);

    // Where the selector posts engine-to-desktop events; the desktop's
    // uiPostEvent unless a test records them.
    using EventPoster = void (*)(Orvane::Sync::uiEventType, const std::string&, int, bool);
    static void setEventPoster(EventPoster poster);

private:
    void CreateControls();
    void signIn();
    void UpdateMyControls(const wxTreeItemId& parent, const std::string& path);

    std::shared_ptr<Cirvault::CVConnector> m_connector;
    std::string m_selectedPath;
    wxButton* m_selectButton = nullptr;
    wxTreeCtrl* m_tree = nullptr;
    std::string m_mode;
    bool m_realtimeSyncEnabled = false;

    wxDECLARE_DYNAMIC_CLASS(WxRemoteFolderSelector);
    wxDECLARE_EVENT_TABLE();
};
