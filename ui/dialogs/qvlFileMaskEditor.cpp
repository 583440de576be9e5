/*
 * Edits one mask entry as a description and a mask, and refuses to close with OK while the mask
 * holds a forbidden character. Both buttons end in done(), which asks FormCloseQuery before it
 * lets an accepted result through. FormCloseQuery takes its characters from ForbiddenCharacters,
 * chosen by MaskType and reduced by Collect. The caller reads the two fields after the dialog has
 * closed.
 */
#include "qvlFileMaskEditor.h"

#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// What Linux forbids: "/" and NUL in a file name, NUL in a path. NUL is a
// control character and falls away when the collection is trimmed.
constexpr char16_t kForbiddenInFileNames[] = u"\0/";
// The array holds the written NUL and the terminator, so its size less one is 1.
constexpr char16_t kForbiddenInPaths[] = u"\0";

// Takes a count because the text may contain NUL, where a search for the terminator would stop too
// early. "*" and "?" are left out since masks need them as wildcards.
QString Collect(const char16_t* AChars, std::size_t ACount)
{
    QString chars;
    for (std::size_t i = 0; i < ACount; ++i)
        if (AChars[i] != u'*' && AChars[i] != u'?')
            chars += QChar(AChars[i]);
    // Trimmed as the forbidden lists always were: every character up to the
    // space falls away at either end (the control characters).
    qsizetype first = 0;
    qsizetype last = chars.size();
    // For file names NUL and "/" come in and "/" remains. For paths the single NUL falls away and
    // the result is empty.
    while (first < last && chars.at(first).unicode() <= u' ')
        ++first;
    while (last > first && chars.at(last - 1).unicode() <= u' ')
        --last;
    return chars.mid(first, last - first);
}

} // namespace

TfmFileMaskEditor::TfmFileMaskEditor(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("fmFileMaskEditor"));
    setWindowTitle(Translate(QStringLiteral("File Mask Editor")));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);

    lDescription = new QLabel(Translate(QStringLiteral("Description")), this);
    lDescription->setObjectName(QStringLiteral("lDescription"));
    edDescription = new QLineEdit(this);
    edDescription->setObjectName(QStringLiteral("edDescription"));
    lMask = new QLabel(Translate(QStringLiteral("Mask")), this);
    lMask->setObjectName(QStringLiteral("lMask"));
    edMask = new QLineEdit(this);
    edMask->setObjectName(QStringLiteral("edMask"));
    grid->addWidget(lDescription, 0, 0);
    grid->addWidget(edDescription, 0, 1);
    grid->addWidget(lMask, 1, 0);
    grid->addWidget(edMask, 1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bOK = new QPushButton(Translate(QStringLiteral("OK")), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    setStyleSheet(TAppStyles::StyleBook(UseDarkStyleBook()));
    HideBorderIcons(this, TBorderIcon::biMinimize | TBorderIcon::biMaximize);
    resize(361, 116);
    // Comes after the layout and the style sheet, since both affect the size hint. It replaces the
    // height given to resize(), so only the width of 361 lasts, and the user can change just the
    // width.
    setFixedHeight(sizeHint().height());
    MaskType = mtFileMask;
}

QString TfmFileMaskEditor::ForbiddenCharacters(TMaskType AType)
{
    if (AType == mtFolderMask)
        return Collect(kForbiddenInPaths, std::size(kForbiddenInPaths) - 1);
    // Every type other than mtFolderMask gets the file-name rule.
    return Collect(kForbiddenInFileNames, std::size(kForbiddenInFileNames) - 1);
}

bool TfmFileMaskEditor::FormCloseQuery()
{
    const QString forbidden = ForbiddenCharacters(MaskType);
    const QString mask = edMask->text();
    // For a folder mask the forbidden text is empty, so the loop does not run and any mask passes.
    // For a file mask "a/b*" is refused because of the "/".
    for (const QChar c : forbidden) {
        if (mask.contains(c)) {
            // The message names the whole forbidden set rather than the character found, so one
            // message is enough and the check stops here.
            TAppDialog::ShowMsgDialog(mtWarning,
                                      Translate(QStringLiteral("Please remove the following symbols from the mask: ")) +
                                          QStringLiteral(" ") + forbidden + QStringLiteral("    "),
                                      {QStringLiteral("OK")}, 1, this);
            return false;
        }
    }
    return true;
}

// accept() and reject() both arrive here. Returning without calling the base class keeps the
// dialog open with its text, ready for correction. Cancel skips the check, so a bad mask never
// traps the user.
void TfmFileMaskEditor::done(int Result)
{
    if (Result == QDialog::Accepted && !FormCloseQuery())
        return;
    QDialog::done(Result);
}
