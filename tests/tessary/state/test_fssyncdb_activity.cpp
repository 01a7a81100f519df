// Sync database: the activity log.
#include "SyncDBTestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace syncdbtest;
using Orvane::Sync::FSActivity;
using Orvane::Sync::FSActivityList;
using Orvane::Sync::FSActivityPtr;

namespace {

// The sortable format runs from year down to second with fixed widths, so comparing two of these
// texts as strings, in C++ or in SQL, gives their order in time. Fractions of a second are
// dropped.
std::string sortable(const Poco::DateTime& t) {
    return Poco::DateTimeFormatter::format(t, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// "2020-01-01 00:00:00" plus the given seconds.
std::string dateAt(int seconds) {
    return sortable(Poco::DateTime(2020, 1, 1) + Poco::Timespan(seconds, 0));
}

// Builds an entry with a chosen date, where the shorter constructor sets the date itself. The item
// id starts at 0, so a positive id later shows that the entry reached the table.
FSActivityPtr entryAt(const std::string& date, int type, const std::string& path = "p",
                      const std::string& message = "m", int level = 2) {
    return std::make_shared<FSActivity>(0, level, type, message, path, date, "friend");
}

// Gives the tests two ways to fill the log. bulk writes rows with plain SQL and so never sets off
// a trim, while add goes through activityAdd, which does the trimming. A test therefore brings the
// table to the edge with bulk and lets a single add tip it over.
class SyncDBActivity : public SyncDBFixture {
protected:
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no test runs on a
        // database that did not open.
        ASSERT_TRUE(open());
        // Thousands of single-row commits in these tests: no need to wait
        // for the disk each time.
        m_db.raw().ExecuteUpdate("PRAGMA synchronous = OFF;");
    }

    // Rows written straight into the table, in one transaction.
    void bulk(int n, int type, const std::function<std::string(int)>& date) {
        // Shorthand for rows of one type: it wraps the number in a function and hands over to the
        // overload below.
        bulk(n, [type](int) { return type; }, date);
    }
    // Both callbacks receive the row index, so a test can vary type and date independently. The
    // level is fixed at 2, and the message 'bulk' tells these rows apart from those a test adds
    // itself.
    void bulk(int n, const std::function<int(int)>& type,
              const std::function<std::string(int)>& date) {
        m_db.raw().Begin();
        // The statement is prepared once and bound anew for each row. Inside one transaction that
        // keeps thousands of inserts quick.
        wxSQLite3Statement st = m_db.raw().PrepareStatement(
            "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) values (?1, 2, "
            "?2, 'bulk', 'p', 'f');");
        for (int i = 0; i < n; ++i) {
            st.Bind(1, date(i));
            st.Bind(2, type(i));
            st.ExecuteUpdate();
        }
        st.Finalize();
        m_db.raw().Commit();
    }

    // The condition goes into the SQL as it stands, so a quote within a value must be doubled by
    // the caller, as in 'a''1'. The condition "1" is true for any row and thus counts the whole
    // table.
    int countWhere(const std::string& condition) {
        return std::stoi(scalarText(m_db.raw(), "select count(*) from ACTIVITY where " + condition + ";"));
    }

    // Takes the pointer by value so a test can pass a freshly made entry. A test that needs the
    // item id afterwards keeps its own pointer, since activityAdd writes the id into the shared
    // entry.
    bool add(FSActivityPtr entry) { return m_db.activityAdd(entry); }
};

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& fragment) {
    int n = 0;
    for (auto pos = text.find(fragment); pos != std::string::npos; pos = text.find(fragment, pos + 1))
        ++n;
    return n;
}

TEST_F(SyncDBActivity, AddedEntryIsStoredInUtcAndReadBackWhole) {
    // This constructor takes no date, so the entry carries the time of its creation. The quotes in
    // message and path would break an insert that pasted values into its SQL.
    FSActivityPtr entry = std::make_shared<FSActivity>(
        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD, "it's <sent>", "My Files/a'b.txt", "Local File");
    const Poco::DateTime before;
    ASSERT_TRUE(m_db.activityAdd(entry));
    EXPECT_GT(entry->getItemId(), 0);
    EXPECT_EQ(std::to_string(entry->getItemId()), scalarText(m_db.raw(), "select max(ITEMID) from ACTIVITY;"));
    const std::string stored = scalarText(m_db.raw(), "select DATE from ACTIVITY;");
    EXPECT_EQ(entry->getDateText(), stored);
    // Only a lower bound is checked, with one second of slack because the stored text has no
    // fractions. A date written in local time west of UTC would fall below it.
    EXPECT_LE(sortable(before - Poco::Timespan(1, 0)), stored);

    FSActivityList list;
    ASSERT_TRUE(m_db.activityCollectionGet(list, FSActivity::TYPE_UPLOAD));
    ASSERT_EQ(1u, list.size());
    const FSActivity& back = *list[0];
    EXPECT_EQ(entry->getDateText(), back.getDateText());
    EXPECT_EQ(2, back.getLevel());
    EXPECT_EQ(2, back.getType());
    EXPECT_EQ("it's <sent>", back.getMessage());
    EXPECT_EQ("My Files/a'b.txt", back.getFullPath());
    EXPECT_EQ("Local File", back.getFriendlyName());
    EXPECT_EQ(entry->getItemId(), back.getItemId());
}

TEST_F(SyncDBActivity, TrimRemovesTheOldestTrimmableBlockAndKeepsProtectedTypes) {
    const int trimmableTypes[] = {1, 2, 4, 8, 9, 10, 11};
    // 2000 trimmable rows, one per second, are as many as the log holds without trimming. The
    // types rotate by i % 7, so the block that is removed contains a mix of them.
    bulk(2000, [&](int i) { return trimmableTypes[i % 7]; }, [](int i) { return dateAt(i); });
    // The protected rows are ten years older than the rest. A trim that went by date alone would
    // take them first.
    for (int type : {3, 5, 6, 7})
        bulk(10, type, [](int i) { return "2010-01-01 00:00:0" + std::to_string(i); });

    // This add makes 2001 trimmable entries and sets off one trim of 200: 2001 - 200 = 1801. The
    // removed rows are those of seconds 0 to 199, so the row at second 200 is the oldest trimmable
    // one left.
    ASSERT_TRUE(add(entryAt(dateAt(5000), 4)));
    EXPECT_EQ(1801, countWhere("TYPE NOT IN (3, 5, 6, 7)"));
    EXPECT_EQ(0, countWhere("DATE < '" + dateAt(200) + "' AND TYPE NOT IN (3, 5, 6, 7)"));
    EXPECT_EQ(1, countWhere("DATE = '" + dateAt(200) + "'"));
    EXPECT_EQ(40, countWhere("TYPE IN (3, 5, 6, 7)"));

    // The next entry does not trim again.
    ASSERT_TRUE(add(entryAt(dateAt(5001), 1)));
    EXPECT_EQ(1802, countWhere("TYPE NOT IN (3, 5, 6, 7)"));
}

TEST_F(SyncDBActivity, TrimOfEntriesSharingOneSecondStillRemovesAWholeBlock) {
    const std::string second = dateAt(0);
    // With one date for all rows, a trim that deleted by a date limit would remove either nothing
    // or everything. The count of 1801 shows that exactly 200 rows went.
    bulk(2000, 1, [&](int) { return second; });
    ASSERT_TRUE(add(entryAt(second, 1)));
    EXPECT_EQ(1801, countWhere("1"));
    // The oldest by id went first.
    EXPECT_EQ("201", scalarText(m_db.raw(), "select min(ITEMID) from ACTIVITY;"));

    // Many more in the same second: the log stays bounded.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(add(entryAt(second, 2)));
    // The range leaves open at which add a trim happens. It only requires that the 400 adds
    // neither pile up to 2201 nor cut the log below one trimmed block.
    const int total = countWhere("1");
    EXPECT_LE(total, 2001);
    EXPECT_GE(total, 1800);
}

TEST_F(SyncDBActivity, ProtectedTypesAreNeverTrimmed) {
    for (int type : {3, 5, 6, 7})
        bulk(600, type, [](int i) { return dateAt(i); });
    // The table then holds 4 * 600 + 1 = 2401 rows, well over the size at which trimmable entries
    // are cut, but none of these types counts towards that size.
    ASSERT_TRUE(add(entryAt(dateAt(9999), 3)));
    EXPECT_EQ(2401, countWhere("1"));
}

TEST_F(SyncDBActivity, FiltersSelectTheirTypesNewestFirst) {
    // Each type gets a date ten seconds after the previous one, so newest first means types in
    // descending order. That lets one vector check both selection and order.
    for (int type = 1; type <= 11; ++type)
        ASSERT_TRUE(add(entryAt(dateAt(type * 10), type)));
    // Negative filters stand for groups of types and a positive one for that type alone. -3 is the
    // union of -1 and -2. A type with no entries, such as 12, gives an empty list and still
    // returns true.
    const std::map<int, std::vector<int>> expected = {
        {-1, {11, 4, 2, 1}},
        {-2, {6, 5, 3}},
        {-3, {11, 6, 5, 4, 3, 2, 1}},
        {-4, {10, 9, 8, 7}},
        {4, {4}},
        {12, {}},
    };
    for (const auto& e : expected) {
        FSActivityList list;
        ASSERT_TRUE(m_db.activityCollectionGet(list, e.first));
        std::vector<int> types;
        for (const auto& a : list)
            types.push_back(a->getType());
        EXPECT_EQ(e.second, types) << "filter " << e.first;
    }
    // The list is appended to.
    FSActivityList list{std::make_shared<FSActivity>()};
    ASSERT_TRUE(m_db.activityCollectionGet(list, 4));
    EXPECT_EQ(2u, list.size());
}

TEST_F(SyncDBActivity, ListingsStopAtTheirLimits) {
    // Type 3 is used because it is exempt from trimming, and 2100 rows exceed both limits. The
    // front element shows that the limits cut off the oldest rows, not the newest.
    bulk(2100, 3, [](int i) { return dateAt(i); });
    FSActivityList list;
    ASSERT_TRUE(m_db.activityCollectionGet(list, -2));
    ASSERT_EQ(2000u, list.size());
    EXPECT_EQ(dateAt(2099), list.front()->getDateText());
    std::vector<std::string> lines;
    ASSERT_TRUE(m_db.activityCollectionForMiniDashboard(lines));
    ASSERT_EQ(500u, lines.size());
    EXPECT_EQ(dateAt(2099) + " ; p ; 3", lines.front());
}

TEST_F(SyncDBActivity, DeletesRemoveExactlyTheirEntries) {
    // The pointer is kept because activityDelete needs the item id that activityAdd stores in the
    // entry.
    FSActivityPtr keep = entryAt(dateAt(1), 1, "a");
    ASSERT_TRUE(m_db.activityAdd(keep));
    ASSERT_TRUE(add(entryAt(dateAt(2), 3, "a'1")));
    ASSERT_TRUE(add(entryAt(dateAt(3), 3, "a'10")));
    ASSERT_TRUE(add(entryAt(dateAt(4), 5, "a'1")));
    ASSERT_TRUE(add(entryAt(dateAt(5), 3, "b")));
    ASSERT_TRUE(add(entryAt(dateAt(6), 5, "c")));

    // Of the four rows of types 3 and 5 near this path, only one has both the exact path and the
    // type. "a'10", which merely starts with the same text, and the type 5 row for "a'1" must
    // stay, so six rows become five.
    EXPECT_TRUE(m_db.activityDeleteForPaths("a'1", FSActivity::TYPE_CONFLICT));
    EXPECT_EQ(0, countWhere("FULLPATH = 'a''1' AND TYPE = 3"));
    EXPECT_EQ(5, countWhere("1"));
    EXPECT_TRUE(m_db.deleteConflictEntryForPath("b"));
    EXPECT_EQ(4, countWhere("1"));
    // The count before this call is four: "a", "a'10", and the type 5 rows for "a'1" and "c". Both
    // type 5 rows go, and after the delete by id only "a'10" remains.
    EXPECT_TRUE(m_db.activityDeleteAllErrors(FSActivity::TYPE_ERROR));
    EXPECT_EQ(0, countWhere("TYPE = 5"));
    EXPECT_TRUE(m_db.activityDelete(keep->getItemId()));
    EXPECT_EQ((std::vector<std::string>{"a'10"}), column(m_db.raw(), "select FULLPATH from ACTIVITY;"));
    EXPECT_TRUE(m_db.activityDeleteAll());
    EXPECT_EQ(0, countWhere("1"));
}

TEST_F(SyncDBActivity, CountsMatchPathsExactlyAndTheLastDay) {
    // The paths are near misses of each other. "a/b" must count itself and "a/b/c" but not "a/bc",
    // and "a_b" must not reach "axb/y", which it would if "_" worked as a pattern character.
    for (const char* p : {"a/b", "a/b/c", "a/bc", "a_b/x", "axb/y"})
        ASSERT_TRUE(add(entryAt(dateAt(0), 7, p)));
    ASSERT_TRUE(add(entryAt(dateAt(0), 8, "a/b/d")));
    struct Case {
        const char* path;
        int type;
        int expected;
    };
    for (const Case& c : {Case{"a/b", 7, 2}, Case{"a/b/", 7, 1}, Case{"a_b", 7, 1}, Case{"a%", 7, 0},
                          Case{"a/b", 8, 1}, Case{"none", 7, 0}}) {
        // Starting from -1 proves that the call writes the count even when nothing matches, as for
        // "none".
        int count = -1;
        EXPECT_TRUE(m_db.skippedFileCountForPath(c.path, c.type, count));
        EXPECT_EQ(c.expected, count) << c.path << " type " << c.type;
    }

    // One entry lies an hour inside the last day and one an hour outside, which leaves room for
    // the time the test takes. The current entry of type 6 must not be counted, so the result is
    // 2.
    const Poco::DateTime now;
    ASSERT_TRUE(add(entryAt(sortable(now), 5)));
    ASSERT_TRUE(add(entryAt(sortable(now - Poco::Timespan(0, 23, 0, 0, 0)), 5)));
    ASSERT_TRUE(add(entryAt(sortable(now - Poco::Timespan(0, 25, 0, 0, 0)), 5)));
    ASSERT_TRUE(add(entryAt(sortable(now), 6)));
    EXPECT_EQ(2, m_db.activityCollectionCountLastOneDay(5));
}

TEST_F(SyncDBActivity, XmlPagesAreEscapedAndPaged) {
    // Odd numbers become uploads and even ones conflicts, and the number grows with the date, so
    // entry 19 is the newest. Message and path hold characters that have a meaning in XML.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(add(entryAt(dateAt(i), i % 2 ? 2 : 3, "My Files/<" + std::to_string(i) + ">",
                                "it's <b> & \"" + std::to_string(i) + "\"")));

    // Filter -1 covers the conflicts here, giving a total of 20, whereas activityCollectionGet
    // leaves type 3 out for the same number. A count of 0 returns all entries.
    const std::string all = m_db.activityCollectionGetXML(-1, 0, 0);
    EXPECT_EQ(0u, all.find("<activities><meta> <total>20</total></meta><activity><when>"));
    EXPECT_EQ(20, occurrences(all, "<activity>"));
    EXPECT_NE(std::string::npos, all.find("<message>it&apos;s &lt;b&gt; &amp; &quot;19&quot;</message>"));
    EXPECT_NE(std::string::npos, all.find("<path>My Files/&lt;19&gt;</path><who>friend</who>"));
    EXPECT_NE(std::string::npos, all.find("<type>Upload</type>"));
    EXPECT_NE(std::string::npos, all.find("<type>Conflict</type>"));
    EXPECT_EQ(std::string::npos, all.find("<b>"));
    // The closing tag is 13 characters long, so this position means that nothing follows it.
    EXPECT_EQ(all.size() - 13, all.rfind("</activities>"));

    // Five entries from the eleventh newest on; the total counts them all.
    const std::string page = m_db.activityCollectionGetXML(-1, 10, 5);
    EXPECT_NE(std::string::npos, page.find("<total>20</total>"));
    EXPECT_EQ(5, occurrences(page, "<activity>"));
    EXPECT_NE(std::string::npos, page.find("&quot;9&quot;"));
    EXPECT_NE(std::string::npos, page.find("&quot;5&quot;"));
    EXPECT_EQ(std::string::npos, page.find("&quot;10&quot;"));
    EXPECT_EQ(std::string::npos, page.find("&quot;4&quot;"));

    // Ten conflicts are stored, yet filter 3 gives the bare element without even the meta part:
    // type numbers do not work as filters here as they do in activityCollectionGet.
    EXPECT_EQ("<activities></activities>", m_db.activityCollectionGetXML(3, 0, 0));
}

TEST_F(SyncDBActivity, XmlByLevelStopsAtEntriesEightDaysOld) {
    const Poco::DateTime now;
    // 7 days 23 hours and 8 days lie on either side of the cut-off. The hour between them keeps
    // the younger entry inside it while the test runs.
    const std::pair<int, int> ages[] = {{0, 0}, {3, 0}, {7, 23}, {8, 0}, {10, 0}};  // days, hours
    int i = 0;
    for (const auto& age : ages)
        ASSERT_TRUE(add(entryAt(sortable(now - Poco::Timespan(age.first, age.second, 0, 0, 0)), 1,
                                "p", "age" + std::to_string(i++))));
    ASSERT_TRUE(add(entryAt(sortable(now), 1, "p", "level zero", 0)));

    const std::string xml = m_db.activityCollectionGetXMLByLevel(-1, 0, 0);
    // The total counts all six entries, also the two that are too old to be listed. Level -1 does
    // not restrict the level, so the level 0 entry is among the four shown.
    EXPECT_NE(std::string::npos, xml.find("<total>6</total>"));
    EXPECT_EQ(4, occurrences(xml, "<activity>"));
    EXPECT_NE(std::string::npos, xml.find("<elapsed>few seconds ago\n</elapsed><type>1</type><level>2</level>"));
    EXPECT_NE(std::string::npos, xml.find("<elapsed>3 days ago\n</elapsed>"));
    // The elapsed time is rounded down to whole days: 7 days 23 hours reads as 7.
    EXPECT_NE(std::string::npos, xml.find("<elapsed>7 days ago\n</elapsed>"));
    EXPECT_EQ(std::string::npos, xml.find("age3"));
    EXPECT_EQ(std::string::npos, xml.find("age4"));
    EXPECT_EQ(0u, xml.rfind("<activities>", 0));
    EXPECT_EQ(xml.size() - 13, xml.rfind("</activities>"));

    // Level 2 leaves out the level 0 entry, so the total falls to 5. The count of 1 limits the
    // listed entries but not that total.
    const std::string levelTwo = m_db.activityCollectionGetXMLByLevel(2, 0, 1);
    EXPECT_NE(std::string::npos, levelTwo.find("<total>5</total>"));
    EXPECT_EQ(1, occurrences(levelTwo, "<activity>"));
    EXPECT_EQ(std::string::npos, levelTwo.find("level zero"));
}

TEST_F(SyncDBActivity, MissingTableStoresNothing) {
    m_db.raw().ExecuteUpdate("DROP TABLE ACTIVITY;");
    FSActivityPtr entry = entryAt(dateAt(0), 1);
    // A failed insert must leave the item id at 0, because callers can tell from it that the entry
    // has no row.
    EXPECT_FALSE(m_db.activityAdd(entry));
    EXPECT_EQ(0, entry->getItemId());
    // This delete returns true even without the table, unlike activityDeleteAll below. Its result
    // does not tell whether a row was removed.
    EXPECT_TRUE(m_db.deleteConflictEntryForPath("p"));
    FSActivityList list;
    EXPECT_FALSE(m_db.activityCollectionGet(list, -1));
    EXPECT_FALSE(m_db.activityDeleteAll());
}

TEST(FSActivityEntry, ConstructorsSetTheirFields) {
    const FSActivity stored(12, 2, 5, "msg", "path", "2021-03-04 05:06:07", "who");
    EXPECT_EQ("2021-03-04 05:06:07", stored.getDateText());
    EXPECT_EQ(12, stored.getItemId());
    EXPECT_EQ(5, stored.getType());

    // A date text that cannot be parsed becomes the start of the Unix epoch instead of raising an
    // error.
    const FSActivity unreadable(1, 2, 1, "m", "p", "yesterday", "f");
    EXPECT_EQ("1970-01-01 00:00:00", unreadable.getDateText());

    const Poco::DateTime before;
    const FSActivity fresh;
    EXPECT_EQ(0, fresh.getItemId());
    EXPECT_EQ(0, fresh.getType());
    EXPECT_LE((before - Poco::Timespan(1, 0)).timestamp(), fresh.getDate().timestamp());
}

TEST_F(SyncDBActivity, ThreadsSharingTheDatabaseEachGetTheirOwnItemIds) {
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    // The outer vector gets its full size before the threads start, and each thread appends only
    // to its own element. That is why the lists need no lock.
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &ids] {
            for (int i = 0; i < kEach; ++i) {
                const std::string path = "t" + std::to_string(t) + "/" + std::to_string(i);
                FSActivityPtr entry = entryAt(dateAt(i), 1, path);
                if (m_db.activityAdd(entry))
                    ids[t].push_back(entry->getItemId());
                // This write goes through the same database object between the adds. If an add
                // picked up the id of another insert, the path check or the count of distinct ids
                // below would fail.
                m_db.setConfigValue("config", "t" + std::to_string(t), path);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // A set drops duplicates, so 4 * 100 = 400 members prove that no two threads got the same id.
    // 400 rows are also too few to start a trim, which would remove rows this test looks up.
    std::set<int> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(static_cast<std::size_t>(kEach), ids[t].size());
        all.insert(ids[t].begin(), ids[t].end());
        // Each id read back is the row its own thread stored.
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ("t" + std::to_string(t) + "/" + std::to_string(i),
                      scalarText(m_db.raw(), "select FULLPATH from ACTIVITY where ITEMID = " +
                                                 std::to_string(ids[t][i]) + ";"));
        EXPECT_EQ("t" + std::to_string(t) + "/" + std::to_string(kEach - 1),
                  m_db.getConfigValue("config", "t" + std::to_string(t), ""));
    }
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kEach), all.size());
    EXPECT_EQ(kThreads * kEach, countWhere("1"));
}

// Every row as "date|type|message", in the order the rows were written.
std::vector<std::string> rowsInOrder(wxSQLite3Database& db) {
    std::vector<std::string> rows;
    // The item id only sets the order and is not part of the text, so two runs compare equal even
    // if their ids differ.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select DATE, TYPE, MESSAGE from ACTIVITY order by ITEMID;");
    while (rs.NextRow())
        rows.push_back(rs.GetStdString(0) + "|" + std::to_string(rs.GetInt(1, 0)) + "|" + rs.GetStdString(2));
    return rows;
}

// Entries added while a batch is open reach the table together (the held
// ones at the latest when the batch ends, or when something reads the log),
// with the same rows and the same trims as entries added one by one.
TEST_F(SyncDBActivity, ABatchWritesWhatSingleAddsWouldAndTrimsTheSame) {
    const int types[] = {1, 2, 3, 5, 8};
    const int kAdded = 450; // two full batches and 50 entries held at the end
    auto prepare = [&] {
        // bulk bypasses activityAdd, so the second run can trim like the first only if the count
        // kept in memory is taken anew after this delete.
        ASSERT_TRUE(m_db.activityDeleteAll());
        // Three of the five types that follow are trimmable, so 450 adds bring 270. The 11th makes
        // 1990 + 11 = 2001 and trims to 1801, and 200 later a second trim follows. Two trims take
        // 400 of the older bulk rows, so no added entry is lost.
        bulk(1990, 1, [](int i) { return dateAt(i); });
        bulk(5, 3, [](int i) { return dateAt(i); });
    };
    auto entry = [&](int i) { return entryAt(dateAt(3000 + i), types[i % 5], "p", "e" + std::to_string(i)); };

    prepare();
    for (int i = 0; i < kAdded; ++i)
        ASSERT_TRUE(add(entry(i)));
    const std::vector<std::string> oneByOne = rowsInOrder(m_db.raw());

    prepare();
    FSActivityPtr last;
    {
        Orvane::Sync::FSActivityBatch batch(&m_db);
        for (int i = 0; i < kAdded; ++i) {
            last = entry(i);
            ASSERT_TRUE(m_db.activityAdd(last));
        }
        // countWhere queries the raw database and so does not cause the held entries to be
        // written. The last 50 are still missing from the table, and the last entry has no id yet.
        EXPECT_EQ(400, countWhere("MESSAGE LIKE 'e%'"));
        EXPECT_EQ(0, last->getItemId());
        // Reading the log writes what is held first.
        FSActivityList list;
        ASSERT_TRUE(m_db.activityCollectionGet(list, -3));
        EXPECT_EQ(kAdded, countWhere("MESSAGE LIKE 'e%'"));
        EXPECT_GT(last->getItemId(), 0);
    }
    EXPECT_EQ(oneByOne, rowsInOrder(m_db.raw()));
    const int limit = Orvane::Sync::FSSyncDB::ACTIVITY_TRIM_LIMIT;
    EXPECT_LE(countWhere("TYPE NOT IN (3, 5, 6, 7)"), limit);
}

// The count of trimmable entries kept in memory follows deletes: entries
// removed by a delete are not counted towards the next trim.
TEST_F(SyncDBActivity, TheTrimCountFollowsDeletes) {
    bulk(2000, 8, [](int i) { return dateAt(i); });
    // After this add and its trim, 1800 rows of type 8 and this one of type 1 remain.
    ASSERT_TRUE(add(entryAt(dateAt(5000), 1)));
    ASSERT_EQ(1801, countWhere("1"));
    ASSERT_TRUE(m_db.activityDeleteAllErrors(FSActivity::TYPE_SKIPPED_NETWORK));
    ASSERT_EQ(1, countWhere("1"));
    {
        Orvane::Sync::FSActivityBatch batch(&m_db);
        // 1 + 1999 = 2000 stays just within the limit. A count still standing at 1801 from before
        // the delete would start a trim after 200 of these adds.
        for (int i = 0; i < 1999; ++i)
            ASSERT_TRUE(add(entryAt(dateAt(6000 + i), 1)));
    }
    EXPECT_EQ(2000, countWhere("1"));
}

} // namespace
