// The "Previous Versions" window of a file: one row per stored version (the
// current one first), from which a version is downloaded into a local
// folder, deleted, or made the live one. It talks to the server over a
// connection of its own, on the window thread, with blocking requests.
#pragma once

#include "RecordList.h"

#include <Poco/Net/HTTPCookie.h>

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

namespace Cirvault {
class CVConnector;
}

class versionInfoButton;
class wxBoxSizer;
class wxPanel;
class wxScrolledWindow;

class VersionsDialog : public wxDialog {
public:
    // Ids of the first row: its panel, its five texts, then its download
    // button; every later row goes on after the last id used, with its
    // panel, five texts, download, delete and make-live buttons.
    enum { FIRST_ROW_ID = 201 };

    explicit VersionsDialog(wxWindow* parent);
    ~VersionsDialog() override;

    // Signs in and builds the rows; without a connection the window stays
    // empty. The cookie list plays no part.
    void Display(std::string path, RecordList settings, std::string productName,
                 std::vector<Poco::Net::HTTPCookie> cookies);
    // (Re)builds the header and the rows from a fresh version list.
    void CreateControls();

    void OnDownloadVersion(wxCommandEvent& event);
    void OnDeleteVersion(wxCommandEvent& event);
    void OnMakeVersionLive(wxCommandEvent& event);

    // The rows' panels shown, in order.
    std::vector<wxPanel*> rows() const;

private:
    versionInfoButton* buttonOf(const wxCommandEvent& event) const;
    void relayout();

    RecordList m_settings;
    std::string m_productName;
    std::string m_path;
    std::shared_ptr<Cirvault::CVConnector> m_connection;
    wxScrolledWindow* m_scrolled = nullptr;
    wxBoxSizer* m_rowsSizer = nullptr;
    std::vector<wxPanel*> m_rows;
};
