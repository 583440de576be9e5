#pragma once

// An engine over an in-memory tree for the window's result views, selection
// and action tests: a scanner with chosen features whose folders exist when
// the real folder does, and helpers that answer modal dialogs.

#include "../../scan/ScanEngineFakes.h"
#include "ModalAnswers.h"
#include "uAppDialog.h"
#include "uAppForms.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QDir>

#include "QtTestPrinters.h"

#include <functional>
#include <ostream>
#include <memory>
#include <typeinfo>

namespace views_test {

using namespace std::chrono_literals;
using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

class TDirFolder final : public TFolder
{
public:
    using TFolder::TFolder;
    bool Exists() const override { return !FName.isEmpty() && QDir(FName).exists(); }
    QString DisplayName() const override { return FName; }
};

class TUiTreeScanner final : public engine_test::TTreeScanner
{
public:
    using TTreeScanner::TTreeScanner;

    QString PickedFolder;   // what the scanner's own picker answers; empty: cancelled
    int SelectFolderCalls = 0;
    // The proof, made on the main thread, of whether an item has an
    // identical copy; unset: it has.
    std::function<TIdenticalCopyProof(const TFileInfo&)> IdenticalCopy;
    // The link of an earlier action that leads to an item; unset: none.
    std::function<QString(const TFileInfo&)> LinkTo;

    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        return std::make_unique<TDirFolder>(AName);
    }
    std::unique_ptr<TFolder> SelectFolder() override
    {
        ++SelectFolderCalls;
        return PickedFolder.isEmpty() ? nullptr : std::make_unique<TDirFolder>(PickedFolder);
    }
    QString OwnLinkTo(const TFileInfo& AFile) override { return LinkTo ? LinkTo(AFile) : QString(); }
    TIdenticalCopyProof IdenticalCopyProof(const TFileInfo& AFile) override
    {
        return IdenticalCopy ? IdenticalCopy(AFile) : TTreeScanner::IdenticalCopyProof(AFile);
    }
};

// An engine without pauses and one tree scanner for cmSHA256.
struct TUiEngine
{
    explicit TUiEngine(TScannerFeatures AFeatures = {sfLocalFS, sfFileMask, sfUndo, sfTrash, sfDelete, sfMove,
                                                     sfRename, sfSymLink, sfHardLink})
        : Engine(0ms)
    {
        // The user's options as the window gives them.
        Engine.SetUserOptions(SettingsUserOptions(AppSettings()));
        Engine.Registry().AddScanner(cmSHA256, [this, AFeatures] { return std::make_unique<TUiTreeScanner>(Engine, AFeatures); });
        Engine.SetScanMode(cmSHA256);
        Scanner = static_cast<TUiTreeScanner*>(Engine.CurrentScanner());
    }

    // Files of equal size are duplicates: a scan over the tree.
    void Scan()
    {
        TScanConfig config;
        config.IncludeMasks = QStringLiteral("*.*");
        Engine.InitializeScan(config);
        Engine.Progress().SetStatus(ssScanFolders);
        for (const auto& [folder, files] : Scanner->Tree)
            Scanner->Feed(folder);
        Engine.FilterByUUID();
        Engine.FilterBySize();
        std::vector<TFileInfo*> items;
        for (const auto& item : Engine.AllFiles())
            items.push_back(item.get());
        Engine.Progress().SetStatus(ssComparing);
        Engine.AssignGroups(TSimilarFilesGrouper::BuildGroups(items, *Scanner, *Scanner, &Engine.Progress()));
        Engine.Progress().SetStatus(ssFinishing);
        Engine.DeleteUnusableItems();
        Engine.FinishGroups();
        Engine.Results().ResetSortState(atGroup, soAsc, vmTable);
        Engine.Results().SetFilterCategory(CategoryAll);
        Engine.Results().UpdateFilter(true);
        Engine.Progress().SetStatus(ssFinished);
    }

    TFileInfo* Row(int ARow) const { return Engine.Results().Files().at(static_cast<size_t>(ARow)); }
    QStringList CheckedNames() const
    {
        QStringList names;
        for (const TFileInfo* item : Engine.Results().Files())
            if (item->IsChecked())
                names << item->FullName();
        return names;
    }

    TScanEngine Engine;
    TUiTreeScanner* Scanner = nullptr;
};

// Answers every modal dialog with OnDialog; message boxes met on the way go
// to OnMessage (by default: first button), and are recorded. Without an
// OnDialog, any other dialog fails the test, named.
struct TDialogScript
{
    std::function<void(QDialog&)> OnDialog;
    std::function<void(TAppDialog&)> OnMessage = [](TAppDialog& d) { d.Button(1)->click(); };
    QStringList Messages;   // header + "|" + body of each message box
    int Dialogs = 0;

    TModalAnswerer Answerer()
    {
        return [this](QDialog& d) {
            if (auto* message = qobject_cast<TAppDialog*>(&d)) {
                Messages << message->HeaderLabel()->text() + QLatin1Char('|') + message->BodyLabel()->text();
                OnMessage(*message);
                return;
            }
            ++Dialogs;
            if (OnDialog)
                OnDialog(d);
            else
                korvane::test::FailUnexpectedDialog(d, "no dialog but message boxes",
                                                    std::source_location::current());
        };
    }
};

} // namespace views_test
