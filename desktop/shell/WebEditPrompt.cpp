#include "WebEditPrompt.h"

#include "DialogPlacement.h"
#include "FSCustom.h"
#include "WindowText.h"
#include "WebEditQuestionText.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include <gtk/gtk.h>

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
        // The lines sit in an area that scrolls only when they are taller
        // than the screen has room for.
        auto* area = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
        auto* grid = new wxFlexGridSizer(2, 6, 12);
        grid->AddGrowableCol(1);
        std::vector<std::pair<wxStaticText*, std::string>> values;
        int labelWidth = 0;
        for (const auto& line : webEditPromptLines(question, translate)) {
            // SetLabelText: an "&" is shown, not taken for a mnemonic.
            auto* label = new wxStaticText(area, wxID_ANY, wxEmptyString);
            label->SetLabelText(fromUtf8(line.first));
            labelWidth = std::max(labelWidth, label->GetBestSize().GetWidth());
            auto* value = new wxStaticText(area, wxID_ANY, wxEmptyString);
            grid->Add(label, 0, wxALIGN_TOP);
            grid->Add(value, 1, wxEXPAND);
            values.emplace_back(value, line.second);
        }
        int display = wxDisplay::GetFromWindow(this);
        if (display == wxNOT_FOUND)
            display = 0;
        const wxRect screen = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
        const int scrollbar = std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
        // The values are shown whole, laid out in lines as wide as the
        // screen allows, so a long name keeps its end (the extension) in
        // sight and a run of spaces shows as marks.
        const int valueWidth =
            std::max(MIN_VALUE_WIDTH, screen.GetWidth() - FRAME_ROOM_X - 2 * 12 - labelWidth - 12 - scrollbar);
        for (auto& value : values) {
            wxStaticText* text = value.first;
            const std::vector<std::string> lines = webEditShownLines(
                value.second, valueWidth,
                [text](const std::string& piece) { return text->GetTextExtent(fromUtf8(piece)).GetWidth(); });
            std::string shown;
            for (std::size_t i = 0; i < lines.size(); ++i)
                shown += (i == 0 ? "" : "\n") + lines[i];
            text->SetLabelText(fromUtf8(shown));
        }
        area->SetSizer(grid);
        const wxSize needed = grid->CalcMin();
        column->Add(area, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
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
        // Room for the lines: the screen's height less the window's frame
        // and everything else in it.
        area->SetMinSize(wxSize(needed.GetWidth(), 0));
        const int room = std::max(MIN_AREA_HEIGHT, screen.GetHeight() - FRAME_ROOM_Y - column->CalcMin().GetHeight());
        const bool scrolls = needed.GetHeight() > room;
        const int lineHeight = std::max(1, area->GetCharHeight());
        area->SetScrollRate(0, lineHeight);
        area->SetMinSize(wxSize(needed.GetWidth() + (scrolls ? scrollbar : 0), scrolls ? room : needed.GetHeight()));
        SetSizerAndFit(column);
        // The file's name comes first; when it alone is taller than the
        // room, the area starts scrolled to its end, which holds the
        // extension.
        if (scrolls) {
            // A scroll bar that stays in sight, not one that shows only
            // under the pointer: the lines go on below.
            if (GTK_IS_SCROLLED_WINDOW(area->m_widget))
                gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(area->m_widget), FALSE);
        }
        if (scrolls && !values.empty()) {
            area->FitInside();
            const int below = values.front().first->GetBestSize().GetHeight() - room;
            if (below > 0)
                area->Scroll(0, (below + lineHeight - 1) / lineHeight);
        }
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
    // Left around the window for the window manager's frame.
    static constexpr int FRAME_ROOM_X = 64;
    static constexpr int FRAME_ROOM_Y = 96;
    static constexpr int MIN_VALUE_WIDTH = 200;
    static constexpr int MIN_AREA_HEIGHT = 120;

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
    return {{translate("File:"), name}, {translate("Path:"), question.path}, {translate("Server:"), question.server}};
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
