// The notice of a pushed configuration that changed something. It names
// each change once, with the value as it was stored, quoted and escaped, so
// that a value holding ", ", a quote or a line break stays one value: a
// front end that reads the changes back (configAppliedChanges) gets exactly
// the changes made, never a part of a value taken for another setting.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// One change: the setting's key (or what happened: "selective sync",
// "offline folder added" ...) and its value as stored.
struct ConfigChange {
    std::string setting;
    std::string value;
    bool operator==(const ConfigChange& other) const { return setting == other.setting && value == other.value; }
};

// The notice: the first text, the changes joined by ", " (each the setting,
// a blank and the value between double quotes, escaped as
// Util::escapeControls does with a quote as \"), then the second text.
extern const char* const CONFIG_APPLIED_NOTICE;
extern const char* const CONFIG_APPLIED_NOTICE_END;
std::string configAppliedNotice(const std::vector<ConfigChange>& changes);

// The notice of settings in a pushed configuration that this client does
// not apply (keys it does not know, such as "syncfolderlocation"): the
// first text, the settings as in the notice above (a secret's value
// masked), then the second text.
extern const char* const CONFIG_IGNORED_NOTICE;
extern const char* const CONFIG_IGNORED_NOTICE_END;
std::string configIgnoredNotice(const std::vector<ConfigChange>& ignored);

// Whether applyConfig acts on this key of a configuration document.
bool isAppliedConfigKey(const std::string& key);

// A value as the notice shows it: escaped and between double quotes.
std::string quotedConfigValue(const std::string& value);

// The changes a notice names, each value as the notice shows it (between
// its quotes, still escaped). False, with no change, for a text that is not
// such a notice.
bool configAppliedChanges(const std::string& notice, std::vector<ConfigChange>& changes);

} // namespace Sync
} // namespace Orvane
