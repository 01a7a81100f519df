// Looks for a running process by its command name (the name the kernel
// keeps for it, at most 15 characters), without a shell.
#pragma once

#include <string>

// The name of the document-editing application that must not run beside the
// desktop program.
const std::string CONFLICTING_APPLICATION_NAME = "Quillmark";

// Whether a process other than this one has exactly that command name, as
// /proc/<pid>/comm gives it. Processes that end while the list is read, or
// whose entry cannot be read, are passed over.
bool isProcessRunning(const std::string& name);
