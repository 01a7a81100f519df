// What the bandwidth settings dialog shows for the stored limits, and the
// checks of its "Save Changes", without the window.
//
// Limits are in KiB/s, -1 meaning no limit. The alternative limits apply in
// a daily window "%H:%M:%S" to "%H:%M:%S", on every day (-1) or on one
// weekday (0 Sunday to 6 Saturday). The day list reads "Every day", "Every
// Monday" .. "Every Saturday", "Every Sunday", so Sunday is its last item.
#pragma once

#include "ScheduleStrings.h"

#include "PushedSettings.h"

#include <array>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// The seven stored values, in the order getBWData and saveBWData take them.
struct BandwidthValues {
    long globalUpload = -1;
    long globalDownload = -1;
    long altUpload = -1;
    long altDownload = -1;
    std::string altFrom;
    std::string altTo;
    int altDay = -1;
    bool operator==(const BandwidthValues& o) const {
        return globalUpload == o.globalUpload && globalDownload == o.globalDownload && altUpload == o.altUpload &&
               altDownload == o.altDownload && altFrom == o.altFrom && altTo == o.altTo && altDay == o.altDay;
    }
};

// One limit row: its check box and its spin (enabled while checked).
struct BandwidthLimitRow {
    bool checked = false;
    long value = -1;
};

// The inputs of the dialog. limits: global upload, global download,
// alternative upload, alternative download.
struct BandwidthView {
    std::array<BandwidthLimitRow, 4> limits;
    bool windowEnabled = false; // the From/To pickers, the day list and their texts
    ScheduleTime from{8, 0, 0};
    ScheduleTime to{20, 0, 0};
    int dayItem = 0;            // position in the day list
};

enum class BandwidthSaveOutcome {
    Store,          // store the values (after the note when noteUnlimited)
    FromNotBeforeTo, // refused: "From: time is later than To: time"
    ZeroLimit,      // refused: "Please set Bandwidth values to a non-zero value"
};

struct BandwidthSaveCheck {
    BandwidthSaveOutcome outcome = BandwidthSaveOutcome::Store;
    bool noteUnlimited = false; // a limit is -1: the "Please note" warning comes first
    BandwidthValues values;
};

class BandwidthSettingsModel {
public:
    // The values by their keys in a configuration the server pushes.
    static SettingValues settingValues(const BandwidthValues& values);
    // What the dialog tells when the stored values are no longer those it
    // loaded (the server pushed others while it was open): each changed
    // value, and that the dialog now shows them; "" when none changed.
    static std::string changedWhileOpenText(const BandwidthValues& loaded, const BandwidthValues& stored);

    static const int DAY_ITEMS = 8;
    // The day list's entries, translated, in list order.
    static std::vector<std::string> dayItems();

    // What the dialog shows for stored values. A window time is shown when it
    // has three ":"-separated fields that make a valid time of day, hour 0
    // included; otherwise its picker keeps 08:00:00 (From) or 20:00:00 (To).
    // The window is shown (and enabled) only when an alternative limit is on.
    static BandwidthView load(const BandwidthValues& stored);

    // The day stored for the day list's text (compared with the translated
    // entries): "Every Sunday" 0 .. "Every Saturday" 6; anything else, "Every
    // day" and typed text included, -1.
    static int dayForText(const std::string& text);

    // The checks of "Save Changes" in their order: From must be earlier than
    // To (whether or not an alternative limit is on); no checked limit may be
    // 0; an unchecked limit is stored as -1.
    static BandwidthSaveCheck checkSave(const std::array<BandwidthLimitRow, 4>& limits, const ScheduleTime& from,
                                        const ScheduleTime& to, const std::string& dayText);
};

} // namespace Sync
} // namespace Orvane
