// Saving a downloaded version inside a chosen folder: the question before an
// existing file is replaced, the temporary file beside it, and what is left
// after a failed download or a failed rename.
#include "VersionDownload.h"

#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <set>
#include <string>

using namespace Orvane::Sync;
using testfiles::readText;

namespace {

class VersionDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        // Poco::TemporaryFile only picks a unique name and removes what is there when destroyed;
        // the folder itself has to be made here.
        Poco::File(m_folder.path()).createDirectories();
        folder = m_folder.path();
    }

    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }

    // Everything in the folder, as a set because directory order is not fixed. Comparing the whole
    // set also reveals a leftover partial file under any name.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            out.insert(it.name());
        return out;
    }

    // A download that writes bytes where it is told and remembers where.
    VersionDownload::Fetch writing(const std::string& bytes) {
        // The bytes are captured by value because the callback runs after writing() has returned.
        // Returning true reports success, and the error text is left alone.
        return [this, bytes](const std::string& path, std::string&) {
            fetchedTo = path;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            return true;
        };
    }

    // Keeps every name asked about, so tests see how often the question came as well as whether it
    // did.
    VersionDownload::AskReplace answering(bool yes) {
        return [this, yes](const std::string& name) {
            asked.push_back(name);
            return yes;
        };
    }

    Poco::TemporaryFile m_folder;
    std::string folder;
    std::string fetchedTo;
    std::vector<std::string> asked;
    std::string error;
};

TEST_F(VersionDownloadTest, NewFileIsWrittenThroughAPartialFileWithoutAQuestion) {
    // The length is given because construction from a plain literal would stop at the zero byte:
    // 11 characters, the zero and 11 more make 23.
    const std::string bytes("old version\0with a zero", 23);
    EXPECT_EQ(VersionDownload::Result::Saved,
              VersionDownload::saveInto(folder, "report.pdf", answering(true), writing(bytes), error));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(bytes, readText(folder + "/report.pdf"));
    // The bytes went to a temporary file of the same folder first.
    EXPECT_EQ(folder + "/", fetchedTo.substr(0, folder.size() + 1));
    // No further slash after the folder's own, so the partial file lies directly beside the target
    // and not in a sub-folder.
    EXPECT_EQ(std::string::npos, fetchedTo.find('/', folder.size() + 1));
    EXPECT_EQ(VersionDownload::PARTIAL_SUFFIX,
              fetchedTo.substr(fetchedTo.size() - VersionDownload::PARTIAL_SUFFIX.size()));
    EXPECT_EQ(std::set<std::string>{"report.pdf"}, names());
}

TEST_F(VersionDownloadTest, ExistingFileIsReplacedOnlyOnYes) {
    struct Case {
        bool yes;
        VersionDownload::Result result;
        const char* left;
    };
    // On No the file keeps "current" and fetchedTo stays empty, which shows that the question
    // comes before the download. On Yes the content becomes "older".
    for (const Case& c : {Case{false, VersionDownload::Result::Declined, "current"},
                          Case{true, VersionDownload::Result::Saved, "older"}}) {
        // Written anew each round, so that every case starts with an existing file of known
        // content.
        write("report.pdf", "current");
        asked.clear();
        fetchedTo.clear();
        EXPECT_EQ(c.result, VersionDownload::saveInto(folder, "report.pdf", answering(c.yes), writing("older"), error));
        EXPECT_EQ(std::vector<std::string>{"report.pdf"}, asked);
        EXPECT_EQ(c.left, readText(folder + "/report.pdf"));
        // No downloads nothing at all.
        EXPECT_EQ(c.yes, !fetchedTo.empty());
        EXPECT_EQ(std::set<std::string>{"report.pdf"}, names());
    }
}

TEST_F(VersionDownloadTest, FailedDownloadLeavesTheExistingFileAndNoPartialFile) {
    write("report.pdf", "current");
    // Leaves half a file behind before failing, so there is something for saveInto() to remove.
    // Its error text must reach the caller unchanged.
    const VersionDownload::Fetch failing = [this](const std::string& path, std::string& e) {
        fetchedTo = path;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "half of it";
        e = "Failed: Bad HTTP Status for Download File";
        return false;
    };
    EXPECT_EQ(VersionDownload::Result::Failed,
              VersionDownload::saveInto(folder, "report.pdf", answering(true), failing, error));
    EXPECT_EQ("Failed: Bad HTTP Status for Download File", error);
    EXPECT_EQ("current", readText(folder + "/report.pdf"));
    EXPECT_FALSE(Poco::File(fetchedTo).exists());
    EXPECT_EQ(std::set<std::string>{"report.pdf"}, names());
}

TEST_F(VersionDownloadTest, TargetThatCannotBeReplacedFailsAndLeavesNoPartialFile) {
    // A folder of that name: the rename over it fails.
    Poco::File(folder + "/report.pdf").createDirectories();
    // Lets the test see that the folder's content survives the failed rename.
    write("report.pdf/inside.txt", "kept");
    EXPECT_EQ(VersionDownload::Result::Failed,
              VersionDownload::saveInto(folder, "report.pdf", answering(true), writing("older"), error));
    // A position of 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(0u, error.find("Failed: Unable to replace " + folder + "/report.pdf")) << error;
    EXPECT_EQ("kept", readText(folder + "/report.pdf/inside.txt"));
    EXPECT_EQ(std::set<std::string>{"report.pdf"}, names());
}

TEST_F(VersionDownloadTest, MissingFolderOrUnusableNameFailsWithoutFetching) {
    struct Case {
        std::string folder;
        std::string name;
        const char* error;
    };
    // Only the missing folder gets the "local file" message; the rest are refused for their name.
    // "../x" would lead out of the folder, and the explicit length 3 keeps the zero byte inside
    // "a\0b".
    const std::vector<Case> cases = {
        {folder + "/missing", "report.pdf", "Failed: Unable to create local file for writing"},
        {folder, "", "Failed: No usable local file name for the download"},
        {folder, "..", "Failed: No usable local file name for the download"},
        {folder, "../x", "Failed: No usable local file name for the download"},
        {folder, std::string("a\0b", 3), "Failed: No usable local file name for the download"},
    };
    for (const Case& c : cases) {
        // Cleared so that a message or path left by the previous case cannot satisfy the checks of
        // this one.
        error.clear();
        fetchedTo.clear();
        EXPECT_EQ(VersionDownload::Result::Failed,
                  VersionDownload::saveInto(c.folder, c.name, answering(true), writing("x"), error))
            << c.name;
        EXPECT_EQ(c.error, error) << c.name;
        EXPECT_TRUE(fetchedTo.empty()) << c.name;
    }
    // Checked after all cases: none left a file behind, and the "missing" folder was not created
    // either.
    EXPECT_TRUE(names().empty());
}

} // namespace
