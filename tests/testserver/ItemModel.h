// The test server's model of what it keeps about items beyond their bytes:
// access control entries, metadata sets with their attribute values, stored
// versions of files, the mails it was asked to send, and the secret
// questions of accounts that sign in by a secret answer.
//
// One model per server, made by installItemModelRoutes (or the first helper that
// asks for it) and kept alive by the routes; tests reach it with
// itemModel(server()) and read or change it inside with(), which holds the
// model's lock.
//
// Routes (all POST; each but "/core/drmaccess" and "/core/authenticateprofile"
// wants a session and answers 401 with a command record otherwise):
//   RoutesAcl.cpp       /core/getacl        path, listInherited ("1": the
//                                           "inherited_ace" records, else
//                                           "ace"), filter (substring of a field)
//                       /core/applyacl      ?path= in the query, the list as
//                                           the body, kept as received
//                       /core/drmaccess     one "drm" record: path, access,
//                                           drmtoken (only with access)
//                       /core/dosearch      names under searchloc holding
//                                           searchstring (any case), sizes,
//                                           attribute filters (field = attribute
//                                           id, value = its value), paging
//   RoutesMetadata.cpp  /core/getavailablemetadatasets, /core/getmetadatavalues,
//                       /core/getmetadatasetsforsearch, /core/addsettofileobject,
//                       /core/removesetfromfileobject, /core/saveattributevalues
//   RoutesVersions.cpp  /core/getversions, /core/deleteversion,
//                       /core/makeversionlive (filepath, filename, fileid);
//                       the bytes of a version lie in the store at
//                       "/.versions" + file path + "/" + its id
//   RoutesMail.cpp      /core/sendemail, /core/sendsharetoemail ("emailstatus"
//                       record), /core/createprofileoninvite (adds a profile
//                       to the ShareModel)
//   RoutesSecretAnswer.cpp /core/authenticateprofile secretqn, secretans,
//                       password (SHA-1 hex of the account's password)
#pragma once

#include "XmlReply.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsrv {

class TestServer;
struct Request;
struct Response;

// An attribute of a metadata set. type is the data type code the client
// reads ("1" to "7"; any other text is kept as given); an empty id sends no
// attributeid key.
struct MetadataAttribute {
    MetadataAttribute() = default;
    MetadataAttribute(std::string id_, std::string name_, std::string type_)
        : id(std::move(id_)), name(std::move(name_)), type(std::move(type_)) {}

    std::string id;
    std::string name;
    std::string type = "1"; // data type code: "1" to "3" typed text, "4" check box, "5" date, "6" choice, "7" list
    std::string description;
    std::string required;
    std::string disabled;
    std::string defaultValue;
    std::vector<std::string> predefinedValues; // attributeN_predefinedvalueK, K from 0
};

struct MetadataSet {
    std::string id;
    std::string name;
    std::string description;
    std::string setType = "1";
    std::string read = "1";
    std::string write = "1";
    std::vector<MetadataAttribute> attributes;
};

struct StoredVersion {
    std::string id;
    std::string number;
    std::string size;
    std::string createdOn;
    std::string createdBy;
    std::string versionedOn;
};

// An account that signs in by answering its questions, asked in order, all
// with the same answer; the last one answered signs in, or asks for a second
// factor when secondFactorToken is set.
struct SecretProfile {
    std::string passwordDigest; // SHA-1 hex of the password
    std::string answer;
    std::vector<std::string> questions;
    std::string secondFactorToken;
};

struct ItemData {
    std::map<std::string, std::vector<Fields>> aces;          // server path -> "ace" records
    std::map<std::string, std::vector<Fields>> inheritedAces; // server path -> "inherited_ace" records
    std::map<std::string, std::string> appliedAcls;           // server path -> body as received
    std::vector<std::map<std::string, std::string>> drmRequests; // decoded fields, in order

    std::map<std::string, MetadataSet> metadataSets; // by set id
    // server path -> set id -> attribute id -> value
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> attached;

    std::map<std::string, std::vector<StoredVersion>> versions; // server file path -> oldest first
    int nextVersionId = 101;

    // Decoded fields of every accepted mail, with "kind" = "invitation" or "share".
    std::vector<std::map<std::string, std::string>> outbox;

    std::map<std::string, SecretProfile> secretProfiles; // by account
};

class ItemModel {
public:
    ItemModel();

    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    ItemData m_data;
};

// The model of a server (made on first use).
std::shared_ptr<ItemModel> itemModel(TestServer& server);

// Keeps bytes as a new stored version of the file at path (the live file is
// not touched) and answers the version's id.
std::string addVersion(TestServer& server, const std::string& path, const std::string& bytes,
                       const std::string& createdBy);

// Route families (ItemModel.cpp installs them all with installItemModelRoutes).
void installAclRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model);
void installMetadataRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model);
void installVersionRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model);
void installMailRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model);
void installSecretAnswerRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model);

namespace items {

// Answers 401 with a command record and true when the request carries no
// valid session.
bool refuseWithoutSession(const Request& request, Response& response, const std::string& type);
// The store path of a server path, "" for one that would leave the store.
std::string localPathOf(TestServer& server, const std::string& serverPath);
bool existsInStore(TestServer& server, const std::string& serverPath);
// Whether path is folder or lies below it.
bool inside(const std::string& path, const std::string& folder);
std::string join(const std::string& folder, const std::string& name);
// The text after the last "/"; a path without "/" is returned whole.
std::string nameOf(const std::string& path);
// A file named by its folder and name; a folder that already ends in the
// name is taken as the file's full path.
std::string filePath(const std::string& folder, const std::string& name);

} // namespace items

} // namespace testsrv
