// A settings window and the settings the server can change under it. A
// window shows the stored values when it opens; while it is open the server
// may push a configuration that stores others. The window then shows the
// new values of the fields the user has not touched, tells the user of the
// fields the server changed, and its Save writes the user's value only
// where the user changed the field: a field left as shown is saved with the
// value stored now, never with the one shown at the opening.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// Values by setting key, as text ("1"/"0" for a switch).
using SettingValues = std::map<std::string, std::string>;

class PushedSettings {
public:
    // The window shows these stored values (at its opening, after a Save).
    void shown(const SettingValues& stored);

    // What the window does when it finds the stored values now.
    struct Update {
        // Fields the user has not touched whose stored value changed: the
        // window shows these values.
        SettingValues show;
        // Fields the user has changed whose stored value the server changed
        // too: the server's value (the user's edit stays in the window).
        SettingValues changedUnderEdit;
        bool any() const { return !show.empty() || !changedUnderEdit.empty(); }
    };
    // window: what the window shows now; stored: what is stored now. The
    // fields shown anew count as shown from now on.
    Update storedNow(const SettingValues& window, const SettingValues& stored);

    // What Save writes: the window's value of each field the user changed,
    // the stored value of every other field.
    SettingValues toSave(const SettingValues& window, const SettingValues& stored) const;

    // Whether the user changed this field from what was shown.
    bool edited(const std::string& key, const SettingValues& window) const;

private:
    SettingValues m_shown;
};

// What the window tells the user of an update: the values the server
// changed, each under its label (labels by key; a key without one is named
// as it is), those the user is editing said to keep the user's value until
// Save. "" when nothing changed.
std::string pushedSettingsText(const PushedSettings::Update& update, const std::map<std::string, std::string>& labels);

} // namespace Sync
} // namespace Orvane
