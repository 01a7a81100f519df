// Completion of the per-user settings row with the administrator's defaults.
// Only keys the row lacks are added; a key the row holds (whatever its
// value, even empty) is never changed, and nothing is removed.
#pragma once

#include "Variant.h"

#include <map>
#include <stdexcept>
#include <string>

namespace Cirvault {
class CVDefaultCfg;
}

// The administrator defaults the completion reads: a text per key and the
// expansion of the user-name and home-directory variables.
class AdminDefaults {
public:
    // Copies every default the administrator's configuration object holds.
    explicit AdminDefaults(Cirvault::CVDefaultCfg& cfg);
    // Defaults given as a map (values are trimmed as the property list's are).
    explicit AdminDefaults(const std::map<std::string, std::string>& values);

    // The default's trimmed text, "" when absent.
    std::string getString(const std::string& key) const;
    // getString with "${USER}" and "${HOME}" expanded.
    std::string getExpandedString(const std::string& key) const;

private:
    std::map<std::string, std::string> m_values;
};

// Thrown when a bandwidth default is not a whole decimal number; the message
// names the key and the text.
class BadDefaultValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Completes the row with the defaults of the administrator's configuration
// (read now). Throws BadDefaultValue as the overload below.
void initDefaultCfg(Orvane::Data::VariantRow& row);

// Completes the row key by key in a fixed order. The two location keys get
// "DEFAULT" when their default is empty; other keys get nothing then.
// Throws BadDefaultValue for a bandwidth default that is not a whole decimal
// number; keys later in the order are then left uncompleted.
void initDefaultCfg(Orvane::Data::VariantRow& row, const AdminDefaults& defaults);
