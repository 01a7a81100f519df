// The decisions of the add-user window, without a display: when to search
// as the user types, which profiles to list, what the server status says
// about the signed-in user and account creation, and what "Add" does with
// the window's state.
#pragma once

#include "RecordList.h"

#include <functional>
#include <string>
#include <vector>

namespace AddUserFlow {

// A search runs once the typed text is longer than one byte.
bool searches(const std::string& typed);

// The found entries that hold the typed text (byte-wise, letter case
// counts), in order.
std::vector<std::string> matching(const std::vector<std::string>& found, const std::string& typed);

// What the add-user window reads from the server status.
struct Sender {
    std::string name;           // "displayname"
    std::string email;          // "email"
    bool createOnInvite = false; // "createaccountonshareinvite" is "1"
};
// From the first status record; all empty and off without one.
Sender senderOf(const RecordList& status);

enum class Action {
    AskToSelect, // entries are listed, none selected: "Please select a user from the list"
    Post,        // post text to the parent (after the questions when ask is set)
};

struct Decision {
    Action action = Action::Post;
    std::string text;        // what is posted
    bool ask = false;        // ask the two invitation questions first
    bool newAccount = false; // the address had no profile
};

// "Add": selection is the selected entry (empty when none), entries the
// number of listed entries, typed the search field's text; profileFound is
// asked only when nothing is listed and tells whether the typed text finds
// a profile. A typed text that finds one is posted as typed.
Decision decide(const std::string& selection, std::size_t entries, const std::string& typed,
                const std::function<bool(const std::string&)>& profileFound, bool createOnInvite);

extern const std::string SELECT_USER;
extern const std::string INVITE_QUESTION;
// The confirmation naming the address.
std::string confirmQuestion(const std::string& address);

// Whether a user access list holds a member named exactly userId.
bool isMember(const RecordList& users, const std::string& userId);

} // namespace AddUserFlow
