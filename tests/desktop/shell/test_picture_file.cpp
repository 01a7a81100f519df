// Pictures loaded by file name: the build puts a placeholder for every icon
// of the sharing and properties windows in the tests' working folder (as
// beside the program); a missing or broken file gives an empty bitmap and a
// log line, and no box.
#include "LogCapture.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <cstdio>
#include <fstream>

namespace {

TEST(PictureFile, EveryIconNameHasAPictureInTheWorkingFolder) {
    const char* names[] = {"copy_link.png", "folder_open_advanced_share.png", "edit_link.png",
                           "email_advanced_share.png", "trash_bin.png", "generic.png", "file.png",
                           "folder_name.png", "folder.png", "calendar.png", "music.png", "video.png", "image.png",
                           "doc.png", "pdf.png", "xls.png", "ppt.png", "readpermitted.png", "read_disabled.png",
                           "writepermitted.png", "write_disabled.png", "sharepermitted.png", "share_disabled.png",
                           "syncpermitted.png", "sync_disabled.png", "emailpermitted.png", "email_disabled.png",
                           "arrow.png", "delete.png", "download.png", "edit.png", "history.png", "makelive.png",
                           "info.png"};
    for (const char* name : names) {
        const wxBitmap picture = loadPictureFile(std::string("./") + name);
        EXPECT_TRUE(picture.IsOk()) << name;
        EXPECT_EQ(16, picture.GetWidth()) << name;
    }
}

TEST(PictureFile, MissingOrBrokenFileGivesAnEmptyBitmapAndALogLine) {
    ModalDialogRecorder boxes;
    testsrv::LogCapture log("cirvaultdrive");
    EXPECT_FALSE(loadPictureFile("./no-such-picture.png").IsOk());
    {
        std::ofstream broken("broken-picture.png");
        broken << "not a picture";
    }
    EXPECT_FALSE(loadPictureFile("broken-picture.png").IsOk());
    std::remove("broken-picture.png");
    // A message the toolkit queued for its error box would show now.
    wxLog::FlushActive();
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_TRUE(log.contains("Picture not found: ./no-such-picture.png", Poco::Message::PRIO_ERROR));
    EXPECT_TRUE(log.contains("Picture not readable: broken-picture.png", Poco::Message::PRIO_ERROR));
}

} // namespace
