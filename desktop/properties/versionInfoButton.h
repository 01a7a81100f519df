// A picture button of the versions window that carries what a request about
// its version needs: the file's server folder, the version's file name and
// the version's id.
#pragma once

#include <wx/bmpbuttn.h>

#include <string>

class versionInfoButton : public wxBitmapButton {
public:
    // The usual picture-button arguments; the three texts start empty.
    versionInfoButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxBU_AUTODRAW, const wxValidator& validator = wxDefaultValidator,
                      const wxString& name = wxButtonNameStr);

    void setFileInfo(const std::string& folderPath, const std::string& fileName, const std::string& fileId);

    const std::string& folderPath() const { return m_folderPath; }
    const std::string& fileName() const { return m_fileName; }
    const std::string& fileId() const { return m_fileId; }

private:
    std::string m_folderPath;
    std::string m_fileName;
    std::string m_fileId;
};
