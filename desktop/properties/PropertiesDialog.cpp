/*
 * Builds the properties window of one server item and fills its details page. The constructor
 * connects first and creates controls only when that succeeds; the version history is requested
 * and filled at that point too, while the other values wait for Display. Display then adds the
 * attached sets, fills the details page and fills the set choice, in that order. Most controls are
 * found again by their fixed window id through control(), and m_built guards those lookups.
 * m_pictures remembers the file behind each picture, so a picture can be named after it has been
 * replaced.
 */
#include "PropertiesDialog.h"

#include "PropertiesLook.h"
#include "WindowText.h"

#include <algorithm>

#include "DialogPlacement.h"

#include "CVConnector.h"
#include "ItemPropertiesRules.h"
#include "PictureFile.h"
#include "VersionsDialog.h"

#include <Poco/Logger.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

using namespace Orvane::Sync;

namespace {

// An empty line between two groups of the details page.
void addSpacer(wxWindow* parent, wxSizer* sizer) {
    sizer->Add(new wxStaticText(parent, wxID_ANY, wxEmptyString), 0, wxALL, 5);
}

// One permission of the access record: the key, the ids of its two
// pictures and the tooltip stem ("Read" gives "Read permitted" and "Read not
// permitted").
struct Permission {
    // Looked up in the access record, where only the value "1" counts as permitted.
    const char* key;
    int permittedId;
    int disabledId;
    const char* permittedPicture;
    const char* disabledPicture;
    const char* label;
};

// The order here is the order on the page. The permission row is a grid of ten cells, two for each
// of the five entries, so another entry also needs a larger grid.
const Permission PERMISSIONS[] = {
    {"read", PropertiesDialog::ID_READ_PERMITTED, PropertiesDialog::ID_READ_DISABLED, "./readpermitted.png",
     "./read_disabled.png", "Read"},
    {"write", PropertiesDialog::ID_WRITE_PERMITTED, PropertiesDialog::ID_WRITE_DISABLED, "./writepermitted.png",
     "./write_disabled.png", "Write"},
    {"share", PropertiesDialog::ID_SHARE_PERMITTED, PropertiesDialog::ID_SHARE_DISABLED, "./sharepermitted.png",
     "./share_disabled.png", "Share"},
    {"sync", PropertiesDialog::ID_SYNC_PERMITTED, PropertiesDialog::ID_SYNC_DISABLED, "./syncpermitted.png",
     "./sync_disabled.png", "Sync"},
    {"emailnotifications", PropertiesDialog::ID_EMAIL_PERMITTED, PropertiesDialog::ID_EMAIL_DISABLED,
     "./emailpermitted.png", "./email_disabled.png", "Email notifications"},
};

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PropertiesDialog, wxDialog)
    EVT_NOTEBOOK_PAGE_CHANGED(PropertiesDialog::ID_NOTEBOOK, PropertiesDialog::OnNotebookPageChanged)
    EVT_BUTTON(PropertiesDialog::ID_VERSIONS_BUTTON, PropertiesDialog::OnVersionSelected)
wxEND_EVENT_TABLE()
// clang-format on

PropertiesDialog::PropertiesDialog(std::string path, RecordList settings, std::string productName,
                                   std::vector<Poco::Net::HTTPCookie>)
    : wxDialog(nullptr, wxID_ANY, fromUtf8(productName + " Properties"), wxDefaultPosition, wxSize(500, 500),
               WINDOW_STYLE),
      m_path(std::move(path)), m_settings(std::move(settings)), m_productName(std::move(productName)) {
    cancelOnEscape(this);
    // The pictures are PNG files, and wxImage reads that format only once its handler is
    // registered, so this comes before the first picture is loaded. The check avoids adding a
    // handler that already exists.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);

    // Starts as false, so a connection attempt that never sets it counts as failed.
    bool ok = false;
    m_connection = initializeConnectionToServer(m_settings, ok, true);
    if (!m_connection || !ok) {
        // The window keeps no controls; Display leaves it empty.
        wxMessageBox("Connection to server failed", "Error", wxOK | wxCENTRE);
        // m_built stays false and the page pointers stay null, which is what makes Display and the
        // methods that fill the pages return at once. An opener can call them without asking
        // built() first.
        return;
    }

    // The dialog has no sizer of its own. wxWidgets stretches the only child of such a window over
    // the client area, so a second direct child that is not itself a top-level window would end
    // that.
    wxPanel* mainPanel = new wxPanel(this, wxID_ANY);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    mainPanel->SetSizer(m_mainSizer);
    wxNotebook* notebook = new wxNotebook(mainPanel, ID_NOTEBOOK);
    m_mainSizer->Add(notebook, 1, wxEXPAND | wxALL, 5);

    // The connection must already be open, because the details page requests the version history
    // while it is built. m_built is set only after both pages exist, since control() uses it as
    // the sign that lookups make sense.
    createDetailsPage(notebook);
    createMetadataPage(notebook);
    m_built = true;

    Bind(wxEVT_BUTTON, &PropertiesDialog::OnAddMetadataControls, this, ID_METADATA_ADD);
    Bind(wxEVT_INIT_DIALOG, &PropertiesDialog::OnInitDialog, this);
    Centre(wxBOTH);
    OnRefreshMetadataPage();
}

PropertiesDialog::~PropertiesDialog() = default;

// The new window belongs to its parent; m_pictures only notes its address and file. The size given
// here is also the one setPicture goes by when it loads a replacement.
wxStaticBitmap* PropertiesDialog::picture(wxWindow* parent, int id, const std::string& file, int size) {
    wxStaticBitmap* bitmap =
        new wxStaticBitmap(parent, id, loadPictureFile(file, size), wxDefaultPosition, wxSize(size, size));
    m_pictures[bitmap] = file;
    return bitmap;
}

// A null bitmap is ignored, so callers can hand over the result of control() without checking it.
void PropertiesDialog::setPicture(wxStaticBitmap* bitmap, const std::string& file) {
    if (!bitmap)
        return;
    // The new picture takes the size of the one it replaces.
    // The size it was made with stays its least size, whatever the layout
    // has done to it meanwhile.
    const int size = std::max({bitmap->GetMinSize().GetWidth(), bitmap->GetSize().GetWidth(), 16});
    // For the header picture, made at 128 pixels and squeezed by the layout to 90, the largest of
    // 128, 90 and 16 is 128, so the replacement is loaded at full size. The 16 is a floor for a
    // bitmap that has no usable size yet.
    bitmap->SetBitmap(loadPictureFile(file, size));
    m_pictures[bitmap] = file;
}

// The address serves only as a key and is not dereferenced, so a null or unknown window simply
// gives an empty string.
std::string PropertiesDialog::pictureOf(const wxWindow* bitmap) const {
    auto it = m_pictures.find(bitmap);
    return it == m_pictures.end() ? std::string() : it->second;
}

// The name icon is answered from its stored pointer, other ids by a search through the nested
// windows. An id that is not found yields null, which the other overload turns into an empty
// string.
std::string PropertiesDialog::pictureOf(int id) const {
    if (id == ID_NAME_ICON)
        return pictureOf(m_nameIcon);
    return pictureOf(FindWindow(id));
}

// IsShown reports a control's own flag and not whether it is visible on screen, so the lines are
// returned even while the dialog is not displayed or the other page is in front.
std::vector<std::pair<std::string, std::string>> PropertiesDialog::historyLines() const {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : m_historyLines) {
        if (line.second->IsShown())
            lines.emplace_back(pictureOf(line.first), line.second->GetLabel().utf8_string());
    }
    return lines;
}

// The body stands in this source file, so only code here can use the template; the metadata page
// casts the result of FindWindow itself. A control of another type gives null just as an absent
// one does, so callers need a single check.
template <typename T>
T* PropertiesDialog::control(int id) const {
    if (!m_built)
        return nullptr;
    if (id == ID_NAME_ICON)
        return dynamic_cast<T*>(m_nameIcon);
    return dynamic_cast<T*>(FindWindow(id));
}

// Creates the controls with empty labels and default pictures, to be filled by id later. The
// parameter is declared as a plain window but must be the notebook itself, because it is cast
// without a check.
void PropertiesDialog::createDetailsPage(wxWindow* notebook) {
    wxPanel* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxSize(500, 500));
    static_cast<wxNotebook*>(notebook)->AddPage(page, "Details", true);
    m_detailsPageSizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(m_detailsPageSizer);

    m_detailsScrolled = new wxScrolledWindow(page, ID_DETAILS_SCROLLED, wxDefaultPosition, wxDefaultSize,
                                             wxVSCROLL | wxBORDER_SIMPLE);
    // A horizontal rate of 0 turns off sideways scrolling; vertically one scroll unit is 16
    // pixels.
    m_detailsScrolled->SetScrollRate(0, 16);
    m_detailsPageSizer->Add(m_detailsScrolled, 1, wxEXPAND | wxALL, 5);
    m_detailsContentSizer = new wxBoxSizer(wxVERTICAL);
    m_detailsScrolled->SetSizer(m_detailsContentSizer);
    wxWindow* parent = m_detailsScrolled;
    wxBoxSizer* content = m_detailsContentSizer;

    // Header: the large picture and the name under it.
    wxStaticBox* box = new wxStaticBox(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(483, 200));
    wxStaticBoxSizer* header = new wxStaticBoxSizer(box, wxVERTICAL);
    // The generic picture remains when the item's details cannot be read or its kind has no
    // picture. The static box is the parent of the header's controls, and FindWindow still reaches
    // them because it searches nested windows.
    header->Add(picture(box, ID_LARGE_ICON, "./generic.png", 128), 0, wxALIGN_CENTER | wxALL, 5);
    wxStaticText* nameLabel = new wxStaticText(box, ID_NAME_LABEL, wxEmptyString, wxDefaultPosition, wxSize(128, 35),
                                               wxALIGN_CENTRE_HORIZONTAL | wxST_ELLIPSIZE_MIDDLE);
    nameLabel->SetFont(boldFont());
    header->Add(nameLabel, 0, wxALIGN_CENTER, 0);
    content->Add(header, 0, wxALIGN_CENTER | wxALL, 5);
    addSpacer(parent, content);

    // "Information" and a line across.
    wxFlexGridSizer* information = new wxFlexGridSizer(1, 2, 0, 0);
    information->AddGrowableCol(1);
    wxStaticText* informationLabel = new wxStaticText(parent, wxID_ANY, "Information");
    informationLabel->SetFont(boldFont());
    information->Add(informationLabel, 0, wxLEFT, 5);
    information->Add(new wxStaticLine(parent, wxID_ANY, wxDefaultPosition, wxSize(400, 1), wxLI_HORIZONTAL), 0,
                     wxALIGN_CENTER_VERTICAL | wxEXPAND);
    content->Add(information, 0, wxEXPAND);

    // Name or path.
    wxFlexGridSizer* nameRow = new wxFlexGridSizer(1, 2, 0, 0);
    // The pointer is kept because control() and pictureOf() answer ID_NAME_ICON from it. The file
    // picture is the default, and only a folder changes it.
    m_nameIcon = picture(parent, ID_NAME_ICON, "./file.png", 16);
    nameRow->Add(m_nameIcon, 0, wxALIGN_CENTER | wxALL, 5);
    nameRow->Add(new wxStaticText(parent, ID_NAME_TEXT, wxEmptyString, wxDefaultPosition, wxSize(400, 15),
                                  wxST_ELLIPSIZE_MIDDLE),
                 0, wxALIGN_CENTER | wxALL, 5);
    content->Add(nameRow);

    // Size, for files only.
    wxFlexGridSizer* sizeRow = new wxFlexGridSizer(1, 1, 0, 0);
    wxStaticText* sizeText = new wxStaticText(parent, ID_SIZE_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                              wxALIGN_CENTRE_HORIZONTAL);
    // Stays hidden until PopulateDetailsPage learns that the item is not a folder.
    sizeText->Hide();
    sizeRow->Add(sizeText, 0, wxALIGN_CENTER | wxALL, 5);
    content->Add(sizeRow);

    // Date.
    wxFlexGridSizer* dateRow = new wxFlexGridSizer(1, 2, 0, 0);
    dateRow->Add(picture(parent, ID_CALENDAR_ICON, "./calendar.png", 16), 0, wxALIGN_CENTER | wxALL, 5);
    dateRow->Add(new wxStaticText(parent, ID_DATE_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL),
                 0, wxALIGN_CENTER | wxALL, 5);
    content->Add(dateRow);

    // Permissions: a pair of pictures each, the "not permitted" one hidden.
    wxFlexGridSizer* permissionRow = new wxFlexGridSizer(1, 10, 0, 0);
    for (const Permission& p : PERMISSIONS) {
        // Both pictures of a pair sit in the row from the start. Sizers leave hidden windows out,
        // so swapping the pair later only takes Show, Hide and a new layout.
        permissionRow->Add(picture(parent, p.permittedId, p.permittedPicture, 30), 0, wxALIGN_CENTER | wxALL, 5);
        wxStaticBitmap* disabled = picture(parent, p.disabledId, p.disabledPicture, 30);
        disabled->Hide();
        permissionRow->Add(disabled, 0, wxALIGN_CENTER | wxALL, 5);
    }
    content->Add(permissionRow);
    addSpacer(parent, content);

    createVersionHistory(parent, content);

    // The layout runs from the inside out: the scrolled content first, then the page, then the
    // main sizer, which the constructor has already created.
    m_detailsScrolled->GetSizer()->SetSizeHints(m_detailsScrolled);
    m_detailsScrolled->Layout();
    m_detailsScrolled->Fit();
    content->Layout();
    m_detailsPageSizer->Layout();
    m_mainSizer->Layout();
}

// Requests the versions once and adds one line for each record. The heading is created in any case
// and hidden afterwards if it is not wanted, so the button with its fixed id always exists on a
// built window.
void PropertiesDialog::createVersionHistory(wxWindow* parent, wxBoxSizer* content) {
    const std::string folder = itemFolderPath(m_path);
    const std::string name = itemName(m_path);
    RecordList meta;
    RecordList versions;
    std::string error;
    const bool listed = m_connection->getVersions(folder, name, meta, versions, error);
    // A failure only goes to the log; no message box interrupts the construction, which carries
    // on.
    if (!listed)
        Poco::Logger::get("Sync").error("Version history of " + m_path + ": " + error);
    // The heading disappears only when the request succeeded and returned nothing. After a failed
    // request it stays, and with it the button that opens the versions window.
    const bool shown = !(listed && versions.empty());

    wxFlexGridSizer* headerRow = new wxFlexGridSizer(1, 3, 0, 0);
    wxStaticText* label = new wxStaticText(parent, wxID_ANY, "Versions");
    label->SetFont(boldFont());
    headerRow->Add(label, 0, wxLEFT, 5);
    wxStaticLine* line = new wxStaticLine(parent, wxID_ANY, wxDefaultPosition, wxSize(330, 1), wxLI_HORIZONTAL);
    headerRow->Add(line, 0, wxALIGN_CENTER_VERTICAL);
    wxBitmapButton* edit = new wxBitmapButton(parent, ID_VERSIONS_BUTTON, loadPictureFile("./edit.png"),
                                              wxDefaultPosition, wxSize(30, 27));
    // This button is not made by picture(), so its file has to be recorded by hand for pictureOf.
    m_pictures[edit] = "./edit.png";
    describeIconControl(edit, wxGetTranslation("Show all versions"));
    headerRow->Add(edit, 0, 0, 0);
    content->Add(headerRow);
    if (!shown) {
        label->Hide();
        line->Hide();
        edit->Hide();
    }

    // Stays empty when there is no first settings record.
    std::string profile;
    if (!m_settings.empty() && m_settings.front())
        profile = m_settings.front()->get("profile");
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const RecordPtr& version = versions[i];
        if (!version)
            continue;
        wxFlexGridSizer* row = new wxFlexGridSizer(1, 2, 0, 0);
        // The arrow goes to index 0 of the reply. No dates are compared, so it marks the current
        // version only as far as the server lists that one first; if record 0 is null, no line
        // gets the arrow.
        wxStaticBitmap* icon = picture(parent, wxID_ANY, i == 0 ? "./arrow.png" : "./history.png", 16);
        wxStaticText* text = new wxStaticText(
            parent, wxID_ANY,
            fromUtf8(versionHistoryLine(version->get("createdby"), version->get("createdon"), profile)));
        row->Add(icon, 0, wxALIGN_CENTER | wxALL, 5);
        row->Add(text, 0, wxALIGN_CENTER | wxALL, 5);
        content->Add(row);
        m_historyLines.emplace_back(icon, text);
    }
}

// Builds only the frame: the row for adding a set and an empty scrolled area. The choice has no
// entries until PopulateMDDropdown runs, and the panes come from AddMetadataControls.
void PropertiesDialog::createMetadataPage(wxWindow* notebook) {
    wxPanel* page =
        new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxSize(500, 500), wxTAB_TRAVERSAL);
    static_cast<wxNotebook*>(notebook)->AddPage(page, "Metadata", false);
    m_metadataPageSizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(m_metadataPageSizer);

    wxBoxSizer* addRow = new wxBoxSizer(wxHORIZONTAL);
    addRow->Add(new wxButton(page, ID_METADATA_ADD, "Add"), 0, wxTOP | wxLEFT, 4);
    addRow->Add(new wxChoice(page, ID_METADATA_CHOICE, wxDefaultPosition, wxSize(385, 30)), 0, wxTOP, 4);
    m_metadataPageSizer->Add(addRow, 0, wxEXPAND, 0);

    m_metadataScrolled = new wxScrolledWindow(page, ID_METADATA_SCROLLED, wxDefaultPosition, wxDefaultSize,
                                              wxVSCROLL | wxBORDER_SIMPLE);
    m_metadataScrolled->SetScrollRate(0, 16);
    m_metadataContentSizer = new wxBoxSizer(wxVERTICAL);
    m_metadataScrolled->SetSizer(m_metadataContentSizer);
    m_metadataPageSizer->Add(m_metadataScrolled, 1, wxEXPAND | wxALL, 5);
}

// Fills the window but does not show it. Call it once per window: the panes and the choice entries
// are appended without clearing the old ones, so a second call would double them.
bool PropertiesDialog::Display() {
    if (!m_built)
        return true;
    fillAttachedSets();
    PopulateDetailsPage();
    PopulateMDDropdown();
    return true;
}

// Makes independent requests for the item's details and for its permissions, so one can fail while
// the other still fills its part. Whatever is not answered keeps the state it was created with.
void PropertiesDialog::PopulateDetailsPage() {
    if (!m_built)
        return;
    RecordPtr info;
    if (m_connection->getFileInfo(m_path, info) && info && !info->empty()) {
        const std::string name = info->get("name");
        const std::string type = info->get("type");
        const bool folder = type == "dir";
        wxStaticText* nameText = control<wxStaticText>(ID_NAME_TEXT);
        wxStaticText* sizeText = control<wxStaticText>(ID_SIZE_TEXT);
        const wxString shown = fromUtf8(propertiesShownName(m_path, name, folder));
        if (nameText) {
            nameText->SetLabel(shown);
            nameText->SetToolTip(shown);
        }
        if (sizeText) {
            sizeText->SetLabel(fromUtf8("File size : " + info->get("size")));
            sizeText->Show(!folder);
        }
        // A file needs no change here, because the icon was created with the file picture.
        if (folder)
            setPicture(control<wxStaticBitmap>(ID_NAME_ICON), "./folder_name.png");

        std::string date;
        std::string parent;
        if (!folder) {
            date = info->get("modified");
        } else if (parentListingFolder(m_path, parent)) {
            RecordList entries;
            RecordList meta;
            std::string error;
            if (m_connection->getFileList(parent, entries, meta, error, 0, false, false)) {
                for (const RecordPtr& entry : entries) {
                    // The paths must be equal character for character: for "/a/b", an entry "/a/B"
                    // or "/a/b/" does not match.
                    if (entry && entry->get("fullfilename") == m_path) {
                        date = entry->get("modified");
                        break;
                    }
                }
            }
        }
        if (wxStaticText* dateText = control<wxStaticText>(ID_DATE_TEXT))
            dateText->SetLabel(fromUtf8(date));
        if (wxStaticText* nameLabel = control<wxStaticText>(ID_NAME_LABEL)) {
            // The heading passes false even for a folder, unlike the name line above.
            nameLabel->SetLabel(fromUtf8(propertiesShownName(m_path, name, false)));
            // Wrap breaks the text the label holds at this moment, so it has to follow SetLabel.
            // The 128 pixels match the width of the picture above.
            nameLabel->Wrap(128);
        }
        const std::string icon = propertiesIconForExtension(info->get("ext"), type);
        if (!icon.empty())
            setPicture(control<wxStaticBitmap>(ID_LARGE_ICON), icon);
    }

    RecordList access;
    // Only the first access record is used; an empty list or a null record leaves the pictures
    // alone.
    if (m_connection->getAccessDetailsForPath(m_path, access) && !access.empty() && access.front())
        showPermissions(*access.front());
    relayoutDetails();
}

// Shows one picture of each pair and hides the other. Both are set each time, so the result does
// not depend on what was shown before.
void PropertiesDialog::showPermissions(const RecordMap& access) {
    for (const Permission& p : PERMISSIONS) {
        wxStaticBitmap* permitted = control<wxStaticBitmap>(p.permittedId);
        wxStaticBitmap* disabled = control<wxStaticBitmap>(p.disabledId);
        if (!permitted || !disabled)
            continue;
        // With "share" at "0", the permitted picture is hidden and the other appears with the
        // tooltip "Share not permitted". Any value other than "1" ends the same way.
        const bool yes = access.get(p.key) == "1";
        wxStaticBitmap* shown = yes ? permitted : disabled;
        (yes ? disabled : permitted)->Hide();
        shown->Show();
        shown->SetToolTip(std::string(p.label) + (yes ? " permitted" : " not permitted"));
    }
}

// Needed after labels change or controls are shown or hidden. FitInside adapts the scrollable area
// to the new content, without which the scroll bar would keep the old range.
void PropertiesDialog::relayoutDetails() {
    if (!m_detailsScrolled)
        return;
    m_detailsContentSizer->Layout();
    m_detailsScrolled->FitInside();
    m_detailsPageSizer->Layout();
    m_mainSizer->Layout();
}

// Display fills both pages in advance, so a page change has nothing to load.
void PropertiesDialog::OnNotebookPageChanged(wxNotebookEvent&) {}

void PropertiesDialog::OnVersionSelected(wxCommandEvent&) {
    VersionsDialog* versions = new VersionsDialog(this);
    // The versions window receives the path and the settings, not this window's connection.
    versions->Display(m_path, m_settings, m_productName, std::vector<Poco::Net::HTTPCookie>());
    versions->ShowModal();
}

// Skipping the event lets the dialog's standard initialisation run as well.
void PropertiesDialog::OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }

// The starting window is coloured without a test; only its descendants are checked for being
// buttons. Bitmap buttons derive from wxButton and so keep their colour too.
void SetBackgroundColourIncludingAllChildren(wxWindow* window, const wxColour& colour) {
    if (!window)
        return;
    window->SetBackgroundColour(colour);
    for (wxWindow* child : window->GetChildren()) {
        if (!dynamic_cast<wxButton*>(child))
            SetBackgroundColourIncludingAllChildren(child, colour);
    }
}
