// The Photos library scan on a small library built here: the tables and
// columns the scanner reads, real picture files, and rows that must not
// become items. The database must come out of every scan untouched.

#include "../local/EndToEndTestSupport.h"
#include "ImageFixtures.h"

#include "Common.ScriptRunner.h"
#include "uAppSettings.h"
#include "uScanner.Common.Local.h"
#include "uScanner.Photos.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace e2e_test;
using korvane::test::ReadFile;
using korvane::test::SavePicture;
using korvane::test::ScenePicture;
using korvane::test::WriteFile;

namespace {

// The Photos application as far as the scanner asks it: its version, and
// deleting the assets of the ids it knows (their picture files go).
class TFakePhotosApp final : public IScriptRunner
{
public:
    std::map<QString, QString> Assets;  // id -> picture file
    QStringList Sources;

    bool Execute(const QString& Source, QString& Output) override
    {
        Sources << Source;
        if (Source == u"tell application \"Photos\"\n  return version\nend tell") {
            Output = QStringLiteral("7.0");
            return true;
        }
        static const QRegularExpression remove(QStringLiteral(
            "^tell application \"Photos\"\n  set mItems to \\(every media item whose id starts with \"([^\"\\\\]*)\"\\)\n"
            "  delete mItems\n  return \\(count of mItems\\) as string\nend tell$"));
        if (const auto m = remove.match(Source); m.hasMatch()) {
            int count = 0;
            for (auto it = Assets.begin(); it != Assets.end();)
                if (it->first.startsWith(m.captured(1))) {
                    QFile::remove(it->second);
                    it = Assets.erase(it);
                    ++count;
                } else {
                    ++it;
                }
            Output = QString::number(count);
            return true;
        }
        Output = QStringLiteral("{NSAppleScriptErrorNumber = -2741;}");
        return false;
    }
};

struct TAssetRow
{
    QString Directory;
    QString FileName;
    QString UUID;
    QString OriginalName;
    bool WithAttributes = true;
};

void Exec(sqlite3* ADb, const char* ASql)
{
    ASSERT_EQ(sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(ADb);
}

// The library's database with the rows given, written with bound values.
void WriteDatabase(const QString& APath, const std::vector<TAssetRow>& ARows)
{
    QDir().mkpath(QFileInfo(APath).path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(APath).constData(), &db), SQLITE_OK);
    Exec(db, "create table ZASSET (Z_PK integer primary key, ZDIRECTORY varchar, ZFILENAME varchar, ZUUID varchar)");
    Exec(db, "create table ZADDITIONALASSETATTRIBUTES (Z_PK integer primary key, ZASSET integer, "
             "ZORIGINALFILENAME varchar)");
    int key = 0;
    for (const TAssetRow& row : ARows) {
        ++key;
        sqlite3_stmt* asset = nullptr;
        sqlite3_prepare_v2(db, "insert into ZASSET values (?, ?, ?, ?)", -1, &asset, nullptr);
        sqlite3_bind_int(asset, 1, key);
        const QByteArray dir = row.Directory.toUtf8(), file = row.FileName.toUtf8(), uuid = row.UUID.toUtf8();
        sqlite3_bind_text(asset, 2, dir.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset, 3, file.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset, 4, uuid.constData(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(asset), SQLITE_DONE);
        sqlite3_finalize(asset);
        if (!row.WithAttributes)
            continue;
        sqlite3_stmt* att = nullptr;
        sqlite3_prepare_v2(db, "insert into ZADDITIONALASSETATTRIBUTES (ZASSET, ZORIGINALFILENAME) values (?, ?)", -1,
                           &att, nullptr);
        sqlite3_bind_int(att, 1, key);
        const QByteArray original = row.OriginalName.toUtf8();
        sqlite3_bind_text(att, 2, original.constData(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(att), SQLITE_DONE);
        sqlite3_finalize(att);
    }
    sqlite3_close(db);
}

// What must not change: the database folder's names, bytes and times.
struct TDatabaseState
{
    QStringList Names;
    QByteArray Bytes;
    QDateTime Modified;
    bool operator==(const TDatabaseState&) const = default;
};

TDatabaseState DatabaseState(const QString& ALibrary)
{
    const QString path = ALibrary + "database/Photos.sqlite";
    return {QDir(ALibrary + "database").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            ReadFile(path), QFileInfo(path).lastModified()};
}

class PhotosLibraryScanner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().ResetToDefaults(false);
        auto app = std::make_unique<TFakePhotosApp>();
        FApp = app.get();
        FRunner = std::make_unique<TScopedScriptRunner>(std::move(app));
        RegisterFilesystemScanModes(ScanEngine());
        ASSERT_TRUE(ScanEngine().IsAvailableScanMode(cmPhotos));

        FRoot = MakeTree(QStringLiteral("photos"));
        FLibrary = FRoot + "/Family.photoslibrary/";
        const QString originals = FLibrary + "originals/";
        for (const char* folder : {"A", "B", "C"})
            QDir().mkpath(originals + folder);
        const QImage scene = ScenePicture(400, 300, 11);
        ASSERT_FALSE(SavePicture(scene, originals + "A/IMG_1.jpg", "JPEG").isEmpty());
        QFile::copy(originals + "A/IMG_1.jpg", originals + "B/IMG_1 copy.jpg");
        SavePicture(scene.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), originals + "B/IMG_2.png",
                    "PNG");
        SavePicture(ScenePicture(400, 300, 99), originals + "C/other.jpg", "JPEG");
        WriteFile(originals + "A/clip.mov", QByteArray(4000, 'v'));
        // Outside the library, and a link that leads there.
        QFile::copy(originals + "A/IMG_1.jpg", FRoot + "/secret.jpg");
        ASSERT_TRUE(QFile::link(FRoot, originals + "escape"));

        WriteDatabase(FLibrary + "database/Photos.sqlite",
                      {
                          {"A", "IMG_1.jpg", "UUID-1", "Holiday.JPG"},
                          {"B", "IMG_1 copy.jpg", "UUID-2", ""},
                          {"B", "IMG_2.png", "UUID-3", "Holiday small.PNG"},
                          {"C", "other.jpg", "UUID-4", "Other.JPG"},
                          {"A", "clip.mov", "UUID-5", "Clip.MOV"},
                          {"A", "missing.jpg", "UUID-6", "Missing.JPG"},
                          {"../..", "secret.jpg", "UUID-7", "Secret.JPG"},
                          {"A", "../../../secret.jpg", "UUID-8", "Secret.JPG"},
                          {"escape", "secret.jpg", "UUID-9", "Secret.JPG"},
                          {"C", "other.jpg", "UUID-10", "", false},
                      });
    }

    void TearDown() override
    {
        ScanEngine().ResetResults();
        FRunner.reset();
    }

    QStringList ItemNames() const
    {
        QStringList names;
        for (const auto& item : ScanEngine().AllFiles())
            names << item->FullName().mid(FLibrary.size());
        names.sort();
        return names;
    }

    QString FRoot;
    QString FLibrary;
    TFakePhotosApp* FApp = nullptr;
    std::unique_ptr<TScopedScriptRunner> FRunner;
};

} // namespace

TEST_F(PhotosLibraryScanner, TheLibrarysPicturesGroupAsTheStandardScanGroupsThem)
{
    const TDatabaseState before = DatabaseState(FLibrary);
    RunScan(cmPhotos, {FLibrary});
    // The picture, its exact copy and its resized copy; other.jpg alone.
    EXPECT_EQ(Groups(FLibrary + "originals"),
              (TGroups{{"A/IMG_1.jpg", "B/IMG_1 copy.jpg", "B/IMG_2.png"}}));
    QStringList shown;
    for (const auto& item : ScanEngine().AllFiles())
        shown << item->DisplayName();
    shown.sort();
    EXPECT_EQ(shown, (QStringList{FLibrary + "originals/B/IMG_1 copy.jpg", "Holiday small.PNG", "Holiday.JPG"}));
    const QString log = LogText();
    // One item per existing original picture inside the library: not the
    // video, the missing file, the rows leading out, the row without attributes.
    EXPECT_TRUE(log.contains("A total of 4 files found"));
    EXPECT_TRUE(log.contains("Photos scan: asset skipped (path outside the library): UUID-7"));
    EXPECT_TRUE(log.contains("UUID-8"));
    EXPECT_TRUE(log.contains("UUID-9"));
    EXPECT_EQ(DatabaseState(FLibrary), before);
}

TEST_F(PhotosLibraryScanner, ALockedOrDamagedLibraryGivesAnEmptyScanAndSaysWhy)
{
    const QString database = FLibrary + "database/Photos.sqlite";
    {
        SCOPED_TRACE("locked");
        sqlite3* owner = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &owner), SQLITE_OK);
        Exec(owner, "begin exclusive");
        Exec(owner, "insert into ZASSET (ZDIRECTORY, ZFILENAME, ZUUID) values ('D', 'x.jpg', 'U')");
        RunScan(cmPhotos, {FLibrary});
        EXPECT_TRUE(ItemNames().isEmpty());
        Exec(owner, "rollback");
        sqlite3_close(owner);
    }
    {
        SCOPED_TRACE("damaged");
        QByteArray bytes = ReadFile(database);
        bytes.replace(0, 16, QByteArray(16, 'Z'));  // no longer an SQLite header
        WriteFile(database, bytes);
        const TDatabaseState before = DatabaseState(FLibrary);
        RunScan(cmPhotos, {FLibrary});
        EXPECT_TRUE(ItemNames().isEmpty());
        EXPECT_EQ(DatabaseState(FLibrary), before);
    }
    EXPECT_EQ(LogText().count("Photos scan: Failed to connect to Photos database"), 2);
}

TEST(PhotosLibraryPaths, RowsThatLeadOutOfTheOriginalsAreRefused)
{
    const QString lib = "/p/L.photoslibrary/";
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"A", "x.jpg", "/p/L.photoslibrary/originals/A/x.jpg"},
        {"A/B", "x y.jpg", "/p/L.photoslibrary/originals/A/B/x y.jpg"},
        {"A", "..x.jpg", "/p/L.photoslibrary/originals/A/..x.jpg"},
        {"..", "x.jpg", ""},
        {"A/../..", "x.jpg", ""},
        {"A", "../x.jpg", ""},
        {"A", "sub/x.jpg", ""},
        {"A", "..", ""},
        {"A", "", ""},
    };
    for (const auto& [dir, file, expected] : cases)
        EXPECT_EQ(PhotosOriginalPath(lib, dir, file), QString::fromUtf8(expected)) << dir << " " << file;
}

TEST_F(PhotosLibraryScanner, OnlyOneLibraryCanBeDroppedAndNothingGoesToTheTrash)
{
    ScanEngine().SetScanMode(cmPhotos);
    TScanner& scanner = *ScanEngine().CurrentScanner();
    const auto drop = [&](const QStringList& APaths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : APaths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        return scanner.CheckValidDragDropData(&data);
    };
    QDir().mkpath(FRoot + "/Other.PHOTOSLIBRARY");
    EXPECT_TRUE(drop({FLibrary}));
    EXPECT_TRUE(drop({FRoot + "/Family.photoslibrary"}));
    EXPECT_FALSE(drop({FLibrary, FLibrary}));
    EXPECT_FALSE(drop({FRoot + "/Other.PHOTOSLIBRARY"}));
    EXPECT_FALSE(drop({FLibrary + "originals"}));
    EXPECT_FALSE(scanner.SupportedFeatures().Contains(sfTrash));
    EXPECT_EQ(scanner.GetName(), "Mac Photos scan");
    EXPECT_EQ(scanner.GetSettingsInfo().SectionName, "Photos.Settings");

    RunScan(cmPhotos, {FLibrary});
    ASSERT_FALSE(ScanEngine().AllFiles().empty());
    TFileInfo& item = *ScanEngine().AllFiles().front();
    EXPECT_FALSE(scanner.DeleteFile(item, false));
    EXPECT_TRUE(QFile::exists(item.FullName()));
    EXPECT_TRUE(LogText().contains("Moving file to trash not supported: " + item.DisplayName()));
    // Only the library's owner deletes: one that does not know the asset
    // changes nothing, one that does removes it with its file.
    EXPECT_FALSE(scanner.DeleteFile(item, true));
    EXPECT_TRUE(QFile::exists(item.FullName()));
    const QString uuid = dynamic_cast<TFilePhotos&>(item).FUUID;
    FApp->Assets[uuid] = item.FullName();
    FApp->Sources.clear();
    EXPECT_TRUE(scanner.DeleteFile(item, true));
    EXPECT_FALSE(QFile::exists(item.FullName()));
    EXPECT_EQ(FApp->Sources, QStringList{"tell application \"Photos\"\n  set mItems to (every media item whose id "
                                         "starts with \"" + uuid + "\")\n  delete mItems\n  return (count of mItems) "
                                         "as string\nend tell"});
}

TEST_F(PhotosLibraryScanner, ThePickerAnswersOnlyALibraryThatOpens)
{
    ScanEngine().SetScanMode(cmPhotos);
    TScanner& scanner = *ScanEngine().CurrentScanner();
    const TLocalScannerHooks saved = LocalScannerHooks();
    QString answer;
    QStringList warnings;
    LocalScannerHooks().SelectDirectories = [&](const QString&, const QString&, QStringList& AFolders, bool) {
        if (answer.isEmpty())
            return false;  // cancelled
        AFolders << answer;
        return true;
    };
    LocalScannerHooks().ShowWarning = [&](const QString& AText) { warnings << AText; };
    TFolders folders;
    folders.push_back(scanner.GetFolderByName(FRoot + "/Earlier.photoslibrary"));

    scanner.SelectFolders(folders);  // cancelled: the list stays
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->Name(), FRoot + "/Earlier.photoslibrary/");

    answer = FLibrary;
    scanner.SelectFolders(folders);  // the library becomes the one folder
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->Name(), FLibrary);
    EXPECT_TRUE(warnings.isEmpty());

    answer = FRoot + "/Empty.photoslibrary";
    QDir().mkpath(answer);
    EXPECT_EQ(scanner.SelectFolder(), nullptr);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("Unable to access Photos library.\n"));
    LocalScannerHooks() = saved;
}
