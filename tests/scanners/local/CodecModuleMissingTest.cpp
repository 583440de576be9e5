/*
 * Checks how audio decoding fails once the codec module cannot be found. One WAV file is written
 * and opened successfully, then the module search is pointed at an empty folder, and the stream,
 * spectrum, fingerprint and tag code each have to report failure in their own way.
 */
#include "AudioTestSupport.h"
#include "Common.CodecModule.h"
#include "uAudioSpectrum.h"
#include "uAudioStream.h"
#include "uMusicFormat.h"
#include "uMusicTags.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

using namespace audiotest;
using korvane::test::MakeTempFolder;

// Without the codec module a readable audio file cannot be decoded: every
// music feature fails as for a file it cannot read, and the log says why.
TEST(CodecModuleMissing, AudioFailsCleanlyWithTheReasonLogged)
{
    const QString logs = MakeTempFolder(QStringLiteral("log"));
    StartLog(logs);
    const QString wav = WriteWav8(MakeTempFolder(QStringLiteral("audio")) + QStringLiteral("/tune.wav"),
                                  Tune(3 * 8192, 1));
    // Decodes while the module is there.
    ASSERT_NE(TAudioStream::Open(wav), nullptr);

    // Stays in force to the end of the test, so everything below runs without the module, although
    // the same file was decoded just before.
    const Codecs::TScopedSearchFolders missing({MakeTempFolder(QStringLiteral("nothing"))});
    int code = 0;
    EXPECT_EQ(TAudioStream::Open(wav, &code), nullptr);
    EXPECT_EQ(code, -ENOSYS);
    // The code passed in is -ENOENT, yet the text still gives the module as the reason.
    EXPECT_TRUE(AudioErrorText(-ENOENT).startsWith(QStringLiteral("Failed to load the codec module: ")));
    try {
        TSpectrumAnalyzer analyzer;
        ADD_FAILURE() << "the analyser was set up without the module";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Failed to load the codec module: ")));
    }
    EXPECT_TRUE(TBass::CalcFingerprint(wav).FFailed);
    TMusicTagsInfo tags;
    tags.SetFileName(wav);
    EXPECT_EQ(tags.Error(), QStringLiteral("Invalid BASS handle"));
    EXPECT_TRUE(tags.Title().isEmpty());

    const QString log = LogText(logs);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load the codec module: korvane_codecs.so was not found in ")));
    // arg() fills in the number: with ENOSYS as 38, the log has to hold "#-38".
    EXPECT_TRUE(log.contains(QStringLiteral("File stream error #%1 (Failed to load the codec module: ").arg(-ENOSYS)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("): ") + wav)) << log.toStdString();
}
