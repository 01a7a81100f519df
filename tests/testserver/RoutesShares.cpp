// Share routes: creating, finding, changing and deleting shares, giving them
// to users and groups with rights, links, passwords, public access and the
// searches for profiles and groups, all on the server's ShareModel. Every
// route wants a signed-in session; change requests answer one "command"
// record with result 1 (done) or 0 and the reason.
#include "Routes.h"
#include "ShareModel.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <cctype>

namespace testsrv {

namespace {

using Body = std::function<void(TestServer&, const Request&, Response&, ShareData&)>;

// A route that refuses requests without a session and runs body under the
// model's lock.
void shareRoute(TestServer& server, const std::string& path, const std::shared_ptr<ShareModel>& model, Body body) {
    // The handler copies the shared pointer, the path and the body, because it runs long after
    // installShareRoutes has returned and its local variables are gone.
    server.route(path, [model, path, body](TestServer& s, const Request& r, Response& resp) {
        // An empty user means no session. The refusal comes before the model is locked, and its
        // command type is the full route path, such as "/core/getshares", where the bodies below
        // use the bare command name.
        if (r.user.empty()) {
            resp.body = commandXml(path, "0", "Not authenticated");
            return;
        }
        // The bodies get pointers into the model's maps from find, findByPath and findByLink. They
        // work on them inside this call, so such a pointer must not be kept for use after the body
        // returns.
        model->with([&](ShareData& data) { body(s, r, resp, data); });
    });
}

std::string command(const std::string& type, bool ok, const std::string& message) {
    return commandXml(type, ok ? "1" : "0", message);
}

// Accepts exactly one character, so "true", "01" and an empty text are refused. updateshare relies
// on this because it stores the text as it was sent.
bool isFlag(const std::string& value) {
    return value == "0" || value == "1";
}

// A link name becomes part of the share's link, so blanks, slashes and dots are refused:
// "team-files_2" passes, "team/files" does not.
bool isLinkName(const std::string& link) {
    if (link.empty())
        return false;
    for (char c : link) {
        // The cast matters: std::isalnum is undefined for negative values, and a char holding a
        // non-ASCII byte can be negative.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Gives a new share its display name: "/ann/docs/plan.txt" becomes "plan.txt". A path without a
// slash is returned whole, and one ending in a slash gives an empty name.
std::string lastSegment(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Rights are stored as "1" or "0" but leave the server as "true" or "false". readRights takes both
// forms, so a client can send back what it was shown. Any stored value other than "1" shows as
// "false".
std::string shownRight(const std::string& value) {
    return value == "1" ? "true" : "false";
}

// Shared by the user and the group listings, which append their own name fields after these five.
// The field names are the same as the parameter names readRights looks for.
Fields rightsFields(const ShareRights& rights) {
    return {{"read", shownRight(rights.read)},
            {"download", shownRight(rights.download)},
            {"share", shownRight(rights.share)},
            {"sync", shownRight(rights.sync)},
            {"write", shownRight(rights.write)}};
}

// Appends at the end, so getshareactivityforshare returns the entries in the order they happened.
void noteActivity(Share& share, const std::string& user, const std::string& action) {
    share.activity.push_back({{"who", user}, {"action", action}});
}

// Sets the rights the request names ("read" only when sent): each "true" /
// "1" or "false" / "0", or "null" to keep that right. Nothing changes and the
// answer is false when one holds anything else.
bool readRights(const Request& r, ShareRights& rights) {
    struct Right {
        const char* name;
        std::string* value;
    };
    // The table ties each parameter name to the string inside the caller's rights, so one loop
    // handles all five. A new right needs a row here and one in rightsFields.
    const std::vector<Right> all = {{"read", &rights.read},
                                    {"download", &rights.download},
                                    {"share", &rights.share},
                                    {"sync", &rights.sync},
                                    {"write", &rights.write}};
    // New values wait here until every parameter has been checked. With download=true, share=null
    // and sync=maybe, the download change is already queued when sync is refused, and the early
    // return drops it before anything is written.
    std::vector<std::pair<std::string*, std::string>> changes;
    for (const Right& right : all) {
        // A request without "read" keeps that right as it is. The other four have no such
        // exception: to leave one of them alone the request must send "null".
        if (std::string(right.name) == "read" && !r.hasParam("read"))
            continue;
        const std::string sent = r.param(right.name);
        if (sent == "true" || sent == "1")
            changes.push_back({right.value, "1"});
        else if (sent == "false" || sent == "0")
            changes.push_back({right.value, "0"});
        else if (sent != "null")
            return false;
    }
    // Reached only when all values were acceptable. Rights sent as "null" have no entry in the
    // list and so keep their value.
    for (const auto& change : changes)
        *change.first = change.second;
    return true;
}

// A well-formed e-mail address: one "@" between a non-empty name and a
// domain with a dot inside it, no blanks.
bool isAddress(const std::string& text) {
    const std::size_t at = text.find('@');
    // The order matters: the search for a second "@" starts at at + 1, which is meaningful only
    // once the first "@" is known to exist.
    if (at == 0 || at == std::string::npos || text.find('@', at + 1) != std::string::npos ||
        text.find(' ') != std::string::npos)
        return false;
    const std::string domain = text.substr(at + 1);
    const std::size_t dot = domain.find('.');
    return dot != std::string::npos && dot != 0 && dot + 1 < domain.size();
}

// Whether the name sent may become a member: a profile's id or address, or
// any address when the model allows guests.
bool isKnownMember(const ShareData& d, const std::string& name) {
    if (d.profiles.count(name))
        return true;
    // The profiles map is keyed by id with the address as value, so an address needs a walk
    // through the whole map. The comparison is exact, including upper and lower case.
    for (const auto& p : d.profiles) {
        if (p.second == name)
            return true;
    }
    // Guests are the last resort: the name must look like an address and the model must allow
    // them. Otherwise an unknown name is refused.
    return d.allowGuests && isAddress(name);
}

// Puts the same reason in two places, the message of the command record and the "error" field of
// the meta record, so a client reading either one finds it.
std::string updateShareRefusal(const std::string& error) {
    return recordsXml("commands", "command", {{{"type", "updateshare"}, {"result", "0"}, {"message", error}}},
                      {{"error", error}});
}

} // namespace

void installShareRoutes(TestServer& server) {
    // The handlers below share this one model, so a share made by quickshare is at once visible to
    // the lookups, the access routes and the deletion.
    const std::shared_ptr<ShareModel> model = shareModel(server);

    // POST sharelocation: the item's share, made when there is none yet.
    shareRoute(server, "/app/larkspan/quickshare", model,
               [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
                   const std::string path = r.param("sharelocation");
                   // The item must exist before a share is made for it. The later directory check
                   // also depends on this, since Poco's isDirectory throws for a missing file.
                   if (path.empty() || !s.exists(path)) {
                       resp.body = recordsXml("shares", "share", {}, {{"message", "Item not found"}});
                       return;
                   }
                   // Asking twice for the same path returns the existing share unchanged, with its
                   // id, link and owner, and uses up no new id.
                   Share* share = d.findByPath(path);
                   if (!share) {
                       Share fresh;
                       // The counter moves on with every new share and deleting does not turn it
                       // back, so an id is not given out twice. With nextShareId at 7 the share
                       // gets id "7" and link "share7", and the counter becomes 8.
                       fresh.id = std::to_string(d.nextShareId++);
                       fresh.path = path;
                       fresh.name = lastSegment(path);
                       fresh.owner = r.user;
                       fresh.link = "share" + fresh.id;
                       fresh.isDir = Poco::File(s.storePath(path)).isDirectory();
                       // Noted before the share is copied into the map. An entry added to the
                       // local object after that copy would not reach the stored share.
                       noteActivity(fresh, r.user, "created");
                       // The assignment yields the element inside the map, so share points to the
                       // stored copy and stays valid when the local one goes out of scope at the
                       // end of this block.
                       share = &(d.shares[fresh.id] = fresh);
                   }
                   resp.body = recordsXml("shares", "share", {shareFields(s, *share)});
               });

    shareRoute(server, "/core/deleteshare", model, [](TestServer&, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.find(r.param("shareid"));
        // Only the owner may delete. A share owned by someone else gets the same answer as an
        // unknown id, so the reply does not tell the two apart.
        if (!share || share->owner != r.user) {
            resp.body = command("deleteshare", false, "Share not found");
            return;
        }
        // The pointer dangles once the element is gone, so nothing after this line may read share.
        d.shares.erase(share->id);
        resp.body = command("deleteshare", true, "Share deleted");
    });

    shareRoute(server, "/core/getuseraccessforshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   std::vector<Fields> users;
                   // An unknown share is answered with an empty list and a total of "0". The
                   // missing "ispublic" field is what sets it apart from a share that has no
                   // members.
                   if (share) {
                       for (const auto& u : share->users) {
                           Fields f = rightsFields(u.second);
                           f.push_back({"name", u.first});
                           const auto profile = d.profiles.find(u.first);
                           // A member may be stored under an address instead of a profile id, as
                           // guests are. No profile has that key, so the member's own name serves
                           // as the address.
                           f.push_back({"emailid", profile == d.profiles.end() ? u.first : profile->second});
                           users.push_back(f);
                       }
                   }
                   Fields meta = {{"total", std::to_string(users.size())}};
                   if (share)
                       meta.push_back({"ispublic", share->allowPublicAccess ? "1" : "0"});
                   resp.body = recordsXml("users", "user", users, meta);
               });

    shareRoute(server, "/core/getgroupaccessforshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   std::vector<Fields> groups;
                   if (share) {
                       for (const auto& g : share->groups) {
                           Fields f = rightsFields(g.second);
                           f.push_back({"groupid", g.first});
                           // A share stores the group's id with its rights, and the display name
                           // is looked up in the model's group list.
                           f.push_back({"groupname", d.groups[g.first]});
                           groups.push_back(f);
                       }
                   }
                   resp.body = recordsXml("groups", "group", groups);
               });

    // Text replies: the body is the text itself.
    shareRoute(server, "/core/getprivateurlforemail", model,
               [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
                   resp.contentType = "text/plain";
                   Share* share = d.find(r.param("shareid"));
                   // The reply has no command record, so an empty body is how the client learns
                   // that the share was not found.
                   resp.body = share ? shareUrl(s, *share) + "?private=1" : std::string();
               });

    shareRoute(server, "/core/getuploadform", model, [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
        resp.contentType = "text/html";
        Share* share = d.find(r.param("shareid"));
        // The form posts to the share's own URL with "/upload" added, in a single file field
        // called "file".
        resp.body = share ? "<form method=\"post\" action=\"" + shareUrl(s, *share) +
                                "/upload\"><input type=\"file\" name=\"file\"/></form>"
                          : std::string();
    });

    shareRoute(server, "/core/geturlforemail", model, [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
        resp.contentType = "text/plain";
        Share* share = d.find(r.param("shareid"));
        resp.body = share ? "Shared with you: " + r.param("sharename") + " " + shareUrl(s, *share) : std::string();
    });

    shareRoute(server, "/core/getshareforid", model, [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.find(r.param("shareid"));
        // Zero or one record: an unknown id gives an empty list and no error message.
        // getshareforpath answers in the same way.
        resp.body = recordsXml("shares", "share", share ? std::vector<Fields>{shareFields(s, *share)} : std::vector<Fields>{});
    });

    shareRoute(server, "/core/getshareactivityforshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   resp.body = recordsXml("shareactivities", "shareactivity", share ? share->activity : std::vector<Fields>{});
               });

    shareRoute(server, "/core/getshareforpath", model,
               [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.findByPath(r.param("path"));
                   resp.body = recordsXml("shares", "share",
                                          share ? std::vector<Fields>{shareFields(s, *share)} : std::vector<Fields>{});
               });

    shareRoute(server, "/core/getshares", model, [](TestServer& s, const Request& r, Response& resp, ShareData& d) {
        std::vector<Fields> shares;
        for (const auto& entry : d.shares) {
            // Lists what the session's user owns. Shares the user was merely added to as a member
            // are left out.
            if (entry.second.owner == r.user)
                shares.push_back(shareFields(s, entry.second));
        }
        resp.body = recordsXml("shares", "share", shares);
    });

    // POST path: the signed-in user stops being a member of that share.
    shareRoute(server, "/core/leaveshare", model, [](TestServer&, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.findByPath(r.param("path"));
        // erase returns how many entries it removed, so one call both tests the membership and
        // ends it. The null check must come first.
        if (!share || share->users.erase(r.user) == 0) {
            resp.body = command("leaveshare", false, "Not a member of this share");
            return;
        }
        noteActivity(*share, r.user, "left");
        resp.body = command("leaveshare", true, "Share left");
    });

    shareRoute(server, "/core/searchgroups", model, [](TestServer&, const Request&, Response& resp, ShareData& d) {
        std::vector<Fields> groups;
        for (const auto& g : d.groups)
            groups.push_back({{"groupid", g.first}, {"groupname", g.second}});
        resp.body = recordsXml("groups", "group", groups);
    });

    // POST filter: profiles whose id or e-mail address holds the text.
    shareRoute(server, "/core/searchprofiles", model, [](TestServer&, const Request& r, Response& resp, ShareData& d) {
        // The filter and both profile fields are put in lower case, so "AN" finds "Joanna". An
        // empty filter is found at position 0 of any text and therefore lists every profile.
        const std::string filter = Poco::toLower(r.param("filter"));
        std::vector<Fields> profiles;
        for (const auto& p : d.profiles) {
            if (Poco::toLower(p.first).find(filter) != std::string::npos ||
                Poco::toLower(p.second).find(filter) != std::string::npos)
                profiles.push_back({{"userid", p.first}, {"emailid", p.second}});
        }
        resp.body = recordsXml("profiles", "profile", profiles);
    });

    shareRoute(server, "/core/setallowpublicaccess", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   // All four numbers are parsed into this array before the share is touched, so a
                   // bad third value leaves the first two settings as they were.
                   int flags[4];
                   const char* names[4] = {"allowpublicaccess", "allowpublicupload", "allowpublicviewonly",
                                           "allowpublicuploadonly"};
                   for (int i = 0; i < 4; ++i) {
                       // The share is tested inside the loop, so the first pass already refuses a
                       // missing one. After the loop it is known to be there and all four flags
                       // are filled.
                       if (!share || !Poco::NumberParser::tryParse(r.param(names[i]), flags[i])) {
                           resp.body = command("setallowpublicaccess", false, "Invalid request");
                           return;
                       }
                   }
                   share->allowPublicAccess = flags[0];
                   share->allowPublicUpload = flags[1];
                   share->allowPublicViewOnly = flags[2];
                   share->allowPublicUploadOnly = flags[3];
                   // The message follows the first flag alone. The upload and view settings are
                   // stored even when public access is switched off.
                   resp.body = command("setallowpublicaccess", true, flags[0] ? "Share is public" : "Share is private");
               });

    shareRoute(server, "/core/addusertoshare", model, [](TestServer&, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.find(r.param("shareid"));
        const std::string user = r.param("userid");
        if (!share || !isKnownMember(d, user)) {
            resp.body = command("addusertoshare", false, "Invalid share or user");
            return;
        }
        // Without this check a second request would put the member's rights back to the defaults
        // and lose those set through setuseraccessforshare.
        if (share->users.count(user)) {
            resp.body = command("addusertoshare", false, "User already has access");
            return;
        }
        // The key is the text as sent, an id or an address. Later requests to change or remove
        // this member must use the same text.
        share->users[user] = ShareRights();
        noteActivity(*share, r.user, "added " + user);
        resp.body = command("addusertoshare", true, "User added");
    });

    shareRoute(server, "/core/addgrouptoshare", model, [](TestServer&, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.find(r.param("shareid"));
        const std::string group = r.param("groupid");
        // Three cases share one refusal: no such share, no such group, and a group that already
        // has access. The last keeps the rights the group was given earlier.
        if (!share || !d.groups.count(group) || share->groups.count(group)) {
            resp.body = command("addgrouptoshare", false, "Invalid share or group");
            return;
        }
        share->groups[group] = ShareRights();
        resp.body = command("addgrouptoshare", true, "Group added");
    });

    shareRoute(server, "/core/deleteuserfromshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   // A missing share and a user who is not a member get the same answer, and
                   // removing the same user twice is refused the second time.
                   if (!share || share->users.erase(r.param("userid")) == 0) {
                       resp.body = command("deleteuserfromshare", false, "User has no access");
                       return;
                   }
                   resp.body = command("deleteuserfromshare", true, "User removed");
               });

    shareRoute(server, "/core/deletegroupfromshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   if (!share || share->groups.erase(r.param("groupid")) == 0) {
                       resp.body = command("deletegroupfromshare", false, "Group has no access");
                       return;
                   }
                   resp.body = command("deletegroupfromshare", true, "Group removed");
               });

    shareRoute(server, "/core/getprofilesettings", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   // The account id doubles as the display name, and the address is sent under
                   // both "emailid" and "email".
                   resp.body = recordsXml("profilesettingss", "profilesettings",
                                          {{{"userid", r.user},
                                            {"emailid", d.profiles[r.user]},
                                            {"email", d.profiles[r.user]},
                                            {"displayname", r.user}}});
               });

    // POST shareid, oldsharelink, newsharelink: the old link must be the
    // share's (bare, or after "url" as the desktop client sends it), the new
    // one free and made of letters, digits, "-" and "_".
    shareRoute(server, "/core/updatesharelink", model, [](TestServer&, const Request& r, Response& resp, ShareData& d) {
        Share* share = d.find(r.param("shareid"));
        const std::string wanted = r.param("newsharelink");
        const std::string old = r.param("oldsharelink");
        // For a share with the link "share7" the old link may be sent as "share7" or "urlshare7".
        // Any other text is refused as if the share did not exist, even when the id is right.
        if (!share || (share->link != old && "url" + share->link != old)) {
            resp.body = command("updatesharelink", false, "Share not found");
        } else if (!isLinkName(wanted)) {
            // The three tests run from the share to the new name to its use by others, and the
            // first that fails gives the message. The link changes only in the last branch.
            resp.body = command("updatesharelink", false, "Invalid share link");
        } else if (d.findByLink(wanted) && d.findByLink(wanted) != share) {
            // Finding the share itself under the new link is no conflict, so sending its current
            // link again succeeds.
            resp.body = command("updatesharelink", false, "Share link is in use");
        } else {
            share->link = wanted;
            resp.body = command("updatesharelink", true, "Share link updated");
        }
    });

    shareRoute(server, "/core/setuseraccessforshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   ShareRights* rights = nullptr;
                   // The membership is tested with count first, because the map's [] operator
                   // would otherwise create an entry and so add an unknown user to the share.
                   if (share && share->users.count(r.param("userid")))
                       rights = &share->users[r.param("userid")];
                   // The pointer leads into the map, so readRights changes the stored rights
                   // directly. The null test before it keeps an absent member from reaching that
                   // call.
                   if (!rights || !readRights(r, *rights)) {
                       resp.body = command("setuseraccessforshare", false, "Invalid share, user or rights");
                       return;
                   }
                   resp.body = command("setuseraccessforshare", true, "Access updated");
               });

    shareRoute(server, "/core/setgroupaccessforshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   ShareRights* rights = nullptr;
                   // Same rule as for users: a group without access must be refused here, not
                   // added by the [] operator.
                   if (share && share->groups.count(r.param("groupid")))
                       rights = &share->groups[r.param("groupid")];
                   if (!rights || !readRights(r, *rights)) {
                       resp.body = command("setgroupaccessforshare", false, "Invalid share, group or rights");
                       return;
                   }
                   resp.body = command("setgroupaccessforshare", true, "Access updated");
               });

    // POST shareid, sharename, hidenotifications, sharesizelimit,
    // maxdownloads[, sharepassword][, validityperiod]: a refusal carries a
    // meta record with the reason in "error"; success has no meta record.
    shareRoute(server, "/app/larkspan/updateshare", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   if (!share) {
                       resp.body = updateShareRefusal("Share not found");
                       return;
                   }
                   int sizeLimit = 0;
                   // The size limit is required: a text that is not a whole number is refused, and
                   // so is a negative one, while 0 is accepted.
                   if (!Poco::NumberParser::tryParse(r.param("sharesizelimit"), sizeLimit) || sizeLimit < 0) {
                       resp.body = updateShareRefusal("Invalid size limit");
                       return;
                   }
                   int maxDownloads = 0;
                   // Unlike the size limit, an empty download limit is allowed. It skips the
                   // number check and is stored as empty.
                   if (!r.param("maxdownloads").empty() &&
                       (!Poco::NumberParser::tryParse(r.param("maxdownloads"), maxDownloads) || maxDownloads < 0)) {
                       resp.body = updateShareRefusal("Invalid download limit");
                       return;
                   }
                   if (!isFlag(r.param("hidenotifications"))) {
                       resp.body = updateShareRefusal("Invalid notification setting");
                       return;
                   }
                   // The last check, made only when the field is sent. The fields above have
                   // passed by now, so a refusal at any point leaves the share unchanged.
                   if (r.hasParam("validityperiod")) {
                       Poco::DateTime when;
                       int tz = 0;
                       // The parsed date serves as a test of the format, as in "2031-05-04
                       // 10:30:00". What the share keeps is the text that was sent.
                       if (!Poco::DateTimeParser::tryParse("%Y-%m-%d %H:%M:%S", r.param("validityperiod"), when, tz)) {
                           resp.body = updateShareRefusal("Invalid validity period");
                           return;
                       }
                       share->validity = r.param("validityperiod");
                   }
                   // An empty name keeps the old one, so a share cannot lose its name through this
                   // route.
                   if (!r.param("sharename").empty())
                       share->name = r.param("sharename");
                   share->hideNotifications = r.param("hidenotifications");
                   // Stored as the parsed number written out again, whereas the download limit
                   // below keeps the text of the request so that an empty value stays empty.
                   share->sizeLimit = std::to_string(sizeLimit);
                   share->maxDownloads = r.param("maxdownloads");
                   // The test is for presence, not content: an empty password that was sent clears
                   // the old one, and a request without the field leaves it alone.
                   if (r.hasParam("sharepassword"))
                       share->password = r.param("sharepassword");
                   noteActivity(*share, r.user, "updated");
                   resp.body = command("updateshare", true, "Share updated");
               });

    shareRoute(server, "/core/getsharepassword", model,
               [](TestServer&, const Request& r, Response& resp, ShareData& d) {
                   Share* share = d.find(r.param("shareid"));
                   if (!share || share->owner != r.user) {
                       resp.body = command("getsharepassword", false, "Share not found");
                       return;
                   }
                   // The password travels in the message field of the command record. As with
                   // deletion, only the owner gets this far.
                   resp.body = command("getsharepassword", true, share->password);
               });
}

} // namespace testsrv
