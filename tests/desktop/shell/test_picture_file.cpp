// Pictures by file name: the standard ones come from the desktop's icon
// theme, the program's own are drawn by the build into the tests' working
// folder (as beside the program); a missing or broken file gives an empty
// bitmap and a log line, and no box.
#include "LogCapture.h"
#include "PictureFile.h"
#include "PictureTestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <cstdio>
#include <fstream>

namespace {

TEST(PictureFile, EveryIconNameGivesARealPicture) {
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
        EXPECT_TRUE(isRealPicture(picture)) << name;
        EXPECT_EQ(16, picture.GetWidth()) << name;
        EXPECT_EQ(16, picture.GetHeight()) << name;
    }
    // The standard pictures are the theme's, at the size asked for; the
    // program's own are files beside it.
    EXPECT_EQ("edit-copy-symbolic", themeIconName("./copy_link.png"));
    EXPECT_EQ("", themeIconName("./readpermitted.png"));
    const wxBitmap large = loadPictureFile("./generic.png", 128);
    EXPECT_TRUE(isRealPicture(large));
    EXPECT_EQ(128, large.GetWidth());
    EXPECT_FALSE(themePicture("no-such-icon-name").IsOk());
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
