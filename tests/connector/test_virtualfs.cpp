// The zip archive view: loading, listing in byte order by glob, plain and
// gzip members, and the failures of a missing archive, a missing member, a
// view with nothing loaded and a member whose size disagrees with the
// archive's record.
#include "CVConnectorVirtualFS.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>

using Cirvault::VirtualFS;
using Poco::Zip::ZipCommon;
using ziptest::Member;

namespace {

// Only std::runtime_error is turned into text. Poco::Exception does not derive from it, so an
// exception of the zip library passes through and fails the test instead of being mistaken for one
// of the view's own errors.
std::string runtimeErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // This text matches none of the expected messages, so a call that throws nothing fails the
    // comparison with a readable reason.
    return "(no runtime_error)";
}

// Each test gets its own directory and a newly written archive, so a test may add files there
// without affecting the others.
class VirtualFSTest : public ::testing::Test {
protected:
    void SetUp() override {
        archive = dir.file("set.zip");
        // The names are deliberately usable for the order check: they are packed unsorted, so a
        // listing in archive order would fail it. Members differ in how they are packed, and
        // data.gz holds gzip data that readFile would return still packed.
        ziptest::makeZip(archive, {
                                      {"zeta.po", "msgid \"z\"\nmsgstr \"Z\"\n"},
                                      {"Alpha.po", std::string(5000, 'a') + "end"},
                                      {"beta.txt", "stored bytes", ZipCommon::CM_STORE},
                                      {"sub/inner.txt", "inside a folder"},
                                      {"empty.txt", "", ZipCommon::CM_STORE},
                                      {"data.gz", ziptest::gzip("unpacked text, twice: unpacked text"), ZipCommon::CM_STORE},
                                  });
    }

    // Reads into a new stream each time, so the result holds this member alone. When readFile
    // throws, the exception reaches the caller and no text is returned.
    std::string read(VirtualFS& vfs, const std::string& member, unsigned int& size) {
        std::ostringstream out;
        vfs.readFile(member, out, size);
        return out.str();
    }

    testsrv::TempDir dir{"vfstest"};
    std::string archive;
};

TEST_F(VirtualFSTest, ListsMembersInByteOrderByPattern) {
    VirtualFS vfs;
    EXPECT_EQ("", vfs.getArchive());
    vfs.setArchive(archive);
    EXPECT_EQ(archive, vfs.getArchive());

    std::vector<std::string> all;
    vfs.getArchiveMembers(all, "");
    std::vector<std::string> star;
    vfs.getArchiveMembers(star, "*");
    EXPECT_EQ(all, star);
    // Six members were packed, but the check allows more, so an archive that also lists the folder
    // as an entry of its own would still pass.
    ASSERT_GE(all.size(), 6u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // Upper case sorts before lower case: byte order, not alphabetical.
    EXPECT_EQ("Alpha.po", all.front());
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "sub/inner.txt"));

    // The vector already holds an entry to show that matches are appended: it stays in front, and
    // the order applies to the added names only.
    std::vector<std::string> po{"kept"};
    vfs.getArchiveMembers(po, "*.po");
    EXPECT_EQ((std::vector<std::string>{"kept", "Alpha.po", "zeta.po"}), po);
}

TEST_F(VirtualFSTest, ReadsPlainMembersWithTheirSize) {
    VirtualFS vfs;
    vfs.setArchive(archive);
    struct Case {
        std::string member;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"zeta.po", "msgid \"z\"\nmsgstr \"Z\"\n"},
        {"Alpha.po", std::string(5000, 'a') + "end"},
        {"beta.txt", "stored bytes"},
        {"sub/inner.txt", "inside a folder"},
        {"empty.txt", ""},
    };
    for (const Case& c : cases) {
        // No member has this size, so the check below passes only if the read wrote the value, for
        // the empty member as well.
        unsigned int size = 12345;
        EXPECT_EQ(c.content, read(vfs, c.member, size)) << c.member;
        EXPECT_EQ(c.content.size(), size) << c.member;
    }
    // Reads after one another share the file and reposition it.
    unsigned int size = 0;
    EXPECT_EQ("stored bytes", read(vfs, "beta.txt", size));
}

TEST_F(VirtualFSTest, MemberNamesAreExactAndCaseSensitive) {
    VirtualFS vfs;
    vfs.setArchive(archive);
    unsigned int size = 0;
    // Each name is close to a real one: the file without its folder, the wrong case, the folder
    // alone, or a leading slash. A lookup that normalised names or matched only their ends would
    // find a member here.
    for (const std::string name : {"inner.txt", "alpha.po", "sub", "/sub/inner.txt", ""}) {
        EXPECT_EQ("VFS File Not Found", runtimeErrorText([&] { read(vfs, name, size); })) << name;
    }
}

TEST_F(VirtualFSTest, ReadsGzipMembersInflated) {
    VirtualFS vfs;
    vfs.setArchive(archive);
    std::ostringstream out;
    unsigned int size = 0;
    // The member is stored in its gzip form, and readFileGZ unpacks that layer on top of what the
    // archive itself does.
    vfs.readFileGZ("data.gz", out, size);
    EXPECT_EQ("unpacked text, twice: unpacked text", out.str());
    // The size reported is that of the unpacked text, 35 bytes, not of the gzip data held in the
    // archive.
    EXPECT_EQ(out.str().size(), size);
}

TEST_F(VirtualFSTest, MissingArchiveFailsAndLeavesNothingLoaded) {
    VirtualFS vfs;
    vfs.setArchive(archive);
    // A good archive is loaded before this, so the checks that follow show that a failed load also
    // drops the earlier one instead of falling back to it.
    EXPECT_EQ("VFS Load Failed", runtimeErrorText([&] { vfs.setArchive(dir.file("missing.zip")); }));
    EXPECT_EQ("", vfs.getArchive());
    std::vector<std::string> members;
    EXPECT_EQ("VFS Not Loaded", runtimeErrorText([&] { vfs.getArchiveMembers(members, ""); }));
    EXPECT_TRUE(members.empty());
    // The same path is tried again once it exists.
    ziptest::makeZip(dir.file("missing.zip"), {{"late.txt", "here now"}});
    // The failed attempt must not count as loaded. Otherwise the shortcut for a path that is
    // already loaded would skip this call, and the new file would never be opened.
    vfs.setArchive(dir.file("missing.zip"));
    unsigned int size = 0;
    EXPECT_EQ("here now", read(vfs, "late.txt", size));
}

TEST_F(VirtualFSTest, NotAZipArchiveFailsWithTheZipLibrarysException) {
    const std::string bogus = dir.write("bogus.zip", "this is plain text, not an archive");
    VirtualFS vfs;
    try {
        // The file exists, so the failure comes from parsing it and not from opening it. It is
        // caught by hand because runtimeErrorText lets a Poco::Exception through.
        vfs.setArchive(bogus);
        // FAIL also returns from the test, so the checks below run only after an exception.
        FAIL() << "no exception";
    } catch (const Poco::Exception&) {
    }
    EXPECT_EQ("", vfs.getArchive());

    // An archive without members is an archive all the same.
    const std::string empty = dir.file("empty.zip");
    ziptest::makeZip(empty, {});
    vfs.setArchive(empty);
    EXPECT_EQ(empty, vfs.getArchive());
    std::vector<std::string> members;
    // Listing an archive without members succeeds and adds nothing, whereas a view with nothing
    // loaded throws "VFS Not Loaded". The two cases must stay apart.
    vfs.getArchiveMembers(members, "");
    EXPECT_TRUE(members.empty());
}

TEST_F(VirtualFSTest, ReadingWithNothingLoadedLogsAndFails) {
    testsrv::LogCapture log("VirtualFS");
    VirtualFS vfs;
    std::ostringstream out;
    // An arbitrary start value: finding 7 again at the end shows that neither failed read touched
    // the caller's size.
    unsigned int size = 7;
    EXPECT_EQ("VFS Not Loaded", runtimeErrorText([&] { vfs.readFile("german.po", out, size); }));
    EXPECT_EQ("VFS Not Loaded", runtimeErrorText([&] { vfs.readFileGZ("data.gz", out, size); }));
    EXPECT_EQ(1u, log.count("readFile: VFS is not loaded. Unable to read german.po", Poco::Message::PRIO_ERROR));
    EXPECT_EQ(1u, log.count("readFileGZ: VFS is not loaded. Unable to read data.gz", Poco::Message::PRIO_ERROR));
    EXPECT_EQ(7u, size);
}

TEST_F(VirtualFSTest, SamePathIsNotReopenedAndAnotherPathReplaces) {
    const std::string copy = dir.file("copy.zip");
    // The test deletes the archive it loads, so it works on a copy and leaves the fixture's own
    // file in place.
    Poco::File(archive).copyTo(copy);
    VirtualFS vfs;
    vfs.setArchive(copy);
    // The loaded archive stays open: with its file gone, loading the same
    // path again changes nothing and members still read.
    Poco::File(copy).remove();
    // Opening the file again would fail with "VFS Load Failed", so the absence of an exception
    // proves that the path was recognised. On POSIX systems a deleted file stays readable for as
    // long as it is held open.
    EXPECT_NO_THROW(vfs.setArchive(copy));
    unsigned int size = 0;
    EXPECT_EQ("stored bytes", read(vfs, "beta.txt", size));

    const std::string other = dir.file("other.zip");
    ziptest::makeZip(other, {{"only.txt", "other archive"}});
    vfs.setArchive(other);
    EXPECT_EQ(other, vfs.getArchive());
    std::vector<std::string> members;
    vfs.getArchiveMembers(members, "");
    EXPECT_EQ((std::vector<std::string>{"only.txt"}), members);
    // beta.txt could be read a moment ago, so this shows that the new archive replaces the old
    // members and does not add to them.
    EXPECT_EQ("VFS File Not Found", runtimeErrorText([&] { read(vfs, "beta.txt", size); }));
}

// Writes a little-endian 32-bit value at offset.
void patch32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    // The lowest byte goes first: 999 is 0x3E7, so the four bytes become E7 03 00 00. The index is
    // not checked, so the caller must make sure that four bytes exist from offset on.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST_F(VirtualFSTest, SizeMismatchIsLoggedAndFails) {
    const std::string content(1000, 'x');
    const std::string path = dir.file("liar.zip");
    ziptest::makeZip(path, {{"data.txt", content}});
    // Record 999 bytes as the uncompressed size, in the local header (offset
    // 22) and in the central directory entry (offset 24).
    std::string bytes = ziptest::readAll(path);
    // The local header has to start at byte 0, because the first patch below uses its offset
    // within the header as a position in the whole file.
    ASSERT_EQ(0u, bytes.find("PK\x03\x04"));
    // The archive has a single member, so the first central directory entry is the one for
    // data.txt.
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(std::string::npos, central);
    patch32(bytes, 22, 999);
    patch32(bytes, central + 24, 999);
    ziptest::writeAll(path, bytes);

    testsrv::LogCapture log("VirtualFS");
    VirtualFS vfs;
    // Loading succeeds although the record is wrong: the sizes are compared only when the member
    // is read and its real length is known.
    vfs.setArchive(path);
    std::ostringstream out;
    unsigned int size = 5;
    // The mismatch raises Poco's assertion exception, which is not a std::runtime_error, so
    // runtimeErrorText cannot be used here.
    EXPECT_THROW(vfs.readFile("data.txt", out, size), Poco::AssertionViolationException);
    EXPECT_EQ(1u, log.count("File: data.txt size mismatch! Uncompressed :999StreamSize: 1000",
                            Poco::Message::PRIO_ERROR));
    // The caller's size keeps its old value, so neither 999 nor 1000 is handed out when the two
    // disagree.
    EXPECT_EQ(5u, size);
}

// Only the member's own bytes are counted: a stream that already holds text
// gets the member appended and the read succeeds.
TEST_F(VirtualFSTest, ReadAppendsToAStreamThatHoldsText) {
    VirtualFS vfs;
    vfs.setArchive(archive);
    std::ostringstream out;
    out << "before|";
    unsigned int size = 0;
    vfs.readFile("beta.txt", out, size);
    EXPECT_EQ("before|stored bytes", out.str());
    // The stream now holds 19 bytes, 7 from before and 12 from the member. Comparing that total
    // with the archive's record would report a false mismatch.
    EXPECT_EQ(12u, size);
}

TEST_F(VirtualFSTest, ConcurrentReadsOfOneViewStayIntact) {
    VirtualFS vfs;
    vfs.setArchive(archive);
    // All four threads may count a failure at once, so the counter is atomic.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while threads start. The view and the counter
        // are shared by reference, which is valid because both outlive the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Threads with an even number start with the large member and the others with the
                // small one, and each then alternates. Reads of different places in the archive
                // can thus overlap, and a shared file position without protection would mix up
                // their bytes.
                const bool big = (i + t) % 2 == 0;
                std::ostringstream out;
                unsigned int size = 0;
                vfs.readFile(big ? "Alpha.po" : "sub/inner.txt", out, size);
                if (out.str() != (big ? std::string(5000, 'a') + "end" : std::string("inside a folder")))
                    ++wrong;
            }
        });
    }
    // The counter is read only after every thread has ended, so it covers all 200 reads.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace
