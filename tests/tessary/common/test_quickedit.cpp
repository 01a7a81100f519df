// The web-edit download against the test server: the folder with the file
// and its "editinfo.xml", the opener named in "localconfig.xml", the notice,
// and what is refused or not opened.
#include "common/TextFiles.h"
#include "FSUtil.h"

#include "common/ScopedUmask.h"

#include "FileTestSupport.h"
#include "RecordingFrontEnd.h"
#include "RoutesDownload.h"
#include "TempDir.h"
#include "UtilPath.h"
#include "Variant.h"
#include "connector/SignInHelpers.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <zlib.h>

using namespace Orvane::Sync;
using filetest::eventually;

namespace {

using testfiles::readText;

using testfiles::lines;

// The checksum the description must carry: zlib's CRC-32 of the bytes, in
// decimal.
std::string crcText(const std::string& bytes) {
    // Calling crc32 with Z_NULL returns the starting value that zlib requires. The second call
    // runs all the bytes through it in one go, so the length has to fit in a uInt.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return std::to_string(crc);
}

// Accepts only the 36-character form with hyphens at 8, 13, 18 and 23, the version digit 4 at
// index 14, and lower-case hex elsewhere. The size is tested first, so the fixed indexes are never
// read from a shorter string.
bool isUuidText(const std::string& s) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-' || s[14] != '4')
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
            return false;
    }
    return true;
}

// Gives each test a signed-in connection, a base path for edit folders and an opener that logs its
// runs. Tests judge launchQuickEdit by its return value and by three traces: the folders under
// m_base, the lines in m_opened and the events posted to the recording front end.
class QuickEdit : public conntest::SignInFixture {
protected:
    void SetUp() override {
        SignInFixture::SetUp();
        // Any store file is served, inside the user's folder or not.
        server().route("/core/downloadfile", testsrv::downloadFileHandler(false));
        bool ok = false;
        m_connection = initializeConnectionToServer(settings, ok, true);
        ASSERT_TRUE(ok);

        // The opener: a script that writes each argument on a line of its own.
        m_opened = m_dir.file("opened.txt");
        // The script appends, so the log gains one line per run and its line count is the number
        // of launches. The log file does not exist until the first run, which lets a test prove
        // that nothing was opened by its absence.
        m_opener = m_dir.write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_opened + "'\n");
        ::chmod(m_opener.c_str(), 0755);
        Poco::File(m_dir.file("cwd")).createDirectory();
        Orvane::Data::VariantRow local;
        local["BrowserLaunchCommand"] = Orvane::Data::VariantField(m_opener);
        ASSERT_TRUE(local.write(m_dir.file("cwd/localconfig.xml")));
        // Made only after localconfig.xml has been written into that directory, and held until
        // TearDown.
        m_cwd = std::make_unique<filetest::WorkingDirectory>(m_dir.file("cwd"));

        // Only the path is chosen here. The folder itself is left for launchQuickEdit to make, and
        // the link test needs the place free to put a symlink there.
        m_base = m_dir.file("webedit");
        // Comes last, so that anything posted during sign-in is not counted by tests that expect
        // exactly one event.
        testfe::clearPostedEvents();
    }
    void TearDown() override {
        // Released before the base class tears down. If SetUp stopped at a failed assertion the
        // pointer is still null, and reset does nothing.
        m_cwd.reset();
        SignInFixture::TearDown();
    }

    // The folders made under the base.
    std::vector<std::string> editFolders() const {
        std::vector<std::string> out;
        // The base is missing until the first download gets far enough to make it. Iterating over
        // a missing directory would throw, so that case counts as no folders.
        if (!Poco::File(m_base).exists())
            return out;
        for (Poco::DirectoryIterator it(m_base), end; it != end; ++it)
            out.push_back(it.name());
        return out;
    }

    // Reads the log afresh on each call, because the opener may still be running when
    // launchQuickEdit returns. Tests therefore poll this through eventually() instead of checking
    // once.
    std::vector<std::string> openedFiles() const { return lines(readText(m_opened)); }

    // Keeps only the notification events, in the order they were posted. Tests that must also rule
    // out other kinds of event read postedEvents() directly.
    std::vector<testfe::PostedEvent> notices() const {
        std::vector<testfe::PostedEvent> out;
        for (const auto& e : testfe::postedEvents())
            if (e.type == SHOW_NOTIFICATION)
                out.push_back(e);
        return out;
    }

    // Members are destroyed in reverse order, so the temporary directory declared first outlives
    // the connection and the working directory that depend on it.
    testsrv::TempDir m_dir{"quickedit"};
    std::string m_base, m_opener, m_opened;
    std::shared_ptr<Cirvault::CVConnector> m_connection;
    std::unique_ptr<filetest::WorkingDirectory> m_cwd;
};

TEST_F(QuickEdit, DownloadsDescribesOpensAndTellsTheUser) {
    const std::string content = "plan of the year\n";
    server().writeFile("/alice/Docs/Plan.odt", content);
    ASSERT_TRUE(launchQuickEdit(m_connection, m_base, "/alice/Docs/Plan.odt"));

    const auto folders = editFolders();
    ASSERT_EQ(1u, folders.size());
    EXPECT_TRUE(isUuidText(folders[0])) << folders[0];
    const std::string folder = m_base + "/" + folders[0];
    const std::string file = folder + "/Plan.odt";
    EXPECT_EQ(content, readText(file));
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    // The mask 0111 covers the execute bits of owner, group and others; a downloaded file must
    // have none of them.
    EXPECT_EQ(0u, st.st_mode & 0111);

    // Nothing else in the folder: no temporary file is left.
    std::set<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.insert(it.name());
    // Compared as sets because a directory iterator promises no order.
    EXPECT_EQ((std::set<std::string>{"Plan.odt", "editinfo.xml"}), names);

    // The description, read back as the web-edit worker reads it.
    Orvane::Data::VariantRow info;
    ASSERT_TRUE(info.read(folder + "/editinfo.xml"));
    EXPECT_EQ(crcText(content), info["checksum"].getString());
    EXPECT_EQ("Plan.odt", info["name"].getString());
    EXPECT_EQ("/alice/Docs", info["path"].getString());
    // The size is the byte count, here 17 for the text with its newline.
    EXPECT_EQ(static_cast<std::uint64_t>(content.size()), info["size"].getUInt64());
    // Poco's utcTime counts 100-nanosecond steps, so one second of difference is 10,000,000. The
    // match also shows that the file was not modified again after its time was recorded.
    EXPECT_EQ(static_cast<std::uint64_t>(Poco::File(file).getLastModified().utcTime()),
              info["modified"].getUInt64());
    std::vector<std::string> fields;
    for (const auto& entry : info.entries())
        fields.push_back(entry.first);
    // Comparing whole vectors proves both that no further field is written and that the entries
    // come in name order.
    EXPECT_EQ((std::vector<std::string>{"checksum", "modified", "name", "path", "size"}), fields);

    // The file format: declaration, root, tab-indented entries in name order.
    const std::string xml = readText(folder + "/editinfo.xml");
    // Position 0 means that the text begins with the declaration; a missing one would give npos
    // and fail.
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<variantrow>"));
    EXPECT_NE(std::string::npos, xml.find("\t<rowentry>\n\t\t<name>checksum</name>\n\t\t<type>string</type>"));
    EXPECT_NE(std::string::npos, xml.find("<name>size</name>\n\t\t<type>uint64</type>"));
    EXPECT_LT(xml.find("<name>modified</name>"), xml.find("<name>path</name>"));

    // The opener ran once, with the local file.
    ASSERT_TRUE(eventually([&] { return !openedFiles().empty(); }));
    // The wait above ends at the first line in the log. This pause gives an unwanted second run
    // time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ((std::vector<std::string>{file}), openedFiles());

    // One event to the front end: a notice (number 4), information (0).
    const auto posted = testfe::postedEvents();
    // Uses all posted events, not notices(), so an extra event of another type would fail here
    // too.
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(4, posted[0].type);
    EXPECT_EQ("Plan.odt downloaded from cloud for editing", posted[0].text);
    EXPECT_EQ(0, posted[0].value);
    EXPECT_FALSE(posted[0].flag);
}

TEST_F(QuickEdit, WebEditsOnSeveralThreadsAtOnceEachGetTheirFolderAndNotice) {
    const int count = 6;
    for (int i = 0; i < count; ++i)
        server().writeFile("/alice/f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    std::vector<std::thread> threads;
    // Starts at -1 so that a thread that stored nothing can be told from one that got false, which
    // is 0. The elements are int because a vector of bool packs its flags into shared bytes, and
    // neighbouring writes from different threads would then race.
    std::vector<int> results(count, -1);
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this, i, &results] {
            results[i] = launchQuickEdit(m_connection, m_base, "/alice/f" + std::to_string(i) + ".txt") ? 1 : 0;
        });
    // All threads are joined before results, folders or events are read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::vector<int>(count, 1), results);

    // A folder of its own for each, holding that file.
    std::set<std::string> contents;
    // A folder's name does not tell which file it holds, so the name is taken from its own
    // description. The six contents differ, so a file saved twice or mixed up with another would
    // leave fewer than six in the set.
    for (const auto& f : editFolders()) {
        Orvane::Data::VariantRow info;
        ASSERT_TRUE(info.read(m_base + "/" + f + "/editinfo.xml")) << f;
        contents.insert(readText(m_base + "/" + f + "/" + info["name"].getString()));
    }
    EXPECT_EQ(static_cast<std::size_t>(count), editFolders().size());
    EXPECT_EQ(static_cast<std::size_t>(count), contents.size());

    // Every notice arrived whole, once per file.
    std::multiset<std::string> texts;
    // The threads finish in any order, so the texts are compared as multisets, which ignore order
    // but still count a repeated notice.
    for (const auto& e : testfe::postedEvents()) {
        EXPECT_EQ(4, e.type);
        EXPECT_EQ(0, e.value);
        texts.insert(e.text);
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.insert("f" + std::to_string(i) + ".txt downloaded from cloud for editing");
    EXPECT_EQ(expected, texts);
    ASSERT_TRUE(eventually([&] { return openedFiles().size() == static_cast<std::size_t>(count); }));
}

TEST_F(QuickEdit, FolderPartOfTheServerPath) {
    struct Case {
        std::string remotePath, storePath, name, path;
    };
    // The folder part has no trailing slash, as in "/alice/a/b", except for a file at the root,
    // whose folder is "/" and not an empty string.
    const Case cases[] = {
        {"/Plan.odt", "/Plan.odt", "Plan.odt", "/"},
        {"/alice/a/b/c.txt", "/alice/a/b/c.txt", "c.txt", "/alice/a/b"},
    };
    for (const Case& c : cases) {
        server().writeFile(c.storePath, "x");
        testfe::clearPostedEvents();
        // launchQuickEdit returns only success or failure, so the new folder is found as the one
        // name that is in the list after the call but not before it.
        const auto before = editFolders();
        ASSERT_TRUE(launchQuickEdit(m_connection, m_base, c.remotePath)) << c.remotePath;
        const auto after = editFolders();
        ASSERT_EQ(before.size() + 1, after.size());
        std::string made;
        for (const auto& f : after)
            if (std::find(before.begin(), before.end(), f) == before.end())
                made = f;
        Orvane::Data::VariantRow info;
        ASSERT_TRUE(info.read(m_base + "/" + made + "/editinfo.xml"));
        EXPECT_EQ(c.name, info["name"].getString()) << c.remotePath;
        EXPECT_EQ(c.path, info["path"].getString()) << c.remotePath;
        EXPECT_TRUE(Poco::File(m_base + "/" + made + "/" + c.name).exists());
    }
}

TEST_F(QuickEdit, TwoDownloadsOfOneFileGetTwoFolders) {
    server().writeFile("/alice/a.txt", "one");
    ASSERT_TRUE(launchQuickEdit(m_connection, m_base, "/alice/a.txt"));
    // The second call must neither reuse nor overwrite the first copy, which the user may already
    // be editing.
    ASSERT_TRUE(launchQuickEdit(m_connection, m_base, "/alice/a.txt"));
    const auto folders = editFolders();
    ASSERT_EQ(2u, folders.size());
    EXPECT_NE(folders[0], folders[1]);
    for (const auto& f : folders)
        EXPECT_EQ("one", readText(m_base + "/" + f + "/a.txt"));
    ASSERT_TRUE(eventually([&] { return openedFiles().size() == 2; }));
}

TEST_F(QuickEdit, ProgramsAndLaunchersAreDownloadedButNotOpened) {
    struct Case {
        std::string name, content;
    };
    // The samples cover a script, a binary without an extension, and a launcher in both letter
    // cases. The ELF bytes are given with their length, 10, because the three NULs at the end
    // would otherwise be lost. The literal is split so that the E is not read as part of the hex
    // escape.
    const Case cases[] = {
        {"run.sh", "#!/bin/sh\necho hello\n"},
        {"tool", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)},
        {"start.desktop", "[Desktop Entry]\nExec=sh -c true\n"},
        {"START.DESKTOP", "[Desktop Entry]\n"},
    };
    for (const Case& c : cases) {
        testfe::clearPostedEvents();
        const auto before = editFolders();
        server().writeFile("/alice/" + c.name, c.content);
        // False here means not opened, although the download itself succeeded; the checks below
        // expect the folder, the file and its description to be there.
        EXPECT_FALSE(launchQuickEdit(m_connection, m_base, "/alice/" + c.name)) << c.name;
        const auto after = editFolders();
        ASSERT_EQ(before.size() + 1, after.size()) << c.name;
        std::string made;
        for (const auto& f : after)
            if (std::find(before.begin(), before.end(), f) == before.end())
                made = f;
        const std::string file = m_base + "/" + made + "/" + c.name;
        EXPECT_EQ(c.content, readText(file)) << c.name;
        struct stat st;
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        EXPECT_EQ(0u, st.st_mode & 0111) << c.name;
        EXPECT_TRUE(Poco::File(m_base + "/" + made + "/editinfo.xml").exists()) << c.name;

        // One notice (number 4), an error (2), naming the file and its folder.
        const auto posted = testfe::postedEvents();
        // The full text is compared because the folder in it is the user's only pointer to a file
        // that was not opened for them.
        ASSERT_EQ(1u, posted.size()) << c.name;
        EXPECT_EQ(4, posted[0].type);
        EXPECT_EQ(c.name + " downloaded from cloud for editing, but not opened because it is a program or a "
                           "launcher. It is in " + m_base + "/" + made,
                  posted[0].text);
        EXPECT_EQ(2, posted[0].value);
        EXPECT_FALSE(posted[0].flag);
    }
    // An ordinary file opened afterwards is the only thing the opener saw.
    server().writeFile("/alice/notes.txt", "notes");
    // This also proves that the opener works in this set-up, so the missing lines for the four
    // earlier files come from the refusal and not from a broken script.
    ASSERT_TRUE(launchQuickEdit(m_connection, m_base, "/alice/notes.txt"));
    ASSERT_TRUE(eventually([&] { return !openedFiles().empty(); }));
    // Leaves time for a late launch of one of the refused files to reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(1u, openedFiles().size());
    EXPECT_NE(std::string::npos, openedFiles()[0].find("/notes.txt"));
}

// Each failure leaves no folder and gives one error notice naming the path
// and saying that it could not be downloaded.
TEST_F(QuickEdit, AFailedDownloadLeavesNoFolder) {
    EXPECT_FALSE(launchQuickEdit(m_connection, m_base, "/alice/missing.txt"));
    // One request in the journal shows that this failure came from the server's answer and not
    // from a check made beforehand.
    EXPECT_EQ(1u, server().journalFor("/core/downloadfile").size());
    EXPECT_TRUE(editFolders().empty());

    server().writeFile("/alice/cut.txt", std::string(100000, 'c'));
    // The reply is cut at 5000 of the 100000 bytes, so part of the file may have arrived before
    // the failure; the folder must still be gone.
    server().setFault("/core/downloadfile", testsrv::Fault::truncated(5000));
    EXPECT_FALSE(launchQuickEdit(m_connection, m_base, "/alice/cut.txt"));
    EXPECT_TRUE(editFolders().empty());

    // A null connection is reported like any other failed download and must not crash.
    EXPECT_FALSE(launchQuickEdit(nullptr, m_base, "/alice/cut.txt"));
    EXPECT_TRUE(editFolders().empty());
    // The events are not cleared between the calls, so the notices line up with them in order. The
    // file cut.txt stands twice: once for the truncated reply, once for the null connection.
    const std::vector<std::string> paths = {"/alice/missing.txt", "/alice/cut.txt", "/alice/cut.txt"};
    const std::vector<testfe::PostedEvent> posted = notices();
    ASSERT_EQ(paths.size(), posted.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(0u, posted[i].text.find("Not opened for editing: \"" + paths[i] + "\". It could not be downloaded"))
            << posted[i].text;
        EXPECT_EQ(2, posted[i].value);
    }
    EXPECT_FALSE(Poco::File(m_opened).exists());
}

// Each is refused before any request with one error notice saying why.
TEST_F(QuickEdit, NamesThatCannotBeAFileAreRefused) {
    struct Case {
        std::string remote;
        std::string why;
    };
    // A ".." is refused in the middle of a path as well as at its end. The name editinfo.xml would
    // collide with the description in the same folder. The length 15 keeps the NUL inside the
    // string, and 256 bytes is one more than the usual limit of 255 for a file name.
    const std::vector<Case> cases = {
        {"/alice/", "names a folder"},
        {"/alice/.", "the name \".\""},
        {"/alice/..", "the name \"..\""},
        {"/alice/../bob/a.txt", "the name \"..\""},
        {"", "No path was given"},
        {"/alice/editinfo.xml", "description"},
        {std::string("/alice/bad\0name", 15), "NUL"},
        {"/alice/" + std::string(256, 'n'), "256 bytes long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        // Cleared for each case, so that the single notice expected below belongs to this path.
        testfe::clearPostedEvents();
        EXPECT_FALSE(launchQuickEdit(m_connection, m_base, c.remote));
        const std::vector<testfe::PostedEvent> posted = notices();
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(0u, posted[0].text.find("Not opened for editing: \"")) << posted[0].text;
        EXPECT_NE(std::string::npos, posted[0].text.find(c.why)) << posted[0].text;
        EXPECT_EQ(2, posted[0].value);
    }
    // Checked once after the loop, so it covers every case: none of them may have reached the
    // server.
    EXPECT_EQ(0u, server().journalFor("/core/downloadfile").size());
    EXPECT_TRUE(editFolders().empty());
}

// A link at the web-edit folder's place (to a folder elsewhere, or one
// leading nowhere): nothing is downloaded or written through it, the folder
// it leads to keeps its mode and holds nothing new, and the one error
// notice says why.
TEST_F(QuickEdit, AWebEditFolderThatIsALinkIsRefused) {
    server().writeFile("/alice/a.txt", "one");
    const std::string elsewhere = m_dir.file("elsewhere");
    Poco::File(elsewhere).createDirectory();
    // The mode is set explicitly because the one given at creation depends on the umask, and it is
    // compared again below.
    ASSERT_EQ(0, ::chmod(elsewhere.c_str(), 0755));
    for (const std::string& target : {elsewhere, m_dir.file("nowhere")}) {
        SCOPED_TRACE(target);
        testfe::clearPostedEvents();
        ASSERT_EQ(0, ::symlink(target.c_str(), m_base.c_str()));
        EXPECT_FALSE(launchQuickEdit(m_connection, m_base, "/alice/a.txt"));
        // With a trailing slash the system resolves the link and reports the folder behind it, so
        // the link must be detected on the path without the slash. The notice is expected to name
        // it without the slash too.
        EXPECT_FALSE(launchQuickEdit(m_connection, m_base + "/", "/alice/a.txt"));
        const std::vector<testfe::PostedEvent> posted = notices();
        ASSERT_EQ(2u, posted.size());
        for (const testfe::PostedEvent& e : posted) {
            EXPECT_EQ(0u, e.text.find("Not opened for editing: \"/alice/a.txt\". The folder for edit copies, " +
                                      m_base + ", is a link"))
                << e.text;
            EXPECT_EQ(2, e.value);
        }
        // A default-constructed iterator is the end, so equality means that the folder is empty.
        EXPECT_EQ(Poco::DirectoryIterator(), Poco::DirectoryIterator(elsewhere));
        // A base folder is normally tightened to 0700. Doing that through the link would change
        // this folder's mode.
        EXPECT_EQ(0755, permissionsOf(elsewhere));
        EXPECT_FALSE(Poco::File(m_dir.file("nowhere")).exists());
        // Removes the link and not its target. The next pass could not create its own link while
        // this one exists.
        ASSERT_EQ(0, ::unlink(m_base.c_str()));
    }
    EXPECT_EQ(0u, server().journalFor("/core/downloadfile").size());
    EXPECT_FALSE(Poco::File(m_opened).exists());
}

// The web-edit folder and each download's folder hold the user's files: only
// the user may enter them, whatever the umask, and a web-edit folder made
// before with a wider mode is tightened.
TEST_F(QuickEdit, EditFoldersArePrivate) {
    // With this umask a directory made with the default mode would come out as 0755, so the 0700
    // seen below has to be set on purpose.
    ScopedUmask umask022(022);
    server().writeFile("/alice/a.txt", "one");
    ASSERT_TRUE(launchQuickEdit(m_connection, m_base, "/alice/a.txt"));
    EXPECT_EQ(0700, permissionsOf(m_base));
    ASSERT_EQ(1u, editFolders().size());
    EXPECT_EQ(0700, permissionsOf(m_base + "/" + editFolders()[0]));

    // Stands for a folder left from before with a wider mode. The next download must narrow it and
    // keep the edit folder already inside, hence two folders afterwards.
    ASSERT_EQ(0, ::chmod(m_base.c_str(), 0755));
    ASSERT_TRUE(launchQuickEdit(m_connection, m_base, "/alice/a.txt"));
    EXPECT_EQ(0700, permissionsOf(m_base));
    ASSERT_EQ(2u, editFolders().size());
    for (const std::string& folder : editFolders())
        EXPECT_EQ(0700, permissionsOf(m_base + "/" + folder)) << folder;
}

} // namespace
