/*
 * Exercises language switching and text lookup: .lng files of a folder are listed, one is loaded
 * by its code, and texts are looked up in it with the source as the fallback. Most tests build a
 * TLanguageController of their own on the fixture folder or a temporary one, and set the folder
 * before they choose a language. The tests of Translate and TranslateForm use the process-wide
 * LanguageController(), so they must put English back. Switches are observed through the default
 * message manager and the application log, which all tests of the process share.
 */
#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.TranslationSupport.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using korvane::test::MakeTempFolder;
using korvane::test::WriteFile;

namespace {

// KORVANE_TEST_DATA must be a string literal, because the compiler joins it with the suffix inside
// QStringLiteral.
const QString FixtureLanguages = QStringLiteral(KORVANE_TEST_DATA "/Languages");

// Ends the last line as well and writes no byte-order mark: {"a", "b"} gives "a\nb\n".
QByteArray Utf8Lines(const QStringList& Lines)
{
    return Lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

// Counts the language-switch announcements of the default message manager.
class TSwitchCounter
{
public:
    TSwitchCounter()
    {
        // The handler captures this, so the subscription must not outlive the counter; the
        // destructor ends it.
        FId = TMessageManager::DefaultManager().SubscribeToMessage<TUpdateTranslationsMessage>(
            [this](const void*, const TUpdateTranslationsMessage&) {
                ++FCount;
                // Once a message has arrived on another thread this stays false, whatever follows.
                FOnMainThread = FOnMainThread && IsMainThread();
            });
    }
    ~TSwitchCounter() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    int Count() const { return FCount; }
    bool AllOnMainThread() const { return FOnMainThread; }

private:
    TMessageManager::TSubscriptionId FId = 0;
    // Atomic, since a message handled on a worker would change these while the test reads them.
    std::atomic<int> FCount{0};
    std::atomic<bool> FOnMainThread{true};
};

// Tests that switch the process-wide language leave it English again.
class EnglishAfterwards
{
public:
    // Runs when the test's scope is left, also when an ASSERT ends the test early. Declare it
    // before the first switch.
    ~EnglishAfterwards() { LanguageController().SetCurrentLanguage(QStringLiteral("en")); }
};

} // namespace

TEST(Translation, ListsEnglishFirstThenEveryLanguageFile)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    // Entries have the form code=display name. English has no file behind it, which is why the
    // file name below is empty.
    EXPECT_EQ(controller.SupportedLanguages(), (QStringList{"en=English", "de=Deutsch"}));
    EXPECT_EQ(controller.CurrentLanguage(), "en");
    EXPECT_TRUE(controller.LanguageFileName().isEmpty());
}

TEST(Translation, MissingFolderOffersOnlyEnglish)
{
    TLanguageController controller;
    controller.SetLanguagesPath(MakeTempFolder() + "/absent");
    EXPECT_EQ(controller.SupportedLanguages(), QStringList{"en=English"});
    // "de" is not among the listed codes here, so the controller goes to "en" instead of keeping a
    // code without a file.
    controller.SetCurrentLanguage("de");
    EXPECT_EQ(controller.CurrentLanguage(), "en");
    EXPECT_EQ(controller.TranslateText("File"), "File");
}

TEST(Translation, LanguageCodeIsTheLowerCasedFileNameAndDuplicatesAreIgnored)
{
    const QString folder = MakeTempFolder();
    // UTF-16 with a byte-order mark: the mark selects the encoding.
    QStringEncoder toUtf16(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    QByteArray utf16 = toUtf16(QStringLiteral(";LangName=Deutsch (Schweiz)\r\nFolder=Verzeichnis\r\nSize=Grösse\r\n"));
    WriteFile(folder + "/Deutsch.LNG", utf16);
    // On a case-sensitive file system this is a second file beside Deutsch.LNG, and both names
    // give the code "deutsch". Only one entry may carry it; the expected texts are those of
    // Deutsch.LNG.
    WriteFile(folder + "/deutsch.lng", Utf8Lines({";LangName=Zweiter", "Folder=Zweiter"}));
    // Neither another extension nor a file in a subfolder adds a language.
    WriteFile(folder + "/notes.txt", "Folder=Nicht");
    WriteFile(folder + "/sub/fr.lng", Utf8Lines({";LangName=Français"}));

    TLanguageController controller;
    controller.SetLanguagesPath(folder);
    EXPECT_EQ(controller.SupportedLanguages(), (QStringList{"en=English", "deutsch=Deutsch (Schweiz)"}));
    controller.SetCurrentLanguage("deutsch");
    EXPECT_EQ(controller.CurrentLanguage(), "deutsch");
    // The code is lower-cased, but the path keeps the spelling on disk; otherwise the file could
    // not be opened again.
    EXPECT_EQ(controller.LanguageFileName(), folder + "/Deutsch.LNG");
    EXPECT_EQ(controller.TranslateText("Folder"), "Verzeichnis");
    EXPECT_EQ(controller.TranslateText("Size"), QString::fromUtf8("Grösse"));
}

TEST(Translation, ALanguageFileIsReadOnlyWhenRegularAndWithinItsBound)
{
    const QString folder = MakeTempFolder();
    const QString file = folder + "/xx.lng";
    const QByteArray good = Utf8Lines({";LangName=Test", "Folder=Ordner"});
    WriteFile(file, good);
    TLanguageController controller;
    controller.SetLanguagesPath(folder);
    // Loads the file once while it is good, so that the failures below come from what replaces it.
    controller.SetCurrentLanguage("xx");
    ASSERT_EQ(controller.TranslateText("Folder"), "Ordner");

    // What may take the listed file's place: a FIFO would block the reader
    // for ever, /dev/zero never end, a huge file fill the memory.
    const struct
    {
        const char* What;
        // ASSERT macros need a function that returns void. A failure leaves only the lambda, not
        // the whole test.
        std::function<void()> Make;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); }},
        {"device", [&] { ASSERT_TRUE(QFile::link("/dev/zero", file)); }},
        {"17 MiB", [&] { WriteFile(file, good + QByteArray(17 << 20, '\n')); }},
    };
    for (const auto& c : cases) {
        // English in between makes each round a real change of language. The folder is not listed
        // again, so "xx" stays a known code while its file is swapped.
        controller.SetCurrentLanguage("en");
        QFile::remove(file);
        c.Make();
        controller.SetCurrentLanguage("xx");
        EXPECT_EQ(controller.TranslateText("Folder"), "Folder") << c.What;
    }
    controller.SetCurrentLanguage("en");
    QFile::remove(file);
    // The same padding at 1 MiB still loads, so it is the size and not the blank lines that keeps
    // the larger file out.
    WriteFile(file, good + QByteArray(1 << 20, '\n'));
    controller.SetCurrentLanguage("xx");
    EXPECT_EQ(controller.TranslateText("Folder"), "Ordner");
}

TEST(Translation, TranslatesThroughTheCurrentLanguage)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    controller.SetCurrentLanguage("de");
    EXPECT_EQ(controller.CurrentLanguage(), "de");
    EXPECT_EQ(controller.LanguageFileName(), FixtureLanguages + "/de.lng");
    // A text without a usable entry comes back as it went in, so callers can show the result
    // without checking for a miss.
    const struct { const char* Text; const char* Expected; } cases[] = {
        {"File", "Datei"},
        {"Folder", "Ordner"},
        {"(none)", "(keine)"},
        {"Not in the file", "Not in the file"},
        {"Untranslated", "Untranslated"},  // an empty translation keeps the source
        {"file", "file"},                  // source texts are matched with their case
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller.TranslateText(c.Text), QString::fromUtf8(c.Expected)) << c.Text;
}

TEST(Translation, SwitchingBackToEnglishRestoresSourcesThroughTheReverseLookup)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    controller.SetCurrentLanguage("de");
    controller.SetCurrentLanguage("en");
    EXPECT_TRUE(controller.LanguageFileName().isEmpty());
    // English has no file of its own, so the source can only come from the German pairs, read from
    // translation to source.
    EXPECT_EQ(controller.TranslateText("Datei"), "File");
    EXPECT_EQ(controller.TranslateText("Ordner"), "Folder");
    // "(none)" sorts before ";LangName" in the file; it must still be found.
    EXPECT_EQ(controller.TranslateText("(keine)"), "(none)");
    EXPECT_EQ(controller.TranslateText("100 %"), "100%");
    // The display-name line is no translation.
    EXPECT_EQ(controller.TranslateText("Deutsch"), "Deutsch");
    // A translated text also finds its way into another language.
    controller.SetCurrentLanguage("de");
    EXPECT_EQ(controller.TranslateText("Datei"), "Datei");
}

TEST(Translation, EmptyTranslationLineDoesNotCaptureTheEmptyText)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    controller.SetCurrentLanguage("de");
    controller.SetCurrentLanguage("en");
    // The fixture gives "Untranslated" an empty translation. Read backwards, that line would turn
    // every empty text into "Untranslated", so empty translations must stay out of the reverse
    // lookup.
    EXPECT_EQ(controller.TranslateText(""), "");
}

TEST(Translation, LineBreaksAreLookedUpAsBackslashN)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    controller.SetCurrentLanguage("de");
    // A pair takes one line of the file, so a break inside a text is written there as a backslash
    // and an n. Both "\n" and "\r\n" lead to that same key, and the result has a plain line feed.
    const QString expected = QStringLiteral("Suche beendet.\nKeine Duplikate gefunden.");
    EXPECT_EQ(controller.TranslateText("Scan finished.\nNo duplicates found."), expected);
    EXPECT_EQ(controller.TranslateText("Scan finished.\r\nNo duplicates found."), expected);
    // Untranslated: the line feed comes back, the carriage return does not.
    EXPECT_EQ(controller.TranslateText("One\r\nTwo"), "One\nTwo");
    // A carriage return alone is not taken for a line break and is kept.
    EXPECT_EQ(controller.TranslateText("One\rTwo"), "One\rTwo");
}

TEST(Translation, WindowsWordsBecomeThisSystemsWords)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    // The words are matched without regard to case and at every occurrence: "ITUNES and itunes"
    // gives "Music and Music". This holds in English, where no file is loaded, and the German
    // results carry no Windows word either.
    const struct { const char* Language; const char* Text; const char* Expected; } cases[] = {
        {"en", "Empty the Recycle Bin", "Empty the Trash"},
        {"en", "iTunes Library", "Music Library"},
        {"en", "Move to RECYCLE bin", "Move to Trash"},
        {"en", "ITUNES and itunes", "Music and Music"},
        {"de", "Show in iTunes", "In Music zeigen"},
        {"de", "Empty the Recycle Bin", "Papierkorb leeren"},
    };
    for (const auto& c : cases) {
        controller.SetCurrentLanguage(c.Language);
        EXPECT_EQ(controller.TranslateText(c.Text), c.Expected) << c.Text;
    }
}

TEST(Translation, DrivePathsAreNeverTranslated)
{
    const QString folder = MakeTempFolder();
    // Both drive-path sources tested below have an entry here, so an unchanged result means the
    // translation was held back, not that the text was missing from the file.
    WriteFile(folder + "/xx.lng", Utf8Lines({";LangName=Test", "D:\\Data=Daten", "Saved in c:\\temp=Gespeichert",
                                             "/Users/me/Music=Musik", "Recycle Bin=C:\\Recycle Bin"}));
    TLanguageController controller;
    controller.SetLanguagesPath(folder);
    controller.SetCurrentLanguage("xx");
    EXPECT_EQ(controller.TranslateText("D:\\Data"), "D:\\Data");
    // A drive path in the middle of a text is enough to leave all of it alone, and the drive
    // letter may be lower case.
    EXPECT_EQ(controller.TranslateText("Saved in c:\\temp"), "Saved in c:\\temp");
    // A path that begins with a slash has no drive letter and is looked up like any other text.
    EXPECT_EQ(controller.TranslateText("/Users/me/Music"), "Musik");
}

TEST(Translation, UnknownCodeFallsBackToEnglishAndEmptyCodeKeepsTheLanguage)
{
    TSwitchCounter switches;
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    const int afterStart = switches.Count();
    // Setting the folder announces once, even though the language stays English.
    EXPECT_EQ(afterStart, 1);

    controller.SetCurrentLanguage("de");
    // The empty code keeps "de" but is announced all the same: one message for "de" and one for
    // this call make afterStart + 2. The counts are read without processing events, so on the main
    // thread a message is delivered before the call returns.
    controller.SetCurrentLanguage("");
    EXPECT_EQ(controller.CurrentLanguage(), "de");
    EXPECT_EQ(controller.TranslateText("File"), "Datei");
    EXPECT_EQ(switches.Count(), afterStart + 2);

    // Codes are compared with their case, so "DE" counts as unknown and falls back to English with
    // a single announcement.
    controller.SetCurrentLanguage("DE");  // codes are lower case
    EXPECT_EQ(controller.CurrentLanguage(), "en");
    EXPECT_EQ(controller.TranslateText("File"), "File");
    EXPECT_EQ(switches.Count(), afterStart + 3);
    EXPECT_TRUE(switches.AllOnMainThread());
}

TEST(Translation, LogsEveryChangeOfLanguage)
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), MakeTempFolder(), 0, TLogLevel::All);
    // What earlier tests of this process logged stays out of the count.
    AppLog().WriteLog(QStringLiteral("-- mark --"), TLogLevel::Errors);
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    // Only a change of the code is logged. The empty code and the second "de" change nothing, and
    // "xx" is unknown and ends at "en", so the four calls leave one line for each of the two
    // languages.
    controller.SetCurrentLanguage("de");
    controller.SetCurrentLanguage("");
    controller.SetCurrentLanguage("de");
    controller.SetCurrentLanguage("xx");
    // Must come before the file is read, so that the count sees what the switches logged.
    AppLog().Commit();
    const QByteArray raw = korvane::test::ReadFile(AppLog().LogFileName());
    // The log is UTF-16 in the byte order of the machine, two bytes to a code unit, hence half the
    // size in bytes.
    QString log = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
    log = log.mid(log.lastIndexOf(QStringLiteral("-- mark --")));
    EXPECT_EQ(log.count(QStringLiteral("Current language set to \"de\"")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Current language set to \"en\"")), 1) << log.toStdString();
}

TEST(Translation, InertUntilTheFolderIsSet)
{
    TSwitchCounter switches;
    TLanguageController controller;
    // With no folder set no code is known, so the language stays English, yet the call is
    // announced. The list is empty, without even the English entry, while the replacement of
    // Windows words works already.
    controller.SetCurrentLanguage("de");
    EXPECT_EQ(controller.CurrentLanguage(), "en");
    EXPECT_EQ(controller.SupportedLanguages(), QStringList());
    EXPECT_EQ(controller.TranslateText("Empty the Recycle Bin"), "Empty the Trash");
    EXPECT_EQ(switches.Count(), 1);
}

TEST(Translation, FileRemovedAfterListingLeavesTextsEnglishButKeepsTheCode)
{
    const QString folder = MakeTempFolder();
    WriteFile(folder + "/xx.lng", Utf8Lines({";LangName=Test", "File=Fichier"}));
    TLanguageController controller;
    controller.SetLanguagesPath(folder);
    controller.SetCurrentLanguage("xx");
    ASSERT_EQ(controller.TranslateText("File"), "Fichier");
    ASSERT_TRUE(QFile::remove(folder + "/xx.lng"));
    // Choosing the current code again reads the file again, so the texts loaded before are gone.
    // The list dates from SetLanguagesPath and still has "xx", which is why the code is kept.
    controller.SetCurrentLanguage("xx");
    EXPECT_EQ(controller.CurrentLanguage(), "xx");
    EXPECT_EQ(controller.TranslateText("File"), "File");
    EXPECT_TRUE(controller.LanguageFileName().isEmpty());
}

TEST(Translation, OtherSeparatorReloadsTheCurrentLanguage)
{
    const QString folder = MakeTempFolder();
    // With the default "=" the second line splits at its first "=" into "a" and "b|Gleich", and
    // the third has no separator and gives no pair. With "|" the second line becomes "a=b" and
    // "Gleich".
    WriteFile(folder + "/xx.lng", Utf8Lines({";LangName|Test", "a=b|Gleich", "File|Fichier"}));
    TSwitchCounter switches;
    TLanguageController controller;
    controller.SetLanguagesPath(folder);
    controller.SetCurrentLanguage("xx");
    EXPECT_EQ(controller.TranslateText("File"), "File");
    EXPECT_EQ(controller.TranslateText("a"), "b|Gleich");
    const int before = switches.Count();

    // The pairs were split by the old separator, so the file has to be loaded again; this is
    // announced once, like a switch.
    controller.SetNameValueSeparator(QLatin1Char('|'));
    EXPECT_EQ(switches.Count(), before + 1);
    EXPECT_EQ(controller.TranslateText("File"), "Fichier");
    EXPECT_EQ(controller.TranslateText("a=b"), "Gleich");

    controller.SetNameValueSeparator(QLatin1Char('|'));  // unchanged: no reload
    EXPECT_EQ(switches.Count(), before + 1);
}

TEST(Translation, InstalledTranslatorServesQtTranslations)
{
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    controller.SetCurrentLanguage("de");
    // The test installs no translator itself: the controller has put one into the application. The
    // .lng files know no contexts, so "MainWindow" plays no part in the lookup.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "File"), "Datei");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Empty the Recycle Bin"), "Papierkorb leeren");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Unknown text"), "Unknown text");
    controller.SetCurrentLanguage("en");
    // In English the translator still answers, since the Windows words must be replaced there too.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "iTunes"), "Music");
}

TEST(Translation, TranslatorLeavesTheApplicationWithTheController)
{
    {
        // The inner block ends the controller while the application lives on. A translator left
        // installed would go on answering "Datei", or reach into a destroyed controller.
        TLanguageController controller;
        controller.SetLanguagesPath(FixtureLanguages);
        controller.SetCurrentLanguage("de");
        ASSERT_EQ(QCoreApplication::translate("ctx", "File"), "Datei");
    }
    EXPECT_EQ(QCoreApplication::translate("ctx", "File"), "File");
}

TEST(Translation, SwitchFromAWorkerAnnouncesOnTheMainThread)
{
    TSwitchCounter switches;
    TLanguageController controller;
    controller.SetLanguagesPath(FixtureLanguages);
    std::atomic<bool> done{false};
    // The announcement arrives only while the main thread processes events, so the test waits with
    // events until the switch has returned and two messages are counted: one for the folder, one
    // for the worker's switch. Joining alone would deliver nothing.
    std::thread worker([&] {
        controller.SetCurrentLanguage("de");
        done = true;
    });
    // The announcement is queued to the main thread, never waited for.
    WaitWithEvents([&] { return done.load() && switches.Count() >= 2; }, 1);
    worker.join();
    EXPECT_EQ(switches.Count(), 2);
    EXPECT_TRUE(switches.AllOnMainThread());
    EXPECT_EQ(controller.TranslateText("File"), "Datei");
}

TEST(Translation, GlobalTranslateGoesThroughTheOneController)
{
    const EnglishAfterwards english;
    // Two calls must give the same object, or a language set through one would not reach
    // Translate.
    EXPECT_EQ(&LanguageController(), &LanguageController());
    LanguageController().SetLanguagesPath(FixtureLanguages);
    LanguageController().SetCurrentLanguage("de");
    EXPECT_EQ(Translate("Folder"), "Ordner");
}

namespace {
// A form-like object with caption and text properties, and a non-text one.
class TFakeControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString windowTitle READ windowTitle WRITE setWindowTitle)
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(int value READ value WRITE setValue)
public:
    using QObject::QObject;
    QString text() const { return FText; }
    void setText(const QString& Value) { FText = Value; }
    QString windowTitle() const { return FWindowTitle; }
    void setWindowTitle(const QString& Value) { FWindowTitle = Value; }
    QString title() const { return FTitle; }
    int value() const { return FValue; }
    void setValue(int Value) { FValue = Value; }

    // Public, so that the tests can set and read the texts without the property system. FTitle
    // starts with a text that has a German translation, so a write to the read-only property would
    // show.
    QString FText, FWindowTitle, FTitle = QStringLiteral("File");
    int FValue = 7;
};
} // namespace

TEST(Translation, TranslateFormCoversEveryOwnedObject)
{
    const EnglishAfterwards english;
    LanguageController().SetLanguagesPath(FixtureLanguages);
    LanguageController().SetCurrentLanguage("de");
    TFakeControl form;
    form.FWindowTitle = "Folder";
    auto* panel = new TFakeControl(&form);
    // The label belongs to the panel and not to the form itself, so it is reached only when the
    // walk goes down through all levels.
    auto* label = new TFakeControl(panel);
    label->FText = "File";
    label->FWindowTitle = "D:\\Data";
    TranslateForm(&form);
    EXPECT_EQ(form.FWindowTitle, "Ordner");
    EXPECT_EQ(label->FText, "Datei");
    EXPECT_EQ(label->FWindowTitle, "D:\\Data");
    EXPECT_EQ(label->FTitle, "File");  // read-only: left alone
    // A property that is not text must come through unchanged.
    EXPECT_EQ(label->FValue, 7);

    LanguageController().SetCurrentLanguage("en");
    // The properties hold German by now, so this pass has to turn "Ordner" back into "Folder", as
    // the reverse lookup does for single texts.
    TranslateForm(&form);
    EXPECT_EQ(form.FWindowTitle, "Folder");
    EXPECT_EQ(label->FText, "File");
}

#include "TranslationTest.moc"
