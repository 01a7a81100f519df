/*
 * Maps engine event numbers to gapless slots and back, and gives their names, all from one
 * constant table. A slot is the index of its row, so moving a row changes the slot that the three
 * lookups report.
 */
#include "EngineEventTable.h"

namespace Orvane {
namespace Sync {

namespace {

struct Entry {
    int number;
    const char* name;
};

// In slot order; 17 is never posted and has no slot.
const Entry kEntries[HUB_EVENT_KINDS] = {
    {0, "CREATE_PROGRESS_DIALOG"},
    {1, "UPDATE_PROGRESS_DIALOG"},
    {2, "PULSE_PROGRESS_DIALOG"},
    {3, "CLOSE_PROGRESS_DIALOG"},
    {4, "SHOW_NOTIFICATION"},
    {5, "COPY_CLIPBOARD"},
    {6, "DEL_CONFIRM"},
    {7, "SHOW_2FA_DIALOG"},
    {8, "SHOW_AUTHCODE_TIMEOUT_DIALOG"},
    {9, "SHOW_FILEBROWSER"},
    {10, "START_RT"},
    {11, "UPDATE_RT"},
    {12, "PULSE_RT"},
    {13, "STOP_RT"},
    {14, "START_TRANSIT"},
    {15, "STOP_TRANSIT"},
    {16, "REFRESH_STATS"},
    {18, "SETTINGS_CHANGED"},
    {19, "RESOLVE_CONFLICT_DIALOG"},
    {20, "SHOW_QUICKSHARE_DIALOG"},
    {21, "SHOW_SHARING_ADVANCED_DIALOG"},
    {22, "SHOW_MAIN_DIALOG"},
    {23, "SHOW_CVPROPERTIES_DIALOG"},
    {24, "HANDLE_SSO_COOKIE"},
    {25, "SHOW_NOTIFICATION_RECENTLOGSWINDOW"},
};

} // namespace

// A search rather than an index, because the gap at 17 shifts the later rows: 16 is in slot 16, 18
// in slot 17 and 25 in slot 24.
int hubEventSlot(int engineNumber) {
    for (int slot = 0; slot < HUB_EVENT_KINDS; ++slot)
        if (kEntries[slot].number == engineNumber)
            return slot;
    return -1;
}

// The range test comes before the table is read, so the -1 of a dropped number can be passed in
// and gives -1 again.
int hubEventNumber(int slot) { return slot >= 0 && slot < HUB_EVENT_KINDS ? kEntries[slot].number : -1; }

const char* hubEventName(int slot) { return slot >= 0 && slot < HUB_EVENT_KINDS ? kEntries[slot].name : ""; }

} // namespace Sync
} // namespace Orvane
