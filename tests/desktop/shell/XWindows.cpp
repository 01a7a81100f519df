/*
 * Turns the properties the window manager keeps on the root window into XWindow records, and acts
 * on those windows. Each read goes through one helper that copies the property's bytes and frees
 * Xlib's buffer, so the callers only reinterpret the copy. Windows are known by id alone and may
 * vanish between two requests, so functions that query or message them hold an IgnoreXErrors for
 * their whole body. Screenshots go another way: they copy a rectangle of the screen through GDK,
 * not the window's own content.
 */
#include "XWindows.h"

#include <gdk/gdk.h>
#include "X11Begin.h"
#include <gdk/gdkx.h>

#include <wx/filename.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Windows of other processes come and go at any time: an X error about one
// that is gone is expected and ignored while this lives.
class IgnoreXErrors {
public:
    IgnoreXErrors() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
    ~IgnoreXErrors() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }
};

// The items of a window property, or none.
std::vector<unsigned char> property(Display* d, Window w, const char* name, Atom type, int& format,
                                    unsigned long& items) {
    // The count and format are reset first, so a failed request leaves zero items and a caller's
    // loop over them does nothing.
    Atom actualType = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    items = 0;
    format = 0;
    std::vector<unsigned char> bytes;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 20, False, type, &actualType, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands out 32-bit items as C longs whatever the size of long: three window ids take
        // 24 bytes where long has 8, not 12. This is why the callers read the bytes as long.
        const std::size_t size = format == 32 ? items * sizeof(long) : items * (format / 8);
        bytes.assign(data, data + size);
    }
    // Xlib can return a buffer even for zero items, so it is freed whenever there is one.
    if (data)
        XFree(data);
    return bytes;
}

std::string titleOf(Display* d, Window w) {
    int format = 0;
    unsigned long items = 0;
    auto name = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), format, items);
    // Windows without a UTF-8 title, or with an empty one, fall back to the older property. It
    // counts only when its type is STRING; otherwise the title stays empty.
    if (name.empty())
        name = property(d, w, "WM_NAME", XA_STRING, format, items);
    return std::string(name.begin(), name.end());
}

} // namespace

std::vector<XWindow> listXWindows() {
    IgnoreXErrors ignore;
    Display* d = xDisplay();
    std::vector<XWindow> windows;
    int format = 0;
    unsigned long items = 0;
    const auto list = property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW, format, items);
    const long* ids = reinterpret_cast<const long*>(list.data());
    for (unsigned long i = 0; i < items; ++i) {
        XWindow w;
        w.id = static_cast<unsigned long>(ids[i]);
        w.title = titleOf(d, w.id);
        // The process id gets a count of its own because items is still the bound of the running
        // loop.
        unsigned long pidItems = 0;
        const auto pidBytes = property(d, w.id, "_NET_WM_PID", XA_CARDINAL, format, pidItems);
        if (pidItems > 0)
            w.pid = static_cast<int>(*reinterpret_cast<const long*>(pidBytes.data()));
        // A window that went away since the list was read fails here. It stays in the result with
        // size 0 and viewable false, so findXWindow passes over it.
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(d, w.id, &attributes)) {
            Window child = 0;
            // The attributes give a position relative to the parent, which can be the window
            // manager's frame. Translating the window's own corner (0, 0) to the root window gives
            // its place on the screen.
            XTranslateCoordinates(d, w.id, DefaultRootWindow(d), 0, 0, &w.x, &w.y, &child);
            w.width = attributes.width;
            w.height = attributes.height;
            w.viewable = attributes.map_state == IsViewable;
        }
        windows.push_back(w);
    }
    return windows;
}

// Takes a new list at each call, so it can be polled until a window appears. Without a match,
// found keeps its old content.
bool findXWindow(const std::string& title, int pid, XWindow& found) {
    for (const auto& w : listXWindows()) {
        if (w.title == title && w.viewable && (pid == 0 || w.pid == pid)) {
            found = w;
            return true;
        }
    }
    return false;
}

unsigned long activeXWindow() {
    IgnoreXErrors ignore;
    Display* d = xDisplay();
    int format = 0;
    unsigned long items = 0;
    const auto active = property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, format, items);
    return items > 0 ? static_cast<unsigned long>(*reinterpret_cast<const long*>(active.data())) : 0;
}

std::vector<unsigned long> xStackingOrder() {
    IgnoreXErrors ignore;
    Display* d = xDisplay();
    int format = 0;
    unsigned long items = 0;
    const auto list = property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, format, items);
    const long* ids = reinterpret_cast<const long*>(list.data());
    return std::vector<unsigned long>(ids, ids + items);
}

void closeXWindow(const XWindow& window) {
    IgnoreXErrors ignore;
    Display* d = xDisplay();
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window, which then
    // decides itself whether to close.
    XSendEvent(d, window.id, False, NoEventMask, &event);
    // Without the flush the message could wait in Xlib's output buffer until some later request.
    XFlush(d);
}

std::string saveScreenArea(int x, int y, int width, int height, const std::string& name) {
    if (width <= 0 || height <= 0)
        return std::string();
    // Read back from the X server what the screen shows there, windows
    // included.
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (pixels == nullptr)
        return std::string();
    const std::string folder = std::string(DESKTOP_TEST_OUTPUT_DIR) + "/screenshots";
    wxFileName::Mkdir(wxString::FromUTF8(folder), 0755, wxPATH_MKDIR_FULL);
    const std::string path = folder + "/" + name + ".png";
    // Written beside and renamed into place: a program that reads the
    // picture (this one, or another copy of the test program saving the
    // same name in a session of its own) never reads a half-written file,
    // which the toolkit would report in a window of its own.
    const std::string written = path + "." + std::to_string(::getpid()) + ".part";
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixels, written.c_str(), "png", &error, nullptr);
    g_clear_error(&error);
    g_object_unref(pixels);
    // The rename runs only after a complete save and replaces an older picture of that name in one
    // step.
    saved = saved && std::rename(written.c_str(), path.c_str()) == 0;
    if (!saved)
        std::remove(written.c_str());
    return saved ? path : std::string();
}

// Uses the place recorded when the window was listed: list it again after a move. Whatever covers
// the window is in the picture too.
std::string saveXWindowScreenshot(const XWindow& window, const std::string& name) {
    return saveScreenArea(window.x, window.y, window.width, window.height, name);
}

#include "X11End.h"
