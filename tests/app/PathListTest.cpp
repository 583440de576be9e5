// The compact list of item paths that scan files, reports and the engine
// hand each other.

#include "Common.PathList.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

namespace {

using TMark = TPathList::TMark;

TEST(PathList, KeepsEachPathWithItsMarkAndFolder)
{
    TPathList list = TPathList::FromLines(
        {"+/pics/a.jpg", "-/pics/b.jpg", "/docs/\u00FC\u2028.txt", "+/pics/sub/c.jpg", "-/pics/d.jpg"});
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list.Lines(),
              (QStringList{"+/pics/a.jpg", "-/pics/b.jpg", "/docs/\u00FC\u2028.txt", "+/pics/sub/c.jpg", "-/pics/d.jpg"}));
    EXPECT_EQ(list.Folder(0), "/pics/");
    EXPECT_EQ(list.Name(0), "a.jpg");
    EXPECT_EQ(list.Path(2), "/docs/\u00FC\u2028.txt");
    EXPECT_EQ(list.Mark(2), TMark::None);
    // One folder, one id, also when another folder came between.
    EXPECT_EQ(list.FolderId(0), list.FolderId(1));
    EXPECT_EQ(list.FolderId(0), list.FolderId(4));
    EXPECT_NE(list.FolderId(0), list.FolderId(3));

    list.Append(QStringLiteral("/no/slash"), QStringLiteral("x"), TMark::Checked);
    list.Append(QStringLiteral("/with/slash/"), QStringLiteral("y"), TMark::Unchecked);
    EXPECT_EQ(list.Line(5), "+/no/slash/x");
    EXPECT_EQ(list.Line(6), "-/with/slash/y");
}

TEST(PathList, SortedByTheBytesOfTheWholePathEachOnceCheckedWins)
{
    TPathList list = TPathList::FromLines({"-/a/b/x", "+/a/b-c/y", "/a/b/x", "-/a/\u00E9", "-/a/z", "+/a/b/x",
                                           "-/a/b-c/y"});
    list.SortUnique();
    // "-" sorts before "/": a path's order is its whole text's, not its
    // folder's first; "é" sorts after every ASCII name.
    EXPECT_EQ(list.Lines(), (QStringList{"+/a/b-c/y", "+/a/b/x", "-/a/z", "-/a/\u00E9"}));
    EXPECT_EQ(list.Find(u"/a/b/x"), TMark::Checked);
    EXPECT_EQ(list.Find(u"/a/z"), TMark::Unchecked);
    EXPECT_EQ(list.Find(u"/a/\u00E9"), TMark::Unchecked);
    for (const char16_t* missing : {u"/a/b", u"/a/b/", u"/a/B/x", u"/a/b/x2", u"/", u""})
        EXPECT_FALSE(list.Find(missing).has_value()) << QString::fromUtf16(missing).toStdString();
    EXPECT_TRUE(list.HasChecked());
    EXPECT_FALSE(TPathList::FromPaths({"/a", "/b"}).HasChecked());
}

// A list sorted once is not sorted again, but a path appended after the sort
// is found in its place.
TEST(PathList, APathAppendedAfterTheSortIsSortedIn)
{
    TPathList list;
    list.Append(QStringLiteral("/b/2"));
    list.Append(QStringLiteral("/a/1"));
    list.SortUnique();
    list.SortUnique();
    EXPECT_EQ(list.Path(0), QStringLiteral("/a/1"));
    list.Append(QStringLiteral("/a/0"), TPathList::TMark::Checked);
    list.SortUnique();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.Path(0), QStringLiteral("/a/0"));
    EXPECT_EQ(list.Find(QStringLiteral("/a/0")), TPathList::TMark::Checked);
    EXPECT_EQ(list.Find(QStringLiteral("/b/2")), TPathList::TMark::None);
}

TEST(PathList, ManyFoldersAndPathsStayApart)
{
    TPathList list;
    for (int f = 0; f < 3000; ++f)
        for (int n = 0; n < 3; ++n)
            list.Append(QStringLiteral("/root/folder %1/").arg(f), QStringLiteral("file %1").arg(n),
                        n == 0 ? TMark::Checked : TMark::Unchecked);
    list.SortUnique();
    ASSERT_EQ(list.size(), 9000);
    for (int f = 0; f < 3000; f += 97) {
        EXPECT_EQ(list.Find(QStringLiteral("/root/folder %1/file 0").arg(f)), TMark::Checked);
        EXPECT_EQ(list.Find(QStringLiteral("/root/folder %1/file 2").arg(f)), TMark::Unchecked);
    }
    for (qsizetype i = 1; i < list.size(); ++i)
        ASSERT_LT(list.Path(i - 1).toUtf8(), list.Path(i).toUtf8()) << i;
}

} // namespace
