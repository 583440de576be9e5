/*
 * Checks audio fingerprinting from the decoder to the bucket keys, on recordings made with ffmpeg
 * or written directly as 8-bit WAV. The whole-file tests go through TBass::CalcFingerprint, which
 * cuts the decoded samples into frames of 8192, skips silent frames and adds HashesPerFrame
 * integers for each one kept. Later tests take a frame's steps singly: spectrum, Haar transform,
 * largest coefficients, sign vector, signature bytes, packing into integers. The last ones compare
 * fingerprints byte by byte and cut them into band keys. The encoded recordings are made once and
 * shared, so a test that damages one works on a copy.
 */
#include "AudioTestSupport.h"
#include "ContentRaces.h"
#include "uAudioSpectrum.h"
#include "uAudioStream.h"
#include "uMusicConsts.h"
#include "uMusicFormat.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTcpServer>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

using namespace audiotest;
using korvane::test::MakeTempFolder;
using korvane::test::WriteFile;

namespace {

// Returns the message of a std::exception thrown by Fn, or an empty string when nothing is thrown.
// Other thrown types pass through.
std::string ErrorOf(const std::function<void()>& Fn)
{
    try {
        Fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Fingerprint hashes from signature bytes, four to an Integer, lowest first.
TFingerprint FingerprintOfBytes(const std::vector<std::uint8_t>& Bytes)
{
    // FFailed is cleared by hand because a fingerprint marked as failed gives no keys, whatever
    // its hashes are. BytesToIntegers drops an incomplete last group, so the byte count should be
    // a multiple of four.
    TFingerprint f;
    f.FFailed = false;
    f.FHashes = BytesToIntegers(Bytes);
    return f;
}

// Four signature bytes are packed into one integer, so a fingerprint's length divided by this is
// its number of frames that were not silent.
constexpr int HashesPerFrame = TBass::SignatureBytes / 4;

// The same recording in several encodings, made once per test process.
struct TEncodings
{
    // Paths of the files; an empty one means that the fixture could not be made, which the tests
    // check before use. Other holds a different sound of the same length.
    QString Wav, Flac, Mp3, Ogg, Other;
};

const TEncodings& Encodings()
{
    // A local static is initialised once, on the first call, even if several threads arrive
    // together. Later calls return the same paths.
    static const TEncodings files = [] {
        const QString folder = MakeTempFolder(QStringLiteral("enc"));
        TEncodings f;
        f.Wav = MakeWav(folder + QStringLiteral("/melody.wav"), MelodyGraph(), 20);
        // The three encodings all start from the same WAV, so differences between their
        // fingerprints come from the codecs alone.
        f.Flac = Encode(f.Wav, folder + QStringLiteral("/melody.flac"), {QStringLiteral("-c:a"), QStringLiteral("flac")});
        f.Mp3 = Encode(f.Wav, folder + QStringLiteral("/melody.mp3"),
                       {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")});
        f.Ogg = Encode(f.Wav, folder + QStringLiteral("/melody.ogg"),
                       {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("4")});
        f.Other = MakeWav(folder + QStringLiteral("/chirp.wav"), ChirpGraph(), 20);
        return f;
    }();
    return files;
}

} // namespace

// Fingerprint of an 8-bit mono WAV at the fingerprint's frequency.
TFingerprint FingerprintOfSamples(const std::vector<std::uint8_t>& Samples, const QString& Name = QStringLiteral("s"))
{
    // The file already has the format the fingerprint works on, so no resampling blurs the frame
    // borders and a test can place sounds and silence by counting samples in steps of 8192.
    const QString path = WriteWav8(MakeTempFolder(QStringLiteral("wav")) + QLatin1Char('/') + Name + QStringLiteral(".wav"),
                                   Samples);
    return TBass::CalcFingerprint(path);
}

std::vector<std::int32_t> Concat(const std::vector<std::int32_t>& A, const std::vector<std::int32_t>& B)
{
    std::vector<std::int32_t> all = A;
    all.insert(all.end(), B.begin(), B.end());
    return all;
}

// Counts the keys of A that B holds too. A key begins with its band number, so equal bytes in
// different bands do not count as shared.
int SharedKeys(const QStringList& A, const QStringList& B)
{
    int n = 0;
    for (const QString& key : A)
        n += B.contains(key) ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------------------
// Whole files

TEST(AudioFingerprint, OneRecordingInFourEncodingsIsSimilar)
{
    const TEncodings& e = Encodings();
    const QString files[] = {e.Wav, e.Flac, e.Mp3, e.Ogg};
    std::vector<TFingerprint> prints;
    for (const QString& file : files) {
        ASSERT_FALSE(file.isEmpty()) << "ffmpeg could not make a fixture";
        prints.push_back(TBass::CalcFingerprint(file));
        ASSERT_TRUE(FingerprintIsValid(prints.back())) << file.toStdString();
        // 20 s at 5512 Hz: 13 whole frames and a partial one.
        EXPECT_EQ(prints.back().FHashes.size(), 14u * HashesPerFrame) << file.toStdString();
    }
    // The threshold of 0.8 matches the one used in the comparisons below, with 35 bands of 3 bytes
    // as the starting point.
    const TAudioBucketer bucketer(0.8, 35, 3);
    // Takes each unordered pair once: four files give six pairs.
    for (std::size_t i = 0; i < prints.size(); ++i)
        for (std::size_t j = i + 1; j < prints.size(); ++j) {
            SCOPED_TRACE(files[i].toStdString() + " ~ " + files[j].toStdString());
            EXPECT_GE(TBass::GetSimilarity(prints[i].FHashes, prints[j].FHashes), 0.8);
            // One shared key is enough to bring two files together for comparison, so a similar
            // pair with none would be missed however alike its fingerprints are.
            EXPECT_GT(SharedKeys(bucketer.GetBucketKeys(prints[i]), bucketer.GetBucketKeys(prints[j])), 0);
            EXPECT_EQ(TBass::CompareFingerprints(prints[i], prints[j], 0.8), 0);
        }
    // Lossless: the very same samples.
    EXPECT_EQ(prints[0].FHashes, prints[1].FHashes);
}

TEST(AudioFingerprint, DifferentRecordingsAreNotSimilar)
{
    const TEncodings& e = Encodings();
    ASSERT_FALSE(e.Other.isEmpty());
    const TFingerprint melody = TBass::CalcFingerprint(e.Mp3);
    const TFingerprint chirp = TBass::CalcFingerprint(e.Other);
    ASSERT_TRUE(FingerprintIsValid(chirp));
    // Far below the 0.8 used for matching, so chance agreement between bytes leaves a wide margin.
    EXPECT_LT(TBass::GetSimilarity(melody.FHashes, chirp.FHashes), 0.3);
    const TAudioBucketer bucketer(0.8, 35, 3);
    EXPECT_EQ(SharedKeys(bucketer.GetBucketKeys(melody), bucketer.GetBucketKeys(chirp)), 0);
    EXPECT_NE(TBass::CompareFingerprints(melody, chirp, 0.8), 0);
}

TEST(AudioFingerprint, SilenceFails)
{
    const QString folder = MakeTempFolder(QStringLiteral("silence"));
    const QString encoded = folder + QStringLiteral("/silence.mp3");
    ASSERT_TRUE(RunFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("anullsrc=r=44100:cl=stereo"), QStringLiteral("-t"), QStringLiteral("5"),
                           QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), encoded}));
    // Five whole frames and a partial one of 77 samples, so the padded last frame has to count as
    // silent too.
    const QString written = WriteWav8(folder + QStringLiteral("/silence.wav"), Silence(5 * 8192 + 77));
    const TAudioBucketer bucketer(0.5, 35, 3);
    for (const QString& file : {encoded, written}) {
        const TFingerprint f = TBass::CalcFingerprint(file);
        EXPECT_TRUE(f.FFailed) << file.toStdString();
        EXPECT_TRUE(f.FHashes.empty());
        EXPECT_FALSE(FingerprintIsValid(f));
        // Without keys two silent files never meet in a bucket, and so are not reported as copies
        // of each other.
        EXPECT_TRUE(bucketer.GetBucketKeys(f).isEmpty());
    }
}

TEST(AudioFingerprint, LeadingSilentFramesAreSkipped)
{
    // A whole number of frames, so that silence of whole frames in front leaves the tune cut at
    // the same places.
    const auto tune = Tune(5 * 8192, 1);
    const TFingerprint plain = FingerprintOfSamples(tune, QStringLiteral("plain"));
    ASSERT_EQ(plain.FHashes.size(), 5u * HashesPerFrame);
    // Two whole silent frames in front: the fingerprint begins with the third.
    EXPECT_EQ(FingerprintOfSamples(Join({Silence(2 * 8192), tune}), QStringLiteral("two")).FHashes, plain.FHashes);
    // Three seconds of silence: frames 0 and 1 are silent, frame 2 holds the onset.
    const std::size_t total = 3 * 5512 + tune.size();
    // Rounds up to whole frames. Three seconds are 16536 samples, two frames and 152 samples more;
    // with the tune's 40960 that makes 57496 samples, or 8 frames, of which 6 remain. The tune is
    // cut 152 samples off its old borders, so only the size is compared.
    const std::size_t frames = (total + 8191) / 8192;
    EXPECT_EQ(FingerprintOfSamples(Join({Silence(3 * 5512), tune}), QStringLiteral("three")).FHashes.size(),
              (frames - 2) * HashesPerFrame);
}

TEST(AudioFingerprint, FramesFollowWithoutOverlapAndSilentFramesLaterAreSkipped)
{
    const auto first = Tune(3 * 8192, 1);
    const auto second = Tune(2 * 8192, 4);
    const TFingerprint a = FingerprintOfSamples(first, QStringLiteral("a"));
    const TFingerprint b = FingerprintOfSamples(second, QStringLiteral("b"));
    // The gap is exactly one frame, so the second tune starts on a frame border and gives the
    // hashes it gives alone: 3 frames, 1 skipped, 2 more. With a gap of another length its frames
    // would hold different samples.
    const TFingerprint joined = FingerprintOfSamples(Join({first, Silence(8192), second}), QStringLiteral("ab"));
    EXPECT_EQ(joined.FHashes, Concat(a.FHashes, b.FHashes));
    EXPECT_FALSE(joined.FFailed);
}

TEST(AudioFingerprint, LastPartialFrameIsPaddedWithSilence)
{
    // One whole frame and 300 samples; the other 7892 places of the second frame are filled with
    // silence.
    const auto tune = Tune(8192 + 300, 2);
    const TFingerprint whole = FingerprintOfSamples(tune, QStringLiteral("whole"));
    ASSERT_EQ(whole.FHashes.size(), 2u * HashesPerFrame);
    // The partial frame fingerprints like a file holding only those samples.
    const std::vector<std::uint8_t> tail(tune.begin() + 8192, tune.end());
    const TFingerprint rest = FingerprintOfSamples(tail, QStringLiteral("tail"));
    ASSERT_EQ(rest.FHashes.size(), 1u * HashesPerFrame);
    // Skips the first frame's hashes and compares the second frame with the separate file.
    EXPECT_TRUE(std::equal(rest.FHashes.begin(), rest.FHashes.end(), whole.FHashes.begin() + HashesPerFrame));
}

TEST(AudioFingerprint, DecodingStopsAfterThirtyMinutes)
{
    // Leading silence counts: only the two sounding frames inside the limit remain.
    const std::size_t silent = static_cast<std::size_t>(TBass::MaxFingerprintFrames - 2) * 8192;
    // The tune fills ten frames, of which the limit lets in two. The silent frames add no hashes
    // but still use up the limit.
    const TFingerprint f = FingerprintOfSamples(Join({Silence(silent), Tune(10 * 8192, 3)}), QStringLiteral("long"));
    EXPECT_EQ(f.FHashes.size(), 2u * HashesPerFrame);
    // The half hour is rounded up to whole frames: 1800 s at 5512 Hz are 9921600 samples, just
    // over 1211 frames, so the limit is 1212.
    EXPECT_EQ(TBass::MaxFingerprintFrames, (30 * 60 * TBass::SampleRate + 8191) / 8192);
}

TEST(AudioFingerprint, UnreadableFilesFailWithALogLine)
{
    const QString logs = MakeTempFolder(QStringLiteral("log"));
    // The log has to be started before the first file is tried, since the checks at the end read
    // its lines.
    StartLog(logs);
    const QString folder = MakeTempFolder(QStringLiteral("bad"));
    // A fixed seed gives the same garbage in each run, so the decoder's error for it stays the
    // same as well.
    std::mt19937 rng(11);
    QByteArray garbage(64 * 1024, '\0');
    for (char& c : garbage)
        c = static_cast<char>(rng());
    // The order matters: the expected words further down are matched to these files by index.
    const QString cases[] = {
        WriteFile(folder + QStringLiteral("/garbage.mp3"), garbage),
        WriteFile(folder + QStringLiteral("/empty.flac"), QByteArray()),
        WriteFile(folder + QStringLiteral("/text.ogg"), "not audio at all"),
        folder + QStringLiteral("/missing.wav"),
    };
    for (const QString& file : cases) {
        const TFingerprint f = TBass::CalcFingerprint(file);
        EXPECT_TRUE(f.FFailed) << file.toStdString();
        EXPECT_TRUE(f.FHashes.empty());
        EXPECT_EQ(TBass::GetStreamHandle(file), nullptr);
    }
    const QString log = LogText(logs);
    for (const QString& file : cases)
        EXPECT_TRUE(log.contains(QStringLiteral(": ") + file)) << file.toStdString();
    // The decoder's code with its words, then the file's name.
    const QString words[] = {"Invalid argument", "Stream not found", "End of file", "No such file or directory"};
    // Words and path are escaped because a dot or a bracket in them would act as a pattern.
    // Passing both to one arg call fills the two places in a single pass, so a percent sign in the
    // first text is not taken for a placeholder.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("File stream error #-\\d+ \\(%1\\): %2\n")
                                           .arg(QRegularExpression::escape(words[i]),
                                                QRegularExpression::escape(cases[i])))
                        .match(log)
                        .hasMatch())
            << cases[i].toStdString() << "\n" << log.toStdString();
}

TEST(AudioFingerprint, DamagedAudioDataFailsCleanlyWithALogLine)
{
    const QString logs = MakeTempFolder(QStringLiteral("log"));
    StartLog(logs);
    const TEncodings& e = Encodings();
    const QString folder = MakeTempFolder(QStringLiteral("damaged"));
    std::mt19937 rng(5);
    QStringList damagedFiles;
    for (const QString& source : {e.Flac, e.Mp3, e.Ogg}) {
        const QByteArray original = korvane::test::ReadFile(source);
        // Large enough that 16000 and 30000 lie well inside the file and the middle is no earlier
        // than 30000.
        ASSERT_GT(original.size(), 60000);
        // The header and first frames intact, the rest overwritten by noise
        // from a few places on.
        for (qsizetype from : {qsizetype(16000), qsizetype(30000), original.size() / 2}) {
            QByteArray bytes = original;
            for (qsizetype i = from; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(rng());
            // The start of the damage is part of the name, so the copies of one source can be told
            // apart in the log.
            const QString damaged = WriteFile(folder + QStringLiteral("/%1-").arg(from) + QFileInfo(source).fileName(),
                                              bytes);
            damagedFiles << damaged;
            const TFingerprint f = TBass::CalcFingerprint(damaged);
            // Damage may shorten the result or empty it, but must not yield more than the 14
            // frames of the undamaged 20 seconds.
            EXPECT_LE(f.FHashes.size(), 14u * HashesPerFrame) << damaged.toStdString();
        }
    }
    const QString log = LogText(logs);
    for (const QString& file : damagedFiles) {
        // The text after the path, a line end here and a bracket below, closes the name, so a
        // longer path that begins the same way cannot match. Either line will do, as it depends on
        // the damage whether some frames survive.
        const bool failed = log.contains(QStringLiteral("Failed to calculate fingerprint for ") + file + QLatin1Char('\n'));
        const bool skipped = log.contains(QStringLiteral("Failed to decode part of ") + file + QStringLiteral(" ("));
        EXPECT_TRUE(failed || skipped) << file.toStdString();
    }
}

TEST(AudioFingerprint, FilesFingerprintedInParallelMatchOneByOne)
{
    const TEncodings& e = Encodings();
    const QString files[] = {e.Wav, e.Flac, e.Mp3, e.Ogg, e.Other};
    std::vector<TFingerprint> alone;
    for (const QString& file : files)
        alone.push_back(TBass::CalcFingerprint(file));
    // Sized before the threads start: each writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<TFingerprint> together(std::size(files));
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes it while earlier threads may still
    // be running.
    for (std::size_t i = 0; i < std::size(files); ++i)
        threads.emplace_back([&, i] { together[i] = TBass::CalcFingerprint(files[i]); });
    // The results may be read only after the joins, which also keep the referenced vectors alive
    // for the threads.
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(together[i].FHashes, alone[i].FHashes) << files[i].toStdString();
        EXPECT_EQ(together[i].FFailed, alone[i].FFailed);
    }
}

TEST(AudioStream, DescribesTheFileAsAMonoStreamOf16BitSamples)
{
    const TEncodings& e = Encodings();
    const std::unique_ptr<TAudioStream> wav = TBass::GetStreamHandle(e.Wav);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->Info().Frequency, 44100);
    EXPECT_EQ(wav->Info().Channels, 1);
    EXPECT_EQ(wav->Info().Kind, TSampleKind::Int16);
    // One channel of two-byte samples for 20 seconds: 1764000 bytes.
    EXPECT_EQ(wav->LengthBytes(), 20 * 44100 * 2);
    // The rate is 1411200 bits a second, twice what one 16-bit channel at this frequency needs,
    // although the stream is described as mono: the length counts the samples delivered, the bit
    // rate does not.
    EXPECT_EQ(wav->BitRate(), 44100 * 2 * 16);
    const std::unique_ptr<TAudioStream> mp3 = TBass::GetStreamHandle(e.Mp3);
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->BitRate(), 128000);
}

TEST(AudioStream, OutputIsMonoEightBitAtTheAskedFrequency)
{
    const QString file = WriteWav8(MakeTempFolder() + QStringLiteral("/t.wav"), Tune(3000, 1));
    const std::unique_ptr<TAudioStream> stream = TBass::GetStreamHandle(file);
    ASSERT_NE(stream, nullptr);
    // Reading before StartOutput returns 0 without touching the buffer, so even a null pointer is
    // accepted here.
    EXPECT_EQ(stream->Read(nullptr, 10), 0);  // no output started
    ASSERT_TRUE(stream->StartOutput(TBass::SampleRate));
    std::vector<std::uint8_t> got(4000);
    // The file holds 3000 samples: 1000 are read, then 2000 of the 3000 asked for, then none. A
    // short count marks the end and is not an error.
    EXPECT_EQ(stream->Read(got.data(), 1000), 1000);
    EXPECT_EQ(stream->Read(got.data() + 1000, 3000), 2000);
    // The empty read aims at the start of the buffer, so the comparison below also shows that it
    // writes nothing there.
    EXPECT_EQ(stream->Read(got.data(), 10), 0);
    got.resize(3000);
    EXPECT_EQ(got, Tune(3000, 1));  // same frequency and format: passed through unchanged
}

TEST(AudioStream, OnlyTheFileItselfIsRead)
{
    const QString folder = MakeTempFolder();
    const QString file = WriteWav8(folder + QStringLiteral("/http:example.wav"), Tune(9000, 1));
    // The name is given without its folder, so that it begins with "http:" like an address. It can
    // be found only relative to the current folder.
    QDir::setCurrent(folder);
    const std::unique_ptr<TAudioStream> stream = TAudioStream::Open(QStringLiteral("http:example.wav"));
    ASSERT_NE(stream, nullptr);
    // Counted in 16-bit samples although the file stores 8-bit ones, hence two bytes for each of
    // the 9000.
    EXPECT_EQ(stream->LengthBytes(), 9000 * 2);
    // A playlist names other files (or addresses): the decoder reads the one
    // file it was given, opened and checked, and reaches no other file, pipe
    // or server.
    ASSERT_TRUE(RunFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=d=3"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
                           QStringLiteral("-f"), QStringLiteral("mpegts"), folder + QStringLiteral("/seg.ts")}));
    const QString pipe = folder + QStringLiteral("/pipe.ts");
    // Opening a named pipe for reading normally waits until a writer comes, so a decoder that
    // followed the playlist to it would hang. HeldAtPipe detects that within its time limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray head = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3,\n";
    // Listens on a free local port, so a request for the third segment would leave a waiting
    // connection to be found after the loop.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    for (const QByteArray& segment : {QByteArray("seg.ts"), QByteArray("pipe.ts"),
                                      "http://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/seg.ts"}) {
        SCOPED_TRACE(segment.toStdString());
        const QString playlist =
            WriteFile(folder + QStringLiteral("/list.m3u8"), head + segment + "\n#EXT-X-ENDLIST\n");
        int code = 0;
        EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, [&] { EXPECT_EQ(TAudioStream::Open(playlist, &code), nullptr); },
                                               std::chrono::seconds(20)));
        // The caller gets the decoder's negative error code along with the null stream, so the
        // refusal can be logged with its reason.
        EXPECT_LT(code, 0);
    }
    EXPECT_FALSE(server.waitForNewConnection(0));
    // Nor is a pipe in the recording's own place ever waited at.
    EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, [&] { EXPECT_EQ(TAudioStream::Open(pipe), nullptr); },
                                           std::chrono::seconds(20)));
}

// ---------------------------------------------------------------------------
// The frame's steps

TEST(AudioSpectrum, ScaleWindowAndPadding)
{
    // One analyzer serves all the frames below, so anything left over from an earlier frame would
    // show in the later results.
    TSpectrumAnalyzer analyzer;
    TSpectrumAnalyzer::TSpectrum spectrum;
    // Silence (128) gives nothing.
    std::vector<std::uint8_t> frame(8192, 128);
    analyzer.Compute(frame, spectrum);
    EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float v) { return v == 0.0f; }));
    // A sine of amplitude 127/128 on bin 64: the Hann window halves it.
    for (int n = 0; n < 8192; ++n)
        frame[n] = static_cast<std::uint8_t>(std::lround(128 + 127 * std::sin(2 * std::numbers::pi * 64 * n / 8192)));
    // Exactly 64 periods fit into the frame, so the sine falls on one bin. The peak is 0.5 * 127 /
    // 128, about 0.496, and the window puts half of that into each neighbour.
    analyzer.Compute(frame, spectrum);
    EXPECT_NEAR(spectrum[64], 0.5 * 127 / 128, 0.002);
    EXPECT_NEAR(spectrum[63], 0.25 * 127 / 128, 0.002);  // the window's side bins
    EXPECT_LT(spectrum[70], 0.001);
    // Against a plain DFT of the windowed frame, scaled by 2 / 8192.
    std::mt19937 rng(3);
    for (auto& v : frame)
        v = static_cast<std::uint8_t>(rng());
    // Only 5000 samples are given. The window still spans 8192, and the padding adds nothing to
    // the sum, which is why the loop below can stop at 5000.
    analyzer.Compute(std::span(frame.data(), 5000), spectrum);  // a short frame: padded
    for (int k : {0, 1, 17, 1000, 4095}) {
        std::complex<double> sum = 0;
        for (int n = 0; n < 5000; ++n) {
            // The window divides by 8192 and not by 8191, so it is periodic over the frame. The
            // other form would shift the values slightly.
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 8192);
            sum += (frame[n] - 128) / 128.0 * w * std::polar(1.0, -2 * std::numbers::pi * k * n / 8192);
        }
        EXPECT_NEAR(spectrum[k], std::abs(sum) * 2 / 8192, 1e-4) << "bin " << k;
    }
}

TEST(AudioFrame, HaarSteps)
{
    const double r2 = 1.414213562373095;
    // Each step replaces pairs by their sum and difference over the root of two, then repeats on
    // the sums. For 4, 2, 5, 5 the first step gives sums 6 and 10 and differences 2 and 0, all
    // over the root; the second gives 16 / 2 = 8 and -4 / 2 = -2. Coarse results come first, fine
    // differences last.
    const struct { std::vector<float> In; std::vector<float> Out; } cases[] = {
        {{3, 1}, {float(4 / r2), float(2 / r2)}},
        {{1, 1, 1, 1}, {2, 0, 0, 0}},
        {{4, 2, 5, 5}, {8, float(-4 / 2.0), float(2 / r2), 0}},
        {{1, 0, 0, 0, 0, 0, 0, 0}, {float(1 / (2 * r2)), float(1 / (2 * r2)), 0.5f, 0, float(1 / r2), 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<float> a = c.In;
        // Scratch space of the same length, which the caller has to provide.
        std::vector<float> tmp(a.size());
        HaarTransform(a.data(), static_cast<int>(a.size()), tmp.data());
        ASSERT_EQ(a.size(), c.Out.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], c.Out[i], 1e-6) << "entry " << i << " of a case of " << a.size();
    }
    // A constant matrix keeps only (0, 0): the value times sqrt(4096).
    std::array<float, 4096> m;
    // The matrix has 128 rows of 32 values, stored row by row. The transform keeps the total
    // energy, so 0.5 in 4096 places becomes a single 0.5 * 64 = 32.
    m.fill(0.5f);
    HaarTransform2D(m);
    EXPECT_NEAR(m[0], 32.0f, 1e-3);
    EXPECT_TRUE(std::all_of(m.begin() + 1, m.end(), [](float v) { return std::fabs(v) < 1e-4f; }));
    // A matrix that only varies down the rows has coefficients in column 0 only.
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 32; ++c)
            m[32 * r + c] = static_cast<float>(r % 2);
    // Each row is constant, so its own transform leaves one value, in column 0, and the pass down
    // the columns has nothing to spread elsewhere.
    HaarTransform2D(m);
    for (int r = 0; r < 128; ++r)
        for (int c = 1; c < 32; ++c)
            ASSERT_NEAR(m[32 * r + c], 0.0f, 1e-4) << r << "," << c;
}

TEST(AudioFrame, TopCoefficientsAreTheLargestMagnitudes)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> dist(0, 10);
    std::vector<float> values(4096);
    for (auto& v : values)
        v = dist(rng);
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return std::fabs(a) > std::fabs(b); });
    std::vector<int> indexes(values.size());
    std::iota(indexes.begin(), indexes.end(), 0);
    const std::vector<float> original = values;
    // The last argument is an index and is included: 199 puts the 200 largest magnitudes in front.
    // Their order is not promised, so they are sorted before the comparison.
    SelectTopCoefficients(values, indexes, 199);
    std::vector<float> top(values.begin(), values.begin() + 200);
    std::sort(top.begin(), top.end(), [](float a, float b) { return std::fabs(a) > std::fabs(b); });
    EXPECT_TRUE(std::equal(top.begin(), top.end(), sorted.begin()));
    // Selection moves values and indexes together. If they drifted apart, a coefficient's sign
    // would be recorded at the wrong position of the sign vector.
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], original[indexes[i]]) << "values and indexes moved apart at " << i;
}

TEST(AudioFrame, SignVector)
{
    const std::vector<float> values = {2.5f, -1.0f, 0.0f, 7.0f};
    const std::vector<int> indexes = {3, 10, 11, 4095};
    // With Count 3 the last entry is not looked at, and the zero at index 11 sets nothing, which
    // leaves two ones.
    std::vector<std::uint8_t> sign = BuildSignVector(values, indexes, 3);
    ASSERT_EQ(sign.size(), 8192u);
    EXPECT_EQ(std::count(sign.begin(), sign.end(), 1), 2);
    EXPECT_EQ(sign[6], 1);   // positive: 2 x index
    EXPECT_EQ(sign[21], 1);  // negative: 2 x index + 1
    EXPECT_EQ(sign[8191], 0);  // beyond Count
    // Zeros alone give an empty vector instead of one filled with zeros, which is how a silent
    // frame can be told from a sounding one.
    EXPECT_TRUE(BuildSignVector(std::vector<float>{0, 0}, std::vector<int>{1, 2}, 2).empty());
    // A silent spectrum has no coefficient at all.
    TSpectrumAnalyzer::TSpectrum silent{};
    EXPECT_TRUE(SpectrumToSignVector(silent).empty());
    TSpectrumAnalyzer::TSpectrum some{};
    some[100] = 1.0f;
    const auto vector = SpectrumToSignVector(some);
    ASSERT_EQ(vector.size(), 8192u);
    // At most 200 coefficients are kept, and each sets one position at most, for its sign.
    EXPECT_LE(std::count(vector.begin(), vector.end(), 1), 200);
}

TEST(AudioFrame, BytesToIntegersIsLittleEndianAndWhole)
{
    const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x55};
    // The first four bytes set the top bit and so give a negative integer, four times 0xFF is -1,
    // and the ninth byte is dropped because it fills no integer.
    EXPECT_EQ(BytesToIntegers(bytes), (std::vector<std::int32_t>{static_cast<std::int32_t>(0x80030201u), -1}));
}

TEST(AudioFrame, Signature)
{
    EXPECT_EQ(ErrorOf([] { TBass::GetSignature(std::vector<std::uint8_t>(8192), 201); }),
              "TBass.GetSignature: Count should not exceed 200");
    // With no position set no row finds a hit, and each byte keeps the value 255, which stands for
    // "none".
    EXPECT_EQ(TBass::GetSignature(std::vector<std::uint8_t>(8192), 200), std::vector<std::uint8_t>(200, 255));
    // One set position: each byte is the first place its row names it.
    std::vector<std::uint8_t> v(8192, 0);
    // Taken from row 0, place 3, so that at least one row is sure to find it.
    const int p = MinHashTable[0][3];
    v[p] = 1;
    const std::vector<std::uint8_t> sig = TBass::GetSignature(v, 100);
    ASSERT_EQ(sig.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        const auto& row = MinHashTable[i];
        const auto at = std::find(row.begin(), row.end(), p);
        EXPECT_EQ(sig[i], at == row.end() ? 255 : at - row.begin()) << "byte " << i;
    }
    // Not simply 3: the row might name the same position earlier, and the first place counts.
    EXPECT_LE(sig[0], 3);
    // Positions beyond a short vector are passed over.
    EXPECT_EQ(TBass::GetSignature(std::vector<std::uint8_t>(1, 1), 2)[0],
              std::find(MinHashTable[0].begin(), MinHashTable[0].end(), 0) == MinHashTable[0].end()
                  ? 255
                  : std::find(MinHashTable[0].begin(), MinHashTable[0].end(), 0) - MinHashTable[0].begin());
}

TEST(AudioFrame, MinHashTable)
{
    const std::uint16_t row0[] = {845, 3089, 6001, 525, 2795, 2599, 7011, 623};
    const std::uint16_t row1[] = {1670, 2562, 2370, 4099, 610, 624, 2703, 8003};
    EXPECT_TRUE(std::equal(std::begin(row0), std::end(row0), MinHashTable[0].begin()));
    EXPECT_TRUE(std::equal(std::begin(row1), std::end(row1), MinHashTable[1].begin()));
    EXPECT_EQ(MinHashTable[0][252], 5245);
    EXPECT_EQ(MinHashTable[0][253], 3976);
    EXPECT_EQ(MinHashTable[0][254], 3969);
    // Every stored fingerprint depends on the whole table: pin it.
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the entries
    // The running hash depends on the order too, so two exchanged entries change it as surely as a
    // changed value. The multiplication wraps, which is well defined for unsigned numbers.
    for (const auto& row : MinHashTable)
        for (std::uint16_t entry : row) {
            // An entry is a position in the sign vector, which has 8192 places.
            ASSERT_LT(entry, 8192);
            hash = (hash ^ entry) * 1099511628211ull;
        }
    EXPECT_EQ(hash, 662838982120572316ull) << "table checksum";
}

// ---------------------------------------------------------------------------
// Similarity and bucketing

TEST(AudioSimilarity, Table)
{
    // Similarity is the share of equal bytes at equal places, counted over the shorter list. Two
    // empty lists give 0, not 1, so files without a fingerprint do not match each other.
    const std::vector<std::int32_t> a = {0x11223344, 0x55667788, -1};
    const struct { std::vector<std::int32_t> A, B; double Expected; } cases[] = {
        {a, a, 1.0},
        {a, {}, 0.0},
        {{}, {}, 0.0},
        {{0x11223344}, {0x11223345}, 0.75},                  // only the lowest byte differs
        {{0x11223344}, {0x00000000}, 0.0},
        {{0x11223344, 0x0}, {0x11223344}, 1.0},              // the longer one's rest takes no part
        {{0x11223344, 0x0}, {0x11FF3344, 0x01}, 6.0 / 8.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TBass::GetSimilarity(c.A, c.B), c.Expected);
        // The result must not depend on which fingerprint comes first.
        EXPECT_DOUBLE_EQ(TBass::GetSimilarity(c.B, c.A), c.Expected);
    }
    // Against a byte-by-byte count, with every mix of equal and unequal bytes.
    std::mt19937 rng(17);
    std::vector<std::int32_t> x(4096), y(4096);
    std::size_t equal = 0;
    // The low four bits of i say which of the four bytes differ, so sixteen values in a row run
    // through each combination.
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::uint32_t u = rng(), v = u;
        for (int b = 0; b < 4; ++b) {
            if ((i >> b) & 1)  // bytes differ by at least one bit, the top bit included
                v ^= (1u + (rng() % 255)) << (8 * b);
            else
                ++equal;
        }
        x[i] = static_cast<std::int32_t>(u);
        y[i] = static_cast<std::int32_t>(v);
    }
    EXPECT_DOUBLE_EQ(TBass::GetSimilarity(x, y), static_cast<double>(equal) / (4.0 * x.size()));
}

TEST(AudioSimilarity, CompareFingerprintsOrders)
{
    auto fp = [](std::vector<std::int32_t> H) {
        TFingerprint f;
        f.FFailed = false;
        f.FHashes = std::move(H);
        return f;
    };
    // The two have no byte in common, so they are ordered and not taken as similar. Their
    // difference overflows 32 bits, and a result obtained by subtracting them could get the wrong
    // sign.
    const int kMin = std::numeric_limits<std::int32_t>::min();
    const int kMax = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(TBass::CompareFingerprints(fp({1, 2}), fp({1, 2}), 0.9), 0);
    // The threshold is inclusive: 3 of 4 equal bytes are 0.75 and still count as the same. With
    // 0.8 in the next line the values decide the order.
    EXPECT_EQ(TBass::CompareFingerprints(fp({0x11223344}), fp({0x11223345}), 0.75), 0);
    EXPECT_LT(TBass::CompareFingerprints(fp({0x11223344}), fp({0x11223345}), 0.8), 0);
    // A difference that does not fit an Integer still orders correctly.
    EXPECT_LT(TBass::CompareFingerprints(fp({kMin}), fp({kMax}), 0.5), 0);
    EXPECT_GT(TBass::CompareFingerprints(fp({kMax}), fp({kMin}), 0.5), 0);
    EXPECT_LT(TBass::CompareFingerprints(fp({}), fp({5}), 0.5), 0);
}

TEST(AudioBucketer, BandCounts)
{
    // The expected counts fit a chance of at least 0.9 that a pair at the threshold shares a band.
    // For 0.5 with one byte, 3 bands give 0.875 and 4 give 0.9375, hence 4. The given count is a
    // lower limit, as 35 stays although fewer would do, and 10000 is the upper one.
    const struct { double Threshold; int Bands, Bytes; int Expected; } cases[] = {
        {0.5, 35, 3, 35},  // 1 - (1 - 0.125)^35 = 0.9907
        {0.1, 35, 3, 2302},
        {1.0, 35, 3, 35},
        {0.8, 35, 3, 35},
        {0.5, 1, 1, 4},    // 1 - 0.5^4 = 0.9375
        {1e-9, 35, 3, 10000},
    };
    for (const auto& c : cases) {
        const TAudioBucketer b(c.Threshold, c.Bands, c.Bytes);
        EXPECT_EQ(b.BandCount(), c.Expected) << c.Threshold;
        EXPECT_EQ(b.BandBytes(), c.Bytes);
    }
}

TEST(AudioBucketer, BadArgumentsRaise)
{
    const struct { double Threshold; int Bands, Bytes; std::string Error; } cases[] = {
        {0.0, 35, 3, "AThreshold must be in range (0, 1]"},
        {-0.5, 35, 3, "AThreshold must be in range (0, 1]"},
        {1.01, 35, 3, "AThreshold must be in range (0, 1]"},
        {std::nan(""), 35, 3, "AThreshold must be in range (0, 1]"},
        {0.0, 0, 0, "AThreshold must be in range (0, 1]"},  // the threshold is checked first
        {0.5, 0, 3, "ABandCount must be > 0"},
        {0.5, 35, 0, "ABandBytes must be > 0"},
        {0.5, 35, 29, "ABandBytes too large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { TAudioBucketer(c.Threshold, c.Bands, c.Bytes); }), c.Error) << c.Threshold;
    // ErrorOf sees only the text, so the type is checked separately.
    EXPECT_THROW(TAudioBucketer(0.0, 35, 3), std::invalid_argument);
    // 28 bytes is the widest band accepted; 29 is refused above.
    EXPECT_EQ(ErrorOf([] { TAudioBucketer(0.5, 35, 28); }), "");
}

TEST(AudioBucketer, Keys)
{
    // Band n covers bytes 3n to 3n + 2, so the values at 30 to 32 appear in band 10. Its key is
    // the number, an underscore and the bytes in upper-case hexadecimal.
    std::vector<std::uint8_t> bytes(100, 0);
    bytes[0] = 0x0A;
    bytes[1] = 0xFF;
    bytes[2] = 0x12;
    bytes[30] = 0x00;
    bytes[31] = 0x01;
    bytes[32] = 0x02;
    const TAudioBucketer b(0.5, 35, 3);
    const QStringList oneFrame = b.GetBucketKeys(FingerprintOfBytes(bytes));
    ASSERT_EQ(oneFrame.size(), 33);  // 100 bytes: bands 0..32
    EXPECT_EQ(oneFrame[0], QStringLiteral("0_0AFF12"));
    EXPECT_EQ(oneFrame[10], QStringLiteral("10_000102"));
    EXPECT_EQ(oneFrame[32], QStringLiteral("32_000000"));
    // Fills from byte 100 on. Band 33 mixes the old byte 99 with two new ones, so only the first
    // 33 keys can equal the earlier ones.
    bytes.resize(1000, 0xAB);
    const QStringList longer = b.GetBucketKeys(FingerprintOfBytes(bytes));
    ASSERT_EQ(longer.size(), 35);  // only the first 105 bytes
    EXPECT_EQ(longer[34], QStringLiteral("34_ABABAB"));
    EXPECT_EQ(longer.mid(0, 33), oneFrame);
    // Invalid fingerprints give no keys.
    TFingerprint failed = FingerprintOfBytes(bytes);
    // The hashes are still there; the flag alone has to suppress the keys.
    failed.FFailed = true;
    EXPECT_TRUE(b.GetBucketKeys(failed).isEmpty());
    EXPECT_TRUE(b.GetBucketKeys(FingerprintOfBytes({})).isEmpty());
    // The 28 bytes fill band 0 completely and leave nothing for a second one, so there is one key,
    // however many bands the bucketer has.
    EXPECT_EQ(TAudioBucketer(0.5, 2, 28).GetBucketKeys(FingerprintOfBytes(std::vector<std::uint8_t>(28, 0xC3))),
              QStringList{QStringLiteral("0_") + QStringLiteral("C3").repeated(28)});
}
