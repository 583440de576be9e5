#pragma once

// The tree of the file-action tests: a group of two equal files and a third
// one, the hashing's proof faked, and what the tests of an action and its
// undo share.

#include "LocalScannerTestSupport.h"
#include "HostedScanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace local_test {

using korvane::test::ReadFile;
using korvane::test::WriteFile;

// A group of two equal files and a third file, in a tree of their own: dup
// (checked, the one acted on), orig (the original a link points to), other.
class TLocalActionsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog();
        WriteFile(FRoot + "/b/orig.txt", "same content");
        WriteFile(FRoot + "/a/dup.txt", "same content");
        WriteFile(FRoot + "/c/other.bin", "other");
        FOrig = Add(FRoot + "/b/orig.txt");
        FDup = Add(FRoot + "/a/dup.txt");
        FDup->SetIsVisible(true);
        FOrig->SetIsVisible(true);
        FDup->SetIsChecked(true);
        Hosted(FScanner);
        // The hashing's proof, faked: the file at the path holds what the
        // item held when it was scanned.
        FScanner.SetContentEqualityProof([this](const TFileInfo& AItem, const QString& APath) {
            return FScanned.count(AItem.FullName()) && ReadFile(APath) == FScanned.at(AItem.FullName());
        });
    }

    TLocalFile* Add(const QString& APath)
    {
        FItems.push_back(MakeItem(APath));
        TLocalFile* item = FItems.back().get();
        FScanned[APath] = ReadFile(APath);
        FGroup.Add(item);
        item->SetIndexInList(static_cast<int>(FItems.size()));
        return item;
    }

    QString TrashFiles() const { return qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files"; }

    TGroup FGroup;  // outlives the items, which leave it when freed
    std::vector<std::unique_ptr<TLocalFile>> FItems;
    std::map<QString, QByteArray> FScanned;
    TTestScanner FScanner;
    QString FRoot = MakeTree();
    QString FElsewhere = MakeTree("dest");
    TLocalFile* FOrig = nullptr;
    TLocalFile* FDup = nullptr;
};

struct TActionCase
{
    const char* Name;
    std::function<bool(TScannerLocal&, TLocalFile&, const TLocalFolder&)> Act;
    std::function<bool(TScannerLocal&, TLocalFile&)> Undo;
};

// Each action on a file with its undo.
inline std::vector<TActionCase> EveryAction()
{
    return {
        {"trash", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, false); },
         [](auto& s, auto& f) { return s.UnDeleteFile(f, false); }},
        {"delete for good", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, true); },
         [](auto& s, auto& f) { return s.UnDeleteFile(f, true); }},
        {"move", [](auto& s, auto& f, auto& d) { return s.MoveFile(f, &d, false); },
         [](auto& s, auto& f) { return s.PutBack(f); }},
        {"move keeping the folders", [](auto& s, auto& f, auto& d) { return s.MoveFile(f, &d, true); },
         [](auto& s, auto& f) { return s.PutBack(f); }},
        {"rename", [](auto& s, auto& f, auto&) { return s.Rename(f, "renamed.txt"); },
         [](auto& s, auto& f) { return s.RestoreName(f); }},
        {"symbolic link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltSymLink); },
         [](auto& s, auto& f) { return s.Unlink(f, ltSymLink); }},
        {"hard link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltHardLink); },
         [](auto& s, auto& f) { return s.Unlink(f, ltHardLink); }},
    };
}

// Puts a new file in the place of APath, as another program would.
inline void SwapIn(const QString& APath, const QByteArray& AContent)
{
    WriteFile(APath + ".swap", AContent);
    ASSERT_EQ(::rename(QFile::encodeName(APath + ".swap").constData(), QFile::encodeName(APath).constData()), 0);
}

// Our own temporary names, left behind in AFolder.
inline QStringList Leftovers(const QString& AFolder)
{
    return QDir(AFolder).entryList({".korvane-*", "*.slt", "*.tmp"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}
} // namespace local_test
