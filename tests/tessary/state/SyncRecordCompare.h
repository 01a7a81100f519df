// Field-by-field comparison of sync records for tests: names every field
// that differs; and the names a record's place is made from.
#pragma once

#include "FSSyncRecord.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace testrec {

// The names the application core passes in to place server records: the
// profile, the network and team folder names and the team account.
const std::string PROFILE = "user7";
const std::string NETWORK = "Network Folders";
const std::string TEAM = "Team Folders";
const std::string ACCOUNT = "tfacct";

inline ::testing::AssertionResult sameRecord(const Orvane::Sync::FSSyncRecord& a,
                                             const Orvane::Sync::FSSyncRecord& b) {
    std::ostringstream diff;
    auto check = [&diff](const char* name, const auto& x, const auto& y) {
        if (!(x == y))
            diff << "\n  " << name << ": " << x << " != " << y;
    };
    check("id", a.getId().toString(), b.getId().toString());
    check("updateVersion", a.getUpdateVersion(), b.getUpdateVersion());
    check("updatePeer", a.getUpdatePeer(), b.getUpdatePeer());
    check("createVersion", a.getCreateVersion(), b.getCreateVersion());
    check("createPeer", a.getCreatePeer(), b.getCreatePeer());
    check("deleted", a.getDeleted(), b.getDeleted());
    check("renamed", a.getRenamed(), b.getRenamed());
    check("renamedStr", a.getRenamedStr(), b.getRenamedStr());
    check("deferredDelete", a.getDeferredDelete(), b.getDeferredDelete());
    check("type", a.getType(), b.getType());
    check("name", a.getName(), b.getName());
    check("parent", a.getParent(), b.getParent());
    check("fullPath", a.getFullPath(), b.getFullPath());
    check("size", a.getSize(), b.getSize());
    check("modified", a.getModified(), b.getModified());
    check("attribs", a.getAttribs(), b.getAttribs());
    check("flags", a.getFlags(), b.getFlags());
    check("friendlyName", a.getFriendlyName(), b.getFriendlyName());
    check("syncFolderPath", a.getSyncFolderPath(), b.getSyncFolderPath());
    check("localParent", a.getLocalParent(), b.getLocalParent());
    check("localFullPath", a.getLocalFullPath(), b.getLocalFullPath());
    check("fileCRC", a.getFileCRC(), b.getFileCRC());
    check("fileModTime", a.getFileModTime(), b.getFileModTime());
    check("fileID", a.getFileID(), b.getFileID());
    if (diff.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "records differ:" << diff.str();
}

// A record with every field set to a distinct, non-default value.
inline Orvane::Sync::FSSyncRecord fullySetRecord() {
    Orvane::DataSync::DataSyncRecord base(Poco::UUID("6f1c1a3e-8f0a-4c3b-9a55-0d5c0f3b2a11"),
                                          1234567890123LL, "server-peer", 42, "creator-peer", 1,
                                          1, "old name.txt", 1);
    return Orvane::Sync::FSSyncRecord(
        base, 1, "Résumé 日本.txt", "/user7/docs", "/user7/docs/Résumé 日本.txt",
        5000000000LL, 138341271670000000LL, "x", "READONLY", "Résumé (friendly)", "/user7",
        "My Files/docs", "My Files/docs/Résumé 日本.txt", "3735928559", "2021-03-04 05:06:07",
        "918273");
}

} // namespace testrec
