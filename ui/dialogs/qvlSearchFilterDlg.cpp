/*
 * Edits the shared search condition in a modal dialog and either steps through matching rows or
 * closes to filter the list. ExecuteSearchFilter keeps a copy of GlobalSearchFilter, installs the
 * caller's callback and start row, and runs the dialog. The constructor loads the condition into
 * the widgets; each search and a closing with Filter write it back. Searches therefore change the
 * shared condition while the dialog is still open, which is why a cancel has to restore the copy.
 * FLastSearchPosition carries the place from one search to the next.
 */
#include "qvlSearchFilterDlg.h"

#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uNumberBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Limits the number in the size box whichever unit is selected; changing the unit does not change
// the range.
constexpr qint64 MaxFileSizeValue = 999'999'986'991'104;

// Group numbers are written in ASCII digits: a digit of another script would
// only be dropped when the condition is stored.
bool IsGroupPatternChar(QChar AChar)
{
    // Compared by range because QChar::isDigit would also accept digits such as U+0663.
    return (AChar >= QLatin1Char('0') && AChar <= QLatin1Char('9')) || AChar == QLatin1Char(',')
           || AChar == QLatin1Char('-');
}

QLabel* NewText(QWidget* AParent, const char* AName, const QString& AText)
{
    auto* label = new QLabel(AText, AParent);
    label->setObjectName(QLatin1String(AName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The format follows the application's default locale, so the dates look the way the user writes
// them.
QDateEdit* NewDateEdit(QWidget* AParent, const char* AName)
{
    auto* edit = new QDateEdit(AParent);
    edit->setObjectName(QLatin1String(AName));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    return edit;
}

} // namespace

// Builds the widgets, connects them and only then loads the condition. The initial texts and
// indexes set on the way are placeholders that LoadSettingsFromFilter replaces.
TfmSearchFilterDlg::TfmSearchFilterDlg(QWidget* AParent) : QDialog(AParent ? AParent : ApplicationMainForm())
{
    setObjectName(QStringLiteral("fmSearchFilterDlg"));
    PrepareActionDialog(this, QStringLiteral("Search / Filter duplicates"));
    setWindowTitle(QStringLiteral(" ") + Translate(QStringLiteral("Search / Filter duplicates")));

    // Everything fits the fixed client area of 410 by 228.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    txtFileName = NewText(this, "txtFileName", Translate(QStringLiteral("File path and name:")));
    edFileNamePattern = new QLineEdit(QStringLiteral("*"), this);
    edFileNamePattern->setObjectName(QStringLiteral("edFileNamePattern"));
    // QLineEdit has no signal for the mouse entering it, so eventFilter watches for that event to
    // show the usage balloon.
    edFileNamePattern->installEventFilter(this);
    txtFileNameHint = NewText(
        this, "txtFileNameHint",
        Translate(QStringLiteral("Use symbol \"*\" for any string and symbol \"?\" for any single character.")));
    column->addWidget(txtFileName);
    column->addWidget(edFileNamePattern);
    column->addWidget(txtFileNameHint);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    cbFileDate = new QCheckBox(Translate(QStringLiteral("Date between:")), this);
    cbFileDate->setObjectName(QStringLiteral("cbFileDate"));
    deStartDate = NewDateEdit(this, "deStartDate");
    txtAnd = NewText(this, "txtAnd", Translate(QStringLiteral("and")));
    deEndDate = NewDateEdit(this, "deEndDate");
    auto* dates = new QHBoxLayout;
    dates->setSpacing(6);
    dates->addWidget(deStartDate, 1);
    dates->addWidget(txtAnd);
    dates->addWidget(deEndDate, 1);
    grid->addWidget(cbFileDate, 0, 0);
    grid->addLayout(dates, 0, 1);

    cbFileSize = new QCheckBox(Translate(QStringLiteral("File size:")), this);
    cbFileSize->setObjectName(QStringLiteral("cbFileSize"));
    cbSizeCompare = new QComboBox(this);
    cbSizeCompare->setObjectName(QStringLiteral("cbSizeCompare"));
    // The order is part of the data: the index is cast to TSizeSearchCondition when saving and set
    // from it when loading, so items must follow that enum's order.
    for (const char* item : {"equal", "larger than", "less than"})
        cbSizeCompare->addItem(Translate(QLatin1String(item)));
    nbFileSize = new TNumberBox(this);
    nbFileSize->setObjectName(QStringLiteral("nbFileSize"));
    nbFileSize->SetRange(0, MaxFileSizeValue);
    cbSizeUnits = new QComboBox(this);
    cbSizeUnits->setObjectName(QStringLiteral("cbSizeUnits"));
    // As above, the index stands for a TSizeSearchUnits value; inserting or reordering units here
    // alone would change the meaning of a stored condition.
    for (const char* item : {"B", "KB", "MB", "GB"})
        cbSizeUnits->addItem(Translate(QLatin1String(item)));
    cbSizeUnits->setCurrentIndex(1);
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(cbSizeCompare);
    sizes->addWidget(nbFileSize, 1);
    sizes->addWidget(cbSizeUnits);
    grid->addWidget(cbFileSize, 1, 0);
    grid->addLayout(sizes, 1, 1);

    cbDupGroup = new QCheckBox(Translate(QStringLiteral("Duplicate group:")), this);
    cbDupGroup->setObjectName(QStringLiteral("cbDupGroup"));
    edDupGroupPattern = new QLineEdit(this);
    edDupGroupPattern->setObjectName(QStringLiteral("edDupGroupPattern"));
    grid->addWidget(cbDupGroup, 2, 0);
    grid->addWidget(edDupGroupPattern, 2, 1);
    txtDupGroupHint = NewText(
        this, "txtDupGroupHint",
        Translate(QStringLiteral("Use symbol \",\" to separate groups and \"-\" to set a group range.")));
    grid->addWidget(txtDupGroupHint, 3, 0, 1, 2);
    column->addLayout(grid);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    btnSearch = new QPushButton(Translate(QStringLiteral("Search")), this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnFilter = new QPushButton(Translate(QStringLiteral("Filter Duplicate List")), this);
    btnFilter->setObjectName(QStringLiteral("btnFilter"));
    btnCancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnSearch);
    buttons->addStretch(1);
    buttons->addWidget(btnFilter);
    buttons->addWidget(btnCancel);
    column->addLayout(buttons);
    // Enter therefore searches and leaves the dialog open; btnSearch is not connected to done.
    btnSearch->setDefault(true);

    connect(cbFileDate, &QCheckBox::toggled, this, [this] { cbFileDateChange(); });
    connect(cbFileSize, &QCheckBox::toggled, this, [this] { cbFileSizeChange(); });
    connect(cbDupGroup, &QCheckBox::toggled, this, [this] { cbDupGroupChange(); });
    connect(edDupGroupPattern, &QLineEdit::textChanged, this, [this] { edDupGroupPatternChangeTracking(); });
    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(btnFilter, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // As designed: each criterion's controls disabled, the group hint shown;
    // a criterion loaded as on enables its own through its box.
    for (QWidget* control : std::initializer_list<QWidget*>{deStartDate, txtAnd, deEndDate, cbSizeCompare, nbFileSize,
                                                            cbSizeUnits, edDupGroupPattern})
        control->setEnabled(false);
    // Must come after the connections: a box set to on sends toggled, and that handler enables its
    // controls. A box that stays off sends nothing and keeps the disabled state set above.
    LoadSettingsFromFilter();

    const QString hintColour = UseDarkStyleBook() ? QStringLiteral("#00BFFF") : QStringLiteral("#00008B");
    for (QLabel* hint : {txtFileNameHint, txtDupGroupHint}) {
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(hintColour));
    }
    setFixedSize(410, 228);
    CentreOnMainForm(this);
}

// The handlers set off by these calls change widgets only, so the condition cannot be altered
// while it is being read.
void TfmSearchFilterDlg::LoadSettingsFromFilter()
{
    const TSearchFilterCondition& filter = GlobalSearchFilter();
    edFileNamePattern->setText(filter.FFileNamePattern);
    cbFileDate->setChecked(filter.FSearchByDate);
    deStartDate->setDate(filter.FStartDate);
    deEndDate->setDate(filter.FEndDate);
    cbFileSize->setChecked(filter.FSearchBySize);
    cbSizeCompare->setCurrentIndex(filter.FSizeCondition);
    nbFileSize->SetValue(filter.FFileSize);
    cbSizeUnits->setCurrentIndex(filter.FSizeUnits);
    cbDupGroup->setChecked(filter.FSearchByDupGroup);
    edDupGroupPattern->setText(filter.FDupGroupPattern);
}

void TfmSearchFilterDlg::SaveSettingsToFilter()
{
    TSearchFilterCondition& filter = GlobalSearchFilter();
    const QString pattern = edFileNamePattern->text().trimmed();
    const QString groups = edDupGroupPattern->text().trimmed();
    // Compared before anything is stored, as afterwards both sides would be equal. The trimmed
    // texts are used, so added blanks alone do not restart a search. A change made before the
    // first search also overrides the start row given to ExecuteSearchFilter.
    const bool changed = pattern != filter.FFileNamePattern || cbFileDate->isChecked() != filter.FSearchByDate
                         || deStartDate->date() != filter.FStartDate || deEndDate->date() != filter.FEndDate
                         || cbFileSize->isChecked() != filter.FSearchBySize
                         || cbSizeCompare->currentIndex() != filter.FSizeCondition
                         || nbFileSize->Value() != filter.FFileSize
                         || cbSizeUnits->currentIndex() != filter.FSizeUnits
                         || cbDupGroup->isChecked() != filter.FSearchByDupGroup || groups != filter.FDupGroupPattern;
    // A changed condition searches from the first row again.
    if (changed)
        FLastSearchPosition = 0;
    filter.SetFileNamePattern(pattern);
    // Shows the pattern as the setter stored it. If the setter alters the text, the next save then
    // compares equal and the search goes on instead of starting over.
    edFileNamePattern->setText(filter.FFileNamePattern);
    filter.FSearchByDate = cbFileDate->isChecked();
    filter.FStartDate = deStartDate->date();
    filter.FEndDate = deEndDate->date();
    filter.FSearchBySize = cbFileSize->isChecked();
    // A combo box without a selection reports -1, which is stored as the first item.
    filter.FSizeCondition = static_cast<TSizeSearchCondition>(std::max(cbSizeCompare->currentIndex(), 0));
    filter.FFileSize = nbFileSize->Value();
    filter.FSizeUnits = static_cast<TSizeSearchUnits>(std::max(cbSizeUnits->currentIndex(), 0));
    filter.FSearchByDupGroup = cbDupGroup->isChecked();
    filter.SetDupGroupPattern(groups);
    edDupGroupPattern->setText(filter.FDupGroupPattern);
}

// Saves the condition and searches on from FLastSearchPosition, which the callback moves past a
// match. For example, a match in row 9 leaves 10, so the next click starts there. Without a
// callback nothing happens, and the condition is not saved either.
void TfmSearchFilterDlg::btnSearchClick()
{
    if (!FOnSearchButtonClick)
        return;
    SaveSettingsToFilter();
    // The position is passed by reference and the loop ends on a match. If no row matches at all,
    // each Yes leads back to the question, until the user answers No.
    while (!FOnSearchButtonClick(FLastSearchPosition, GlobalSearchFilter())) {
        const int answer = TAppDialog::ShowMsgDialog(
            mtConfirmation,
            Translate(QStringLiteral("No matches found.")) + QLatin1Char('\n')
                + Translate(QStringLiteral("Restart search from the beginning of the results list?")),
            {QStringLiteral("Yes"), QStringLiteral("No")}, 1, this);
        // Answer 1 is the first button, Yes; any other answer stops and leaves the position as it
        // is.
        if (answer != 1)
            return;
        FLastSearchPosition = 0;
    }
}

void TfmSearchFilterDlg::done(int AResult)
{
    // Cancel saves nothing here, but earlier searches may already have changed the condition;
    // ExecuteSearchFilter undoes that.
    if (AResult == mrYes || AResult == mrOk)
        SaveSettingsToFilter();
    // Done for every result, so that the balloon does not outlive the dialog it points into.
    HideBalloonHint();
    QDialog::done(AResult);
}

bool TfmSearchFilterDlg::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == edFileNamePattern && Event->type() == QEvent::Enter)
        edFileNamePatternMouseEnter();
    // The event is passed on and not consumed, so the edit still gets its normal mouse handling.
    return QDialog::eventFilter(Watched, Event);
}

// Switching a criterion off only disables its controls; their values stay and are still saved with
// the condition.
void TfmSearchFilterDlg::cbFileDateChange()
{
    for (QWidget* control : std::initializer_list<QWidget*>{deStartDate, txtAnd, deEndDate})
        control->setEnabled(cbFileDate->isChecked());
}

void TfmSearchFilterDlg::cbFileSizeChange()
{
    for (QWidget* control : std::initializer_list<QWidget*>{cbSizeCompare, nbFileSize, cbSizeUnits})
        control->setEnabled(cbFileSize->isChecked());
}

void TfmSearchFilterDlg::cbDupGroupChange()
{
    edDupGroupPattern->setEnabled(cbDupGroup->isChecked());
    txtDupGroupHint->setVisible(cbDupGroup->isChecked());
}

void TfmSearchFilterDlg::edDupGroupPatternChangeTracking()
{
    // Typing and pasting alike: only digits, "," and "-" stay.
    const QString text = edDupGroupPattern->text();
    QString kept;
    for (const QChar c : text)
        if (IsGroupPatternChar(c))
            kept += c;
    // The setText below sends textChanged and enters this method again; that inner call finds
    // nothing to remove and returns here, which ends the recursion.
    if (kept == text)
        return;
    // setText moves the cursor to the end, so its place is worked out beforehand by taking off the
    // number of characters removed. Typing x into "12-5" after the 2 gives "12x-5" with the cursor
    // at 3; one character goes, and the cursor returns to 2. This fits because the text was
    // already filtered before the edit, so the dropped characters are among those just inserted.
    const int cursor = edDupGroupPattern->cursorPosition() - static_cast<int>(text.size() - kept.size());
    edDupGroupPattern->setText(kept);
    edDupGroupPattern->setCursorPosition(std::max(cursor, 0));
}

void TfmSearchFilterDlg::edFileNamePatternMouseEnter()
{
    // FLastHintControl is set after the first balloon and not cleared, so the tip appears at most
    // once per dialog, and not at all when tips are switched off.
    if (!AppSettings().ShowTips() || FLastHintControl == edFileNamePattern)
        return;
    const QString example = Translate(QStringLiteral("Example"));
    const QString body = example + QStringLiteral(" 1: *filename*.txt\n") + example
                         + QStringLiteral(" 2: *filename*\n") + example + QStringLiteral(" 3: *folder*") + QLatin1Char('/')
                         + QLatin1Char('*') + QLatin1Char('\n') + example + QStringLiteral(" 4: *folder*")
                         + QLatin1Char('/') + QStringLiteral("*filename*.jpg");
    // BalloonWidth is shared state that has to be set before the balloon is shown. It is changed
    // again right after, or later balloons would take this width too.
    BalloonWidth = 350;
    ShowBalloonHint(edFileNamePattern, QPoint(65, edFileNamePattern->height() - 5),
                    Translate(QStringLiteral("How to use")), body, atRightTop, btInfo);
    BalloonWidth = 425;
    FLastHintControl = edFileNamePattern;
}

TSearchFilterMode ExecuteSearchFilter(TFilterCallBack ACallBack, int AStartRow)
{
    // A full copy, not a reference, because the dialog writes to the shared condition itself.
    const TSearchFilterCondition saved = GlobalSearchFilter();
    TSearchFilterMode mode = sfmCancel;
    {
        // The inner block destroys the dialog before the settings are saved. Callback and start
        // row are set before ExecModal, since a search can be started as soon as the dialog is
        // shown.
        TfmSearchFilterDlg dialog;
        dialog.FOnSearchButtonClick = std::move(ACallBack);
        dialog.FLastSearchPosition = AStartRow;
        const int result = ExecModal(dialog);
        if (result == mrOk)
            mode = sfmSearch;
        else if (result == mrYes)
            mode = sfmFilter;
        else
            GlobalSearchFilter() = saved;
    }
    // Runs after the restore, so that a cancelled condition is no longer in place when the
    // settings are written.
    AppSettings().SaveSettings();
    return mode;
}
