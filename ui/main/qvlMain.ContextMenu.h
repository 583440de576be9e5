#pragma once

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QWidget;
class TResultActions;
class TResultSelection;
class TScanEngine;

// The results grid's popup menu: open, open with, open location, properties
// and the Trash through the current scanner, and the removals from the
// results. Every command acts on the engine's current item, taken from the
// grid's selected row just before it runs.
class TResultsContextMenu final : public QObject
{
    Q_OBJECT

public:
    TResultsContextMenu(TScanEngine& AEngine, TResultSelection& ASelection, TResultActions& AActions,
                        std::function<int()> ASelectedRow, QWidget* AParent);

    QMenu* Menu() const { return pmResultsList; }
    // Translates the captions, then shows and enables each item for the
    // scanner's features, the result and the focused row.
    void pmResultsListPopup();

    // What a double click on a cell does outside a tree group's first row:
    // a file name opens the file, a path opens its location.
    void DoubleClickCell(bool AFileName, bool APath);

    QMenu* pmResultsList = nullptr;
    QAction* miResultsFileProperties = nullptr;
    QAction* miResultsOpen = nullptr;
    QAction* miResultsOpenWith = nullptr;
    QAction* miResultsOpenFolder = nullptr;
    QAction* miResultsOpenRecycleBin = nullptr;
    QAction* miResultsDivider = nullptr;
    QAction* miResultsRemoveThisFolder = nullptr;
    QAction* miResultsRemoveThisFolderAndSubfolders = nullptr;
    QAction* miResultsRemoveThisFileType = nullptr;
    QAction* miResultsRemoveResolved = nullptr;
    QAction* miResultsClear = nullptr;

signals:
    // A removal changed the results.
    void ResultsChanged();

private:
    QAction* AddItem(const char* AName, const char* ACaption, std::function<void()> AClick);
    void GetFocusedItem();

    TScanEngine& FEngine;
    TResultSelection& FSelection;
    TResultActions& FActions;
    std::function<int()> FSelectedRow;
};
