/*
 * Holds the decisions for adding a user to a share, without any window code: when to search, which
 * results to list and what to do with the choice. Server access comes in as records or as the
 * profileFound callback.
 */
#include "AddUserFlow.h"

namespace AddUserFlow {

const std::string SELECT_USER = "Please select a user from the list";
const std::string INVITE_QUESTION = "This user does not exist. Do you want to invite the user to Cirvault?";

// The length is in bytes: "a" is too short and "ab" is enough, but so is a single accented letter
// that takes two bytes in UTF-8.
bool searches(const std::string& typed) { return typed.size() > 1; }

// Keeps entries containing the typed text anywhere, in their given order; case matters.
std::vector<std::string> matching(const std::vector<std::string>& found, const std::string& typed) {
    std::vector<std::string> listed;
    for (const std::string& entry : found) {
        if (entry.find(typed) != std::string::npos)
            listed.push_back(entry);
    }
    return listed;
}

Sender senderOf(const RecordList& status) {
    Sender sender;
    if (status.empty() || !status[0])
        return sender;
    status[0]->tryGet("displayname", sender.name);
    status[0]->tryGet("email", sender.email);
    sender.createOnInvite = status[0]->get("createaccountonshareinvite") == "1";
    return sender;
}

// A selection wins over typed text. With entries listed but none selected the user must choose, so
// profileFound is called only when the list is empty.
Decision decide(const std::string& selection, std::size_t entries, const std::string& typed,
                const std::function<bool(const std::string&)>& profileFound, bool createOnInvite) {
    Decision decision;
    if (!selection.empty()) {
        decision.text = selection;
        return decision;
    }
    if (entries > 0) {
        decision.action = Action::AskToSelect;
        return decision;
    }
    decision.text = typed;
    if (profileFound(typed))
        return decision;
    decision.ask = createOnInvite;
    decision.newAccount = true;
    return decision;
}

std::string confirmQuestion(const std::string& address) {
    return "For eligible email id, a new account will be created and an email will be sent to " + address +
           " with password to login.";
}

// Null records and records without a name are passed over.
bool isMember(const RecordList& users, const std::string& userId) {
    for (const RecordPtr& user : users) {
        std::string name;
        if (user && user->tryGet("name", name) && name == userId)
            return true;
    }
    return false;
}

} // namespace AddUserFlow
