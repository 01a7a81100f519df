// The engine's copy of the bandwidth settings: the global limits, and the
// alternative limits with the daily window and weekday in which they apply.
// Limits are in KiB/s, -1 meaning no limit; an alternative limit below 1
// means there is no alternative limit in that direction. Times are 24-hour
// local times "HH:MM:SS"; the weekday is 0 (Sunday) ... 6 (Saturday), or -1
// for every day.
#pragma once

#include <string>
#include <utility>

namespace Orvane {
namespace Sync {

struct BandwidthControlParams {
    long globalUpload;
    long globalDownload;
    long altUpload;
    long altDownload;
    std::string altFromTime;
    std::string altToTime;
    int altDayOfWeek;

    BandwidthControlParams() { Init(-1, -1, -1, -1, "", "", -1); }

    void Init(long upload, long download, long alternativeUpload, long alternativeDownload,
              std::string fromTime, std::string toTime, int dayOfWeek) {
        globalUpload = upload;
        globalDownload = download;
        altUpload = alternativeUpload;
        altDownload = alternativeDownload;
        altFromTime = std::move(fromTime);
        altToTime = std::move(toTime);
        altDayOfWeek = dayOfWeek;
    }
};

} // namespace Sync
} // namespace Orvane
