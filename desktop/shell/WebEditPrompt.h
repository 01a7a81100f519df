// The desktop's answer to the loopback server's web-edit question: a box on
// the window thread that names the file and the server, with Open and
// Cancel, Cancel the default.
#pragma once

#include "FSWebEditPrompt.h"

#include <functional>
#include <string>

// The box's caption and text.
std::string webEditPromptCaption(const std::string& productName);
std::string webEditPromptText(const Orvane::Sync::WebEditQuestion& question,
                              const std::function<std::string(const std::string&)>& translate);

// Shows the box (window thread) and answers with the user's choice.
void showWebEditPrompt(const Orvane::Sync::WebEditQuestion& question, const std::function<void(bool)>& answer);

// Makes the engine's web-edit questions come to this program's window
// thread; removeWebEditPrompt answers Cancel to a question still open and
// to every later one (the program is ending).
void installWebEditPrompt();
void removeWebEditPrompt();
