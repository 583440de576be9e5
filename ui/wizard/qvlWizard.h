#pragma once

#include <QDialog>
#include <QStringList>

#include <array>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QWidget;
class TLinkLabel;
class TOptionTile;

enum TFileType : int { ftOffice, ftVideo, ftMusic, ftPhoto };
enum TSearchLocation : int { soMyDocuments, soMyVideos, soMyMusic, soMyPictures, soFolderList };
enum TWizardStep : int { wsFileTypes = 1, wsFileLocations = 2, wsReady = 3 };

// The file masks of a kind of file ("*.PDF;*.TXT;..." with a trailing ";").
QString WizardMask(TFileType AFileType);
// The standard user folder of a location, with a trailing "/"; empty for the folder list.
QString WizardLocationFolder(TSearchLocation ALocation);

// What the wizard hands to step 1.
struct TWizardChoice
{
    QString Mask;
    QString FolderListText;   // one folder a line, each ended by LF
};

// The wizard of a first scan: the kind of files, where to look, then "Get
// Started". A second page lists folders of the user's choosing.
class TfmWizard final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmWizard(QWidget* AParent = nullptr);

    QString Mask() const { return WizardMask(FFileType); }
    QString FolderListText() const;
    int ActiveStep() const { return fActiveStep; }

    // ---- Page tiWizard ----
    QStackedWidget* tcWizard = nullptr;
    QLabel* txtWizard = nullptr;
    QLabel* lbStep = nullptr;
    QLabel* lbStepCaption = nullptr;
    std::array<TOptionTile*, 4> FileTypeTiles{};   // imgOffice, imgVideo, imgMusic, imgPhoto
    std::array<TOptionTile*, 5> LocationTiles{};   // imgMyDoc .. imgMyPictures, imgSpecifyFolders
    QWidget* ltGetStarted = nullptr;
    QLabel* lbSearchFor = nullptr;
    TLinkLabel* lbSearchIn = nullptr;
    QPushButton* imgGetStarted = nullptr;
    TLinkLabel* lbStartOver = nullptr;
    QPushButton* lyBack = nullptr;
    TLinkLabel* imgClose = nullptr;
    // ---- Page tiSelectFolder ----
    QListWidget* listSpecifyFolder = nullptr;
    QPushButton* bAdd = nullptr;
    QPushButton* bRemove = nullptr;
    QPushButton* bClear = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;

private:
    QWidget* BuildWizardPage();
    QWidget* BuildFolderPage();
    void StartOver();
    void FileTypeClick(TFileType AFileType);
    void LocationClick(TSearchLocation ALocation);
    void ChooseLocation(TSearchLocation ALocation);
    void ShowTiles(const QList<TOptionTile*>& ATiles);
    void SetStep(int AStep);
    void OpenFolderPage(const QStringList& AFolders);
    void bAddClick();
    void bRemoveClick();
    void bOKClick();

    TFileType FFileType = ftOffice;
    TSearchLocation FSearchLocation = soMyDocuments;
    QStringList fFolderList;
    int fActiveStep = wsFileTypes;
};

// Shows the wizard with the main window dimmed: its choice, or nothing when
// it was closed without "Get Started".
std::optional<TWizardChoice> ShowWizard();
