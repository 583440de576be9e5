// The Photos library scan on a small library built here: the tables and
// columns the scanner reads, real picture files, and rows that must not
// become items. The database must come out of every scan untouched.

#include "../local/EndToEndTestSupport.h"
#include "PhotosLibraryFixture.h"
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
using namespace photos_test;
using korvane::test::ReadFile;
using korvane::test::SavePicture;
using korvane::test::ScenePicture;
using korvane::test::WriteFile;

namespace {

// The Photos application as far as the scanner asks it: its version, and
// deleting one asset, by its exact id, from the library it has open (the
// asset's picture file goes with it).
class TFakePhotosApp final : public IScriptRunner
{
public:
    // Compared as plain, case-sensitive text with the path in a delete script, so a test has to
    // give the canonical path. Left empty, it matches no script that names a library.
    QString OpenLibrary;                // the package it has open, ending with "/"
    std::map<QString, QString> Assets;  // id -> picture file, in the open library
    // Holds the scripts in the order they came, refused ones included. A test clears it first when
    // it wants to pin exactly what one call sends.
    QStringList Sources;

    // Matches the whole script text instead of interpreting it: true leaves the script's answer in
    // Output, false the error text.
    bool Execute(const QString& Source, QString& Output) override
    {
        Sources << Source;
        if (Source == u"tell application \"Photos\"\n  return version\nend tell") {
            Output = QStringLiteral("7.0");
            return true;
        }
        // Captures what stands between two quotes. A backslash and the character after it are
        // taken as a pair, so in "a\"b" the middle quote does not end the literal and the capture
        // is a\"b, still escaped.
        static const QString literal = QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\"");
        // Anchored at both ends, so extra or missing statements make the script unknown. Capture 1
        // is the library the script insists on, capture 2 the asset id.
        static const QRegularExpression remove(
            QStringLiteral("^tell application \"Photos\"\n  set sLibrary to POSIX path of \\(library path\\)\n"
                           "  considering case\n    if sLibrary is not ")
            + literal
            + QStringLiteral(" then error \"Another library is open in Photos\" number -1728\n  end considering\n"
                             "  delete \\(media item id ")
            + literal + QStringLiteral("\\)\n  return \"deleted\"\nend tell$"));
        if (const auto m = remove.match(Source); m.hasMatch()) {
            // The library is checked before the asset is looked up: an id known to the open
            // library must still be left alone when the script names another library.
            if (Unescape(m.captured(1)) != OpenLibrary) {
                Output = QStringLiteral("Another library is open in Photos (-1728)");
                return false;
            }
            // An exact key lookup, so asking for UUID-1 cannot hit UUID-10.
            const auto asset = Assets.find(Unescape(m.captured(2)));
            if (asset == Assets.end()) {
                Output = QStringLiteral("Can't get media item id. (-1728)");
                return false;
            }
            // The file goes first because its path is stored in the map entry that the next line
            // destroys.
            QFile::remove(asset->second);
            Assets.erase(asset);
            Output = QStringLiteral("deleted");
            return true;
        }
        Output = QStringLiteral("{NSAppleScriptErrorNumber = -2741;}");
        return false;
    }

private:
    // Drops each escaping backslash and keeps the character after it: a\"b becomes a"b, and two
    // backslashes become one. Matches do not overlap, so the second backslash of such a pair does
    // not start a new one.
    static QString Unescape(QString AText)
    {
        static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
        return AText.replace(escaped, QStringLiteral("\\1"));
    }
};

// What must not change: the database folder's names, bytes and times.
struct TDatabaseState
{
    // Includes hidden entries, so a journal or other side file that SQLite leaves beside the
    // database counts as a change.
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
    // Sets up the engine and the fake Photos, then the library's files, then its database. A
    // failed ASSERT here keeps the test body from running, while TearDown still runs.
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().ResetToDefaults(false);
        auto app = std::make_unique<TFakePhotosApp>();
        // The plain pointer is taken before the move. FRunner holds the fake from the next line
        // on, and FApp may be used until TearDown resets FRunner.
        FApp = app.get();
        FRunner = std::make_unique<TScopedScriptRunner>(std::move(app));
        RegisterFilesystemScanModes(ScanEngine());
        ASSERT_TRUE(ScanEngine().Registry().IsAvailableScanMode(cmPhotos));

        FRoot = MakeTree(QStringLiteral("photos"));
        FLibrary = FRoot + "/Family.photoslibrary/";
        const QString originals = FLibrary + "originals/";
        for (const char* folder : {"A", "B", "C"})
            QDir().mkpath(originals + folder);
        const QImage scene = ScenePicture(400, 300, 11);
        // Copied byte for byte below, while IMG_2.png is the same scene at half size in another
        // format, so equal bytes alone would not find the whole group.
        ASSERT_FALSE(SavePicture(scene, originals + "A/IMG_1.jpg", "JPEG").isEmpty());
        QFile::copy(originals + "A/IMG_1.jpg", originals + "B/IMG_1 copy.jpg");
        SavePicture(scene.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), originals + "B/IMG_2.png",
                    "PNG");
        SavePicture(ScenePicture(400, 300, 99), originals + "C/other.jpg", "JPEG");
        // The video really exists at its row's path, so a missing file cannot be the reason it is
        // left out.
        WriteFile(originals + "A/clip.mov", QByteArray(4000, 'v'));
        // Outside the library, and a link that leads there.
        QFile::copy(originals + "A/IMG_1.jpg", FRoot + "/secret.jpg");
        // originals/escape points at FRoot, so escape/secret.jpg reaches the outside picture with
        // no ".." in its path; the text of the row alone does not show it.
        ASSERT_TRUE(QFile::link(FRoot, originals + "escape"));

        // UUID-7, UUID-8 and UUID-9 reach the same existing secret.jpg by the directory, by the
        // file name and by the link. UUID-10 names the same file as UUID-4 but has no attributes
        // row, and its id begins with UUID-1.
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

    // Cuts FLibrary off by its length, so it relies on full names that begin with exactly that
    // text. Sorting takes the scan's own order out of the result.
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
    // Only the three grouped pictures are listed. The copy has an empty original name and is shown
    // by its full path. The order is by character code: the slash before H, and the space in
    // "Holiday small" before the dot.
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
        // A second connection plays the application that has the library open. Its exclusive
        // transaction keeps other connections from reading until the rollback, which also discards
        // the inserted row.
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
        // Sixteen bytes are replaced by sixteen, so the size and the rest of the file stay as they
        // were.
        bytes.replace(0, 16, QByteArray(16, 'Z'));  // no longer an SQLite header
        WriteFile(database, bytes);
        // Taken after the damage, so a difference can come only from the scan.
        const TDatabaseState before = DatabaseState(FLibrary);
        RunScan(cmPhotos, {FLibrary});
        EXPECT_TRUE(ItemNames().isEmpty());
        EXPECT_EQ(DatabaseState(FLibrary), before);
    }
    EXPECT_EQ(LogText().count("Photos scan: Failed to connect to Photos database"), 2);
}

// An empty result means refused. "..x.jpg" is an ordinary name and passes. The directory ".."
// stays inside the library but leaves originals, and "sub/x.jpg" stays inside originals but is a
// path where a bare file name is required; both are refused.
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
    // The second argument chooses between the trash (false) and a permanent delete (true). The
    // trash is refused with a log line, and the picture stays.
    EXPECT_FALSE(scanner.DeleteFile(item, false));
    EXPECT_TRUE(QFile::exists(item.FullName()));
    EXPECT_TRUE(LogText().contains("Moving file to trash not supported: " + item.DisplayName()));
    // Only the library's owner deletes, and only in the scanned library it
    // has open: one that does not know the asset changes nothing, one that
    // does removes it with its file.
    FApp->OpenLibrary = QFileInfo(FLibrary).canonicalFilePath() + "/";
    EXPECT_FALSE(scanner.DeleteFile(item, true));
    EXPECT_TRUE(QFile::exists(item.FullName()));
    const QString uuid = dynamic_cast<TFilePhotos&>(item).FUUID;
    FApp->Assets[uuid] = item.FullName();
    FApp->Sources.clear();
    EXPECT_TRUE(scanner.DeleteFile(item, true));
    EXPECT_FALSE(QFile::exists(item.FullName()));
    EXPECT_EQ(FApp->Sources, QStringList{"tell application \"Photos\"\n"
                                         "  set sLibrary to POSIX path of (library path)\n"
                                         "  considering case\n"
                                         "    if sLibrary is not \"" + FApp->OpenLibrary + "\" then error \"Another "
                                         "library is open in Photos\" number -1728\n"
                                         "  end considering\n"
                                         "  delete (media item id \"" + uuid + "\")\n"
                                         "  return \"deleted\"\n"
                                         "end tell"});
}

// A copy of a library carries the same asset ids, and one id may begin with
// another: only the scanned library's own asset of exactly that id may go.
TEST_F(PhotosLibraryScanner, ADeleteRemovesExactlyItsAssetAndOnlyInTheScannedLibrary)
{
    const QString copy = FRoot + "/Copy.photoslibrary/";
    ASSERT_TRUE(QDir().mkpath(copy + "originals/A"));
    ASSERT_TRUE(QFile::copy(FLibrary + "originals/A/IMG_1.jpg", copy + "originals/A/IMG_1.jpg"));
    // canonicalFilePath resolves links and drops the trailing slash, which has to be put back for
    // the exact comparison in the fake.
    const QString scanned = QFileInfo(FLibrary).canonicalFilePath() + "/";
    struct TCase
    {
        const char* Name;
        QString Open;
        std::map<QString, QString> Assets;
        bool Deleted;
        QStringList Kept;  // files still there afterwards
    };
    // The refusal has to come first: it leaves IMG_1.jpg in place for the second scan, and the
    // second case deletes it.
    const TCase cases[] = {
        {"the copy is open", QFileInfo(copy).canonicalFilePath() + "/",
         {{"UUID-1", copy + "originals/A/IMG_1.jpg"}}, false,
         {copy + "originals/A/IMG_1.jpg", FLibrary + "originals/A/IMG_1.jpg"}},
        {"the scanned library is open", scanned,
         {{"UUID-1", FLibrary + "originals/A/IMG_1.jpg"}, {"UUID-10", FLibrary + "originals/C/other.jpg"}}, true,
         {FLibrary + "originals/C/other.jpg", copy + "originals/A/IMG_1.jpg"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case scans again, and the item pointer below belongs to that scan's list; it must
        // not be carried into the next round.
        RunScan(cmPhotos, {FLibrary});
        TFileInfo* item = nullptr;
        for (const auto& candidate : ScanEngine().AllFiles())
            if (dynamic_cast<TFilePhotos&>(*candidate).FUUID == "UUID-1")
                item = candidate.get();
        ASSERT_NE(item, nullptr);
        FApp->OpenLibrary = c.Open;
        FApp->Assets = c.Assets;
        EXPECT_EQ(ScanEngine().CurrentScanner()->DeleteFile(*item, true), c.Deleted);
        EXPECT_EQ(QFile::exists(FLibrary + "originals/A/IMG_1.jpg"), !c.Deleted);
        for (const QString& kept : c.Kept)
            EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
        // One asset is left in both cases: 1 - 0 with the copy open, and 2 - 1 with the scanned
        // library open, where UUID-10 must survive.
        EXPECT_EQ(FApp->Assets.size(), c.Assets.size() - (c.Deleted ? 1 : 0));
    }
    EXPECT_TRUE(LogText().contains("Another library is open in Photos"));
}
