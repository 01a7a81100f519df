// Mails and invitations (see ItemModel.h): the server "sends" a mail by
// keeping its decoded fields in the ItemModel's outbox, and makes a profile
// for an invited address in the ShareModel. Every route wants a session.
#include "ItemModel.h"
#include "ShareModel.h"
#include "TestServer.h"

namespace testsrv {

namespace {

bool plausibleAddress(const std::string& address) {
    const std::size_t at = address.find('@');
    return at != std::string::npos && at > 0 && address.find('.', at) != std::string::npos &&
           address.find_first_of(" \t\r\n") == std::string::npos;
}

// The reason field is left out when empty, so a success record holds just the status and the
// address.
std::string mailStatus(const std::string& status, const std::string& reason, const std::string& to) {
    Fields record = {{"status", status}, {"toemailid", to}};
    if (!reason.empty())
        record.emplace_back("reason", reason);
    return recordsXml("emailstatuses", "emailstatus", {record});
}

// Registers one handler body under the given path. kind is captured by value and is what tells the
// mails of the two routes apart in the outbox.
void mailRoute(TestServer& server, const std::shared_ptr<ItemModel>& model,
               const std::shared_ptr<ShareModel>& shares, const std::string& path, const std::string& kind) {
    server.route(path, [model, shares, kind](TestServer&, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "sendemail"))
            return;
        const std::string to = r.param("toemailid");
        if (!plausibleAddress(to)) {
            resp.body = mailStatus("0", "Invalid email address: " + to, to);
            return;
        }
        const std::string shareId = r.param("publicshare");
        // A mail without publicshare skips the lookup; one that names an unknown share is refused
        // before anything reaches the outbox.
        if (!shareId.empty() && !shares->with([&](ShareData& d) { return d.find(shareId) != nullptr; })) {
            resp.body = mailStatus("0", "Share not found: " + shareId, to);
            return;
        }
        model->with([&](ItemData& d) {
            // Copies every decoded parameter, then sets kind, so a request parameter of that name
            // can't replace the route's own value.
            std::map<std::string, std::string> mail = r.params;
            mail["kind"] = kind;
            d.outbox.push_back(mail);
        });
        resp.body = mailStatus("1", "", to);
    });
}

} // namespace

void installMailRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model) {
    const std::shared_ptr<ShareModel> shares = shareModel(server);
    mailRoute(server, model, shares, "/core/sendemail", "invitation");
    mailRoute(server, model, shares, "/core/sendsharetoemail", "share");

    // A profile named after the address, for a share that exists.
    server.route("/core/createprofileoninvite", [shares](TestServer&, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "createprofileoninvite"))
            return;
        const std::string email = r.param("email");
        const std::string shareId = r.param("shareid");
        const std::string type = "createprofileoninvite";
        if (!plausibleAddress(email)) {
            resp.body = commandXml(type, "0", "Invalid email address: " + email);
            return;
        }
        // The share check, the duplicate check and the insertion run in one with call, whose
        // result is the reply.
        resp.body = shares->with([&](ShareData& d) {
            if (!d.find(shareId))
                return commandXml(type, "0", "Share not found: " + shareId);
            // Compares the stored values, not the keys, and exactly, so an address in other letter
            // case counts as new.
            for (const auto& profile : d.profiles) {
                if (profile.second == email)
                    return commandXml(type, "0", "A profile with this email already exists");
            }
            d.profiles[email] = email;
            return commandXml(type, "1", "Profile created");
        });
    });
}

} // namespace testsrv
