/*
 * Checks path, folder, seek and checksum helpers against tables of cases and against results
 * worked out separately with zlib, Poco and the file system. The helpers in the unnamed namespace
 * supply repeatable content, a reference CRC-32 and the read position of a file this process has
 * open. The checksum tests choose sizes and ranges around 3,072,000 bytes, the piece size they
 * assume, and check that a refused call leaves the output string alone. In the last test a second
 * thread watches the read position and cuts the file while it is being read.
 */
#include "common/EventLimit.h"
#include "TempFolder.h"
#include "common/ScopedUmask.h"
#include "Util.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

using namespace Orvane::Util;

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The reference value as decimal text, the form getFileCRC() is expected to write. The length is
// cast to uInt, so the content must stay below 4 GiB.
std::string zlibCRC(const std::string& bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return std::to_string(crc);
}

// Read position of the descriptor this process holds open on path, or -1.
long long openPosition(const std::string& path) {
    // Each open descriptor appears here as a symbolic link to its file.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    long long pos = -1;
    while (dirent* e = ::readdir(dir)) {
        const std::string fd = e->d_name;
        char target[PATH_MAX];
        // readlink() adds no terminator, so one byte is held back for the zero set below. The
        // entries "." and ".." are not links, so the call fails on them and they are skipped.
        const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        // The link holds the resolved path, so the caller must pass a path without symbolic links,
        // as from realpath().
        if (path != target)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd);
        std::string key;
        // Reads word by word until "pos:", whose next word is the offset. If the descriptor was
        // closed meanwhile, pos stays -1.
        while (info >> key) {
            if (key == "pos:") {
                info >> pos;
                break;
            }
        }
        break;
    }
    ::closedir(dir);
    return pos;
}

} // namespace

TEST(UtilPath, SplitFolder) {
    // The parent keeps its last separator, and backslashes come out as "/": "a\b/c" gives "c" and
    // "a/b/".
    const struct {
        const char* path;
        const char* name;
        const char* parent;
    } cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b/"},
        {"c.txt", "c.txt", ""},
        {"/a/b/", "", "/a/b/"},
        {"a\\b/c", "c", "a/b/"},
        {"/", "", "/"},
        {"a//b", "b", "a//"},
        {"\\\\srv\\share\\f", "f", "//srv/share/"},
    };
    for (const auto& c : cases) {
        // The name starts with old text to show that it is replaced, while the parent must start
        // empty because splitFolder() appends to it.
        std::string name = "old", parent;
        splitFolder(c.path, name, parent);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.parent, parent) << c.path;
    }
    std::string name = "keep", parent = "/root";
    splitFolder("", name, parent);
    EXPECT_EQ("keep", name);
    EXPECT_EQ("/root", parent);
    splitFolder("x/y", name, parent);
    EXPECT_EQ("y", name);
    EXPECT_EQ("/rootx/", parent) << "the parent is appended to";
}

TEST(UtilPath, Separators) {
    // A run of separators at the end, of either kind, shrinks to a single "/", while the output's
    // previous text is dropped.
    const struct {
        const char* path;
        const char* out;
    } adds[] = {
        {"", ""}, {"/a/b", "/a/b/"}, {"/a/b//", "/a/b/"}, {"a\\", "a/"}, {"a/\\/", "a/"}, {"//", "/"},
        {"/", "/"}, {"\\", "/"},
    };
    for (const auto& c : adds) {
        std::string out = "previous";
        addEndingSeparator(c.path, out);
        EXPECT_EQ(c.out, out) << c.path;
    }

    // One backslash is taken off the end and a "/" is left: two trailing backslashes become one,
    // and "a/" stays as it is.
    const struct {
        const char* path;
        const char* out;
    } removes[] = {{"", ""}, {"a/", "a/"}, {"a\\", "a"}, {"a\\\\", "a\\"}, {"a", "a"}};
    for (const auto& c : removes) {
        std::string p = c.path;
        removeEndingSeparator(p);
        EXPECT_EQ(c.out, p) << c.path;
    }

    const struct {
        const char* url;
        const char* out;
    } urls[] = {{"", ""}, {"https://h", "https://h/"}, {"https://h/", "https://h/"}};
    for (const auto& c : urls) {
        std::string out = "previous";
        addSeparatorToURL(c.url, out);
        EXPECT_EQ(c.out, out) << c.url;
    }
}

TEST(UtilPath, Conversions) {
    // The last column expects two forward slashes for each separator, whichever kind came in:
    // "a\b/" becomes "a//b//".
    const struct {
        const char* path;
        const char* native;
        const char* nonNative;
        const char* windows;
    } cases[] = {
        {"/a/b", "/a/b", "\\a\\b", "//a//b"},
        {"a\\b/", "a/b/", "a\\b\\", "a//b//"},
        {"c.txt", "c.txt", "c.txt", "c.txt"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.native, convertPathToNative(c.path)) << c.path;
        EXPECT_EQ(c.nonNative, convertPathToNonNative(c.path)) << c.path;
        EXPECT_EQ(c.windows, convertPathToWindows(c.path)) << c.path;
    }
}

TEST(UtilPath, FileNames) {
    // More text after the matching part does not make a name allowed: "profile.dbx" and
    // "rootlist.xml.bak" are refused, but "profile.d" passes.
    const struct {
        const char* name;
        bool allowed;
    } names[] = {
        {"MyProfile.DB", false},    {"mini.db", false},       {"rootlist.xml.bak", false},
        {"notes.txt", true},        {"a/b/profile.vr", false}, {"x.OrvaneDB", false},
        {"profile.dbx", false},     {"profile.d", true},      {"", true},
    };
    for (const auto& c : names)
        EXPECT_EQ(c.allowed, isAllowedFile(c.name)) << c.name;

    // The extension starts after the last dot of the last path part, so "b.tar.gz" gives "gz" and
    // the dot in "dir.d/file" does not count. Its case is kept.
    const struct {
        const char* path;
        const char* ext;
    } exts[] = {
        {"a/b.tar.gz", "gz"}, {"noext", ""}, {"dir.d/file", ""}, {"/x/y.TXT", "TXT"}, {"trail.", ""},
    };
    for (const auto& c : exts)
        EXPECT_EQ(c.ext, getExtension(c.path)) << c.path;

    // Both are expected to answer true for "/x", which the test never creates.
    EXPECT_TRUE(setCustomPermissions("/x", true));
    EXPECT_TRUE(isFixedDrive("/x"));
    EXPECT_EQ("", getDocumentsPath());
    EXPECT_EQ("", getDownloadsPath());
    EXPECT_EQ("", getMusicPath());
    EXPECT_EQ("", getMoviesPath());
    EXPECT_EQ("", getPicturesPath());
    EXPECT_EQ("", getMacAppPluginsFolderPath());
}

TEST(UtilPath, HomeAndExecutableFolders) {
    const std::string home = getUserHomePath();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home + "/", getUserPath());
    EXPECT_EQ(home + "/Desktop", getDesktopPath());
    EXPECT_TRUE(Poco::File(home).isDirectory());

    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    const std::string exeFolder = Poco::Path(exe).parent().toString();
    std::string expected;
    expected = exeFolder.substr(0, exeFolder.size() - 1);  // without the trailing "/"
    EXPECT_EQ(expected, getCurrentExePath());

    char before[PATH_MAX];
    // The working folder is shared by the whole process, so it is saved here and restored at the
    // end for the tests that follow.
    ASSERT_NE(nullptr, ::getcwd(before, sizeof(before)));
    EXPECT_EQ(expected, setWorkingDirectoryToExePath());
    char now[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(now, sizeof(now)));
    // Asks the system as well, since the returned text alone would not prove that the folder
    // changed.
    EXPECT_EQ(expected, std::string(now));
    ASSERT_EQ(0, ::chdir(before));
}

TEST(UtilPath, CreateDirectories) {
    TempFolder dir;
    const std::string deep = dir.file("a/b/c");
    createDirectories(Poco::File(deep));
    EXPECT_TRUE(Poco::File(deep).isDirectory());
    createDirectories(Poco::File(deep));  // exists: nothing happens

    // Parents are created only down to the second level: a missing top-level
    // folder is never created, and the call does not throw.
    const std::string top = "/orvane-missing-" + std::to_string(::getpid());
    createDirectories(Poco::File(top + "/b/c"));
    EXPECT_FALSE(Poco::File(top).exists());

    // A file in the way is logged, not thrown.
    dir.put("file", "x");
    // A regular file stands where a parent folder would be needed, so "sub" cannot be made.
    createDirectories(Poco::File(dir.file("file/sub")));
    EXPECT_TRUE(Poco::File(dir.file("file")).isFile());
}

TEST(UtilPath, CreatePrivateFolder) {
    ScopedUmask umask022(022);
    TempFolder dir;

    // New, with a missing parent: the folder itself is private whatever the umask.
    EXPECT_TRUE(createPrivateFolder(dir.file("data/inner")));
    // The private mode is checked on the innermost folder; of the parent, only its existence is.
    EXPECT_EQ(0700, permissionsOf(dir.file("data/inner")));
    EXPECT_TRUE(Poco::File(dir.file("data")).isDirectory());

    // Existing and open to others: tightened, its content kept.
    const std::string open = dir.file("open");
    Poco::File(open).createDirectory();
    ASSERT_EQ(0, ::chmod(open.c_str(), 0755));
    dir.put("open/keep.txt", "kept");
    // The folder is passed with a separator at its end here and without one below; both must work.
    EXPECT_TRUE(createPrivateFolder(open + "/"));
    EXPECT_EQ(0700, permissionsOf(open));
    EXPECT_EQ("kept", TempFolder::slurp(open + "/keep.txt"));
    EXPECT_TRUE(createPrivateFolder(open)) << "already private";

    // Not a folder: refused, the file untouched.
    const std::string file = dir.put("file", "x");
    // A known mode is set first, so that the check after the refused call can show it was not
    // changed.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    EXPECT_FALSE(createPrivateFolder(file));
    EXPECT_EQ(0644, permissionsOf(file));
    EXPECT_FALSE(createPrivateFolder(dir.file("file/sub")));
    EXPECT_FALSE(createPrivateFolder(""));
}

TEST(UtilPath, LargeFileSeeks) {
    TempFolder dir;
    const std::string path = dir.put("f", "0123456789");
    {
        Poco::FileInputStream in(path);
        EXPECT_TRUE(largeFileSeekg(&in, 0));
        EXPECT_EQ('0', in.get());
        EXPECT_TRUE(largeFileSeekg(&in, 7));
        EXPECT_EQ('7', in.get());
        // 5,000,000,000 is above 4,294,967,295, so an offset kept in 32 bits would come out wrong.
        // Seeking past the end of the ten-byte file is allowed.
        EXPECT_TRUE(largeFileSeekg(&in, 5000000000LL));
        EXPECT_EQ(5000000000LL, static_cast<long long>(in.tellg()));
        EXPECT_FALSE(largeFileSeekg(&in, -1));
        EXPECT_TRUE(largeFileSeekg(&in, 3)) << "the error state is cleared first";
        EXPECT_EQ('3', in.get());
    }
    {
        // Opening with in as well as out keeps the content, so writing "X" at offset 4 replaces
        // just that byte.
        Poco::FileOutputStream out(path, std::ios::out | std::ios::in);
        EXPECT_TRUE(largeFileSeekp(&out, 4));
        out << "X";
        // Moving the write position adds nothing by itself: nothing is written here, and the file
        // still has ten bytes at the end.
        EXPECT_TRUE(largeFileSeekp(&out, 3000000000LL));
        EXPECT_EQ(3000000000LL, static_cast<long long>(out.tellp()));
        EXPECT_FALSE(largeFileSeekp(&out, -2));
    }
    EXPECT_EQ("0123X56789", TempFolder::slurp(path));
}

TEST(UtilPath, FileCRCMatchesZlib) {
    TempFolder dir;
    // 6,156,345 bytes: two full pieces and a rest of 12,345.
    const std::string bytes = randomBytes(3072000 * 2 + 12345, 7);
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {
        {"empty", 0}, {"small", 10}, {"onepiece", 3072000}, {"twopieces", 3072001},
        {"multi", bytes.size()},
    };
    for (const auto& f : files) {
        const std::string content = bytes.substr(0, f.size);
        const std::string path = dir.put(f.name, content);
        std::string crc = "unset";
        // -1 for both offset and length means the whole file, and must give the same sum as offset
        // 0 with the full size below.
        ASSERT_TRUE(getFileCRC(path, crc, -1, -1, nullptr)) << f.name;
        EXPECT_EQ(zlibCRC(content), crc) << f.name;
        crc = "unset";
        ASSERT_TRUE(getFileCRC(path, crc, 0, static_cast<std::int64_t>(f.size), nullptr)) << f.name;
        EXPECT_EQ(zlibCRC(content), crc) << f.name;
    }
    EXPECT_EQ("0", zlibCRC(""));

    // Byte ranges, one of them across a piece boundary.
    const std::string multi = dir.file("multi");
    // Offset 3,071,990 with length 20 takes ten bytes on each side of the boundary at 3,072,000.
    // The last range starts at byte 1, so its pieces are not in step with the file's. A length of
    // zero is valid.
    const struct {
        std::int64_t offset, length;
    } ranges[] = {{5, 100}, {3071990, 20}, {100, 0}, {1, 3072000 * 2}};
    for (const auto& r : ranges) {
        std::string crc;
        ASSERT_TRUE(getFileCRC(multi, crc, r.offset, r.length, nullptr)) << r.offset;
        EXPECT_EQ(zlibCRC(bytes.substr(r.offset, r.length)), crc) << r.offset;
    }
}

// The content checksum is the CRC-32 and Poco's own SHA-256 of the same
// range, read once; two of them agree by the SHA-256 where both hold it and
// by the CRC-32 only where one is of the older, CRC-only form.
TEST(UtilPath, FileContentSumIsTheCRCAndTheSHA256OfTheRange) {
    TempFolder dir;
    const std::string bytes = randomBytes(3072000 + 999, 11);
    const std::string path = dir.put("f", bytes);
    const struct {
        std::int64_t offset, length;
    } ranges[] = {{-1, -1}, {0, 0}, {7, 3072000}};
    for (const auto& r : ranges) {
        // Maps the -1 values to the whole content, so that the reference covers the same bytes as
        // the call below.
        const std::string part = bytes.substr(r.offset < 0 ? 0 : r.offset, r.length < 0 ? bytes.size() : r.length);
        Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
        sha.update(part.data(), part.size());
        std::string sum;
        ASSERT_TRUE(getFileContentSum(path, sum, r.offset, r.length, nullptr)) << r.offset;
        // The text is the decimal CRC, a colon and 64 lowercase hex digits; contentSumCRC() gives
        // back the part before the colon.
        EXPECT_EQ(zlibCRC(part) + ":" + Poco::DigestEngine::digestToHex(sha.digest()), sum) << r.offset;
        EXPECT_TRUE(isContentSumText(sum));
        EXPECT_EQ(zlibCRC(part), contentSumCRC(sum));
    }
    std::string sum = "unchanged";
    // One byte beyond the end refuses the whole range, and sum is left as it was.
    EXPECT_FALSE(getFileContentSum(path, sum, 0, static_cast<std::int64_t>(bytes.size()) + 1, nullptr));
    EXPECT_EQ("unchanged", sum);

    // 64 digits is the hex length of a SHA-256, and "a" and "b" are hex digits, so these invented
    // sums have a valid form.
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // With a digest on both sides the CRC must still match: "12:" and "13:" before the same digest
    // differ. With a digest on one side the CRC decides, so "12" equals "12:" with either digest.
    const struct {
        std::string one, other;
        bool same;
    } pairs[] = {
        {"12:" + a, "12:" + a, true},  {"12:" + a, "12:" + b, false}, {"12:" + a, "13:" + a, false},
        {"12", "12:" + a, true},       {"12:" + b, "12", true},       {"12", "13", false},
        {"", "", false},               {"12", "", false},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(p.same, sameContentSum(p.one, p.other)) << p.one << " / " << p.other;
    // 4294967295 is the largest value a 32-bit CRC can have.
    for (const std::string& text : std::vector<std::string>{"0", "4294967295", "12:" + a})
        EXPECT_TRUE(isContentSumText(text)) << text;
    // Near misses: a digest that is absent or has 63 digits, the letter G, which is not a hex
    // digit, and a space in place of the colon.
    for (const std::string& text : std::vector<std::string>{"", "-1", "12:", "12:" + a.substr(1),
                                                            "12:" + std::string(64, 'G'), "x:" + a, "12 " + a})
        EXPECT_FALSE(isContentSumText(text)) << text;
}

TEST(UtilPath, FileCRCRefusesIncompleteRanges) {
    TempFolder dir;
    const std::string path = dir.put("f", randomBytes(5000, 3));
    // The file has 5000 bytes, so offset 0 with length 5001 is too long by one. Negative values
    // such as -2 and -5 are refused, unlike the pair of -1.
    const struct {
        const char* what;
        std::string path;
        std::int64_t offset, length;
    } cases[] = {
        {"missing file", dir.file("absent"), -1, -1},
        {"range past the end", path, 0, 5001},
        {"offset past the end", path, 6000, 10},
        {"negative offset", path, -2, 10},
        {"negative length", path, 0, -5},
    };
    for (const auto& c : cases) {
        std::string crc = "unchanged";
        EXPECT_FALSE(getFileCRC(c.path, crc, c.offset, c.length, nullptr)) << c.what;
        EXPECT_EQ("unchanged", crc) << c.what;
    }

    // A flag already set makes the call return false with crc unchanged; cleared, the same call
    // gives the full sum.
    volatile bool cancel = true;
    std::string crc = "unchanged";
    EXPECT_FALSE(getFileCRC(path, crc, -1, -1, &cancel));
    EXPECT_EQ("unchanged", crc);
    cancel = false;
    EXPECT_TRUE(getFileCRC(path, crc, -1, -1, &cancel));
    EXPECT_EQ(zlibCRC(TempFolder::slurp(path)), crc);
}

// A file cut short while its checksum is computed gives false, never the
// checksum of the part that was read.
TEST(UtilPath, FileCRCOfFileTruncatedWhileRead) {
    TempFolder dir;
    const std::string path = dir.file("shrinking");
    // 1 GiB is about 350 pieces of 3,072,000 bytes, which gives the other thread time to act
    // between reads.
    const long long size = 1LL << 30;  // sparse: costs no disk space
    {
        std::ofstream create(path, std::ios::binary);
    }
    // Lengthens the empty file just created; the added range reads as zeros.
    ASSERT_EQ(0, ::truncate(path.c_str(), size));

    char real[PATH_MAX];
    // openPosition() compares with resolved link targets, so it needs this form of the path.
    ASSERT_NE(nullptr, ::realpath(path.c_str(), real));
    const std::string realPath = real;

    std::atomic<bool> truncated{false};
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        const auto deadline = std::chrono::steady_clock::now() + EVENT_LIMIT;
        // Ends when the reader is done or the time limit passes, so join() cannot wait for ever.
        while (!done && std::chrono::steady_clock::now() < deadline) {
            const long long pos = openPosition(realPath);
            // Above 0 means that reading has begun, below size that it has not reached the end; -1
            // means the file is not open.
            if (pos > 0 && pos < size) {
                truncated = ::truncate(path.c_str(), 0) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string crc = "unchanged";
    const bool ok = getFileCRC(path, crc, -1, -1, nullptr);
    // Set after the call has returned, to stop a cutter that never saw a position in range. The
    // join comes before truncated is judged.
    done = true;
    cutter.join();
    ASSERT_TRUE(truncated) << "the reader finished before the file could be cut";
    EXPECT_FALSE(ok);
    EXPECT_EQ("unchanged", crc);
}
