#include "WebEditPrompt.h"

#include "DialogPlacement.h"
#include "FSCustom.h"
#include "UtilEscape.h"
#include "WindowText.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

class WebEditPromptWindow;
// The window shown now (window thread only); it clears this when it ends.
WebEditPromptWindow* gShown = nullptr;

// The window of one question. Its first Open, Cancel or close gives the
// answer; a window that was withdrawn gives none.
class WebEditPromptWindow : public wxDialog {
public:
    WebEditPromptWindow(const Orvane::Sync::WebEditQuestion& question, std::function<void(bool)> answer,
                        WxSyncApp& app)
        : wxDialog(nullptr, wxID_ANY, fromUtf8(webEditPromptCaption(Orvane::Sync::Custom::gProductName)),
                   wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
          m_id(question.id), m_answer(std::move(answer)) {
        auto translate = [&app](const std::string& key) { return app.getTranslationString(key); };
        auto* column = new wxBoxSizer(wxVERTICAL);
        auto* intro = new wxStaticText(this, wxID_ANY, wxEmptyString);
        intro->SetLabelText(fromUtf8(translate("A web page asks to download this file and open it for editing:")));
        column->Add(intro, 0, wxALL, 12);
        auto* grid = new wxFlexGridSizer(2, 6, 12);
        grid->AddGrowableCol(1);
        for (const auto& line : webEditPromptLines(question, translate)) {
            // SetLabelText: an "&" is shown, not taken for a mnemonic.
            auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString);
            label->SetLabelText(fromUtf8(line.first));
            auto* value = new wxStaticText(this, wxID_ANY, wxEmptyString);
            value->SetLabelText(fromUtf8(line.second));
            grid->Add(label, 0, wxALIGN_TOP);
            grid->Add(value, 1, wxEXPAND);
        }
        column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
        auto* advice = new wxStaticText(this, wxID_ANY, wxEmptyString);
        advice->SetLabelText(fromUtf8(translate("Open it only if you asked for it yourself.")));
        column->Add(advice, 0, wxALL, 12);
        auto* buttons = new wxStdDialogButtonSizer;
        auto* open = new wxButton(this, wxID_OK, app.getTranslation("Open"));
        auto* cancel = new wxButton(this, wxID_CANCEL, app.getTranslation("Cancel"));
        buttons->AddButton(open);
        buttons->AddButton(cancel);
        buttons->Realize();
        cancel->SetDefault();
        cancel->SetFocus();
        column->Add(buttons, 0, wxEXPAND | wxALL, 12);
        SetSizerAndFit(column);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end(true); }, wxID_OK);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end(false); }, wxID_CANCEL);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { end(false); });
    }

    std::uint64_t id() const { return m_id; }

    // Ends the window: with the user's answer, or none when withdrawn.
    void end(bool open, bool withAnswer = true) {
        if (m_ended)
            return;
        m_ended = true;
        std::function<void(bool)> answer = std::move(m_answer);
        m_answer = nullptr;
        if (gShown == this)
            gShown = nullptr;
        Hide();
        Destroy();
        if (withAnswer && answer)
            answer(open);
    }

private:
    std::uint64_t m_id;
    std::function<void(bool)> m_answer;
    bool m_ended = false;
};

} // namespace

std::string webEditPromptCaption(const std::string& productName) { return productName + ": Open File for Editing?"; }

std::vector<std::pair<std::string, std::string>>
webEditPromptLines(const Orvane::Sync::WebEditQuestion& question,
                   const std::function<std::string(const std::string&)>& translate) {
    const std::string::size_type slash = question.path.find_last_of('/');
    const std::string name = slash == std::string::npos ? question.path : question.path.substr(slash + 1);
    using Orvane::Util::escapeControls;
    return {{translate("File:"), escapeControls(name)},
            {translate("Path:"), escapeControls(question.path)},
            {translate("Server:"), escapeControls(question.server)}};
}

void showWebEditPrompt(const Orvane::Sync::WebEditQuestion& question, const std::function<void(bool)>& answer) {
    WxSyncApp* app = WxSyncApp::instance();
    if (app == nullptr || app->m_exiting.load()) {
        answer(false);
        return;
    }
    // One question window at a time.
    if (gShown != nullptr)
        gShown->end(false);
    auto* window = new WebEditPromptWindow(question, answer, *app);
    gShown = window;
    presentUnparented(window);
}

void withdrawWebEditPrompt(std::uint64_t id) {
    if (gShown != nullptr && gShown->id() == id)
        gShown->end(false, false);
}

wxDialog* shownWebEditPrompt() { return gShown; }

void installWebEditPrompt() {
    Orvane::Sync::setWebEditAsker(
        [](const Orvane::Sync::WebEditQuestion& question, std::function<void(bool)> answer) {
            // A request thread: the window is shown later on the window thread.
            WxSyncApp* app = WxSyncApp::instance();
            if (app == nullptr || app->m_exiting.load()) {
                answer(false);
                return;
            }
            app->CallAfter([question, answer] { showWebEditPrompt(question, answer); });
        },
        [](std::uint64_t id) {
            // Posted after the question's own window, so it finds it.
            if (WxSyncApp* app = WxSyncApp::instance())
                app->CallAfter([id] { withdrawWebEditPrompt(id); });
        });
}

void removeWebEditPrompt() {
    Orvane::Sync::setWebEditAsker(nullptr);
    if (gShown != nullptr)
        gShown->end(false, false);
}
