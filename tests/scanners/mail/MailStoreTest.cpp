/*
 * Exercises the free functions beneath the mail scanners with small inputs and files in temporary
 * folders: text from HTML, hashes, decoding and escaping of names, reading of message files, the
 * check that a path stays below a root, opening a store database and splitting MIME messages.
 * Input that can't be used has to come back as an empty or false result. Tests that look at the
 * log call StartLog before the code they check.
 */
#include "ContentRaces.h"
#include "MailTestSupport.h"

#include "uMailStore.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

using namespace mail_test;

namespace {

TEST(MailStoreTest, HtmlToTextKeepsTheBodyText)
{
    // White space between elements shrinks to one space, and entities are decoded once: &amp;amp;
    // gives &amp;, not a bare ampersand. Without a body element the result is empty, and of two
    // bodies the first counts.
    const std::vector<std::pair<QString, QString>> cases = {
        {"<html><BODY class=x><p>Hello</p>\n  <b>world</b></BODY></html>", "Hello world"},
        {"<body><script>var a = 1;</script><style>p{}</style>Text</body>", "Text"},
        {"<body>&lt;a&gt; &amp;amp; &quot;q&quot; &#39;s&#39;&nbsp;x</body>", "<a> &amp; \"q\" 's' x"},
        {"<p>no body element</p>", ""},
        {"<body>first</body><body>second</body>", "first"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(HtmlToText(html, "body"), text) << html.toStdString();
}

TEST(MailStoreTest, SmallHashesAndTexts)
{
    // The hash of no bytes is FNV-1a's start value; it also fixes the form, eight upper-case
    // digits without a prefix.
    EXPECT_EQ(FNV1a32Hex(""), QStringLiteral("811C9DC5"));
    EXPECT_EQ(FNV1a32Hex("12"), QStringLiteral("AFE22496"));
    EXPECT_EQ(FNV1a32Hex("Hello"), QStringLiteral("7F98A1D7"));
    const QString file = korvane::test::WriteFile(korvane::test::MakeTempFolder() + "/a", "abc");
    EXPECT_EQ(FileMD5Hex(file), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(FileMD5Hex(file + "-missing").isEmpty());
    // One UTF-8-aware decode, applied once; escapes that make no UTF-8 stay.
    EXPECT_EQ(MailUrlDecode("Archive%20Old/%C3%BCber"), QString::fromUtf8("Archive Old/über"));
    // %25 becomes a percent sign and the result is not decoded again; a second pass would turn %20
    // into a space.
    EXPECT_EQ(MailUrlDecode("100%2520"), QStringLiteral("100%20"));
    EXPECT_EQ(MailUrlDecode("bad%FF"), QStringLiteral("bad%FF"));
    // Backslash is the escape character, so it is doubled itself: a_b%c\d becomes a\_b\%c\\d.
    EXPECT_EQ(EscapeLikePattern("a_b%c\\d"), QStringLiteral("a\\_b\\%c\\\\d"));
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(IsSafePathComponent(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(IsSafePathComponent("INBOX.mbox"));
}

// A file of the store whose place a pipe, a link to a device or a file far
// larger than any message took is never waited at or read: the MD5 of an
// attachment and the bytes of a message file are then unknown.
TEST(MailStoreTest, PipesDevicesAndOversizedFilesAreNotRead)
{
    StartLog();
    const QString folder = korvane::test::MakeTempFolder();
    const QString pipe = folder + "/pipe.emlx";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), folder + "/zero.emlx"));
    const QString huge = folder + "/huge.emlx";
    {
        QFile sparse(huge);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(MaxMessageFileSize + 1));  // sparse: it takes no room
    }
    // Opening a pipe that has no writer blocks, and /dev/zero has no end, so a plain read of
    // either would not come back.
    for (const QString& file : {pipe, folder + "/zero.emlx"}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, [&] {
            EXPECT_TRUE(FileMD5Hex(file).isEmpty());
            EXPECT_FALSE(ReadMessageFile(file, QStringLiteral("7")));
        }, std::chrono::seconds(20)));
    }
    EXPECT_FALSE(ReadMessageFile(huge, QStringLiteral("8")));
    EXPECT_FALSE(ReadMessageFile(folder + "/missing.emlx", QStringLiteral("9")));
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read the message file of ID = 7: not a regular file")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read the message file of ID = 8: is larger than")));
    EXPECT_FALSE(log.contains(QStringLiteral("ID = 9"))) << "a missing file is no failure";
}

TEST(MailStoreTest, PathsStayInsideTheStore)
{
    const QString root = korvane::test::MakeTempFolder("store");
    const QString inside = korvane::test::WriteFile(root + "/a/m.emlx", "x");
    const QString outside = korvane::test::WriteFile(korvane::test::MakeTempFolder("other") + "/m.emlx", "x");
    // The link's own path lies below the root while its target does not, so comparing path text
    // would not be enough.
    ASSERT_TRUE(QFile::link(outside, root + "/a/link.emlx"));
    EXPECT_TRUE(IsResolvedInsideFolder(root, inside));
    EXPECT_FALSE(IsResolvedInsideFolder(root, root + "/a/link.emlx")) << "a link out of the store";
    // a/.. leads back to the root and the second .. above it, though the text still begins with
    // the root.
    EXPECT_FALSE(IsResolvedInsideFolder(root, root + "/a/../../" + QFileInfo(outside).dir().dirName() + "/m.emlx"));
    EXPECT_FALSE(IsResolvedInsideFolder(root, root + "/missing"));
    EXPECT_FALSE(IsResolvedInsideFolder(root + "-sibling", inside));
}

TEST(MailStoreTest, DamagedDatabaseIsReportedAndNeverWritten)
{
    StartLog();
    // 4096 bytes of Z carry no SQLite header, so the file exists but is no database.
    const QString path = korvane::test::WriteFile(korvane::test::MakeTempFolder() + "/Envelope Index",
                                                  QByteArray(4096, 'Z'));
    const QByteArray before = FileSha256(path);
    // A connection object comes back even when opening fails, so a caller has to ask IsOpen.
    TStoreDatabase& database = StoreConnection(TStoreKind::AppleMail, path, "Failed to attach to test store");
    EXPECT_FALSE(database.IsOpen());
    EXPECT_TRUE(LogText().contains("Failed to attach to test store"));
    EXPECT_EQ(FileSha256(path), before);
    EXPECT_FALSE(StoreConnection(TStoreKind::Outlook, path + "-missing", "Failed").IsOpen());
}

TEST(MailStoreTest, MessagesAreParsedIntoTextPartsAndAttachments)
{
    const auto single = ParseMessage(TextMessage("S", "Plain body"));
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->HasParts);
    EXPECT_TRUE(single->Body.startsWith("Plain body"));
    const auto multi = ParseMessage(MultipartMessage("<body>x</body>", {{"a.pdf", "1"}, {"b.txt", "2"}}));
    ASSERT_TRUE(multi);
    EXPECT_TRUE(multi->HasParts);
    ASSERT_EQ(multi->TextParts.size(), 1u);
    EXPECT_EQ(multi->TextParts[0].ContentType, QStringLiteral("text/html"));
    ASSERT_EQ(multi->Attachments.size(), 2u);
    EXPECT_EQ(multi->Attachments[1].FileName, QStringLiteral("b.txt"));
    // b.txt stands at list position 1 but has Index 2: the two numbers differ.
    EXPECT_EQ(multi->Attachments[1].Index, 2);
}

} // namespace
