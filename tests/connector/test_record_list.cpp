/*
 * Checks the record types on their own: sharing between copies, reading absent keys, and use from
 * several threads. Copying a RecordList copies pointers, so a write through one copy shows in the
 * other. The threaded test builds on that: each thread holds its own list, yet all of them work on
 * one settings record.
 */
#include "RecordList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RecordList, CopiesShareRecordsAndAbsentKeysReadEmpty) {
    RecordList settings{Cirvault::makeRecord({{"url", "http://a"}})};
    RecordList copy = settings;
    (*copy[0])["url"] = "http://b";
    EXPECT_EQ("http://b", settings[0]->get("url"));
    EXPECT_EQ("", settings[0]->get("missing"));
    EXPECT_FALSE(settings[0]->has("missing")); // reading does not add the key
    EXPECT_EQ("fallback", settings[0]->get("missing", "fallback"));
    EXPECT_EQ(0u, settings[0]->count("missing"));
    EXPECT_EQ(1u, settings[0]->count("url"));
}

TEST(RecordList, MapLikeAccessReadsWritesAndCompares) {
    RecordMap record;
    record["b"] = "2";
    record["a"] = std::string("1");
    const std::string a = record["a"];
    EXPECT_EQ("1", a);
    EXPECT_TRUE(record["b"] == "2");
    EXPECT_TRUE(record["c"] != "x");
    EXPECT_TRUE(record["c"].empty());
    // Keys iterate in byte order.
    auto snapshot = record.snapshot();
    // Still two keys: comparing record["c"] above did not insert it, unlike operator[] of
    // std::map.
    ASSERT_EQ(2u, snapshot.size());
    EXPECT_EQ("a", snapshot.begin()->first);
    EXPECT_TRUE(record.erase("a"));
    EXPECT_FALSE(record.erase("a"));
}

TEST(RecordList, FieldOfMissingRecordIsEmpty) {
    RecordList list{Cirvault::makeRecord({{"result", "1"}})};
    EXPECT_EQ("1", Cirvault::recordField(list, 0, "result"));
    // An index past the end and a null record both read as empty, so callers need no check of
    // their own.
    EXPECT_EQ("", Cirvault::recordField(list, 1, "result"));
    EXPECT_EQ("", Cirvault::recordField(RecordList{nullptr}, 0, "result"));
}

// The settings record is written by the application while connectors and
// workers read it: readers must always see whole values, never a map in the
// middle of a change.
TEST(RecordList, ConcurrentReadersAndWritersOfTheSharedSettingsRecord) {
    RecordList settings{Cirvault::makeRecord({{"url", "http://server-0"}})};
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            RecordList mine = settings;
            for (int i = 0; i < 20000; ++i) {
                // i % 10 keeps the number to one digit, so each whole value has 14 + 1 = 15
                // characters, which the readers check.
                mine[0]->set("url", "http://server-" + std::to_string(i % 10));
                mine[0]->set("key" + std::to_string(w) + "-" + std::to_string(i % 50), "v");
                if (i % 7 == 0)
                    mine[0]->erase("key" + std::to_string(w) + "-" + std::to_string((i + 3) % 50));
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            RecordList mine = settings;
            while (!stop) {
                const std::string url = (*mine[0])["url"];
                if (url.compare(0, 14, "http://server-") != 0 || url.size() != 15)
                    ++badReads;
                for (const auto& kv : mine[0]->snapshot()) {
                    if (kv.first != "url" && kv.second != "v")
                        ++badReads;
                }
            }
        });
    }
    // The writers were started first and hold places 0 and 1. They must finish before stop is set,
    // so that readers run during all the writing.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(0, badReads.load());
}

} // namespace
