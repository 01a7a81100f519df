// The test server's model of shares and of the items the query routes answer
// about: shares with their options, users and groups with their rights, share
// links and passwords, the profiles and groups a share can be given to, and
// the plug-ins, favourite lists, access lists and locks of the queries.
//
// One model per server, made by the first route family that asks for it and
// kept alive by the routes; tests reach it with shareModel(server()) and read
// or change it inside with(), which holds the model's lock.
#pragma once

#include "XmlReply.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsrv {

class TestServer;

// Rights are kept as "1" / "0"; the access replies show them as "true" /
// "false".
struct ShareRights {
    std::string read = "1";
    std::string download = "1";
    std::string share = "0";
    std::string sync = "0";
    std::string write = "0";
};

struct Share {
    std::string id;
    std::string path;  // server path of the shared item
    bool isDir = false; // the shared item is a folder
    std::string name;
    std::string owner; // account that made the share
    std::string link;  // last segment of the share URL
    std::string password;
    std::string hideNotifications = "0";
    std::string sizeLimit = "0";
    std::string maxDownloads;
    std::string validity; // "YYYY-MM-DD HH:MM:SS", "" for none
    int downloadCount = 0;
    int allowPublicAccess = 1;
    int allowPublicUpload = 0;
    int allowPublicViewOnly = 0;
    int allowPublicUploadOnly = 0;
    std::map<std::string, ShareRights> users;  // by the member's name as added (id or address)
    std::map<std::string, ShareRights> groups; // by group id
    std::vector<Fields> activity;
};

struct ShareData {
    std::map<std::string, Share> shares; // by id
    int nextShareId = 1;
    std::map<std::string, std::string> profiles; // user id -> e-mail address
    std::map<std::string, std::string> groups;   // group id -> group name
    // "/core/addusertoshare" also takes any well-formed e-mail address as a
    // guest member (otherwise only a profile's id or address).
    bool allowGuests = false;
    std::vector<Fields> plugins;
    std::vector<Fields> favoriteLists;                   // fields id, name, type
    std::map<std::string, std::vector<Fields>> favorites; // list id -> entries
    std::map<std::string, std::vector<Fields>> acls;      // server path -> acl records
    std::map<std::string, std::string> locks;             // server path -> account holding the lock
    // "issyncable" of the network folders listed under "/EXTERNAL" (server
    // path -> value); a folder not named here answers "1".
    std::map<std::string, std::string> issyncable;
    // Listing entries sent as given (XML-escaped) after the store's entries
    // of a folder (server path of the listed folder -> entries), for replies
    // the store cannot produce: a "path" with ".." or an empty component, a
    // "name" that is not the path's last component, a "dirpath" that is not
    // the path's folder, an entry of another folder. They count in "total"
    // and stay until a test removes them.
    std::map<std::string, std::vector<Fields>> rawListingEntries;
    // Fields that replace or join those of a listing: listingFields of an
    // item's entry (server path of the item -> fields), listingMetaFields of
    // a folder's meta record (server path of the folder -> fields), e.g.
    // "isshared", "isroot", "canupload" or other flags. Applied after the
    // store's fields and "issyncable", so they may replace those too.
    std::map<std::string, Fields> listingFields;
    std::map<std::string, Fields> listingMetaFields;
    int randomPasswords = 0;

    Share* find(const std::string& id);
    Share* findByPath(const std::string& path);
    Share* findByLink(const std::string& link);
};

class ShareModel {
public:
    ShareModel();

    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    ShareData m_data;
};

// The model of a server (made on first use).
std::shared_ptr<ShareModel> shareModel(TestServer& server);

// The share URL: the server's base URL, "/url/" and the share's link.
std::string shareUrl(const TestServer& server, const Share& share);

// The fields of a "share" record.
Fields shareFields(const TestServer& server, const Share& share);

} // namespace testsrv
