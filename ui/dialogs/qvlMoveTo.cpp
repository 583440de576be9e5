/*
 * Asks where files should be moved and turns the answer into a folder object of the engine's
 * scanner. The static GetDestinationFolder runs the dialog modally; Browse writes a folder's
 * display name into the edit, and done lets Continue through once FormCloseQuery has resolved that
 * text to an existing folder. The edit's text is what carries the choice, so it is resolved again
 * after the dialog has closed. The typed folder and the keep-structure box live on in AppSettings
 * between runs.
 */
#include "qvlMoveTo.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmMoveTo::TfmMoveTo(TScanEngine& AEngine, QWidget* AParent)
    : QDialog(AParent ? AParent : ApplicationMainForm()), FEngine(AEngine)
{
    setObjectName(QStringLiteral("fmMoveTo"));
    PrepareActionDialog(this, QStringLiteral("Move to folder ..."));
    const TScannerFeatures features = FEngine.Registry().SupportedFeatures();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    txtPrompt = new QLabel(Translate(QStringLiteral("Please select destination folder:")), this);
    txtPrompt->setObjectName(QStringLiteral("txtPrompt"));
    column->addWidget(txtPrompt);

    auto* row = new QHBoxLayout;
    edMoveDups = new QLineEdit(this);
    edMoveDups->setObjectName(QStringLiteral("edMoveDups"));
    // Without typed paths the edit is read-only and starts empty, so the remembered folder is not
    // offered and Continue is refused until Browse has filled it.
    const bool typed = features.Contains(sfDirectPathInput);
    edMoveDups->setEnabled(typed);
    edMoveDups->setReadOnly(!typed);
    if (typed)
        edMoveDups->setText(AppSettings().FolderToMoveDups());
    rcSelectFolder = new QFrame(this);
    rcSelectFolder->setObjectName(QStringLiteral("rcSelectFolder"));
    if (UseDarkStyleBook())
        rcSelectFolder->setStyleSheet(QStringLiteral("QFrame#rcSelectFolder { background: transparent; border: none; }"));
    auto* browse = new QHBoxLayout(rcSelectFolder);
    browse->setContentsMargins(0, 0, 0, 0);
    sbSelectFolder = new QPushButton(Translate(QStringLiteral("Browse")), rcSelectFolder);
    sbSelectFolder->setObjectName(QStringLiteral("sbSelectFolder"));
    browse->addWidget(sbSelectFolder);
    row->addWidget(edMoveDups, 1);
    row->addWidget(rcSelectFolder);
    column->addLayout(row);

    chkKeepFolderStruct = new QCheckBox(Translate(QStringLiteral("Keep folder structure")), this);
    chkKeepFolderStruct->setObjectName(QStringLiteral("chkKeepFolderStruct"));
    chkKeepFolderStruct->setChecked(AppSettings().KeepFolderStructure());
    // A hidden box still holds the stored setting, so the destructor writes the same value back
    // for scanners without this feature.
    chkKeepFolderStruct->setVisible(features.Contains(sfKeepFolderStructure));
    column->addWidget(chkKeepFolderStruct);

    lbInfo = new QLabel(Translate(QStringLiteral("Your files will be saved to the folder you've selected above.")), this);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setWordWrap(true);
    column->addWidget(lbInfo);
    lbLinkTargets = NewLinkTargetsNote(this);
    SetLinkTargetsNote(lbLinkTargets, FEngine.CountSelectedLinkTargets());
    column->addWidget(lbLinkTargets);

    const TContinueCancel buttons = AddContinueCancelButtons(this, column);
    btnContinue = buttons.Continue;
    btnCancel = buttons.Cancel;
    connect(sbSelectFolder, &QPushButton::clicked, this, [this] { sbSelectFolderClick(); });

    setFixedWidth(520);
    CentreOnMainForm(this);
}

TfmMoveTo::~TfmMoveTo()
{
    // The box still exists here, because QObject deletes the child widgets in the base destructor,
    // after this body.
    AppSettings().SetKeepFolderStructure(chkKeepFolderStruct->isChecked());
}

void TfmMoveTo::sbSelectFolderClick()
{
    Guarded("Failed to select the destination folder", [&] {
        // A null folder leaves the earlier text alone. The display name written here must be one
        // that GetFolderByName can resolve, since nothing else of the picked folder is kept.
        if (std::unique_ptr<TFolder> folder = FEngine.Registry().SelectFolder())
            edMoveDups->setText(folder->DisplayName());
    });
}

bool TfmMoveTo::FormCloseQuery()
{
    const QString name = edMoveDups->text();
    // An empty name is never looked up; it stays null and gets its own warning below.
    std::unique_ptr<TFolder> folder = name.isEmpty() ? nullptr : FEngine.Registry().GetFolderByName(name);
    if (folder && folder->Exists())
        return true;
    const QString warning = name.isEmpty() ? QStringLiteral("Please select destination folder")
                                           : QStringLiteral("The specified folder does not exist");
    TAppDialog::ShowMsgDialog(mtWarning, warning, {QStringLiteral("OK")}, 1, this);
    return false;
}

void TfmMoveTo::done(int AResult)
{
    // Returning without QDialog::done keeps the dialog open for a correction. Other results, such
    // as Cancel or Escape, close it unchecked.
    if (AResult == mrContinue && !FormCloseQuery())
        return;
    QDialog::done(AResult);
}

std::unique_ptr<TFolder> TfmMoveTo::GetDestinationFolder()
{
    return GetDestinationFolder(ScanEngine());
}

std::unique_ptr<TFolder> TfmMoveTo::GetDestinationFolder(TScanEngine& AEngine)
{
    TfmMoveTo dialog(AEngine);
    if (ExecModal(dialog) != mrContinue)
        return nullptr;
    std::unique_ptr<TFolder> folder = AEngine.Registry().GetFolderByName(dialog.edMoveDups->text());
    // Stored under the same feature test with which the constructor reads it back, so a browsed
    // folder of a scanner without typed paths does not replace it.
    if (folder && AEngine.Registry().SupportedFeatures().Contains(sfDirectPathInput))
        AppSettings().SetFolderToMoveDups(folder->DisplayName());
    return folder;
}
