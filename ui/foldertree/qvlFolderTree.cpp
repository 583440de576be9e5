/*
 * Shows a folder tree that is filled on demand and answers the path of the folder picked. Start
 * asks the loader for the roots; each answer comes back on the main thread to ListingArrived,
 * which hands roots to RootsReady and subfolders to the item that FPending keeps under the
 * request's number. Expanding an unlisted folder puts a placeholder in it and posts the next
 * request. The selected item's path goes to edPath, and the text there decides whether OK is
 * enabled.
 */
#include "qvlFolderTree.h"

#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppException.h"
#include "uAppForms.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QIcon TreeIcon(const char* AName)
{
    return QIcon(QStringLiteral(":/korvane/images/%1.svg").arg(QLatin1String(AName)));
}

// An index outside the list leaves the item without an icon, which is also how isNone, with its
// empty list, gives a tree without icons.
void SetIcon(QTreeWidgetItem& AItem, const QList<QIcon>& AIcons, int AIndex)
{
    if (AIndex >= 0 && AIndex < AIcons.size())
        AItem.setIcon(0, AIcons.at(AIndex));
}

} // namespace

// ---- Items -------------------------------------------------------------------

TFolderTreeViewItem::TFolderTreeViewItem(TFolderTreeViewItem* AParent, const TFolderTreeNode& ANode)
    : QTreeWidgetItem(AParent, QStringList{QLatin1Char(' ') + ANode.Name}), FParentNode(AParent)
{
    // The item's text has a blank put before the name, so the true name and path are kept in roles
    // of their own and never read back from the text.
    setData(0, NameRole, ANode.Name);
    setData(0, PathRole, ANode.Path);
    if (ANode.HasChildren) {
        // The placeholder child gives the folder its expand arrow; without a child the view would
        // draw none, and the user couldn't trigger the listing.
        FDummyNode = new QTreeWidgetItem(this);
        // Enabled but not selectable, so a placeholder can't be picked as a folder.
        FDummyNode->setFlags(Qt::ItemIsEnabled);
        FListState = TListState::lsUnlisted;
    }
}

QString TFolderTreeViewItem::Name() const
{
    return data(0, NameRole).toString();
}

QString TFolderTreeViewItem::Path() const
{
    return data(0, PathRole).toString();
}

// A failed folder counts as unlisted, so expanding it again retries. One that is loading or listed
// isn't asked for again.
bool TFolderTreeViewItem::NeedsListing() const
{
    return FListState == TListState::lsUnlisted || FListState == TListState::lsFailed;
}

// Leaves the placeholder as the only child. After a failure that placeholder is the item with the
// error text, so its text and tooltip are both overwritten.
void TFolderTreeViewItem::SetLoading()
{
    // A listing that failed goes as a whole: the folder is listed afresh.
    for (QTreeWidgetItem* child : takeChildren())
        if (child != FDummyNode)
            delete child;
    if (FDummyNode == nullptr) {
        FDummyNode = new QTreeWidgetItem;
        FDummyNode->setFlags(Qt::ItemIsEnabled);
    }
    addChild(FDummyNode);
    FDummyNode->setText(0, Translate(QStringLiteral("Please wait ...")));
    FDummyNode->setToolTip(0, QString());
    FListState = TListState::lsLoading;
}

// Replaces whatever the folder held with the answer. Names listed before a failure are kept, and
// the error goes below them as the last child.
void TFolderTreeViewItem::SetChildren(const TFolderTreeChildren& AChildren, const QList<QIcon>& AIcons)
{
    for (QTreeWidgetItem* child : takeChildren())
        delete child;
    // The placeholder was among the children just deleted, so the pointer must not outlive it.
    FDummyNode = nullptr;
    for (const TFolderTreeNode& node : AChildren.Nodes)
        SetIcon(*new TFolderTreeViewItem(this, node), AIcons, node.ImageIndex);
    if (AChildren.Error.isEmpty()) {
        FListState = TListState::lsListed;
        return;
    }
    // Never an empty folder for a failure: the placeholder says why.
    FDummyNode = new QTreeWidgetItem(this, QStringList{AChildren.Error});
    FDummyNode->setFlags(Qt::ItemIsEnabled);
    FDummyNode->setToolTip(0, AChildren.Error);
    FListState = TListState::lsFailed;
}

// Positions matter, as ImageIndex points into these lists: 0 is the icon RootsReady gives to
// roots, 1 the node's default. An index of 2 finds an icon only in the Google Drive and Dropbox
// sets.
QList<QIcon> FolderTreeImages(TTreeImageSet AImageSet)
{
    switch (AImageSet) {
    case isOutlook: return {TreeIcon("TreeMail"), TreeIcon("TreeFolder")};
    case isGoogleDrive:
    case isDropbox: return {TreeIcon("TreeCloud"), TreeIcon("TreeFolder"), TreeIcon("TreeFolderShared")};
    case isITunes: return {TreeIcon("TreeMusic"), TreeIcon("TreeAlbum")};
    case isOneDrive: return {TreeIcon("TreeCloud"), TreeIcon("TreeFolder")};
    case isNone: break;
    }
    return {};
}

// ---- The window --------------------------------------------------------------

QString TfmFolderTree::SelectFolder(const QString& Prompt, const TFolderTreeSource& Source, TTreeImageSet ImageSet)
{
    TfmFolderTree form(Prompt, Source, ImageSet);
    // Asked before the modal loop starts, so the worker can already be listing while the window
    // comes up.
    form.Start();
    return ExecModal(form) == mrOk ? form.SelectedPath() : QString();
}

QString TfmFolderTree::SelectFolder(const QString& Prompt, TGetRoots GetRoots, THasChildren HasChildren,
                                    TGetChildren GetChildren, TGetImageIdx GetImageIdx, TTreeImageSet ImageSet)
{
    // Leaves the source's Connect unset, so the loader goes straight to listing the roots.
    return SelectFolder(Prompt,
                        TFolderTreeSource{std::move(GetRoots), std::move(HasChildren), std::move(GetChildren),
                                          std::move(GetImageIdx)},
                        ImageSet);
}

TfmFolderTree::TfmFolderTree(const QString& Prompt, const TFolderTreeSource& Source, TTreeImageSet ImageSet,
                             QWidget* Parent)
    : QDialog(Parent ? Parent : ApplicationMainForm()), FIcons(FolderTreeImages(ImageSet))
{
    setObjectName(QStringLiteral("fmFolderTree"));
    setModal(true);
    setWindowTitle(Translate(Prompt));
    const bool dark = UseDarkStyleBook();
    ApplyAppAppearance(this, dark);
    setStyleSheet(TAppStyles::StyleBook(dark));
    // Comes before the loader and EndWait, since both lead to code that uses the widgets.
    BuildForm();
    if (Source.GetRoots)
        FLoader = std::make_unique<TFolderTreeLoader>(Source, [this](TFolderTreeListing&& AListing) {
            CatchAppExceptions(this, [&] { ListingArrived(std::move(AListing)); });
        });
    else
        EndWait();  // nothing to wait for: no roots will come

    resize(640, 480);
    // Follows resize, because the offset is taken from the final size: 640 by 480 moves the corner
    // 320 left and 240 up from the main window's centre.
    if (const QWidget* mainForm = ApplicationMainForm(); mainForm && mainForm != this)
        move(mainForm->frameGeometry().center() - QPoint(width() / 2, height() / 2));
}

TfmFolderTree::~TfmFolderTree()
{
    // First: no answer of the worker may reach a window being taken apart.
    FLoader.reset();
}

void TfmFolderTree::BuildForm()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 4);
    column->setSpacing(8);

    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    // Only a selection writes here, which lets UpdateOk take a non-empty text as proof that a
    // folder is chosen.
    edPath->setReadOnly(true);
    column->addWidget(edPath);

    FolderTreeView = new QTreeWidget(this);
    FolderTreeView->setObjectName(QStringLiteral("FolderTreeView"));
    FolderTreeView->setHeaderHidden(true);
    FolderTreeView->setColumnCount(1);
    FolderTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    FolderTreeView->setExpandsOnDoubleClick(true);
    FolderTreeView->setIconSize(QSize(16, 16));
    column->addWidget(FolderTreeView, 1);

    auto* bottom = new QHBoxLayout;
    AniIndicator = new QProgressBar(this);
    AniIndicator->setObjectName(QStringLiteral("AniIndicator"));
    AniIndicator->setRange(0, 0);  // busy: no end known
    AniIndicator->setTextVisible(false);
    AniIndicator->setFixedSize(80, 12);
    lbWait = new QLabel(Translate(QStringLiteral("Please wait ...")), this);
    lbWait->setObjectName(QStringLiteral("lbWait"));
    lbWait->setTextFormat(Qt::PlainText);  // a failure's text comes from a server
    lbWait->setWordWrap(true);
    bottom->addWidget(AniIndicator);
    bottom->addWidget(lbWait, 1);
    btnOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    btnCancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* button : {btnOk, btnCancel}) {
        button->setMinimumWidth(88);
        bottom->addWidget(button);
    }
    SizeGrip = new QSizeGrip(this);
    SizeGrip->setObjectName(QStringLiteral("SizeGrip"));
    bottom->addWidget(SizeGrip, 0, Qt::AlignBottom | Qt::AlignRight);
    column->addLayout(bottom);

    ControlTimer = new QTimer(this);
    ControlTimer->setObjectName(QStringLiteral("ControlTimer"));
    ControlTimer->setInterval(250);

    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(FolderTreeView, &QTreeWidget::itemSelectionChanged, this,
            [this] { CatchAppExceptions(this, [this] { SelectionChanged(); }); });
    connect(FolderTreeView, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* AItem) { CatchAppExceptions(this, [&] { ItemExpanded(AItem); }); });
    // Rechecks OK four times a second, besides the direct calls after a selection or a listing.
    connect(ControlTimer, &QTimer::timeout, this, [this] { UpdateOk(); });
    ControlTimer->start();
}

// Request numbers start at 1, so 0 means that the roots haven't been asked for; a second call does
// nothing.
void TfmFolderTree::Start()
{
    if (FLoader && FRootsRequest == 0)
        FRootsRequest = FLoader->ListRoots();
}

bool TfmFolderTree::Waiting() const
{
    // The indicator's own hidden flag serves as the state. isVisibleTo looks at it relative to the
    // dialog, so the answer also holds before the dialog is shown, when isVisible would be false.
    return AniIndicator->isVisibleTo(const_cast<TfmFolderTree*>(this));
}

void TfmFolderTree::ListingArrived(TFolderTreeListing&& AListing)
{
    if (AListing.Roots) {
        if (AListing.Request == FRootsRequest)
            RootsReady(AListing);
        return;
    }
    // Takes the entry out as it looks it up; a number that isn't pending gives null and the answer
    // is dropped.
    TFolderTreeViewItem* item = FPending.take(AListing.Request);
    if (!item)
        return;
    // Holds back repainting while the children are swapped, so a long listing appears in one go.
    FolderTreeView->setUpdatesEnabled(false);
    item->SetChildren(TFolderTreeChildren{std::move(AListing.Nodes), std::move(AListing.Error)}, FIcons);
    FolderTreeView->setUpdatesEnabled(true);
    UpdateCursor();
    UpdateOk();
}

void TfmFolderTree::RootsReady(const TFolderTreeListing& AListing)
{
    // The source could not be readied (a sign-in that failed or was
    // cancelled): there is nothing to choose from.
    if (!AListing.Connected) {
        EndWait();
        // Closes the dialog as if cancelled, so SelectFolder answers an empty path.
        done(mrCancel);
        return;
    }
    FolderTreeView->setUpdatesEnabled(false);
    for (const TFolderTreeNode& node : AListing.Nodes) {
        auto* item = new TFolderTreeViewItem(nullptr, node);
        // Roots get the first icon whatever index their node carries.
        SetIcon(*item, FIcons, 0);
        FolderTreeView->addTopLevelItem(item);
        FRootNodes.push_back(item);
    }
    if (!FRootNodes.empty()) {
        TFolderTreeViewItem* first = FRootNodes.front();
        if (AListing.FirstRootChildren)
            first->SetChildren(*AListing.FirstRootChildren, FIcons);
        // Lists it now when the roots' run could not; a failure it showed
        // is not asked again at once.
        FListedOnExpand = !AListing.FirstRootChildren;
        // Expanding calls ItemExpanded at once, which is why FListedOnExpand is set before this
        // line and restored right after it. With a failed first listing the item still needs
        // listing, and only the flag stops an immediate second request.
        first->setExpanded(true);
        FListedOnExpand = true;
    }
    FolderTreeView->setUpdatesEnabled(true);
    // The error can come with some roots already shown: those stay usable while the label tells
    // why there are no more.
    EndWait(AListing.Error);
}

// Ends the waiting state for good: the indicator goes, and the label stays only if there is an
// error to show.
void TfmFolderTree::EndWait(const QString& AError)
{
    AniIndicator->hide();
    // A failure of the roots stays in the wait's place: an empty tree alone
    // would say there is nothing.
    FRootsError = AError;
    lbWait->setText(AError);
    lbWait->setToolTip(AError);
    lbWait->setVisible(!AError.isEmpty());
}

void TfmFolderTree::ItemExpanded(QTreeWidgetItem* AItem)
{
    auto* item = dynamic_cast<TFolderTreeViewItem*>(AItem);
    // The cast sorts out plain placeholder items; the other tests stop a repeated request, a
    // dialog without a loader, and the expansion made by RootsReady.
    if (!item || !item->NeedsListing() || !FLoader || !FListedOnExpand)
        return;
    // Marks the folder as loading before the request, so collapsing and expanding it meanwhile
    // doesn't post another.
    item->SetLoading();
    // The entry is in place before its answer can be looked up, as answers are handled on this
    // same main thread. Several folders may be pending together, each under its own number.
    FPending.insert(FLoader->ListChildren(item->Path()), item);
    UpdateCursor();
}

void TfmFolderTree::UpdateCursor()
{
    // The wait cursor goes only when the last pending folder has been answered, not with the
    // first.
    if (FPending.isEmpty())
        FolderTreeView->unsetCursor();
    else
        FolderTreeView->setCursor(Qt::WaitCursor);
}

void TfmFolderTree::SelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = FolderTreeView->selectedItems();
    const auto* item = selected.isEmpty() ? nullptr : dynamic_cast<const TFolderTreeViewItem*>(selected.first());
    // With nothing selected the path becomes empty, which clears edPath and so disables OK.
    FSelectedPath = item ? item->Path() : QString();
    edPath->setText(FSelectedPath);
    UpdateOk();
}

void TfmFolderTree::UpdateOk()
{
    btnOk->setEnabled(!edPath->text().isEmpty());
}
