/*
 * Checks what the program reads from its resources folder: the edition tag, the partner edition
 * and the release date. The fixture points KORVANE_RESOURCES at a temporary folder, so a test
 * writes a file there and then asks the product functions for the result. The day-number test
 * needs no folder: it hands text and a fixed now to ReleaseDateFromText, which keeps its limits
 * independent of the clock.
 */
#include "EnvGuard.h"
#include "TestEnvironment.h"
#include "uProductInfo.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace korvane::test;

namespace {

// A resources folder of the test's own, optionally with an edition file.
class ProductInfo : public ::testing::Test
{
protected:
    void UseEdition(const QByteArray& Content) { WriteFile(FResources + "/edition", Content); }

    QString FResources = MakeTempFolder("resources");
    // Must stay below FResources: members are initialised in the order of declaration, and the
    // guard takes the folder's path.
    TEnvGuard FEnv{"KORVANE_RESOURCES", FResources};
};

} // namespace

TEST_F(ProductInfo, WithoutEditionFileThereIsNoTag)
{
    QDir().mkpath(FResources + "/aaa-first-subfolder");  // folders never make a tag
    EXPECT_EQ(GetEditionTag(), "");
    EXPECT_FALSE(IsPartnerEdition());
}

TEST_F(ProductInfo, EditionTagIsTheTrimmedFirstLine)
{
    UseEdition(" a b&c=d/#\xC3\xA9 \nsecond line\n");
    EXPECT_EQ(GetEditionTag(), QString::fromUtf8("a b&c=d/#\xC3\xA9"));
    EXPECT_FALSE(IsPartnerEdition());
}

TEST_F(ProductInfo, PartnerCodesAreComparedExactly)
{
    UseEdition("kvpb\n");
    EXPECT_TRUE(IsPartnerEdition());

    UseEdition("KVPB");
    EXPECT_FALSE(IsPartnerEdition()) << "codes are compared exactly";
}

TEST(ReleaseDate, DayNumbersAndTheirLimits)
{
    const QDateTime now(QDate(2030, 5, 6), QTime(7, 8, 9));
    // Day numbers count from 30 December 1899, so 40909 is 1 January 2012. Numbers too early or in
    // the future give now, whereas the texts further down give no value at all.
    const struct { QByteArray Text; QDateTime Expected; } cases[] = {
        {"40000", now},                                        // 6 July 2009: too early
        {"40908", now},                                        // 31 December 2011: too early
        {"40909", QDateTime(QDate(2012, 1, 1), QTime(0, 0))},  // first accepted day
        {"46217", QDateTime(QDate(2026, 7, 14), QTime(0, 0))},
        {" 46217\n", QDateTime(QDate(2026, 7, 14), QTime(0, 0))},
        {"47609", QDateTime(QDate(2030, 5, 6), QTime(0, 0))},  // today, earlier than now
        {"47610", now},                                        // tomorrow: the future
    };
    for (const auto& c : cases) {
        const auto date = ReleaseDateFromText(c.Text, now);
        ASSERT_TRUE(date.has_value()) << c.Text.constData();
        EXPECT_EQ(*date, c.Expected) << c.Text.constData();
    }
    for (const char* bad : {"", "abc", "12x", "-5"})
        EXPECT_FALSE(ReleaseDateFromText(bad, now).has_value()) << bad;
}

TEST_F(ProductInfo, ReleaseDateComesFromTheResourcesFolder)
{
    WriteFile(FResources + "/RTS", "40909");
    EXPECT_EQ(GetReleaseDate(), QDateTime(QDate(2012, 1, 1), QTime(0, 0)));

    QFile::remove(FResources + "/RTS");
    // The clock is read before and after the call, since the exact moment GetReleaseDate takes
    // cannot be known.
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime date = GetReleaseDate();
    EXPECT_GE(date, before) << "a missing date gives now";
    EXPECT_LE(date, QDateTime::currentDateTime());
}
