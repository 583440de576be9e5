// Scan files from the window: saving, importing again, the import menu, the
// profiles and the help menu, over a real scan of a small tree.

#include "Common.Messaging.h"
#include "Common.PlatformDialogs.h"
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "TestLog.h"
#include "qvlMain.HelpMenu.h"
#include "qvlMain.h"
#include "qvlScanFile.h"
#include "qvlSettings.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMain.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "ZlibTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>
#include <QToolButton>

#include <gtest/gtest.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

namespace {

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

using korvane::test::Unpack;

// The item lines of a scan file, without the byte-order mark.
QStringList ItemLines(const QString& AFile)
{
    const QByteArray content = Unpack(ReadFile(AFile));
    // The unpacked stream is an 8-byte little-endian length n, then n bytes of settings text, then
    // the items. With a settings block of 3 bytes the item part starts at offset 11.
    const qint64 n = qFromLittleEndian<qint64>(content.constData());
    QByteArray rest = content.mid(8 + n);
    EXPECT_TRUE(rest.startsWith("\xEF\xBB\xBF"));
    rest.remove(0, 3);
    // Each item line ends with a line feed, the last one too, so a scan without items leaves an
    // empty rest. The split therefore yields one empty piece after the last line, which
    // SkipEmptyParts drops.
    EXPECT_TRUE(rest.isEmpty() || rest.endsWith('\n'));
    QStringList lines = QString::fromUtf8(rest).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted like the lists from Marked(), so a comparison does not depend on the order in which
    // the items were written.
    lines.sort();
    return lines;
}

// Looks an action up by its object name, so the tests do not depend on the caption. Only the
// menu's own actions are searched, not those of submenus; a name that is not found is recorded as
// a test failure and gives nullptr.
QAction* MenuEntry(QMenu* AMenu, const char* AName)
{
    for (QAction* action : AMenu->actions())
        if (action->objectName() == QLatin1String(AName))
            return action;
    ADD_FAILURE() << AName;
    return nullptr;
}

// Fixture for the window tests: results are saved automatically into a fresh temporary folder, so
// a finished scan leaves its LastScan.qvlssc there for ItemLines() or Import() to read. Tests that
// need another file install their own file dialog picker, which TearDown() takes out again.
class ScanFileWindow : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    void PrepareSettings() override
    {
        Results = MakeTempFolder(QStringLiteral("results"));
        AppSettings().SetSaveResultsDirectory(Results);
        AppSettings().SetAutoSaveResults(true);
        AppSettings().SetSkipStep2(false);
        // Each test starts from empty step-1 lists.
        for (const char* section : {"SHA256.Settings", "EmptyFolders.Settings"})
            for (const char* key : {"IncludeFolders", "ExcludeFolders"})
                AppSettings().SaveFolders({}, section, key);
    }
    void TearDown() override
    {
        // The pickers that the tests install capture locals of the test body by reference, and
        // those are gone by the time TearDown() runs. An empty picker replaces them before the
        // base class takes its part down.
        SetFileDialogPicker({});
        TSampleTreeWindowTest::TearDown();
    }

    // Every item of the result list as "+path" or "-path", sorted.
    static QStringList Marked()
    {
        // The lines have the same form as the item lines of a scan file, a mark and the full path,
        // so the result can be compared directly with ItemLines().
        QStringList lines;
        for (const TFileInfo* item : ScanEngine().Results().FilteredFiles())
            lines << (item->IsChecked() ? QStringLiteral("+") : QStringLiteral("-")) + item->FullName();
        lines.sort();
        return lines;
    }

    // Sends the file as a hand-over does and answers the message box, if any.
    QString Import(const QString& AFile)
    {
        // Stays empty when no message box comes up, which is how the tests recognise an import
        // that was accepted: they expect Import() to return QString().
        QString told;
        // The answerer has to be in place before the message is sent, since a modal box raised
        // while it is handled would otherwise wait for a user. It ends with this function and so
        // cannot answer a later dialog.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
            told = dialog.BodyLabel()->text();
            dialog.Button(1)->click();
        }));
        TMessageManager::DefaultManager().SendMessage(nullptr, TLoadScanMessage(AFile));
        return told;
    }

    void ClearIncludeList()
    {
        // The click raises a confirmation that has to be answered before mouseClick() can return,
        // so the answerer is set up first.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& d) { d.Button(1)->click(); }));
        QTest::mouseClick(Control<QToolButton>("imgClearList"), Qt::LeftButton);
    }

    // Target folder of the automatic save, new for each test. Only the test without automatic
    // saving points the settings elsewhere.
    QString Results;
};

// Takes a selection through a full circle: scan, change the marks, save by the button, replace the
// folder in step 1, import the file. Folder, marks and groups must then all come from the file,
// because nothing else still holds them.
TEST_F(ScanFileWindow, ASavedScanRunsAgainWithItsGroupsAndSelection)
{
    ScanTheTree();
    // The automatic save holds every item of the two groups.
    EXPECT_EQ(ItemLines(Results + "/LastScan.qvlssc").size(), 5);

    // The user's own choice: the copies in b/ only.
    for (TFileInfo* item : ScanEngine().Results().FilteredFiles())
        item->SetIsChecked(item->FullName().startsWith(Root + "/b/"));
    // Three copies of one.txt and two of two.dat make the five items. The marks chosen here differ
    // from the folder order, and the sorted form puts "+" before "-".
    const QStringList expected{"+" + Root + "/b/one-copy.txt", "+" + Root + "/b/two.dat", "-" + Root + "/a/one.txt",
                               "-" + Root + "/a/two.dat", "-" + Root + "/c/one-again.txt"};
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    ASSERT_EQ(Marked(), sortedExpected);

    const QString saved = MakeTempFolder(QStringLiteral("saved")) + "/mine.qvlscan";
    // The request is copied out of the picker, so its fields can be checked after the click, when
    // the dialog has been dealt with.
    TFileDialogRequest asked;
    SetFileDialogPicker([&](const TFileDialogRequest& ARequest) -> std::optional<QString> {
        asked = ARequest;
        return saved;
    });
    QString told;
    {
        // The inner block limits this answerer to the one click. ClearIncludeList() and Import()
        // further down set up their own.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
            told = dialog.BodyLabel()->text();
            dialog.Button(1)->click();
        }));
        auto* button = Control<QPushButton>("btnStep2SaveScan");
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(told, "Saved successfully.");
    EXPECT_TRUE(asked.Save);
    EXPECT_EQ(asked.DefaultSuffix, "qvlscan");
    // The suggested name is "qvl", eight digits, a hyphen, six digits and the suffix. The anchors
    // reject anything before or after that.
    EXPECT_TRUE(QRegularExpression("^qvl\\d{8}-\\d{6}\\.qvlscan$").match(asked.FileName).hasMatch())
        << asked.FileName.toStdString();
    // The file must carry the marks as the user left them, not those the scan had set at first.
    EXPECT_EQ(ItemLines(saved), sortedExpected);

    // Another scan of other folders in between; the file brings back its own.
    Form->SetCurrentStep(1);
    // The list still holds Root from the first scan. Without clearing it, the new folder would be
    // added beside Root and the check after the import would prove nothing.
    ClearIncludeList();
    const QString other = MakeTempFolder(QStringLiteral("other"));
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(other));
    // The window adds the trailing slash to the folder it was sent. From here on Root is absent
    // from the step-1 list, so its return below can only be the work of the import.
    ASSERT_EQ(Form->ScanSettings().IncludePaths, QStringList{other + "/"});

    EXPECT_EQ(Import(saved), QString());
    // The import sets off a scan and returns before the results can be relied on, so marks and
    // groups are compared only after the wait.
    WaitForTheScan();
    EXPECT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
    EXPECT_EQ(Marked(), sortedExpected);
    EXPECT_EQ(ScanEngine().GroupList().size(), 2u);
}

// In tree mode the displayed list leaves out the items of collapsed groups. The save has to draw
// on the filtered list, which still holds all five.
TEST_F(ScanFileWindow, TheTreeViewSavesTheItemsOfCollapsedGroupsToo)
{
    AppSettings().SetViewMode(vmTree);
    ScanTheTree();
    for (const auto& group : ScanEngine().GroupList())
        group->SetExpanded(false);
    // Collapsing a group only changes its flag; the displayed list is brought in line by the
    // filter update. Without it the next assertion would fail.
    ScanEngine().Results().UpdateFilter(false);
    // Precondition of the test: some items really are hidden. Were both lists equally long, a save
    // that took just the displayed rows would pass as well.
    ASSERT_LT(ScanEngine().Results().Files().size(), ScanEngine().Results().FilteredFiles().size());

    const QString saved = MakeTempFolder(QStringLiteral("tree-saved")) + "/tree.qvlscan";
    SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return saved; });
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& d) { d.Button(1)->click(); }));
    QTest::mouseClick(Control<QPushButton>("btnStep2SaveScan"), Qt::LeftButton);
    QStringList names;
    // The first character is the mark. "+" followed by Root and "/a/one.txt" becomes "a/one.txt",
    // so marks and the temporary folder's name play no part in the comparison.
    for (const QString& line : ItemLines(saved))
        names << QDir(Root).relativeFilePath(line.mid(1));
    names.sort();
    EXPECT_EQ(names, (QStringList{"a/one.txt", "a/two.dat", "b/one-copy.txt", "b/two.dat", "c/one-again.txt"}));
}

// Sets up two sorts of unusual names, those a scan file can carry and those it cannot, and checks
// that the first sort comes back unchanged and the second is skipped with a log entry.
TEST_F(ScanFileWindow, EveryNameTheWalkTakesSurvivesSaveAndLoad)
{
    // Copies of one file under names with DEL, C1 controls and the Unicode
    // line and paragraph separators, in folders of such names too.
    const QByteArray content("odd names, one content\n");
    const QStringList carried{Root + QString::fromUtf16(u"/d\u007Fel/n\u0085el.txt"),
                              Root + QString::fromUtf16(u"/d\u007Fel/c1\u009F.txt"),
                              Root + QString::fromUtf16(u"/l\u2028s/p\u2029s.txt"),
                              Root + QString::fromUtf16(u"/l\u2028s/plain.txt")};
    for (const QString& path : carried)
        WriteFile(path, content);
    // And under names our files cannot hold: a tab in a folder's name, a CR
    // and an LF in files' names, U+FFFF (which no XML holds), bytes that are
    // not UTF-8 in a file's and in a folder's name.
    const QByteArray root = QFile::encodeName(Root);
    // These names are kept as raw bytes and created with POSIX calls, because a name that is not
    // valid UTF-8 would not survive the way through a QString.
    const QByteArray folders[] = {root + "/tab\tdir", root + "/bad\xFE"};
    // The literal for U+FFFF is split before "char" because a \x escape takes in all hex digits
    // that follow: the "c" would become part of the last byte.
    const QByteArray refusedFiles[] = {folders[0] + "/inside.txt", folders[1] + "/inside.txt",
                                       root + "/cr\rname.txt", root + "/lf\nname.txt",
                                       root + "/non\xEF\xBF\xBF" "char.txt", root + "/caf\xE9.txt"};
    // Set up before the first mkdir(), so that a failed assertion on the way also leaves the tree
    // without these entries. The files go first, since rmdir() removes only empty folders.
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray& file : refusedFiles)
            ::unlink(file.constData());
        for (const QByteArray& folder : folders)
            ::rmdir(folder.constData());
    });
    for (const QByteArray& folder : folders)
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    for (const QByteArray& file : refusedFiles) {
        // O_EXCL makes the call fail if the name exists already, so each descriptor belongs to a
        // newly created file.
        const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), static_cast<std::size_t>(content.size())), content.size());
        ::close(fd);
    }

    ScanTheTree();
    // The refused ones: counted among the skipped and named in the log.
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 6);
    // The six skipped entries are two folders and four files. The two inside.txt files are not
    // counted, because their folder is refused before the walk gets to them.
    const QString log = korvane::test::TestLogText();
    // The doubled backslashes expect the log to show a control character as a visible escape: a
    // backslash and a "t" instead of the tab itself. That way a line feed in a name cannot break a
    // log entry in two.
    for (const char* skipped : {"Folder skipped (invalid chars in folder path): %1/tab\\tdir/",
                                "File skipped (invalid chars in file path): %1/cr\\rname.txt",
                                "File skipped (invalid chars in file path): %1/lf\\nname.txt"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(skipped).arg(Root))) << skipped;
    EXPECT_EQ(log.count(QStringLiteral("[Warning]: Folder skipped (invalid chars in folder path): ") + Root), 2);
    EXPECT_EQ(log.count(QStringLiteral("[Warning]: File skipped (invalid chars in file path): ") + Root), 4);

    // The accepted ones make one group, under their exact names.
    const QStringList before = Marked();
    // The results also contain the sample tree's own groups, so the odd names are picked out
    // before the comparison.
    QStringList found;
    for (const TFileInfo* item : ScanEngine().Results().FilteredFiles())
        if (carried.contains(item->FullName()))
            found << item->FullName();
    found.sort();
    QStringList expected = carried;
    expected.sort();
    ASSERT_EQ(found, expected);

    // Saved at the scan's end and loaded again: the same items, the same
    // selection, each still leading to its file.
    EXPECT_EQ(Import(Results + "/LastScan.qvlssc"), QString());
    WaitForTheScan();
    EXPECT_EQ(Marked(), before);
    for (const TFileInfo* item : ScanEngine().Results().FilteredFiles()) {
        // Encoding the loaded name back to bytes must give the name on disk. A single character
        // changed by saving or loading would make lstat() fail here.
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(item->FullName()).constData(), &st), 0) << item->FullName().toStdString();
    }
}

// Each case sends one unusable file and then checks four things: the settings, the current step,
// the folder list, and that no scan was started. The reason in the message differs from case to
// case, so every check of the reader is reached on its own.
TEST_F(ScanFileWindow, ADamagedFileIsToldAndChangesNothing)
{
    // Gives the step-1 list a known entry, so that the loop can tell an untouched list from one
    // that was cleared or replaced.
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
    const QString folder = MakeTempFolder(QStringLiteral("damaged"));
    const QByteArray good =
        EncodeScanFile(AppSettings().ScanFileSettingsText(), TPathList::FromLines({"+" + Root + "/a/one.txt"}));
    // A length field that claims more than the content holds.
    QByteArray overlong(8, '\0');
    // The field claims 1048576 bytes of settings, while only the real settings text follows it.
    qToLittleEndian<qint64>(1 << 20, overlong.data());
    overlong += AppSettings().ScanFileSettingsText();
    // compressBound() gives the room needed in the worst case. packedSize goes in as the capacity
    // and comes out as the length actually written, to which the buffer is then cut.
    QByteArray packed(static_cast<qsizetype>(compressBound(static_cast<uLong>(overlong.size()))), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(overlong.constData()), static_cast<uLong>(overlong.size()), 9);
    packed.truncate(static_cast<qsizetype>(packedSize));
    // 64 MiB of empty lines in a file of some 64 KB.
    QByteArray bomb;
    {
        z_stream zs{};
        ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
        QByteArray head(8, '\0');
        // A well-formed beginning: the length 3 and the three bytes "[A]". The reader thus gets
        // past the settings block, and the flood of lines is what it has to stop at.
        qToLittleEndian<qint64>(3, head.data());
        head += "[A]";
        const QByteArray lines(1 << 20, '\n');
        QByteArray buffer(1 << 16, '\0');
        // Round 0 feeds the head and rounds 1 to 64 feed 1 MiB of line feeds each. Only the last
        // round passes Z_FINISH, which closes the stream; ending it earlier would leave no room
        // for the rest.
        for (int i = 0; i <= 64; ++i) {
            const QByteArray& in = i == 0 ? head : lines;
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
            zs.avail_in = static_cast<uInt>(in.size());
            // A completely filled output buffer means that deflate() may have more to deliver, so
            // it is called again until some room is left. Each pass appends just the part that was
            // written.
            do {
                zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
                zs.avail_out = static_cast<uInt>(buffer.size());
                deflate(&zs, i == 64 ? Z_FINISH : Z_NO_FLUSH);
                bomb.append(buffer.constData(), buffer.size() - static_cast<qsizetype>(zs.avail_out));
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
    }
    // Confirms that the packed file is small, so a limit on the file's size alone would not notice
    // what it unpacks to.
    ASSERT_LT(bomb.size(), 100000);
    // The last two entries have no data because they are not regular files and are created
    // separately below. Their reason names the path, the others speak of the content.
    const struct { const char* Name; QByteArray Data; QString Reason; } cases[] = {
        {"corrupt.qvlscan", QByteArray("this is no scan file"), "The scan file is not a valid compressed stream."},
        {"truncated.qvlscan", good.left(good.size() - 6), "The scan file is truncated."},
        {"empty.qvlscan", QByteArray(), "The scan file is truncated."},
        {"oversized.qvlscan", packed, "The scan file's settings block is cut short."},
        {"trailing.qvlscan", good + "more", "The scan file is damaged: data follows the end of its compressed stream."},
        {"lines.qvlscan", bomb, "The scan file holds more lines than a scan file can."},
        {"fifo.qvlscan", {}, folder + "/fifo.qvlscan is not a regular file."},
        {"zero.qvlscan", {}, folder + "/zero.qvlscan is not a regular file."},
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never comes
    // to an end. An import that simply read either of them would hang, so both have to be refused
    // by their kind.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo.qvlscan").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/zero.qvlscan"));
    // Switched on only after the settings text was taken for the files above. They therefore carry
    // the earlier value, and an import that applied its settings before finding the damage would
    // show up in the loop.
    AppSettings().SetSkipZeroSize(true);
    for (const auto& c : cases) {
        const QString file = folder + "/" + c.Name;
        // The FIFO and the device link are in place already.
        if (!QFileInfo::exists(file))
            WriteFile(file, c.Data);
        // The file would switch this off.
        EXPECT_EQ(Import(file), "Failed to import scan from the selected file. " + c.Reason
                                    + " Please check that you have selected the correct file to import data from.")
            << c.Name;
        EXPECT_TRUE(AppSettings().SkipZeroSize());
        EXPECT_EQ(Form->CurrentStep(), 1);
        EXPECT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
        EXPECT_FALSE(ScanEngine().IsScanRunning());
    }
}

// The file is well formed and its settings are readable, but its list is empty. That gets a
// message of its own, different from the one for damaged files, and the window stays at step 1.
TEST_F(ScanFileWindow, AFileWithoutItemsIsToldAndStartsNothing)
{
    const QString file = MakeTempFolder(QStringLiteral("noitems")) + "/none.qvlscan";
    WriteScanFile(file, AppSettings().ScanFileSettingsText(), {});
    EXPECT_EQ(Import(file), "Nothing to import from the selected file. Please check that you have selected the "
                            "correct file to import data from.");
    EXPECT_EQ(Form->CurrentStep(), 1);
    EXPECT_NE(ScanEngine().Status(), ssStarted);
}

// A saved scan whose files were partly cleaned up since: the rest is
// grouped as before, and the end of the load says how many of the listed
// files no longer exist.
TEST_F(ScanFileWindow, TheEndOfALoadSaysHowManyListedFilesNoLongerExist)
{
    // The folder is put into the settings just long enough for ScanFileSettingsText() to include
    // it, and is taken out again after the file is written. The scan can then find its folder only
    // through the file.
    AppSettings().SaveFolders({Root + "/"}, "SHA256.Settings", "IncludeFolders");
    // Five of the seven lines name files of the sample tree. The other two cover both ways of
    // being gone: a file missing from a folder that exists, and a file whose folder is missing
    // too. This gives "2 of the 7".
    const QStringList lines{"+" + Root + "/b/one-copy.txt", "-" + Root + "/a/one.txt",
                            "-" + Root + "/c/one-again.txt", "+" + Root + "/a/two.dat",
                            "-" + Root + "/b/two.dat",       "+" + Root + "/a/cleaned-up.txt",
                            "-" + Root + "/gone/with-its-folder.txt"};
    const QString file = MakeTempFolder(QStringLiteral("partly-gone")) + "/again.qvlscan";
    WriteScanFile(file, AppSettings().ScanFileSettingsText(), TPathList::FromLines(lines));
    AppSettings().SaveFolders({}, "SHA256.Settings", "IncludeFolders");

    EXPECT_EQ(Import(file), QString());
    WaitForTheScan();
    EXPECT_EQ(ScanEngine().GroupList().size(), 2u);
    auto* leftOut = Control<QLabel>("txtLeftOut");
    ASSERT_NE(leftOut, nullptr);
    EXPECT_TRUE(leftOut->isVisible());
    // The label can hold several notes, one to a line, so the expected one is looked for among the
    // lines instead of being compared with the whole text.
    EXPECT_TRUE(leftOut->text().split(u'\n').contains("2 of the 7 listed files no longer exist"))
        << leftOut->text().toStdString();
}

// In this mode the item lines of a saved scan are not used to limit the next one. The file brings
// back mode and folders, and the search runs afresh.
TEST_F(ScanFileWindow, TheEmptyFolderModeRunsAgainWithoutAnItemFilter)
{
    AppSettings().SetScanMode(cmEmptyFolders);
    QApplication::processEvents();
    QDir(Root).mkpath("empty/one");
    QDir(Root).mkpath("empty/two");
    ScanTheTree();
    const QString last = Results + "/LastScan.qvlssc";
    ASSERT_FALSE(ItemLines(last).isEmpty());
    // Taken before the third empty folder is made, as the count that the repeated scan has to
    // exceed.
    const qsizetype found = ScanEngine().Results().FilteredFiles().size();

    // A new empty folder since: the mode lists what it finds now.
    QDir(Root).mkpath("empty/three");
    Form->SetCurrentStep(1);
    // Moves away from the mode stored in the file, so that finding cmEmptyFolders after the import
    // shows that the file restored it.
    AppSettings().SetScanMode(cmSHA256);
    QApplication::processEvents();
    EXPECT_EQ(Import(last), QString());
    WaitForTheScan();
    EXPECT_EQ(AppSettings().ScanMode(), cmEmptyFolders);
    // The list of files to restrict the scan to must stay empty. If the saved lines had been put
    // there, the new folder would be missing from the results.
    EXPECT_TRUE(ScanEngine().FilesToScan().isEmpty());
    EXPECT_GT(static_cast<qsizetype>(ScanEngine().Results().FilteredFiles().size()), found);
}

TEST_F(ScanFileWindow, ImportLastScanWithoutAutomaticSavingTellsHowToGetOne)
{
    // Two conditions together lead to this message: automatic saving is off, and the results
    // folder is a new one without a last scan in it.
    AppSettings().SetAutoSaveResults(false);
    AppSettings().SetSaveResultsDirectory(MakeTempFolder(QStringLiteral("never-saved")));
    auto* menu = Form->findChild<QMenu*>("pmImport");
    ASSERT_NE(menu, nullptr);
    QString told;
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
        told = dialog.BodyLabel()->text();
        dialog.Button(1)->click();
    }));
    // Triggering the action directly runs its handler without opening the popup menu.
    MenuEntry(menu, "miImportLastScan")->trigger();
    EXPECT_EQ(told, "Nothing to import. Please enable the automatic saving of scan results in the application "
                    "settings and perform at least one scan.");
    EXPECT_EQ(Form->CurrentStep(), 1);
}

TEST_F(ScanFileWindow, AProfileRoundTripLeavesTheSettingsFileAsTheSaveTarget)
{
    // Remembered because saving and loading a profile goes through the same settings object.
    // Afterwards that object must still write to this file and not to the profile.
    const QString settingsFile = AppSettings().FileName();
    const QString profile = MakeTempFolder(QStringLiteral("profile")) + "/mine.qvlsp";
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
    // One picker serves both the save and the load, so the filter is checked for both dialogs.
    SetFileDialogPicker([&](const TFileDialogRequest& ARequest) -> std::optional<QString> {
        EXPECT_EQ(ARequest.Filter, "Scan Profile (*.qvlsp)|*.qvlsp");
        return profile;
    });
    // The key is present only while the profile is written. Had it been empty at that time, its
    // absence from the file would say nothing.
    AppSettings().SetUpdatePublicKey(QStringLiteral("OWN-UPDATE-KEY"));
    {
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& d) { d.Button(1)->click(); }));
        auto* save = Control<QToolButton>("imgSaveProfile");
        ASSERT_TRUE(save->isVisible());
        QTest::mouseClick(save, Qt::LeftButton);
    }
    AppSettings().SetUpdatePublicKey(QString());
    ASSERT_TRUE(QFileInfo(profile).isFile());
    EXPECT_FALSE(ReadFile(profile).contains("UpdatePublicKey")) << "the update key stays with this installation";

    // Empties the list so that Root can come back only from the profile.
    ClearIncludeList();
    ASSERT_TRUE(Form->ScanSettings().IncludePaths.isEmpty());
    QTest::mouseClick(Control<QToolButton>("imgLoadProfile"), Qt::LeftButton);
    EXPECT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
    EXPECT_EQ(AppSettings().FileName(), settingsFile);

    const QByteArray profileBytes = ReadFile(profile);
    // Flipping a setting makes the next save differ from what the profile holds. If loading had
    // made the profile the save target, its bytes would change here.
    AppSettings().SetShowTips(!AppSettings().ShowTips());
    AppSettings().SaveSettings();
    EXPECT_EQ(ReadFile(profile), profileBytes);
}

// A file picked as a profile that is none is refused in the window with
// why; the folder list and the settings stay as they were.
TEST_F(ScanFileWindow, AProfileThatCannotBeReadIsRefusedInTheWindowWithItsReason)
{
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
    ASSERT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
    const QString folder = MakeTempFolder(QStringLiteral("profile"));
    // The first byte, 0x89, can only continue a UTF-8 sequence and never begin one, so the content
    // cannot pass as UTF-8 text.
    const QString garbage = WriteFile(folder + "/garbage.qvlsp", QByteArray("\x89PNG\r\n\x1a\n\xff\xfe junk", 16));
    const QString big = folder + "/big.qvlsp";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Extends the file to 20971520 bytes, beyond the limit of 16777216, without having to
        // write that content.
        ASSERT_TRUE(file.resize(qint64(20) << 20));
    }
    const bool tips = AppSettings().ShowTips();
    for (const auto& [file, reason] : {std::pair{garbage, garbage + " is not a settings profile: it is not UTF-8 text"},
                                       std::pair{big, big + " is larger than 16777216 bytes"}}) {
        // The picker is replaced in each round, so the same button loads the garbage first and the
        // oversized file second.
        SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return file; });
        QString told;
        {
            TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
                told = dialog.BodyLabel()->text();
                dialog.Button(1)->click();
            }));
            QTest::mouseClick(Control<QToolButton>("imgLoadProfile"), Qt::LeftButton);
        }
        EXPECT_EQ(told, "The profile was not loaded: " + reason);
        EXPECT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
        EXPECT_EQ(AppSettings().ShowTips(), tips);
    }
}

// Checks the menu through its actions: which of them are visible, that the settings entry opens
// its dialog, and that the tips entry both shows and changes the setting.
TEST_F(ScanFileWindow, TheHelpMenuOffersWhatWorksAndTicksTheTips)
{
    auto* menu = Form->findChild<QMenu*>("pmHelp");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Control<QToolButton>("btnTopRightMenu")->isVisible());
    // The menu brings its entries up to date when it is about to be shown. Emitting the signal by
    // hand does this without a popup that would have to be closed again.
    emit menu->aboutToShow();
    QStringList shown;
    for (QAction* action : menu->actions())
        if (action->isVisible() && !action->isSeparator())
            shown << action->objectName();
    // No update address and key in the settings: no "Update" to offer.
    EXPECT_EQ(shown, (QStringList{"miHelpSettings", "miHelpHashCalc", "miHelpFileSync", "miHelpAbout", "miClearCache",
                                  "miHelpWizard", "miHelpTips", "miOnlineHelp", "miHelpGuide"}));
    bool settingsOpened = false;
    {
        // The flag is set only if the dialog is of the expected type. It is then closed by Cancel,
        // which lets trigger() return.
        TScopedModalAnswerer answer([&](QDialog& Dialog) {
            auto* settings = ExpectDialog<TqvlSettingsForm>(Dialog);
            if (settings == nullptr)
                return;
            settingsOpened = true;
            settings->btnCancel->click();
        });
        MenuEntry(menu, "miHelpSettings")->trigger();
    }
    EXPECT_TRUE(settingsOpened);
    AppSettings().SetShowTips(true);
    // The tick is taken from the setting at this signal, so it has to be emitted again after the
    // change. Triggering the entry then turns the setting off.
    emit menu->aboutToShow();
    EXPECT_TRUE(MenuEntry(menu, "miHelpTips")->isChecked());
    MenuEntry(menu, "miHelpTips")->trigger();
    EXPECT_FALSE(AppSettings().ShowTips());
}

// Does without the fixture because the startup object has to create the main window itself. The
// order is fixed: the settings and the scan file are written first, then Prepare(), then
// CreateForms().
TEST(ScanFileStartup, AScanFileOnTheCommandLineOpensTheWindowAndRunsThatScan)
{
    korvane::test::PrepareScanWindowSettings();
    AppSettings().SetSkipStep2(false);
    const QString root = MakeTempFolder(QStringLiteral("startup-tree"));
    korvane::test::WriteSampleTree(root);
    // The scan file names the tree; the settings file names nothing.
    AppSettings().SaveFolders({root + "/"}, "SHA256.Settings", "IncludeFolders");
    const QStringList lines{"+" + root + "/b/one-copy.txt", "-" + root + "/a/one.txt", "-" + root + "/c/one-again.txt",
                            "+" + root + "/a/two.dat", "-" + root + "/b/two.dat"};
    const QString file = MakeTempFolder(QStringLiteral("startup-scan")) + "/again.qvlscan";
    WriteScanFile(file, AppSettings().ScanFileSettingsText(), TPathList::FromLines(lines));
    AppSettings().SaveFolders({}, "SHA256.Settings", "IncludeFolders");
    // Written out while the folder lists are empty, so whatever the startup reads from the
    // settings file cannot supply the folder.
    AppSettings().SaveSettings();

    TStartupHooks hooks;
    // The hooks answer in place of the user and the system: no question about leftover settings,
    // no other instance, no hand-over. The startup thus goes on to open its own window in this
    // process.
    hooks.AskLeftoverSettings = [](const QString&) { return 1; };
    hooks.IsSingleInstance = [] { return true; };
    hooks.HandOver = [](THandOverKind, const QString&) { return false; };
    hooks.StartFinderService = false;
    TAppStartup startup({file}, hooks);
    ASSERT_TRUE(startup.Prepare());
    startup.CreateForms();
    ASSERT_NE(startup.MainWindow(), nullptr);
    EXPECT_TRUE(startup.MainWindow()->isVisible());
    // Waits up to 20 seconds for both signs of the end, the finished status and the stopped scan
    // thread, so the results are not read while the thread may still be at work.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return ScanEngine().Status() == ssFinished && !ScanEngine().IsScanThreadRunning(); }, 20000));
    QApplication::processEvents();

    QStringList marked;
    for (const TFileInfo* item : ScanEngine().Results().FilteredFiles())
        marked << (item->IsChecked() ? QStringLiteral("+") : QStringLiteral("-")) + item->FullName();
    marked.sort();
    QStringList expected = lines;
    expected.sort();
    EXPECT_EQ(marked, expected);
    EXPECT_EQ(ScanEngine().GroupList().size(), 2u);
    // Removes the settings file again, so that a later test does not start from it.
    QFile::remove(DefaultSettingsFilePath());
}

// A table of inputs and expected states. The first two flags both need Wizard to be set, one at
// step 1 and the other from step 2 on. The third is set at steps 2 and 3 in either case. The
// fourth appears in a single row: step 2 with Wizard, results present and no scan running.
TEST(HelpMenu, TheWizardBelongsToStepOneAndTheAssistantToTheResults)
{
    struct TCase { int Step; bool Wizard; bool Empty; bool Performed; bool Running; THelpMenuState State; };
    const TCase cases[] = {
        {1, true, true, false, false, {true, true, false, false}},
        {1, false, true, false, false, {true, false, false, false}},
        {2, true, false, true, false, {false, true, true, true}},
        {3, true, false, true, true, {false, true, true, false}},
        {3, true, true, true, false, {false, true, true, false}},
        {2, false, false, true, false, {false, false, true, false}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HelpMenuState(c.Step, c.Wizard, c.Empty, c.Performed, c.Running), c.State) << c.Step;
}

// The language code becomes a folder name in the path, so it is used only if it matches the part
// before "=" of an installed entry. "de" gives Help/de, while "fr" and "../../etc" match nothing
// and fall back to Help/en.
TEST(HelpMenu, TheGuideTakesOnlyAnInstalledLanguage)
{
    const QStringList installed{"en=English", "de=Deutsch"};
    EXPECT_EQ(GuideFileName("/res", "de", installed), "/res/Help/de/Manual.pdf");
    EXPECT_EQ(GuideFileName("/res", "../../etc", installed), "/res/Help/en/Manual.pdf");
    EXPECT_EQ(GuideFileName("/res", "fr", installed), "/res/Help/en/Manual.pdf");
}

} // namespace
