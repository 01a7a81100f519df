// A fixture for the sign-in dialogs on the real engine object: the engine in
// a temporary folder with the session's own settings file, the test server
// with the account alice/secret and the sync plug-in, the hub window, and a
// recorder that answers the boxes. Dialogs the code under test runs modally
// can be run for real and driven from inside their loop.
#pragma once

#include "LoginTestSupport.h"
#include "RealEngineTestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <functional>
#include <memory>
#include <string>

class WxSettingsDialog;

class SignInEngineTest : public ::testing::Test, protected RealEngineFixture {
protected:
    SignInEngineTest() : RealEngineFixture("signin-dialogs", Home::Session, Drop::ShutDown) {}
    void SetUp() override;
    void TearDown() override;

    // The engine object made anew from the settings file, as after a
    // restart of the program.
    void restartEngine();
    // Creates the hub (the login window), shown.
    void makeHub();
    // Shows the hub again when a step hid it; in any case returns once the
    // display has mapped it.
    void showHub();

    // The stored account: url, profile, loginmode and device code.
    std::string stored();

    // Runs the next modal dialog for real: once its loop runs, act is
    // called with the running dialog of class T (the test fails when there
    // is none). A dialog still running after act is cancelled, so
    // that a broken case ends.
    template <class T>
    void runNextDialog(std::function<void(T*)> act) {
        boxes.answer({wxID_NONE, std::string(), [act] {
                          wxTheApp->CallAfter([act] {
                              T* found = nullptr;
                              for (wxWindow* w : wxTopLevelWindows)
                                  if (auto* d = dynamic_cast<T*>(w))
                                      if (d->IsModal())
                                          found = d;
                              ASSERT_NE(nullptr, found);
                              act(found);
                              if (found->IsModal()) {
                                  ADD_FAILURE() << "the dialog still runs after the test's steps";
                                  found->EndModal(wxID_CANCEL);
                              }
                          });
                      }});
    }

    // The login form in device-code mode with the server's address and
    // the account, then the sign-in button.
    void pressDeviceSignIn(const std::string& account = "alice");

    // The texts of the message boxes seen, in order.
    std::vector<std::string> boxTexts() const;

    WxSettingsDialog* hub = nullptr;
    int settingsChanged = 0;
    int refreshes = 0;
    ModalDialogRecorder boxes;

private:
    // The engine made and installed as the program's.
    void startEngine();
    void dropEngine();
};

// Waits until the display shows a window the code under test showed and its
// map has been handled: the toolkit shows a window again on a map it learns
// of late, after a Hide that followed the Show at once.
bool waitMapped(wxWindow* window);
// Sends a button press to the window's control of that identifier.
void pressButton(wxWindow* window, int id);
// Clicks the hyperlink of that identifier.
void clickLink(wxWindow* window, int id);
// Sets the text of the window's text field of that identifier.
void typeInto(wxWindow* window, int id, const std::string& text);
std::string textIn(wxWindow* window, int id);
