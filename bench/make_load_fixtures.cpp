// Writes the files that measure what loading a large scan costs: a scan
// file and a spreadsheet report that list items as a real local scan would,
// many files a folder in many folders, in groups of two or three copies, and
// a tree that holds the files of two groups in 2K (the others are listed but
// gone, as after a clean-up; with --all-exist they are there, empty, so
// that an import keeps every row: scan with --skip-zero-size then).
//
//   make_load_fixtures FOLDER [--lines N] [--rows N] [--real-every K] [--all-exist]
//                      [--per-folder N] [--legacy] [--hostile-text MB] [--hostile-cells N]
//
// FOLDER/scan.qvlscan: N item lines (2,000,000 by default) of 127 bytes with
// their line feed, the copies checked, in a SHA-256 scan of FOLDER/tree.
// FOLDER/report.xlsx: a report of N rows (1,048,000 by default) in the
// columns of a local scan's export (name, path, size, modified), written as the
// export writes it. FOLDER/tree: the real files. Load them with
// `scan_runner --load FILE` and read its peak and remaining memory.
// --per-folder N puts N files in a folder (100 by default); with 1 every
// item has a folder text of its own, the costliest list a reader can be
// handed (each text in the workbook's shared strings once). --legacy writes
// the report as a legacy workbook too, FOLDER/report.xls.
//
// Hostile workbooks, for the import's bound on what it holds in sum:
// --hostile-text MB writes FOLDER/text.xlsx, whose kept columns hold about
// MB MiB of distinct inline texts; --hostile-cells N writes
// FOLDER/cells.xlsx, N kept cells of one shared string, their rows in
// reverse order (so the reader sorts them).

#include "qvlExportData.h"
#include "qvlScanFile.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct TOptions
{
    QString Folder;
    qint64 Lines = 2'000'000;
    qint64 Rows = 1'048'000;
    qint64 RealEvery = 100;
    bool AllExist = false;
    qint64 PerFolder = 100;
    bool Legacy = false;
    qint64 HostileTextMiB = 0;
    qint64 HostileCells = 0;
};

constexpr int LineLength = 127;   // mark, path and line feed
qint64 FilesPerFolder = 100;

// The members of group AGroup: two or three copies of one file, each in the
// same album of another copy of the photo tree.
int MemberCount(qint64 AGroup)
{
    return AGroup % 2 == 0 ? 2 : 3;
}

QString MemberFolder(const QString& ATree, qint64 AGroup, int AMember)
{
    return QStringLiteral("%1/copy%2/Photos/%3/Holiday album %4/")
        .arg(ATree)
        .arg(AMember)
        .arg(2000 + (AGroup / 20000) % 25)
        .arg(AGroup / FilesPerFolder, 5, 10, QLatin1Char('0'));
}

// A name that makes the line LineLength bytes long (never shorter than the
// plain name).
QString MemberName(const QString& AFolder, qint64 AGroup)
{
    QString name = QStringLiteral("IMG_%1").arg(AGroup, 8, 10, QLatin1Char('0'));
    const qsizetype room = LineLength - 2 - AFolder.size() - name.size() - 4;
    if (room > 0)
        name += QStringLiteral("_edited version").left(room).leftJustified(room, QLatin1Char('x'));
    return name + QStringLiteral(".jpg");
}

// Calls AVisit for each listed item, group by group, until ACount items.
void ForEachItem(const QString& ATree, qint64 ACount,
                 const std::function<void(qint64 AGroup, int AMember, const QString& AFolder, const QString& AName)>& AVisit)
{
    qint64 items = 0;
    for (qint64 group = 0; items < ACount; ++group)
        for (int member = 0; member < MemberCount(group) && items < ACount; ++member, ++items) {
            const QString folder = MemberFolder(ATree, group, member);
            AVisit(group, member, folder, MemberName(folder, group));
        }
}

QByteArray Content(qint64 AGroup)
{
    // Sizes spread, so that groups of one size are few.
    return QByteArray::number(AGroup).repeated(1 + static_cast<int>(AGroup % 97)) + '\n';
}

bool MakeTree(const QString& ATree, const TOptions& AOptions)
{
    qint64 made = 0;
    bool ok = true;
    QString lastFolder;
    const qint64 items = std::max(AOptions.Lines, AOptions.Rows);
    ForEachItem(ATree, items, [&](qint64 AGroup, int, const QString& AFolder, const QString& AName) {
        // Groups of two and of three alike.
        const bool real = (AGroup / 2) % AOptions.RealEvery == 0;
        if (!ok || (!real && !AOptions.AllExist))
            return;
        if (AFolder != lastFolder && !QDir().mkpath(AFolder))
            ok = false;
        lastFolder = AFolder;
        QFile file(AFolder + AName);
        ok = ok && file.open(QIODevice::WriteOnly) && (!real || file.write(Content(AGroup)) > 0);
        ++made;
    });
    std::fprintf(stderr, "tree: %lld files\n", static_cast<long long>(made));
    return ok;
}

// The settings block of a SHA-256 scan of ATree, as the window saves it.
QByteArray ScanSettings(const QString& ATree)
{
    TScanEngine& engine = ScanEngine();
    RegisterFilesystemScanModes(engine);
    engine.SetScanMode(cmSHA256);
    AppSettings().SetScanMode(cmSHA256);
    const TSettingsInfo info = engine.Registry().GetSettingsInfo();
    AppSettings().SaveFolders({ATree}, info.SectionName, info.IncludeFoldersName);
    return AppSettings().ScanFileSettingsText();
}

void WriteScan(const QString& AFile, const QString& ATree, const TOptions& AOptions)
{
    TPathList lines;
    ForEachItem(ATree, AOptions.Lines, [&](qint64, int AMember, const QString& AFolder, const QString& AName) {
        lines.Append(AFolder, AName, AMember > 0 ? TPathList::TMark::Checked : TPathList::TMark::Unchecked);
    });
    WriteScanFile(AFile, ScanSettings(ATree), lines);
    std::fprintf(stderr, "%s: %lld lines, %lld bytes\n", qPrintable(AFile), static_cast<long long>(lines.size()),
                 static_cast<long long>(QFile(AFile).size()));
}

void WriteWorkbook(const QString& AFile, const QString& ATree, const TOptions& AOptions)
{
    TReportData data;
    data.Columns = {atName, atPath, atSize, atModified};
    data.Captions = {"Name", "Path", "Size", "Modified"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    data.Summary.ListedCount = AOptions.Rows;
    data.Summary.OriginalsSize = "1.5 GB";
    data.Summary.DuplicatesSize = "700 MB";
    data.Summary.Folders = {ATree};
    data.LocalFS = true;
    data.Rows.reserve(static_cast<std::size_t>(AOptions.Rows));
    ForEachItem(ATree, AOptions.Rows, [&](qint64 AGroup, int, const QString& AFolder, const QString& AName) {
        const int number = static_cast<int>(data.Rows.size()) + 1;
        const QString size = QStringLiteral("%1 B").arg(Content(AGroup).size());
        data.Rows.push_back({number, static_cast<int>(AGroup) + 1,
                             {AName, AFolder, size, "3/5/24 14:07:09"},
                             QStringLiteral("file://") + AFolder + AName});
    });
    ExportToXlsx(AFile, data);
    std::fprintf(stderr, "%s: %lld rows, %lld bytes\n", qPrintable(AFile), static_cast<long long>(data.Rows.size()),
                 static_cast<long long>(QFile(AFile).size()));
}

// A package of ASheets sheets whose XML AWriteSheet writes (the rows and
// cells of each sheet's <sheetData>), with the shared strings AStrings; false
// when it cannot be written.
bool WritePackage(const QString& AFile, int ASheets, const std::function<void(QFile&, int)>& AWriteSheet,
                  const QByteArray& AStrings)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rels = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QByteArray docRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QByteArray sheets;
    QByteArray sheetRels;
    for (int i = 1; i <= ASheets; ++i) {
        const QByteArray n = QByteArray::number(i);
        sheets += "<sheet name=\"Hostile " + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        sheetRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + docRels + "/worksheet\" Target=\"worksheets/sheet" + n
                     + ".xml\"/>";
    }
    const std::vector<std::pair<QByteArray, QByteArray>> parts{
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"" + rels + "\"><Relationship Id=\"rId1\" Type=\""
                            + docRels + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + docRels + "\"><sheets>" + sheets
             + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\"?><Relationships xmlns=\"" + rels + "\">" + sheetRels + "<Relationship Id=\"rIdS\" Type=\""
             + docRels + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + main + "\">" + AStrings + "</sst>"},
    };
    int error = 0;
    QFile::remove(AFile);
    zip_t* zip = zip_open(QFile::encodeName(AFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    bool ok = zip != nullptr;
    for (const auto& [name, bytes] : parts) {
        zip_source_t* source = ok ? zip_source_buffer(zip, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0)
                                  : nullptr;
        ok = source && zip_file_add(zip, name.constData(), source, 0) >= 0;
    }
    // Each sheet goes through a file of its own: they are larger than memory
    // should hold.
    QStringList sheetFiles;
    for (int i = 1; ok && i <= ASheets; ++i) {
        const QString sheetFile = AFile + QStringLiteral(".sheet%1.xml").arg(i);
        sheetFiles << sheetFile;
        QFile sheet(sheetFile);
        ok = sheet.open(QIODevice::WriteOnly);
        if (!ok)
            break;
        sheet.write("<?xml version=\"1.0\"?><worksheet xmlns=\"" + main + "\"><sheetData>");
        AWriteSheet(sheet, i);
        sheet.write("</sheetData></worksheet>");
        sheet.close();
        zip_source_t* source = zip_source_file(zip, QFile::encodeName(sheetFile).constData(), 0, -1);
        const QByteArray name = "xl/worksheets/sheet" + QByteArray::number(i) + ".xml";
        ok = source && zip_file_add(zip, name.constData(), source, 0) >= 0;
    }
    ok = zip && zip_close(zip) == 0 && ok;
    for (const QString& sheetFile : sheetFiles)
        QFile::remove(sheetFile);
    std::fprintf(stderr, "%s: %lld bytes\n", qPrintable(AFile), static_cast<long long>(QFile(AFile).size()));
    return ok;
}

// Columns B and C of one sheet hold distinct inline texts of 2,000
// characters, about AMiB MiB of them.
bool WriteHostileText(const QString& AFile, qint64 AMiB)
{
    return WritePackage(
        AFile, 1,
        [AMiB](QFile& ASheet, int) {
            const qint64 rows = (AMiB << 20) / 4000;
            for (qint64 row = 1; row <= rows; ++row) {
                QByteArray line = "<row r=\"" + QByteArray::number(row) + "\">";
                for (const char* col : {"B", "C"}) {
                    QByteArray text = QByteArray::number(row) + col;
                    text += QByteArray(2000 - text.size(), 'x');
                    line += "<c r=\"" + QByteArray(col) + QByteArray::number(row) + "\" t=\"inlineStr\"><is><t>" + text
                            + "</t></is></c>";
                }
                ASheet.write(line + "</row>");
            }
        },
        "<si><t>unused</t></si>");
}

constexpr qint64 Rows = 1'048'576;  // of a sheet, at most

// ACells cells in columns B and C, all of one shared string, on as many
// sheets of a million rows as they take, each sheet's rows from the last to
// the first.
bool WriteHostileCells(const QString& AFile, qint64 ACells)
{
    const qint64 rows = (ACells + 1) / 2;
    const int sheets = static_cast<int>((rows + Rows - 1) / Rows);
    return WritePackage(
        AFile, sheets,
        [rows](QFile& ASheet, int ASheet1) {
            const qint64 first = (ASheet1 - 1) * Rows;
            for (qint64 row = std::min(Rows, rows - first); row >= 1; --row) {
                const QByteArray r = QByteArray::number(row);
                ASheet.write("<row r=\"" + r + "\"><c r=\"B" + r + "\" t=\"s\"><v>0</v></c><c r=\"C" + r
                             + "\" t=\"s\"><v>0</v></c></row>");
            }
        },
        "<si><t>/x</t></si>");
}

bool ParseOptions(const QStringList& AArgs, TOptions& AOptions)
{
    for (qsizetype i = 1; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        qint64* number = arg == QLatin1String("--lines")        ? &AOptions.Lines
                         : arg == QLatin1String("--rows")       ? &AOptions.Rows
                         : arg == QLatin1String("--real-every") ? &AOptions.RealEvery
                         : arg == QLatin1String("--per-folder") ? &AOptions.PerFolder
                         : arg == QLatin1String("--hostile-text") ? &AOptions.HostileTextMiB
                         : arg == QLatin1String("--hostile-cells") ? &AOptions.HostileCells
                                                                : nullptr;
        if (number) {
            bool ok = false;
            *number = i + 1 < AArgs.size() ? AArgs[++i].toLongLong(&ok) : 0;
            if (!ok || *number < 1)
                return false;
        } else if (arg == QLatin1String("--all-exist")) {
            AOptions.AllExist = true;
        } else if (arg == QLatin1String("--legacy")) {
            AOptions.Legacy = true;
        } else if (arg.startsWith(QLatin1String("--")) || !AOptions.Folder.isEmpty()) {
            return false;
        } else {
            AOptions.Folder = QDir(arg).absolutePath();
        }
    }
    return !AOptions.Folder.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    // The settings come from a folder of their own, never the user's; the
    // report measures its columns with a font on the offscreen platform.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_STATE_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TOptions options;
    if (!ParseOptions(QCoreApplication::arguments(), options)) {
        std::fputs("usage: make_load_fixtures FOLDER [--lines N] [--rows N] [--real-every K] [--all-exist]\n"
                   "                          [--per-folder N] [--legacy] [--hostile-text MB] [--hostile-cells N]\n",
                   stderr);
        return 2;
    }
    FilesPerFolder = options.PerFolder;
    const QString tree = options.Folder + QStringLiteral("/tree");
    if (options.HostileTextMiB > 0 || options.HostileCells > 0) {
        QDir().mkpath(options.Folder);
        const bool ok =
            (options.HostileTextMiB == 0 || WriteHostileText(options.Folder + "/text.xlsx", options.HostileTextMiB))
            && (options.HostileCells == 0 || WriteHostileCells(options.Folder + "/cells.xlsx", options.HostileCells));
        return ok ? 0 : 1;
    }
    try {
        if (!MakeTree(tree, options)) {
            std::fprintf(stderr, "make_load_fixtures: cannot write the tree in %s\n", qPrintable(tree));
            return 1;
        }
        WriteScan(options.Folder + QStringLiteral("/scan.qvlscan"), tree, options);
        WriteWorkbook(options.Folder + QStringLiteral("/report.xlsx"), tree, options);
        if (options.Legacy)
            WriteWorkbook(options.Folder + QStringLiteral("/report.xls"), tree, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_load_fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
