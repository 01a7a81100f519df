// The window the program shows until its account window exists: the product
// name, the sync folder and the data folder.
#pragma once

#include <wx/frame.h>

#include <string>

class PlaceholderWindow : public wxFrame {
public:
    PlaceholderWindow(const std::string& productName, const std::string& syncFolder,
                      const std::string& dataDirectory);

private:
    void OnClose(wxCloseEvent& event);
};
