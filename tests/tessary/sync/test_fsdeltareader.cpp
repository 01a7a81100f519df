// What the delta reader keeps of a reply, counted in the bytes it holds once
// the reply is read: of records refused for their names, the naming fields
// of the first ones alone (each cut), the rest counted; a reply of many
// large such records thus costs far less than the reply, and never more
// than the same reply of ordinary records.
#include "FSDeltaReader.h"

#include "CVConnectorXmlParser.h"
#include "CVDefs.h"
#include "ServerPassTestSupport.h"
#include "XmlReply.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using Cirvault::MAX_UNREADABLE_KEPT;
using Cirvault::MAX_UNREADABLE_NAME_BYTES;

namespace {

// Records of 17 KB and more: a name of 3,000 bytes (in the name, the path
// and the friendly name; 6,000 in every tenth record, longer than the cut)
// and a field of 8,000 bytes no report needs. Their names hold a tab when
// refused, a dash otherwise.
std::string nameOf(std::size_t i, bool refused) {
    return "big" + std::string(refused ? "\t" : "-") + std::to_string(i) + std::string(i % 10 == 0 ? 6000 : 3000, 'n') +
           ".txt";
}

std::string largeDelta(std::size_t count, bool refused) {
    std::vector<testsrv::Fields> records;
    for (std::size_t i = 0; i < count; ++i) {
        testsrv::Fields fields =
            passtest::deltaRecord(passtest::uuidOf(static_cast<unsigned>(i) + 1), nameOf(i, refused), "7");
        fields.emplace_back("notes", std::string(8000, 'b'));
        records.push_back(std::move(fields));
    }
    return passtest::deltaXml(records, passtest::deltaMeta(std::to_string(count), "s", "s"));
}

// The bytes an entry holds: its field map and the texts of its record.
std::size_t keptBytes(const DeltaEntry& entry) {
    std::size_t bytes = entry.unsafe.size();
    if (entry.fields) {
        for (const auto& field : entry.fields->snapshot())
            bytes += field.first.size() + field.second.size();
    }
    if (const FSSyncRecord* record = entry.record.get()) {
        for (const std::string* text : {&record->getName(), &record->getFullPath(), &record->getLocalFullPath(),
                                        &record->getParent(), &record->getLocalParent()})
            bytes += text->size();
    }
    return bytes;
}

struct ReadDelta {
    std::vector<DeltaEntry> entries;
    std::size_t refusedCount = 0;
    std::size_t keptBytes = 0;
};

ReadDelta readDelta(const std::string& xml) {
    Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);
    DeltaReader reader(handler, "alice", "/alice", "Network", "Team", "teamacct");
    std::istringstream in(xml);
    Cirvault::parseReplyXml(handler, in);
    ReadDelta read;
    read.entries = std::move(reader.entries());
    read.refusedCount = reader.refusedNames().count();
    for (const DeltaEntry& entry : read.entries)
        read.keptBytes += keptBytes(entry);
    return read;
}

TEST(DeltaReader, ManyLargeRecordsRefusedForTheirNamesKeepTheFirstByNameAlone) {
    const std::size_t total = MAX_UNREADABLE_KEPT * 2;
    const ReadDelta refused = readDelta(largeDelta(total, true));
    const ReadDelta ordinary = readDelta(largeDelta(total, false));

    ASSERT_EQ(total, ordinary.entries.size());
    // Every tenth ordinary record's path (a name of 6,000 bytes) is longer
    // than a synced path may be: refused as well, and only those.
    EXPECT_EQ(total / 10, ordinary.refusedCount);
    EXPECT_EQ(total, refused.refusedCount);
    ASSERT_EQ(MAX_UNREADABLE_KEPT, refused.entries.size());
    for (std::size_t i = 0; i < refused.entries.size(); ++i) {
        const DeltaEntry& entry = refused.entries[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(entry.refusedName);
        ASSERT_TRUE(entry.fields);
        const RecordMap::Map fields = entry.fields->snapshot();
        EXPECT_EQ(0u, fields.count("notes"));
        for (const auto& field : fields)
            EXPECT_LE(field.second.size(), MAX_UNREADABLE_NAME_BYTES) << field.first;
        const std::string name = nameOf(i, true);
        const std::string keptName = entry.fields->get("name");
        EXPECT_EQ(0, name.compare(0, keptName.size(), keptName));
        if (name.size() > MAX_UNREADABLE_NAME_BYTES)
            continue;
        // A name within the cut: what the rename pairing reads of it.
        EXPECT_EQ(name, keptName);
        ASSERT_TRUE(entry.record);
        EXPECT_EQ(1, entry.record->getType());
        EXPECT_EQ(3, entry.record->getSize());
        EXPECT_EQ(ordinary.entries[i].record->getModified(), entry.record->getModified());
        EXPECT_EQ("My Files/" + name, entry.record->getLocalFullPath());
    }
    // A few cut names for each record kept: less than the same reply of
    // ordinary records holds.
    EXPECT_LE(refused.keptBytes, MAX_UNREADABLE_KEPT * 8 * MAX_UNREADABLE_NAME_BYTES);
    EXPECT_LT(refused.keptBytes, ordinary.keptBytes);
}

} // namespace
