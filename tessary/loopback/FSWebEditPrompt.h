// The question the loopback server puts to the user before it opens a file
// for a web page it cannot vouch for (see webEditAccess): the front end
// shows it and answers Open or Cancel. The engine waits for the answer for a
// bounded time; no front end to ask, no answer in time, or another question
// still open, all count as Cancel.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

// How long the engine waits for the user's answer.
const std::chrono::seconds WEB_EDIT_QUESTION_TIME_LIMIT(120);

struct WebEditQuestion {
    std::string path;   // the server path of the file
    std::string server; // the account's server address
    std::chrono::milliseconds timeLimit{0};
};

// The front end's side: called on a request thread; it must not wait for
// the user itself but hand the question to its window thread and return.
// answer(true) is Open, answer(false) Cancel; it may be called from any
// thread, once, and late answers are dropped.
using WebEditAsker = std::function<void(const WebEditQuestion& question, std::function<void(bool)> answer)>;

// Installs the front end's asker; null removes it (then every question is
// answered Cancel, as in the console program, which has no one to ask) and
// answers Cancel to a question still open.
void setWebEditAsker(WebEditAsker asker);

// Asks the user and waits for the answer, at most timeLimit. True for Open.
bool askWebEdit(const std::string& path, const std::string& server,
                std::chrono::milliseconds timeLimit = WEB_EDIT_QUESTION_TIME_LIMIT);

} // namespace Sync
} // namespace Orvane
