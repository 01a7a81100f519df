// The marker file of a sync folder: what is written is read back, a value
// that would change the file's lines is refused, a missing or broken marker
// is told apart, and a write leaves no temporary file behind.
#include "FSFolderMarker.h"

#include "TempDir.h"

#include <Poco/DirectoryIterator.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    return names;
}

} // namespace

TEST(FolderMarker, WhatIsWrittenIsReadBackAndReplacedWhole) {
    testsrv::TempDir dir("marker");
    FolderMarker written{newFolderMarkerId(), "https://files.example.org:8443/x", "alice@example.org", "/alice"};
    std::string error;
    ASSERT_TRUE(writeFolderMarker(dir.path(), written, error)) << error;
    FolderMarker read;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error));
    EXPECT_EQ(written.id, read.id);
    EXPECT_EQ(written.serverURL, read.serverURL);
    EXPECT_EQ(written.account, read.account);
    EXPECT_EQ(written.serverFolder, read.serverFolder);

    FolderMarker second{newFolderMarkerId(), "http://other", "bob", ""};
    EXPECT_NE(written.id, second.id);
    ASSERT_TRUE(writeFolderMarker(dir.path(), second, error)) << error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error));
    EXPECT_EQ(second.id, read.id);
    EXPECT_EQ("", read.serverFolder);
    EXPECT_EQ(std::vector<std::string>{FOLDER_MARKER_NAME}, namesIn(dir.path())) << "no temporary file is left";
}

TEST(FolderMarker, AValueWithALineBreakOrNoIdIsNotWritten) {
    const std::vector<FolderMarker> refused = {
        {"", "http://s", "alice", "/alice"},
        {"id\nid=other", "http://s", "alice", "/alice"},
        {"id", "http://s", "alice\naccount=mallory", "/alice"},
        {"id", "http://s\r", "alice", "/alice"},
        {"id", "http://s", "alice", "/alice\nurl=http://evil"},
    };
    for (const FolderMarker& marker : refused) {
        testsrv::TempDir dir("marker");
        std::string error;
        EXPECT_FALSE(writeFolderMarker(dir.path(), marker, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
}

TEST(FolderMarker, AMissingFolderOrMarkerIsMissingAndABrokenOneUnreadable) {
    testsrv::TempDir dir("marker");
    FolderMarker read;
    std::string error;
    EXPECT_EQ(MarkerRead::Missing, readFolderMarker(dir.path(), read, error));
    EXPECT_EQ(MarkerRead::Missing, readFolderMarker(dir.file("gone"), read, error));
    dir.write(FOLDER_MARKER_NAME, "url=http://s\naccount=alice\n");
    EXPECT_EQ(MarkerRead::Unreadable, readFolderMarker(dir.path(), read, error));
    EXPECT_FALSE(error.empty());
    // A folder in the marker's place cannot be read as one.
    testsrv::TempDir other("marker");
    ASSERT_EQ(0, ::mkdir(other.file(FOLDER_MARKER_NAME).c_str(), 0700));
    EXPECT_EQ(MarkerRead::Unreadable, readFolderMarker(other.path(), read, error));
}

TEST(FolderMarker, WritingIntoAMissingFolderFails) {
    testsrv::TempDir dir("marker");
    std::string error;
    EXPECT_FALSE(writeFolderMarker(dir.file("gone"), FolderMarker{newFolderMarkerId(), "u", "a", ""}, error));
    EXPECT_FALSE(error.empty());
}

TEST(FolderMarker, TheMarkersNamesAreKnownAndNoOthers) {
    EXPECT_TRUE(isFolderMarkerName(FOLDER_MARKER_NAME));
    EXPECT_TRUE(isFolderMarkerName(std::string(FOLDER_MARKER_NAME) + ".new"));
    for (const char* other : {"", ".sync-folder", "sync-folder-id", ".sync-folder-id.txt", "x.sync-folder-id"})
        EXPECT_FALSE(isFolderMarkerName(other)) << other;
}
