/*
 * Shows the stored versions of one file as rows in a scrolled window and runs the actions of their
 * buttons. Display keeps the path and settings, opens the connection and calls CreateControls,
 * which fetches the list and makes one panel per version. The buttons carry the folder, file name
 * and file id of their version, so a handler finds its button through buttonOf and passes these
 * values to the connection. Deleting a version or making it live queues another CreateControls
 * with CallAfter, because a rebuild destroys the very button whose event is being handled.
 */
#include "VersionsDialog.h"

#include "DialogPlacement.h"
#include "PropertiesLook.h"
#include "WindowText.h"

#include "CVConnector.h"
#include "ItemPropertiesRules.h"
#include "PictureFile.h"
#include "VersionDownload.h"
#include "versionInfoButton.h"

#include <Poco/Logger.h>

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

using namespace Orvane::Sync;

namespace {

void errorBox(const std::string& text) { wxMessageBox(fromUtf8(text), "Error", wxOK | wxICON_ERROR); }

// A fixed-size text of a row, wrapped at 125 pixels.
void addCell(wxWindow* parent, wxSizer* grid, int id, const std::string& text, const wxSize& size) {
    // wxST_NO_AUTORESIZE keeps the given size when Wrap changes the label; without it the control
    // would resize itself to the text and the columns would no longer line up with the header.
    wxStaticText* cell = new wxStaticText(parent, id, fromUtf8(text), wxDefaultPosition, size, wxST_NO_AUTORESIZE);
    cell->Wrap(125);
    grid->Add(cell, 1, wxEXPAND | wxALL, 5);
}

} // namespace

VersionsDialog::VersionsDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Previous Versions", wxDefaultPosition, wxSize(800, 500), WINDOW_STYLE) {
    cancelOnEscape(this);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    m_scrolled = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_SIMPLE);
    // A horizontal rate of 0 turns off sideways scrolling; vertically the window moves in steps of
    // 16 pixels.
    m_scrolled->SetScrollRate(0, 16);
    sizer->Add(m_scrolled, 1, wxEXPAND);
    SetSizer(sizer);
    m_rowsSizer = new wxBoxSizer(wxVERTICAL);
    m_scrolled->SetSizer(m_rowsSizer);
}

VersionsDialog::~VersionsDialog() = default;

void VersionsDialog::Display(std::string path, RecordList settings, std::string productName,
                             std::vector<Poco::Net::HTTPCookie>) {
    m_settings = std::move(settings);
    m_productName = std::move(productName);
    m_path = std::move(path);
    bool ok = false;
    m_connection = initializeConnectionToServer(m_settings, ok, true);
    // Both the pointer and the flag must be good. Dropping a half-usable connection here leaves
    // m_connection null, which CreateControls and the handlers test before they do anything.
    if (!m_connection || !ok) {
        m_connection.reset();
        return;
    }
    CreateControls();
    Centre(wxBOTH);
}

void VersionsDialog::CreateControls() {
    if (!m_connection)
        return;
    // The sizer lets go of its items first, without deleting the windows, and DestroyChildren then
    // deletes them. m_rows holds plain pointers to the same panels, so it has to be emptied in the
    // same step.
    m_rowsSizer->Clear(false);
    m_scrolled->DestroyChildren();
    m_rows.clear();

    wxPanel* header = new wxPanel(m_scrolled, wxID_ANY);
    // Eight columns hold five texts and up to three buttons; the header fills only the first five.
    wxFlexGridSizer* headerGrid = new wxFlexGridSizer(1, 8, 0, 0);
    const std::pair<const char*, wxSize> titles[] = {{"Version Number", wxSize(125, 15)},
                                                     {"Size", wxSize(75, 15)},
                                                     {"Created On", wxSize(125, 15)},
                                                     {"Created By", wxSize(125, 15)},
                                                     {"Versioned On", wxSize(125, 15)}};
    for (const auto& title : titles) {
        wxStaticText* label = new wxStaticText(header, wxID_ANY, title.first, wxDefaultPosition, title.second);
        label->SetFont(boldFont());
        label->Wrap(125);
        headerGrid->Add(label, 1, wxEXPAND | wxALL, 5);
    }
    header->SetSizer(headerGrid);
    m_rowsSizer->Add(header, 0, 0, 0);

    const std::string folder = itemFolderPath(m_path);
    RecordList meta;
    RecordList versions;
    std::string error;
    // When the list can't be fetched, the reason goes to the log only, and the window is left with
    // its header and no rows.
    if (!m_connection->getVersions(folder, itemName(m_path), meta, versions, error)) {
        Poco::Logger::get("Sync").error("Versions of " + m_path + ": " + error);
        relayout();
        return;
    }

    // Numbering starts over on each rebuild, which is possible because the old windows are already
    // gone. The first row takes 201 for its panel, 202 to 206 for its texts and 207 for download;
    // the second takes 208, 209 to 213, and 214 to 216 for its three buttons.
    int id = FIRST_ROW_ID;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const RecordMap empty;
        // A null record is read as an empty map, so it still gets a row and the index keeps
        // matching the server's order.
        const RecordMap& version = versions[i] ? *versions[i] : empty;
        wxPanel* row = new wxPanel(m_scrolled, id++);
        row->SetBackgroundColour(i % 2 == 0 ? wxColour(255, 255, 255) : wxColour(240, 240, 240));
        wxFlexGridSizer* grid = new wxFlexGridSizer(1, 8, 0, 0);
        addCell(row, grid, id++, i == 0 ? std::string("Current Version") : version.get("versionnumber"),
                wxSize(125, 20));
        addCell(row, grid, id++, version.get("size"), wxSize(75, 15));
        addCell(row, grid, id++, version.get("createdon"), wxSize(125, 15));
        const std::string by = version.get("createdby");
        addCell(row, grid, id++, by.empty() ? std::string() : "Created by " + by, wxSize(125, 15));
        addCell(row, grid, id++, version.get("versionedon"), wxSize(125, 15));

        struct Action {
            const char* picture;
            const char* tip;
            void (VersionsDialog::*handler)(wxCommandEvent&);
        };
        std::vector<Action> actions = {
            {"./download.png", "Click here to download version", &VersionsDialog::OnDownloadVersion}};
        // Row 0 is the current version, so it can be downloaded but neither deleted nor made live.
        if (i > 0) {
            actions.push_back({"./delete.png", "Delete this version", &VersionsDialog::OnDeleteVersion});
            actions.push_back({"./makelive.png", "Make this version live", &VersionsDialog::OnMakeVersionLive});
        }
        for (const Action& action : actions) {
            versionInfoButton* button = new versionInfoButton(row, id++, loadPictureFile(action.picture),
                                                              wxDefaultPosition, wxSize(30, 20), wxBU_AUTODRAW);
            // The handlers work from these values alone and never look back into the version list,
            // which is gone once this method returns.
            button->setFileInfo(folder, version.get("filename"), version.get("fileid"));
            describeIconControl(button, action.tip);
            grid->Add(button, 1, wxEXPAND | wxALL, 5);
            // Bound on the button itself, so that a rebuild never binds an
            // id twice.
            button->Bind(wxEVT_BUTTON, action.handler, this, button->GetId());
        }
        row->SetSizer(grid);
        m_rowsSizer->Add(row, 0, 0, 0);
        m_rows.push_back(row);
    }
    relayout();
}

std::vector<wxPanel*> VersionsDialog::rows() const {
    std::vector<wxPanel*> shown;
    for (wxPanel* row : m_rows) {
        // A deleted row is hidden but stays in m_rows until the rebuild, so hidden panels are left
        // out.
        if (row->IsShown())
            shown.push_back(row);
    }
    return shown;
}

void VersionsDialog::relayout() {
    m_rowsSizer->Layout();
    // Recomputes the virtual size from the sizer, so that the scroll bar matches the rows now
    // shown.
    m_scrolled->FitInside();
    Layout();
}

versionInfoButton* VersionsDialog::buttonOf(const wxCommandEvent& event) const {
    // FindWindow searches nested children too, so it reaches buttons inside the row panels. The
    // result is null when the id is gone or belongs to another kind of window.
    return dynamic_cast<versionInfoButton*>(m_scrolled->FindWindow(event.GetId()));
}

void VersionsDialog::OnDownloadVersion(wxCommandEvent& event) {
    versionInfoButton* button = buttonOf(event);
    if (!button || !m_connection)
        return;
    wxDirDialog chooser(this, "Choose Folder to Save to", wxEmptyString, wxDD_DEFAULT_STYLE);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const std::string folder = chooser.GetPath().utf8_string();
    if (folder.empty())
        return;
    // Copies: the question below runs the event loop.
    const std::string serverFolder = button->folderPath();
    const std::string fileName = button->fileName();
    const std::string fileId = button->fileId();
    const std::string localName = versionLocalName(fileName, itemName(m_path));
    // Sharing ownership keeps the connection alive for the whole download, even if m_connection is
    // reset meanwhile.
    std::shared_ptr<Cirvault::CVConnector> connection = m_connection;
    std::string error;
    const VersionDownload::Result result = VersionDownload::saveInto(
        folder, localName,
        [](const std::string& name) {
            return wxMessageBox(fromUtf8(name + " already exists. Do you want to replace it?"), "Confirm",
                                wxYES_NO | wxICON_QUESTION) == wxYES;
        },
        [&](const std::string& path, std::string& e) {
            return connection->downloadVersionedFile(serverFolder, fileName, fileId, path, e);
        },
        error);
    // Only a failure is reported; other results end without a message.
    if (result == VersionDownload::Result::Failed)
        errorBox(error);
}

void VersionsDialog::OnDeleteVersion(wxCommandEvent& event) {
    if (wxMessageBox("Delete the selected version of the file?", "Confirm", wxOK | wxCANCEL | wxICON_QUESTION) !=
        wxOK)
        return;
    versionInfoButton* button = buttonOf(event);
    if (!button || !m_connection)
        return;
    std::string error;
    // On failure the row stays as it was and no rebuild is queued.
    if (!m_connection->deleteVersion(button->folderPath(), button->fileName(), button->fileId(), error)) {
        errorBox(error);
        return;
    }
    // The row goes out of sight now and is destroyed by the rebuild, which
    // runs once this handler of one of its buttons has returned.
    if (wxWindow* row = button->GetParent()) {
        row->Hide();
        relayout();
    }
    wxMessageBox("Version was deleted successfully.", "Success", wxOK);
    CallAfter([this] { CreateControls(); });
}

void VersionsDialog::OnMakeVersionLive(wxCommandEvent& event) {
    if (wxMessageBox("Current live version will be deleted and this version will be made live.Continue ? ",
                     "Confirm", wxOK | wxCANCEL | wxICON_QUESTION) != wxOK)
        return;
    versionInfoButton* button = buttonOf(event);
    if (!button || !m_connection)
        return;
    std::string error;
    if (!m_connection->makeFileVersionLive(button->folderPath(), button->fileName(), button->fileId(), error)) {
        errorBox(error);
        return;
    }
    // Hides the header along with the rows, so the outdated list can't be clicked before the
    // rebuild.
    for (wxWindow* child : m_scrolled->GetChildren())
        child->Hide();
    // Rebuilt once this handler of one of the rows' buttons has returned;
    // the success box follows the new rows.
    CallAfter([this] {
        CreateControls();
        wxMessageBox("Version made live successfully.", "Success", wxOK);
    });
}
