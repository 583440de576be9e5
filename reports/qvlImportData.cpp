#include "qvlImportData.h"

#include "Common.AppLog.h"
#include "Common.InputFile.h"
#include "Common.MainThread.h"
#include "qvlScanFile.h"
#include "uScanEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>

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

bool HasControlCharacter(const QString& AText)
{
    return std::any_of(AText.begin(), AText.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Text from a file that names a folder or an item: local paths must be
// absolute and clean, no path may climb out with "..", none holds a control
// character.
bool IsAcceptedName(const QString& AText, bool ALocalFS)
{
    if (ALocalFS)
        return IsAcceptedPath(AText);
    return !AText.isEmpty() && !HasControlCharacter(AText) && !AText.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The working folder list. Paths are compared byte for byte: "Photos" and
// "photos" are two folders on this file system, and both are scanned again.
class TFolderList
{
public:
    bool Contains(const QString& AFolder) const { return FKnown.contains(AFolder); }
    void Add(const QString& AFolder)
    {
        if (!Contains(AFolder)) {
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

    QStringList FFolders;
    QSet<QString> FKnown;
};

} // namespace

QString TImportSheet::Cell(int ARow, int ACol) const
{
    const auto row = Rows.find(ARow);
    if (row == Rows.end())
        return {};
    const auto cell = row->second.find(ACol);
    return cell == row->second.end() ? QString() : cell->second;
}

TImportWorkbook ReadWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits)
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
        return ReadXlsxWorkbook(opened, ALimits);
    if (magic == QByteArray::fromHex("D0CF11E0A1B11AE1"))
        return ReadXlsWorkbook(opened, ALimits);
    throw EImportError(QStringLiteral("Not a workbook"));
}

TImportContext EngineImportContext(TScanEngine& AEngine)
{
    TImportContext context;
    context.FolderExists = [&AEngine](const QString& AFolder) {
        const std::unique_ptr<TFolder> folder = AEngine.GetFolderByName(AFolder);
        return folder && folder->Exists();
    };
    context.LocalFS = AEngine.SupportedFeatures().Contains(sfLocalFS);
    return context;
}

void ImportFromXlsx(const QString& AFileName, QStringList& AIncludePaths, QStringList& AFiles,
                    const TImportContext& AContext)
{
    AIncludePaths.clear();
    AFiles.clear();
    TImportWorkbook book;
    try {
        // Only the names and folders are read back; on a worker, so that
        // the window keeps painting while a large workbook is read.
        TWorkbookLimits limits;
        limits.Columns = {NameColumn, FolderColumn};
        book = RunOffMainThread([&] { return ReadWorkbook(AFileName, limits); });
    } catch (const std::exception& e) {
        AppLog().WriteLog(QStringLiteral("Cannot read workbook ") + AFileName + QStringLiteral(": ")
                              + QString::fromStdString(e.what()),
                          TLogLevel::All);
        // The reason rides along, for the window to show.
        std::throw_with_nested(
            EImportError(QStringLiteral("File ") + AFileName + QStringLiteral(" has invalid structure")));
    }
    auto known = [&](const QString& AFolder) {
        return IsAcceptedName(AFolder, AContext.LocalFS) && AContext.FolderExists && AContext.FolderExists(AFolder);
    };

    TFolderList folders;
    bool first = true;
    for (const TImportSheet& sheet : book) {
        if (!sheet.HasCells)
            continue;
        int startRow = 0;
        if (first) {
            // The searched folders: column B from row 8 until a text that
            // is not a folder.
            first = false;
            for (auto row = sheet.Rows.lower_bound(7); row != sheet.Rows.end(); ++row) {
                const auto cell = row->second.find(NameColumn);
                if (cell == row->second.end() || cell->second.isEmpty())
                    continue;
                const QString folder = WithoutTrailingSlash(cell->second);
                if (folder.isEmpty() || (!folders.Contains(folder) && !known(folder)))
                    break;
                folders.Add(folder);
                startRow = row->first;
            }
        }
        for (auto row = sheet.Rows.lower_bound(startRow); row != sheet.Rows.end(); ++row) {
            const QString folder = WithoutTrailingSlash(sheet.Cell(row->first, FolderColumn));
            if (folder.isEmpty())
                continue;
            if (!folders.Contains(folder) && known(folder))
                folders.Add(folder);
            const QString name = sheet.Cell(row->first, NameColumn);
            if (name.isEmpty())
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            if (!IsAcceptedName(path, AContext.LocalFS))
                continue;
            if (AContext.LocalFS && !QFileInfo::exists(path))
                continue;
            AFiles << path;
        }
    }
    AIncludePaths = folders.Optimized();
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
