#include "WindowTestSupport.h"

#include "Variant.h"
#include "XWindows.h"

#include <gdk/gdk.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Last: the X headers define short macro names.
#include "X11Begin.h"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool pumpUntil(const std::function<bool()>& condition, int limitMs) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > end)
            return false;
        // Handles what is queued, then waits for the next event or the
        // toolkit's idle time, never a fixed pause.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxWakeUpIdle();
        // What other processes do (a window, a file, a port) comes without
        // an event of this one: after a first moment at full speed, the
        // condition is asked every few milliseconds, which leaves the
        // processors to the programs waited for.
        if (now - start > std::chrono::milliseconds(50))
            wxMilliSleep(5);
    }
    return true;
}

bool showActive(wxTopLevelWindow* window) {
    window->Show();
    window->Raise();
    return pumpUntil([&] { return window->IsShownOnScreen() && window->IsActive(); });
}

bool shownAndSized(wxTopLevelWindow* window) {
    return pumpUntil([&] {
        GtkWidget* widget = window->m_widget;
        return window->IsShownOnScreen() && widget != nullptr && gtk_widget_get_mapped(widget) &&
               gtk_widget_get_allocated_width(widget) > 1 && gtk_widget_get_allocated_height(widget) > 1;
    });
}

// ---- the place and the end of a modal run

namespace {

unsigned long xWindowOfWidget(GtkWidget* widget) {
    if (widget == nullptr)
        return 0;
    GdkWindow* window = gtk_widget_get_window(widget);
    return window != nullptr && GDK_IS_X11_WINDOW(window) ? GDK_WINDOW_XID(window) : 0;
}

// Registered last, it sees the run first; it lets every run go on.
class FirstRunWatch : public wxModalDialogHook {
public:
    FirstRunWatch() { Register(); }
    ~FirstRunWatch() override { Unregister(); }
    wxDialog* dialog = nullptr; // not to be used once its run has returned
    bool box = false;
    int code = wxID_NONE;

protected:
    int Enter(wxDialog* d) override {
        if (dialog == nullptr) {
            dialog = d;
            box = dynamic_cast<wxMessageDialog*>(d) != nullptr;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog* d) override {
        if (d == dialog && !box)
            code = d->GetReturnCode();
    }
};

void onBoxResponse(GtkDialog*, gint response, gpointer data) { *static_cast<gint*>(data) = response; }

} // namespace

std::string labelOf(wxWindow* window) { return window->GetLabel().utf8_string(); }

unsigned long xWindowOf(wxWindow* window) { return window ? xWindowOfWidget(window->GetHandle()) : 0; }

ModalRunCheck checkModalRun(const std::function<void()>& open) {
    ModalRunCheck check;
    FirstRunWatch watch;
    gint boxResponse = GTK_RESPONSE_NONE;
    bool stillOpen = false;
    wxTheApp->CallAfter([&] {
        // The run has begun once the hook saw it; a message box has its
        // toolkit window only from then on.
        if (!pumpUntil([&] {
                return watch.dialog != nullptr && watch.dialog->GetHandle() != nullptr &&
                       gtk_widget_get_mapped(watch.dialog->GetHandle());
            }))
            return;
        wxDialog* dialog = watch.dialog;
        GtkWidget* widget = dialog->GetHandle();
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        check.ran = true;
        check.title = box ? box->GetCaption().utf8_string() : dialog->GetTitle().utf8_string();
        if (box)
            g_signal_connect(widget, "response", G_CALLBACK(onBoxResponse), &boxResponse);
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        Window parent = 0;
        if (XGetTransientForHint(display, xWindowOfWidget(widget), &parent))
            check.transientFor = parent;
        if (box) {
            gtk_window_present(GTK_WINDOW(widget));
            check.active = pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(widget)); });
        } else {
            check.active = showActive(dialog);
        }
        wxUIActionSimulator().Char(WXK_ESCAPE);
        auto ended = [&] { return box ? boxResponse != GTK_RESPONSE_NONE : !dialog->IsModal(); };
        check.endedByEscape = pumpUntil(ended);
        if (!check.endedByEscape) {
            stillOpen = true;
            if (box)
                gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
            else
                dialog->EndModal(wxID_ABORT);
        }
        if (box && (boxResponse == GTK_RESPONSE_DELETE_EVENT || boxResponse == GTK_RESPONSE_CANCEL))
            check.code = wxID_CANCEL;
        else if (box && boxResponse == GTK_RESPONSE_OK)
            check.code = wxID_OK;
    });
    open();
    if (watch.dialog != nullptr && !watch.box && !stillOpen)
        check.code = watch.code;
    return check;
}

// ---- ModalDialogRecorder

SqueezedButtonWatch::SqueezedButtonWatch(wxWindow* top) {
    std::vector<wxWindow*> open{top};
    while (!open.empty()) {
        wxWindow* window = open.back();
        open.pop_back();
        for (wxWindow* child : window->GetChildren())
            open.push_back(child);
        if (window->IsKindOf(wxCLASSINFO(wxButton))) {
            window->Bind(wxEVT_SIZE, &SqueezedButtonWatch::onSize, this);
            m_buttons.push_back(window);
        }
    }
}

SqueezedButtonWatch::~SqueezedButtonWatch() {
    for (wxWindow* button : m_buttons)
        button->Unbind(wxEVT_SIZE, &SqueezedButtonWatch::onSize, this);
}

void SqueezedButtonWatch::onSize(wxSizeEvent& event) {
    event.Skip();
    auto* button = static_cast<wxWindow*>(event.GetEventObject());
    const int height = event.GetSize().GetHeight();
    const int minimum = button->GetBestSize().GetHeight();
    if (height > 0 && height < minimum)
        m_seen.push_back(button->GetLabel().utf8_string() + ": " + std::to_string(height) + " < " +
                         std::to_string(minimum));
}

bool layOutBelowMinimum(wxTopLevelWindow* window, int cut) {
    const int height = window->GetSizer()->GetMinSize().GetHeight() - cut;
    window->SetMinSize(wxDefaultSize);
    window->SetClientSize(window->GetClientSize().GetWidth(), height);
    wxSizeEvent resized(window->GetSize(), window->GetId());
    resized.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(resized);
    return window->GetClientSize().GetHeight() == height;
}

ModalDialogRecorder::ModalDialogRecorder() { Register(); }

ModalDialogRecorder::~ModalDialogRecorder() { Unregister(); }

int ModalDialogRecorder::Enter(wxDialog* dialog) {
    Seen s;
    s.caption = dialog->GetTitle().utf8_string();
    Answer a{wxID_CANCEL, std::string()};
    const bool answered = !m_answers.empty();
    if (answered) {
        a = m_answers.front();
        m_answers.pop_front();
    }
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        s.kind = "message";
        s.caption = box->GetCaption().utf8_string();
        s.text = box->GetMessage().utf8_string();
        const long style = box->GetMessageDialogStyle();
        if (style & wxOK)
            s.buttons.push_back("OK");
        if (style & wxYES)
            s.buttons.push_back("Yes");
        if (style & wxNO)
            s.buttons.push_back("No");
        if (style & wxCANCEL)
            s.buttons.push_back("Cancel");
        s.icon = style & wxICON_MASK;
        if (!answered && s.buttons == std::vector<std::string>{"OK"})
            a.returnCode = wxID_OK;
    } else if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) {
        s.kind = "file";
        s.text = file->GetMessage().utf8_string();
        s.name = file->GetFilename().utf8_string();
        if (!a.value.empty()) {
            // The toolkit's chooser takes a new folder in the background;
            // the path is readable once it has.
            // A chooser of several files tells its choice by GetPaths only
            // (its GetPath answers nothing).
            const wxString path = wxString::FromUTF8(a.value);
            file->SetPath(path);
            pumpUntil([&] {
                if (!file->HasFlag(wxFD_MULTIPLE))
                    return file->GetPath() == path;
                wxArrayString paths;
                file->GetPaths(paths);
                return paths.size() == 1 && paths[0] == path;
            });
        }
    } else if (auto* folder = dynamic_cast<wxDirDialog*>(dialog)) {
        s.kind = "folder";
        s.text = folder->GetMessage().utf8_string();
        // The toolkit's folder dialog takes its answer from its own window
        // only: a folder dialog is recorded and answered with the code.
    } else if (auto* text = dynamic_cast<wxTextEntryDialog*>(dialog)) {
        s.kind = "text";
        // The value the dialog opened with, before the answer replaces it.
        s.text = text->GetValue().utf8_string();
        if (answered)
            text->SetValue(wxString::FromUTF8(a.value));
    } else {
        s.kind = "dialog";
    }
    m_seen.push_back(s);
    if (a.whileOpen)
        a.whileOpen();
    // A non-zero code is taken as the dialog's result without showing it.
    return a.returnCode == 0 ? wxID_CANCEL : a.returnCode;
}

void ModalDialogRecorder::Exit(wxDialog*) {}

// ---- screenshots

std::string saveScreenshot(wxWindow* window, const std::string& name) {
    const wxRect rect = window->GetScreenRect();
    if (rect.IsEmpty())
        return std::string();
    return saveScreenArea(rect.x, rect.y, rect.width, rect.height, name);
}

// ---- BrowserRecorder

BrowserRecorder::BrowserRecorder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/browser-recorder.XXXXXX";
    if (::mkdtemp(&base[0]) == nullptr)
        throw std::runtime_error("mkdtemp");
    m_folder = base;
    m_lines = m_folder + "/opened.txt";
    const std::string fifo = m_folder + "/opened.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo");
    // Held open for reading and writing for the recorder's lifetime: the
    // script's write never waits for a reader, and reads never see an end.
    m_fifoFd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fifoFd < 0)
        throw std::runtime_error("open fifo");
    const std::string script = m_folder + "/record-browser.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "# Records the target it was asked to open, then says so.\n"
               "printf '%s\\n' \"$1\" >> '"
            << m_lines << "'\nprintf x > '" << fifo << "'\n";
    }
    ::chmod(script.c_str(), 0700);
    Orvane::Data::VariantRow config;
    config["BrowserLaunchCommand"] = Orvane::Data::VariantField(script);
    if (!config.write(m_folder + "/localconfig.xml"))
        throw std::runtime_error("localconfig.xml");
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        throw std::runtime_error("getcwd");
    m_oldCwd = cwd;
    if (::chdir(m_folder.c_str()) != 0)
        throw std::runtime_error("chdir");
}

BrowserRecorder::~BrowserRecorder() {
    ::close(m_fifoFd);
    if (::chdir(m_oldCwd.c_str()) != 0) {
    }
    wxFileName::Rmdir(wxString::FromUTF8(m_folder), wxPATH_RMDIR_RECURSIVE);
}

std::vector<std::string> BrowserRecorder::waitForLines(std::size_t count, int limitMs) {
    // Each recorded target writes one byte into the fifo after its line.
    const int fd = m_fifoFd;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    auto readLines = [this] {
        std::vector<std::string> lines;
        std::ifstream in(m_lines);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    };
    while (fd >= 0 && readLines().size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char buffer[64];
            if (::read(fd, buffer, sizeof buffer) < 0) {
            }
        }
    }
    return readLines();
}

#include "X11End.h"
