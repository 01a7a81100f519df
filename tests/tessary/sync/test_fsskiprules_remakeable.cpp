// The names a folder deleted on the server may lose without a look at the
// sync database (what the engine or the system makes again), against the
// names the scan uploads, as one table: a name that is not in it may be the
// user's only copy of something.
#include "FSSkipRules.h"

#include "RecordList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Orvane::Sync;

namespace {

struct RemakeableCase {
    const char* name;
    const char* allowed; // "allowedfilelist"
    bool remakeable;     // may go with a folder deleted on the server
    bool uploaded;       // a new file of this name goes up
};

std::set<std::string> allowedOf(const std::string& text) {
    RecordList settings{Cirvault::makeRecord()};
    if (!text.empty())
        settings[0]->set("allowedfilelist", text);
    return FSSkipRules::allowedFileListOf(settings);
}

TEST(RemakeableFileNames, OnlyPartialDownloadsAndSystemCachesByWholeName) {
    const RemakeableCase cases[] = {
        // The engine's own partial downloads.
        {"report.docx.tmp.part", "", true, false},
        {"a.tmp.part", "*.*", true, false},
        // The system's caches, as whole names, unless the settings sync them.
        {"Thumbs.db", "", true, false},
        {"desktop.ini", "", true, false},
        {"Desktop.ini", "", true, false},
        {".DS_Store", "", true, false},
        {".DS_Store", "*.*", true, false},
        {"sync.ico", "", true, false},
        {"Thumbs.db", "db", false, true},
        {"desktop.ini", "ini", false, true},
        {"Desktop.ini", "lnk|ini", false, true},
        // Names that merely hold one of them are someone's files.
        {"async.ico", "", false, true},
        {"sync.ico.bak", "", false, true},
        {"old Thumbs.db", "", false, false},
        {"my desktop.ini", "", false, false},
        {"x.tmp.part.txt", "", false, false},
        {".tmp.part", "", false, false},
        // Never synced, never made again: kept, whatever the scan does.
        {"keep.tmp", "", false, false},
        {"plan.tmp.txt", "", false, false},
        {"data.tmp.csv", "", false, false},
        {"fresh.tmpl", "", false, true},
        {"mini.db", "", false, false},
        {"userprofile.db", "", false, false},
        {"rootlist.xml", "", false, false},
        {"notes.lnk.txt", "", false, false},
        {"shortcut.lnk", "", false, false},
        {"shortcut.lnk", "lnk", false, true},
        {"My(Conflict_note).txt", "", false, false},
        {"a(Conflict_2024-01-02 03-04-05).txt", "", false, false},
        {"a(Conflict_Read-Only_2024-01-02 03-04-05).txt", "", false, false},
        {"~draft.txt", "", false, false},
        {".env", "", false, false},
        {".env", "*.*", false, true},
        {"thumbs.db", "", false, false},
        {"plain.txt", "", false, true},
    };
    for (const RemakeableCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " allowed \"" + c.allowed + "\"");
        const std::set<std::string> allowed = allowedOf(c.allowed);
        EXPECT_EQ(c.remakeable, FSSkipRules::remakeableFileName(c.name, allowed));
        RecordList settings{Cirvault::makeRecord()};
        settings[0]->set("allowedfilelist", c.allowed);
        const FSSkipRules rules(settings, FSSyncDBPtr());
        EXPECT_EQ(c.uploaded, rules.uploadsName(c.name, false));
        // What the system makes again is never what the scan sends.
        if (c.remakeable) {
            EXPECT_FALSE(c.uploaded);
        }
    }
}

// The settings the scan reads decide what it sends: skipped extensions,
// names the server refuses, "skipregex", names holding ".." when
// "disabledotdot" is set; folders the walk rejects or does not enter.
TEST(RemakeableFileNames, WhatTheScanSendsFollowsItsSettings) {
    RecordList settings{Cirvault::makeRecord()};
    settings[0]->set("uploadrestrictions", "EXE|bat");
    settings[0]->set("uploadrestrictionsfilename", "secret.txt");
    settings[0]->set("skipregex", "^build$");
    settings[0]->set("disabledotdot", "1");
    const FSSkipRules rules(settings, FSSyncDBPtr());
    EXPECT_FALSE(rules.uploadsName("setup.exe", false));
    EXPECT_FALSE(rules.uploadsName("Run.BAT", false));
    EXPECT_TRUE(rules.uploadsName("run.bat.txt", false));
    EXPECT_FALSE(rules.uploadsName("secret.txt", false));
    EXPECT_TRUE(rules.uploadsName("Secret.txt", false));
    EXPECT_FALSE(rules.uploadsName("build", false));
    EXPECT_FALSE(rules.uploadsName("build", true));
    EXPECT_FALSE(rules.uploadsName("a..b.txt", false));
    EXPECT_FALSE(rules.uploadsName("~tilde", true));
    EXPECT_FALSE(rules.uploadsName(".git", true));
    EXPECT_FALSE(rules.uploadsName("trailing blank.txt ", false));
    EXPECT_TRUE(rules.uploadsName("docs", true));
    EXPECT_TRUE(rules.uploadsName("keep.tmp.d", true));
    // A skipped extension is never made again either.
    EXPECT_FALSE(FSSkipRules::remakeableFileName("setup.exe", rules.allowedFileList()));

    RecordList everything{Cirvault::makeRecord()};
    everything[0]->set("allowedfilelist", "*.*");
    const FSSkipRules all(everything, FSSyncDBPtr());
    EXPECT_TRUE(all.uploadsName(".git", true));
    EXPECT_TRUE(all.uploadsName(".env", false));
    EXPECT_FALSE(all.uploadsName("~tilde", true));
}

} // namespace
