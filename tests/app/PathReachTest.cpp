#include "Common.PathReach.Linux.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// Folders of ALength-byte names one inside the other below ARoot, made
// through descriptors; answers the path of the deepest (without a trailing
// "/").
QByteArray MakeNested(const QByteArray& ARoot, int ACount, int ALength)
{
    QByteArray path = ARoot;
    int folder = ::open(ARoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < ACount && folder >= 0; ++i) {
        QByteArray name = QByteArray::number(i) + "-";
        name += QByteArray(ALength - name.size(), 'n');
        ::mkdirat(folder, name.constData(), 0700);
        const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        path += "/" + name;
    }
    if (folder >= 0)
        ::close(folder);
    return path;
}

} // namespace

// A path is reached whatever its length: one the system takes whole is
// passed as it is, a longer one through the folders on its way. Each case
// opens and stats the same file through a path of that length.
TEST(PathReach, AnyLengthOfPathReachesTheSameFile)
{
    const QByteArray root = QFile::encodeName(MakeTempFolder());
    const auto cleanup = qScopeGuard([&root] { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QFile::decodeName(root)}); });
    // 40 folders of 250 bytes: 10,000 bytes of path below the root.
    const QByteArray deep = MakeNested(root, 40, 250);
    const int deepFolder = PathReach::Open(deep, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(deepFolder, 0) << std::strerror(errno);
    const int made = ::openat(deepFolder, "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ASSERT_EQ(::write(made, "deep", 4), 4);
    ::close(made);
    struct stat expected {};
    ASSERT_EQ(::fstatat(deepFolder, "file", &expected, 0), 0);
    ::close(deepFolder);

    struct TCase
    {
        const char* Name;
        QByteArray Path;
    };
    // The same file reached from the folders above it.
    const TCase cases[] = {
        {"whole, far beyond PATH_MAX", deep + "/file"},
        {"with doubled slashes", QByteArray(deep).replace("/0-", "//0-") + "//file"},
        {"through '..' and back", deep + "/../" + deep.mid(deep.lastIndexOf('/') + 1) + "/file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_GE(c.Path.size(), PATH_MAX);
        const int handle = PathReach::Open(c.Path, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(handle, 0) << std::strerror(errno);
        struct stat opened {};
        ASSERT_EQ(::fstat(handle, &opened), 0);
        ::close(handle);
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        struct stat seen {};
        EXPECT_EQ(PathReach::Stat(c.Path, seen, true), 0);
        EXPECT_EQ(seen.st_ino, expected.st_ino);
    }
    // Short paths go to the system as they are.
    struct stat rootStat {};
    EXPECT_EQ(PathReach::Stat(root, rootStat, false), 0);
    EXPECT_TRUE(S_ISDIR(rootStat.st_mode));
    // A folder named with a trailing "/" by a path of exactly PATH_MAX - 1,
    // PATH_MAX and PATH_MAX + 1 bytes (made so by extra slashes): the folder.
    for (qsizetype length : {qsizetype(PATH_MAX - 1), qsizetype(PATH_MAX), qsizetype(PATH_MAX + 1)}) {
        SCOPED_TRACE(length);
        QByteArray folder = deep.left(length);
        folder = folder.left(folder.lastIndexOf('/'));
        const QByteArray padded =
            root + QByteArray(length - folder.size() - 1, '/') + folder.mid(root.size()) + "/";
        ASSERT_EQ(padded.size(), length);
        struct stat st {};
        struct stat plain {};
        EXPECT_EQ(PathReach::Stat(padded, st, true), 0);
        ASSERT_EQ(PathReach::Stat(folder, plain, true), 0);
        EXPECT_EQ(st.st_ino, plain.st_ino);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    // What cannot be reached fails as the system says.
    struct stat none {};
    EXPECT_EQ(PathReach::Stat(deep + "/missing", none, true), ENOENT);
    EXPECT_EQ(PathReach::Stat(deep + "/file/below-a-file", none, true), ENOTDIR);
    EXPECT_EQ(PathReach::Stat("/" + QByteArray(PATH_MAX + 10, 'x'), none, true), ENAMETOOLONG);
    EXPECT_EQ(PathReach::Open(QByteArray(PATH_MAX, 'y'), O_RDONLY), -1);
}
