#include "DefaultCfgCompletion.h"

#include "CVConnectorDefaultCfg.h"

#include <Poco/String.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

enum class Conversion {
    Location, // expanded text; "DEFAULT" when the default is empty
    Text,     // unchanged text
    Flag,     // true exactly for "1"
    Bandwidth, // strict 64-bit decimal number of the whole text
    LeadingInt // leading decimal digits (optional sign), 0 without any
};

struct Completion {
    const char* settingsKey;
    const char* defaultKey;
    Conversion conversion;
};

// The order matters: a bad bandwidth default stops the completion, and the
// keys after it stay absent.
const Completion COMPLETIONS[] = {
    {"syncclientlocation", "syncclientlocation", Conversion::Location},
    {"syncfolderlocation", "syncfolderlocation", Conversion::Location},
    {"checkupdates", "checkupdates", Conversion::Flag},
    {"httpproxyhost", "httpproxyhost", Conversion::Text},
    {"httpproxyport", "httpproxyport", Conversion::Text},
    {"httpproxyuser", "httpproxyuser", Conversion::Text},
    {"httpproxypassword", "httpproxypassword", Conversion::Text},
    {"ssllevel", "ssllevel", Conversion::Text},
    {"sslverify", "sslverify", Conversion::Text},
    {"language", "language", Conversion::Text},
    {"allowcentralmgmt", "allowcentralmgmt", Conversion::Flag},
    // The one key whose default has another name.
    {"removeunshared", "syncremoveunshared", Conversion::Flag},
    {"globalbwfordownload", "globalbwfordownload", Conversion::Bandwidth},
    {"globalbwforupload", "globalbwforupload", Conversion::Bandwidth},
    {"altbwfordownload", "altbwfordownload", Conversion::Bandwidth},
    {"altbwforupload", "altbwforupload", Conversion::Bandwidth},
    {"altbwfromtime", "altbwfromtime", Conversion::Text},
    {"altbwtotime", "altbwtotime", Conversion::Text},
    {"altbwschedule_dayofweek", "altbwschedule_dayofweek", Conversion::LeadingInt},
    {"officehelperlockonedit", "officehelperlockonedit", Conversion::Flag},
    {"officehelperdisabled", "officehelperdisabled", Conversion::Flag},
};

const char* const LOCATION_DEFAULT = "DEFAULT";

// The whole text as a decimal number with an optional sign; anything else
// (letters, a decimal point, blanks, a bare sign, out of range) throws.
int64_t strictInt64(const std::string& key, const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = i < text.size();
    for (std::size_t j = i; j < text.size(); ++j)
        digits = digits && std::isdigit(static_cast<unsigned char>(text[j]));
    errno = 0;
    long long value = 0;
    if (digits) {
        char* end = nullptr;
        value = std::strtoll(text.c_str(), &end, 10);
        digits = end == text.c_str() + text.size() && errno != ERANGE;
    }
    if (!digits)
        throw BadDefaultValue("administrator default " + key + " is not a whole number: \"" + text + "\"");
    return static_cast<int64_t>(value);
}

// The leading decimal digits with an optional sign, clamped to 32 bits;
// 0 when the text does not begin with a number.
int32_t leadingInt32(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

AdminDefaults::AdminDefaults(Cirvault::CVDefaultCfg& cfg) {
    std::vector<std::string> keys;
    cfg.getAllKeys(keys);
    for (const auto& key : keys)
        m_values[key] = cfg.getString(key);
}

AdminDefaults::AdminDefaults(const std::map<std::string, std::string>& values) {
    for (const auto& entry : values)
        m_values[entry.first] = Poco::trim(entry.second);
}

std::string AdminDefaults::getString(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

std::string AdminDefaults::getExpandedString(const std::string& key) const {
    // The expansion needs nothing of the stored defaults.
    Cirvault::CVDefaultCfg expander;
    return expander.expandString(getString(key));
}

void initDefaultCfg(Orvane::Data::VariantRow& row) {
    Cirvault::CVDefaultCfg cfg;
    initDefaultCfg(row, AdminDefaults(cfg));
}

void initDefaultCfg(Orvane::Data::VariantRow& row, const AdminDefaults& defaults) {
    using Orvane::Data::VariantField;
    for (const Completion& c : COMPLETIONS) {
        if (row.hasField(c.settingsKey))
            continue;
        const std::string text = defaults.getString(c.defaultKey);
        if (text.empty()) {
            if (c.conversion == Conversion::Location)
                row[c.settingsKey] = VariantField(LOCATION_DEFAULT);
            continue;
        }
        switch (c.conversion) {
        case Conversion::Location:
            row[c.settingsKey] = VariantField(defaults.getExpandedString(c.defaultKey));
            break;
        case Conversion::Text:
            row[c.settingsKey] = VariantField(text);
            break;
        case Conversion::Flag:
            row[c.settingsKey] = VariantField(text == "1");
            break;
        case Conversion::Bandwidth:
            row[c.settingsKey] = VariantField(strictInt64(c.defaultKey, text));
            break;
        case Conversion::LeadingInt:
            row[c.settingsKey] = VariantField(leadingInt32(text));
            break;
        }
    }
}
