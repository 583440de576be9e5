// Spreadsheet reports read back: the searched folders and the items they
// list, from XLSX and XLS alike, and the refusal of damaged or foreign files.

#include "qvlExportData.h"
#include "qvlImportData.h"

#include "QtTestPrinters.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

struct TImportFixture
{
    QString Root = QDir::cleanPath(MakeTempFolder());
    QString A = Root + "/a";
    QString B = Root + "/a/b";
    QString C = Root + "/c";

    TImportFixture()
    {
        WriteFile(A + "/x.txt", "x");
        WriteFile(A + "/y.txt", "x");
        WriteFile(B + "/z.txt", "x");
        WriteFile(C + "/w.txt", "x");
    }

    TReportData Report(QStringList AFolders) const
    {
        TReportData data;
        data.Columns = {atName, atPath, atSize};
        data.Captions = {"Name", "Path", "Size"};
        data.Summary.SearchDate = QDateTime::currentDateTime();
        data.Summary.Folders = std::move(AFolders);
        auto add = [&](const QString& AName, const QString& AFolder) {
            data.Rows.push_back({static_cast<int>(data.Rows.size()) + 1, 1, {AName, AFolder + "/", "1 B"}, {}});
        };
        add("x.txt", A);
        add("y.txt", A);
        add("z.txt", B);
        add("w.txt", C);
        add("gone.txt", A);          // no longer there
        add("x.txt", A + "/../a");   // not a clean path
        add("bad\u0007.txt", A);     // a control character
        data.Summary.ListedCount = static_cast<qint64>(data.Rows.size());
        return data;
    }

    static TImportContext Context()
    {
        TImportContext context;
        context.FolderExists = [](const QString& AFolder) { return QFileInfo(AFolder).isDir(); };
        context.LocalFS = true;
        return context;
    }
};

class SpreadsheetImport : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SpreadsheetImport, RestoresFoldersAndItems)
{
    const TImportFixture fixture;
    const QString file = fixture.Root + "/report." + GetParam();
    ExportToXlsx(file, fixture.Report({fixture.A, fixture.C + "/"}));

    TScanImportData data;
    ImportData(sfEXCEL, file, data, TImportFixture::Context());
    // b lies inside a: folded into it.
    EXPECT_EQ(data.IncludePaths, QStringList({fixture.A, fixture.C}));
    EXPECT_EQ(data.Files, QStringList({fixture.A + "/x.txt", fixture.A + "/y.txt", fixture.B + "/z.txt",
                                       fixture.C + "/w.txt"}));
}

TEST_P(SpreadsheetImport, FoldersThatAreGoneGiveNoHeaderFolders)
{
    const TImportFixture fixture;
    const QString file = fixture.Root + "/report." + GetParam();
    ExportToXlsx(file, fixture.Report({fixture.Root + "/gone", fixture.A}));
    TScanImportData data;
    ImportData(sfEXCEL, file, data, TImportFixture::Context());
    // The pass over the header ends at the first folder that is gone; the
    // item rows still bring their folders.
    EXPECT_EQ(data.IncludePaths, QStringList({fixture.A, fixture.C}));
    EXPECT_EQ(data.Files.size(), 4);
}

TEST_P(SpreadsheetImport, FoldersDifferingInCaseStayApartAndOnlyTrueSubfoldersFold)
{
    const QString root = QDir::cleanPath(MakeTempFolder());
    // Two folders a case-blind list would merge, and a name that sorts
    // between a folder and its subfolder.
    const QStringList folders{root + "/Photos", root + "/photos", root + "/a", root + "/a-x", root + "/a/b"};
    TReportData data;
    data.Columns = {atName, atPath};
    data.Captions = {"Name", "Path"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    data.Summary.Folders = folders;
    QStringList expectedFiles;
    for (const QString& folder : folders) {
        WriteFile(folder + "/f.jpg", "x");
        data.Rows.push_back({static_cast<int>(data.Rows.size()) + 1, 1, {"f.jpg", folder + "/"}, {}});
        expectedFiles << folder + "/f.jpg";
    }
    data.Summary.ListedCount = static_cast<qint64>(data.Rows.size());
    const QString file = root + "/report." + GetParam();
    ExportToXlsx(file, data);

    TScanImportData imported;
    ImportData(sfEXCEL, file, imported, TImportFixture::Context());
    EXPECT_EQ(imported.IncludePaths, QStringList({root + "/Photos", root + "/a", root + "/a-x", root + "/photos"}));
    EXPECT_EQ(imported.Files, expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(Formats, SpreadsheetImport, ::testing::Values("xlsx", "xls"));

TEST(SpreadsheetImportFailures, ForeignOrDamagedFilesGiveNothing)
{
    const TImportFixture fixture;
    const QString good = fixture.Root + "/good.xlsx";
    ExportToXlsx(good, fixture.Report({fixture.A}));
    const QByteArray bytes = ReadFile(good);
    const QString xls = fixture.Root + "/good.xls";
    ExportToXlsx(xls, fixture.Report({fixture.A}));

    const std::vector<std::pair<QString, QByteArray>> files{
        {"text.xlsx", "not a workbook"},
        {"truncated.xlsx", bytes.left(bytes.size() / 2)},
        {"truncated.xls", ReadFile(xls).left(1024)},
        {"empty.xls", QByteArray()},
    };
    for (const auto& [name, content] : files) {
        const QString file = WriteFile(fixture.Root + "/" + name, content);
        QStringList folders{"stale"}, items{"stale"};
        try {
            ImportFromXlsx(file, folders, items, TImportFixture::Context());
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const EImportError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), "File " + file + " has invalid structure");
        }
        TScanImportData data{{"stale"}, {"stale"}};
        ImportData(sfEXCEL, file, data, TImportFixture::Context());
        EXPECT_TRUE(data.IncludePaths.isEmpty() && data.Files.isEmpty()) << name.toStdString();
    }
}

TEST(SpreadsheetImportFailures, PartsAreReadWithACap)
{
    const TImportFixture fixture;
    const QString file = fixture.Root + "/r.xlsx";
    ExportToXlsx(file, fixture.Report({fixture.A}));
    EXPECT_NO_THROW(ReadWorkbook(file));
    EXPECT_THROW(ReadWorkbook(file, 512), EImportError);
}

TEST(SpreadsheetImportFailures, ScanFilesGoThroughTheGivenLoader)
{
    TImportContext context;
    context.LoadScanFile = [](const QString& AFile) -> QStringList {
        if (AFile == "bad")
            throw std::runtime_error("damaged");
        return {"+/a/b"};
    };
    TScanImportData data;
    ImportData(sfINTERNAL, "good", data, context);
    EXPECT_EQ(data.Files, QStringList({"+/a/b"}));
    ImportData(sfINTERNAL, "bad", data, context);
    EXPECT_TRUE(data.Files.isEmpty());
}

} // namespace
