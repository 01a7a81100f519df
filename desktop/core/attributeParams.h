// One metadata attribute as the server describes it: nine texts kept exactly
// as sent. The metadata page builds one per attribute of a set and every
// attribute control carries a copy of it.
#pragma once

#include <string>

struct attributeParams {
    std::string attributeid;
    std::string name;
    std::string description;
    std::string disabled;     // the server's flag; the controls do not act on it
    std::string required;     // "1" when a value must be given
    std::string datatype;     // chooses the control and the saved form
    std::string defaultvalue; // shown when value is empty
    std::string value;        // the stored value
    std::string enumvalues;   // the choices, joined with ","

    // Empties all nine texts.
    void Init();
};
