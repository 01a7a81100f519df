// The engine's record of one file or folder of the real-time sync folder.
//
// It joins the server's view of the item (server path, parent, size,
// modification time, flags, attributes, and the record-sync identity and
// versions kept in the base record) with the local view (the item's path
// below the local sync folder, the checksum and modification time last seen
// on disk, a folder's file-system identity). The record-sync framework sees
// records only through DataSyncRecord; everything particular to files and
// folders lives here.
//
// Records come from the server's sync delta (fromSAXRecord), from the local
// scan (identity constructor) and from the sync database (full constructor).
// A record has no lock: one thread uses it at a time.
#pragma once

#include "DataSyncRecord.h"
#include "FSFileState.h"
#include "RecordList.h"
#include "Variant.h"

#include <Poco/UUID.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

// The flag words of the server (FSSyncRecord::getFlags).
const std::string SKIP_FLAG = "SKIP";
const std::string READONLY_FLAG = "READONLY";
const std::string NODELETE_FLAG = "NODELETE";

// A text that every record holding the same value shares: the parent
// folders, the sync folder and the attribute and flag words repeat across
// the records of a tree, so each record keeps a reference to one copy
// instead of a copy of its own. Copies are dropped with their last holder.
// Safe to use from several threads; a value is never changed in place.
class SharedText {
public:
    SharedText();
    explicit SharedText(const std::string& text);
    SharedText& operator=(const std::string& text);
    const std::string& get() const { return *m_text; }

private:
    std::shared_ptr<const std::string> m_text;
};

class FSSyncRecord : public DataSync::DataSyncRecord {
public:
    // Base defaults, type -1, every text empty, size and time 0.
    FSSyncRecord();

    // A record built from what the local scan found: the base has only the
    // id (versions 0, texts empty, flags 0); checksum, file time and file id
    // stay empty. Note the order: local parent before local full path.
    FSSyncRecord(const Poco::UUID& id, std::int32_t type, const std::string& name,
                 const std::string& parent, const std::string& fullPath, std::int64_t size,
                 std::int64_t modified, const std::string& attribs, const std::string& flags,
                 const std::string& friendlyName, const std::string& syncFolderPath,
                 const std::string& localParent, const std::string& localFullPath);

    // A stored record: every base field copied from `base`, every own field
    // from the arguments. The texts kept per record are taken by value and
    // moved in, so that a record read from a row copies each text once.
    FSSyncRecord(const DataSync::DataSyncRecord& base, std::int32_t type, std::string name,
                 const std::string& parent, std::string fullPath, std::int64_t size,
                 std::int64_t modified, const std::string& attribs, const std::string& flags,
                 const std::string& friendlyName, const std::string& syncFolderPath,
                 const std::string& localParent, std::string localFullPath, std::string fileCRC,
                 std::string fileModTime, std::string fileID, std::int64_t localModified = 0);

    FSSyncRecord(const FSSyncRecord& other);
    FSSyncRecord& operator=(const FSSyncRecord& other);
    ~FSSyncRecord() override;

    // Byte form: the saveFSRecord row in the binary layout of VariantRow.
    std::shared_ptr<Data::RawData> toRawData() override;
    void fromRawData(std::shared_ptr<Data::RawData>& data) override;

    // 0 folder, 1 file, -1 not set.
    virtual std::int32_t getType() const;
    virtual void setType(std::int32_t type);
    // The item's own name, the last component of its path.
    virtual const std::string& getName() const;
    virtual void setName(const std::string& name);
    // Server path of the folder holding the item; empty at the server root.
    virtual const std::string& getParent() const;
    virtual void setParent(const std::string& parent);
    // Local path (relative to the sync folder root) of the holding folder.
    virtual const std::string& getLocalParent() const;
    virtual void setLocalParent(const std::string& localParent);
    // Server path of the item, beginning with "/".
    virtual const std::string& getFullPath() const;
    virtual void setFullPath(const std::string& fullPath);
    // Path of the item relative to the local sync folder root.
    virtual const std::string& getLocalFullPath() const;
    virtual void setLocalFullPath(const std::string& localFullPath);
    // Size in bytes.
    virtual std::int64_t getSize() const;
    virtual void setSize(std::int64_t size);
    // Modification time: 100-ns ticks since 1582-10-15 00:00:00 UTC.
    virtual std::int64_t getModified() const;
    virtual void setModified(std::int64_t modified);
    // The server's attribute text; exactly "x" marks an executable file.
    virtual const std::string& getAttribs() const;
    virtual void setAttribs(const std::string& attribs);
    // One flag word of the server ("SKIP", "READONLY", "NODELETE") or empty.
    virtual const std::string& getFlags() const;
    virtual void setFlags(const std::string& flags);
    // The server's display text for the item.
    virtual const std::string& getFriendlyName() const;
    virtual void setFriendlyName(const std::string& friendlyName);
    // The server sync folder the record belongs to.
    virtual const std::string& getSyncFolderPath() const;
    virtual void setSyncFolderPath(const std::string& syncFolderPath);
    // Checksum of the local file as last computed.
    virtual const std::string& getFileCRC() const;
    virtual void setFileCRC(const std::string& fileCRC);
    // The local file's last-modified time as last recorded, UTC,
    // "%Y-%m-%d %H:%M:%S".
    virtual const std::string& getFileModTime() const;
    virtual void setFileModTime(const std::string& fileModTime);
    // A folder's local file-system identity (inode number); empty for files.
    virtual const std::string& getFileID() const;
    virtual void setFileID(const std::string& fileID);
    // The exact modification time (UTC time value) the local file had when
    // the engine last knew it to hold the record's content: the file the
    // scan recorded, the server's version it placed, the file it uploaded.
    // A server's record gives its time to the second only, so a write in
    // that same second keeps size and second; this time tells it all the
    // same. UNKNOWN_LOCAL_TIME for records of older databases and for
    // records fresh from the server; LOCAL_DIFFERS when the local file is
    // known not to hold the record's content (the user's version was kept).
    static constexpr std::int64_t UNKNOWN_LOCAL_TIME = 0;
    static constexpr std::int64_t LOCAL_DIFFERS = -1;
    std::int64_t getLocalModified() const { return m_localModified; }
    // Sets the exact time alone: the change time, inode and content
    // checksum become unknown.
    void setLocalModified(std::int64_t localModified) {
        m_localModified = localModified;
        m_localChanged = 0;
        m_localInode = 0;
        m_localSum.clear();
    }
    // The local file's change time (UTC time value, FSFileState) and inode
    // number at that same moment; 0 when not known (records of databases
    // that did not keep them, records whose exact time is not known).
    std::int64_t getLocalChanged() const { return m_localChanged; }
    std::int64_t getLocalInode() const { return m_localInode; }
    void setLocalChanged(std::int64_t changed) { m_localChanged = changed; }
    void setLocalInode(std::int64_t inode) { m_localInode = inode; }
    // The content checksum (Util::getFileContentSum: CRC-32 and SHA-256)
    // of the content the local file held in that same state: computed as
    // the file's bytes were placed or sent. The CRC-32 alone in records of
    // databases that kept no SHA-256 (until the file is next placed or
    // sent); empty when not known (records of databases that did not keep
    // it, files neither placed nor sent since).
    const std::string& getLocalSum() const { return m_localSum; }
    void setLocalSum(const std::string& sum) { m_localSum = sum; }
    // The exact time, change time and inode of a file the engine knows to
    // hold the record's content (its size is the record's own), with the
    // checksum of that content (empty: not known).
    void setLocalState(const FSFileState& state, const std::string& sum = std::string());
    // Whether a local file in this state still holds what the record says
    // it held: the same size and the exact time of getLocalModified (or,
    // while that is unknown, the same time to the second), and, while they
    // are known, the same change time and inode: an edit whose time was
    // put back, or another file moved into the place, is a change. Every
    // test of "unchanged since the last sync" asks this.
    bool localFileUnchanged(const FSFileState& state) const;
    // The size and time half of localFileUnchanged: the change time and
    // inode are not looked at.
    bool localSizeAndTimeUnchanged(const FSFileState& state) const;
    // What a local file is to the record: its state is the recorded one
    // (UNCHANGED); or it has the record's size, its time, change time or
    // inode moved on (a touch, a change of permissions, owner or links, a
    // copy of the file put in its place) and its content still has the
    // recorded checksum (SAME_CONTENT: the recorded state is to be
    // refreshed, nothing is to be sent); or it changed (CHANGED), which
    // also holds when the record knows no checksum, and when its
    // modification time moved and the record knows the CRC-32 alone (a
    // same-size edit may keep it). The file is read only in the second
    // case. path is where the file is, state what stat gave for it just
    // before.
    enum class LocalCheck { UNCHANGED, SAME_CONTENT, CHANGED };
    LocalCheck checkLocalFile(const std::string& path, const FSFileState& state) const;
    // checkLocalFile, answering whether the file still holds the record's
    // content (UNCHANGED or SAME_CONTENT). Every test of "changed locally"
    // asks this.
    bool localContentUnchanged(const std::string& path, const FSFileState& state) const {
        return checkLocalFile(path, state) != LocalCheck::CHANGED;
    }
    // Whether the change time and inode are to be filled in from a file
    // found unchanged by size and time: the exact time is known or not,
    // the file is not known to differ, the change time is not known.
    bool localStateIncomplete() const { return m_localModified != LOCAL_DIFFERS && m_localChanged == 0; }

    // Fills the record from one record of the server's sync-delta reply.
    // True when the record is usable; false (logged on "Sync") when it must
    // be rejected: a missing or malformed number, id or date, a name that is
    // not a single path component, or a server path outside every mapped
    // root. Never throws. Fields set before a rejection keep their values.
    // With logFailures false a rejection is not logged (for a caller that
    // reads the record again, logged, where it acts on the rejection).
    bool fromSAXRecord(const std::string& profile, const std::string& syncFolder,
                       const Cirvault::RecordPtr& record, const std::string& networkFolderName,
                       const std::string& teamFolderName, const std::string& teamFolderAccount,
                       bool logFailures = true);

    // Sets the base deleted flag to 1 or 0.
    void setIsDeleted(bool deleted);

    // Record form: the FS* entries (type, name, parent, full path, size,
    // modified, attributes, flags, friendly name), then the base entries.
    // The sync folder, local paths, checksum, file time and file id are not
    // part of it.
    Data::VariantRow saveFSRecord() const;
    // Reads what saveFSRecord wrote; a missing or mistyped own entry throws
    // Data::BadVariantRequest, leaving the fields read so far.
    void loadFSRecord(Data::VariantRow& row);

private:
    // Renames the item; a friendly name that was the old name stays that text.
    void assignName(const std::string& name);
    void assignFriendlyName(const std::string& friendlyName);

    // Large trees hold a record per item at once, so the record is kept
    // small: texts that repeat from record to record are shared, and a
    // friendly name equal to the item's name (the usual case) is not kept
    // twice.
    std::int64_t m_size = 0;
    std::int64_t m_modified = 0;
    std::int64_t m_localModified = UNKNOWN_LOCAL_TIME;
    std::int64_t m_localChanged = 0;
    std::int64_t m_localInode = 0;
    std::int32_t m_type = -1;
    // The friendly name is the name itself; m_friendlyName is then empty.
    bool m_friendlyIsName = true;
    std::string m_name;
    std::string m_fullPath;
    std::string m_localFullPath;
    SharedText m_parent;
    SharedText m_localParent;
    SharedText m_syncFolderPath;
    SharedText m_attribs;
    SharedText m_flags;
    std::string m_friendlyName;
    std::string m_fileCRC;
    std::string m_fileModTime;
    std::string m_fileID;
    std::string m_localSum;
};

typedef std::shared_ptr<FSSyncRecord> FSSyncRecordPtr;
typedef std::list<FSSyncRecordPtr> FSSyncRecordList;

} // namespace Sync
} // namespace Orvane
