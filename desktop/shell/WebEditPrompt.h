// The desktop's answer to the loopback server's web-edit question: a window
// on the window thread that shows the file's name, its path and the server
// each on a labelled line, with Open and Cancel, Cancel the default. What
// came with the request is shown whole (webEditShownLines): its line breaks
// and other control characters escaped, so a page cannot lay out the
// question, runs of white space as marks, and a long name on as many lines
// as it needs, so its end (the extension) stays in sight. The window fits
// the screen: lines taller than it has room for scroll. The window goes
// when its question ends (answered, or withdrawn by the engine when its
// time runs out); at most one is shown at a time.
#pragma once

#include "FSWebEditPrompt.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class wxDialog;

// The window's caption.
std::string webEditPromptCaption(const std::string& productName);

// The window's labelled lines, label and value: the file's name, its path
// and the server, values as the request gave them (the window shows each
// through webEditShownLines).
std::vector<std::pair<std::string, std::string>>
webEditPromptLines(const Orvane::Sync::WebEditQuestion& question,
                   const std::function<std::string(const std::string&)>& translate);

// Shows the question's window (window thread), which answers with the
// user's choice; a window still shown for another question goes first.
void showWebEditPrompt(const Orvane::Sync::WebEditQuestion& question, const std::function<void(bool)>& answer);
// Takes the question's window away without an answer (window thread).
void withdrawWebEditPrompt(std::uint64_t id);
// The question window shown now, or null.
wxDialog* shownWebEditPrompt();

// Makes the engine's web-edit questions come to this program's window
// thread; removeWebEditPrompt answers Cancel to a question still open and
// to every later one (the program is ending) and takes its window away.
void installWebEditPrompt();
void removeWebEditPrompt();
