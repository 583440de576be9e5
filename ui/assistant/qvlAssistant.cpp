/*
 * Runs a three-step modal window that asks how duplicates are to be handled and returns the
 * answers as a TAssistantChoice; the duplicates themselves are not touched here. The constructor
 * creates the widgets once and the steps then only show or hide them, so options already set
 * survive going back. A tile click stores its tag in FSelectMethod or FResolveMethod and opens the
 * next step, whose panel follows the stored action. done() checks the chosen action's options
 * before it lets an mrOk close through, and RunAssistant then reads Choice() from the closed
 * window.
 */
#include "qvlAssistant.h"

#include "Common.AppLog.h"
#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"
#include "uPlatformUtils.h"
#include "uWindowFade.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int AssistantWidth = 600;
constexpr int AssistantHeight = 370;
// In pixels, as QFontMetricsF measures. The options panel leaves 600 - 2 - 60 = 538 between its
// margins, so a description held to 400 has room to spare.
constexpr qreal DescriptionMaxWidth = 400;
constexpr qreal TitleStartPoints = 60;
constexpr qreal TitleMaxWidth = 270;

// The last value is the tile's tag. It comes back as an int in the click callback and is cast to
// std::uint8_t, so a rule number must stay within 0 to 255. UpdateDescription finds the chosen
// tile by the same value, so tags must be unique within the table.
constexpr TOptionTileSpec KeepSpecs[] = {
    {"imgNewest", "AsstNewest", "Newest", AssistantRuleNewest},
    {"imgOldest", "AsstOldest", "Oldest", AssistantRuleOldest},
    {"imgOriginals", "AsstOriginals", "Original", AssistantRuleOriginals},
};

// Here the tag is a TResolveMethod, cast back to the enum on a click. A new action also needs its
// own options panel in ResolveMethodClick and a larger MethodTiles array.
constexpr TOptionTileSpec MethodSpecs[] = {
    {"imgRemove", "AsstRemove", "Remove Duplicates", rmDeleteDuplicates},
    {"imgMove", "AsstMove", "Move Duplicates", rmMoveDuplicates},
    {"imgRename", "AsstRename", "Rename Duplicates", rmRenameDuplicates},
};

// Indexed by step number minus one in SetStep, so the order is that of the steps.
const char* const StepCaptions[] = {
    "Choose duplicate files you want to keep.",
    "Choose an action for your duplicates.",
    "Ready to go!",
};

// The largest size from AStart down, in steps of AStep, at which AText is at
// most AMaxWidth wide; never below 6 points.
qreal FittingPointSize(QFont AFont, const QString& AText, qreal AStart, qreal AStep, qreal AMaxWidth)
{
    // AFont is a copy, so the caller has to apply the returned size itself. From 60 in steps of 1,
    // a text too wide at 60 and 59 but not at 58 gives 58. The floor wins over the width: at 6 the
    // next step would be 5, so the loop ends and 6 is returned even if the text is still too wide.
    qreal points = AStart;
    AFont.setPointSizeF(points);
    while (points - AStep >= 6 && QFontMetricsF(AFont).horizontalAdvance(AText) > AMaxWidth) {
        points -= AStep;
        AFont.setPointSizeF(points);
    }
    return points;
}

void Warn(QWidget* AParent, const QString& AText)
{
    TAppDialog::ShowMsgDialog(mtWarning, AText, {QStringLiteral("OK")}, 1, AParent);
}

} // namespace

QString AssistantDefaultMoveFolder()
{
    // A stored folder is used as it stands, with no date added.
    const QString stored = AppSettings().FolderToMoveDups();
    if (!stored.isEmpty())
        return stored;
    QString documents = GetDocumentsFolder();
    // Documents paths with and without a closing slash must give the same result, otherwise "QVL"
    // would be glued to the last folder's name.
    if (!documents.endsWith(QLatin1Char('/')))
        documents += QLatin1Char('/');
    // The name is only proposed and nothing is created yet; done() makes the folder once the user
    // accepts it. The date is that of the call, so a window opened the next day proposes another
    // folder.
    return documents + QStringLiteral("QVL") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// Works in a fixed order: frame and style, then the widgets from top to bottom, then the starting
// values, then the first step. The values and ShowStep1 reach into widgets that AddOptionTiles and
// BuildOptions must have made by then.
TfmAssistant::TfmAssistant(QWidget* AParent) : QDialog(AParent ? AParent : ApplicationMainForm())
{
    const bool dark = PrepareFramelessDialog(this, "fmAssistant", QSize(AssistantWidth, AssistantHeight));
    const QString text = dark ? QStringLiteral("#FFFFFF") : QStringLiteral("#000000");
    // The selectors match object names, "fmAssistant" being set by PrepareFramelessDialog just
    // above; renaming a widget here or in BuildOptions silently drops its rule. %1 is the window's
    // background, %2 the text colour and %3 the bottom bar.
    setStyleSheet(TAppStyles::StyleBook(dark)
                  + QStringLiteral(
                      "QDialog#fmAssistant { background: %1; border: 1px solid #00CAF5; }"
                      "QLabel#txtAssistant { color: #0476CE; }"
                      "QLabel#txtStep3Description { color: %2; }"
                      "QFrame#rcBottom { background: %3; }"
                      "QPushButton#imgGetStarted { font-size: 15pt; color: white; border-radius: 6px; padding: 6px 22px;"
                      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #24E72B, stop:1 #1FB825); }")
                        .arg(dark ? QStringLiteral("#2B2B2B") : QStringLiteral("#F7F7F7"), text,
                             dark ? QStringLiteral("#3A3A3A") : QStringLiteral("#E4E4E4")));

    auto* column = new QVBoxLayout(this);
    // One pixel on each side keeps the child widgets off the border that the style sheet draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(14, 6, 10, 0);
    auto* imgLogo = new QLabel(this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setPixmap(CarriedImage(QStringLiteral("QvlLogo"), QSize(40, 40)));
    txtAssistant = new QLabel(Translate(QStringLiteral("Assistant")), this);
    txtAssistant->setObjectName(QStringLiteral("txtAssistant"));
    txtAssistant->setTextFormat(Qt::PlainText);
    // The title fills its place at the largest whole size that fits, whatever
    // the language makes of the word.
    QFont titleFont(QStringLiteral("Bebas"));
    titleFont.setPointSizeF(FittingPointSize(titleFont, txtAssistant->text(), TitleStartPoints, 1, TitleMaxWidth));
    txtAssistant->setFont(titleFont);
    btnClose = new TLinkLabel(QStringLiteral("x"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // reject() ends in the done() override with a result other than mrOk, so closing skips the
    // option checks.
    connect(btnClose, &TLinkLabel::clicked, this, [this] { reject(); });
    top->addWidget(imgLogo);
    top->addWidget(txtAssistant);
    top->addStretch(1);
    top->addWidget(btnClose, 0, Qt::AlignTop);
    column->addLayout(top);

    auto* header = new QHBoxLayout;
    // The gap between the two labels comes from the blank SetStep adds after the step number, so
    // the layout adds none.
    header->setSpacing(0);
    lbStep = new QLabel(this);
    lbStep->setObjectName(QStringLiteral("lbStep"));
    lbStepCaption = new QLabel(this);
    lbStepCaption->setObjectName(QStringLiteral("lbStepCaption"));
    for (QLabel* label : {lbStep, lbStepCaption}) {
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("font-size: 14pt; color: %1;").arg(text));
    }
    header->addStretch(1);
    header->addWidget(lbStep);
    header->addWidget(lbStepCaption);
    header->addStretch(1);
    column->addLayout(header);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(22);
    tiles->addStretch(1);
    // Both sets of tiles share one row. ShowTiles leaves at most one set visible, and as hidden
    // widgets take no room in a layout, the stretches at both ends keep the visible set centred.
    AddOptionTiles(this, tiles, KeepSpecs, [this](int ATag) { SelectMethodClick(static_cast<std::uint8_t>(ATag)); },
                   KeepTiles);
    AddOptionTiles(this, tiles, MethodSpecs,
                   [this](int ATag) { ResolveMethodClick(static_cast<TResolveMethod>(ATag)); }, MethodTiles);
    tiles->addStretch(1);
    column->addLayout(tiles, 1);
    column->addWidget(BuildOptions(this), 1);

    auto* rcBottom = new QFrame(this);
    rcBottom->setObjectName(QStringLiteral("rcBottom"));
    auto* bottom = new QHBoxLayout(rcBottom);
    bottom->setContentsMargins(14, 6, 14, 6);
    lbBack = new TLinkLabel(Translate(QStringLiteral("Back")), rcBottom);
    lbBack->setObjectName(QStringLiteral("lbBack"));
    connect(lbBack, &TLinkLabel::clicked, this, [this] { imgBackClick(); });
    lbStartOver = new TLinkLabel(Translate(QStringLiteral("Start Over")), rcBottom);
    lbStartOver->setObjectName(QStringLiteral("lbStartOver"));
    // Goes back to the first step but resets nothing: the stored choices and the options stay
    // until they are changed.
    connect(lbStartOver, &TLinkLabel::clicked, this, [this] { ShowStep1(); });
    bottom->addWidget(lbBack);
    bottom->addStretch(1);
    bottom->addWidget(lbStartOver);
    rcBottom->setFixedHeight(36);
    column->addWidget(rcBottom);

    // The options start as the settings and the rename dialog propose them.
    rbMoveToRecycleBin->setChecked(true);
    edFolder->setText(AssistantDefaultMoveFolder());
    chkKFS->setChecked(AppSettings().KeepFolderStructure());
    edPrefix->setText(Translate(QStringLiteral("_Duplicate_")));
    rbPostfix->setChecked(true);
    chkRenameAsOriginal->setChecked(false);
    // The signals of the lines above refresh the example only when a value really changes; this
    // call fills it in any case.
    UpdateExample();
    ShowStep1();
}

// Builds the panel of the third step: the summary line, one options widget for each action and the
// closing button. The panel belongs to AParent. Values are left unset for the constructor to fill,
// and ResolveMethodClick decides which options widget is seen.
QWidget* TfmAssistant::BuildOptions(QWidget* AParent)
{
    ltGetStarted = new QWidget(AParent);
    ltGetStarted->setObjectName(QStringLiteral("ltGetStarted"));
    auto* column = new QVBoxLayout(ltGetStarted);
    column->setContentsMargins(30, 0, 30, 0);
    txtStep3Description = new QLabel(ltGetStarted);
    txtStep3Description->setObjectName(QStringLiteral("txtStep3Description"));
    txtStep3Description->setTextFormat(Qt::RichText);   // built from escaped texts only
    txtStep3Description->setAlignment(Qt::AlignCenter);
    column->addWidget(txtStep3Description);

    ltRemoveOptions = new QWidget(ltGetStarted);
    ltRemoveOptions->setObjectName(QStringLiteral("ltRemoveOptions"));
    auto* remove = new QVBoxLayout(ltRemoveOptions);
    rbMoveToRecycleBin = new QRadioButton(Translate(QStringLiteral("Move files to the Recycle Bin")), ltRemoveOptions);
    rbMoveToRecycleBin->setObjectName(QStringLiteral("rbMoveToRecycleBin"));
    auto* lbIfAvail = new QLabel(Translate(QStringLiteral("(if this option is set for this drive)")), ltRemoveOptions);
    lbIfAvail->setObjectName(QStringLiteral("lbIfAvail"));
    lbIfAvail->setTextFormat(Qt::PlainText);
    rbDeletePermanently = new QRadioButton(Translate(QStringLiteral("Delete files permanently")), ltRemoveOptions);
    rbDeletePermanently->setObjectName(QStringLiteral("rbDeletePermanently"));
    // Exclusive buttons matter to Choice(), which reads only rbDeletePermanently and takes its
    // unchecked state to mean the Recycle Bin.
    auto* removeGroup = new QButtonGroup(ltRemoveOptions);
    removeGroup->addButton(rbMoveToRecycleBin);
    removeGroup->addButton(rbDeletePermanently);
    auto* recycleRow = new QHBoxLayout;
    recycleRow->addWidget(rbMoveToRecycleBin);
    recycleRow->addWidget(lbIfAvail);
    recycleRow->addStretch(1);
    remove->addLayout(recycleRow);
    remove->addWidget(rbDeletePermanently);
    column->addWidget(ltRemoveOptions);

    ltMoveOptions = new QWidget(ltGetStarted);
    ltMoveOptions->setObjectName(QStringLiteral("ltMoveOptions"));
    auto* move = new QVBoxLayout(ltMoveOptions);
    auto* moveCaption = new QLabel(Translate(QStringLiteral("Move duplicates to folder:")), ltMoveOptions);
    moveCaption->setTextFormat(Qt::PlainText);
    move->addWidget(moveCaption);
    auto* folderRow = new QHBoxLayout;
    edFolder = new QLineEdit(ltMoveOptions);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    // The path can't be typed, so it changes only through the folder dialog of sbSelectClick or
    // the constructor's proposal.
    edFolder->setReadOnly(true);
    sbSelect = new QPushButton(Translate(QStringLiteral("Browse")), ltMoveOptions);
    sbSelect->setObjectName(QStringLiteral("sbSelect"));
    connect(sbSelect, &QPushButton::clicked, this, [this] { sbSelectClick(); });
    folderRow->addWidget(edFolder, 1);
    folderRow->addWidget(sbSelect);
    move->addLayout(folderRow);
    chkKFS = new QCheckBox(Translate(QStringLiteral("Keep folder structure")), ltMoveOptions);
    chkKFS->setObjectName(QStringLiteral("chkKFS"));
    move->addWidget(chkKFS);
    column->addWidget(ltMoveOptions);

    ltRenameOptions = new QWidget(ltGetStarted);
    ltRenameOptions->setObjectName(QStringLiteral("ltRenameOptions"));
    auto* rename = new QGridLayout(ltRenameOptions);
    auto* prefixCaption = new QLabel(Translate(QStringLiteral("Text to add:")), ltRenameOptions);
    prefixCaption->setTextFormat(Qt::PlainText);
    edPrefix = new QLineEdit(ltRenameOptions);
    edPrefix->setObjectName(QStringLiteral("edPrefix"));
    rbPrefix = new QRadioButton(Translate(QStringLiteral("Add as prefix to file name")), ltRenameOptions);
    rbPrefix->setObjectName(QStringLiteral("rbPrefix"));
    rbPostfix = new QRadioButton(Translate(QStringLiteral("Add as suffix to file name")), ltRenameOptions);
    rbPostfix->setObjectName(QStringLiteral("rbPostfix"));
    auto* renameGroup = new QButtonGroup(ltRenameOptions);
    renameGroup->addButton(rbPrefix);
    renameGroup->addButton(rbPostfix);
    chkRenameAsOriginal = new QCheckBox(Translate(QStringLiteral("Rename all as the original file")), ltRenameOptions);
    chkRenameAsOriginal->setObjectName(QStringLiteral("chkRenameAsOriginal"));
    lExample = new QLabel(ltRenameOptions);
    lExample->setObjectName(QStringLiteral("lExample"));
    lExample->setTextFormat(Qt::PlainText);
    rename->addWidget(prefixCaption, 0, 0);
    rename->addWidget(edPrefix, 0, 1);
    rename->addWidget(rbPrefix, 1, 0);
    rename->addWidget(rbPostfix, 1, 1);
    rename->addWidget(chkRenameAsOriginal, 2, 0);
    rename->addWidget(lExample, 2, 1);
    column->addWidget(ltRenameOptions);
    connect(edPrefix, &QLineEdit::textChanged, this, [this] { UpdateExample(); });
    // A switch between prefix and suffix toggles both buttons and so runs UpdateExample twice. It
    // rebuilds the whole text from the widgets each time, so the order of the two signals does not
    // matter.
    connect(rbPrefix, &QRadioButton::toggled, this, [this] { UpdateExample(); });
    connect(rbPostfix, &QRadioButton::toggled, this, [this] { UpdateExample(); });

    imgGetStarted = new QPushButton(Translate(QStringLiteral("Get Started")), ltGetStarted);
    imgGetStarted->setObjectName(QStringLiteral("imgGetStarted"));
    imgGetStarted->setCursor(Qt::PointingHandCursor);
    // Goes through the done() override, which may refuse and keep the window open.
    connect(imgGetStarted, &QPushButton::clicked, this, [this] { done(mrOk); });
    column->addWidget(imgGetStarted, 0, Qt::AlignHCenter);
    return ltGetStarted;
}

// Fills the options of all three actions, whichever was chosen, so a caller must look at Method
// first and read only the fields that belong to it.
TAssistantChoice TfmAssistant::Choice() const
{
    TAssistantChoice choice;
    choice.Rule = FSelectMethod;
    choice.Method = FResolveMethod;
    choice.Permanently = rbDeletePermanently->isChecked();
    // Trimmed just as in done(), so the folder handed out is the one that was checked and created
    // there.
    choice.MoveFolder = edFolder->text().trimmed();
    choice.KeepFolderStructure = chkKFS->isChecked();
    // Not trimmed, since a blank can be wanted in a name: " copy" keeps its leading blank, while
    // done() refuses a text of blanks alone.
    choice.AddText = edPrefix->text();
    choice.NameAsOriginal = chkRenameAsOriginal->isChecked();
    choice.UseSuffix = rbPostfix->isChecked();
    return choice;
}

void TfmAssistant::ShowTiles(const QList<TOptionTile*>& ATiles)
{
    // Both sets go in together, so that tiles left over from the previous step are hidden too. An
    // empty ATiles, as the third step passes, leaves no tile on show.
    QList<TOptionTile*> all(KeepTiles.begin(), KeepTiles.end());
    all.append(QList<TOptionTile*>(MethodTiles.begin(), MethodTiles.end()));
    ShowOnlyTiles(all, ATiles);
}

void TfmAssistant::SetStep(int AStep)
{
    // AStep must be 1 to 3, because it indexes StepCaptions below without a check.
    FStep = AStep;
    // The number goes in after translation, so a language may put "%d" where it likes. Step 2
    // gives "Step 2: " in English, with the closing blank as the gap before the caption.
    lbStep->setText(Translate(QStringLiteral("Step %d:")).replace(QLatin1String("%d"), QString::number(AStep))
                    + QLatin1Char(' '));
    lbStepCaption->setText(Translate(QLatin1String(StepCaptions[AStep - 1])));
}

void TfmAssistant::ShowStep1()
{
    ShowTiles({KeepTiles.begin(), KeepTiles.end()});
    ltGetStarted->hide();
    lbBack->hide();
    lbStartOver->hide();
    SetStep(1);
}

// Serves a tile click and also the way back from the third step, where imgBackClick passes the
// stored rule again and so leaves it unchanged.
void TfmAssistant::SelectMethodClick(std::uint8_t ARule)
{
    FSelectMethod = ARule;
    ShowTiles({MethodTiles.begin(), MethodTiles.end()});
    ltGetStarted->hide();
    lbBack->show();
    lbStartOver->hide();
    SetStep(2);
}

void TfmAssistant::ResolveMethodClick(TResolveMethod AMethod)
{
    // Must be stored before UpdateDescription runs, which looks up the action's caption by this
    // value.
    FResolveMethod = AMethod;
    // One of the three is shown at a time. While ltGetStarted is still hidden this only marks
    // them, and they appear together with it below.
    ltRemoveOptions->setVisible(AMethod == rmDeleteDuplicates);
    ltMoveOptions->setVisible(AMethod == rmMoveDuplicates);
    ltRenameOptions->setVisible(AMethod == rmRenameDuplicates);
    ShowTiles({});
    UpdateDescription();
    ltGetStarted->show();
    // More than decoration: imgBackClick recognises the third step by this link being shown.
    lbStartOver->show();
    lbBack->show();
    SetStep(3);
}

void TfmAssistant::UpdateDescription()
{
    // Takes the words from the tiles' own captions, found by tag, so the summary names the choices
    // as the user saw them.
    QString keep;
    for (const TOptionTile* tile : KeepTiles)
        if (tile->Tag() == FSelectMethod)
            keep = tile->Caption()->text().remove(QStringLiteral("\r\n")).trimmed();
    QString action;
    // A caption may be broken over two lines. The break becomes a blank here, so
    // "Move\r\nDuplicates" reads "Move Duplicates".
    for (const TOptionTile* tile : MethodTiles)
        if (tile->Tag() == FResolveMethod)
            action = tile->Caption()->text().replace(QStringLiteral("\r\n"), QStringLiteral(" ")).trimmed();
    const QString colour = UseDarkStyleBook() ? QStringLiteral("#FFFFFF") : QStringLiteral("#000000");
    const auto phrase = [&](const QString& AText) {
        // The label shows rich text, so a "<" or "&" in a caption has to be escaped. Passing both
        // values to one arg() call also keeps a "%1" inside a caption from being taken for a
        // placeholder.
        return QStringLiteral("<span style=\"text-decoration: underline; color: %1;\">%2</span>")
            .arg(colour, AText.toHtmlEscaped());
    };
    // The same sentence without markup, for the tooltip and for measuring, where tags would count
    // as visible letters. The phrases are trimmed and joined by single blanks, so the spacing
    // doesn't depend on blanks a translation kept or lost: "Select all except Newest and then Move
    // Duplicates".
    const QString plain = Translate(QStringLiteral("Select all except ")).trimmed() + QLatin1Char(' ') + keep
        + QLatin1Char(' ') + Translate(QStringLiteral(" and then ")).trimmed() + QLatin1Char(' ') + action;
    txtStep3Description->setText(Translate(QStringLiteral("Select all except ")).trimmed().toHtmlEscaped()
                                 + QLatin1Char(' ') + phrase(keep) + QLatin1Char(' ')
                                 + Translate(QStringLiteral(" and then ")).trimmed().toHtmlEscaped()
                                 + QLatin1Char(' ') + phrase(action));
    txtStep3Description->setToolTip(plain);
    // The line shrinks until it fits.
    QFont font = txtStep3Description->font();
    // Starts from 13.5 again each time rather than from the label's present size, so a short
    // sentence isn't left small after a long one.
    font.setPointSizeF(FittingPointSize(font, plain, 13.5, 0.1, DescriptionMaxWidth));
    txtStep3Description->setFont(font);
}

void TfmAssistant::UpdateExample()
{
    // With "_Duplicate_" the prefix form is "_Duplicate_Filename.ext" and the suffix form
    // "Filename_Duplicate_.ext": a suffix goes before the extension.
    const QString text = edPrefix->text();
    const QString name = Translate(QStringLiteral("Filename"));
    const QString ext = Translate(QStringLiteral(".ext"));
    lExample->setText(Translate(QStringLiteral("Example: "))
                      + (rbPrefix->isChecked() ? text + name + ext : name + text + ext));
}

void TfmAssistant::sbSelectClick()
{
    // The answer goes to a variable of its own, and edFolder takes it only on success, so a
    // cancelled dialog keeps the earlier path.
    QString folder;
    if (SelectDirectory(Translate(QStringLiteral("Select Directory")), edFolder->text(), folder))
        edFolder->setText(folder);
}

void TfmAssistant::imgBackClick()
{
    // Start Over is shown in the third step only, so its visibility tells step 3, which returns to
    // 2, from step 2, which returns to 1. isVisibleTo asks relative to the window, so the answer
    // holds even while the window itself is not on screen.
    if (lbStartOver->isVisibleTo(this))
        SelectMethodClick(FSelectMethod);
    else
        ShowStep1();
}

void TfmAssistant::done(int AResult)
{
    // Only an accepting close is checked, and only for the chosen action: an empty rename text
    // doesn't stop a deletion. Returning before QDialog::done keeps the window open with its input
    // intact.
    if (AResult == mrOk) {
        if (FResolveMethod == rmMoveDuplicates) {
            const QString folder = edFolder->text().trimmed();
            if (folder.isEmpty()) {
                Warn(this, QStringLiteral("Folder must be specified"));
                return;
            }
            // mkpath creates missing parent folders as well and succeeds when the folder is
            // already there, so after an accepted move the target exists.
            if (!QDir().mkpath(folder)) {
                Warn(this, QStringLiteral("Folder must exist"));
                return;
            }
        } else if (FResolveMethod == rmRenameDuplicates && edPrefix->text().trimmed().isEmpty()) {
            Warn(this, QStringLiteral("Please specify text to add"));
            return;
        }
    }
    QDialog::done(AResult);
}

std::optional<TAssistantChoice> RunAssistant()
{
    AppLog().WriteLog(QStringLiteral("Executing assistant"), TLogLevel::All);
    // Declared before the dialog and so destroyed after it: the fade lasts until the assistant is
    // gone.
    const TWindowFade fade;
    TfmAssistant assistant;
    CentreOnMainForm(&assistant);
    if (ExecModal(assistant) != mrOk)
        return std::nullopt;
    // The window is closed but still alive on the stack, so its widgets can be read here.
    return assistant.Choice();
}
