/*
 * The button is built with its picture only; setFileInfo fills in the three texts afterwards, and
 * has to run before a handler reads them.
 */
#include "versionInfoButton.h"

versionInfoButton::versionInfoButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxPoint& pos,
                                     const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : wxBitmapButton(parent, id, bitmap, pos, size, style, validator, name) {}

// Copies all three texts, so a second call replaces the earlier version's.
void versionInfoButton::setFileInfo(const std::string& folderPath, const std::string& fileName,
                                    const std::string& fileId) {
    m_folderPath = folderPath;
    m_fileName = fileName;
    m_fileId = fileId;
}
