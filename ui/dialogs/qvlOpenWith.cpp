/*
 * Lets the user pick one of the applications listed for a file and opens the file with it.
 * ChooseApplicationAndOpen fetches the list, runs the dialog over it and asks Chosen for the
 * result. The link between the two is the row number: a row of the list widget is the index into
 * FApplications.
 */
#include "qvlOpenWith.h"

#include "Common.TranslationSupport.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"
#include "uPlatformUtils.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfmOpenWith::TfmOpenWith(const QString& APath, const QList<TDesktopApplication>& AApplications, QWidget* AParent)
    : QDialog(AParent ? AParent : ApplicationMainForm()), FApplications(AApplications)
{
    setObjectName(QStringLiteral("fmOpenWith"));
    PrepareActionDialog(this, QStringLiteral("Open with ..."));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 12);
    txtFile = new QLabel(QFileInfo(APath).fileName(), this);
    txtFile->setObjectName(QStringLiteral("txtFile"));
    // Plain text keeps a file name that looks like markup, such as "<b>a</b>.txt", from being
    // rendered as rich text.
    txtFile->setTextFormat(Qt::PlainText);
    column->addWidget(txtFile);
    lbApplications = new QListWidget(this);
    lbApplications->setObjectName(QStringLiteral("lbApplications"));
    // Rows must stay in the order of FApplications and unsorted, or Chosen would return a
    // different application from the one highlighted.
    for (const TDesktopApplication& application : FApplications)
        lbApplications->addItem(application.Name);
    // With the first row preselected, Enter on the default button opens the file without a further
    // click.
    lbApplications->setCurrentRow(0);
    column->addWidget(lbApplications, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOpen = new QPushButton(Translate(QStringLiteral("Open")), this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnOpen->setDefault(true);
    btnCancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnOpen);
    buttons->addWidget(btnCancel);
    column->addLayout(buttons);
    connect(btnOpen, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(lbApplications, &QListWidget::itemDoubleClicked, this, [this] { done(mrOk); });
    resize(380, 320);
    CentreOnMainForm(this);
}

const TDesktopApplication* TfmOpenWith::Chosen() const
{
    // The row is -1 when nothing is selected. The pointer returned leads into this dialog's own
    // list, so it must not be used after the dialog is gone.
    const int row = lbApplications->currentRow();
    return row >= 0 && row < FApplications.size() ? &FApplications.at(row) : nullptr;
}

void ChooseApplicationAndOpen(const QString& APath)
{
    const QList<TDesktopApplication> applications = ApplicationsForFile(APath);
    if (applications.isEmpty()) {
        OpenFile(APath);
        return;
    }
    TfmOpenWith dialog(APath, applications);
    if (ExecModal(dialog) != mrOk)
        return;
    // The application is used while the dialog is still in scope, which keeps the pointer valid.
    if (const TDesktopApplication* chosen = dialog.Chosen())
        OpenFileWithApplication(*chosen, APath);
}
