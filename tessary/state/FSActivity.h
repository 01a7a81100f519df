// One entry of the activity log: what the engine did (a transfer, a delete,
// a rename, a conflict copy, an error, a skipped item), when, about which
// path and on whose behalf. Entries of the real-time sync folder are stored
// in the ACTIVITY table of the sync database (FSSyncDB); the offline jobs
// keep entries of the same class in their own database.
//
// An entry has no lock: it belongs to one thread at a time.
#pragma once

#include <Poco/DateTime.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class FSActivity {
public:
    // Stored in ACTIVITY.TYPE; the numbers must not change.
    enum Type : int {
        TYPE_NONE = 0,
        TYPE_DOWNLOAD = 1,        // a file was fetched from the server
        TYPE_UPLOAD = 2,          // a file was sent to the server
        TYPE_CONFLICT = 3,        // a conflict copy was made beside a file
        TYPE_DELETE = 4,          // an item was deleted (server or local)
        TYPE_ERROR = 5,           // a server pass, download or offline job failed
        TYPE_UPLOAD_ERROR = 6,    // an upload, remote rename or remote delete failed
        TYPE_SKIPPED = 7,         // an item of the sync folder that is not synced
        TYPE_SKIPPED_NETWORK = 8, // skipped in a network folder
        TYPE_SKIPPED_BACKUP = 9,  // skipped in a backup folder
        TYPE_SKIPPED_ROOT = 10,   // at the top of the sync folder, outside every syncable folder
        TYPE_RENAME = 11          // renamed or moved on the server
    };

    // Stored in ACTIVITY.LEVEL. Every entry the system makes has LEVEL_NORMAL.
    enum Level : int {
        LEVEL_NONE = 0,
        LEVEL_NORMAL = 2
    };

    // The current UTC time, empty texts, level, type and item id 0.
    FSActivity();
    // A new entry made now (UTC), not yet stored (item id 0).
    FSActivity(Level level, Type type, const std::string& message, const std::string& fullPath,
               const std::string& friendlyName);
    // An entry read from a stored row. The date is the stored UTC text
    // "%Y-%m-%d %H:%M:%S"; a text that cannot be read leaves the date at
    // 1970-01-01 00:00:00 UTC, so the entry sorts and shows as the oldest.
    FSActivity(int itemId, int level, int type, const std::string& message,
               const std::string& fullPath, const std::string& dateText,
               const std::string& friendlyName);

    // When the entry was made, UTC.
    const Poco::DateTime& getDate() const { return m_date; }
    // The date as stored: "%Y-%m-%d %H:%M:%S" in UTC, so text order is time order.
    std::string getDateText() const;
    int getLevel() const { return m_level; }
    int getType() const { return m_type; }
    // Text shown to the user.
    const std::string& getMessage() const { return m_message; }
    // The path the entry is about (local or server path, as the writer chose).
    const std::string& getFullPath() const { return m_fullPath; }
    // ITEMID of the stored row; 0 until the entry has been stored.
    int getItemId() const { return m_itemId; }
    void setItemId(int itemId) { m_itemId = itemId; }
    // Who acted: a display name such as "Local File", or the application's.
    const std::string& getFriendlyName() const { return m_friendlyName; }

private:
    Poco::DateTime m_date;
    int m_level = 0;
    int m_type = 0;
    std::string m_message;
    std::string m_fullPath;
    int m_itemId = 0;
    std::string m_friendlyName;
};

typedef std::shared_ptr<FSActivity> FSActivityPtr;
typedef std::vector<FSActivityPtr> FSActivityList;

} // namespace Sync
} // namespace Orvane
