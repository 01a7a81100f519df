#include "FSWebEditPrompt.h"

#include <Poco/Logger.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Orvane {
namespace Sync {

namespace {

struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    bool answered = false;
    bool open = false;

    // The first answer counts; later ones are dropped.
    void give(bool openIt) {
        std::lock_guard<std::mutex> lock(mutex);
        if (answered)
            return;
        answered = true;
        open = openIt;
        given.notify_all();
    }
};

std::mutex gAskerMutex;
WebEditAsker gAsker;
// One question at a time: a page that navigates again and again gets its
// further requests refused instead of a pile of prompts.
std::shared_ptr<Answer> gOpenQuestion;

} // namespace

void setWebEditAsker(WebEditAsker asker) {
    std::shared_ptr<Answer> open;
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        gAsker = std::move(asker);
        if (!gAsker)
            open = gOpenQuestion;
    }
    // The front end is going: a question it was asked is not waited for.
    if (open)
        open->give(false);
}

bool askWebEdit(const std::string& path, const std::string& server, std::chrono::milliseconds timeLimit) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    WebEditAsker asker;
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        if (!gAsker) {
            log.warning("Web edit of " + path + " not asked: no one to ask; taken as Cancel");
            return false;
        }
        if (gOpenQuestion) {
            log.warning("Web edit of " + path + " refused: another web edit question is open");
            return false;
        }
        gOpenQuestion = answer;
        asker = gAsker;
    }
    WebEditQuestion question{path, server, timeLimit};
    try {
        asker(question, [answer](bool open) { answer->give(open); });
    } catch (...) {
        log.error("Web edit of " + path + ": the question could not be asked; taken as Cancel");
        answer->give(false);
    }
    bool open = false;
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> lock(answer->mutex);
        if (!answer->given.wait_for(lock, timeLimit, [&] { return answer->answered; })) {
            // Any later answer is dropped.
            answer->answered = true;
            timedOut = true;
            log.warning("Web edit of " + path + ": no answer in time; taken as Cancel");
        }
        open = answer->open;
    }
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        gOpenQuestion.reset();
    }
    if (!timedOut)
        log.information("Web edit of " + path + (open ? ": the user chose Open" : ": the user chose Cancel"));
    return open;
}

} // namespace Sync
} // namespace Orvane
