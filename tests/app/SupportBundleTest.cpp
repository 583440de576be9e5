// The support archive when its files change under it: a log that vanishes
// while the archive is written, and a settings file that is a pipe or far
// too large.

#include "ContentRaces.h"
#include "TestEnvironment.h"
#include "uSupportBundle.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <zip.h>

#include <map>

#include <sys/stat.h>

using namespace korvane::test;

namespace {

// The archive's entries, name to content.
std::map<QString, QByteArray> Entries(const QString& APath)
{
    std::map<QString, QByteArray> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(APath).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        ADD_FAILURE() << "cannot open " << APath.toStdString();
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        QByteArray content(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, content.data(), st.size);
        zip_fclose(file);
        entries[QString::fromUtf8(st.name)] = content;
    }
    zip_close(archive);
    return entries;
}

} // namespace

// A log that is there when the logs are listed and gone when its bytes are
// to be read is left out and named; the settings and the other logs make
// the archive.
TEST(SupportBundle, ALogThatVanishesWhileTheArchiveIsWrittenIsLeftOut)
{
    const QString settings = WriteFile(MakeTempFolder("data") + "/Korvane.appsettings", "[Preferences]\n");
    const QString logs = MakeTempFolder("logs");
    WriteFile(logs + "/qvl2026-12-01.log", "day one");
    const QString vanishing = WriteFile(logs + "/qvl2026-12-02.log", "day two");
    WriteFile(logs + "/qvl2026-12-03.log", "day three");
    // Gone once the bundle has first looked at it.
    TOpenTrap trap(vanishing, [&vanishing](int AOpen) {
        if (AOpen == 1)
            QFile::remove(vanishing);
    });
    if (!trap.Available())
        GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";

    const QString documents = MakeTempFolder("docs");
    const TSupportBundleResult result = WriteSupportBundle(documents, QDate(2026, 12, 17), settings, logs);
    ASSERT_TRUE(result.Succeeded()) << result.Error.toStdString();
    EXPECT_EQ(trap.Opens(), 1);
    EXPECT_EQ(result.SkippedLogs, QStringList{vanishing});
    const auto entries = Entries(result.ArchivePath);
    QStringList names;
    for (const auto& [name, content] : entries)
        names << name;
    EXPECT_EQ(names, (QStringList{"Korvane.appsettings", "qvl2026-12-01.log", "qvl2026-12-03.log"}));
    EXPECT_EQ(entries.at("qvl2026-12-03.log"), "day three");
}

// A settings file that is a pipe is never waited at, and one larger than any
// settings file is not read: either fails the archive, which leaves nothing
// behind.
TEST(SupportBundle, ASettingsFileThatIsAPipeOrTooLargeFailsTheArchiveWithoutWaiting)
{
    const QString data = MakeTempFolder("data");
    const QString pipe = data + "/pipe.appsettings";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString huge = data + "/huge.appsettings";
    {
        QFile sparse(huge);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64(64) << 20));  // sparse: it takes no room
    }
    const QString logs = MakeTempFolder("logs");
    WriteFile(logs + "/qvl2026-12-01.log", "day one");
    const QString documents = MakeTempFolder("docs");
    for (const auto& [settings, reason] : {std::pair{pipe, "not a regular file"}, std::pair{huge, "larger than"}}) {
        SCOPED_TRACE(settings.toStdString());
        TSupportBundleResult result;
        const auto write = [&] { result = WriteSupportBundle(documents, QDate(2026, 12, 17), settings, logs); };
        EXPECT_FALSE(HeldAtPipe(pipe, write, std::chrono::seconds(20)));
        EXPECT_FALSE(result.Succeeded());
        EXPECT_TRUE(result.Error.contains(QLatin1String(reason))) << result.Error.toStdString();
        EXPECT_TRUE(QDir(documents).entryList(QDir::Files).isEmpty());
    }
}
