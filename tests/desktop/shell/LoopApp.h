// The program's application class without its start-up, for programs that
// drive windows from a function of their own (the window tests, the window
// benchmarks): the function runs once inside the toolkit's event loop, so
// windows, timers and modal dialogs behave as in the program, and its answer
// is the program's exit code. The callers set the application's members
// (engine, windows) themselves.
#pragma once

#include <functional>

// Starts the toolkit with argc and argv (it takes its own options out of
// them), runs body in its event loop and answers body's result. Asserts of
// the toolkit are off, as in the program. Defines wxGetApp() for the
// program's class.
int runInLoopApp(int& argc, char** argv, std::function<int()> body);
