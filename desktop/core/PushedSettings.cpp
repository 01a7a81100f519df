/*
 * Compares three sets of values by key: those last shown, those in the window and those stored
 * now. m_shown is the baseline that decides what counts as an edit, so shown() must run before the
 * other methods have anything to compare. storedNow sorts the server's changes and moves the
 * baseline, toSave merges edits into the stored values, and pushedSettingsText words the update.
 */
#include "PushedSettings.h"

#include "UtilEscape.h"

namespace Orvane {
namespace Sync {

namespace {

std::string valueOf(const SettingValues& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::string labelOf(const std::map<std::string, std::string>& labels, const std::string& key) {
    const auto it = labels.find(key);
    return it == labels.end() ? key : it->second;
}

// A value from the server, on one line.
std::string shownValue(const std::string& value) {
    if (value == "1")
        return "on";
    if (value == "0")
        return "off";
    return "\"" + Util::escapeControls(value) + "\"";
}

} // namespace

void PushedSettings::shown(const SettingValues& stored) { m_shown = stored; }

// A key that was not shown is never edited. One missing from the window reads as empty text, and
// so counts as edited when a non-empty value was shown.
bool PushedSettings::edited(const std::string& key, const SettingValues& window) const {
    const auto it = m_shown.find(key);
    return it != m_shown.end() && valueOf(window, key) != it->second;
}

PushedSettings::Update PushedSettings::storedNow(const SettingValues& window, const SettingValues& stored) {
    Update update;
    for (auto& field : m_shown) {
        const auto now = stored.find(field.first);
        if (now == stored.end() || now->second == field.second)
            continue;
        // Shown 30, window 60, stored 45: 45 is reported and becomes the baseline, and 60 still
        // counts as edited. Had the window held 45 already, nothing would be reported and the
        // field would no longer be an edit.
        if (edited(field.first, window)) {
            if (valueOf(window, field.first) != now->second)
                update.changedUnderEdit[field.first] = now->second;
        } else {
            update.show[field.first] = now->second;
        }
        // From now on an edit is a value other than the one stored: the
        // user's own stays one (and is saved), and is told only once.
        field.second = now->second;
    }
    return update;
}

SettingValues PushedSettings::toSave(const SettingValues& window, const SettingValues& stored) const {
    // Starting from the stored values keeps keys the window does not show.
    SettingValues out = stored;
    for (const auto& field : m_shown)
        if (edited(field.first, window))
            out[field.first] = valueOf(window, field.first);
    return out;
}

std::string pushedSettingsText(const PushedSettings::Update& update, const std::map<std::string, std::string>& labels) {
    std::string text;
    for (const auto& field : update.show)
        text += (text.empty() ? "" : "; ") + labelOf(labels, field.first) + " is now " + shownValue(field.second);
    for (const auto& field : update.changedUnderEdit)
        text += (text.empty() ? "" : "; ") + labelOf(labels, field.first) + " was set to " + shownValue(field.second) +
                " (your change is kept and saved with Save)";
    if (text.empty())
        return text;
    return "The server changed these settings while this window was open: " + text + ".";
}

} // namespace Sync
} // namespace Orvane
