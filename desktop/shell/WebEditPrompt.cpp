#include "WebEditPrompt.h"

#include "FSCustom.h"
#include "WxSyncApp.h"

#include <wx/msgdlg.h>

std::string webEditPromptCaption(const std::string& productName) { return productName + ": Open File for Editing?"; }

std::string webEditPromptText(const Orvane::Sync::WebEditQuestion& question,
                              const std::function<std::string(const std::string&)>& translate) {
    const std::string::size_type slash = question.path.find_last_of('/');
    const std::string name = slash == std::string::npos ? question.path : question.path.substr(slash + 1);
    return translate("A web page asks to download this file and open it for editing:") + "\n\n" + name + "\n" +
           question.path + "\n\n" + translate("Server: ") + question.server + "\n\n" +
           translate("Open it only if you asked for it yourself.");
}

void showWebEditPrompt(const Orvane::Sync::WebEditQuestion& question, const std::function<void(bool)>& answer) {
    WxSyncApp* app = WxSyncApp::instance();
    if (app == nullptr || app->m_exiting.load()) {
        answer(false);
        return;
    }
    auto translate = [app](const std::string& key) { return app->getTranslationString(key); };
    wxMessageDialog box(nullptr, wxString::FromUTF8(webEditPromptText(question, translate)),
                        wxString::FromUTF8(webEditPromptCaption(Orvane::Sync::Custom::gProductName)),
                        wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxSTAY_ON_TOP);
    box.SetOKCancelLabels(app->getTranslation("Open"), app->getTranslation("Cancel"));
    answer(box.ShowModal() == wxID_OK);
}

void installWebEditPrompt() {
    Orvane::Sync::setWebEditAsker([](const Orvane::Sync::WebEditQuestion& question, std::function<void(bool)> answer) {
        // A request thread: the box is shown later on the window thread.
        WxSyncApp* app = WxSyncApp::instance();
        if (app == nullptr || app->m_exiting.load()) {
            answer(false);
            return;
        }
        app->CallAfter([question, answer] { showWebEditPrompt(question, answer); });
    });
}

void removeWebEditPrompt() { Orvane::Sync::setWebEditAsker(nullptr); }
