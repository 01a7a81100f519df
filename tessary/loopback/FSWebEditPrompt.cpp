#include "FSWebEditPrompt.h"

#include "UtilEscape.h"

#include <Poco/Logger.h>

#include <atomic>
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
WebEditWithdrawer gWithdrawer;
// One question at a time: a page that navigates again and again gets its
// further requests refused instead of a pile of prompts.
std::shared_ptr<Answer> gOpenQuestion;
std::uint64_t gLastQuestionId = 0;
std::atomic<long long> gTimeLimitMs{0};

} // namespace

void setWebEditAsker(WebEditAsker asker, WebEditWithdrawer withdrawer) {
    std::shared_ptr<Answer> open;
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        gAsker = std::move(asker);
        gWithdrawer = gAsker ? std::move(withdrawer) : nullptr;
        if (!gAsker)
            open = gOpenQuestion;
    }
    // The front end is going: a question it was asked is not waited for.
    if (open)
        open->give(false);
}

void setWebEditTimeLimit(std::chrono::milliseconds limit) { gTimeLimitMs = limit.count(); }

std::chrono::milliseconds webEditTimeLimit() {
    const long long set = gTimeLimitMs.load();
    return set > 0 ? std::chrono::milliseconds(set)
                   : std::chrono::duration_cast<std::chrono::milliseconds>(WEB_EDIT_QUESTION_TIME_LIMIT);
}

bool askWebEdit(const std::string& path, const std::string& server, std::chrono::milliseconds timeLimit) {
    if (timeLimit.count() <= 0)
        timeLimit = webEditTimeLimit();
    Poco::Logger& log = Poco::Logger::get("Sync");
    // The path came with a request: logged as one line whatever it holds.
    const std::string shown = Util::escapeControls(path);
    WebEditAsker asker;
    auto answer = std::make_shared<Answer>();
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        if (!gAsker) {
            log.warning("Web edit of " + shown + " not asked: no one to ask; taken as Cancel");
            return false;
        }
        if (gOpenQuestion) {
            log.warning("Web edit of " + shown + " refused: another web edit question is open");
            return false;
        }
        gOpenQuestion = answer;
        id = ++gLastQuestionId;
        asker = gAsker;
    }
    WebEditQuestion question{path, server, timeLimit, id};
    try {
        asker(question, [answer](bool open) { answer->give(open); });
    } catch (...) {
        log.error("Web edit of " + shown + ": the question could not be asked; taken as Cancel");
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
            log.warning("Web edit of " + shown + ": no answer in time; taken as Cancel");
        }
        open = answer->open;
    }
    // The question is over, answered or not: its window is withdrawn before
    // another question can be asked, so it stays the open question until
    // then. The front end's withdrawer is called without the lock, which
    // it may not wait for: it may take locks of its own that are held
    // around setWebEditAsker.
    WebEditWithdrawer withdrawer;
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        withdrawer = gWithdrawer;
    }
    if (withdrawer) {
        try {
            withdrawer(id);
        } catch (...) {
            log.error("Web edit of " + shown + ": the question could not be withdrawn");
        }
    }
    {
        std::lock_guard<std::mutex> lock(gAskerMutex);
        if (gOpenQuestion == answer)
            gOpenQuestion.reset();
    }
    if (!timedOut)
        log.information("Web edit of " + shown + (open ? ": the user chose Open" : ": the user chose Cancel"));
    return open;
}

} // namespace Sync
} // namespace Orvane
