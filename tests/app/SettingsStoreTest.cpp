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

enum class TColour : int { Red = 0, Green = 1, Blue = 2 };

class TTestSettingsChanged final : public TMessageBase
{
};

// One property of every supported type, a setter with a side effect, and a
// property without its own section.
class TTestSettings final : public TSettings<TTestSettings, TTestSettingsChanged>
{
public:
    static QString ClassName() { return QStringLiteral("TTestSettings"); }

    static const std::vector<TProperty>& PersistentProperties()
    {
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
        ++FNameSets;
        FName = std::move(Value);
    }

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
        FId = TMessageManager::DefaultManager().SubscribeToMessage<TTestSettingsChanged>(
            [this](const void* Sender, const TTestSettingsChanged&) {
                ++FCount;
                FSender = Sender;
                FOnMain = FOnMain && IsMainThread();
            });
    }
    ~TChangeCounter() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    int Count() const { return FCount; }
    const void* Sender() const { return FSender; }
    bool AllOnMainThread() const { return FOnMain; }

private:
    TMessageManager::TSubscriptionId FId = 0;
    std::atomic<int> FCount{0};
    std::atomic<const void*> FSender{nullptr};
    std::atomic<bool> FOnMain{true};
};

QString SettingsFile()
{
    return MakeTempFolder(QStringLiteral("settings")) + QStringLiteral("/sub/Test.appsettings");
}

} // namespace

TEST(SettingsStore, CreateResetsToDefaultsWithoutAMessage)
{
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
    a->SetName(QStringLiteral("Grüße = [x]"));
    a->FCount = -42;
    a->FLevel = 1;
    a->FBig = -9000000000;
    a->FRatio = 0.1;
    a->FColour = TColour::Blue;
    a->FDay = QDate(1999, 12, 31);
    a->FClock = QTime(0, 0, 1, 5);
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
