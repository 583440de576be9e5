/*
 * Collects the options for renaming: a text, its place before or after the name, and whether the
 * original's name is used instead. Changes to the text or the place run UpdateExample, which
 * rebuilds the sample name and enables Continue. The dialog renames nothing itself; the choices
 * stay in its public widgets to be read after it closes.
 */
#include "qvlRename.h"

#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfmRename::TfmRename(QWidget* AParent) : QDialog(AParent ? AParent : ApplicationMainForm())
{
    setObjectName(QStringLiteral("fmRename"));
    PrepareActionDialog(this, QStringLiteral("Rename"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    rbPrefix = new QRadioButton(Translate(QStringLiteral("Add as prefix to file name")), this);
    rbPrefix->setObjectName(QStringLiteral("rbPrefix"));
    rbPrefix->setChecked(true);
    rbSuffix = new QRadioButton(Translate(QStringLiteral("Add as suffix to file name")), this);
    rbSuffix->setObjectName(QStringLiteral("rbSuffix"));
    auto* group = new QButtonGroup(this);
    group->addButton(rbPrefix);
    group->addButton(rbSuffix);
    column->addWidget(rbPrefix);
    column->addWidget(rbSuffix);

    auto* row = new QHBoxLayout;
    lbTextToAdd = new QLabel(Translate(QStringLiteral("Text to add:")), this);
    lbTextToAdd->setObjectName(QStringLiteral("lbTextToAdd"));
    edTextToAdd = new QLineEdit(this);
    edTextToAdd->setObjectName(QStringLiteral("edTextToAdd"));
    edTextToAdd->setPlaceholderText(Translate(QStringLiteral("Please input text here")));
    row->addWidget(lbTextToAdd);
    row->addWidget(edTextToAdd, 1);
    column->addLayout(row);

    lbExample = new QLabel(this);
    lbExample->setObjectName(QStringLiteral("lbExample"));
    // The sample repeats what the user types, so it must be shown literally and not be taken for
    // markup.
    lbExample->setTextFormat(Qt::PlainText);
    lbExample->setStyleSheet(UseDarkStyleBook() ? QStringLiteral("color: #FF0000;") : QStringLiteral("color: #954646;"));
    column->addWidget(lbExample);

    chkUseOriginalName = new QCheckBox(Translate(QStringLiteral("Rename all as the original file")), this);
    chkUseOriginalName->setObjectName(QStringLiteral("chkUseOriginalName"));
    column->addWidget(chkUseOriginalName);
    // The note is only created here; this dialog has no engine from which to count link targets,
    // so its text has to come from outside.
    lbLinkTargets = NewLinkTargetsNote(this);
    column->addWidget(lbLinkTargets);

    // The buttons must exist before the text is set below, because that fires textChanged and
    // UpdateExample uses btnContinue.
    const TContinueCancel buttons = AddContinueCancelButtons(this, column);
    btnContinue = buttons.Continue;
    btnCancel = buttons.Cancel;

    connect(edTextToAdd, &QLineEdit::textChanged, this, [this] { UpdateExample(); });
    // Switching the choice toggles both buttons and so runs the update twice; this does no harm,
    // as it only rebuilds the label from the current state.
    connect(rbPrefix, &QRadioButton::toggled, this, [this] { UpdateExample(); });
    connect(rbSuffix, &QRadioButton::toggled, this, [this] { UpdateExample(); });
    edTextToAdd->setText(Translate(QStringLiteral("_Duplicate_")));
    // Called directly as well, since an empty translation would leave the text unchanged and send
    // no signal.
    UpdateExample();

    setFixedWidth(440);
    CentreOnMainForm(this);
}

void TfmRename::UpdateExample()
{
    const QString text = edTextToAdd->text();
    btnContinue->setEnabled(!text.isEmpty());
    const QString name = Translate(QStringLiteral("Filename"));
    // With the untranslated texts, "_Duplicate_" gives "_Duplicate_Filename.ext" as a prefix and
    // "Filename_Duplicate_.ext" as a suffix: the text goes before the extension, not after it.
    const QString example = rbPrefix->isChecked() ? text + name + QStringLiteral(".ext")
                                                  : name + text + QStringLiteral(".ext");
    lbExample->setText(Translate(QStringLiteral("Example: ")) + example);
}

void TfmRename::done(int AResult)
{
    // Covers a Continue result that does not come from the disabled button. Blanks count as text
    // here, because nothing is trimmed.
    if (AResult == mrContinue && edTextToAdd->text().isEmpty()) {
        edTextToAdd->setFocus();
        return;
    }
    QDialog::done(AResult);
}
