#include "qvlImportData.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.InputFile.h"
#include "Common.ItemNames.h"
#include "Common.MainThread.h"
#include "Common.TranslationSupport.h"
#include "uScanEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// A report's columns B and C: the item's name (and the searched folders of
// the header block) and its folder.
constexpr int NameColumn = 1;
constexpr int FolderColumn = 2;

QString WithoutTrailingSlash(QString AText)
{
    while (AText.endsWith(QLatin1Char('/')))
        AText.chop(1);
    return AText;
}

bool CellBefore(const TImportCell& A, const TImportCell& B)
{
    return A.Row != B.Row ? A.Row < B.Row : A.Col < B.Col;
}

// The column header a report writes above the items of each sheet, in the
// words of the language it was written in or in the original ones.
bool IsColumnHeader(const QString& AName, const QString& AFolder)
{
    const auto is = [](const QString& AText, const QString& ACaption) {
        return AText == ACaption || AText == Translate(ACaption);
    };
    return is(AName, QStringLiteral("Name")) && is(AFolder, QStringLiteral("Path"));
}

// Text from a file that names a folder or an item: a path the walk could
// have listed (absolute, clean, of names the application can carry); for
// other scanners, carriable text that does not climb out with "..".
bool IsAcceptedName(const QString& AText, bool ALocalFS)
{
    if (ALocalFS)
        return IsCarriablePath(AText);
    return !AText.isEmpty() && HasCarriableChars(AText) && !AText.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// Calls AVisit(row, name, folder) for each row from AFirstRow on that holds
// a kept cell, in row order; a cell missing is an empty text.
template <typename TVisit>
void ForEachRow(const TImportSheet& ASheet, int AFirstRow, TVisit&& AVisit)
{
    auto cell = std::lower_bound(ASheet.Cells.begin(), ASheet.Cells.end(), AFirstRow,
                                 [](const TImportCell& A, int ARow) { return A.Row < ARow; });
    while (cell != ASheet.Cells.end()) {
        const int row = cell->Row;
        QString name;
        QString folder;
        for (; cell != ASheet.Cells.end() && cell->Row == row; ++cell) {
            if (cell->Col == NameColumn)
                name = ASheet.Text(*cell);
            else if (cell->Col == FolderColumn)
                folder = ASheet.Text(*cell);
        }
        if (!AVisit(row, name, folder))
            return;
    }
}

// The working folder list. Paths are compared byte for byte: "Photos" and
// "photos" are two folders on this file system, and both are scanned again.
// What it holds counts against the import's budget.
class TFolderList
{
public:
    explicit TFolderList(TImportBudget& ABudget) : FBudget(ABudget) {}

    bool Contains(const QString& AFolder) const { return FKnown.contains(AFolder); }
    // The folder or one it lies in is in the list: adding it would change
    // nothing of Optimized().
    bool Covers(const QString& AFolder)
    {
        if (AFolder == FLastCovered)
            return true;
        if (!Contains(AFolder) && !IsInside(AFolder, FKnown))
            return false;
        FLastCovered = AFolder;
        return true;
    }
    void Add(const QString& AFolder)
    {
        if (!Contains(AFolder)) {
            // A string of its own, a node of the set and a place in the list.
            FBudget.Update(FHeld, FHeld + 2 * AFolder.size() + 96);
            FKnown.insert(AFolder);
            FFolders << AFolder;
        }
    }
    // Sorted, without folders inside another one of the list.
    QStringList Optimized() const
    {
        QStringList sorted = FFolders;
        // A folder sorts before everything inside it, so its subfolders
        // find it already kept.
        std::sort(sorted.begin(), sorted.end());
        QSet<QString> kept;
        QStringList result;
        for (const QString& folder : sorted) {
            if (!IsInside(folder, kept)) {
                kept.insert(folder);
                result << folder;
            }
        }
        return result;
    }

private:
    // True when one of the folder's parents is in AFolders.
    static bool IsInside(const QString& AFolder, const QSet<QString>& AFolders)
    {
        for (qsizetype slash = AFolder.indexOf(QLatin1Char('/'), 1); slash > 0;
             slash = AFolder.indexOf(QLatin1Char('/'), slash + 1))
            if (AFolders.contains(AFolder.left(slash)))
                return true;
        return false;
    }

    TImportBudget& FBudget;
    qint64 FHeld = 0;
    QStringList FFolders;
    QSet<QString> FKnown;
    QString FLastCovered;
};

// The searched folders (into AFolders, sorted, without folders inside
// another) and the items of the workbook's rows that the context accepts.
TPathList TakeItems(const TImportWorkbook& ABook, const TImportContext& AContext, TImportBudget& ABudget,
                    QStringList& AFolders)
{
    // Rows come folder by folder: a folder found unknown is not asked again
    // for the rows after it.
    QString lastUnknown;
    auto known = [&](const QString& AFolder) {
        if (AFolder == lastUnknown)
            return false;
        if (IsAcceptedName(AFolder, AContext.LocalFS) && AContext.FolderExists && AContext.FolderExists(AFolder))
            return true;
        lastUnknown = AFolder;
        return false;
    };

    TFolderList folders(ABudget);
    TPathList files;
    qint64 filesHeld = 0;
    bool first = true;
    for (const TImportSheet& sheet : ABook) {
        if (!sheet.HasCells)
            continue;
        int startRow = 0;
        if (first) {
            // The searched folders: column B from row 8 until a text that
            // is not a folder.
            first = false;
            ForEachRow(sheet, 7, [&](int ARow, const QString& AName, const QString&) {
                if (AName.isEmpty())
                    return true;
                const QString folder = WithoutTrailingSlash(AName);
                if (folder.isEmpty() || (!folders.Contains(folder) && !known(folder)))
                    return false;
                folders.Add(folder);
                startRow = ARow;
                return true;
            });
        }
        // The sheet's first row with a folder is its column header, for
        // any scanner: a remote folder called "Path" may well exist.
        bool header = true;
        ForEachRow(sheet, startRow, [&](int, const QString& AName, const QString& AFolder) {
            const QString folder = WithoutTrailingSlash(AFolder);
            if (folder.isEmpty())
                return true;
            if (std::exchange(header, false) && IsColumnHeader(AName, AFolder))
                return true;
            if (!folders.Covers(folder) && known(folder))
                folders.Add(folder);
            if (AName.isEmpty())
                return true;
            const QString path = folder + QLatin1Char('/') + AName;
            if (IsAcceptedName(path, AContext.LocalFS) && (!AContext.LocalFS || QFileInfo::exists(path))) {
                files.Append(path);
                ABudget.Update(filesHeld, files.HeldBytes());
            }
            return true;
        });
    }
    AFolders = folders.Optimized();
    return files;
}

} // namespace

QString TImportSheet::Cell(int ARow, int ACol) const
{
    const TImportCell key{ARow, ACol, 0};
    const auto cell = std::lower_bound(Cells.begin(), Cells.end(), key, CellBefore);
    return cell != Cells.end() && cell->Row == ARow && cell->Col == ACol ? Text(*cell) : QString();
}

TImportWorkbook ReadWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits)
{
    TImportBudget budget(ALimits.MaxHeldBytes);
    return ReadWorkbook(AFileName, ALimits, budget);
}

TImportWorkbook ReadWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits, TImportBudget& ABudget)
{
    QFile file;
    QString error;
    if (!OpenRegularFile(file, AFileName, &error))
        throw EImportError(error);
    const QByteArray magic = file.read(8);
    // The libraries open files by name: this name is the file just checked,
    // whatever takes its place meanwhile.
    const QString opened = QStringLiteral("/proc/self/fd/%1").arg(file.handle());
    if (magic.startsWith("PK\x03\x04"))
        return ReadXlsxWorkbook(opened, ALimits, ABudget);
    if (magic == QByteArray::fromHex("D0CF11E0A1B11AE1"))
        return ReadXlsWorkbook(opened, ALimits, ABudget);
    throw EImportError(QStringLiteral("Not a workbook"));
}

TImportContext EngineImportContext(TScanEngine& AEngine)
{
    TImportContext context;
    context.FolderExists = [&AEngine](const QString& AFolder) {
        const std::unique_ptr<TFolder> folder = AEngine.Registry().GetFolderByName(AFolder);
        return folder && folder->Exists();
    };
    context.LocalFS = AEngine.Registry().SupportedFeatures().Contains(sfLocalFS);
    return context;
}

void ImportFromXlsx(const QString& AFileName, QStringList& AIncludePaths, TPathList& AFiles,
                    const TImportContext& AContext, const TWorkbookLimits& ALimits)
{
    AIncludePaths.clear();
    AFiles = TPathList();
    // Only the names and folders are read back. The cells and texts read,
    // the folders and the item list made of them are all held at once, and
    // count against one bound.
    TWorkbookLimits limits = ALimits;
    limits.Columns = {NameColumn, FolderColumn};
    struct TImported
    {
        QStringList Folders;
        TPathList Files;
    };
    // On a worker, the reading and the check of every row's folder and file
    // alike, so that the window keeps painting while a large workbook is
    // taken in (a million rows take seconds).
    TImported imported = RunOffMainThread([&] {
        TImportBudget budget(limits.MaxHeldBytes);
        TImportWorkbook book;
        try {
            book = ReadWorkbook(AFileName, limits, budget);
        } catch (const std::exception& e) {
            AppLog().WriteLog(QStringLiteral("Cannot read workbook ") + AFileName + QStringLiteral(": ")
                                  + QString::fromStdString(e.what()),
                              TLogLevel::All);
            // The reason rides along, for the window to show.
            std::throw_with_nested(
                EImportError(QStringLiteral("File ") + AFileName + QStringLiteral(" has invalid structure")));
        }
        TImported result;
        result.Files = TakeItems(book, AContext, budget, result.Folders);
        // What the reader held (FreeXL's many small blocks among it) goes
        // back to the system, rather than staying beside the scan that
        // follows.
        book = {};
        ReleaseFreedMemory();
        return result;
    });
    AIncludePaths = std::move(imported.Folders);
    AFiles = std::move(imported.Files);
}

void ImportData(TImportDataSource ASource, const QString& AFileName, TScanImportData& AData,
                const TImportContext& AContext)
{
    AData = TScanImportData();
    switch (ASource) {
    case sfEXCEL:
        try {
            ImportFromXlsx(AFileName, AData.IncludePaths, AData.Files, AContext);
        } catch (const std::exception& e) {
            AData = TScanImportData();
            AppLog().WriteLogException(QStringLiteral("Failed to import data from ") + AFileName, e);
        }
        break;
    case sfINTERNAL:
        try {
            if (AContext.LoadScanFile)
                AData.Files = AContext.LoadScanFile(AFileName);
        } catch (const std::exception& e) {
            AData = TScanImportData();
            AppLog().WriteLogException(QStringLiteral("Failed to import scan from ") + AFileName, e);
        }
        break;
    }
}
