// Metadata sets against the test server's item model: the exact bodies, the
// round trip of attribute values holding reserved and non-ASCII characters,
// how write replies are judged, the texts of the failures and the refusal
// without a sign-in.
#include "ItemFixture.h"

#include "LogCapture.h"

#include <Poco/StringTokenizer.h>

#include <gtest/gtest.h>

#include <functional>

using Cirvault::CVConnector;
using conntest::field;
using conntest::KEPT;
using testsrv::Fault;

namespace {

// A space, &, # and + each change meaning in a form body or URL if sent raw, so using this path
// throughout makes each call prove its encoding.
const std::string RESERVED_PATH = "/alice/a b&#+.txt";
const std::string ENCODED_PATH = "%2Falice%2Fa%20b%26%23%2B.txt";

class Metadata : public conntest::ItemFixture {
protected:
    // The file has to exist on the server, because the tests attach sets to it and expect the
    // calls to succeed.
    void SetUp() override {
        ItemFixture::SetUp();
        server().writeFile(RESERVED_PATH, "x");
    }
};

TEST_F(Metadata, BodiesAreExact) {
    CVConnector c = signedIn();
    RecordList meta, records;
    std::string error;
    std::map<std::string, std::string> none;
    // Attributes travel as numbered pairs of keys, attributeN_attributeid and attributeN_value,
    // with the count N given apart from the map.
    std::map<std::string, std::string> one{{"attribute0_attributeid", "a1"}, {"attribute0_value", "A&B=C+D%E \xC3\xA4"}};

    // The rows run in order against one live server and build on each other: set 11 is attached
    // before values are saved to it and is removed last. Moving a row can change whether the later
    // calls succeed.
    struct Case {
        const char* path;
        std::function<bool()> call;
        std::string body;
    } cases[] = {
        {"/core/getavailablemetadatasets", [&] { return c.getAvailableMetadataSets(RESERVED_PATH, meta, records, error); },
         "fullpath=" + ENCODED_PATH},
        {"/core/getmetadatavalues", [&] { return c.getAssociatedMetadataSets(RESERVED_PATH, meta, records, error); },
         "fullpath=" + ENCODED_PATH},
        {"/core/getmetadatasetsforsearch", [&] { return c.getMetadatasetsForSearch(RESERVED_PATH, meta, records, error); },
         "fullpath=" + ENCODED_PATH},
        {"/core/addsettofileobject", [&] { return c.addMetaDatasetToFileObject(RESERVED_PATH, "11", error); },
         "fullpath=" + ENCODED_PATH + "&setid=11"},
        {"/core/saveattributevalues", [&] { return c.saveMetaDataAttributeValues(RESERVED_PATH, "11", 0, none, error); },
         "fullpath=" + ENCODED_PATH + "&setid=11&attributes_total=0"},
        {"/core/saveattributevalues", [&] { return c.saveMetaDataAttributeValues(RESERVED_PATH, "11", 1, one, error); },
         "fullpath=" + ENCODED_PATH +
             "&setid=11&attribute0_attributeid=a1&attribute0_value=A%26B%3DC%2BD%25E%20%C3%A4&attributes_total=1"},
        {"/core/removesetfromfileobject", [&] { return c.removeMetaDatasetFromFileObject(RESERVED_PATH, "11", error); },
         "fullpath=" + ENCODED_PATH + "&setid=11"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_TRUE(k.call()) << error;
        // Read right after the call, because /core/saveattributevalues occurs in two rows and
        // last() would otherwise return the later request for both.
        const auto sent = last(k.path);
        EXPECT_EQ("POST", sent.method);
        EXPECT_EQ(k.body, sent.body);
        EXPECT_EQ("application/x-www-form-urlencoded", sent.header("Content-Type"));
    }
    // The map is not changed by sending it.
    EXPECT_EQ(2u, one.size());
    // A set id with reserved characters is encoded like every other value.
    EXPECT_FALSE(c.addMetaDatasetToFileObject(RESERVED_PATH, "1&x=2", error));
    // If the id went out raw, "1&x=2" would arrive as setid=1 plus a field x. The refusal quotes
    // the id in full, which shows that it was decoded back to one value.
    EXPECT_EQ("fullpath=" + ENCODED_PATH + "&setid=1%26x%3D2", last("/core/addsettofileobject").body);
    EXPECT_EQ("Unknown metadata set: 1&x=2", error);
}

TEST_F(Metadata, ValuesAreStoredExactlyAsTyped) {
    // The literal is split wherever the next letter is a hex digit, as with c after \xAF and d
    // after \xB6. The n after \x9C needs no split.
    const std::string typed = "R&D = 100% + \xE2\x9C\x93 \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 #1; a+b";
    CVConnector c = signedIn();
    RecordList meta, sets;
    std::string error;

    ASSERT_TRUE(c.getAvailableMetadataSets(RESERVED_PATH, meta, sets, error));
    // Both sets are on offer while nothing is attached. Once set 11 is attached, the same call
    // lists only set 12.
    EXPECT_EQ((std::vector<std::string>{"11", "12"}), field(sets, "id"));
    EXPECT_EQ("2", meta[0]->get("total"));

    ASSERT_TRUE(c.addMetaDatasetToFileObject(RESERVED_PATH, "11", error)) << error;
    ASSERT_TRUE(c.getAvailableMetadataSets(RESERVED_PATH, meta, sets, error));
    EXPECT_EQ(std::vector<std::string>{"12"}, field(sets, "id"));

    // The numbers only pair an id with its value within this request. Here attribute1 carries a3,
    // and a2 is not sent at all.
    std::map<std::string, std::string> values{{"attribute0_attributeid", "a1"}, {"attribute0_value", typed},
                                              {"attribute1_attributeid", "a3"}, {"attribute1_value", "line 1\nline 2"}};
    ASSERT_TRUE(c.saveMetaDataAttributeValues(RESERVED_PATH, "11", 2, values, error)) << error;
    // Looks into the server's model by path, set and attribute id, so the stored value is checked
    // without the connector's own reading code.
    EXPECT_EQ(typed, items([](testsrv::ItemData& d) { return d.attached[RESERVED_PATH]["11"]["a1"]; }));
    EXPECT_EQ("line 1\nline 2", items([](testsrv::ItemData& d) { return d.attached[RESERVED_PATH]["11"]["a3"]; }));

    RecordList setValues;
    ASSERT_TRUE(c.getAssociatedMetadataSets(RESERVED_PATH, meta, setValues, error));
    ASSERT_EQ(1u, setValues.size());
    EXPECT_EQ("Contract", setValues[0]->get("name"));
    // The reply covers all three attributes of the set, not just the two that were saved, and
    // numbers them on its own. That is why its attribute1 reads as empty although attribute1 of
    // the request carried two lines of text.
    EXPECT_EQ("3", setValues[0]->get("attributes_total"));
    EXPECT_EQ("a1", setValues[0]->get("attribute0_attributeid"));
    EXPECT_EQ(typed, setValues[0]->get("attribute0_value"));
    EXPECT_EQ("", setValues[0]->get("attribute1_value"));

    // Set 11 is still attached at this point, yet the search list contains it, unlike the list of
    // available sets.
    ASSERT_TRUE(c.getMetadatasetsForSearch(RESERVED_PATH, meta, sets, error));
    EXPECT_EQ((std::vector<std::string>{"11", "12"}), field(sets, "id"));

    ASSERT_TRUE(c.removeMetaDatasetFromFileObject(RESERVED_PATH, "11", error)) << error;
    // Filled with placeholder records first, so that an empty list afterwards can only come from
    // the call.
    setValues = sentinel();
    ASSERT_TRUE(c.getAssociatedMetadataSets(RESERVED_PATH, meta, setValues, error));
    EXPECT_TRUE(setValues.empty());
    // Having no sets still gives one meta record, with a total of 0.
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("0", meta[0]->get("total"));
}

// The map sorts its keys as text, so attribute10 and attribute11 come before attribute1: after the
// shared "attribute1" the next characters are "0" or "1" against "_", and digits sort before the
// underscore.
TEST_F(Metadata, TwelveAttributesGoInKeyOrder) {
    CVConnector c = signedIn();
    std::map<std::string, std::string> values;
    for (int i = 0; i < 12; ++i) {
        values["attribute" + std::to_string(i) + "_attributeid"] = "id" + std::to_string(i);
        values["attribute" + std::to_string(i) + "_value"] = "v" + std::to_string(i);
    }
    std::string error;
    // The result is ignored on purpose: this test attaches no set beforehand and looks only at the
    // body that was sent.
    c.saveMetaDataAttributeValues(RESERVED_PATH, "11", 12, values, error);

    std::vector<std::string> numbers;
    Poco::StringTokenizer pairs(last("/core/saveattributevalues").body, "&");
    for (const std::string& pair : pairs) {
        // Keeps the numbered attribute fields and drops fullpath, setid and attributes_total. The
        // last one needs its own test because it also begins with "attribute".
        if (pair.compare(0, 9, "attribute") != 0 || pair.compare(0, 11, "attributes_") == 0)
            continue;
        const std::string key = pair.substr(0, pair.find('='));
        // Cuts off the nine characters of "attribute", so attribute10_value=v10 is recorded as
        // 10_value.
        numbers.push_back(key.substr(9));
    }
    const std::vector<std::string> expected = {
        "0_attributeid",  "0_value",  "10_attributeid", "10_value", "11_attributeid", "11_value",
        "1_attributeid",  "1_value",  "2_attributeid",  "2_value",  "3_attributeid",  "3_value",
        "4_attributeid",  "4_value",  "5_attributeid",  "5_value",  "6_attributeid",  "6_value",
        "7_attributeid",  "7_value",  "8_attributeid",  "8_value",  "9_attributeid",  "9_value"};
    EXPECT_EQ(expected, numbers);
    EXPECT_NE(std::string::npos, last("/core/saveattributevalues").body.find("&attributes_total=12"));
}

TEST_F(Metadata, NotSignedInSendsNothing) {
    CVConnector c = signedOut();
    c.setLastError("earlier");
    std::map<std::string, std::string> values;
    struct Case {
        // One signature serves reads and writes alike. The write calls leave the two list
        // parameters unnamed, as they have no lists to fill.
        std::function<bool(std::string&, RecordList&, RecordList&)> call;
        std::string text;
    } cases[] = {
        {[&](std::string& e, RecordList& m, RecordList& r) { return c.getAvailableMetadataSets(RESERVED_PATH, m, r, e); },
         "Failed: No Authentication to get metadata sets"},
        {[&](std::string& e, RecordList& m, RecordList& r) { return c.getAssociatedMetadataSets(RESERVED_PATH, m, r, e); },
         "Failed: No Authentication to get associated metadata sets"},
        {[&](std::string& e, RecordList& m, RecordList& r) { return c.getMetadatasetsForSearch(RESERVED_PATH, m, r, e); },
         "Failed: No Authentication to get associated metadata sets for search"},
        {[&](std::string& e, RecordList&, RecordList&) { return c.addMetaDatasetToFileObject(RESERVED_PATH, "11", e); },
         "Failed: No Authentication to add metadata set"},
        {[&](std::string& e, RecordList&, RecordList&) {
             return c.removeMetaDatasetFromFileObject(RESERVED_PATH, "11", e);
         },
         "Failed: No Authentication to remove metadata set"},
        {[&](std::string& e, RecordList&, RecordList&) {
             return c.saveMetaDataAttributeValues(RESERVED_PATH, "11", 0, values, e);
         },
         "Failed: No Authentication to save metadata set"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        std::string error = "earlier";
        // Fresh placeholder lists for each case show that a refused read does not clear what the
        // caller already had.
        RecordList meta = sentinel(), records = sentinel();
        EXPECT_FALSE(k.call(error, meta, records));
        EXPECT_EQ(k.text, error);
        EXPECT_EQ(KEPT, field(meta, "name"));
        EXPECT_EQ(KEPT, field(records, "name"));
    }
    // The count covers the whole test, so neither setting up the connector nor any of the six
    // calls may have reached the server.
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ("earlier", c.getLastError());
}

TEST_F(Metadata, WriteRepliesAreJudgedByOneCommandRecord) {
    CVConnector c = signedIn();
    std::map<std::string, std::string> values;
    // Only a single command record with result 1 counts as success, and then the old error text
    // stays. A result of 0 always replaces the text, even with an empty one when the record has no
    // message. The prefixes for caught exceptions are matched as they stand, including the
    // trailing space after the path and the missing path in the save text.
    judgeReplies(
        c,
        {
            {"/core/addsettofileobject", [&](std::string& e) { return c.addMetaDatasetToFileObject(RESERVED_PATH, "11", e); },
             "Failed addMetaDatasetToFileObject for: " + RESERVED_PATH},
            {"/core/removesetfromfileobject",
             [&](std::string& e) { return c.removeMetaDatasetFromFileObject(RESERVED_PATH, "11", e); },
             "Failed removeMetaDatasetFromFileObject for : " + RESERVED_PATH + " "},
            {"/core/saveattributevalues",
             [&](std::string& e) { return c.saveMetaDataAttributeValues(RESERVED_PATH, "11", 0, values, e); },
             "Failed saveMetaDataAttributeValues: "},
        },
        {
            {"result 1", testsrv::commandXml("x", "1", "fine"), true, "earlier"},
            {"result 0", testsrv::commandXml("x", "0", "Set is locked"), false, "Set is locked"},
            {"result 0 without message", testsrv::recordsXml("commands", "command", {{{"result", "0"}}}), false, ""},
            {"two records", conntest::twoCommands(), false, "Failed: Unexpected response from the server"},
            {"no record", conntest::noCommand(), false, "Failed: Unexpected response from the server"},
            {"not XML", conntest::NOT_XML, false, conntest::CAUGHT},
        });
}

TEST_F(Metadata, ReadsHandOverRecordsOrKeepTheLists) {
    CVConnector c = signedIn();
    std::string error = "earlier";
    RecordList meta = sentinel(), records = sentinel();

    // An error reply: true, no records, the meta list of the reply.
    replyWith("/core/getavailablemetadatasets", testsrv::commandXml("x", "0", "Path not found"));
    // A read does not judge the command record as the write calls do. A result of 0 still returns
    // true, both lists are replaced by empty ones, and the message "Path not found" does not
    // appear in the error text.
    ASSERT_TRUE(c.getAvailableMetadataSets(RESERVED_PATH, meta, records, error));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(meta.empty());
    EXPECT_EQ("earlier", error);

    // Pairs each read with the start of its error text. The rest of that text comes from the
    // exception and is taken from the log in the loop below.
    struct Op {
        const char* path;
        std::function<bool(RecordList&, RecordList&, std::string&)> call;
        std::string exceptionStart;
    } ops[] = {
        {"/core/getavailablemetadatasets",
         [&](RecordList& m, RecordList& r, std::string& e) { return c.getAvailableMetadataSets(RESERVED_PATH, m, r, e); },
         "Failed getAvailableMetadataSets for: " + RESERVED_PATH + " "},
        {"/core/getmetadatavalues",
         [&](RecordList& m, RecordList& r, std::string& e) { return c.getAssociatedMetadataSets(RESERVED_PATH, m, r, e); },
         "Failed getAssociatedMetadataSets: " + RESERVED_PATH + " "},
        {"/core/getmetadatasetsforsearch",
         [&](RecordList& m, RecordList& r, std::string& e) { return c.getMetadatasetsForSearch(RESERVED_PATH, m, r, e); },
         "Failed getMetadatasetsForSearch for: " + RESERVED_PATH + " "},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.path);
        replyWith(op.path, conntest::NOT_XML);
        // Both lists are refilled on each pass, since the reply above emptied them and the check
        // is that a failed read keeps what it was given.
        meta = sentinel();
        records = sentinel();
        // A new capture for each read, so that the exception text and the single timing line below
        // belong to this call alone.
        testsrv::LogCapture log;
        EXPECT_FALSE(op.call(meta, records, error));
        // The error must be exactly the prefix followed by the exception text, so a value left
        // over from the previous pass could not match.
        EXPECT_EQ(op.exceptionStart + caughtText(log), error);
        EXPECT_EQ(KEPT, field(meta, "name"));
        EXPECT_EQ(KEPT, field(records, "name"));
        // The duration is logged even though the call failed.
        EXPECT_EQ(1u, log.count("[" + RESERVED_PATH + "] took", Poco::Message::PRIO_INFORMATION)) << log.text();
    }
}

TEST_F(Metadata, ServerRefusalsReachTheCaller) {
    CVConnector c = signedIn();
    std::string error;
    std::map<std::string, std::string> values{{"attribute0_attributeid", "r1"}, {"attribute0_value", "me"}};
    // This first attach has to succeed: it makes the next one a duplicate, and it lets the save
    // below be refused for being read-only. Set 12 can therefore be attached although its values
    // cannot be changed.
    ASSERT_TRUE(c.addMetaDatasetToFileObject(RESERVED_PATH, "12", error));
    EXPECT_FALSE(c.addMetaDatasetToFileObject(RESERVED_PATH, "12", error));
    EXPECT_EQ("Metadata set is already attached", error);
    EXPECT_FALSE(c.saveMetaDataAttributeValues(RESERVED_PATH, "12", 1, values, error));
    EXPECT_EQ("Metadata set is read-only", error);
    // Set 11 exists but was not attached in this test, so the refusal differs from the one for an
    // unknown set.
    EXPECT_FALSE(c.removeMetaDatasetFromFileObject(RESERVED_PATH, "11", error));
    EXPECT_EQ("Metadata set is not attached", error);

    // An expired session is a refusal with the server's message.
    server().dropSessions();
    // The sessions are gone only on the server, while the connector still holds its sign-in. The
    // request is therefore sent, and the text is the server's own rather than "Failed: No
    // Authentication to add metadata set".
    EXPECT_FALSE(c.addMetaDatasetToFileObject(RESERVED_PATH, "11", error));
    EXPECT_EQ("Session expired. Please log in again", error);
}

} // namespace
