// The one door to file content: what it opens, what it refuses and why,
// and that whatever reads through it reads the file it checked.

#include "Common.ContentHandle.h"
#include "ContentRaces.h"
#include "TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

struct stat StatOf(const QString& APath)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &st), 0) << APath.toStdString();
    return st;
}

TContentIdentity Listed(const QString& APath, bool AFollow = false)
{
    const struct stat st = StatOf(APath);
    return {st.st_dev, st.st_ino, st.st_size, AFollow};
}

} // namespace

// Each kind of thing at a name, as a listing found it or without one: a
// regular file opens; anything else is refused with its reason, never waited
// at, and never read.
TEST(ContentHandle, OpensOnlyTheRegularFileItWasToldOf)
{
    const QString folder = MakeTempFolder();
    const QString file = WriteFile(folder + "/file", "0123456789");
    const QString other = WriteFile(folder + "/other", "abcdefghij");
    const QString pipe = folder + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), folder + "/zero"));
    ASSERT_TRUE(QFile::link(file, folder + "/link"));
    const TContentIdentity listed = Listed(file);
    TContentIdentity grown = listed;
    grown.Size = 5;
    TContentIdentity followed = listed;
    followed.FollowLinks = true;

    const struct
    {
        const char* Name;
        QString Path;
        TContentIdentity Expected;
        const char* Reason;  // null: it opens
        int Error = 0;
    } cases[] = {
        {"the listed file", file, listed, nullptr},
        {"any regular file, without a listing", other, {}, nullptr},
        {"another inode than the listed one", other, listed, "not the file the scan listed"},
        {"another size than the listed one", file, grown, "its size has changed"},
        {"a pipe", pipe, {}, "not a regular file"},
        {"a pipe, links followed", pipe, {.FollowLinks = true}, "not a regular file"},
        {"a link where none was listed", folder + "/link", listed, "a symbolic link stands where"},
        {"a link followed to the listed file", folder + "/link", followed, nullptr},
        {"a link to a device, followed", folder + "/zero", {.FollowLinks = true}, "not a regular file"},
        {"a link to a device, not followed", folder + "/zero", {}, "a symbolic link stands where"},
        {"a folder", folder, {}, "not a regular file"},
        {"nothing", folder + "/missing", {}, "No such file", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        bool opened = false;
        EXPECT_FALSE(HeldAtPipe(pipe, [&] {
            const TContentHandle handle(c.Path, c.Expected);
            opened = handle.IsOpen();
            if (c.Reason) {
                EXPECT_FALSE(handle.IsOpen());
                EXPECT_TRUE(handle.Reason().contains(QLatin1String(c.Reason))) << handle.Reason().toStdString();
                EXPECT_EQ(handle.Error(), c.Error);
                EXPECT_EQ(handle.Refused(), c.Error == 0);
            } else {
                EXPECT_TRUE(handle.IsOpen()) << handle.Reason().toStdString();
                EXPECT_TRUE(S_ISREG(handle.Stat().st_mode));
            }
        }, std::chrono::seconds(20)));
        EXPECT_EQ(opened, c.Reason == nullptr);
    }
}

// Reads stop one byte past the listed size, however far the file grows once
// it is open; without a listed size a file is read to its end.
TEST(ContentHandle, ReadsEndOneBytePastTheListedSize)
{
    const QString file = WriteFile(MakeTempFolder() + "/grows", "0123456789");
    TContentHandle handle(file, Listed(file));
    ASSERT_TRUE(handle.IsOpen()) << handle.Reason().toStdString();
    TContentHandle unlisted(file);
    ASSERT_TRUE(unlisted.IsOpen());
    {
        QFile grow(file);
        ASSERT_TRUE(grow.open(QIODevice::Append));
        grow.write(QByteArray(100000, 'x'));
    }
    EXPECT_EQ(handle.ReadLimit(), 11u);
    const auto readAll = [](TContentHandle& AHandle) {
        char buffer[4096];
        std::uint64_t total = 0;
        for (ssize_t n; (n = AHandle.Read(buffer, sizeof buffer)) > 0;)
            total += static_cast<std::uint64_t>(n);
        return total;
    };
    EXPECT_EQ(readAll(handle), 11u);
    EXPECT_EQ(readAll(unlisted), 100010u);
}

// A library that opens by name, and a QFile of the same file, read the file
// the handle checked: whatever takes its name afterwards is never read.
TEST(ContentHandle, ItsNameAndItsQFileStayTheFileItChecked)
{
    const QString folder = MakeTempFolder();
    const QString file = WriteFile(folder + "/picture", "the checked content");
    const TContentHandle handle(file, Listed(file));
    ASSERT_TRUE(handle.IsOpen());
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

    EXPECT_FALSE(HeldAtPipe(file, [&] {
        EXPECT_EQ(ReadFile(handle.ProcPath()), "the checked content");
        QFile first;
        QFile second;
        ASSERT_TRUE(handle.OpenQFile(first));
        ASSERT_TRUE(handle.OpenQFile(second));
        EXPECT_EQ(first.read(4), "the ");
        // Each has an offset of its own.
        EXPECT_EQ(second.readAll(), "the checked content");
        EXPECT_EQ(first.readAll(), "checked content");
    }, std::chrono::seconds(20)));
}

// A whole read refuses a file beyond its bound before reading any of it.
TEST(ContentHandle, ReadAllRefusesAFileBeyondItsBound)
{
    const QString file = MakeTempFolder() + "/huge";
    {
        QFile sparse(file);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64(1) << 40));  // a terabyte that takes no room
    }
    TContentHandle handle(file);
    ASSERT_TRUE(handle.IsOpen());
    QString why;
    EXPECT_FALSE(handle.ReadAll(1 << 20, &why));
    EXPECT_EQ(why, QStringLiteral("is larger than 1048576 bytes"));
    EXPECT_EQ(handle.Position(), 0u);

    const QString small = WriteFile(MakeTempFolder() + "/small", "abc");
    TContentHandle smallHandle(small);
    EXPECT_EQ(smallHandle.ReadAll(3), QByteArray("abc"));
}
