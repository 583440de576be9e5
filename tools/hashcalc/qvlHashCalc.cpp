/*
 * Lists chosen files in a table and fills in their SHA-256 digests from one background thread.
 * AddFile, on the window's thread, appends a row to both FRows and the table, then starts or wakes
 * the worker. The worker asks for the rows still without a digest, hashes each file block by
 * block, stores the result with SetDigest and queues ShowDigests to copy it into the table.
 * FRowsLock guards FRows, which both threads use, while the table is touched only from the
 * window's side. Clearing, closing and destroying the window stop and join the worker first.
 */
#include "qvlHashCalc.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uScanner.Filesystem.Hashing.h"
#include "uToolAppearance.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Files of any size are hashed in constant memory, one reused buffer.
constexpr std::size_t ReadBlockSize = 4u << 20;

// Being non-empty, this text also takes a failed row off the pending list, so the file is not
// tried again until the list is cleared and the file added anew.
const QString ErrorDigest = QStringLiteral("Error");

THashReaderFactory& ReaderFactory()
{
    static THashReaderFactory factory;
    return factory;
}

// Runs on the worker thread and reads the factory without a lock, so SetHashCalcReaderFactory
// belongs before the first file is added. An empty factory selects TFileReader.
std::unique_ptr<TByteReader> OpenReader(const QString& APath)
{
    if (ReaderFactory())
        return ReaderFactory()(APath);
    return std::make_unique<TFileReader>(APath);
}

QPointer<TfmHashCalc>& FormVariable()
{
    static QPointer<TfmHashCalc> form;
    return form;
}

// The key that tells rows apart and the path that is opened. The root folder already ends in a
// slash: "/" and "a.txt" give "/a.txt", "/tmp" and "a.txt" give "/tmp/a.txt".
QString Identity(const QString& AFolder, const QString& AName)
{
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder + AName : AFolder + QLatin1Char('/') + AName;
}

struct TColumnInfo
{
    const char* Header;
    int Width;
};

// The order is shared with the sc... column indexes and with the cells AddFile builds; change them
// together. scCRC32 is the index of the SHA256 column.
constexpr TColumnInfo Columns[] = {
    {"File Name", 113}, {"SHA256", 439}, {"Path", 119}, {"Date", 117}, {"Size", 64}, {"Modified", 117},
};

} // namespace

// Forces a four-digit year: "dd/MM/yy" becomes "dd/MM/yyyy hh:mm:ss". "yyyy" has to be tested
// first, because it also contains "yy" and the replacement would double it. A format with neither,
// such as "d.M.y", falls back to the fixed one.
QString HashCalcDateTimeFormat(const QString& AShortDateFormat)
{
    QString date;
    if (AShortDateFormat.contains(QLatin1String("yyyy")))
        date = AShortDateFormat;
    else if (AShortDateFormat.contains(QLatin1String("yy")))
        date = QString(AShortDateFormat).replace(QLatin1String("yy"), QLatin1String("yyyy"));
    else
        date = QStringLiteral("dd.MM.yyyy");
    return date + QStringLiteral(" hh:mm:ss");
}

void SetHashCalcReaderFactory(THashReaderFactory AFactory)
{
    ReaderFactory() = std::move(AFactory);
}

// ---- Worker ------------------------------------------------------------------

TCRCThread::TCRCThread(TfmHashCalc& AForm) : FForm(AForm), FFormGuard(&AForm)
{
    // Started in the body, not in the initialiser list, so that every member is constructed before
    // Execute can use it.
    FThread = std::thread([this] { Execute(); });
}

TCRCThread::~TCRCThread()
{
    Terminate();
}

// The flag is set under the lock, so a wake that arrives while the worker is busy hashing is kept
// for its next wait.
void TCRCThread::Wake()
{
    {
        std::lock_guard guard(FWakeLock);
        FWoken = true;
    }
    FWake.notify_one();
}

// Blocks until the worker has left Execute, which can take as long as the block read in progress.
// A second call finds nothing to join, so the destructor may follow an explicit call.
void TCRCThread::Terminate()
{
    FTerminated = true;
    Wake();
    if (FThread.joinable())
        FThread.join();
}

// Three outcomes: a digest with the number of bytes read, ErrorDigest without a size after an
// exception, or nullopt when termination cut the work short. An empty file ends on its first read
// and gets the digest of no data with size 0.
std::optional<TCRCThread::THashed> TCRCThread::HashOne(const QString& APath, std::vector<std::uint8_t>& ABuffer)
{
    try {
        std::unique_ptr<TByteReader> reader = OpenReader(APath);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 hashed = 0;
        while (!FTerminated) {
            const std::size_t n = reader->ReadSome(ABuffer.data(), ABuffer.size());
            if (n == 0)
                return THashed{QString::fromLatin1(hash.result().toHex()), hashed};
            hash.addData(QByteArrayView(ABuffer.data(), static_cast<qsizetype>(n)));
            hashed += static_cast<qint64>(n);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        // A failure part-way must not show the digest of the part read.
        AppLog().WriteLogException(QStringLiteral("Failed to calculate SHA256 of ") + APath, e);
        return THashed{ErrorDigest, std::nullopt};
    }
}

void TCRCThread::Execute()
{
    std::vector<std::uint8_t> buffer(ReadBlockSize);
    while (!FTerminated) {
        // A snapshot: files added during this pass are found by the next one.
        QStringList work = FForm.PendingIdentities();
        while (!FTerminated && !work.isEmpty()) {
            const QString path = work.takeFirst();
            const std::optional<THashed> hashed = HashOne(path, buffer);
            // Empty only on termination, so the row stays without a digest and both loops end.
            if (!hashed)
                break;
            FForm.SetDigest(path, hashed->Digest, hashed->Size);
            // The table belongs to the main thread, so the update is queued there. The guarded
            // pointer is copied into the call because the window may be gone by the time it runs.
            Queue([form = FFormGuard] {
                if (form)
                    form->ShowDigests();
            });
        }
        std::unique_lock lock(FWakeLock);
        // Gives up after 5 ms even without a wake, and the rows are then read again.
        FWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return FWoken || FTerminated.load(); });
        FWoken = false;
    }
}

// ---- Window ------------------------------------------------------------------

TfmHashCalc::TfmHashCalc(QWidget* AParent) : QWidget(AParent, Qt::Window)
{
    setObjectName(QStringLiteral("fmHashCalc"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(Translate(QStringLiteral("SHA256 Calculator")));
    resize(998, 249);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    sgFiles = new QTableWidget(0, static_cast<int>(std::size(Columns)), this);
    sgFiles->setObjectName(QStringLiteral("sgFiles"));
    sgFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    sgFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgFiles->setAlternatingRowColors(true);
    sgFiles->verticalHeader()->setVisible(false);
    sgFiles->verticalHeader()->setDefaultSectionSize(21);
    sgFiles->horizontalHeader()->setSectionsMovable(false);
    QFont font = sgFiles->font();
    font.setPixelSize(11);
    sgFiles->setFont(font);
    for (int i = 0; i < static_cast<int>(std::size(Columns)); ++i)
        sgFiles->setColumnWidth(i, Columns[i].Width);
    // The digest and the times in full, whatever the font and the locale.
    const QFontMetrics metrics(font);
    // A date and time with two digits in every part, to measure a full-length cell.
    const QString sampleTime =
        QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59))
            .toString(HashCalcDateTimeFormat(QLocale().dateFormat(QLocale::ShortFormat)));
    // A SHA-256 digest is 32 bytes, hence 64 hex digits.
    sgFiles->setColumnWidth(scCRC32, std::max(Columns[scCRC32].Width, metrics.horizontalAdvance(QString(64, 'd')) + 16));
    for (const int column : {scDate, scModified})
        sgFiles->setColumnWidth(column, std::max(Columns[column].Width, metrics.horizontalAdvance(sampleTime) + 16));
    column->addWidget(sgFiles, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 8, 0);
    bBrowse = new QPushButton(Translate(QStringLiteral("Browse")), this);
    bBrowse->setObjectName(QStringLiteral("bBrowse"));
    bClear = new QPushButton(Translate(QStringLiteral("Clear")), this);
    bClear->setObjectName(QStringLiteral("bClear"));
    bClose = new QPushButton(Translate(QStringLiteral("Close")), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bar->addWidget(bBrowse);
    bar->addWidget(bClear);
    bar->addStretch(1);
    bar->addWidget(bClose);
    column->addLayout(bar);

    connect(bBrowse, &QPushButton::clicked, this, [this] { bBrowseClick(); });
    connect(bClear, &QPushButton::clicked, this, [this] { bClearClick(); });
    connect(bClose, &QPushButton::clicked, this, [this] { close(); });

    TranslateHeaders();
    FAppearance = std::make_unique<TToolAppearance>(this);
}

TfmHashCalc::~TfmHashCalc()
{
    // The worker uses FRows and FRowsLock through its reference to this window, so it must be
    // joined before any member is destroyed.
    FCRCThread.reset();
}

TfmHashCalc* TfmHashCalc::Instance()
{
    return FormVariable();
}

// Closing only hides the window, so a later call shows the same object again, emptied by
// closeEvent. If the main form has destroyed it, the QPointer reads null and a new one is made.
TfmHashCalc* TfmHashCalc::ShowHashCalc()
{
    QPointer<TfmHashCalc>& form = FormVariable();
    if (!form) {
        // Owned by the main form: it goes with it and never keeps the
        // application running on its own.
        QWidget* main = ApplicationMainForm();
        form = new TfmHashCalc(main);
        if (main)
            form->move(main->geometry().center() - form->rect().center());
    }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

void TfmHashCalc::TranslateHeaders()
{
    QStringList headers;
    for (const TColumnInfo& info : Columns)
        headers << Translate(QString::fromLatin1(info.Header));
    sgFiles->setHorizontalHeaderLabels(headers);
}

void TfmHashCalc::bBrowseClick()
{
    TFileDialogRequest request;
    request.Title = Translate(QStringLiteral("Open"));
    const std::optional<QString> chosen = ExecuteFileDialog(request);
    if (chosen)
        AddFile(*chosen);
}

// Returns true both for a new row and for a file already listed, which is just selected. Existence
// is not checked here: an exception while reading shows up later as the "Error" digest.
bool TfmHashCalc::AddFile(const QString& AFileName)
{
    // Blanks are part of a name ("trail.txt " is not "trail.txt"): only a
    // name of blanks alone is none.
    if (AFileName.trimmed().isEmpty() || AFileName.contains(QChar(0)))
        return false;
    const QFileInfo info(AFileName);
    // Cleaning the path lets different spellings meet: "/tmp/x/../a.txt" and "/tmp/a.txt" share
    // one identity and one row.
    const QString folder = QDir::cleanPath(info.absolutePath());
    const QString identity = Identity(folder, info.fileName());

    std::lock_guard guard(FRowsLock);
    for (std::size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Identity == identity) {
            sgFiles->selectRow(static_cast<int>(i));
            sgFiles->scrollToItem(sgFiles->item(static_cast<int>(i), 0));
            return true;
        }

    const QString format = HashCalcDateTimeFormat(QLocale().dateFormat(QLocale::ShortFormat));
    const QDateTime birth = info.birthTime();
    // One cell per entry of Columns, in that order; the empty second one waits for the digest.
    const QStringList cells = {
        info.fileName(),
        QString(),
        folder,
        birth.isValid() ? birth.toString(format) : QString(),
        GetFileSizeText(identity, AppSettings().FileSizeUnits()),
        info.lastModified().toString(format),
    };
    const int row = sgFiles->rowCount();
    sgFiles->insertRow(row);
    for (int c = 0; c < cells.size(); ++c)
        sgFiles->setItem(row, c, new QTableWidgetItem(cells[c]));
    // The new entry's index equals its table row, which ShowDigests relies on. It must be in FRows
    // before the worker is started or woken, or that pass could miss it.
    FRows.push_back({identity, QString(), std::nullopt});
    sgFiles->selectRow(row);
    sgFiles->scrollToItem(sgFiles->item(row, 0));
    if (!FCRCThread)
        FCRCThread = std::make_unique<TCRCThread>(*this);
    else
        FCRCThread->Wake();
    return true;
}

void TfmHashCalc::bClearClick()
{
    // The worker never waits for this thread, so waiting for it here is safe.
    FCRCThread.reset();
    std::lock_guard guard(FRowsLock);
    FRows.clear();
    sgFiles->setRowCount(0);
    sgFiles->clearSelection();
}

void TfmHashCalc::closeEvent(QCloseEvent* AEvent)
{
    bClearClick();
    QWidget::closeEvent(AEvent);
}

QStringList TfmHashCalc::PendingIdentities()
{
    QStringList pending;
    std::lock_guard guard(FRowsLock);
    for (const TRow& row : FRows)
        if (row.Digest.isEmpty() && !pending.contains(row.Identity))
            pending << row.Identity;
    return pending;
}

// Fills only rows still without a digest, so a stored result is not overwritten, and an identity
// no longer listed is ignored.
void TfmHashCalc::SetDigest(const QString& AIdentity, const QString& ADigest, std::optional<qint64> AHashedSize)
{
    std::lock_guard guard(FRowsLock);
    for (TRow& row : FRows)
        if (row.Identity == AIdentity && row.Digest.isEmpty()) {
            row.Digest = ADigest;
            row.HashedSize = AHashedSize;
        }
}

// Goes over the whole list, so one call can show several finished files and a late call after a
// clear finds nothing to do. Cells are written only when their text differs.
void TfmHashCalc::ShowDigests()
{
    const TFileSizeUnits units = AppSettings().FileSizeUnits();
    std::lock_guard guard(FRowsLock);
    for (std::size_t i = 0; i < FRows.size() && static_cast<int>(i) < sgFiles->rowCount(); ++i) {
        const int row = static_cast<int>(i);
        if (QTableWidgetItem* item = sgFiles->item(row, scCRC32); item && item->text() != FRows[i].Digest)
            item->setText(FRows[i].Digest);
        // Not hashed yet, or failed: the size AddFile put in the cell stays. Otherwise the count
        // of bytes actually hashed replaces it, so size and digest describe the same data.
        if (!FRows[i].HashedSize)
            continue;
        const QString size = FormatFileSize(*FRows[i].HashedSize, units);
        if (QTableWidgetItem* item = sgFiles->item(row, scSize); item && item->text() != size)
            item->setText(size);
    }
}
