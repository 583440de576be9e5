/*
 * Tests the settings base class through a small class of its own, whose table ties each property
 * to a section, a key, a default and a field or setter. Create resets the object to the defaults,
 * a load overwrites fields from the file, and a save writes them back into whatever the file
 * already contains. A missing or bad value keeps what is in memory, so several cases set fields
 * between Create and LoadSettings. Resets and loads announce themselves through the shared message
 * manager, where a counter object listens.
 */
#include "Common.Settings.h"

#include "TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// The numbers are fixed because the file stores them: Blue is written as Colour=2. Red and Blue
// also serve as the bounds for accepted values.
enum class TColour : int { Red = 0, Green = 1, Blue = 2 };

// A message type of its own lets the counter subscribe to the changes of this class alone.
class TTestSettingsChanged final : public TMessageBase
{
};

// One property of every supported type, a setter with a side effect, and a
// property without its own section.
class TTestSettings final : public TSettings<TTestSettings, TTestSettingsChanged>
{
public:
    // Serves as the section for properties that name none, so Untitled ends up under
    // [TTestSettings].
    static QString ClassName() { return QStringLiteral("TTestSettings"); }

    static const std::vector<TProperty>& PersistentProperties()
    {
        // An empty key means that the property name is used: Flag is stored as Flag, but Other as
        // OtherFlag. The order matters for a new file, where sections appear in the order of their
        // first entry and keys in the order of the table within their section.
        static const std::vector<TProperty> Table = {
            TProperty::Make<bool>("Flag", "Main", "", true, &TTestSettings::FFlag),
            TProperty::Make<bool>("Other", "Main", "OtherFlag", false, &TTestSettings::FOther),
            TProperty::Make<QString>("Name", "Main", "", QStringLiteral("def"), &TTestSettings::GetName,
                                     &TTestSettings::SetName),
            TProperty::Make<int>("Count", "Numbers", "", 7, &TTestSettings::FCount),
            TProperty::Make<int>("Level", "Numbers", "", 3, &TTestSettings::FLevel).WithRange(0, 3),
            TProperty::Make<qint64>("Big", "Numbers", "", qint64(5000000000), &TTestSettings::FBig),
            TProperty::Make<double>("Ratio", "Numbers", "", 0.25, &TTestSettings::FRatio),
            TProperty::MakeEnum<TColour>("Colour", "Main", "", TColour::Green, TColour::Red, TColour::Blue,
                                         &TTestSettings::FColour),
            TProperty::Make<QDate>("Day", "Times", "", QDate(2020, 2, 29), &TTestSettings::FDay),
            TProperty::Make<QTime>("Clock", "Times", "", QTime(13, 14, 15, 160), &TTestSettings::FClock),
            TProperty::Make<QDateTime>("Stamp", "Times", "", QDateTime(), &TTestSettings::FStamp),
            TProperty::Make<QString>("Untitled", "", "", QString(), &TTestSettings::FUntitled),
            TProperty::Make<int>("Scratch", "", "", 11, &TTestSettings::FScratch).NotStored(),
        };
        return Table;
    }

    QString GetName() const { return FName; }
    void SetName(QString Value)
    {
        // Counts calls and not changes, so setting the same text again is noticed too.
        ++FNameSets;
        FName = std::move(Value);
    }

    // Initial values such as false here and 0 for FCount differ from the defaults true and 7 in
    // the table, so a Create that forgot to reset would be caught.
    bool FFlag = false;
    bool FOther = true;
    QString FName;
    int FNameSets = 0;
    int FCount = 0;
    int FLevel = 0;
    qint64 FBig = 0;
    double FRatio = 0;
    TColour FColour = TColour::Red;
    QDate FDay;
    QTime FClock;
    QDateTime FStamp;
    QString FUntitled;
    int FScratch = 0;

    using TSettings::LoadDictionary;
    using TSettings::OpenIniFile;
    using TSettings::CloseIniFile;
};

// Counts the change messages for as long as it lives.
class TChangeCounter
{
public:
    TChangeCounter()
    {
        // The callback captures this, so the subscription must not outlive the object; the
        // destructor ends it.
        FId = TMessageManager::DefaultManager().SubscribeToMessage<TTestSettingsChanged>(
            [this](const void* Sender, const TTestSettingsChanged&) {
                ++FCount;
                FSender = Sender;
                // Once a message arrives off the main thread the flag stays false. It starts as
                // true, so it says something only together with a count above zero.
                FOnMain = FOnMain && IsMainThread();
            });
    }
    ~TChangeCounter() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    int Count() const { return FCount; }
    const void* Sender() const { return FSender; }
    bool AllOnMainThread() const { return FOnMain; }

private:
    TMessageManager::TSubscriptionId FId = 0;
    // Atomic, since a change may be started on a worker thread while the test reads the results on
    // its own.
    std::atomic<int> FCount{0};
    std::atomic<const void*> FSender{nullptr};
    std::atomic<bool> FOnMain{true};
};

// Returns a path without creating the file. The extra folder sub gives the missing-file case a
// folder whose creation and permissions it can check.
QString SettingsFile()
{
    return MakeTempFolder(QStringLiteral("settings")) + QStringLiteral("/sub/Test.appsettings");
}

} // namespace

TEST(SettingsStore, CreateResetsToDefaultsWithoutAMessage)
{
    // The counter has to exist before Create, or a message sent during construction would go
    // unseen.
    TChangeCounter changes;
    auto s = TTestSettings::Create();
    EXPECT_TRUE(s->FFlag);
    EXPECT_FALSE(s->FOther);
    EXPECT_EQ(s->FName, "def");
    EXPECT_EQ(s->FCount, 7);
    EXPECT_EQ(s->FBig, 5000000000);
    EXPECT_EQ(s->FColour, TColour::Green);
    EXPECT_EQ(s->FDay, QDate(2020, 2, 29));
    EXPECT_FALSE(s->FStamp.isValid());
    EXPECT_EQ(s->FScratch, 11);
    EXPECT_EQ(changes.Count(), 0);
    EXPECT_TRUE(s->NotifyOnChange());
    EXPECT_EQ(s->NotificationsStatus(), nsUser);
}

TEST(SettingsStore, EveryTypeRoundTripsThroughTheFile)
{
    const QString file = SettingsFile();
    auto a = TTestSettings::Create(file, true);
    a->FFlag = false;
    a->FOther = true;
    // The = and the brackets would end a key or open a section if the reader looked at more than
    // the first separator of the line.
    a->SetName(QStringLiteral("Grüße = [x]"));
    a->FCount = -42;
    a->FLevel = 1;
    // Beyond the 32-bit range, so a detour through int would be noticed.
    a->FBig = -9000000000;
    // 0.1 has no exact binary form. The exact comparison below holds only if enough digits are
    // written to restore the same double.
    a->FRatio = 0.1;
    a->FColour = TColour::Blue;
    a->FDay = QDate(1999, 12, 31);
    a->FClock = QTime(0, 0, 1, 5);
    // In zones where clocks jump from 2:00 to 3:00 on this date, 2:30 does not exist as local
    // time. The check therefore compares with the field of the first object and not with a
    // literal.
    a->FStamp = QDateTime(QDate(2024, 3, 31), QTime(2, 30, 0, 123));
    a->FUntitled = QStringLiteral("in the class section");
    a->FScratch = 99;
    a->SaveSettings();

    auto b = TTestSettings::Create(file, true);
    b->LoadSettings();
    EXPECT_FALSE(b->FFlag);
    EXPECT_TRUE(b->FOther);
    EXPECT_EQ(b->FName, QStringLiteral("Grüße = [x]"));
    EXPECT_EQ(b->FCount, -42);
    EXPECT_EQ(b->FLevel, 1);
    EXPECT_EQ(b->FBig, -9000000000);
    EXPECT_EQ(b->FRatio, 0.1);
    EXPECT_EQ(b->FColour, TColour::Blue);
    EXPECT_EQ(b->FDay, QDate(1999, 12, 31));
    EXPECT_EQ(b->FClock, QTime(0, 0, 1, 5));
    EXPECT_EQ(b->FStamp, a->FStamp);
    EXPECT_EQ(b->FUntitled, QStringLiteral("in the class section"));
    EXPECT_EQ(b->FScratch, 11);   // not stored

    const QString text = QString::fromUtf8(ReadFile(file));
    EXPECT_TRUE(text.contains(QStringLiteral("[TTestSettings]\nUntitled=in the class section\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("OtherFlag=1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Colour=2\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("Scratch")));
}

TEST(SettingsStore, MissingAndMalformedValuesKeepTheCurrentValue)
{
    // Each typed value is wrong in its own way: 2024-02-30 has the right form but is no date,
    // 25:00 is no time, and 12x starts like a number.
    const QString file = WriteFile(SettingsFile(), "[Main]\nFlag=maybe\nName=kept? no: read\nColour=blue\n"
                                                   "[Numbers]\nCount=abc\nBig=12x\nRatio=1,2,3\n"
                                                   "[Times]\nDay=2024-02-30\nClock=25:00\nStamp=yesterday\n");
    auto s = TTestSettings::Create(file, false);
    // The fields are set to values other than the defaults, so falling back to a default would
    // fail the checks just as taking the bad text would.
    s->FFlag = false;
    s->FOther = true;   // key missing
    s->FCount = 5;
    s->FLevel = 2;      // key missing
    s->FBig = 6;
    s->FRatio = 0.5;
    s->FColour = TColour::Red;
    s->FDay = QDate(2001, 1, 1);
    s->FClock = QTime(1, 1);
    const QDateTime stamp(QDate(2002, 2, 2), QTime(2, 2));
    s->FStamp = stamp;
    s->LoadSettings();
    EXPECT_FALSE(s->FFlag);
    EXPECT_TRUE(s->FOther);
    EXPECT_EQ(s->FName, QStringLiteral("kept? no: read"));   // any text is a valid string
    EXPECT_EQ(s->FCount, 5);
    EXPECT_EQ(s->FLevel, 2);
    EXPECT_EQ(s->FBig, 6);
    EXPECT_EQ(s->FRatio, 0.5);
    EXPECT_EQ(s->FColour, TColour::Red);
    EXPECT_EQ(s->FDay, QDate(2001, 1, 1));
    EXPECT_EQ(s->FClock, QTime(1, 1));
    EXPECT_EQ(s->FStamp, stamp);
}

TEST(SettingsStore, OutOfRangeValuesAreRejected)
{
    const struct
    {
        // 99, -1 and 3 lie outside 0 to 2 and the empty text is no number, so the Green set by
        // Create remains. 0 and 2 are the bounds themselves and are accepted.
        const char* Colour;
        TColour Expected;
    } cases[] = {{"99", TColour::Green}, {"-1", TColour::Green}, {"3", TColour::Green},
                 {"0", TColour::Red},    {"2", TColour::Blue},   {"", TColour::Green}};
    for (const auto& c : cases) {
        const QString file = WriteFile(SettingsFile(), QByteArray("[Main]\nColour=") + c.Colour + "\n");
        auto s = TTestSettings::Create(file, false);
        s->LoadSettings();
        EXPECT_EQ(s->FColour, c.Expected) << c.Colour;
    }
    const QString file = WriteFile(SettingsFile(), "[Numbers]\nLevel=4\n");
    auto s = TTestSettings::Create(file, false);
    // Level allows 0 to 3 and the file says 4. Starting from 1 tells keeping the value apart from
    // clamping to 3 and from the default, which is also 3.
    s->FLevel = 1;
    s->LoadSettings();
    EXPECT_EQ(s->FLevel, 1);
}

TEST(SettingsStore, BooleansReadTrueAndFalseWords)
{
    // Words are read without regard to case, although a save writes 0 or 1.
    const QString file = WriteFile(SettingsFile(), "[Main]\nFlag=false\nOtherFlag=TRUE\n");
    auto s = TTestSettings::Create(file, false);
    s->LoadSettings();
    EXPECT_FALSE(s->FFlag);
    EXPECT_TRUE(s->FOther);
}

TEST(SettingsStore, AMissingFileIsCreatedWithEveryDefault)
{
    const QString file = SettingsFile();
    auto s = TTestSettings::Create(file, false);
    s->FCount = 1234;   // the new file gets the current values, which the load then reads back
    s->LoadSettings();
    ASSERT_TRUE(QFileInfo::exists(file));
    // Qt keeps the rights in four hex digits: owner, current user, group, others. The mask 7077
    // leaves out the digit for the current user, and the rest must be read, write and enter for
    // the owner with nothing for group or others.
    EXPECT_EQ(QFile::permissions(QFileInfo(file).absolutePath()) & QFileDevice::Permissions(0x7077),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    auto fresh = TTestSettings::Create(QString(), false);
    // The file still holds Count=1234 from the load above; this save replaces it with the 7
    // expected below.
    fresh->SaveToFile(file);
    EXPECT_TRUE(fresh->FileName().isEmpty());   // SaveToFile leaves FileName as it was
    const QByteArray text = ReadFile(file);
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF[Main]\n"));
    // Compares every byte: one mark at the start, a blank line after each section, an invalid date
    // and time as an empty value, and no trace of Scratch.
    EXPECT_EQ(text, QByteArray("\xEF\xBB\xBF"
                               "[Main]\nFlag=1\nOtherFlag=0\nName=def\nColour=1\n\n"
                               "[Numbers]\nCount=7\nLevel=3\nBig=5000000000\nRatio=0.25\n\n"
                               "[Times]\nDay=2020-02-29\nClock=13:14:15.160\nStamp=\n\n"
                               "[TTestSettings]\nUntitled=\n\n"));
}

TEST(SettingsStore, DefaultFileLivesInTheDataFolder)
{
    auto s = TTestSettings::Create(false);
    s->SaveSettings();
    // With no path given, the settings use a default one below XDG_DATA_HOME, so that variable has
    // to be set before this test runs.
    const QString expected = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Korvane/Korvane.appsettings";
    EXPECT_EQ(s->FileName(), expected);
    EXPECT_TRUE(QFileInfo::exists(expected));
}

TEST(SettingsStore, UnknownSectionsAndKeysSurviveALoadAndASave)
{
    const QString file = WriteFile(SettingsFile(), "[Main]\nFlag=0\nFromANewerVersion=x\n[Future]\nk=v\n");
    auto s = TTestSettings::Create(file, false);
    s->LoadSettings();
    s->SaveSettings();
    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Main", "FromANewerVersion", ""), "x");
    EXPECT_EQ(ini.ReadString("Future", "k", ""), "v");
    // The known section keeps its place at the top instead of being removed and appended again.
    EXPECT_EQ(ini.ReadSections().first(), "Main");
}

TEST(SettingsStore, OnlyValuesLoadsOnlyTheNamedPropertiesButStillNotifies)
{
    const QString file = WriteFile(SettingsFile(), "[Main]\nColour=2\nName=new\n[Numbers]\nCount=9\n");
    auto s = TTestSettings::Create(file, true);
    TChangeCounter changes;
    // The lower-case count matches nothing, so Count stays at 7 although the file has 9. The whole
    // load sends one message, not one for each property.
    s->LoadSettings({QStringLiteral("Colour"), QStringLiteral("count")});   // names compare exactly
    EXPECT_EQ(s->FColour, TColour::Blue);
    EXPECT_EQ(s->FCount, 7);
    EXPECT_EQ(s->FName, "def");
    EXPECT_EQ(changes.Count(), 1);
}

TEST(SettingsStore, SettersRunOnResetAndLoad)
{
    const QString file = WriteFile(SettingsFile(), "[Main]\nName=from file\n");
    auto s = TTestSettings::Create(file, false);
    // Create has already run the setter once through its reset; the load and the explicit reset
    // add one call each.
    EXPECT_EQ(s->FNameSets, 1);
    s->LoadSettings();
    EXPECT_EQ(s->FNameSets, 2);
    s->ResetToDefaults(false);
    EXPECT_EQ(s->FNameSets, 3);
    EXPECT_EQ(s->FName, "def");
}

TEST(SettingsStore, ChangeMessageFollowsResetAndLoad)
{
    const QString file = WriteFile(SettingsFile(), "[Main]\nFlag=0\n");
    auto s = TTestSettings::Create(file, true);
    // Subscribed after Create, so the counts below start with the first load.
    TChangeCounter changes;
    s->LoadSettings();
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_EQ(changes.Sender(), s.get());
    s->ResetToDefaults(true);
    EXPECT_EQ(changes.Count(), 2);
    s->SaveSettings();   // saving changes nothing in memory
    EXPECT_EQ(changes.Count(), 2);

    s->DisableNotifications();
    s->ResetToDefaults(false);
    s->LoadSettings();
    EXPECT_EQ(changes.Count(), 2);
    // Hands the decision back to NotifyOnChange, which is still true from Create, so the next
    // reset is announced again.
    s->RestoreNotifications();
    s->ResetToDefaults(false);
    EXPECT_EQ(changes.Count(), 3);

    s->SetNotifyOnChange(false);
    s->LoadSettings();
    EXPECT_EQ(changes.Count(), 3);
    s->EnableNotifications();   // overrides NotifyOnChange
    s->LoadSettings();
    EXPECT_EQ(changes.Count(), 4);
    EXPECT_TRUE(changes.AllOnMainThread());
}

TEST(SettingsStore, ChangeMessageIsDeliveredOnTheMainThread)
{
    auto s = TTestSettings::Create(SettingsFile(), true);
    TChangeCounter changes;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        s->ResetToDefaults(false);
        done = true;
    });
    // The main thread must handle events while the worker runs. Going straight to join would block
    // it, and a message meant for the main thread could not be delivered.
    WaitWithEvents([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_TRUE(changes.AllOnMainThread());
}

TEST(SettingsStore, CurrentIsOneInstance)
{
    // The instance is shared by the whole process, so a case that changed it would pass its values
    // on to later ones.
    TTestSettings& a = TTestSettings::Current();
    TTestSettings& b = TTestSettings::Current();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.FName, "def");
}

TEST(SettingsStore, RawValuesAreEmptiedByReset)
{
    auto s = TTestSettings::Create(false);
    s->RawValues().insert(QStringLiteral("WindowPosX"), 10);
    // Raw values have no entry in the property table, so restoring the defaults alone would not
    // touch them.
    s->ResetToDefaults(false);
    EXPECT_TRUE(s->RawValues().isEmpty());
}

TEST(SettingsStore, DictionariesAreTypedByTheirEntries)
{
    const QString file = WriteFile(SettingsFile(), "[UI]\nWindowWidth=800\nColLock.Name=true\nColWidth.Name=12.5\n"
                                                   "WindowState=bad\nExtra=some text\n");
    auto s = TTestSettings::Create(file, false);
    QVariantMap dict;
    // The type of the entry already in the map decides how the text is read: 800 becomes an
    // integer, true a boolean and 12.5 a double. Extra has no entry to go by and arrives as a
    // string.
    dict.insert(QStringLiteral("WindowWidth"), 1024);
    dict.insert(QStringLiteral("ColLock.Name"), false);
    dict.insert(QStringLiteral("ColWidth.Name"), 1.0);
    dict.insert(QStringLiteral("WindowState"), 2);
    s->LoadDictionary(QStringLiteral("UI"), dict, nullptr);
    EXPECT_EQ(dict.value("WindowWidth"), QVariant(800));
    EXPECT_EQ(dict.value("ColLock.Name"), QVariant(true));
    EXPECT_EQ(dict.value("ColWidth.Name"), QVariant(12.5));
    EXPECT_EQ(dict.value("WindowState"), QVariant(2));   // malformed: kept
    EXPECT_EQ(dict.value("Extra"), QVariant(QStringLiteral("some text")));

    dict.insert(QStringLiteral("Day"), QDate(2024, 5, 6));
    // The cast comes before the shift, because 2 to the power of 40, or 1099511627776, does not
    // fit into an int.
    dict.insert(QStringLiteral("Big"), QVariant::fromValue(qint64(1) << 40));
    s->SaveDictionary(QStringLiteral("Saved"), dict, nullptr);
    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Saved", "Day", ""), "2024-05-06");
    EXPECT_EQ(ini.ReadString("Saved", "ColLock.Name", ""), "1");
    EXPECT_EQ(ini.ReadString("Saved", "Big", ""), "1099511627776");
    EXPECT_EQ(ini.ReadString("Saved", "ColWidth.Name", ""), "12.5");
}

TEST(SettingsStore, ValuesWithoutAnIniObject)
{
    QVariant v = 5;
    TTestSettings::LoadValue(v, "S", "K", nullptr);
    // Without an INI object the old value 5 is not kept: the variant comes back invalid.
    EXPECT_FALSE(v.isValid());
    TTestSettings::SaveValue(QVariant(1), "S", "K", nullptr);   // nothing to do, nothing raised
}

TEST(SettingsStore, StreamsLoadAndSaveWithoutAFile)
{
    auto s = TTestSettings::Create(SettingsFile(), false);
    QBuffer in;
    in.setData("[Numbers]\nCount=21\n");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    s->LoadFromStream(in);
    EXPECT_EQ(s->FCount, 21);
    // The path given to Create no longer counts after a load from a stream.
    EXPECT_TRUE(s->FileName().isEmpty());

    QBuffer out;
    // The padding makes the old content longer than the new. If the stream were not cut to size
    // after writing, spaces would follow the last line and the endsWith check would fail. [Keep]
    // shows that existing content is read and merged first, which is why the buffer is open for
    // both directions.
    out.setData(QByteArray("[Keep]\nme=1\n") + QByteArray(500, ' '));
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    s->SaveToStream(&out);
    const QByteArray data = out.data();
    EXPECT_TRUE(data.startsWith("\xEF\xBB\xBF[Keep]\nme=1\n"));
    EXPECT_TRUE(data.contains("Count=21\n"));
    EXPECT_TRUE(data.endsWith("Untitled=\n\n"));
}

TEST(SettingsStore, FileErrorsReachTheCallerAndTheFileIsClosed)
{
    const QString folder = MakeTempFolder(QStringLiteral("settings"));
    const QString blocker = WriteFile(folder + QStringLiteral("/not-a-folder"), "x");
    auto s = TTestSettings::Create(blocker + QStringLiteral("/Test.appsettings"), false);
    EXPECT_THROW(s->LoadSettings(), EIniFileError);
    EXPECT_THROW(s->SaveToFile(blocker + QStringLiteral("/Other.appsettings")), EIniFileError);
    // The failed save to another path must not leave that path behind as the file name.
    EXPECT_EQ(s->FileName(), blocker + QStringLiteral("/Test.appsettings"));

    // Usable again afterwards: nothing stayed open.
    const QString good = SettingsFile();
    s->LoadFromFile(good);
    EXPECT_TRUE(QFileInfo::exists(good));
}
