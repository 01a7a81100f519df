// Desktop notices through the notification daemon, under the product's name
// as the application name and with the program's picture as their icon.
#pragma once

#include <string>

// The icon a notice names: the absolute path of "syncindicator.png" in the
// working folder (the program's folder) when it is there, else the icon
// theme's "emblem-synchronizing".
std::string desktopNoticeIcon();

// Shows a notice at once with this summary and body (plain text: it is
// escaped before it goes to the daemon, which reads markup). Starts the
// notification library under the product's name when it is not yet
// started. The outcome is not examined: a notice that cannot be shown is
// lost.
void showDesktopNotice(const std::string& summary, const std::string& body);
