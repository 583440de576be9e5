/*
 * Gives the application's small modal dialogs a common frame and some shared parts. A caller
 * prepares a new dialog first, then adds its content, and centres it last, because centring needs
 * the final size. Nothing is remembered between calls: the functions work on the dialog they are
 * given, and the widgets they make get a Qt parent that owns them.
 */
#include "qvlActionDialog.h"

#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppForms.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

void PrepareActionDialog(QDialog* Dialog, const QString& Caption)
{
    Dialog->setModal(true);
    Dialog->setWindowTitle(Translate(Caption));
    Dialog->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    HideBorderIcons(Dialog, TBorderIcon::biMinimize | TBorderIcon::biMaximize);
    const bool dark = UseDarkStyleBook();
    ApplyAppAppearance(Dialog, dark);
    Dialog->setStyleSheet(TAppStyles::StyleBook(dark));
}

// Sets no style sheet, unlike PrepareActionDialog: the caller uses the returned flag to build its
// own from the style book plus its window's rules.
bool PrepareFramelessDialog(QDialog* Dialog, const char* Name, QSize Size)
{
    Dialog->setObjectName(QLatin1String(Name));
    Dialog->setModal(true);
    Dialog->setWindowFlag(Qt::FramelessWindowHint);
    Dialog->setFixedSize(Size);
    const bool dark = UseDarkStyleBook();
    ApplyAppAppearance(Dialog, dark);
    return dark;
}

void CentreOnMainForm(QDialog* Dialog)
{
    const QWidget* mainForm = ApplicationMainForm();
    if (!mainForm || mainForm == Dialog)
        return;
    // Settles the size first, as the position below is worked out from it.
    Dialog->adjustSize();
    const QRect frame = mainForm->frameGeometry();
    // A 560 by 300 dialog over a main form centred at (800, 500) goes to (520, 350).
    Dialog->move(frame.center() - QPoint(Dialog->width() / 2, Dialog->height() / 2));
}

QLabel* NewLinkTargetsNote(QWidget* AParent)
{
    auto* note = new QLabel(AParent);
    note->setObjectName(QStringLiteral("lbLinkTargets"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: red;"));
    note->hide();
    return note;
}

void SetLinkTargetsNote(QLabel* ANote, int ACount)
{
    // Removing or moving such a file would leave the link leading nowhere.
    ANote->setText(FillNumbers(Translate(QStringLiteral("%d selected file(s) are the target of a symbolic link made by "
                                                        "an earlier action: they are left as they are, so that the "
                                                        "link keeps leading to its file")),
                               {ACount}));
    ANote->setVisible(ACount > 0);
}

QString FillNumbers(QString AFormat, std::initializer_list<long long> ANumbers)
{
    qsizetype from = 0;
    // "%d of %d" with 3 and 10 becomes "3 of %d", then "3 of 10". The search resumes behind each
    // inserted number. Surplus numbers are dropped, and a "%d" without a number stays in the text.
    for (const long long number : ANumbers) {
        const qsizetype at = AFormat.indexOf(QLatin1String("%d"), from);
        if (at < 0)
            break;
        const QString text = QString::number(number);
        AFormat.replace(at, 2, text);
        from = at + text.size();
    }
    return AFormat;
}

TContinueCancel AddContinueCancelButtons(QDialog* Dialog, QBoxLayout* AColumn)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(Translate(QStringLiteral("Continue")), Dialog);
    ok->setObjectName(QStringLiteral("btnContinue"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(Translate(QStringLiteral("Cancel")), Dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* button : {ok, cancel}) {
        button->setMinimumWidth(96);
        buttons->addWidget(button);
    }
    AColumn->addLayout(buttons);
    // done() is virtual, so a dialog that overrides it can still check its input before closing.
    QObject::connect(ok, &QPushButton::clicked, Dialog, [Dialog] { Dialog->done(mrContinue); });
    QObject::connect(cancel, &QPushButton::clicked, Dialog, [Dialog] { Dialog->done(mrCancel); });
    return {ok, cancel};
}
