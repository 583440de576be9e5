#pragma once

// The folder picker of the sources that are not local folders (the Music
// library, the mail stores, the cloud drives). It knows nothing of the source:
// the caller's callbacks list the folders (Common.FolderTree).

#include "Common.FolderTree.h"
#include "qvlFolderTree.Loader.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QTreeWidgetItem>

#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSizeGrip;
class QTimer;
class QTreeWidget;

// One folder of the tree. It keeps the source's own name and its path in its
// data, so a name with blanks or "/" still gives back exactly the path the
// source listed. A folder whose subfolders are not yet listed holds one
// placeholder child (FDummyNode); the first expansion lists them, once. While
// they are listed the placeholder says "Please wait ..."; a listing that
// fails keeps the subfolders it gave and the placeholder says why, and the
// next expansion lists the folder again.
class TFolderTreeViewItem final : public QTreeWidgetItem
{
public:
    static constexpr int NameRole = Qt::UserRole + 1;
    static constexpr int PathRole = Qt::UserRole + 2;

    enum class TListState { lsNoChildren, lsUnlisted, lsLoading, lsListed, lsFailed };

    // A folder under AParent (a root without one).
    TFolderTreeViewItem(TFolderTreeViewItem* AParent, const TFolderTreeNode& ANode);

    QString Name() const;
    QString Path() const;
    TFolderTreeViewItem* ParentNode() const { return FParentNode; }
    QTreeWidgetItem* DummyNode() const { return FDummyNode; }
    TListState ListState() const { return FListState; }

    // Main thread, by the picker. Whether the folder is to be listed when it
    // is expanded (not yet listed, or its listing failed).
    bool NeedsListing() const;
    void SetLoading();
    // Replaces the children by these subfolders (already in order), followed
    // by the placeholder with the failure when the listing stopped short.
    void SetChildren(const TFolderTreeChildren& AChildren, const QList<QIcon>& AIcons);

private:
    TFolderTreeViewItem* FParentNode;
    QTreeWidgetItem* FDummyNode = nullptr;  // owned by this item while it is a child
    TListState FListState = TListState::lsNoChildren;
};

// The icons of an image set, by index; none for isNone.
QList<QIcon> FolderTreeImages(TTreeImageSet AImageSet);

class TfmFolderTree final : public QDialog
{
    Q_OBJECT

public:
    // Shows the picker modally: the chosen folder's path, or the empty text
    // when the user cancels.
    static QString SelectFolder(const QString& Prompt, const TFolderTreeSource& Source, TTreeImageSet ImageSet);
    static QString SelectFolder(const QString& Prompt, TGetRoots GetRoots, THasChildren HasChildren,
                                TGetChildren GetChildren, TGetImageIdx GetImageIdx, TTreeImageSet ImageSet);

    TfmFolderTree(const QString& Prompt, const TFolderTreeSource& Source, TTreeImageSet ImageSet,
                  QWidget* Parent = nullptr);
    ~TfmFolderTree() override;

    // Starts listing the roots (when the source lists any).
    void Start();
    // The path of the folder last selected.
    QString SelectedPath() const { return FSelectedPath; }
    // The root folders, in order, once listed.
    const std::vector<TFolderTreeViewItem*>& RootNodes() const { return FRootNodes; }
    // Whether the roots are still being listed.
    bool Waiting() const;
    // Why the roots could not be listed; empty when they were.
    QString RootsError() const { return FRootsError; }

    QLineEdit* edPath = nullptr;
    QTreeWidget* FolderTreeView = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* AniIndicator = nullptr;
    QLabel* lbWait = nullptr;
    QSizeGrip* SizeGrip = nullptr;
    QTimer* ControlTimer = nullptr;

private:
    void BuildForm();
    void ListingArrived(TFolderTreeListing&& AListing);
    void RootsReady(const TFolderTreeListing& AListing);
    void ItemExpanded(QTreeWidgetItem* AItem);
    void SelectionChanged();
    void UpdateOk();
    void EndWait(const QString& AError = {});
    void UpdateCursor();

    QList<QIcon> FIcons;
    std::unique_ptr<TFolderTreeLoader> FLoader;
    std::uint64_t FRootsRequest = 0;
    // Folders whose subfolders are being listed, by request.
    QHash<std::uint64_t, TFolderTreeViewItem*> FPending;
    std::vector<TFolderTreeViewItem*> FRootNodes;
    QString FSelectedPath;
    QString FRootsError;
    bool FListedOnExpand = true;  // false while the window opens the first root as listed
};
