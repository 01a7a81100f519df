// The frame style and the label font the properties and versions windows
// share.
#pragma once

#include <wx/font.h>
#include <wx/toplevel.h>

const long WINDOW_STYLE = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER;

inline wxFont boldFont() { return wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD); }
