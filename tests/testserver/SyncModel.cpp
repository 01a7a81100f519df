/*
 * Tracks what changed in the store for each account by comparing a scan of the disk with the items
 * last seen, and turns the differences into versions that sync clients can ask about. The public
 * methods take the one mutex and pass an Account to helpers that expect it to be held. An account
 * is read from its state file at first use, and changes to it are written back at once. Status
 * sets and deltas are answered from memory alone, so a caller that wants fresh answers reconciles
 * first. The model has to be attached to a server before it can reach the store or its state
 * files.
 */
#include "SyncModel.h"

#include "ModelRegistry.h"
#include "TestServer.h"

#include <Poco/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsrv {

// Written by statusText and matched by peerVersion, so it must hold no comma or semicolon, the
// separators of a status set.
const std::string SyncModel::PEER = "testserver";

std::shared_ptr<SyncModel> syncModel(TestServer& server) {
    return serverModel<SyncModel>(server);
}

namespace {

// A change time this close to the present may still be shared by a later
// write (file times advance in coarse ticks), so the content decides.
const Poco::Int64 RECENT_US = 1000 * 1000;
// Files above this size are judged by their times and size alone.
const Poco::Int64 DIGEST_LIMIT = 64 * 1024 * 1024;

// What the disk shows of one item: type uses the SyncItem values (0 folder, 1 file), and local is
// kept so that the content can be read later.
struct DiskEntry {
    std::string local;
    int type = 1;
    Poco::Int64 size = 0;
    Poco::Int64 modifiedUs = 0;
    Poco::Int64 changedNs = 0;
    bool executable = false;
};

// Uses lstat, so a link is judged as a link and not followed. A false answer, also for a missing
// path, makes scan pass over the entry.
bool statEntry(const std::string& local, DiskEntry& entry) {
    struct stat st;
    if (::lstat(local.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        entry.type = 0;
    else if (S_ISREG(st.st_mode))
        entry.type = 1;
    else
        return false; // links and devices are not items
    entry.local = local;
    entry.size = entry.type == 1 ? static_cast<Poco::Int64>(st.st_size) : 0;
    // Truncated to whole microseconds: 5 s and 1999 ns become 5000001. Two times less than a
    // microsecond apart can therefore look equal here, which is why touch steps by 1000 ns.
    entry.modifiedUs = static_cast<Poco::Int64>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    entry.changedNs = static_cast<Poco::Int64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    entry.executable = entry.type == 1 && (st.st_mode & S_IXUSR) != 0;
    return true;
}

// The root needs its own case, or "/" and "a" would give "//a", which matches no key of the live
// items.
std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Every item at and below serverPath, a folder before what it holds.
void scan(const std::string& serverPath, const std::string& local, std::map<std::string, DiskEntry>& into) {
    DiskEntry entry;
    if (!statEntry(local, entry))
        return;
    // Keyed by server path, so an item reached through two overlapping sync folders is still held
    // once.
    into[serverPath] = entry;
    if (entry.type != 0)
        return;
    // The names are gathered first and the directory closed before going deeper, so a deep tree
    // does not hold one open handle per level.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(local.c_str())) {
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        scan(childPath(serverPath, name), local + "/" + name, into);
}

// The last, short read ends the stream but still delivers its bytes, so the block is hashed before
// the loop tests the stream again. A file that cannot be opened gives the digest of no bytes.
std::string digestOf(const std::string& local) {
    std::ifstream in(local, std::ios::binary);
    Poco::MD5Engine engine;
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        engine.update(block, static_cast<unsigned>(in.gcount()));
    }
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Tells whether a file's times are too fresh to rely on. With now at 11.0 s, a change at 10.2 s is
// recent (10200000 >= 10000000); at 11.5 s it no longer is. Folders and files above the limit
// never count as recent.
bool recent(const DiskEntry& entry, Poco::Int64 nowUs) {
    return entry.type == 1 && entry.size <= DIGEST_LIMIT && entry.changedNs / 1000 >= nowUs - RECENT_US;
}

// Whether path is folder itself or lies below it. The slash is part of the comparison, so
// "/alice/x" is under "/alice" but "/alicex" is not.
bool under(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Copies the disk's view into the item and leaves id, path and versions to the caller. An empty
// digest means that size, times and mode alone decide at the next comparison.
void takeStat(SyncItem& item, const DiskEntry& entry, Poco::Int64 nowUs) {
    item.type = entry.type;
    item.size = entry.size;
    item.modifiedUs = entry.modifiedUs;
    item.changedNs = entry.changedNs;
    item.executable = entry.executable;
    item.digest = recent(entry, nowUs) ? digestOf(entry.local) : std::string();
}

// Turns an account name into a file name, two hex digits per byte, so a slash in the name cannot
// lead to another folder: "a/" becomes "612F". The unsigned char keeps bytes above 127 from being
// sign-extended.
std::string hexOf(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        out += Poco::NumberFormatter::formatHex(static_cast<unsigned>(c), 2);
    return out;
}

// Texts in the state file: "=" and the text URI-encoded, so that no field is
// empty or holds a blank.
std::string field(const std::string& text) {
    // Line breaks are encoded too, which keeps each record on one line. "" becomes "=" and "/a b"
    // becomes "=/a%20b".
    std::string out;
    Poco::URI::encode(text, "=", out);
    return "=" + out;
}

// Reverses field by dropping the leading "=" and decoding the rest. Empty input is kept from
// substr(1), which would throw on it.
std::string unfield(const std::string& text) {
    std::string out;
    Poco::URI::decode(text.substr(text.empty() ? 0 : 1), out);
    return out;
}

// The version the status set text holds for PEER; false when it holds none.
bool peerVersion(const std::string& statusSet, Poco::Int64& version) {
    // Walks the pieces between semicolons. In "x,3; testserver,12,7;" the first piece names
    // another peer, the second is trimmed and its number cut at the next comma, giving 12.
    std::size_t start = 0;
    while (start <= statusSet.size()) {
        std::size_t end = statusSet.find(';', start);
        if (end == std::string::npos)
            end = statusSet.size();
        const std::string piece = Poco::trim(statusSet.substr(start, end - start));
        const std::size_t comma = piece.find(',');
        if (comma != std::string::npos && Poco::trim(piece.substr(0, comma)) == SyncModel::PEER) {
            std::string number = piece.substr(comma + 1);
            number = number.substr(0, number.find(','));
            // The first piece naming the peer decides. If its number does not parse, the answer is
            // false and delta treats the client as one that knows nothing.
            return Poco::NumberParser::tryParse64(Poco::trim(number), version);
        }
        start = end + 1;
    }
    return false;
}

// Versions start at 1, so 0 stands for nothing seen and gives an empty set; 12 gives
// "testserver,12;", which peerVersion reads back as 12.
std::string statusText(Poco::Int64 version) {
    return version > 0 ? SyncModel::PEER + "," + std::to_string(version) + ";" : std::string();
}

} // namespace

void SyncModel::attach(TestServer& server) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_server = &server;
    // Forgets what was held in memory, so that each account is loaded again from the state folder
    // of the server now bound.
    m_accounts.clear();
}

// Finds or creates the account, loading its state once a server is attached. Asking for a user is
// enough to make the model know it, and reconcileAllLocked covers it from then on. The reference
// stays valid while other accounts are added, since map nodes do not move.
SyncModel::Account& SyncModel::account(const std::string& user) {
    Account& a = m_accounts[user];
    if (!a.loaded && m_server) {
        a.loaded = true;
        load(user, a);
    }
    return a;
}

// The account's own folder is built here and not taken from the saved list. An added folder with
// the same path is left out, so no path is listed twice.
std::vector<SyncFolder> SyncModel::foldersOf(const std::string& user, Account& a) const {
    std::vector<SyncFolder> out;
    SyncFolder own;
    own.path = "/" + user;
    out.push_back(own);
    for (const auto& folder : a.folders) {
        if (folder.path != own.path)
            out.push_back(folder);
    }
    return out;
}

void SyncModel::addSyncFolder(const std::string& user, const SyncFolder& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_server)
        throw std::logic_error("sync model is not attached to a server");
    m_server->makeFolder(folder.path);
    Account& a = account(user);
    auto it = std::find_if(a.folders.begin(), a.folders.end(),
                           [&](const SyncFolder& f) { return f.path == folder.path; });
    // Replacing in place keeps the folder's position in the list. Nothing is scanned here: what
    // the folder holds gets its ids and versions at the next reconcile.
    if (it == a.folders.end())
        a.folders.push_back(folder);
    else
        *it = folder;
    save(user, a);
}

// Leaves the store alone. Items below the folder stay live until the next reconcile, which no
// longer scans them and makes them tombstones unless another sync folder still covers them. The
// account's own folder cannot be removed this way.
void SyncModel::removeSyncFolder(const std::string& user, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Account& a = account(user);
    a.folders.erase(std::remove_if(a.folders.begin(), a.folders.end(),
                                   [&](const SyncFolder& f) { return f.path == path; }),
                    a.folders.end());
    save(user, a);
}

std::vector<SyncFolder> SyncModel::syncFolders(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return foldersOf(user, account(user));
}

bool SyncModel::inSyncFolder(const std::string& user, const std::string& path) {
    // Without this test an empty user would own the folder "/", and every absolute path would lie
    // in it.
    if (user.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& folder : foldersOf(user, account(user))) {
        if (under(path, folder.path))
            return true;
    }
    return false;
}

void SyncModel::write(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_server)
        throw std::logic_error("sync model is not attached to a server");
    m_server->writeFile(path, content);
    // All known accounts are compared, because one path can lie in the sync folders of several,
    // each with its own version counter.
    reconcileAllLocked();
}

void SyncModel::remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_server)
        throw std::logic_error("sync model is not attached to a server");
    // Recursive: a folder goes with all it holds, and the reconcile then makes a tombstone for
    // each item that was known below it.
    Poco::File(m_server->storePath(path)).remove(true);
    reconcileAllLocked();
}

void SyncModel::rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_server)
        throw std::logic_error("sync model is not attached to a server");
    const std::string target = m_server->storePath(to);
    // The rename itself does not create missing folders on the way to the target.
    Poco::File(Poco::Path(target).parent()).createDirectories();
    Poco::File(m_server->storePath(from)).renameTo(target);
    keepIdsLocked(from, to);
}

// To be called after the move on disk but before any reconcile, since a reconcile would already
// have dropped the old paths and their ids from the live items.
void SyncModel::movedInStore(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_server)
        keepIdsLocked(from, to);
}

void SyncModel::keepIdsLocked(const std::string& from, const std::string& to) {
    // A rename keeps the ids of the item and of everything below it, as a
    // server does: the delta shows the old paths deleted and the new ones
    // made, under the same ids. The model has not seen the move yet: its
    // live items still stand at the old paths.
    std::map<std::string, std::map<std::string, std::string>> ids; // user -> path below `from` -> id
    // Collected before the reconcile, which erases these entries. For a move from "/a/x" to
    // "/a/y", the item "/a/x/f" is remembered as "/f" and later looked up as "/a/y/f"; the moved
    // item itself is remembered as "".
    for (auto& entry : m_accounts) {
        for (const auto& item : entry.second.live) {
            if (under(item.first, from))
                ids[entry.first][item.first.substr(from.size())] = item.second.id;
        }
    }
    // Makes tombstones with the old ids at the old paths, and new items with random ids at the new
    // ones; the loop below puts the old ids back.
    reconcileAllLocked();
    for (const auto& user : ids) {
        Account& a = account(user.first);
        bool kept = false;
        for (const auto& old : user.second) {
            auto it = a.live.find(to + old.first);
            // Nothing is found when the target lies outside this account's sync folders; the
            // account then sees the move as a plain deletion.
            if (it != a.live.end() && it->second.id != old.second) {
                it->second.id = old.second;
                kept = true;
            }
        }
        // The reconcile has already saved the random ids, so the state must be written again or a
        // restart would bring them back.
        if (kept)
            save(user.first, a);
    }
}

void SyncModel::touch(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_server)
        throw std::logic_error("sync model is not attached to a server");
    const std::string local = m_server->storePath(path);
    if (!Poco::File(local).exists()) {
        m_server->writeFile(path, std::string());
    } else {
        // Now, but always later than the time the file has: two touches in
        // one tick of the file clock still differ.
        struct stat st;
        if (::stat(local.c_str(), &st) != 0)
            throw std::runtime_error("cannot read the times of " + local);
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The step is 1000 ns because modifiedUs counts microseconds, and a smaller one could
        // vanish. A file at 7 s and 999999500 ns goes to 1000000500 ns, which carries over to 8 s
        // and 500 ns.
        if (now.tv_sec < st.st_mtim.tv_sec ||
            (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec <= st.st_mtim.tv_nsec + 1000)) {
            now = st.st_mtim;
            now.tv_nsec += 1000;
            if (now.tv_nsec >= 1000000000) {
                now.tv_nsec -= 1000000000;
                ++now.tv_sec;
            }
        }
        const struct timespec times[2] = {now, now};
        if (::utimensat(AT_FDCWD, local.c_str(), times, 0) != 0)
            throw std::runtime_error("cannot set the times of " + local);
    }
    reconcileAllLocked();
}

bool SyncModel::reconcile(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return reconcileLocked(user, account(user));
}

void SyncModel::reconcileAllLocked() {
    // The key is already in the map, so account() inserts nothing while the map is being walked.
    for (auto& entry : m_accounts)
        reconcileLocked(entry.first, account(entry.first));
}

// Compares in two passes, live items against the disk and then the disk against live items. The
// order matters: when a file x at version 4 becomes a folder holding f, the first pass makes the
// tombstone (5) and frees the path, so the second sees x (6) and f (7) as new. The answer is true
// only when a version was raised.
bool SyncModel::reconcileLocked(const std::string& user, Account& a) {
    if (!m_server)
        return false;
    std::map<std::string, DiskEntry> disk;
    for (const auto& folder : foldersOf(user, a)) {
        // A folder whose path is refused with invalid_argument adds nothing to the scan, while the
        // others are still compared. Its live items then count as gone unless another folder
        // covers them.
        try {
            scan(folder.path, m_server->storePath(folder.path), disk);
        } catch (const std::invalid_argument&) {
        }
    }
    const Poco::Int64 nowUs = Poco::Timestamp().epochMicroseconds();
    bool changed = false;
    bool dirty = false;

    // Gone, or a file that became a folder or the other way round: a
    // tombstone under a new version, a folder before what it held.
    for (auto it = a.live.begin(); it != a.live.end();) {
        auto d = disk.find(it->first);
        if (d != disk.end() && d->second.type == it->second.type) {
            ++it;
            continue;
        }
        // The tombstone keeps the id and create version, so a client can match it to the item it
        // holds. A path deleted, made again and deleted again leaves two tombstones with different
        // ids.
        SyncItem gone = it->second;
        gone.deleted = true;
        gone.updateVersion = ++a.version;
        gone.digest.clear();
        a.tombstones.push_back(gone);
        it = a.live.erase(it);
        changed = true;
    }

    // New items, and files whose size, times, mode or content changed.
    for (const auto& entry : disk) {
        auto it = a.live.find(entry.first);
        if (it == a.live.end()) {
            SyncItem item;
            item.id = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
            item.path = entry.first;
            // Equal create and update versions mark an item that has not changed since it
            // appeared.
            item.createVersion = item.updateVersion = ++a.version;
            takeStat(item, entry.second, nowUs);
            a.live[entry.first] = item;
            changed = true;
            continue;
        }
        SyncItem& item = it->second;
        if (item.type != 1)
            continue; // a folder changes only by coming or going
        const DiskEntry& d = entry.second;
        // The change time also catches a write that keeps the size and sets the modification time
        // back.
        bool differs = item.size != d.size || item.modifiedUs != d.modifiedUs || item.changedNs != d.changedNs ||
                       item.executable != d.executable;
        // Same size and times, but the item was last recorded within the recent window, so a
        // second write in the same clock tick may be hidden. The content is compared once more
        // before the digest is given up.
        if (!differs && !item.digest.empty()) {
            differs = digestOf(d.local) != item.digest;
            if (!differs && !recent(d, nowUs)) {
                item.digest.clear(); // its time tells from now on
                dirty = true;
            }
        }
        if (differs) {
            item.updateVersion = ++a.version;
            takeStat(item, d, nowUs);
            changed = true;
        }
    }
    // A dropped digest is saved as well, but it raises no version and is not reported as a change.
    if (changed || dirty)
        save(user, a);
    return changed;
}

// Tombstones count, so a deletion raises the set too: live items at 3 and 5 and a tombstone at 8
// give "testserver,8;". The result may be below the account's counter, which changes in other
// folders raise as well.
std::string SyncModel::statusSetLocked(Account& a, const std::string& folder) const {
    Poco::Int64 highest = 0;
    for (const auto& entry : a.live) {
        if (under(entry.first, folder))
            highest = std::max(highest, entry.second.updateVersion);
    }
    for (const auto& item : a.tombstones) {
        if (under(item.path, folder))
            highest = std::max(highest, item.updateVersion);
    }
    return statusText(highest);
}

std::string SyncModel::statusSet(const std::string& user, const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return statusSetLocked(account(user), folder);
}

std::string SyncModel::idOf(const std::string& user, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Account& a = account(user);
    auto it = a.live.find(path);
    return it == a.live.end() ? std::string() : it->second.id;
}

std::vector<SyncItem> SyncModel::items(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Account& a = account(user);
    std::vector<SyncItem> out = a.tombstones;
    for (const auto& entry : a.live)
        out.push_back(entry.second);
    // Each change takes its own number from the account's counter, so no two items share an update
    // version and the order is fully determined.
    std::sort(out.begin(), out.end(),
              [](const SyncItem& x, const SyncItem& y) { return x.updateVersion < y.updateVersion; });
    return out;
}

SyncDelta SyncModel::delta(const std::string& user, const std::string& folder, const std::string& statusSet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Account& a = account(user);
    SyncDelta out;
    // The folder asked for must be a sync folder or lie inside one. A parent of a sync folder is
    // not known, and the reply then stays empty.
    for (const auto& f : foldersOf(user, a)) {
        if (under(folder, f.path))
            out.known = true;
    }
    if (!out.known)
        return out;
    auto byVersion = [](const SyncItem& x, const SyncItem& y) { return x.updateVersion < y.updateVersion; };
    Poco::Int64 from = 0;
    if (peerVersion(statusSet, from)) {
        // What changed since that version, tombstones included.
        for (const auto& entry : a.live) {
            // Strictly greater, as the client already has the version it names: from 5, items at 4
            // and 6 and a tombstone at 7 yield 6 and 7.
            if (under(entry.first, folder) && entry.second.updateVersion > from)
                out.records.push_back(entry.second);
        }
        for (const auto& item : a.tombstones) {
            if (under(item.path, folder) && item.updateVersion > from)
                out.records.push_back(item);
        }
        // Version order is what lets a reply be cut below: everything up to the last record sent
        // has then been delivered.
        std::sort(out.records.begin(), out.records.end(), byVersion);
    } else {
        // A client that knows nothing of this server gets every live item,
        // the folder's own record first.
        for (const auto& entry : a.live) {
            if (under(entry.first, folder))
                out.records.push_back(entry.second);
        }
        std::stable_sort(out.records.begin(), out.records.end(), [&](const SyncItem& x, const SyncItem& y) {
            if ((x.path == folder) != (y.path == folder))
                return x.path == folder;
            return byVersion(x, y);
        });
    }
    out.fullStatus = statusSetLocked(a, folder);
    out.remoteStatus = out.fullStatus;
    // With changes at 3, 4 and 9 and a page of 2, the reply carries 3 and 4 and brings the client
    // to "testserver,4;", while fullStatus says "testserver,9;". Asking again from 4 yields 9.
    const std::size_t page = m_knobs.pageSize;
    if (page > 0 && out.records.size() > page) {
        out.records.resize(page);
        out.remoteStatus = statusText(out.records.back().updateVersion);
    }
    return out;
}

// Needs an attached server; account and save test for one before coming here.
std::string SyncModel::stateFile(const std::string& user) const {
    return m_server->dataDir() + "/sync/" + hexOf(user) + ".state";
}

// Each line starts with a word naming its kind, and other kinds are skipped. With no state file
// the account stays empty at version 0, as for a new user.
void SyncModel::load(const std::string& user, Account& a) {
    std::ifstream in(stateFile(user));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "version") {
            fields >> a.version;
        } else if (kind == "folder") {
            SyncFolder folder;
            int team = 0, skip = 0;
            std::string account, path;
            fields >> team >> skip >> account >> path;
            folder.teamFolder = team != 0;
            folder.skipDetect = skip != 0;
            folder.teamFolderAccount = unfield(account);
            folder.path = unfield(path);
            a.folders.push_back(folder);
        } else if (kind == "item") {
            SyncItem item;
            int deleted = 0, executable = 0;
            std::string digest, path;
            // The order must match writeItem in save. Splitting at blanks works because field
            // leaves no text empty or with a blank in it.
            fields >> item.id >> item.type >> item.createVersion >> item.updateVersion >> deleted >> item.size >>
                item.modifiedUs >> item.changedNs >> executable >> digest >> path;
            if (!fields)
                throw std::runtime_error("bad line in " + stateFile(user) + ": " + line);
            item.deleted = deleted != 0;
            item.executable = executable != 0;
            item.digest = unfield(digest);
            item.path = unfield(path);
            if (item.deleted)
                a.tombstones.push_back(item);
            else
                a.live[item.path] = item;
        }
    }
}

// Writes the account's whole state anew each time, so the file never mixes older and newer
// records.
void SyncModel::save(const std::string& user, const Account& a) {
    if (!m_server)
        return;
    Poco::File(m_server->dataDir() + "/sync").createDirectories();
    const std::string file = stateFile(user);
    {
        // Written beside the state file, and closed at the end of this block before the rename, so
        // an interrupted write leaves the previous state in place.
        std::ofstream out(file + ".new", std::ios::trunc);
        out << "version " << a.version << "\n";
        for (const auto& folder : a.folders) {
            out << "folder " << (folder.teamFolder ? 1 : 0) << " " << (folder.skipDetect ? 1 : 0) << " "
                << field(folder.teamFolderAccount) << " " << field(folder.path) << "\n";
        }
        auto writeItem = [&](const SyncItem& item) {
            out << "item " << item.id << " " << item.type << " " << item.createVersion << " " << item.updateVersion
                << " " << (item.deleted ? 1 : 0) << " " << item.size << " " << item.modifiedUs << " " << item.changedNs
                << " " << (item.executable ? 1 : 0) << " " << field(item.digest) << " " << field(item.path) << "\n";
        };
        for (const auto& item : a.tombstones)
            writeItem(item);
        for (const auto& entry : a.live)
            writeItem(entry.second);
        // Flushing brings out write errors that buffering would hide, so a failure throws before
        // the rename can replace the previous state.
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + file);
    }
    Poco::File(file + ".new").renameTo(file);
}

} // namespace testsrv
