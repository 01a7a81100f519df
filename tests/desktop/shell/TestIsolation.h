// Keeps the window tests of one process apart: CTest runs a whole test suite
// in one process inside one desktop session, so what one test leaves behind
// must not reach the next.
//
// Before each test: fresh, empty HOME and TMPDIR folders (at the paths the
// session gave, which the toolkit has read once and keeps), the session's
// notification log emptied, the working directory of the program's start.
// After each test: the test fails, naming itself, when it left a window
// shown, a modal run going or a child process running; every top-level
// window is then destroyed, pending events are handled and its child
// processes are killed. The application object's members, the desktop
// engine, the process-wide product texts and the environment are put back as
// they were at the start.
//
// At the end, when every test that ran was skipped, the program writes
// SKIPPED_SUITE_LINE: CTest takes that line as its mark of a skipped suite
// (a suite where only some tests skip passes or fails as a whole).
#pragma once

#define SKIPPED_SUITE_LINE "window tests: every test skipped"

// Appends the listener to GoogleTest's listeners; call after
// InitGoogleTest, before the tests run.
void installTestIsolation();
