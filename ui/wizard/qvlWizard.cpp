/*
 * Runs a modal wizard in three steps and turns its clicks into a file mask and a folder list. Each
 * click on a tile moves the state on: FileTypeClick keeps the kind and offers its locations, and
 * ChooseLocation fills fFolderList and shows the summary. A second stacked page edits folders in a
 * list widget, which reaches fFolderList only through bOKClick. StartOver is both the initial
 * state and the way back, so it needs the widgets of BuildWizardPage to exist. ShowWizard reads
 * the result only after the dialog has ended with mrOk.
 */
#include "qvlWizard.h"

#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uLinkLabel.h"
#include "uPlatformUtils.h"
#include "uWindowFade.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Also the limit for the step line: SetStep shrinks the caption when number and caption together
// exceed this width less 20.
constexpr int WizardWidth = 603;
constexpr int WizardHeight = 375;

// The masks are the texts of the default mask groups of the same kinds.
const char* const OfficeMask =
    "*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;*.PPTX;*.DOC;*.DOCX;"
    "*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;";
const char* const VideoMask =
    "*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;*.DIVX;*.XVID;*.M2TS;";
// Adjacent literals are joined without a separator, so the ";" at the end of each piece has to
// stay: without it "*.RM;" and "*.TTA;" would fuse into "*.RM*.TTA;". MP2 stands in both the video
// and the music masks.
const char* const MusicMask =
    "*.AAC;*.AC3;*.AIFF;*.APE;*.AU;*.DSD;*.FLAC;*.M4A;*.M4P;*.MID;*.MO3;*.MP2;*.MP3;*.MP3PRO;*.MPC;*.OGG;*.RA;*.RM;"
    "*.TTA;*.WAV;*.WEBM;*.WMA;";
const char* const PhotoMask =
    "*.3FR;*.AI;*.ANI;*.APNG;*.ARI;*.ARW;*.ASTC;*.AVCI;*.AVCS;*.AVIF;*.AVIFS;*.AXR;*.BAY;*.BMP;*.BW;*.CAP;*.CDR;*.CIN;"
    "*.CPT;*.CR2;*.CR3;*.CRW;*.CUR;*.DCM;*.DCR;*.DCS;*.DCX;*.DDS;*.DIB;*.DIC;*.DICOM;*.DJVU;*.DNG;*.DRF;*.DXO;*.EIP;"
    "*.EMF;*.ERF;*.EXIF;*.EXR;*.FFF;*.FITS;*.GIF;*.HDP;*.HDR;*.HEIC;*.HEICS;*.HEIF;*.HEIFS;*.HIF;*.ICNS;*.ICO;*.ICON;"
    "*.IFF;*.IIQ;*.J2C;*.J2K;*.JFIF;*.JIF;*.JP2;*.JPC;*.JPE;*.JPEG;*.JPF;*.JPG;*.JPS;*.JXL;*.JXR;*.K25;*.KDC;*.KTX;"
    "*.MEF;*.MNG;*.MOS;*.MPO;*.MRW;*.NEF;*.NRW;*.ORF;*.ORI;*.PBM;*.PCD;*.PCT;*.PCX;*.PDD;*.PEF;*.PGM;*.PIC;*.PICT;"
    "*.PNG;*.PNM;*.PNS;*.PPM;*.PSB;*.PSD;*.PSP;*.PTX;*.PVR;*.PXN;*.QTIF;*.RAF;*.RAW;*.RGB;*.RLE;*.RW2;*.RWL;*.SGI;"
    "*.SID;*.SR2;*.SRF;*.SRW;*.SVG;*.SVGZ;*.TGA;*.TIF;*.TIFF;*.V2;*.WBMP;*.WDP;*.WEBP;*.WMF;*.WMP;*.X3F;*.XCF;*.XPM;"
    "*.XWD;*.YUV;";

// Keep the rows in the order of TFileType: ChooseLocation uses the enum value as an index into
// FileTypeTiles to find the caption.
constexpr TOptionTileSpec FileTypeSpecs[] = {
    {"imgOffice", "WizOffice", "Office Files", ftOffice},
    {"imgVideo", "WizVideo", "Videos", ftVideo},
    {"imgMusic", "WizMusic", "Music Files", ftMusic},
    {"imgPhoto", "WizPhoto", "Photos", ftPhoto},
};

// Keep the rows in the order of TSearchLocation, since LocationTiles is indexed by it: soMyMusic
// is 2 and has to find the third tile.
constexpr TOptionTileSpec LocationSpecs[] = {
    {"imgMyDoc", "WizMyDocuments", "My Documents", soMyDocuments},
    {"imgMyVideo", "WizMyVideos", "My Videos", soMyVideos},
    {"imgMyMusic", "WizMyMusic", "My Music", soMyMusic},
    {"imgMyPictures", "WizMyPictures", "My Pictures", soMyPictures},
    {"imgSpecifyFolders", "WizSpecifyFolders", "Specify Folders", soFolderList},
};

// The locations offered for each kind of file, "Specify Folders" last.
QList<TSearchLocation> LocationsOf(TFileType AFileType)
{
    switch (AFileType) {
    case ftOffice: return {soMyDocuments, soFolderList};
    case ftVideo: return {soMyDocuments, soMyVideos, soFolderList};
    case ftMusic: return {soMyDocuments, soMyMusic, soFolderList};
    case ftPhoto: return {soMyDocuments, soMyPictures, soFolderList};
    }
    // Reached only by a value outside the enum; choosing folders by hand works for any kind of
    // file.
    return {soFolderList};
}

// Indexed by step less one, as the steps count from 1. A new TWizardStep value needs its caption
// here.
const char* const StepCaptions[] = {
    "Select the type of duplicate files to scan for",
    "Choose where to search for duplicates",
    "Ready to go!",
};

// Ends a folder with exactly one added "/" if it has none: "/a/Music" becomes "/a/Music/", and
// "/a/Music/" stays. An empty path stays empty, because a lone "/" would mean the root of the file
// system.
QString WithSlash(const QString& AFolder)
{
    return AFolder.isEmpty() || AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
}

} // namespace

QString WizardMask(TFileType AFileType)
{
    switch (AFileType) {
    case ftOffice: return QString::fromLatin1(OfficeMask);
    case ftVideo: return QString::fromLatin1(VideoMask);
    case ftMusic: return QString::fromLatin1(MusicMask);
    case ftPhoto: return QString::fromLatin1(PhotoMask);
    }
    // Only for a value outside the enum: match by no particular kind.
    return QStringLiteral("*.*");
}

QString WizardLocationFolder(TSearchLocation ALocation)
{
    switch (ALocation) {
    case soMyDocuments: return WithSlash(GetDocumentsFolder());
    case soMyVideos: return WithSlash(GetMoviesFolder());
    case soMyMusic: return WithSlash(GetMusicFolder());
    case soMyPictures: return WithSlash(GetPicturesFolder());
    case soFolderList: break;
    }
    // The folder list has no folder of its own; its entries come from the second page.
    return QString();
}

TfmWizard::TfmWizard(QWidget* AParent) : QDialog(AParent ? AParent : ApplicationMainForm())
{
    const bool dark = PrepareFramelessDialog(this, "fmWizard", QSize(WizardWidth, WizardHeight));
    // The selectors with "#" match object names set in the build methods, so renaming tiWizard,
    // txtWizard, imgGetStarted or lyBack there drops its style here.
    setStyleSheet(TAppStyles::StyleBook(dark)
                  + QStringLiteral(
                      "QWidget#tiWizard { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0A5DB8,"
                      " stop:1 #1A9BF0); }"
                      "QWidget#tiWizard QLabel { color: white; }"
                      "QLabel#txtWizard { font-family: Bebas; font-size: 40pt; }"
                      "TOptionTile QLabel#Caption { font-size: 14pt; }"
                      "QPushButton#imgGetStarted { font-size: 16pt; color: white; border-radius: 6px; padding: 8px 24px;"
                      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #24E72B, stop:1 #1FB825); }"
                      "QPushButton#lyBack { color: white; background: transparent; border: 1px solid white;"
                      " border-radius: 4px; padding: 4px 16px; }"));

    tcWizard = new QStackedWidget(this);
    tcWizard->setObjectName(QStringLiteral("tcWizard"));
    // The order of adding sets the page numbers used elsewhere: 0 is the wizard page, 1 the folder
    // page. The stacked widget also takes ownership of the pages, which are built without a
    // parent.
    tcWizard->addWidget(BuildWizardPage());
    tcWizard->addWidget(BuildFolderPage());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tcWizard);
    // Last, because it shows, hides and labels widgets that the build methods have just created.
    StartOver();
}

QWidget* TfmWizard::BuildWizardPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tiWizard"));
    // Has Qt draw the background from the style sheet, where this page gets its gradient.
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 8, 10, 14);

    auto* top = new QHBoxLayout;
    txtWizard = new QLabel(page);
    txtWizard->setObjectName(QStringLiteral("txtWizard"));
    txtWizard->setTextFormat(Qt::PlainText);
    imgClose = new TLinkLabel(QStringLiteral("x"), page);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    connect(imgClose, &TLinkLabel::clicked, this, [this] { reject(); });
    top->addStretch(1);
    top->addWidget(txtWizard);
    top->addStretch(1);
    top->addWidget(imgClose, 0, Qt::AlignTop);
    column->addLayout(top);

    auto* stepLine = new QHBoxLayout;
    stepLine->setSpacing(0);
    lbStep = new QLabel(page);
    lbStep->setObjectName(QStringLiteral("lbStep"));
    lbStepCaption = new QLabel(page);
    lbStepCaption->setObjectName(QStringLiteral("lbStepCaption"));
    // Plain text keeps Qt from taking a translated caption with tag-like characters for rich text.
    for (QLabel* label : {lbStep, lbStepCaption})
        label->setTextFormat(Qt::PlainText);
    stepLine->addStretch(1);
    stepLine->addWidget(lbStep);
    stepLine->addWidget(lbStepCaption);
    stepLine->addStretch(1);
    column->addLayout(stepLine);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    tiles->addStretch(1);
    // Both sets of tiles share one row between two stretches. ShowTiles picks those of the current
    // step, and the stretches keep them centred however many there are.
    AddOptionTiles(page, tiles, FileTypeSpecs, [this](int ATag) { FileTypeClick(static_cast<TFileType>(ATag)); },
                   FileTypeTiles);
    AddOptionTiles(page, tiles, LocationSpecs,
                   [this](int ATag) { LocationClick(static_cast<TSearchLocation>(ATag)); }, LocationTiles);
    tiles->addStretch(1);
    column->addLayout(tiles, 1);

    // Step 3: what and where, and the button that starts.
    ltGetStarted = new QWidget(page);
    ltGetStarted->setObjectName(QStringLiteral("ltGetStarted"));
    auto* summary = new QVBoxLayout(ltGetStarted);
    const auto summaryRow = [&](const QString& ACaption, QLabel* AValue) {
        auto* row = new QHBoxLayout;
        auto* caption = new QLabel(ACaption, ltGetStarted);
        caption->setTextFormat(Qt::PlainText);
        caption->setStyleSheet(QStringLiteral("font-size: 14pt;"));
        AValue->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
        row->addStretch(1);
        row->addWidget(caption);
        row->addWidget(AValue);
        row->addStretch(1);
        summary->addLayout(row);
    };
    lbSearchFor = new QLabel(ltGetStarted);
    lbSearchFor->setObjectName(QStringLiteral("lbSearchFor"));
    lbSearchFor->setTextFormat(Qt::PlainText);
    summaryRow(Translate(QStringLiteral("Searching for:")), lbSearchFor);
    lbSearchIn = new TLinkLabel(QString(), ltGetStarted);
    lbSearchIn->setObjectName(QStringLiteral("lbSearchIn"));
    // Opens the folder page with the folders chosen so far, even after a standard location. My
    // Music then appears as one row that can be removed or added to, and OK turns the choice into
    // "Selected Folders".
    connect(lbSearchIn, &TLinkLabel::clicked, this, [this] { OpenFolderPage(fFolderList); });
    summaryRow(Translate(QStringLiteral("Searching in:")), lbSearchIn);
    imgGetStarted = new QPushButton(Translate(QStringLiteral("Get Started")), ltGetStarted);
    imgGetStarted->setObjectName(QStringLiteral("imgGetStarted"));
    imgGetStarted->setCursor(Qt::PointingHandCursor);
    // mrOk is the one result that ShowWizard accepts as a choice; the close link ends with
    // reject() instead.
    connect(imgGetStarted, &QPushButton::clicked, this, [this] { done(mrOk); });
    summary->addWidget(imgGetStarted, 0, Qt::AlignHCenter);
    column->addWidget(ltGetStarted);

    auto* bottom = new QHBoxLayout;
    lyBack = new QPushButton(page);
    lyBack->setObjectName(QStringLiteral("lyBack"));
    lyBack->setCursor(Qt::PointingHandCursor);
    // Back can simply start over: the button is visible only in step 2, so the step before it is
    // the first.
    connect(lyBack, &QPushButton::clicked, this, [this] { StartOver(); });
    lbStartOver = new TLinkLabel(Translate(QStringLiteral("Start Over")), page);
    lbStartOver->setObjectName(QStringLiteral("lbStartOver"));
    connect(lbStartOver, &TLinkLabel::clicked, this, [this] { StartOver(); });
    bottom->addWidget(lyBack);
    bottom->addStretch(1);
    bottom->addWidget(lbStartOver);
    column->addLayout(bottom);
    return page;
}

QWidget* TfmWizard::BuildFolderPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tiSelectFolder"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    auto* heading = new QLabel(Translate(QStringLiteral("Specify Folder: Choose where to search")), page);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 15pt;"));
    column->addWidget(heading);
    auto* tools = new QHBoxLayout;
    // Makes a button named AName, captioned with the translation of ACaption, and puts it at the
    // end of ARow.
    const auto button = [&](const char* AName, const char* ACaption, QBoxLayout* ARow) {
        auto* b = new QPushButton(Translate(QLatin1String(ACaption)), page);
        b->setObjectName(QLatin1String(AName));
        b->setMinimumWidth(90);
        ARow->addWidget(b);
        return b;
    };
    bAdd = button("bAdd", "Add", tools);
    bRemove = button("bRemove", "Remove", tools);
    bClear = button("bClear", "Clear", tools);
    tools->addStretch(1);
    column->addLayout(tools);
    listSpecifyFolder = new QListWidget(page);
    listSpecifyFolder->setObjectName(QStringLiteral("listSpecifyFolder"));
    // The entries keep their order: no dragging within the list.
    listSpecifyFolder->setDragDropMode(QAbstractItemView::NoDragDrop);
    column->addWidget(listSpecifyFolder, 1);
    auto* confirm = new QHBoxLayout;
    confirm->addStretch(1);
    bOK = button("bOK", "OK", confirm);
    bCancel = button("bCancel", "Cancel", confirm);
    column->addLayout(confirm);

    connect(bAdd, &QPushButton::clicked, this, [this] { bAddClick(); });
    connect(bRemove, &QPushButton::clicked, this, [this] { bRemoveClick(); });
    // Empties only the list on the page. fFolderList keeps its folders until OK, so Cancel still
    // undoes this.
    connect(bClear, &QPushButton::clicked, this, [this] { listSpecifyFolder->clear(); });
    connect(bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    // Only the page changes, so the wizard comes back in the step it was left in, with its folders
    // untouched.
    connect(bCancel, &QPushButton::clicked, this, [this] { tcWizard->setCurrentIndex(0); });
    return page;
}

// Ends every folder with a line feed, the last one too: "/a/" and "/b/" give "/a/", LF, "/b/", LF.
// With no folders the text is empty.
QString TfmWizard::FolderListText() const
{
    QString text;
    for (const QString& folder : fFolderList)
        text += folder + QLatin1Char('\n');
    return text;
}

// Takes the tiles to be seen and hands them over with the full set of both kinds, so tiles of the
// previous step do not linger. An empty list is passed for step 3, where the summary replaces
// them.
void TfmWizard::ShowTiles(const QList<TOptionTile*>& ATiles)
{
    QList<TOptionTile*> all(FileTypeTiles.begin(), FileTypeTiles.end());
    all.append(QList<TOptionTile*>(LocationTiles.begin(), LocationTiles.end()));
    ShowOnlyTiles(all, ATiles);
}

// AStep must be 1 to 3, as it indexes StepCaptions. Only the number, captions and fonts change
// here; the callers show and hide the other widgets.
void TfmWizard::SetStep(int AStep)
{
    fActiveStep = AStep;
    // The number is put in after translating, so the lookup key stays the same for each step and a
    // translation can place "%d" where it likes.
    lbStep->setText(Translate(QStringLiteral(" STEP %d:")).replace(QLatin1String("%d"), QString::number(AStep)));
    lbStepCaption->setText(QLatin1Char(' ') + Translate(QLatin1String(StepCaptions[AStep - 1])));
    const int points = AStep == wsReady ? 23 : 16;
    QFont step = lbStep->font();
    step.setPointSize(points);
    step.setBold(AStep == wsReady);
    lbStep->setFont(step);
    QFont caption = lbStepCaption->font();
    caption.setPointSize(points);
    lbStepCaption->setFont(caption);
    // A caption that does not fit the window takes a smaller font.
    if (lbStep->sizeHint().width() + lbStepCaption->sizeHint().width() > WizardWidth - 20) {
        caption.setPointSize(12);
        lbStepCaption->setFont(caption);
    }
}

void TfmWizard::StartOver()
{
    // ChooseLocation appends a standard folder without clearing first and relies on the list being
    // empty from here.
    fFolderList.clear();
    ShowTiles({FileTypeTiles.begin(), FileTypeTiles.end()});
    SetStep(wsFileTypes);
    lyBack->hide();
    lbStartOver->hide();
    ltGetStarted->hide();
    // The button is created without a text and gets it here.
    lyBack->setText(Translate(QStringLiteral("Back")));
}

// Leads from step 1 to step 2. For ftMusic, LocationsOf gives the values 0, 2 and 4, so the tiles
// My Documents, My Music and Specify Folders are shown.
void TfmWizard::FileTypeClick(TFileType AFileType)
{
    FFileType = AFileType;
    QList<TOptionTile*> tiles;
    for (const TSearchLocation location : LocationsOf(AFileType))
        tiles << LocationTiles[static_cast<std::size_t>(location)];
    ShowTiles(tiles);
    lyBack->show();
    SetStep(wsFileLocations);
}

// A standard location goes straight to step 3. "Specify Folders" first opens the second page with
// an empty list, and step 3 follows only when OK is pressed there.
void TfmWizard::LocationClick(TSearchLocation ALocation)
{
    if (ALocation == soFolderList)
        OpenFolderPage({});
    else
        ChooseLocation(ALocation);
}

// The single way into step 3, for a tile and for the OK of the folder page alike. It uses
// FFileType, so FileTypeClick has to come first.
void TfmWizard::ChooseLocation(TSearchLocation ALocation)
{
    FSearchLocation = ALocation;
    if (ALocation == soFolderList) {
        lbSearchIn->setText(Translate(QStringLiteral("Selected Folders")));
        // The page may have been opened from step 3 with these same folders; without clearing,
        // they would be listed twice.
        fFolderList.clear();
        for (int i = 0; i < listSpecifyFolder->count(); ++i)
            fFolderList << listSpecifyFolder->item(i)->text();
    } else {
        lbSearchIn->setText(LocationTiles[static_cast<std::size_t>(ALocation)]->Caption()->text());
        // The list holds nothing yet: a location tile can be clicked only in step 2, and StartOver
        // has emptied the list before that.
        fFolderList << WizardLocationFolder(ALocation);
    }
    lbSearchFor->setText(FileTypeTiles[static_cast<std::size_t>(FFileType)]->Caption()->text());
    ShowTiles({});
    lyBack->hide();
    lbStartOver->show();
    ltGetStarted->show();
    SetStep(wsReady);
}

// Replaces whatever an earlier visit left in the list widget. The page works on this copy, which
// is what lets Cancel drop the edits.
void TfmWizard::OpenFolderPage(const QStringList& AFolders)
{
    listSpecifyFolder->clear();
    listSpecifyFolder->addItems(AFolders);
    tcWizard->setCurrentIndex(1);
}

void TfmWizard::bAddClick()
{
    QString folder;
    if (!SelectDirectory(Translate(QStringLiteral("Select Directory")), QString(), folder))
        return;
    // The slash comes before the comparison, so "/a/Music" is recognised as a duplicate of a
    // listed "/a/Music/".
    folder = WithSlash(folder);
    if (folder.isEmpty() || !listSpecifyFolder->findItems(folder, Qt::MatchExactly).isEmpty())
        return;
    listSpecifyFolder->addItem(folder);
}

void TfmWizard::bRemoveClick()
{
    const QList<QListWidgetItem*> selected = listSpecifyFolder->selectedItems();
    if (selected.isEmpty()) {
        TAppDialog::ShowMsgDialog(mtInformation,
                                  QStringLiteral("No items selected. Please select the folder you want to remove."),
                                  {QStringLiteral("OK")}, 1, this);
        return;
    }
    // Deleting an item also takes it out of its list widget. The loop runs over a separate list of
    // pointers, so it is not disturbed by that.
    for (QListWidgetItem* item : selected)
        delete item;
    // Qt may move the selection to a neighbour when a row goes; clearing it means a second click
    // on Remove does not delete a folder nobody picked.
    listSpecifyFolder->clearSelection();
}

void TfmWizard::bOKClick()
{
    // Switching pages leaves the entries in the list widget, from where ChooseLocation then copies
    // them.
    tcWizard->setCurrentIndex(0);
    ChooseLocation(soFolderList);
}

std::optional<TWizardChoice> ShowWizard()
{
    // Declared before the wizard, so it is destroyed after it: the main window stays dimmed until
    // the dialog is gone, on either return.
    const TWindowFade fade;
    TfmWizard wizard;
    wizard.txtWizard->setText(Translate(QStringLiteral("Wizard")));
    CentreOnMainForm(&wizard);
    // Closing the wizard in any step ends here, whatever was already chosen.
    if (ExecModal(wizard) != mrOk)
        return std::nullopt;
    return TWizardChoice{wizard.Mask(), wizard.FolderListText()};
}
