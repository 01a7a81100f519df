// The properties window of one server item (file or folder), opened by the
// hub for each properties request: a notebook with a "Details" page (name,
// size, date, a picture for the kind of file, the signed-in user's
// permissions and the version history, whose edit button opens the
// versions window) and a "Metadata" page. It talks to the server over a
// connection of its own, on the window thread, with blocking requests.
#pragma once

#include "RecordList.h"
#include "attributeParams.h"

#include <Poco/Net/HTTPCookie.h>

#include <wx/dialog.h>
#include <wx/notebook.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Cirvault {
class CVConnector;
}

class wxBoxSizer;
class wxBitmapButton;
class wxCalendarEvent;
class wxCollapsiblePaneEvent;
class wxHyperlinkEvent;
class wxInitDialogEvent;
class wxSizer;
class wxPanel;
class wxScrolledWindow;
class wxStaticBitmap;
class wxStaticText;
class wxWindow;

class PropertiesDialog : public wxDialog {
public:
    // Fixed ids of the details page's controls that are filled after
    // construction.
    enum {
        ID_DETAILS_SCROLLED = 1000,
        ID_LARGE_ICON = 20003,
        ID_READ_PERMITTED = 20004,
        ID_READ_DISABLED = 20005,
        ID_WRITE_PERMITTED = 20006,
        ID_WRITE_DISABLED = 20007,
        ID_SHARE_PERMITTED = 20008,
        ID_SHARE_DISABLED = 20009,
        ID_SYNC_PERMITTED = 20010,
        ID_SYNC_DISABLED = 20011,
        ID_EMAIL_PERMITTED = 20012,
        ID_EMAIL_DISABLED = 20013,
        ID_NAME_TEXT = 20014,
        ID_DATE_TEXT = 20015,
        ID_NAME_ICON = 20016,
        ID_CALENDAR_ICON = 20017,
        ID_NAME_LABEL = 20019,
        ID_NOTEBOOK = 20020,
        ID_SIZE_TEXT = 20021,
        ID_VERSIONS_BUTTON = 20022,
        // The metadata page's own.
        ID_METADATA_SCROLLED = 100,
        ID_METADATA_ADD = 20001,
        ID_METADATA_CHOICE = 20002,
        ID_METADATA_EMPTY = 20018,
    };

    // Builds the window and signs in on a connection of its own. When the
    // connection fails it says "Connection to server failed" and the window
    // stays empty (built() is false). The cookie list plays no part.
    PropertiesDialog(std::string path, RecordList settings, std::string productName,
                     std::vector<Poco::Net::HTTPCookie> cookies);
    ~PropertiesDialog() override;

    // Fills both pages from the server; does nothing on an empty window.
    // Always true.
    bool Display();
    // Name, size, date, picture and permissions of the details page.
    void PopulateDetailsPage();

    // The metadata page (PropertiesDialogMetadata.cpp). Re-lays out the page.
    void OnRefreshMetadataPage();
    // Appends the pane of a set record, with one row group per attribute;
    // the flag plays no part.
    void AddMetadataControls(RecordPtr set, bool added);
    // The attributes of a set record, in attribute-number order.
    std::vector<attributeParams> PopulateAttributeList(RecordPtr set);
    // Fills the set choice from the sets the server offers for the item.
    void PopulateMDDropdown();

    const std::string& serverPath() const { return m_path; }
    const std::string& appName() const { return m_productName; }
    // Whether construction went past the connection: the pages exist.
    bool built() const { return m_built; }
    // The picture file a bitmap of this window shows, by the bitmap's id or
    // window ("" when none was set).
    std::string pictureOf(const wxWindow* bitmap) const;
    std::string pictureOf(int id) const;
    // The version history's lines: picture file and text, in list order.
    std::vector<std::pair<std::string, std::string>> historyLines() const;

private:
    void OnNotebookPageChanged(wxNotebookEvent& event);
    void OnVersionSelected(wxCommandEvent& event);
    void OnInitDialog(wxInitDialogEvent& event);
    void OnAddMetadataControls(wxCommandEvent& event);
    void OnRemoveMetadataControls(wxHyperlinkEvent& event);
    void OnSaveAttributeValues(wxCommandEvent& event);
    void OnMetaDataControlExpand(wxCollapsiblePaneEvent& event);
    void OnCalendarDateChanged(wxCalendarEvent& event);

    // The metadata page's helpers (PropertiesDialogMetadata.cpp).
    void fillAttachedSets();
    void addAttributeRow(wxWindow* body, wxSizer* bodySizer, const attributeParams& attribute, bool editable);
    void showNoMetadataLabel();
    void setNoMetadataAvailable();
    void scrollMetadataTo(int pixelY);

    void createDetailsPage(wxWindow* notebook);
    void createVersionHistory(wxWindow* parent, wxBoxSizer* content);
    void createMetadataPage(wxWindow* notebook);
    wxStaticBitmap* picture(wxWindow* parent, int id, const std::string& file, int size);
    void setPicture(wxStaticBitmap* bitmap, const std::string& file);
    // The control of this window with that id, of that type; null when the
    // window has none (an empty window has no controls at all).
    template <typename T>
    T* control(int id) const;
    void showPermissions(const RecordMap& access);
    void relayoutDetails();

    std::string m_path;
    RecordList m_settings;
    std::string m_productName;
    std::shared_ptr<Cirvault::CVConnector> m_connection;
    bool m_built = false;
    int m_nextControlId = 10000;

    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_detailsPageSizer = nullptr;
    wxBoxSizer* m_detailsContentSizer = nullptr;
    wxScrolledWindow* m_detailsScrolled = nullptr;
    wxBoxSizer* m_metadataPageSizer = nullptr;
    wxBoxSizer* m_metadataContentSizer = nullptr;
    wxScrolledWindow* m_metadataScrolled = nullptr;

    // The name-line picture and the version history's controls are held
    // here: the history's pictures carry no fixed id.
    wxStaticBitmap* m_nameIcon = nullptr;
    std::vector<std::pair<wxStaticBitmap*, wxStaticText*>> m_historyLines;
    std::map<const wxWindow*, std::string> m_pictures;

    wxDECLARE_EVENT_TABLE();
};

// Gives the window and every window inside it the colour, except push
// buttons, which keep their own (the walk does not go into them).
void SetBackgroundColourIncludingAllChildren(wxWindow* window, const wxColour& colour);
