/*
 * Lets the user tick named mask entries in a modal list and returns the masks of the ticked ones
 * as one text. The free functions at the end go through RunFileMask, which builds the dialog on
 * the stack and runs Execute. The constructor picks the entries from the settings, the defaults or
 * the fixed music list, and FillList ticks those found in the caller's text. Entries are stored as
 * comma text, while ticks are not stored and live on only in the returned masks. Code that changes
 * items sets FChanging first where the itemChanged handler must stay out.
 */
#include "qvlFileMask.h"

#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlFileMaskEditor.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>

namespace FileMaskLists {

// For "Archive Files | *.7Z" the bar is at index 14, so the first 13 characters are returned,
// without the space before the bar.
QString DescriptionOf(const QString& AEntry)
{
    const qsizetype bar = AEntry.indexOf(QLatin1Char('|'));
    // With the bar at index 0 the length would be -1, and left() returns the whole string for a
    // negative length; the lower bound of 0 gives an empty description instead.
    return bar < 0 ? QString() : AEntry.left(std::max<qsizetype>(bar - 1, 0));
}

QString MasksOf(const QString& AEntry)
{
    const qsizetype bar = AEntry.indexOf(QLatin1Char('|'));
    // Skips the bar and the one space after it: in "Any File | *.*" the bar is at 9 and the masks
    // start at 11. If nothing follows, mid() gives an empty string.
    return bar < 0 ? AEntry : AEntry.mid(bar + 2);
}

QString MakeEntry(const QString& ADescription, const QString& AMasks)
{
    const QString description = ADescription.trimmed();
    const QString masks = AMasks.trimmed();
    // The separator must stay one space, bar, one space, because DescriptionOf and MasksOf cut at
    // those fixed distances from the bar.
    return description.isEmpty() ? masks : description + QStringLiteral(" | ") + masks;
}

QString ToCommaText(const QStringList& AEntries)
{
    QStringList parts;
    for (const QString& entry : AEntries) {
        // An empty entry needs quotes so that a list holding just that entry does not turn into an
        // empty text. Blanks, control characters and commas would end an entry when read back.
        // "Any File | *.*" is quoted for its spaces, while "*.TXT" stays bare.
        const bool quote = entry.isEmpty() || std::any_of(entry.cbegin(), entry.cend(), [](QChar c) {
                               return c.unicode() <= u' ' || c == u'"' || c == u',';
                           });
        if (!quote) {
            parts << entry;
            continue;
        }
        QString quoted = entry;
        // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would
        // be doubled as well.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        parts << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(','));
}

QStringList FromCommaText(const QString& AText)
{
    // Entries are separated by commas; outside quotes, white space ends an
    // entry too. A quoted entry takes a doubled quote as one quote.
    QStringList entries;
    const qsizetype n = AText.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && AText.at(i).unicode() <= u' ')
            ++i;
    };
    // Each round of the loop must start on a character above the space, or at the end. Then a
    // round consumes at least one character, even when it starts on a comma and yields an empty
    // entry, so the loop ends.
    skipBlanks();
    while (i < n) {
        QString entry;
        if (AText.at(i) == u'"') {
            ++i;
            // Runs to the closing quote, or to the end of the text when there is none. Commas and
            // blanks in between belong to the entry.
            while (i < n) {
                if (AText.at(i) == u'"') {
                    if (i + 1 < n && AText.at(i + 1) == u'"') {
                        entry += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += AText.at(i++);
            }
        } else {
            while (i < n && AText.at(i) != u',' && AText.at(i).unicode() > u' ')
                entry += AText.at(i++);
        }
        entries << entry;
        skipBlanks();
        if (i < n && AText.at(i) == u',') {
            ++i;
            // A comma as the very last character stands for one more, empty entry: "a," gives "a"
            // and "". An empty entry in the middle, as in "a,,b", comes from the unquoted branch
            // meeting the second comma at once.
            if (i == n)
                entries << QString();
            skipBlanks();
        }
    }
    return entries;
}

bool IsMusicMode(int AScanMode)
{
    return AScanMode == cmMusic || AScanMode == cmITunes || AScanMode == cmMacMusic;
}

} // namespace FileMaskLists

using namespace FileMaskLists;

namespace {

// At most one mask-list dialog at a time.
QPointer<TfmFileMask> GFileMask;

// Key points at one of the header's constants, which live as long as the program, so the struct
// can be copied freely.
struct TKindInfo
{
    const char* Caption;
    const QString* Key;
};

// FileTypes leaves the switch for the last return, which also gives the function a result for a
// value outside the enumeration.
TKindInfo KindInfo(TfmFileMask::TListKind AKind)
{
    switch (AKind) {
    case TfmFileMask::TListKind::Include: return {"INCLUDE File Masks", &IncludeKey};
    case TfmFileMask::TListKind::Exclude: return {"EXCLUDE File Masks", &ExcludeKey};
    case TfmFileMask::TListKind::FileTypes: break;
    }
    return {"Select file types", &FileTypesKey};
}

// Auto-default is switched off so that a focused button does not take over the Enter key from the
// dialog's default button, btnOK.
QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption)
{
    auto* button = new QPushButton(Translate(QString::fromLatin1(Caption)), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setAutoDefault(false);
    return button;
}

QString RunFileMask(TfmFileMask::TListKind AKind, const QString& AMasks)
{
    // GFileMask is a QPointer and turns null when the dialog is destroyed at the end of this
    // function, so the next call can open a new one without any reset.
    if (!GFileMask.isNull())
        return AMasks;
    TfmFileMask dialog(AKind, AMasks, ApplicationMainForm());
    return dialog.Execute();
}

} // namespace

// BuildControls has to come first because the later steps use the widgets it creates. FillList
// then needs the chosen entries, and the width and the note are worked out from the filled list.
TfmFileMask::TfmFileMask(TListKind AKind, const QString& ACurrentMasks, QWidget* AParent)
    : QDialog(AParent), FKind(AKind)
{
    setObjectName(QStringLiteral("fmFileMask"));
    GFileMask = this;
    FIsIncludeMasks = AKind == TListKind::Include;
    // The scan mode is read once, so the dialog keeps the same behaviour while it is open.
    FMusicMode = IsMusicMode(AppSettings().ScanMode());
    BuildControls();
    ApplyAppearance();
    setWindowTitle(Translate(QString::fromLatin1(KindInfo(AKind).Caption)));

    bSelectAll->setVisible(FMusicMode);
    bReverse->setVisible(FMusicMode);
    bUnselectAll->setVisible(FMusicMode);
    QStringList entries;
    if (FMusicMode) {
        entries = MusicList();
        bAddMask->setEnabled(false);
        bEditMask->setEnabled(false);
        bDelete->setEnabled(false);
    } else {
        // Lists stored by another version may not fit this one's masks.
        if (!AppSettings().IsNewVersion())
            entries = FromCommaText(AppSettings().GetMasks(Section, *KindInfo(AKind).Key));
        // A null QString equals an empty one, so this drops every empty entry. A stored list of
        // nothing but empty entries then counts as no list.
        entries.removeAll(QString());
        // An empty stored list cannot be told from a missing one, so deleting all include or
        // exclude entries brings the defaults back next time. The file types have no default here
        // and start empty.
        if (entries.isEmpty() && AKind == TListKind::Include)
            entries = IncludeDefault();
        else if (entries.isEmpty() && AKind == TListKind::Exclude)
            entries = ExcludeDefault();
    }
    FillList(entries, ACurrentMasks);
    FitItemWidth(false);
    UpdateMusicNote();
}

TfmFileMask::~TfmFileMask() = default;

void TfmFileMask::BuildControls()
{
    resize(850, 400);
    setMinimumSize(500, 400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* body = new QHBoxLayout;
    body->setSpacing(10);
    rcFileMask = new QFrame(this);
    rcFileMask->setObjectName(QStringLiteral("rcFileMask"));
    auto* frame = new QVBoxLayout(rcFileMask);
    frame->setContentsMargins(4, 4, 4, 4);
    lbFileMask = new QListWidget(rcFileMask);
    lbFileMask->setObjectName(QStringLiteral("lbFileMask"));
    lbFileMask->setFrameShape(QFrame::NoFrame);
    lbFileMask->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    frame->addWidget(lbFileMask);
    body->addWidget(rcFileMask, 1);

    auto* side = new QVBoxLayout;
    side->setSpacing(6);
    bEditMask = NewButton(this, "bEditMask", "Edit");
    bAddMask = NewButton(this, "bAddMask", "Add mask");
    bDelete = NewButton(this, "bDelete", "Delete");
    bSelectAll = NewButton(this, "bSelectAll", "Select all");
    bReverse = NewButton(this, "bReverse", "Reverse selection");
    bUnselectAll = NewButton(this, "bUnselectAll", "Unselect all");
    bRestoreDefaults = NewButton(this, "bRestoreDefaults", "Restore Defaults");
    // This order is the order from top to bottom. The three selection buttons are shown just in
    // the music modes, as the constructor decides.
    for (QPushButton* button : {bEditMask, bAddMask, bDelete, bSelectAll, bReverse, bUnselectAll})
        side->addWidget(button);
    side->addStretch(1);
    side->addWidget(bRestoreDefaults);
    body->addLayout(side);
    column->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    lbNote = new QLabel(Translate(QStringLiteral(
                            "NOTE: Please use the specialized Music Scan mode to find duplicate music files effectively")),
                        this);
    lbNote->setObjectName(QStringLiteral("lbNote"));
    lbNote->setTextFormat(Qt::PlainText);
    lbNote->setWordWrap(true);
    lbNote->hide();
    btnOK = NewButton(this, "btnOK", "OK");
    btnOK->setDefault(true);
    bottom->addWidget(lbNote, 1);
    bottom->addStretch(0);
    bottom->addWidget(btnOK);
    column->addLayout(bottom);

    // itemChanged reports any change of an item's data, text and size hint as well as the tick,
    // which is why the handler checks FChanging.
    connect(lbFileMask, &QListWidget::itemChanged, this, &TfmFileMask::lbFileMaskChangeCheck);
    // A double-click does not pass through the button, so bEditMaskClick itself checks whether
    // editing is enabled.
    connect(lbFileMask, &QListWidget::itemDoubleClicked, this, [this] { bEditMaskClick(); });
    connect(bEditMask, &QPushButton::clicked, this, &TfmFileMask::bEditMaskClick);
    connect(bAddMask, &QPushButton::clicked, this, &TfmFileMask::bAddMaskClick);
    connect(bDelete, &QPushButton::clicked, this, &TfmFileMask::bDeleteClick);
    connect(bSelectAll, &QPushButton::clicked, this, [this] { SetAllChecks([](bool) { return true; }); });
    connect(bReverse, &QPushButton::clicked, this, [this] { SetAllChecks([](bool checked) { return !checked; }); });
    connect(bUnselectAll, &QPushButton::clicked, this, [this] { SetAllChecks([](bool) { return false; }); });
    connect(bRestoreDefaults, &QPushButton::clicked, this, &TfmFileMask::bRestoreDefaultsClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TfmFileMask::ApplyAppearance()
{
    // The "#" selectors match the object names set in BuildControls, so renaming a widget there
    // detaches its rule here.
    const bool dark = UseDarkStyleBook();
    QString sheet = TAppStyles::StyleBook(dark);
    sheet += dark ? QStringLiteral("#rcFileMask { background: transparent; border: none; }\n")
                  : QStringLiteral("#rcFileMask { background: #FFFFFF; border: 1px solid #B4B4B4; border-radius: 6px; }\n");
    // The list takes the colour of what lies behind it rather than none: its
    // check boxes are filled with it, and a transparent fill draws them black.
    sheet += QStringLiteral("#lbFileMask { background: %1; }\n#lbNote { color: %2; margin-left: %3px; }\n")
                 .arg(dark ? QStringLiteral("#383838") : QStringLiteral("#FFFFFF"))
                 .arg(dark ? QStringLiteral("#FF0000") : QStringLiteral("#800000"))
                 .arg(dark ? 10 : 6);
    // setStyleSheet replaces the whole sheet of the dialog, so the local rules are appended to the
    // application's sheet and set together with it.
    setStyleSheet(sheet);
    HideBorderIcons(this, TBorderIcon::biMinimize | TBorderIcon::biMaximize);
}

QString TfmFileMask::Execute()
{
    const QString original = FCallerMasks;
    if (ExecModal(*this) != QDialog::Accepted)
        return original;
    // Stores the entries without their ticks, and only after OK, so adding, editing, deleting or
    // restoring is dropped on cancel. The music list is fixed and must not overwrite the stored
    // one.
    if (!FMusicMode)
        AppSettings().SaveMasks(ToCommaText(Entries()), Section, *KindInfo(FKind).Key);
    return CheckedMasks();
}

void TfmFileMask::FillList(const QStringList& AEntries, const QString& ACheckedIn)
{
    FCallerMasks = ACheckedIn;
    // Ticking an item raises itemChanged, and the handler would then untick others while the list
    // is still being filled. The guard puts the former value back when the scope ends.
    const QScopedValueRollback guard(FChanging, true);
    lbFileMask->clear();
    for (const QString& entry : AEntries) {
        const QString masks = MasksOf(entry);
        // contains() is true for an empty string, so without the first test an entry with no masks
        // would always be ticked. The match is case-sensitive and takes the masks as one piece:
        // "*.OGG" is found in "*.FLAC;*.OGG;".
        AddEntry(entry, !masks.isEmpty() && ACheckedIn.contains(masks));
    }
}

// Passing the list to the item's constructor appends the item and makes the list its owner.
// Setting the flags and the tick raises itemChanged, so callers hold FChanging.
void TfmFileMask::AddEntry(const QString& AEntry, bool AChecked)
{
    auto* item = new QListWidgetItem(AEntry, lbFileMask);
    // Without the editable flag the text cannot be changed in place, so edits go through
    // EditEntry.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
}

QStringList TfmFileMask::Entries() const
{
    QStringList entries;
    for (int i = 0; i < lbFileMask->count(); ++i)
        entries << lbFileMask->item(i)->text();
    return entries;
}

QStringList TfmFileMask::CheckedEntries() const
{
    QStringList entries;
    for (int i = 0; i < lbFileMask->count(); ++i)
        if (lbFileMask->item(i)->checkState() == Qt::Checked)
            entries << lbFileMask->item(i)->text();
    return entries;
}

// Ticking the music entries for "*.FLAC" and "*.OGG" gives "*.FLAC;*.OGG;". With nothing ticked
// the result is empty.
QString TfmFileMask::CheckedMasks() const
{
    QString masks;
    for (const QString& entry : CheckedEntries())
        masks += MasksOf(entry) + QLatin1Char(';');
    return masks;
}

// ANewState gets an item's present tick and returns the new one, which lets one loop serve select,
// reverse and unselect.
void TfmFileMask::SetAllChecks(const std::function<bool(bool)>& ANewState)
{
    {
        const QScopedValueRollback guard(FChanging, true);
        for (int i = 0; i < lbFileMask->count(); ++i) {
            QListWidgetItem* item = lbFileMask->item(i);
            item->setCheckState(ANewState(item->checkState() == Qt::Checked) ? Qt::Checked : Qt::Unchecked);
        }
    }
    // The handler was held off during the loop, so the button and the note are brought up to date
    // once here.
    UpdateOkButton();
    UpdateMusicNote();
}

void TfmFileMask::lbFileMaskChangeCheck(QListWidgetItem* AItem)
{
    // The handler's own check changes must not run it again.
    if (FChanging || AItem == nullptr)
        return;
    const QScopedValueRollback guard(FChanging, true);
    // May run before the loop below, because the loop spares AItem: a newly ticked entry stays
    // ticked, so the list cannot become empty of ticks.
    UpdateOkButton();
    if (!FMusicMode && AItem->checkState() == Qt::Checked) {
        // "Any File" excludes every other entry, and the other way round.
        const bool anyFile = MasksOf(AItem->text()).contains(QLatin1String("*.*"));
        for (int i = 0; i < lbFileMask->count(); ++i) {
            QListWidgetItem* other = lbFileMask->item(i);
            if (other != AItem && (anyFile || MasksOf(other->text()).contains(QLatin1String("*.*"))))
                other->setCheckState(Qt::Unchecked);
        }
    }
    // Must follow the loop, since the note depends on how many entries remain ticked.
    UpdateMusicNote();
    FitItemWidth(true);
}

// Only the include list needs at least one ticked entry. For the other kinds an empty result is
// accepted and the button is left as it is.
void TfmFileMask::UpdateOkButton()
{
    if (FIsIncludeMasks)
        btnOK->setEnabled(!CheckedEntries().isEmpty());
}

void TfmFileMask::UpdateMusicNote()
{
    if (!FIsIncludeMasks || FMusicMode) {
        lbNote->hide();
        return;
    }
    const QStringList checked = CheckedEntries();
    // The size test also keeps first() from being called on an empty list. Case is ignored because
    // the default entry is spelled "Music Files".
    lbNote->setVisible(checked.size() == 1 &&
                       checked.first().startsWith(Translate(QStringLiteral("Music files")), Qt::CaseInsensitive));
}

void TfmFileMask::FitItemWidth(bool AReset)
{
    // Items as wide as the widest entry, so a long one scrolls into view.
    int width = AReset ? lbFileMask->viewport()->width() - 10 : 0;
    const QFontMetrics metrics(lbFileMask->font());
    for (int i = 0; i < lbFileMask->count(); ++i)
        width = std::max(width, metrics.horizontalAdvance(lbFileMask->item(i)->text()));
    // With AReset false and a viewport of 600, a widest text of 400 gives 30 + 565 = 595, which
    // fits, while one of 700 gives 730 and brings up the scroll bar.
    width = 30 + std::max(lbFileMask->viewport()->width() - 35, width);
    const int height = metrics.height() + 6;
    // A new size hint raises itemChanged too, so adding and editing keep FChanging set across this
    // call.
    for (int i = 0; i < lbFileMask->count(); ++i)
        lbFileMask->item(i)->setSizeHint(QSize(width, height));
}

// Returns true and writes AEntry only when the editor was accepted with a mask that is not blank;
// otherwise AEntry keeps its value. An empty AEntry on entry opens the editor with blank fields.
bool TfmFileMask::EditEntry(const QString& ACaption, const QString& AOkCaption, QString& AEntry)
{
    TfmFileMaskEditor editor(this);
    editor.setWindowTitle(Translate(ACaption));
    editor.bOK->setText(Translate(AOkCaption));
    if (!AEntry.isEmpty()) {
        editor.edDescription->setText(DescriptionOf(AEntry));
        editor.edMask->setText(MasksOf(AEntry));
    }
    if (ExecModal(editor) != QDialog::Accepted || editor.edMask->text().trimmed().isEmpty())
        return false;
    AEntry = MakeEntry(editor.edDescription->text(), editor.edMask->text());
    return true;
}

void TfmFileMask::bAddMaskClick()
{
    QString entry;
    if (!EditEntry(QStringLiteral("Add File Mask"), QStringLiteral("Add"), entry))
        return;
    const QScopedValueRollback guard(FChanging, true);
    // A new entry starts unticked, so neither the OK button nor the note can be affected.
    AddEntry(entry, false);
    FitItemWidth(false);
}

void TfmFileMask::bEditMaskClick()
{
    QListWidgetItem* item = lbFileMask->currentItem();
    if (item == nullptr || !bEditMask->isEnabled())
        return;
    QString entry = item->text();
    if (!EditEntry(QStringLiteral("Edit File Mask"), QStringLiteral("Save"), entry))
        return;
    // Changing the text raises itemChanged, and for a ticked item the handler would treat that as
    // a fresh tick and might clear others.
    const QScopedValueRollback guard(FChanging, true);
    item->setText(entry);
    FitItemWidth(false);
}

void TfmFileMask::bDeleteClick()
{
    // The destructor of a list item takes it out of its list. No itemChanged follows, so the
    // button and the note are updated by hand.
    if (QListWidgetItem* item = lbFileMask->currentItem())
        delete item;
    UpdateOkButton();
    UpdateMusicNote();
}

void TfmFileMask::bRestoreDefaultsClick()
{
    {
        const QScopedValueRollback guard(FChanging, true);
        lbFileMask->clear();
        if (FMusicMode) {
            // For the include kind all music entries are ticked, for the other kinds none.
            for (const QString& entry : MusicList())
                AddEntry(entry, FIsIncludeMasks);
        } else if (FIsIncludeMasks) {
            for (const QString& entry : IncludeDefault())
                AddEntry(entry, MasksOf(entry) == QLatin1String("*.*"));
        } else {
            // The file types also get the six groups here, although the constructor gives them no
            // defaults.
            for (const QString& entry : ExcludeDefault())
                AddEntry(entry, false);
        }
    }
    // Holds to the rule of UpdateOkButton: an include list has just been given ticked entries, and
    // the other kinds need none.
    btnOK->setEnabled(true);
    UpdateMusicNote();
    FitItemWidth(false);
}

QString EditIncludeMasks(const QString& AMasks)
{
    return RunFileMask(TfmFileMask::TListKind::Include, AMasks);
}

QString EditExcludeMasks(const QString& AMasks)
{
    return RunFileMask(TfmFileMask::TListKind::Exclude, AMasks);
}

QString SelectFileTypes(const QString& AMasks)
{
    return RunFileMask(TfmFileMask::TListKind::FileTypes, AMasks);
}
