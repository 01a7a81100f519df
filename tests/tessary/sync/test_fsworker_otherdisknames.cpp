// A sync folder on another disk than the data folder, on real file systems
// mounted in the test program's own mount namespace (tests/common/LoopDisk.h):
// - exFAT (through FUSE), which folds letter case (over the sync root, or
//   mounted at a folder inside it): of two server items whose
//   names differ only in letter case, the one placed first keeps its place
//   and the other waits alone, told once with one "Not synced:" line naming
//   both; nothing of it goes into the other folder, nothing goes up, the
//   server deletes nothing; the sync folder and the sync root are marked
//   all the same, and passes with nothing to do leave the marker alone;
// - exFAT, which refuses ':' '?' '"' in names: each such server file is
//   fetched once, waits alone, is told once, and the rest arrives; the sync
//   folder is marked all the same;
// - exFAT and btrfs: server names of 247 to 255 bytes arrive as on the
//   machine's own disk (the download is staged on the data folder's disk
//   and copied in beside its place under a temporary name that fits);
// - the probe whether a folder folds letter case, on both.
#include "LocalPassTestSupport.h"
#include "common/LoopDisk.h"

#include "CVConnector.h"
#include "FSFolderClash.h"
#include "FSFolderMarker.h"
#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;
using sendtest::SendWorker;

namespace {

std::string otherDiskLowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The "Not synced:" notices posted so far that hold every one of texts.
std::size_t otherDiskNotSyncedLines(const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type != SHOW_NOTIFICATION || e.text.rfind("Not synced: ", 0) != 0)
            continue;
        bool all = true;
        for (const std::string& text : texts)
            all = all && e.text.find(text) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

} // namespace

// The sync folder on a disk of the given kind, mounted before the first pass;
// the data folder stays on the machine's own disk.
class OtherDiskNamesFixture : public sendtest::LocalPassFixture {
protected:
    void mountSyncFolder(loopdisk::Kind kind) {
        m_images = std::make_unique<testsrv::TempDir>("odimg");
        m_disk = std::make_unique<loopdisk::LoopDisk>(m_images->file("disk.img"), m_syncDir->path(), kind);
        m_why = m_disk->unavailable();
    }
    void TearDown() override {
        m_disk.reset();
        sendtest::LocalPassFixture::TearDown();
    }

    // The server files below the server folder (relative paths), at any depth.
    std::vector<std::string> serverFilesBelow(const std::string& folder, const std::string& prefix = "") {
        std::vector<std::string> names;
        const std::string at = server().storePath(folder);
        if (!Poco::File(at).exists())
            return names;
        for (Poco::DirectoryIterator it(at), end; it != end; ++it) {
            if (it->isDirectory()) {
                for (const std::string& below : serverFilesBelow(folder + "/" + it.name(), prefix + it.name() + "/"))
                    names.push_back(below);
            } else {
                names.push_back(prefix + it.name());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::size_t downloadsOf(const std::string& text) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/core/downloadfile"))
            n += (request.target + request.body).find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // Settles as the loop would: whole cycles and a server pass each.
    void settle(SendWorker& worker, int passes) {
        for (int pass = 0; pass < passes; ++pass) {
            cycle(worker);
            ASSERT_TRUE(worker.doSyncFromServer());
        }
    }

    std::unique_ptr<testsrv::TempDir> m_images;
    std::unique_ptr<loopdisk::LoopDisk> m_disk;
    std::string m_why;
};

TEST_F(OtherDiskNamesFixture, NamesThatDifferOnlyInCaseWaitAloneOnAFoldingDisk) {
    mountSyncFolder(loopdisk::Kind::Exfat);
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    model().write("/alice/Docs/a.txt", "upper a");
    model().write("/alice/docs/l1.txt", "lower l1");
    model().write("/alice/Report.txt", "upper report");
    model().write("/alice/report.txt", "lower report, longer");
    model().write("/alice/plain.txt", "plain");

    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 2));

    // One folder of that name here, holding only its own server folder's
    // files.
    std::vector<std::string> names = namesIn("");
    std::string folder;
    for (const std::string& name : names)
        if (otherDiskLowered(name) == "docs")
            folder = folder.empty() ? name : folder + "|" + name;
    ASSERT_TRUE(folder == "Docs" || folder == "docs") << folder;
    const std::vector<std::string> own = serverFilesBelow("/alice/" + folder);
    EXPECT_EQ(own, namesIn(folder));
    EXPECT_EQ("plain", contentOf(local("plain.txt")));
    // The server keeps each folder as it was: nothing went up, nothing was
    // deleted.
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, serverFilesBelow("/alice/Docs"));
    EXPECT_EQ(std::vector<std::string>{"l1.txt"}, serverFilesBelow("/alice/docs"));
    EXPECT_EQ("upper report", server().readFile("/alice/Report.txt"));
    EXPECT_EQ("lower report, longer", server().readFile("/alice/report.txt"));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    // Told once for each pair, naming both.
    EXPECT_EQ(1u, otherDiskNotSyncedLines({"/alice/docs", "/alice/Docs"}));
    EXPECT_EQ(1u, otherDiskNotSyncedLines({"/alice/report.txt", "/alice/Report.txt"}));
    // The file that waits was fetched at most once.
    EXPECT_GE(1u, downloadsOf("l1.txt"));
    EXPECT_GE(2u, downloadsOf("eport.txt"));

    // The items that wait for their names keep neither the sync folder nor
    // the sync root from being marked.
    const std::string marker = m_syncDir->path() + "/My Files/" + FOLDER_MARKER_NAME;
    struct stat markerBefore;
    ASSERT_EQ(0, ::stat(marker.c_str(), &markerBefore)) << "My Files is not marked";
    FolderMarker before;
    std::string error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(m_syncDir->path() + "/My Files", before, error)) << error;
    EXPECT_EQ("/alice", before.serverFolder);
    FolderMarker root;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(m_syncDir->path(), root, error)) << error;

    // Idle passes: nothing fetched, sent or deleted, the marker left alone.
    server().clearJournal();
    testfe::clearPostedEvents();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 3));
    struct stat markerAfter;
    ASSERT_EQ(0, ::stat(marker.c_str(), &markerAfter));
    FolderMarker after;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(m_syncDir->path() + "/My Files", after, error)) << error;
    EXPECT_EQ(before.id, after.id);
    EXPECT_EQ(before.count, after.count);
    EXPECT_EQ(markerBefore.st_ino, markerAfter.st_ino);
    EXPECT_EQ(markerBefore.st_mtime, markerAfter.st_mtime);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, otherDiskNotSyncedLines({}));
    EXPECT_EQ(own, namesIn(folder));
}

// The marker file of a folder as it stands: its bytes and its modification
// time to the nanosecond.
struct MarkerFileState {
    std::string text;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
};

MarkerFileState markerFileState(const std::string& folder) {
    MarkerFileState state;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarkerFile(folder, state.text, error)) << folder << ": " << error;
    struct stat st;
    EXPECT_EQ(0, ::stat((folder + "/" + FOLDER_MARKER_NAME).c_str(), &st)) << folder;
    state.seconds = st.st_mtim.tv_sec;
    state.nanoseconds = st.st_mtim.tv_nsec;
    return state;
}

TEST_F(OtherDiskNamesFixture, RetriesOfANameWaitingForItsCaseTwinLeaveTheMarkersAlone) {
    mountSyncFolder(loopdisk::Kind::Exfat);
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    model().write("/alice/Report.txt", "upper report");
    model().write("/alice/report.txt", "lower report, longer");
    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 2));
    ASSERT_EQ(1u, heldCount()) << "one of the two names waits";

    const std::string myFiles = m_syncDir->path() + "/My Files";
    const MarkerFileState folderBefore = markerFileState(myFiles);
    const MarkerFileState rootBefore = markerFileState(m_syncDir->path());
    server().clearJournal();
    for (int retry = 1; retry <= 10; ++retry) {
        SCOPED_TRACE("retry " + std::to_string(retry));
        afterPause();
        ASSERT_NO_FATAL_FAILURE(settle(*worker, 1));
        // The waiting name was tried again, and still waits.
        FSHeldRecords held(m_db.get());
        ASSERT_EQ(1u, held.entries().size());
        EXPECT_LE(retry, held.entries()[0]->tries);
        for (const auto& [folder, before] : {std::make_pair(myFiles, folderBefore),
                                             std::make_pair(m_syncDir->path(), rootBefore)}) {
            SCOPED_TRACE(folder);
            const MarkerFileState after = markerFileState(folder);
            EXPECT_EQ(before.text, after.text);
            EXPECT_EQ(before.seconds, after.seconds);
            EXPECT_EQ(before.nanoseconds, after.nanoseconds);
        }
    }
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());

    // A pass that places a new server file changes the folder: its count
    // rises as before.
    FolderMarker before;
    std::string error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(myFiles, before, error)) << error;
    model().write("/alice/later.txt", "later");
    for (int pass = 0; pass < 2; ++pass) {
        afterPause();
        ASSERT_NO_FATAL_FAILURE(settle(*worker, 1));
    }
    EXPECT_EQ("later", contentOf(local("later.txt")));
    FolderMarker after;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(myFiles, after, error)) << error;
    EXPECT_LT(before.count, after.count);
}

// The folding disk mounted at a folder inside "My Files" (the sync root and
// "My Files" on the machine's own disk, which tells case apart): below it,
// of two server files whose names differ only in case one keeps its place
// and the other waits, told once; the server keeps both, nothing goes up or
// is deleted.
TEST_F(OtherDiskNamesFixture, NamesThatDifferOnlyInCaseWaitOnAFoldingDiskBelowTheSyncRoot) {
    m_images = std::make_unique<testsrv::TempDir>("odimg");
    Poco::File(local("usb")).createDirectories();
    m_disk = std::make_unique<loopdisk::LoopDisk>(m_images->file("disk.img"), local("usb"), loopdisk::Kind::Exfat);
    m_why = m_disk->unavailable();
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    ASSERT_FALSE(folderFoldsCase(m_syncDir->path()));
    model().write("/alice/usb/Report.txt", "upper report");
    model().write("/alice/usb/report.txt", "lower report, longer");
    model().write("/alice/usb/plain.txt", "plain");

    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 3));

    EXPECT_TRUE(folderFoldsCase(local("usb")));
    const std::vector<std::string> names = namesIn("usb");
    ASSERT_EQ(2u, names.size()) << testing::PrintToString(names);
    EXPECT_EQ("plain.txt", names[1]);
    ASSERT_EQ("report.txt", otherDiskLowered(names[0]));
    EXPECT_EQ(server().readFile("/alice/usb/" + names[0]), contentOf(local("usb/" + names[0])))
        << "one file holds the other's bytes";
    EXPECT_EQ("upper report", server().readFile("/alice/usb/Report.txt"));
    EXPECT_EQ("lower report, longer", server().readFile("/alice/usb/report.txt"));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(1u, otherDiskNotSyncedLines({"/alice/usb/report.txt", "/alice/usb/Report.txt"}));
}

TEST_F(OtherDiskNamesFixture, NamesTheDiskRefusesAreFetchedOnceAndToldOnce) {
    mountSyncFolder(loopdisk::Kind::Exfat);
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    const std::vector<std::string> refused = {"c:olon.txt", "q?m.txt", "d\"q.txt"};
    for (const std::string& name : refused)
        model().write("/alice/" + name, "refused " + name);
    model().write("/alice/ok.txt", "fine");

    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 4));

    EXPECT_EQ("fine", contentOf(local("ok.txt")));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    // The files that wait for their names keep the folder from being marked
    // no more than a folding disk's do.
    EXPECT_TRUE(exists(local(FOLDER_MARKER_NAME))) << "My Files is not marked";
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1u, downloadsOf(Cirvault::encodeFormValue(name))) << "fetched once";
        EXPECT_EQ(1u, otherDiskNotSyncedLines({name})) << "told once";
        EXPECT_TRUE(server().exists("/alice/" + name));
    }
    // A new server file beside them still arrives, and they are not fetched
    // again with it.
    model().write("/alice/later.txt", "later");
    server().clearJournal();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 1));
    EXPECT_EQ("later", contentOf(local("later.txt")));
    EXPECT_EQ(1u, downloads());
    // Changed on the server, one of them is fetched again once, and told
    // once more.
    testfe::clearPostedEvents();
    model().write("/alice/q?m.txt", "refused, changed");
    server().clearJournal();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 2));
    EXPECT_EQ(1u, downloads());
    EXPECT_EQ(1u, otherDiskNotSyncedLines({"q?m.txt"}));
    EXPECT_EQ(0u, deletes());
}

class OtherDiskLongNames : public OtherDiskNamesFixture,
                           public ::testing::WithParamInterface<loopdisk::Kind> {};

TEST_P(OtherDiskLongNames, NamesOf247To255BytesArrive) {
    mountSyncFolder(GetParam());
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    std::vector<std::string> longNames;
    for (std::size_t size : {247u, 250u, 251u, 255u})
        longNames.push_back(std::string(size - 4, static_cast<char>('a' + size % 26)) + ".txt");
    for (const std::string& name : longNames)
        model().write("/alice/" + name, "long " + std::to_string(name.size()));
    model().write("/alice/short.txt", "short");

    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker, 2));
    EXPECT_EQ("short", contentOf(local("short.txt")));
    for (const std::string& name : longNames) {
        SCOPED_TRACE(name.size());
        ASSERT_TRUE(exists(local(name)));
        EXPECT_EQ("long " + std::to_string(name.size()), contentOf(local(name)));
        EXPECT_EQ(1u, downloadsOf(name.substr(0, 200))) << "fetched once";
    }
    EXPECT_EQ(longNames.size() + 1, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
}

INSTANTIATE_TEST_SUITE_P(SecondDisks, OtherDiskLongNames,
                         ::testing::Values(loopdisk::Kind::Exfat, loopdisk::Kind::Btrfs),
                         [](const ::testing::TestParamInfo<loopdisk::Kind>& info) {
                             return info.param == loopdisk::Kind::Exfat ? "Exfat" : "Btrfs";
                         });

TEST(OtherDiskCaseProbe, ExfatFoldsCaseAndBtrfsDoesNot) {
    for (loopdisk::Kind kind : {loopdisk::Kind::Exfat, loopdisk::Kind::Btrfs}) {
        const bool exfat = kind == loopdisk::Kind::Exfat;
        SCOPED_TRACE(exfat ? "exFAT" : "btrfs");
        testsrv::TempDir images("odprobe");
        testsrv::TempDir mountPoint("odmnt");
        loopdisk::LoopDisk disk(images.file("disk.img"), mountPoint.path(), kind);
        if (!disk.unavailable().empty())
            GTEST_SKIP() << disk.unavailable();
        // A name with letters in the folder: looked up in the other case.
        ASSERT_TRUE(Poco::File(mountPoint.path() + "/Notes").createDirectory());
        EXPECT_EQ(exfat, folderFoldsCase(mountPoint.path()));
        // Below: the folder's own name in the folder above.
        EXPECT_EQ(exfat, folderFoldsCase(mountPoint.path() + "/Notes"));
    }
}

// Markers written into one folder on exFAT one after another, within the
// same second: each gets a later modification time than the one it
// replaces, as on any disk (exfat-fuse ignores a change of the modification
// time alone).
TEST(OtherDiskMarkerTimes, EachMarkerOnExfatIsLaterThanTheOneItReplaces) {
    testsrv::TempDir images("odmtimg");
    testsrv::TempDir mountPoint("odmtmnt");
    loopdisk::LoopDisk disk(images.file("disk.img"), mountPoint.path(), loopdisk::Kind::Exfat);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    const std::string folder = mountPoint.path() + "/My Files";
    ASSERT_TRUE(Poco::File(folder).createDirectory());
    FolderMarker marker;
    marker.id = newFolderMarkerId();
    marker.serverFolder = "/alice";
    std::int64_t last = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        marker.count = static_cast<std::uint64_t>(i);
        MarkerTime time;
        time.at = nextMarkerTime(folder, last);
        std::string error;
        ASSERT_TRUE(writeFolderMarker(folder, marker, error, nullptr, &time)) << error;
        struct stat st;
        ASSERT_EQ(0, ::stat((folder + "/" + FOLDER_MARKER_NAME).c_str(), &st));
        EXPECT_GT(static_cast<std::int64_t>(st.st_mtime), last);
        EXPECT_EQ(time.written, static_cast<std::int64_t>(st.st_mtime));
        FolderMarker read;
        ASSERT_EQ(MarkerRead::Read, readFolderMarker(folder, read, error)) << error;
        EXPECT_EQ(marker.count, read.count);
        last = time.written;
    }
}
