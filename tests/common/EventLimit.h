// The bound of a test's wait for something the code under test will do (a
// window, a tray entry, a file, a log line, a listening port, a process
// exit, a notification): five minutes, so that only a broken case reaches
// it and a slow or busy machine never does. A wait ends as soon as its event
// happens. CTest's limit for a whole test is longer still.
#pragma once

#include <chrono>

constexpr int EVENT_LIMIT_MS = 5 * 60 * 1000;
constexpr std::chrono::milliseconds EVENT_LIMIT{EVENT_LIMIT_MS};
