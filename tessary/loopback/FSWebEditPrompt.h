// The question the loopback server puts to the user before it opens a file
// for a web page it cannot vouch for (see webEditAccess): the front end
// shows it and answers Open or Cancel. The engine waits for the answer for a
// bounded time; no front end to ask, no answer in time, or another question
// still open, all count as Cancel. A question that ends without the user's
// answer (its time ran out, the front end is going) is withdrawn, so the
// front end takes its window away: at most one question is on the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

// How long the engine waits for the user's answer.
const std::chrono::seconds WEB_EDIT_QUESTION_TIME_LIMIT(120);

struct WebEditQuestion {
    std::string path;   // the server path of the file, as the request gave it
    std::string server; // the account's server address
    std::chrono::milliseconds timeLimit{0};
    std::uint64_t id = 0; // names the question to withdrawWebEdit
};

// The front end's side: called on a request thread; it must not wait for
// the user itself but hand the question to its window thread and return.
// answer(true) is Open, answer(false) Cancel; it may be called from any
// thread, once, and late answers are dropped.
using WebEditAsker = std::function<void(const WebEditQuestion& question, std::function<void(bool)> answer)>;

// The front end's side when a question ends without the user's answer:
// called with its id on any thread, after which the question's answer
// function does nothing; it must not wait for the window thread.
using WebEditWithdrawer = std::function<void(std::uint64_t id)>;

// Installs the front end's asker and withdrawer; a null asker removes both
// (then every question is answered Cancel, as in the console program,
// which has no one to ask) and withdraws a question still open. Neither is
// called with a lock of the engine held, so either may take the front
// end's own locks, also ones held around this call; a call that another
// thread began before may still be running when this returns.
void setWebEditAsker(WebEditAsker asker, WebEditWithdrawer withdrawer = nullptr);

// How long askWebEdit waits when not told: WEB_EDIT_QUESTION_TIME_LIMIT,
// unless a test shortened it. Zero puts the default back.
void setWebEditTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds webEditTimeLimit();

// Asks the user and waits for the answer, at most timeLimit (zero: the
// current webEditTimeLimit). True for Open.
bool askWebEdit(const std::string& path, const std::string& server,
                std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));

} // namespace Sync
} // namespace Orvane
