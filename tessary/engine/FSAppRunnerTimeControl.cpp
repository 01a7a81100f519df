// FSAppRunner: the time-control thread, which wakes at a fixed interval to
// keep bandwidth windows and active hours in force, the bandwidth settings
// of the settings file, the active-hours settings of the CONFIG table and
// the loading of both at construction.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "FSUtil.h"

#include "BandwidthLimiter.h"
#include "FSEvents.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

const long DEFAULT_INTERVAL_MS = 60 * 1000;

// "1" while config/disablesync holds a "1" that active hours stored. Without
// it a "1" left by active hours would keep sync off for good once they are
// switched off, since only a front end's start command stores "0" again.
const std::string DISABLED_BY_ACTIVE_HOURS_ROW = "disablesyncbyactivehours";
const std::string ACTIVE_HOURS_SET_ROW = "timeactivecontrolsset";
const std::string ACTIVE_SCHEDULE_ROW = "activesyncschedule";
const std::string SCHEDULE_PREFIX = "Custom Schedule =";

// The bandwidth keys of the settings file.
const char* const GLOBAL_UPLOAD_KEY = "globalbwforupload";
const char* const GLOBAL_DOWNLOAD_KEY = "globalbwfordownload";
const char* const ALT_UPLOAD_KEY = "altbwforupload";
const char* const ALT_DOWNLOAD_KEY = "altbwfordownload";
const char* const ALT_FROM_KEY = "altbwfromtime";
const char* const ALT_TO_KEY = "altbwtotime";
const char* const ALT_DAY_KEY = "altbwschedule_dayofweek";

// Active hours' replacements for out-of-range window values.
const long DEFAULT_START_HOUR = 8;
const long DEFAULT_END_HOUR = 20;

std::atomic<long>& intervalMs() {
    static std::atomic<long> interval{DEFAULT_INTERVAL_MS};
    return interval;
}

std::mutex& clockSeamMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<FSClock>& clockSeam() {
    static std::shared_ptr<FSClock> clock;
    return clock;
}

// The limiter is one per process: so is the lock under which its state is
// tested and it is initialised, so that engines and threads applying limits
// at the same time initialise it (and start its refill thread) once.
std::mutex& limiterMutex() {
    static std::mutex mutex;
    return mutex;
}

struct TimeOfDay {
    long hour = 0;
    long minute = 0;
    long second = 0;
};

// "HH:MM:SS"; fewer than three fields give 00:00:00, further fields are
// ignored, no range test.
TimeOfDay parseTime(const std::string& text) {
    TimeOfDay t;
    const std::vector<std::string> fields = splitFields(text, ':');
    if (fields.size() >= 3) {
        t.hour = leadingNumber(fields[0]);
        t.minute = leadingNumber(fields[1]);
        t.second = leadingNumber(fields[2]);
    }
    return t;
}

int compareTimes(const TimeOfDay& a, const TimeOfDay& b) {
    if (a.hour != b.hour)
        return a.hour < b.hour ? -1 : 1;
    if (a.minute != b.minute)
        return a.minute < b.minute ? -1 : 1;
    if (a.second != b.second)
        return a.second < b.second ? -1 : 1;
    return 0;
}

// The limit of one direction that applies at now.
long limitNow(const BandwidthControlParams& p, long global, long alternative, const Poco::LocalDateTime& now) {
    if (global == -1 && alternative == -1)
        return -1;
    if (alternative < 1)
        return global;
    const std::string current = Poco::DateTimeFormatter::format(now, "%H:%M:%S");
    if (p.altDayOfWeek == now.dayOfWeek() || p.altDayOfWeek == -1) {
        if (FSAppRunner::compareTime(current, p.altFromTime, "GT") &&
            FSAppRunner::compareTime(current, p.altToTime, "LT"))
            return alternative;
    }
    return global;
}

// The limiter's form of a limit: bytes per second, -1 for none.
std::int64_t inBytes(long kib) { return kib == -1 ? -1 : static_cast<std::int64_t>(kib) * 1024; }

// Reads one bandwidth key into value with getter; a key stored with another
// type (a hand-edited file) counts as missing and is logged.
template <typename T, typename Getter>
void readKey(Data::VariantRow& row, const char* key, T& value, Getter getter) {
    if (!row.hasField(key))
        return;
    try {
        value = static_cast<T>(getter(row[key]));
    } catch (const std::exception& e) {
        syncLogger().warning(std::string("Bandwidth setting ") + key +
                             " in the settings file is not of its expected type and is ignored: " + e.what());
    }
}

// Whether the day list of an active-hours schedule holds today.
bool dayListed(const std::vector<long>& days, int today) {
    return std::find(days.begin(), days.end(), -1L) != days.end() ||
           std::find(days.begin(), days.end(), static_cast<long>(today)) != days.end();
}

// Whether an active-hours schedule opens sync at now: today listed and now
// strictly inside the window (start and end on today's date).
bool insideActiveHours(const std::string& schedule, const Poco::LocalDateTime& now) {
    const std::vector<std::string> halves = splitFields(schedule, '=');
    const std::string body = halves.size() >= 2 ? halves[1] : std::string();
    const std::vector<std::string> parts = splitFields(body, '@');
    const std::string daysText = parts.size() >= 2 ? parts[0] : std::string();
    const std::string timesText = parts.size() >= 2 ? parts[1] : std::string();

    std::vector<long> days;
    if (!daysText.empty())
        for (const std::string& field : splitFields(daysText, ','))
            days.push_back(leadingNumber(field));
    if (days.empty())
        days.push_back(-1);

    const std::vector<std::string> times = splitFields(timesText, '-');
    TimeOfDay start = parseTime(times.size() == 2 ? times[0] : std::string());
    TimeOfDay end = parseTime(times.size() == 2 ? times[1] : std::string());
    if (start.hour < 0 || start.hour > 23)
        start.hour = DEFAULT_START_HOUR;
    if (end.hour < 0 || end.hour > 23)
        end.hour = DEFAULT_END_HOUR;
    for (TimeOfDay* t : {&start, &end}) {
        if (t->minute < 0 || t->minute > 59)
            t->minute = 0;
        if (t->second < 0 || t->second > 60)
            t->second = 0;
    }

    if (!dayListed(days, now.dayOfWeek()))
        return false;
    // Microseconds since midnight, so that the comparison is the one of
    // full times on today's date (a second of 60 runs into the next minute).
    auto micros = [](long h, long m, long s) { return ((h * 60 + m) * 60 + s) * 1000000LL; };
    const long long nowMicros =
        micros(now.hour(), now.minute(), now.second()) + now.millisecond() * 1000LL + now.microsecond();
    return nowMicros > micros(start.hour, start.minute, start.second) &&
           nowMicros < micros(end.hour, end.minute, end.second);
}

} // namespace

void FSAppRunner::setTimeControlInterval(long milliseconds) {
    intervalMs() = milliseconds > 0 ? milliseconds : DEFAULT_INTERVAL_MS;
}

long FSAppRunner::timeControlInterval() {
    return intervalMs();
}

void FSAppRunner::setClock(std::shared_ptr<FSClock> clock) {
    std::lock_guard<std::mutex> lock(clockSeamMutex());
    clockSeam() = std::move(clock);
}

std::shared_ptr<FSClock> FSAppRunner::configuredClock() {
    std::lock_guard<std::mutex> lock(clockSeamMutex());
    return clockSeam() ? clockSeam() : systemClock();
}

void FSAppRunner::run() {
    m_timeControlStarted.set();
    if (m_timeControlStop)
        return;
    // A stop sets the flag and then the wake event, which stays set until
    // this loop takes it, so a stop is never missed.
    for (;;) {
        try {
            resetBandwidthLimiter();
        } catch (const std::exception& e) {
            syncLogger().error(std::string("Time control: applying the bandwidth limits failed: ") + e.what());
        }
        try {
            checkTimeActiveHours();
        } catch (const std::exception& e) {
            syncLogger().error(std::string("Time control: evaluating active hours failed: ") + e.what());
        }
        m_timeControlWake.tryWait(timeControlInterval());
        if (m_timeControlStop)
            return;
    }
}

void FSAppRunner::shutdownTimeControlThread() {
    m_timeControlStop = true;
    m_timeControlWake.set();
    m_timeControlThread.join();
}

// ---- Bandwidth ----

bool FSAppRunner::compareTime(std::string a, std::string b, std::string op) {
    const int order = compareTimes(parseTime(a), parseTime(b));
    if (op == "LT")
        return order < 0;
    if (op == "GT")
        return order > 0;
    return false;
}

long FSAppRunner::getUploadBW() {
    Poco::Mutex::ScopedLock lock(m_bandwidthMutex);
    return limitNow(m_bwParams, m_bwParams.globalUpload, m_bwParams.altUpload, m_clock->localNow());
}

long FSAppRunner::getDownloadBW() {
    Poco::Mutex::ScopedLock lock(m_bandwidthMutex);
    return limitNow(m_bwParams, m_bwParams.globalDownload, m_bwParams.altDownload, m_clock->localNow());
}

BandwidthControlParams FSAppRunner::getBWParams() {
    Poco::Mutex::ScopedLock lock(m_bandwidthMutex);
    return m_bwParams;
}

void FSAppRunner::resetBandwidthLimiter() {
    const long up = getUploadBW();
    const long down = getDownloadBW();
    std::lock_guard<std::mutex> lock(limiterMutex());
    Cirvault::BandwidthLimiter* limiter = Cirvault::BandwidthLimiter::getBWLimiterInstance();
    if (limiter->isInitialized()) {
        if (inBytes(up) != limiter->getBWLimitForUpload())
            limiter->setMaxBWLimitForUpload(up);
        if (inBytes(down) != limiter->getBWLimitForDownload())
            limiter->setMaxBWLimitForDownload(down);
    } else if (up != -1 || down != -1) {
        // While no limit is set the limiter stays uninitialised and its
        // refill thread does not run.
        limiter->initBWLimiter(1, up, down);
    }
}

void FSAppRunner::getBWData(long& globalUpload, long& globalDownload, long& altUpload, long& altDownload,
                            std::string& altFromTime, std::string& altToTime, int& altDayOfWeek) {
    globalUpload = globalDownload = altUpload = altDownload = -1;
    altFromTime.clear();
    altToTime.clear();
    altDayOfWeek = -1;
    Data::VariantRow row;
    {
        // Not while editClientConfig rewrites the file.
        std::lock_guard<std::mutex> lock(m_configFileMutex);
        if (!row.read(getConfigFilePath()))
            return;
    }
    auto int64 = [](Data::VariantField& f) { return f.getInt64(); };
    readKey(row, GLOBAL_UPLOAD_KEY, globalUpload, int64);
    readKey(row, GLOBAL_DOWNLOAD_KEY, globalDownload, int64);
    readKey(row, ALT_UPLOAD_KEY, altUpload, int64);
    readKey(row, ALT_DOWNLOAD_KEY, altDownload, int64);
    readKey(row, ALT_FROM_KEY, altFromTime, [](Data::VariantField& f) { return f.getString(); });
    readKey(row, ALT_TO_KEY, altToTime, [](Data::VariantField& f) { return f.getString(); });
    readKey(row, ALT_DAY_KEY, altDayOfWeek, [](Data::VariantField& f) { return f.getInt(); });
}

void FSAppRunner::setBWData(long globalUpload, long globalDownload, long altUpload, long altDownload,
                            std::string altFromTime, std::string altToTime, int altDayOfWeek) {
    {
        Poco::Mutex::ScopedLock lock(m_bandwidthMutex);
        m_bwParams.Init(globalUpload, globalDownload, altUpload, altDownload, std::move(altFromTime),
                        std::move(altToTime), altDayOfWeek);
    }
    resetBandwidthLimiter();
}

void FSAppRunner::saveBWData(long globalUpload, long globalDownload, long altUpload, long altDownload,
                             const std::string& altFromTime, const std::string& altToTime, int altDayOfWeek) {
    editClientConfig([&](Data::VariantRow& row, bool wasRead) {
        if (!wasRead)
            syncLogger().debug("Unable to read " + CLIENT_CONFIG_FILE + ", creating one");
        row[GLOBAL_UPLOAD_KEY] = Data::VariantField(static_cast<std::int64_t>(globalUpload));
        row[GLOBAL_DOWNLOAD_KEY] = Data::VariantField(static_cast<std::int64_t>(globalDownload));
        row[ALT_UPLOAD_KEY] = Data::VariantField(static_cast<std::int64_t>(altUpload));
        row[ALT_DOWNLOAD_KEY] = Data::VariantField(static_cast<std::int64_t>(altDownload));
        row[ALT_FROM_KEY] = Data::VariantField(altFromTime);
        row[ALT_TO_KEY] = Data::VariantField(altToTime);
        row[ALT_DAY_KEY] = Data::VariantField(static_cast<std::int32_t>(altDayOfWeek));
        return true;
    });
    setBWData(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime, altDayOfWeek);
}

void FSAppRunner::initBWLimiter() {
    long globalUpload = -1;
    long globalDownload = -1;
    long altUpload = -1;
    long altDownload = -1;
    std::string altFromTime;
    std::string altToTime;
    int altDayOfWeek = -1;
    getBWData(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime, altDayOfWeek);
    setBWData(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime, altDayOfWeek);
}

// ---- Active hours ----

void FSAppRunner::checkTimeActiveHours() {
    if (!m_syncDB) {
        Poco::Mutex::ScopedLock flagLock(m_activeHoursMutex);
        m_activeHours = true;
        return;
    }
    FSSyncDB& db = *m_syncDB;
    // The start/stop lock first: two evaluations (the time-control thread
    // and a dialog) do not decide on the same stored value and restart
    // twice. The active-hours mutex is held only while deciding, so a reader
    // of the flag never waits for a restart.
    EngineLock lock(*this);
    std::string current;
    std::string wanted;
    bool marked = false;
    {
        Poco::Mutex::ScopedLock flagLock(m_activeHoursMutex);
        m_activeHours = true;
        if (IsDocumentEditOnlyModeSelected())
            return;
        current = db.getConfigValue(CONFIG_SECTION, DISABLE_SYNC_ROW, "0");
        marked = db.getConfigValue(CONFIG_SECTION, DISABLED_BY_ACTIVE_HOURS_ROW, "0") == "1";
        if (db.getConfigValue(CONFIG_SECTION, ACTIVE_HOURS_SET_ROW, "0") != "1") {
            // Active hours are off: undo only their own switching off.
            if (!marked)
                return;
            wanted = "0";
        } else {
            const bool inside =
                insideActiveHours(db.getConfigValue(CONFIG_SECTION, ACTIVE_SCHEDULE_ROW, ""), m_clock->localNow());
            wanted = inside ? "0" : "1";
            m_activeHours = inside;
        }
    }
    if (wanted != current) {
        Poco::Logger::root().information("Active hours: sync " +
                                         std::string(wanted == "1" ? "switched off" : "switched on"));
        // The marker goes in before a "1" and out after a "0", so that a
        // crash between the two writes never leaves a "1" unmarked.
        if (wanted == "1")
            db.setConfigValue(CONFIG_SECTION, DISABLED_BY_ACTIVE_HOURS_ROW, "1");
        disableEnableSync(wanted);
    }
    if (wanted == "0" && marked)
        db.setConfigValue(CONFIG_SECTION, DISABLED_BY_ACTIVE_HOURS_ROW, "0");
}

bool FSAppRunner::IsSyncActiveDuringTACHours() {
    Poco::Mutex::ScopedLock lock(m_activeHoursMutex);
    return m_activeHours;
}

RecordList FSAppRunner::getTimeActiveSettings() {
    RecordPtr record = Cirvault::makeRecord();
    if (m_syncDB) {
        record->set(ACTIVE_SCHEDULE_ROW, m_syncDB->getConfigValue(CONFIG_SECTION, ACTIVE_SCHEDULE_ROW, ""));
        record->set(ACTIVE_HOURS_SET_ROW, m_syncDB->getConfigValue(CONFIG_SECTION, ACTIVE_HOURS_SET_ROW, ""));
    }
    return RecordList{record};
}

void FSAppRunner::setTimeActiveSettings(RecordList& settings) {
    EngineLock lock(*this);
    shutdown(true);
    if (m_syncDB) {
        const RecordMap empty;
        const RecordMap& s = !settings.empty() && settings[0] ? *settings[0] : empty;
        m_syncDB->setConfigValue(CONFIG_SECTION, ACTIVE_HOURS_SET_ROW, s.get(ACTIVE_HOURS_SET_ROW));
        m_syncDB->setConfigValue(CONFIG_SECTION, ACTIVE_SCHEDULE_ROW, s.get(ACTIVE_SCHEDULE_ROW));
    }
    startup(true);
    uiPostEvent(REFRESH_STATS, "", 0, false);
}

void FSAppRunner::initDefaultCfg_SyncActiveControls() {
    const AdminDefaults defaults = adminDefaults();
    auto defaultOf = [&defaults](const std::string& key) {
        for (const auto& entry : defaults)
            if (entry.first == key)
                return entry.second;
        return std::string();
    };
    const RecordList stored = getTimeActiveSettings();
    std::string isSet = stored[0]->get(ACTIVE_HOURS_SET_ROW);
    std::string schedule = stored[0]->get(ACTIVE_SCHEDULE_ROW);
    bool changed = false;
    if (isSet.empty() && !defaultOf(ACTIVE_HOURS_SET_ROW).empty()) {
        isSet = defaultOf(ACTIVE_HOURS_SET_ROW);
        changed = true;
    }
    const std::string days = defaultOf("activesync_daysofweek");
    if (schedule.empty() && !days.empty()) {
        schedule = SCHEDULE_PREFIX + days + "@" + defaultOf("activesync_timeofday");
        changed = true;
    }
    if (changed && m_syncDB) {
        m_syncDB->setConfigValue(CONFIG_SECTION, ACTIVE_HOURS_SET_ROW, isSet);
        m_syncDB->setConfigValue(CONFIG_SECTION, ACTIVE_SCHEDULE_ROW, schedule);
    }
}

bool FSAppRunner::IsDocumentEditOnlyModeSelected() {
    return m_syncDB && m_syncDB->getConfigValue(CONFIG_SECTION, DOCUMENT_EDIT_ONLY_ROW, "0") == "1";
}

void FSAppRunner::setDocumentEditOnlyMode(std::string value) {
    if (m_syncDB)
        m_syncDB->setConfigValue(CONFIG_SECTION, DOCUMENT_EDIT_ONLY_ROW, value);
}

std::string getDayOfTheWeek(int day) {
    static const char* const LABELS[] = {"Every Sunday",   "Every Monday", "Every Tuesday", "Every Wednesday",
                                         "Every Thursday", "Every Friday", "Every Saturday"};
    return day >= 0 && day <= 6 ? LABELS[day] : "Everyday";
}

} // namespace Sync
} // namespace Orvane
