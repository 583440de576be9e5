// Audio fingerprints: whole files of a generated three-minute recording
// (decoding, resampling and the frames' signatures), one frame's signature,
// the pairwise similarity and the bucket keys.
#include "uAudioSpectrum.h"
#include "uMusicFormat.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

namespace {

// Sets the length of the generated audio and also scales the "x realtime" counter, so the two stay
// in step.
constexpr int RecordingSeconds = 180;

// The recording in a few encodings, made once by the ffmpeg tool.
struct TRecordings
{
    // Removes its files when destroyed; as part of a static object it lasts until the program
    // ends.
    QTemporaryDir Folder;
    QStringList Files;  // WAV, FLAC, MP3, OGG

    // The WAV comes first because the other encodings are made from it. If it fails, Files stays
    // empty and the benchmarks that need recordings report an error; any other failed encoding is
    // just left out.
    TRecordings()
    {
        const QString wav = Folder.filePath(QStringLiteral("r.wav"));
        // Two stepped tones plus seeded noise, so the spectrum keeps changing yet can be generated
        // again. The first voice moves every half second: at 0.5 s it is 7 semitones above 220 Hz,
        // about 330 Hz, and fades to 40 per cent within each step. The second moves every second,
        // reaching 5 semitones above 110 Hz, about 147 Hz, at 1 s.
        const QString graph = QStringLiteral(
            "aevalsrc=exprs='0.3*sin(2*PI*t*220*pow(2,mod(floor(2*t)*7,12)/12))*(1-0.6*mod(2*t,1))"
            "+0.2*sin(2*PI*t*110*pow(2,mod(floor(t)*5,12)/12))':s=44100:d=%1[a];"
            "anoisesrc=d=%1:c=pink:r=44100:a=0.08:seed=42,bandpass=f=1500:width_type=h:w=1000[n];"
            "[a][n]amix=inputs=2:normalize=0[out]").arg(RecordingSeconds);
        if (!Run({"-filter_complex", graph, "-map", "[out]", "-ac", "2", "-c:a", "pcm_s16le", wav}))
            return;
        Files << wav;
        const struct { const char* Name; QStringList Codec; } encodings[] = {
            {"r.flac", {"-c:a", "flac"}},
            {"r.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
            {"r.ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
        };
        for (const auto& e : encodings) {
            const QString file = Folder.filePath(QString::fromLatin1(e.Name));
            if (Run(QStringList{"-i", wav} + e.Codec + QStringList{file}))
                Files << file;
        }
    }

    // Without standard input the tool cannot stop to ask a question, and -y overwrites existing
    // output. A tool that cannot start, crashes, returns an error code or takes over ten minutes
    // counts as failure.
    static bool Run(const QStringList& Args)
    {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-loglevel", "error", "-y"} + Args);
        return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }
};

const TRecordings& Recordings()
{
    // Built on first use, and the language lets just one thread build it while others wait, which
    // the four-thread benchmark relies on. Callers fetch it ahead of their timed loop, so the
    // encoding is not measured.
    static const TRecordings recordings;
    return recordings;
}

// Arg: 0 WAV, 1 FLAC, 2 MP3, 3 OGG. Items per second are fingerprints per
// second; "x realtime" is seconds of audio per second of work.
void BM_CalcFingerprint(benchmark::State& State)
{
    const QStringList& files = Recordings().Files;
    const auto index = static_cast<qsizetype>(State.range(0));
    if (index >= files.size()) {
        State.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    for (auto _ : State) {
        const TFingerprint f = TBass::CalcFingerprint(files[index]);
        if (!FingerprintIsValid(f))
            State.SkipWithError("the fingerprint failed");
        benchmark::DoNotOptimize(f.FHashes.data());
    }
    State.SetItemsProcessed(State.iterations());
    // A rate over elapsed time: 10 iterations in 2 seconds are 1800 seconds of audio, shown as
    // 900.
    State.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(State.iterations()) * RecordingSeconds, benchmark::Counter::kIsRate);
    // Taken from the file's own extension, so the label names what was measured even if a missing
    // encoding moved later files up.
    State.SetLabel(files[index].section(QLatin1Char('.'), -1).toStdString());
}
BENCHMARK(BM_CalcFingerprint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Several files at once, as the scan's parallel preparation runs them.
void BM_CalcFingerprintParallel(benchmark::State& State)
{
    const QStringList& files = Recordings().Files;
    // The loop uses index 2, which is the MP3 when all encodings succeeded.
    if (files.size() < 3) {
        State.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    for (auto _ : State)
        benchmark::DoNotOptimize(TBass::CalcFingerprint(files[2]).FHashes.data());
    State.SetItemsProcessed(State.iterations());
}
// All four threads work on the same file. Wall time is used because CPU time adds up over threads
// and would hide the gain from running in parallel.
BENCHMARK(BM_CalcFingerprintParallel)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame from its spectrum to its packed signature (no decoding).
void BM_FrameSignature(benchmark::State& State)
{
    // The fixed seed repeats the same samples in each run. Their range is centred on 128, the
    // middle of an unsigned byte.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> byte(60, 196);
    std::vector<std::uint8_t> samples(TSpectrumAnalyzer::FrameSize);
    for (auto& s : samples)
        s = static_cast<std::uint8_t>(byte(rng));
    // Created outside the loop and reused, so setting up the analyzer is not part of the time.
    TSpectrumAnalyzer analyzer;
    TSpectrumAnalyzer::TSpectrum spectrum;
    for (auto _ : State) {
        analyzer.Compute(samples, spectrum);
        const auto sign = SpectrumToSignVector(spectrum);
        benchmark::DoNotOptimize(BytesToIntegers(TBass::GetSignature(sign, TBass::SignatureBytes)));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FrameSignature)->Unit(benchmark::kMicrosecond);

// Fills 25 integers for each frame, so 121 frames give 3025. The same seed gives the same hashes,
// and the failure flag is cleared to mark the result as usable.
TFingerprint RandomFingerprint(int Frames, std::uint32_t Seed)
{
    std::mt19937 rng(Seed);
    TFingerprint f;
    f.FFailed = false;
    f.FHashes.resize(static_cast<std::size_t>(Frames) * 25);
    for (auto& h : f.FHashes)
        h = static_cast<std::int32_t>(rng());
    return f;
}

// Two three-minute fingerprints (121 frames each).
void BM_GetSimilarity(benchmark::State& State)
{
    // Different seeds give unrelated hashes, in which about half of the bits agree by chance.
    const TFingerprint a = RandomFingerprint(121, 1);
    const TFingerprint b = RandomFingerprint(121, 2);
    for (auto _ : State)
        benchmark::DoNotOptimize(TBass::GetSimilarity(a.FHashes, b.FHashes));
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_GetSimilarity);

// Arg: the threshold in per cent (50: 35 bands; 10: 2302 bands).
void BM_GetBucketKeys(benchmark::State& State)
{
    // Built once before the loop, so just the key calculation is timed. The argument is turned
    // into a fraction: 50 becomes 0.5.
    const TAudioBucketer bucketer(static_cast<double>(State.range(0)) / 100.0, 35, 3);
    const TFingerprint f = RandomFingerprint(121, 3);
    for (auto _ : State)
        benchmark::DoNotOptimize(bucketer.GetBucketKeys(f));
    State.SetItemsProcessed(State.iterations());
    // Shown beside the time because the band count differs greatly between the two thresholds.
    State.counters["bands"] = bucketer.BandCount();
}
BENCHMARK(BM_GetBucketKeys)->Arg(50)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
