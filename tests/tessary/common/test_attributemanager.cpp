// File attributes, time conversions and the content checks of local files.
#include "AttributeManager.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "UtilPath.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>

#include <sys/stat.h>

using Orvane::Sync::AttributeManager;

namespace {

// One unit is 100 nanoseconds, so 60 * SECOND is 600000000 units. Value 0 of this scale lies at
// 1582-10-15, which is why T0 adds a fixed offset to its Unix seconds.
const std::int64_t SECOND = 10000000; // UTC time units per second
// 2021-03-04 05:06:07 UTC as a UTC time value.
const std::int64_t T0 = (1614834367LL * 1000000) * 10 + 122192928000000000LL;

// Builds a settings list with a single record. An empty argument leaves its key out altogether, so
// a case can tell a setting that is absent ("") from one that is switched off ("0").
RecordList settingsWith(const std::string& checkModTime, const std::string& checkCRC) {
    RecordMap::Map values;
    if (!checkModTime.empty())
        values["checkmodtime"] = checkModTime;
    if (!checkCRC.empty())
        values["checkcrc"] = checkCRC;
    return RecordList{Cirvault::makeRecord(values)};
}

// The path must name an existing file, because st is filled only when stat succeeds. The mask
// drops the file type and the setuid, setgid and sticky bits.
mode_t permissionBitsOf(const std::string& path) {
    struct stat st;
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(AttributeManager, Attributes) {
    testsrv::TempDir dir("attrs");
    struct Case {
        std::string set;
        bool executable;
    };
    // Only a whole comma-separated field that is exactly a lower-case x counts: "r,x,w" and ",x"
    // set the bit, while "xx", " x" and "X" do not.
    const Case cases[] = {
        {"x,", true}, {"x", true},  {"r,x,w", true}, {",x", true},
        {"", false},  {"r,w", false}, {"xx", false}, {" x", false}, {"X", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a file of its own, and the chmod after it fixes the starting mode
        // whatever the umask is, so an execute bit found later can only come from setAttributes.
        const std::string path = dir.write("f" + std::to_string(n++), "data");
        ::chmod(path.c_str(), 0644);
        Poco::File file(path);
        EXPECT_EQ("", AttributeManager::getAttributes(file));
        AttributeManager::setAttributes(c.set, file);
        EXPECT_EQ(c.executable, (permissionBitsOf(path) & 0100) != 0) << "'" << c.set << "'";
        // Reading back gives the normal form, not the text that was set: "r,x,w" comes back as
        // "x,".
        EXPECT_EQ(c.executable ? "x," : "", AttributeManager::getAttributes(file)) << "'" << c.set << "'";
    }
    // Nothing is ever made non-executable, and a missing file is no error.
    const std::string exe = dir.write("exe", "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0755);
    Poco::File exeFile(exe);
    AttributeManager::setAttributes("", exeFile);
    EXPECT_EQ("x,", AttributeManager::getAttributes(exeFile));
    // Constructing a Poco::File does not touch the disk, so one can stand for a path that does not
    // exist. The last call passes by not throwing.
    Poco::File missing(dir.file("missing"));
    EXPECT_EQ("", AttributeManager::getAttributes(missing));
    AttributeManager::setAttributes("x,", missing);
}

TEST(AttributeManager, TimeTexts) {
    EXPECT_EQ("2021-03-04 05:06:07", AttributeManager::getUTCTimeStrFromUTCTimestamp(T0));
    EXPECT_EQ("1582-10-15 00:00:00", AttributeManager::getUTCTimeStrFromUTCTimestamp(0));
    // Takes the offset in T0 off again: (T0 - 122192928000000000) / 10000000 is 1614834367.
    EXPECT_EQ(1614834367, AttributeManager::getUTCTimestamp(T0).epochTime());
    // Extreme values do not overflow.
    AttributeManager::getUTCTimestamp(std::numeric_limits<std::int64_t>::min());
    AttributeManager::getUTCTimestamp(std::numeric_limits<std::int64_t>::max());

    // Local time: the same instant as the C library shows it.
    const std::time_t secs = 1614834367;
    // The expected text is computed through the C library because it depends on the time zone of
    // the machine running the test; a fixed text would hold in one zone only.
    std::tm local{};
    ::localtime_r(&secs, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(expected, AttributeManager::getLocalTimeStrFromUTCTimestamp(T0));
}

TEST(AttributeManager, EpochTextsAreReadAsLocalTime) {
    // The expected values follow the machine's zone. With a tzd of 3600, "1600000000" has to give
    // 1599996400.
    const int tzd = Poco::Timezone::tzd();
    struct Case {
        std::string text;
        std::int64_t seconds;
    };
    // Commas between digits are ignored. A text that is not a number as a whole counts as 0, so
    // "12abc" is not read as 12, and that 0 is still shifted by the zone.
    const Case cases[] = {
        {"1600000000", 1600000000}, {"1,600,000,000", 1600000000}, {"-5", -5},
        {"letters", 0},             {"", 0},                       {"12abc", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.seconds - tzd, AttributeManager::getUTCTimeStampFromEpochStr(c.text).epochTime()) << c.text;
}

TEST(AttributeManager, SetLastModified) {
    testsrv::TempDir dir("attrs");
    const std::string path = dir.write("f", "data");
    // A whole second, so the exact comparison below does not depend on how finely the file system
    // stores times.
    const Poco::Timestamp when = Poco::Timestamp::fromEpochTime(1500000000);
    testsrv::LogCapture log("AttributeManager");
    AttributeManager::setLastModified(when, path);
    EXPECT_EQ(when, Poco::File(path).getLastModified());
    // The log shows utcTime() units, not Unix seconds: 1500000000 appears as 137192928000000000.
    EXPECT_TRUE(log.contains("After Set: " + std::to_string(when.utcTime()) +
                                 " | Requested: " + std::to_string(when.utcTime()),
                             Poco::Message::PRIO_TRACE));
    // Without this the line logged by the first call would be counted below.
    log.clear();
    AttributeManager::setLastModified(when, dir.file("missing")); // swallowed, not logged
    EXPECT_EQ(0u, log.count("After Set"));
}

TEST(AttributeManager, ModificationTimeTolerance) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t a, b;
        bool check, same;
    };
    // The limit is exclusive and works in both directions: 599999999 units apart is the same time,
    // 600000000 is not. With check false, any distance counts as the same. The max and min pairs
    // matter because their distance, 2^64 - 1, does not fit in 64 signed bits; wrapped around it
    // would be -1 and look like a match.
    const Case cases[] = {
        {T0, T0, true, true},
        {T0 + 59 * SECOND + 9999999, T0, true, true}, // 59.9999999 s
        {T0 - 59 * SECOND - 9999999, T0, true, true},
        {T0 + 60 * SECOND, T0, true, false},
        {T0, T0 + 60 * SECOND, true, false},
        {T0 + 3600 * SECOND, T0, false, true},
        {max, min, true, false},
        {min, max, true, false},
        {max, min, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, AttributeManager::sameModifiedTimestamp(c.a, c.b, c.check)) << c.a << " " << c.b;

    testsrv::LogCapture log("AttributeManager");
    // The first time is the older one here, yet the message gives the distance as 61, without a
    // minus sign.
    AttributeManager::sameModifiedTimestamp(T0 - 61 * SECOND, T0, true);
    EXPECT_TRUE(log.contains("Timestamp : DIFF exceeds 60 secs 61", Poco::Message::PRIO_TRACE));
}

TEST(AttributeManager, AdvancedSizeChecks) {
    // Either setting alone is enough. A missing setting, or a list without records, counts as off.
    EXPECT_TRUE(AttributeManager::advancedSizeChecks(settingsWith("1", "")));
    EXPECT_TRUE(AttributeManager::advancedSizeChecks(settingsWith("0", "1")));
    EXPECT_FALSE(AttributeManager::advancedSizeChecks(settingsWith("0", "0")));
    EXPECT_FALSE(AttributeManager::advancedSizeChecks(settingsWith("", "")));
    EXPECT_FALSE(AttributeManager::advancedSizeChecks(RecordList{}));
}

TEST(AttributeManager, ContentChecks) {
    testsrv::TempDir dir("attrs");
    const std::string path = dir.write("f.txt", "the content of the file");
    // The length of the text written above, so the cases compare the same bytes that the
    // whole-file checksum below covers.
    const std::int64_t size = 23;
    std::string crc;
    ASSERT_TRUE(Orvane::Util::getFileCRC(path, crc, 0, -1, nullptr));
    // Differs from the real checksum even if that happens to be "1".
    const std::string otherCRC = crc == "1" ? "2" : "1";
    const std::string modText = AttributeManager::getUTCTimeStrFromUTCTimestamp(T0);
    const std::string otherModText = "2000-01-01 00:00:00";

    struct Case {
        std::string checkModTime, checkCRC, storedCRC, storedMod, path;
        bool unchanged;
    };
    // Rows are settings, stored checksum, stored time, path and answer. With both checks on, a
    // matching time ends the matter, so a wrong checksum still gives true; with a differing time
    // the same wrong checksum gives false. An empty stored checksum has nothing to contradict and
    // gives true.
    const Case cases[] = {
        // Modification time decides when it matches or nothing is stored.
        {"1", "0", otherCRC, modText, path, true},
        {"1", "1", otherCRC, modText, path, true},
        {"1", "1", otherCRC, "", path, true},
        // It differs: without checksums that is a change...
        {"1", "0", crc, otherModText, path, false},
        // ...with checksums the checksum decides.
        {"1", "1", crc, otherModText, path, true},
        {"1", "1", otherCRC, otherModText, path, false},
        {"1", "1", "", otherModText, path, true},
        // Only checksums.
        {"0", "1", crc, otherModText, path, true},
        {"0", "1", otherCRC, otherModText, path, false},
        {"0", "1", "", otherModText, path, true},
        // A checksum that cannot be computed counts as unchanged.
        {"0", "1", otherCRC, otherModText, dir.file("missing"), true},
        // No checks at all.
        {"0", "0", otherCRC, otherModText, path, true},
        {"", "", otherCRC, otherModText, path, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.unchanged, AttributeManager::sameFileCRC(settingsWith(c.checkModTime, c.checkCRC), c.storedCRC,
                                                             c.storedMod, c.path, size, T0))
            << c.checkModTime << c.checkCRC << " crc=" << c.storedCRC << " mod=" << c.storedMod << " " << c.path;

    // Only the first size bytes are compared.
    std::string prefixCRC;
    // The checksum of "the", the first three bytes. It matches below only if sameFileCRC stops at
    // the size it is given instead of reading all 23 bytes.
    ASSERT_TRUE(Orvane::Util::getFileCRC(path, prefixCRC, 0, 3, nullptr));
    EXPECT_TRUE(AttributeManager::sameFileCRC(settingsWith("0", "1"), prefixCRC, "", path, 3, T0));

    testsrv::LogCapture log("FolderCacheActivity");
    // Stored time and checksum are both wrong, so the call passes through both checks and each
    // leaves its trace line.
    AttributeManager::sameFileCRC(settingsWith("1", "1"), otherCRC, otherModText, path, size, T0);
    EXPECT_TRUE(log.contains("MOD Check FAIL: " + modText + " expected: " + otherModText + " for " + path,
                             Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.contains("File CRC Check Changed... for " + path, Poco::Message::PRIO_TRACE));
}
