#pragma once

#include <QDialog>

#include <functional>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QFrame;

// The file-mask lists: named entries "Description | *.A;*.B;" the user checks
// instead of typing masks. Three lists are kept in section "FileMaskList" of
// the settings: the include masks, the exclude masks and the file types of
// the "Keep files of specified type" selection rule.

namespace FileMaskLists {

// The default lists, entries in their order.
const QStringList& IncludeDefault();   // "Any File | *.*", then the six groups
const QStringList& ExcludeDefault();   // the six groups
const QStringList& MusicList();        // one music mask an entry

// The settings keys of the three lists.
inline const QString Section = QStringLiteral("FileMaskList");
inline const QString IncludeKey = QStringLiteral("IncludeALL");
inline const QString ExcludeKey = QStringLiteral("ExcludeALL");
inline const QString FileTypesKey = QStringLiteral("AutoSelKeepAll");

// An entry's parts: the text before the "|" without the space in front of it,
// and the text from the second character after it. An entry without "|" is
// masks only.
QString DescriptionOf(const QString& AEntry);
QString MasksOf(const QString& AEntry);
// "Description | masks", or the masks alone without a description; both
// trimmed.
QString MakeEntry(const QString& ADescription, const QString& AMasks);

// A list as one comma-separated text, entries quoted where needed (a quote
// inside doubled), and back: how the lists are kept in the settings.
QString ToCommaText(const QStringList& AEntries);
QStringList FromCommaText(const QString& AText);

// Whether the mode is one of the music modes (their list is fixed).
bool IsMusicMode(int AScanMode);

} // namespace FileMaskLists

// The dialog that picks masks from a list. Each routine below takes the
// caller's mask text and answers the new one (the caller's text unchanged
// when the dialog is cancelled, or when another one is already open).
class TfmFileMask final : public QDialog
{
    Q_OBJECT

public:
    enum class TListKind { Include, Exclude, FileTypes };

    // Builds the dialog for the kind and the current scan mode and fills it
    // from the settings and the caller's text; Execute shows it.
    TfmFileMask(TListKind AKind, const QString& ACurrentMasks, QWidget* AParent = nullptr);
    ~TfmFileMask() override;

    // Runs the dialog modally; the masks of the checked entries, each followed
    // by ";", on OK (and the list stored outside the music modes).
    QString Execute();

    // ---- What a test reaches ----
    QListWidget* List() const { return lbFileMask; }
    QStringList Entries() const;
    QStringList CheckedEntries() const;
    QPushButton* OkButton() const { return btnOK; }
    QLabel* Note() const { return lbNote; }
    // The masks of the checked entries in list order, each followed by ";".
    QString CheckedMasks() const;

private:
    void BuildControls();
    void ApplyAppearance();
    void FillList(const QStringList& AEntries, const QString& ACheckedIn);
    void AddEntry(const QString& AEntry, bool AChecked);
    void SetAllChecks(const std::function<bool(bool)>& ANewState);

    void lbFileMaskChangeCheck(QListWidgetItem* AItem);
    void UpdateOkButton();
    void UpdateMusicNote();
    void FitItemWidth(bool AReset);
    void bAddMaskClick();
    void bEditMaskClick();
    void bDeleteClick();
    void bRestoreDefaultsClick();
    bool EditEntry(const QString& ACaption, const QString& AOkCaption, QString& AEntry);

    TListKind FKind;
    bool FIsIncludeMasks = false;
    bool FMusicMode = false;
    bool FChanging = false;
    QString FCallerMasks;   // answered unchanged on cancel

    QFrame* rcFileMask = nullptr;
    QListWidget* lbFileMask = nullptr;
    QPushButton* bEditMask = nullptr;
    QPushButton* bAddMask = nullptr;
    QPushButton* bDelete = nullptr;
    QPushButton* bSelectAll = nullptr;
    QPushButton* bReverse = nullptr;
    QPushButton* bUnselectAll = nullptr;
    QPushButton* bRestoreDefaults = nullptr;
    QPushButton* btnOK = nullptr;
    QLabel* lbNote = nullptr;
};

// The three callers' routines.
QString EditIncludeMasks(const QString& AMasks);
QString EditExcludeMasks(const QString& AMasks);
QString SelectFileTypes(const QString& AMasks);
