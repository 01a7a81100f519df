// Text between the engine's UTF-8 strings and the toolkit's strings, shared
// by the program's windows.
#pragma once

#include <wx/buffer.h>
#include <wx/event.h>
#include <wx/string.h>

#include <string>

// All bytes of the text, NUL bytes included.
inline wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

inline std::string toUtf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// The text a thread event carries.
inline std::string textOf(const wxThreadEvent& event) { return event.GetString().utf8_string(); }
