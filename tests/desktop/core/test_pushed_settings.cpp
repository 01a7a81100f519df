// A settings window and a configuration the server pushes while it is open:
// untouched fields show the new values, the user's edits stay and are told
// of, and Save writes the user's value only where the user changed one.
#include "PushedSettings.h"

#include <gtest/gtest.h>

using Orvane::Sync::PushedSettings;
using Orvane::Sync::SettingValues;

namespace {

const SettingValues OPENED = {{"syncfrequency", "120"}, {"disablenotifications", "0"}};

} // namespace

TEST(PushedSettings, SaveNeverPutsBackAValueTheUserDidNotChange) {
    struct Case {
        const char* name;
        SettingValues window;  // what the window shows at Save
        SettingValues stored;  // what is stored at Save
        bool refreshed;        // the window looked at the stored values before Save
        SettingValues saved;
    };
    const std::vector<Case> cases = {
        {"nothing changed", OPENED, OPENED, false, OPENED},
        {"the server pushed a frequency the window never saw",
         OPENED, {{"syncfrequency", "300"}, {"disablenotifications", "0"}}, false,
         {{"syncfrequency", "300"}, {"disablenotifications", "0"}}},
        {"the server pushed, the window showed it",
         OPENED, {{"syncfrequency", "300"}, {"disablenotifications", "0"}}, true,
         {{"syncfrequency", "300"}, {"disablenotifications", "0"}}},
        {"the user changed the switch, the server the frequency",
         {{"syncfrequency", "120"}, {"disablenotifications", "1"}},
         {{"syncfrequency", "300"}, {"disablenotifications", "0"}}, false,
         {{"syncfrequency", "300"}, {"disablenotifications", "1"}}},
        {"both changed the frequency: the user's value is saved",
         {{"syncfrequency", "60"}, {"disablenotifications", "0"}},
         {{"syncfrequency", "300"}, {"disablenotifications", "0"}}, true,
         {{"syncfrequency", "60"}, {"disablenotifications", "0"}}},
        {"the user changed the frequency only", {{"syncfrequency", "60"}, {"disablenotifications", "0"}}, OPENED, true,
         {{"syncfrequency", "60"}, {"disablenotifications", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushedSettings pushed;
        pushed.shown(OPENED);
        SettingValues window = c.window;
        if (c.refreshed) {
            const PushedSettings::Update update = pushed.storedNow(window, c.stored);
            for (const auto& field : update.show)
                window[field.first] = field.second;
        }
        EXPECT_EQ(c.saved, pushed.toSave(window, c.stored));
    }
}

TEST(PushedSettings, UntouchedFieldsShowTheNewValueEditsAreToldOnce) {
    PushedSettings pushed;
    pushed.shown(OPENED);
    SettingValues window = {{"syncfrequency", "60"}, {"disablenotifications", "0"}};
    const SettingValues stored = {{"syncfrequency", "300"}, {"disablenotifications", "1"}};
    PushedSettings::Update update = pushed.storedNow(window, stored);
    EXPECT_EQ((SettingValues{{"disablenotifications", "1"}}), update.show);
    EXPECT_EQ((SettingValues{{"syncfrequency", "300"}}), update.changedUnderEdit);
    const std::map<std::string, std::string> labels = {{"syncfrequency", "Sync Frequency"}};
    EXPECT_EQ("The server changed these settings while this window was open: disablenotifications is now on; "
              "Sync Frequency was set to \"300\" (your change is kept and saved with Save).",
              Orvane::Sync::pushedSettingsText(update, labels));
    window["disablenotifications"] = "1";
    // The same stored values again: nothing more to show or tell.
    update = pushed.storedNow(window, stored);
    EXPECT_FALSE(update.any());
    EXPECT_EQ("", Orvane::Sync::pushedSettingsText(update, labels));
    EXPECT_TRUE(pushed.edited("syncfrequency", window));
    EXPECT_FALSE(pushed.edited("disablenotifications", window));
    // A value from the server is shown on one line.
    update = pushed.storedNow(window, {{"syncfrequency", "3\n00\xE2\x80\xAE"}, {"disablenotifications", "1"}});
    EXPECT_EQ("The server changed these settings while this window was open: Sync Frequency was set to "
              "\"3\\n00\\u202E\" (your change is kept and saved with Save).",
              Orvane::Sync::pushedSettingsText(update, labels));
}
