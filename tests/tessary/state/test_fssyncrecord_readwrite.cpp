// A record's judgement of a file whose state differs from its own but whose
// size, time and checksum are its own (SAME_CONTENT) holds only for the
// state the caller took: when the file at the path was written after that
// state was taken (here: the same bytes with the same time put in its place
// by a rename, so that the checksum read still matches), the bytes read are
// not known to be those of that state, and the file is CHANGED.
#include "FSFileState.h"
#include "FSSyncRecord.h"
#include "TempDir.h"
#include "UtilPath.h"

#include <Poco/UUID.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

const std::string READ_WRITE_ROW_ID = "31111111-2222-4333-8444-555555555555";

// The text written at path (through a new file renamed into place), with
// one fixed time.
void writeWithFixedTime(const std::string& path, const std::string& text) {
    const std::string beside = path + ".new";
    { std::ofstream(beside, std::ios::binary | std::ios::trunc) << text; }
    const struct timespec times[2] = {{1700000000, 5000}, {1700000000, 5000}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, beside.c_str(), times, 0));
    ASSERT_EQ(0, std::rename(beside.c_str(), path.c_str()));
}

} // namespace

TEST(SyncRecordReadWrite, AFileWrittenAfterItsStateWasTakenIsChanged) {
    testsrv::TempDir dir("rwstate");
    const std::string path = dir.file("f.txt");
    writeWithFixedTime(path, "content-1");
    FSFileState placed;
    ASSERT_TRUE(fileStateOf(path, placed));
    std::string sum;
    ASSERT_TRUE(Orvane::Util::getFileCRC(path, sum, 0, -1, nullptr));
    FSSyncRecord record(Poco::UUID(READ_WRITE_ROW_ID), 1, "f.txt", "/u", "/u/f.txt", placed.size, placed.modified, "",
                        "", "f.txt", "/u", "My Files", "My Files/f.txt");
    record.setLocalState(placed, sum);

    // A copy of the same bytes in its place: the same content.
    writeWithFixedTime(path, "content-1");
    FSFileState taken;
    ASSERT_TRUE(fileStateOf(path, taken));
    ASSERT_NE(placed.inode, taken.inode);
    EXPECT_EQ(FSSyncRecord::LocalCheck::SAME_CONTENT, record.checkLocalFile(path, taken));

    // Written again once that state was taken: not the file of that state.
    writeWithFixedTime(path, "content-1");
    EXPECT_EQ(FSSyncRecord::LocalCheck::CHANGED, record.checkLocalFile(path, taken));
}
