// The one rule for names the application can carry: what the walk takes,
// the scan file and the spreadsheet import read back.

#include "Common.ItemNames.h"

#include "QtTestPrinters.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace {

// Runs both name checks over the same table. They differ in the slash alone: HasCarriableChars
// looks at the characters, while IsCarriableName also refuses the separator, since a name is one
// part of a path.
TEST(ItemNames, OnlyCharactersBelowU0020TheLastTwoOfThePlaneAndTheSlashAreRefused)
{
    const struct
    {
        const char16_t* Name;
        bool Carried;
    } cases[] = {
        {u"plain.txt", true},
        {u"caf\u00E9 \u00FCber", true},
        {u"del\u007F.txt", true},          // DEL
        {u"nel\u0085.txt", true},          // a C1 control, NEL
        {u"c1\u009F.txt", true},           // the last C1 control
        {u"line\u2028separator", true},    // U+2028
        {u"para\u2029separator", true},    // U+2029
        {u"\uFEFFbom", true},
        {u"replacement\uFFFD", true},
        {u"nonchar\uFDD0", true},         // XML holds it
        {u"nonchar\uFFFE", false},        // XML holds neither of these
        {u"nonchar\uFFFF", false},
        {u"tab\there", false},
        {u"line\nfeed", false},
        {u"carriage\rreturn", false},
        {u"bell\u0007", false},
        {u"escape\u001B[0m", false},
        {u"unit\u001Fseparator", false},
        {u"a/b", false},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.Name);
        EXPECT_EQ(IsCarriableName(name), c.Carried) << name.toStdString();
        // For "a/b" the table says false, but the characters themselves are fine, so the expected
        // result here is true.
        EXPECT_EQ(HasCarriableChars(name), c.Carried || name.contains(u'/')) << name.toStdString();
    }
    // NUL needs its own check, because fromUtf16 without a length stops at the first zero and a
    // table entry could not hold one.
    EXPECT_FALSE(IsCarriableName(QString(QChar(0))));
}

// A path must start with "/", have at least one name, and contain no empty, "." or ".." part. Only
// whole parts count: "..two dots" and "x." are ordinary names.
TEST(ItemNames, APathIsAbsoluteCleanAndOfCarriableNames)
{
    const struct
    {
        const char16_t* Path;
        bool Carried;
    } cases[] = {
        {u"/a/b.txt", true},
        {u"/a", true},
        {u"/d\u007Fel/n\u0085el/l\u2028s/p\u2029s.txt", true},
        {u"/a/\uFFFFb", false},
        {u"/.hidden/..two dots/x.", true},
        {u"a/b.txt", false},           // relative
        {u"", false},
        {u"/", false},                 // no name
        {u"/a//b", false},
        {u"/a/b/", false},
        {u"/a/./b", false},
        {u"/a/../b", false},
        {u"/a/..", false},
        {u"/a/t\tab/b", false},
        {u"/a/b\r", false},
        {u"/a/b\nc", false},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf16(c.Path);
        EXPECT_EQ(IsCarriablePath(path), c.Carried) << path.toStdString();
        // The overload for raw UTF-8 bytes must give the same verdict as the one for QString.
        EXPECT_EQ(IsCarriablePath(QByteArrayView(path.toUtf8())), c.Carried) << path.toStdString();
    }
}

TEST(ItemNames, BytesThatAreNotUtf8AreNoPath)
{
    // In turn: a lone Latin-1 byte, an overlong form of "/", an encoded surrogate, and a
    // three-byte sequence cut after two. A lenient decoder could let some of them pass as other
    // characters.
    for (const QByteArray& bytes : {QByteArray("/a/caf\xE9.txt"), QByteArray("/a/\xC0\xAF.txt"),
                                    QByteArray("/a/\xED\xA0\x80.txt"), QByteArray("/a/cut\xE2\x80")})
        EXPECT_FALSE(IsCarriablePath(QByteArrayView(bytes))) << bytes.toHex().toStdString();
    // The length is passed explicitly so that the view reaches past the NUL; otherwise it would
    // end at "/a/nul", which is a valid path.
    EXPECT_FALSE(IsCarriablePath(QByteArrayView("/a/nul\0.txt", 11)));
    EXPECT_TRUE(IsCarriablePath(QByteArrayView(QByteArray("/a/caf\xC3\xA9.txt"))));
}

} // namespace

// ShownName decodes the valid UTF-8 sequences and writes each remaining byte as \x with two
// upper-case hex digits. An invalid sequence is written out byte by byte, so the overlong "/"
// shows as \xC0\xAF and never as a slash.
TEST(ItemNames, ANameThatIsNotUtf8IsShownWithItsOtherBytesWrittenOut)
{
    const struct
    {
        QByteArray Bytes;
        QString Shown;
    } cases[] = {
        {"caf\xE9.txt", QStringLiteral("caf\\xE9.txt")},                  // Latin-1
        {"caf\xC3\xA9 caf\xE9", QStringLiteral("caf\u00E9 caf\\xE9")},    // UTF-8 kept beside it
        {"\xC3", QStringLiteral("\\xC3")},                                // cut short
        {"\xC0\xAF", QStringLiteral("\\xC0\\xAF")},                       // overlong "/"
        {"\xED\xA0\x80", QStringLiteral("\\xED\\xA0\\x80")},              // a surrogate
        {"\xF4\x90\x80\x80", QStringLiteral("\\xF4\\x90\\x80\\x80")},     // beyond U+10FFFF
        {"\xF0\x9F\x98\x80!", QStringLiteral("\U0001F600!")},
        {"\x80\xFF", QStringLiteral("\\x80\\xFF")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownName(c.Bytes), c.Shown) << c.Bytes.toHex().toStdString();
}
