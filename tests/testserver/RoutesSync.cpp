// The sync protocol routes over the SyncModel (SyncModel.h): folder lists,
// status sets and deltas of the account's sync folders, and the recheck and
// backup record requests, which are only journaled. Each answer first
// reconciles the model with the store, so whatever reached the store by any
// route or by hand shows in it.
#include "Gzip.h"
#include "ItemModel.h"
#include "Routes.h"
#include "SyncModel.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsrv {

namespace {

// A decimal number, with "," between groups of three digits when asked.
std::string number(Poco::Int64 value, bool separators) {
    // The sign is left off here and put back at the end, so that the grouping below counts digits
    // only.
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (separators) {
        // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567
        // at position 4, then 1,234,567 at position 1. Stopping above 0 keeps 123 free of a
        // leading comma, and the cast to int lets the start go negative for one or two digits
        // instead of wrapping around.
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(static_cast<std::size_t>(at), ",");
    }
    return value < 0 ? "-" + digits : digits;
}

// Cuts the last segment off: "/alice/a.txt" gives "/alice". A path directly under the root, such
// as "/alice", gives "/" rather than an empty string, and so does a path without any slash.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Turns one item into the fields of its delta record. Some knobs are keyed by item path and so
// change single records, while the separators apply to both versions and the size alike. The item
// itself is not touched; the changes exist only in the answer.
Fields recordFields(const SyncItem& item, const SyncKnobs& knobs) {
    const bool sep = knobs.thousandsSeparators;
    const auto flags = knobs.flags.find(item.path);
    const Poco::Int64 size = item.size + (knobs.sizeOffByOne.count(item.path) ? 1 : 0);
    const std::string name = items::nameOf(item.path);
    return {
        {"id", knobs.malformedId.count(item.path) ? std::string("not-an-id") : item.id},
        {"updateversion", number(item.updateVersion, sep)},
        {"updatepeer", SyncModel::PEER},
        {"createversion", number(item.createVersion, sep)},
        {"createpeer", SyncModel::PEER},
        {"isdeleted", item.deleted ? "1" : "0"},
        {"type", std::to_string(item.type)},
        {"flags", flags == knobs.flags.end() ? std::string() : flags->second},
        {"name", name},
        {"parent", parentOf(item.path)},
        {"fullpath", item.path},
        {"size", number(size, sep)},
        {"modified", Poco::DateTimeFormatter::format(Poco::Timestamp(item.modifiedUs), "%Y-%m-%d %H:%M:%S")},
        {"attribs", item.type == 1 && item.executable ? "x" : ""},
        {"friendly", name},
    };
}

// The folder record of a path inside the sync folder `in`.
Fields folderRecord(SyncModel& model, const std::string& user, const std::string& path, const SyncFolder& in) {
    // The path may lie deeper than the sync folder. Name and status set are then those of the path
    // itself, while the flags and the team account are taken from the folder around it.
    return {
        {"name", path},
        {"statusset", model.statusSet(user, path)},
        {"skipdetect", in.skipDetect ? "1" : "0"},
        {"teamfolder", in.teamFolder ? "1" : "0"},
        {"teamfolderaccount", in.teamFolderAccount},
    };
}

std::string folderListXml(SyncModel& model, const std::vector<Fields>& records) {
    const bool allow = model.with([](SyncKnobs& k) { return k.allowSync; });
    return recordsXml("syncfolders", "syncfolder", records, {{"allowsync", allow ? "1" : "0"}});
}

// Journals a request the server only records and answers its result.
Handler journaled(std::shared_ptr<SyncModel> model, const std::string& type, bool backup) {
    // Type and flag are captured by value because the handler outlives this call.
    return [model, type, backup](TestServer&, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, type))
            return;
        // The request is journaled and its result chosen in one visit to the knobs. A request
        // refused above for want of a session never gets here, so it leaves no journal entry.
        const std::string result = model->with([&](SyncKnobs& k) {
            k.calls.push_back({request.path, request.user, request.params});
            return backup ? k.backupResult : k.recheckResult;
        });
        response.body = commandXml(type, result, "");
    };
}

} // namespace

void installSyncRoutes(TestServer& server) {
    const std::shared_ptr<SyncModel> model = syncModel(server);
    model->attach(server);

    server.route("/app/sync/getsyncfolderlist", [model](TestServer&, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "getsyncfolderlist"))
            return;
        model->reconcile(request.user);
        std::vector<Fields> records;
        for (const auto& folder : model->syncFolders(request.user))
            records.push_back(folderRecord(*model, request.user, folder.path, folder));
        response.body = folderListXml(*model, records);
    });

    server.route("/app/sync/getsyncfolderstatusset", [model](TestServer&, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "getsyncfolderstatusset"))
            return;
        model->reconcile(request.user);
        const std::vector<SyncFolder> folders = model->syncFolders(request.user);
        // Stays 0 when the parameter is missing, which gives a list without records; a negative
        // count also runs no round.
        int count = 0;
        Poco::NumberParser::tryParse(request.param("count"), count);
        std::vector<Fields> records;
        for (int i = 1; i <= count; ++i) {
            // The parameters are numbered from 1: count=2 reads path1 and path2.
            const std::string path = request.param("path" + std::to_string(i));
            // The first folder containing the path supplies the record, and the break keeps a path
            // inside two folders from being listed twice. An empty path or one outside the sync
            // folders is skipped silently, so the answer can hold fewer records than were asked
            // for.
            for (const auto& folder : folders) {
                if (!path.empty() && items::inside(path, folder.path)) {
                    records.push_back(folderRecord(*model, request.user, path, folder));
                    break;
                }
            }
        }
        response.body = folderListXml(*model, records);
    });

    server.route("/app/sync/getsyncdelta", [model](TestServer&, const Request& request, Response& response) {
        if (items::refuseWithoutSession(request, response, "getsyncdelta"))
            return;
        model->reconcile(request.user);
        const std::string folder = request.param("path");
        const std::string sent = request.param("status");
        const SyncDelta delta = model->delta(request.user, folder, sent);
        std::string xml;
        bool gzip = false;
        model->with([&](SyncKnobs& k) {
            // An unknown folder is reported inside the XML, with the HTTP status left alone.
            // Returning here also leaves the gzip flag false, so this answer goes out uncompressed
            // whatever the knob says.
            if (!delta.known) {
                xml = recordsXml("syncdelta", "record", {},
                                 {{"status", "ERROR"}, {"message", "Not a sync folder: " + folder}});
                return;
            }
            std::vector<Fields> records;
            for (const auto& item : delta.records)
                records.push_back(recordFields(item, k));
            // Raw records follow the model's own exactly as they were set, without passing through
            // recordFields. Clearing them makes them appear in a single answer.
            records.insert(records.end(), k.rawRecords.begin(), k.rawRecords.end());
            k.rawRecords.clear();
            // Counts the raw records too, then shifts the sum: three records with an offset of 1
            // are announced as 4.
            const Poco::Int64 count = static_cast<Poco::Int64>(records.size()) + k.numRecordsOffset;
            const Fields meta = {
                {"status", "SERVEROK"},
                {"localstatus", k.replaceLocalStatus ? k.localStatus : sent},
                {"remotestatus", delta.remoteStatus},
                {"remotefullstatusset", delta.fullStatus},
                {"remotepeer", SyncModel::PEER},
                {"numrecords", number(count, k.thousandsSeparators)},
                {"syncprotocolversion", k.protocolVersion},
            };
            xml = recordsXml("syncdelta", "record", records, meta);
            // Both sides must agree: the knob asks for compression and the client's header has to
            // accept it.
            gzip = k.gzip && acceptsGzip(request.header("Accept-Encoding"));
        });
        // The header is added only together with a compressed body, since a client would otherwise
        // try to unpack plain XML.
        if (gzip) {
            response.body = gzipText(xml);
            response.headers.emplace_back("Content-Encoding", "gzip");
        } else {
            response.body = xml;
        }
    });

    // The lock and single-file requests answer from the knobs alone.
    auto knobbed = [model](const std::string& type, const std::string& record,
                           std::function<Fields(const SyncKnobs&)> fields) {
        // The returned handler calls the field function on each request, not at installation, so a
        // knob changed between two requests shows in the next answer.
        return [model, type, record, fields](TestServer&, const Request& request, Response& response) {
            if (items::refuseWithoutSession(request, response, type))
                return;
            model->with([&](SyncKnobs& k) {
                // One status knob serves all the routes built here, the checksum and skip requests
                // included, not just the lock. The refusal above returns before it applies.
                response.status = k.lockStatus;
                response.body = recordsXml(type, record, {fields(k)}, {});
            });
        };
    };
    server.route("/app/sync/lock", knobbed("lock", "lock", [](const SyncKnobs& k) {
                     return Fields{{"success", k.lockSuccess},
                                   {"reason", k.lockReason},
                                   {"syncversion", k.lockSyncVersion},
                                   {"uploadpath", k.lockUploadPath}};
                 }));
    // The reason is the same knob the lock route uses; only the success value is separate.
    server.route("/app/sync/refreshlock", knobbed("refreshlock", "lock", [](const SyncKnobs& k) {
                     return Fields{{"success", k.refreshSuccess}, {"reason", k.lockReason}};
                 }));
    server.route("/app/sync/unlock", knobbed("unlock", "unlock", [](const SyncKnobs& k) {
                     return Fields{{"success", k.unlockSuccess}};
                 }));
    server.route("/app/sync/getchecksum", knobbed("getchecksum", "command", [](const SyncKnobs& k) {
                     return Fields{{"type", "getchecksum"}, {"result", k.checksumResult}, {"message", k.checksumMessage}};
                 }));
    server.route("/app/sync/skipupload", knobbed("skipupload", "command", [](const SyncKnobs& k) {
                     return Fields{{"type", "skipupload"}, {"result", k.skipResult}, {"message", ""}};
                 }));

    // The last argument picks the result knob: false answers recheckResult, true answers
    // backupResult.
    server.route("/app/sync/recheckrecord", journaled(model, "recheckrecord", false));
    server.route("/app/backup/addbackuprecord", journaled(model, "addbackuprecord", true));
}

} // namespace testsrv
