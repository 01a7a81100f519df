/*
 * Fixes the little-endian binary form of fields, rows and tables as literal bytes, then checks
 * reading, walking and printing against it. A buffer has one position: writing moves it forward,
 * and reset() must put it back at the start before the same buffer is read. Rows and tables are
 * ordered by name, so the expected bytes and walks do not depend on insertion order. Indexing with
 * [] adds a missing entry, which is why absence is tested with hasField, find or hasRow. The
 * logging tests share one named Poco logger, so their fixture attaches a channel and detaches it
 * again.
 */
#include "Variant.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace Orvane::Data;
using Bytes = std::vector<unsigned char>;

namespace {

// The buffer is made exactly getSize() bytes long, so a size that is too large leaves bytes over
// and one that is too small makes write fail. Both show up here for the callers.
Bytes bytesOf(const VariantField& field) {
    auto buffer = std::make_shared<RawData>(field.getSize());
    EXPECT_TRUE(field.write(buffer));
    EXPECT_EQ(0u, buffer->getRemainingBytes()) << "getSize() matches the written form";
    return Bytes(buffer->getRawData(), buffer->getRawData() + buffer->getTotalBytes());
}

RawDataPtr bufferOf(const Bytes& bytes) { return std::make_shared<RawData>(bytes.data(), bytes.size(), true); }

// Collects what is logged to the "Variant" logger.
class CaptureChannel : public Poco::Channel {
public:
    // Keeps the text alone; priority and source are dropped, so tests compare plain strings.
    void log(const Poco::Message& msg) override { lines.push_back(msg.getText()); }
    std::vector<std::string> lines;
};

class VariantLog : public ::testing::Test {
protected:
    // Poco keeps loggers by name for the whole process, so what is set here outlives the test. The
    // level is lowered to trace so that no message is filtered out before it reaches the channel.
    void SetUp() override {
        channel = new CaptureChannel;
        Poco::Logger::get("Variant").setChannel(channel);
        Poco::Logger::get("Variant").setLevel(Poco::Message::PRIO_TRACE);
    }
    // Without this the logger would go on feeding a channel that belongs to a finished test.
    void TearDown() override { Poco::Logger::get("Variant").setChannel(nullptr); }
    Poco::AutoPtr<CaptureChannel> channel;
};

TEST(VariantField, BinaryFormOfEachType) {
    struct Case {
        VariantField field;
        Bytes bytes;
    };
    // The temporary vector dies at the end of this statement, yet the bytes are compared later, so
    // the test relies on RawData having made its own copy.
    auto blob = std::make_shared<RawData>(Bytes{0xAA, 0xBB}.data(), 2, true);
    // A field is a four-byte tag followed by its value. A string's length counts the closing zero:
    // "ab" gives 3 and the empty string 1. A blob's length takes eight bytes, not four. 258 is
    // stored as 2, 1 because 2 + 1 * 256 = 258.
    const std::vector<Case> cases = {
        {VariantField(true), {0, 0, 0, 0, 1, 0, 0, 0}},
        {VariantField(false), {0, 0, 0, 0, 0, 0, 0, 0}},
        {VariantField(5), {1, 0, 0, 0, 5, 0, 0, 0}},
        {VariantField(1.0), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {VariantField("ab"), {3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}},
        {VariantField(std::string()), {3, 0, 0, 0, 1, 0, 0, 0, 0}},
        {VariantField(int64_t(-1)), {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {VariantField(uint64_t(258)), {5, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
        {VariantField(uint32_t(7)), {6, 0, 0, 0, 7, 0, 0, 0}},
        {VariantField(blob), {7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, bytesOf(c.field)) << "tag " << c.field.getType();
        // The second half goes the other way: the literal bytes are read into a fresh field, which
        // must then write the same bytes again.
        VariantField back;
        ASSERT_TRUE(back.read(bufferOf(c.bytes)));
        EXPECT_FALSE(back.isEmpty());
        EXPECT_EQ(c.field.getType(), back.getType());
        EXPECT_EQ(c.bytes, bytesOf(back));
    }
}

TEST(VariantField, TypedReadsNeverConvert) {
    VariantField empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(0u, empty.getSize());
    EXPECT_THROW(empty.getBool(), BadVariantRequest);
    // Sixteen bytes would be room enough, so the refusal comes from the field being empty and not
    // from the buffer.
    EXPECT_FALSE(empty.write(std::make_shared<RawData>(16)));

    VariantField i(5);
    EXPECT_EQ(5, i.getInt());
    // Four bytes of tag plus four of value.
    EXPECT_EQ(8u, i.getSize());
    EXPECT_THROW(i.getString(), BadVariantRequest);
    EXPECT_THROW(i.getInt64(), BadVariantRequest);
    // Neighbouring types are refused too: a bool is not read as an int, nor a uint32 as a uint64,
    // though the value would fit.
    EXPECT_THROW(VariantField(true).getInt(), BadVariantRequest);
    EXPECT_THROW(VariantField(uint32_t(1)).getUInt64(), BadVariantRequest);

    try {
        i.getDouble();
        FAIL();
    } catch (const BadVariantRequest& e) {
        // what() is empty for this exception; the readable message comes from displayText(), so
        // code that logs should use that one.
        EXPECT_STREQ("", e.what());
        EXPECT_EQ("Bad Variant Request!", e.displayText());
    }
    // A BadVariantRequest held as a plain exception rethrows as itself.
    std::unique_ptr<Orvane::Exception> held(BadVariantRequest("x").clone());
    // The static type here is the base class, so this passes only if clone() and rethrow() both
    // keep the derived type.
    EXPECT_THROW(held->rethrow(), BadVariantRequest);
}

TEST(VariantField, CopiesShareBlobsAndCopyStrings) {
    auto blob = std::make_shared<RawData>(4);
    VariantField a(blob);
    VariantField b(a);
    // Same pointer, not just equal bytes: a change made through one field's blob is seen through
    // the other.
    EXPECT_EQ(a.getRawData().get(), b.getRawData().get());
    VariantField s("text");
    VariantField t;
    t = s;
    // Overwriting the source shows that t holds its own string.
    s = VariantField(1);
    EXPECT_EQ("text", t.getString());
    // Self-assignment must not release the string before copying it.
    t = t;
    EXPECT_EQ("text", t.getString());
}

TEST(VariantField, ReadSpecialRules) {
    VariantField f;
    ASSERT_TRUE(f.read(bufferOf({0, 0, 0, 0, 2, 0, 0, 0})));
    EXPECT_FALSE(f.getBool()) << "only 1 reads as true";

    // Unknown tag: four bytes consumed, field unchanged, success.
    VariantField kept(3);
    auto unknown = bufferOf({9, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_TRUE(kept.read(unknown));
    EXPECT_EQ(3, kept.getInt());
    EXPECT_EQ(4u, unknown->getRemainingBytes());

    // Blob of length 0, or longer than what remains, fails before allocating.
    EXPECT_FALSE(kept.read(bufferOf({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    // The length bytes spell the largest signed 64-bit number while one byte follows, so a reader
    // that allocated first would ask for an impossible amount.
    EXPECT_FALSE(kept.read(bufferOf({7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1})));
    EXPECT_EQ(3, kept.getInt());

    // Truncated values fail and leave the field as it was.
    for (const Bytes& truncated : {Bytes{1, 0, 0, 0, 5}, Bytes{2, 0, 0, 0, 1, 2, 3}, Bytes{3, 0, 0, 0, 9, 0, 0, 0, 'a'},
                                   Bytes{4, 0}, Bytes{}}) {
        // In order: an int with one of its four bytes, a double with three of eight, a string
        // claiming nine bytes but holding one, a cut tag, and no bytes at all.
        EXPECT_FALSE(kept.read(bufferOf(truncated)));
        EXPECT_EQ(3, kept.getInt());
    }
}

TEST(VariantRow, SizeAndBinaryFormInNameOrder) {
    VariantRow row;
    row["b"] = VariantField(1);
    row["a"] = VariantField("x");
    row["c"];
    EXPECT_EQ(3u, row.getNumFields());
    // 4 for the count, 16 for a (4 + 2 name, 4 tag, 4 + 2 value) and 14 for b (4 + 2 name, 4 tag,
    // 4 value). The empty field c counts in getNumFields() but adds nothing to the size or the
    // written count.
    EXPECT_EQ(34u, row.getSize());

    auto buffer = std::make_shared<RawData>(row.getSize());
    ASSERT_TRUE(row.write(buffer));
    EXPECT_EQ(0u, buffer->getRemainingBytes());
    const Bytes expected = {2, 0, 0, 0,                                    // count
                            2, 0, 0, 0, 'a', 0, 3, 0, 0, 0, 2, 0, 0, 0, 'x', 0, // a
                            2, 0, 0, 0, 'b', 0, 1, 0, 0, 0, 1, 0, 0, 0};        // b
    EXPECT_EQ(expected, Bytes(buffer->getRawData(), buffer->getRawData() + buffer->getTotalBytes()));

    // Writing left the position at the end; without the reset the read would find nothing.
    buffer->reset();
    VariantRow back;
    back["stale"] = VariantField(9);
    ASSERT_TRUE(back.read(buffer));
    EXPECT_EQ(2u, back.getNumFields());
    EXPECT_EQ("x", back["a"].getString());
    EXPECT_EQ(1, back["b"].getInt());
    EXPECT_FALSE(back.hasField("stale"));
}

TEST(VariantRow, NameOrderIsBytewise) {
    VariantRow row;
    for (const char* name : {"abc", "a", "B", "ab", "\xC3\xA9"})
        row[name] = VariantField(1);
    std::vector<std::string> names;
    for (const std::string* n = row.getFirstIndex(); n; n = row.getNextIndex())
        names.push_back(*n);
    // Upper case sorts before lower case (0x42 before 0x61), and bytes from 0x80 up come last, so
    // they must compare as unsigned.
    EXPECT_EQ((std::vector<std::string>{"B", "a", "ab", "abc", "\xC3\xA9"}), names);
}

TEST_F(VariantLog, CorruptRowsReadSafely) {
    // Claims five entries but holds one: reading stops at the end, keeping it.
    VariantRow one;
    one["k"] = VariantField(7);
    auto buffer = std::make_shared<RawData>(one.getSize());
    one.write(buffer);
    // The count is little-endian, so changing its first byte turns 1 into 5.
    buffer->getRawData()[0] = 5;
    buffer->reset();
    VariantRow row;
    EXPECT_TRUE(row.read(buffer));
    EXPECT_EQ(1u, row.getNumFields());
    EXPECT_TRUE(channel->lines.empty());

    // An unknown tag is skipped silently; a zero-length blob logs its name.
    const Bytes bytes = {2, 0, 0, 0,                                               // count
                         2, 0, 0, 0, 'u', 0, 9, 0, 0, 0,                           // u: unknown tag
                         2, 0, 0, 0, 'z', 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // z: empty blob
    EXPECT_TRUE(row.read(bufferOf(bytes)));
    // The entry k from the earlier read is gone as well: a read replaces the row's content.
    EXPECT_EQ(0u, row.getNumFields());
    ASSERT_EQ(1u, channel->lines.size());
    EXPECT_EQ("readBad Variant Data for : z", channel->lines[0]);

    EXPECT_FALSE(row.read(std::make_shared<RawData>(0)));

    // Random garbage of every length never reads past the buffer (ASan checks).
    std::vector<unsigned char> garbage(64);
    for (size_t n = 0; n < garbage.size(); ++n) {
        for (size_t i = 0; i < n; ++i)
            garbage[i] = static_cast<unsigned char>((i * 131 + n * 17) ^ 0x5A);
        // Makes the low byte of the count 127, far more entries than the buffer can hold, so the
        // reader is driven to its end. The bytes come from a formula, so a failure repeats.
        garbage[0] = 0x7F;
        VariantRow r;
        // The result is ignored because either answer is fine; what matters is which memory is
        // touched.
        r.read(std::make_shared<RawData>(garbage.data(), n, true));
        VariantTable t;
        t.read(std::make_shared<RawData>(garbage.data(), n, true));
    }
}

TEST(VariantRow, WalkAndRemove) {
    VariantRow row;
    EXPECT_EQ(nullptr, row.getNextIndex());
    row["only"] = VariantField(1);
    ASSERT_NE(nullptr, row.getFirstIndex());
    // Removing moves the walk to the following entry and returns it; here there is none. The
    // second call finds no current entry and removes nothing.
    EXPECT_EQ(nullptr, row.removeCurrentEntry());
    EXPECT_EQ(0u, row.getNumFields());
    EXPECT_EQ(nullptr, row.removeCurrentEntry());

    row["a"] = VariantField(1);
    row["b"] = VariantField(2);
    EXPECT_EQ("a", *row.getFirstIndex());
    // Names and fields are walked with one shared position: getFirstIndex() stood on a, so the
    // next field is b's.
    EXPECT_EQ(2, row.getNextField()->getInt());
    EXPECT_EQ(nullptr, row.getNextIndex());
    EXPECT_EQ(nullptr, row.getNextIndex());

    EXPECT_EQ(1, row.getFirstField()->getInt());
    VariantRow copy(row);
    EXPECT_EQ(nullptr, copy.getNextIndex()) << "a copy starts with no walk";
    EXPECT_EQ(nullptr, copy.find("missing"));
    EXPECT_FALSE(copy.hasField("missing"));
    copy.clear();
    EXPECT_EQ(nullptr, copy.getNextField());
}

TEST(VariantTable, RowsWalksAndBinaryForm) {
    VariantTable table;
    table.addRow("r");
    table["r"]["x"] = VariantField(1);
    table.addRow("r");
    EXPECT_EQ(1, table["r"]["x"].getInt());
    table.deleteRow("unknown");
    table["q"];

    // Two walks at once stay apart.
    EXPECT_EQ("q", *table.getFirstRowName());
    EXPECT_NE(nullptr, table.getFirstRow());
    // The row walk has moved on to r, while the name walk still stands on q and gives r next.
    EXPECT_EQ(1, (*table.getNextRow())["x"].getInt());
    EXPECT_EQ("r", *table.getNextRowName());
    EXPECT_EQ(nullptr, table.getNextRow());

    // Table: count, then name + row per row; the empty row is its count alone.
    EXPECT_EQ(4u + (1 + 5 + 4) + (1 + 5 + table["r"].getSize()), table.getSize());
    auto buffer = std::make_shared<RawData>(table.getSize());
    ASSERT_TRUE(table.write(buffer));
    EXPECT_EQ(0u, buffer->getRemainingBytes());
    buffer->reset();
    VariantTable back;
    ASSERT_TRUE(back.read(buffer));
    EXPECT_TRUE(back.hasRow("q"));
    EXPECT_EQ(1, back["r"]["x"].getInt());

    // Deleting the row under a walk ends that walk only.
    table.getFirstRow();
    table.getFirstRowName();
    table.getNextRowName();
    // The row walk stands on q and loses its place. The name walk already stands on r, the last
    // row, so it runs off the end in the ordinary way.
    table.deleteRow("q");
    EXPECT_EQ(nullptr, table.getNextRow());
    EXPECT_EQ(nullptr, table.getNextRowName());

    // Three bytes cannot even hold the four-byte count.
    auto tooSmall = std::make_shared<RawData>(3);
    EXPECT_FALSE(back.write(tooSmall));
}

TEST(VariantText, TextAndHtmlForms) {
    VariantRow row;
    row["a"] = VariantField(1);
    row["b"] = VariantField("two");
    row["c"] = VariantField(true);
    std::ostringstream html;
    row.toHTML(html);
    // The odd class goes to every second line, beginning with the second, and a bool prints as a
    // digit.
    EXPECT_EQ("<tr ><td>a</td><td>1</td></tr>"
              "<tr class = \"odd\" ><td>b</td><td>two</td></tr>"
              "<tr ><td>c</td><td>1</td></tr>",
              html.str());

    std::ostringstream text;
    VariantRow one;
    one["name"] = VariantField(2.5);
    one.toString(text);
    // Names are padded to 15 characters and values to 20, the blob placeholder below included.
    EXPECT_EQ("    [name           ] = 2.5                 \n", text.str());

    std::ostringstream blob;
    VariantField(std::make_shared<RawData>(1)).toString(blob);
    EXPECT_EQ("[BinaryData]        ", blob.str());

    VariantTable table;
    table["t"]["k"] = VariantField(1);
    std::ostringstream tableText;
    table.toString(tableText);
    EXPECT_EQ("--[t              ]--\n    [k              ] = 1                   \n", tableText.str());
    std::ostringstream tableHtml;
    table.toHTML(tableHtml);
    EXPECT_EQ("<table> <caption>t</caption> <thead ><th >Parameter </th><th >Value</th></thead>"
              "<tr ><td>k</td><td>1</td></tr></table> <BR />",
              tableHtml.str());
}

} // namespace
