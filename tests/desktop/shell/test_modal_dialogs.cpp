// Start-up boxes as the user sees them, recorded by the modal-dialog hook,
// and the hook's answers for the user.
#include "StartupMessages.h"
#include "WindowTestSupport.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

namespace {

// Both the caption and the text are compared in full, so the product name, the code and the
// spacing around it are all fixed by this test.
TEST(StartupBoxes, AlreadyRunningShowsProductNameBeforeTheCodeWithWarningIconAndOk) {
    ModalDialogRecorder recorder;
    showStartupMessage(startupMessage(StartupFailure::AlreadyRunning, "Acme"));
    // The assertion ends the test here if no box was recorded, because reading entry 0 of an empty
    // list would be undefined.
    ASSERT_EQ(1u, recorder.seen().size());
    const auto& box = recorder.seen()[0];
    EXPECT_EQ("message", box.kind);
    EXPECT_EQ("Acme Sync: Error", box.caption);
    EXPECT_EQ("Acme ZELK-50104- Sync Application is already running. Exiting!", box.text);
    EXPECT_EQ(std::vector<std::string>{"OK"}, box.buttons);
    EXPECT_EQ(wxICON_WARNING, box.icon);
}

// The two boxes are recorded in call order, so entry 0 belongs to DataDirectory. Its text starts
// with the code, without the product name that AlreadyRunning puts first.
TEST(StartupBoxes, FolderAndEngineFailuresShowTheErrorIcon) {
    ModalDialogRecorder recorder;
    showStartupMessage(startupMessage(StartupFailure::DataDirectory, "Acme"));
    showStartupMessage(startupMessage(StartupFailure::Engine, "Acme"));
    ASSERT_EQ(2u, recorder.seen().size());
    for (const auto& box : recorder.seen()) {
        EXPECT_EQ("Acme Sync: Warning", box.caption);
        EXPECT_EQ(wxICON_ERROR, box.icon);
    }
    EXPECT_EQ("ZELK-50101-Failed to create required data directories. Exiting Application.", recorder.seen()[0].text);
}

TEST(ModalDialogRecorder, AnswersQuestionsPathsAndTypedValues) {
    ModalDialogRecorder recorder;
    // Each answer is queued before the call that opens its dialog. wxMessageBox turns the button
    // id wxID_NO into its own result value wxNO.
    recorder.answer({wxID_NO, ""});
    EXPECT_EQ(wxNO, wxMessageBox("Delete 12 files?", "Confirm", wxYES_NO | wxICON_QUESTION));
    recorder.answer({wxID_OK, "/tmp/picked.csv"});
    EXPECT_EQ("/tmp/picked.csv", wxFileSelector("Export", "", "activity.csv", "csv", "*.csv", wxFD_SAVE));
    // On Cancel, wxDirSelector returns an empty string, which is how a caller recognises a
    // cancelled choice.
    recorder.answer({wxID_CANCEL, ""});
    EXPECT_EQ("", wxDirSelector("Choose the sync folder"));
    recorder.answer({wxID_OK, "123456"});
    EXPECT_EQ("123456", wxGetTextFromUser("Enter the code", "Second factor"));
    ASSERT_EQ(4u, recorder.seen().size());
    EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), recorder.seen()[0].buttons);
    EXPECT_EQ("Delete 12 files?", recorder.seen()[0].text);
    EXPECT_EQ("file", recorder.seen()[1].kind);
    EXPECT_EQ("folder", recorder.seen()[2].kind);
    EXPECT_EQ("text", recorder.seen()[3].kind);
}

} // namespace
