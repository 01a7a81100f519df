// The top-level windows of other processes on the test display, as the
// window manager lists them: find one by title and process, close it as the
// close button would, and save what the screen shows of it.
#pragma once

#include <string>
#include <vector>

struct XWindow {
    unsigned long id = 0;
    std::string title;
    int pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

// The managed windows (_NET_CLIENT_LIST) with title, process and place.
std::vector<XWindow> listXWindows();
// The first viewable window of the process (any process when pid is 0)
// with that title; false when there is none.
bool findXWindow(const std::string& title, int pid, XWindow& found);
// The window the window manager names active (_NET_ACTIVE_WINDOW); 0 when
// none.
unsigned long activeXWindow();
// The managed windows from the bottom to the top of the stack
// (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> xStackingOrder();
// Asks the window to close (WM_DELETE_WINDOW), as its close button does.
void closeXWindow(const XWindow& window);
// Saves the screen's content in the rectangle as PNG, name.png in the build
// folder's "screenshots" folder; the file's path, empty on failure.
std::string saveScreenArea(int x, int y, int width, int height, const std::string& name);
// Saves the screen's content where the window is as PNG in the build
// folder's "screenshots" folder; the file's path, empty on failure.
std::string saveXWindowScreenshot(const XWindow& window, const std::string& name);
