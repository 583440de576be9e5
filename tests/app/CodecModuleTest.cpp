/*
 * Checks how the codec module is found and loaded, and what image loading does without it.
 * LoadModule searches a given list of folders and returns either a module or an error text, while
 * Module returns the one object the process shares. The last test points the search at an empty
 * folder for its whole length, then checks that formats needing the module or the camera RAW
 * helper fail with a reason, and that PNG and JPEG still load.
 */
#include "Common.AppLog.h"
#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"
#include "Common.ImageDecoders.Linux.h"
#include "Common.ImageLoader.h"
#include "Common.ImageMetadata.h"
#include "ImageFixtures.h"
#include "TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace korvane::test;

namespace {

// The start of the error text, shared by the checks of the returned error, the log and the
// decoder. The rest depends on the folders searched, so it is not compared.
const QString LoadFailure = QStringLiteral("Failed to load the codec module: ");

// Every log file of Folder, as text.
QString LogText(const QString& Folder)
{
    AppLog().Commit();
    QString text;
    // The log files hold UTF-16, two bytes to a unit, hence the halved size in the conversion.
    for (const QString& name : QDir(Folder).entryList(QDir::Files)) {
        const QByteArray data = ReadFile(Folder + u'/' + name);
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    }
    return text;
}

} // namespace

TEST(CodecModule, TheBuiltModuleIsFoundAndAnswers)
{
    const Codecs::TLoadResult result = Codecs::LoadModule(Codecs::SearchFolders());
    // ASSERT, not EXPECT, because the lines below use the pointer.
    ASSERT_NE(result.Module, nullptr) << result.Error.toStdString();
    EXPECT_TRUE(result.Path.endsWith(QStringLiteral("/korvane_codecs.so")));
    EXPECT_EQ(Codecs::Module(), result.Module);  // one module object per process
    EXPECT_FALSE(result.Module->AudioErrorText(-2).isEmpty());
}

TEST(CodecModule, AMissingOrBrokenModuleIsAReasonNotACrash)
{
    const QString empty = MakeTempFolder(QStringLiteral("empty"));
    const QString broken = MakeTempFolder(QStringLiteral("broken"));
    WriteFile(broken + QStringLiteral("/korvane_codecs.so"), "not a shared library");
    struct TCase
    {
        QStringList Folders;
        QString Reason;  // a part of the reason given
    };
    // An empty folder is passed over, but a file with the module's name ends the search even if it
    // cannot be loaded. In the last case the broken file is therefore the reason given, and the
    // folder after it is not tried.
    const TCase cases[] = {
        {{}, QStringLiteral("korvane_codecs.so was not found in no folder")},
        {{empty}, QStringLiteral("korvane_codecs.so was not found in ") + empty},
        // The first folder that holds a module file decides.
        {{empty, broken, Codecs::SearchFolders().constLast()}, broken + QStringLiteral("/korvane_codecs.so")},
    };
    for (const TCase& c : cases) {
        const Codecs::TLoadResult result = Codecs::LoadModule(c.Folders);
        EXPECT_EQ(result.Module, nullptr);
        EXPECT_TRUE(result.Error.contains(c.Reason)) << result.Error.toStdString();
    }
}

TEST(CodecModule, WithoutTheModulePicturesOfItsFormatsFailWithTheReasonAndOthersStillLoad)
{
    const QString logs = MakeTempFolder(QStringLiteral("logs"));
    // Set up before the module is asked for, so that the load failure is written to this test's
    // own folder, where LogText looks for it.
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), logs, 0, TLogLevel::All);
    const QString folder = MakeTempFolder(QStringLiteral("pictures"));
    const QString dng = WriteFile(folder + QStringLiteral("/camera.dng"), MakeDng(QuadrantPicture(64, 48), 1));
    const QString png = folder + QStringLiteral("/plain.png");
    ASSERT_TRUE(QuadrantPicture(64, 48).save(png));

    // Lives to the end of the test, so every check below runs without the module, even though
    // earlier tests in the process may have loaded it.
    const Codecs::TScopedSearchFolders missing({MakeTempFolder(QStringLiteral("nothing"))});
    QString error;
    EXPECT_EQ(Codecs::Module(&error), nullptr);
    EXPECT_TRUE(error.startsWith(LoadFailure)) << error.toStdString();
    EXPECT_TRUE(LogText(logs).contains(LoadFailure));

    QImage surface;
    TImageMetadata metadata;
    QString reason;
    // The camera RAW helper is looked for where the module is.
    const QString helperFailure = QStringLiteral("Failed to load the camera RAW decoder: korvane-raw-helper was not found in ");
    EXPECT_FALSE(LoadBitmapSafe(dng, 32, 32, false, surface, &metadata, &reason));
    EXPECT_TRUE(reason.startsWith(helperFailure)) << reason.toStdString();
    const TContentHandle content(dng);
    QString openError;
    // The HEIF and RAW factories return a decoder in any case, and the reason comes from Open. The
    // JPEG factory instead returns null, which callers have to check before use.
    EXPECT_FALSE(ImageDecoders::CreateHeifDecoder(content)->Open(openError));
    EXPECT_TRUE(openError.startsWith(LoadFailure)) << openError.toStdString();
    EXPECT_FALSE(ImageDecoders::CreateRawDecoder(content)->Open(openError));
    EXPECT_TRUE(openError.startsWith(helperFailure)) << openError.toStdString();
    EXPECT_EQ(ImageDecoders::CreateJpegDecoder(content), nullptr);
    // These queries have no way to report an error, so they answer no or nothing.
    EXPECT_FALSE(ImageDecoders::IsHeifFile(dng));
    EXPECT_TRUE(ImageDecoders::HeifExtensions().isEmpty());
    EXPECT_TRUE(ReadMetadataTags(dng).empty());

    // Qt's own readers need no module: PNG and JPEG fall back to them.
    const QString jpeg = folder + QStringLiteral("/plain.jpg");
    ASSERT_TRUE(QuadrantPicture(64, 48).save(jpeg));
    for (const QString& path : {png, jpeg}) {
        metadata.clear();
        EXPECT_TRUE(LoadBitmapSafe(path, 32, 32, false, surface, &metadata, &reason)) << reason.toStdString();
        // 64 by 48 fitted into 32 by 32 keeps its proportions: half of each side gives 32 by 24.
        EXPECT_EQ(surface.size(), QSize(32, 24));
    }
}
