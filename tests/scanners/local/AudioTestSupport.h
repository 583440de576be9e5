#pragma once

// Audio fixtures for the fingerprint and tag tests: files written here
// (8-bit mono WAV at the fingerprint's own frequency, so no resampling blurs
// frame boundaries) or made by the ffmpeg command-line tool.

#include "Common.AppLog.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include "TestProcess.h"
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace audiotest {

// Runs ffmpeg with an argument list (never a shell); true on success.
inline bool RunFfmpeg(const QStringList& Args, QString* Errors = nullptr)
{
    const korvane::test::TToolRun run = korvane::test::RunTool(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-y")}
            + Args);
    if (Errors)
        *Errors = QString::fromUtf8(run.Errors);
    return run.ExitCode == 0;
}

// A 44.1 kHz stereo WAV of Seconds seconds made by a filter graph whose
// output is labelled [out]; the sources take the duration from %1.
inline QString MakeWav(const QString& Path, const QString& Graph, double Seconds)
{
    const QString graph = Graph.arg(Seconds);
    const bool ok = RunFfmpeg({QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                               QStringLiteral("[out]"), QStringLiteral("-ar"), QStringLiteral("44100"),
                               QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                               QStringLiteral("pcm_s16le"), QStringLiteral("-fflags"), QStringLiteral("+bitexact"),
                               Path});
    return ok ? Path : QString();
}

// A melody of two voices over band-passed pink noise (fixed seed).
inline QString MelodyGraph()
{
    return QStringLiteral(
        "aevalsrc=exprs='0.3*sin(2*PI*t*220*pow(2,mod(floor(2*t)*7,12)/12))*(1-0.6*mod(2*t,1))"
        "+0.2*sin(2*PI*t*110*pow(2,mod(floor(t)*5,12)/12))':s=44100:d=%1[a];"
        "anoisesrc=d=%1:c=pink:r=44100:a=0.08:seed=42,bandpass=f=1500:width_type=h:w=1000[n];"
        "[a][n]amix=inputs=2:normalize=0[out]");
}

// A chirp and a warbling tone over other noise: another recording altogether.
inline QString ChirpGraph()
{
    return QStringLiteral(
        "aevalsrc=exprs='0.35*sin(2*PI*(150*t+25*t*t))+0.2*sin(2*PI*t*(700+150*sin(3*t)))':s=44100:d=%1[a];"
        "anoisesrc=d=%1:c=white:r=44100:a=0.05:seed=7,lowpass=f=900[n];"
        "[a][n]amix=inputs=2:normalize=0[out]");
}

// Encodes Source into Path with the given codec arguments (and metadata).
inline QString Encode(const QString& Source, const QString& Path, const QStringList& CodecArgs)
{
    const bool ok = RunFfmpeg(QStringList{QStringLiteral("-i"), Source, QStringLiteral("-map_metadata"),
                                          QStringLiteral("-1")}
                              + CodecArgs + QStringList{Path});
    return ok ? Path : QString();
}

// Writes unsigned 8-bit mono samples as a WAV file at Rate.
inline QString WriteWav8(const QString& Path, const std::vector<std::uint8_t>& Samples, int Rate = 5512)
{
    QByteArray data;
    auto u32 = [&data](std::uint32_t V) {
        for (int i = 0; i < 4; ++i)
            data.append(static_cast<char>((V >> (8 * i)) & 0xFF));
    };
    auto u16 = [&data](std::uint16_t V) {
        data.append(static_cast<char>(V & 0xFF));
        data.append(static_cast<char>(V >> 8));
    };
    const auto size = static_cast<std::uint32_t>(Samples.size());
    data.append("RIFF");
    u32(36 + size);
    data.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(static_cast<std::uint32_t>(Rate));
    u32(static_cast<std::uint32_t>(Rate));  // bytes per second
    u16(1);  // block align
    u16(8);  // bits per sample
    data.append("data");
    u32(size);
    data.append(reinterpret_cast<const char*>(Samples.data()), static_cast<qsizetype>(Samples.size()));
    return korvane::test::WriteFile(Path, data);
}

// Count samples of a tune whose pitch steps every 2000 samples (Seed picks
// the steps), never silent.
inline std::vector<std::uint8_t> Tune(std::size_t Count, int Seed)
{
    std::vector<std::uint8_t> samples(Count);
    double phase = 0;
    for (std::size_t n = 0; n < Count; ++n) {
        const auto step = static_cast<int>(n / 2000);
        const double freq = 180.0 * std::pow(2.0, ((step * (5 + Seed)) % 17) / 12.0);
        phase += 2 * std::numbers::pi * freq / 5512.0;
        const double v = 0.5 * std::sin(phase) + 0.25 * std::sin(2.7 * phase + Seed);
        samples[n] = static_cast<std::uint8_t>(std::lround(128 + 100 * v));
    }
    return samples;
}

inline std::vector<std::uint8_t> Silence(std::size_t Count)
{
    return std::vector<std::uint8_t>(Count, 128);
}

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> Parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Starts the application log in Folder at the most detailed level.
inline void StartLog(const QString& Folder)
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), Folder, 0, TLogLevel::All);
}

// Everything the log wrote so far (its files are UTF-16LE with a BOM).
inline QString LogText(const QString& Folder)
{
    AppLog().Commit();
    QString text;
    const QStringList files = QDir(Folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QByteArray bytes = korvane::test::ReadFile(Folder + QLatin1Char('/') + name);
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    return text;
}

} // namespace audiotest
