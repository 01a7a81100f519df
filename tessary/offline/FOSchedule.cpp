/*
 * Judges whether a job's schedule makes it due at a given time. judgeSchedule sends custom
 * schedules to isCustomScheduleDue, which works with a start time on the local clock, and measures
 * the others by the time since the last run, stored in UTC. isKnownSchedule is a stricter test of
 * the text that judging does not call, so the judging code copes with looser texts by itself. An
 * unreadable last run or a custom time out of range throws a Poco exception to the caller. Nothing
 * is kept between calls.
 */
#include "FOSchedule.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

const char* const TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
// Poco time differences are in microseconds.
const Poco::Timestamp::TimeDiff MINUTE = 60LL * 1000000;
const Poco::Timestamp::TimeDiff HOUR = 60 * MINUTE;
// A custom schedule is due in the 16 whole minutes from its start time and
// not again within 15 minutes of a run.
const Poco::Timestamp::TimeDiff WINDOW_MINUTES = 15;

// Pieces of text between separators, empty pieces kept.
std::vector<std::string> split(const std::string& text, char separator) {
    // The result is never empty: "" gives one empty piece and "a,,b" gives three. Callers may
    // therefore take the first piece without a test.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

const char* const FIXED_SCHEDULES[] = {"manual", "realtime", "30m", "1h", "2h", "4h", "8h", "24h"};
const std::string CUSTOM_PREFIX = "Custom Schedule =";

// The leading decimal integer of text; 0 when it has none.
int leadingInt(const std::string& text) {
    // Reading stops at the first character that does not fit, so "00-10" gives 0; a sign is read,
    // which the day "-1" needs.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// A stored last-run text (UTC). Throws Poco::SyntaxException when unreadable.
Poco::Timestamp parseLastRun(const std::string& lastRun) {
    // The parser demands a zone argument; the format has no zone, and the text is taken as UTC.
    int zone = 0;
    Poco::DateTime when;
    // The parser accepts junk (missing parts, text before numbers); only a
    // text that reads back unchanged is a time.
    if (!Poco::DateTimeParser::tryParse(TIME_FORMAT, lastRun, when, zone) ||
        Poco::DateTimeFormatter::format(when, TIME_FORMAT) != lastRun)
        throw Poco::SyntaxException("Unreadable last run time", lastRun);
    return when.timestamp();
}

bool timeInRange(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text is a time "HH:MM:SS" (one or two digits each) in range.
bool isClockTime(const std::string& text) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 3)
        return false;
    for (const std::string& part : parts) {
        if (part.empty() || part.size() > 2 || !std::all_of(part.begin(), part.end(), isDigit))
            return false;
    }
    return timeInRange(leadingInt(parts[0]), leadingInt(parts[1]), leadingInt(parts[2]));
}

// Days are numbered as in tm_wday, 0 for Sunday to 6, with -1 for every day. The start time set
// here, 20:00:00, stands when the schedule gives none.
struct CustomSchedule {
    std::vector<int> days;
    int hour = 20;
    int minute = 0;
    int second = 0;
};

// "Custom Schedule =1,3@09:30:00-10:00:00" gives the days 1 and 3 and, split at the colons, "09",
// "30", "00-10", "00", "00", so the start is 09:30:00 and the end time is not used. Without an "@"
// both parts stay empty, which means every day at 20:00:00.
CustomSchedule parseCustom(const std::string& schedule) {
    CustomSchedule parsed;
    const std::vector<std::string> byEquals = split(schedule, '=');
    const std::string spec = byEquals.size() > 1 ? byEquals[1] : std::string();
    const std::vector<std::string> byAt = split(spec, '@');
    std::string dayList;
    std::string time;
    if (byAt.size() >= 2) {
        dayList = byAt[0];
        time = byAt[1];
    }
    if (dayList.empty()) {
        parsed.days.push_back(-1);
    } else {
        for (const std::string& day : split(dayList, ','))
            parsed.days.push_back(leadingInt(day));
    }
    const std::vector<std::string> parts = split(time, ':');
    if (parts.size() >= 3) {
        // A third piece such as "00-09" (start and end time) reads as 00.
        parsed.hour = leadingInt(parts[0]);
        parsed.minute = leadingInt(parts[1]);
        parsed.second = leadingInt(parts[2]);
    } else if (parts.size() == 2) {
        parsed.hour = 0;
    }
    // Refused here because mktime would otherwise quietly turn an hour such as 25 into the next
    // day. Day numbers are not checked; one above 6 simply matches no weekday.
    if (!timeInRange(parsed.hour, parsed.minute, parsed.second))
        throw Poco::DataFormatException("Custom schedule time out of range", schedule);
    return parsed;
}

} // namespace

bool isCustomScheduleDue(const std::string& schedule, const std::string& lastRun, const Poco::Timestamp& now) {
    const CustomSchedule parsed = parseCustom(schedule);

    // Today's date and weekday in local time.
    const std::time_t nowSeconds = now.epochTime();
    std::tm local{};
    localtime_r(&nowSeconds, &local);
    const bool today = std::find(parsed.days.begin(), parsed.days.end(), -1) != parsed.days.end() ||
                       std::find(parsed.days.begin(), parsed.days.end(), local.tm_wday) != parsed.days.end();
    if (!today)
        return false;

    // Starts from today's local date, so only the time of day is replaced.
    std::tm start = local;
    start.tm_hour = parsed.hour;
    start.tm_min = parsed.minute;
    start.tm_sec = parsed.second;
    // Lets mktime work out whether daylight saving holds at the start time, which on the day of a
    // change may differ from now.
    start.tm_isdst = -1;
    const Poco::Timestamp scheduled = Poco::Timestamp::fromEpochTime(std::mktime(&start));
    if (now < scheduled)
        return false;
    // Whole minutes are compared: for a 09:30:00 start, 09:45:59 gives 15 and is still due,
    // 09:46:00 gives 16 and is not.
    if ((now - scheduled) / MINUTE > WINDOW_MINUTES)
        return false;

    // Keeps a job to one run per window. A run that ended at 09:31 blocks the job until 09:47,
    // when the window from 09:30 has closed.
    if (!lastRun.empty()) {
        const Poco::Timestamp ran = parseLastRun(lastRun);
        // A run in the future counts as recent.
        if (now < ran || (now - ran) / MINUTE <= WINDOW_MINUTES)
            return false;
    }
    return true;
}

bool isKnownSchedule(const std::string& schedule) {
    for (const char* fixed : FIXED_SCHEDULES) {
        if (schedule == fixed)
            return true;
    }
    if (schedule.compare(0, CUSTOM_PREFIX.size(), CUSTOM_PREFIX) != 0)
        return false;
    // Split at "@" first, because the day "-1" holds the same dash that separates the start time
    // from the end time.
    const std::vector<std::string> byAt = split(schedule.substr(CUSTOM_PREFIX.size()), '@');
    if (byAt.size() != 2)
        return false;
    // An empty day list is one empty piece and fails here, so "Custom Schedule =@20:00:00" is not
    // known although parseCustom would read it as every day.
    for (const std::string& day : split(byAt[0], ',')) {
        if (day != "-1" && !(day.size() == 1 && day[0] >= '0' && day[0] <= '6'))
            return false;
    }
    // A start time, or a start and an end time.
    const std::vector<std::string> times = split(byAt[1], '-');
    return times.size() <= 2 && std::all_of(times.begin(), times.end(), isClockTime);
}

ScheduleVerdict judgeSchedule(const FOOfflineJobData& job, const Poco::Timestamp& now) {
    ScheduleVerdict verdict;
    const std::string& schedule = job.schedule;
    // Comes before the test for a first run, so a custom job that has never run still waits for
    // its start time.
    if (schedule.find("Custom Schedule") != std::string::npos) {
        if (isCustomScheduleDue(schedule, job.lastRun, now)) {
            verdict.due = true;
            verdict.reason = "Adding Job to Queue as per custom schedule time  " + schedule;
        }
        return verdict;
    }
    // Must stand before the test for an empty last run; otherwise a manual job that has never run
    // would start by itself.
    if (schedule == "manual" || schedule == "realtime")
        return verdict;
    if (job.lastRun.empty()) {
        verdict.due = true;
        verdict.reason = "Adding Job to Queue as it's never been run";
        return verdict;
    }

    // Negative when the last run lies in the future, which stays below every limit, so the job is
    // not due.
    const Poco::Timestamp::TimeDiff elapsed = now - parseLastRun(job.lastRun);
    if (schedule == "30m") {
        const Poco::Timestamp::TimeDiff minutes = elapsed / MINUTE;
        // Whole minutes must exceed 30: 30 minutes 59 seconds is not yet due, 31 minutes is.
        if (minutes > 30) {
            verdict.due = true;
            verdict.reason = "Adding Job to Queue as it's been " + std::to_string(minutes) +
                             " since last run and schedule says 30 minutes";
        }
        return verdict;
    }
    // Stays at 1000 hours for a schedule text that none of the cases below names.
    double limit = 1000;
    if (schedule == "1h")
        limit = 1;
    else if (schedule == "2h")
        limit = 2;
    else if (schedule == "4h")
        limit = 4;
    else if (schedule == "8h")
        limit = 8;
    else if (schedule == "24h")
        limit = 24;
    // The division drops the part of an hour, and the result must exceed the limit: with "1h", 1
    // hour 59 minutes counts as 1 and is not due, while 2 hours is.
    const Poco::Timestamp::TimeDiff hours = elapsed / HOUR;
    if (static_cast<double>(hours) > limit) {
        verdict.due = true;
        verdict.reason = "Adding Job to Queue as it's been " + std::to_string(hours) +
                         " since last run and schedule says " + std::to_string(limit);
    }
    return verdict;
}

} // namespace Sync
} // namespace Orvane
