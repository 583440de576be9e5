/*
 * Turns one frame of unsigned 8-bit samples into scaled magnitudes by windowing it, running a real
 * transform from the codec module and taking the length of each complex bin. The constructor
 * prepares the transform and window once; Compute then reuses the same buffers on each call, so
 * one analyzer must not compute on two threads at once.
 */
#include "uAudioSpectrum.h"

#include "Common.CodecModule.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

struct TSpectrumAnalyzer::TState
{
    std::unique_ptr<Codecs::TRealTransform> Transform;  // FFmpeg's, from the codec module
    alignas(64) std::array<float, FrameSize> Window{};
    alignas(64) std::array<float, FrameSize> Input{};
    alignas(64) std::array<float, 2 * (BinCount + 1)> Output{};  // real and imaginary parts
};

TSpectrumAnalyzer::TSpectrumAnalyzer() : FState(std::make_unique<TState>())
{
    QString error;
    if (Codecs::TCodecModule* codecs = Codecs::Module(&error))
        FState->Transform = codecs->CreateRealTransform(FrameSize);
    else
        throw std::runtime_error(error.toStdString());
    if (!FState->Transform)
        throw std::runtime_error("The audio spectrum transform cannot be set up");
    // Dividing by FrameSize, not FrameSize - 1, makes the window periodic: 0 at n = 0, 1 at n =
    // 4096.
    for (int n = 0; n < FrameSize; ++n)
        FState->Window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / FrameSize));
}

TSpectrumAnalyzer::~TSpectrumAnalyzer() = default;

void TSpectrumAnalyzer::Compute(std::span<const std::uint8_t> Samples, TSpectrum& Spectrum)
{
    TState& s = *FState;
    const std::size_t count = std::min<std::size_t>(Samples.size(), FrameSize);
    for (std::size_t n = 0; n < count; ++n)
        s.Input[n] = (static_cast<float>(Samples[n]) - 128.0f) * (1.0f / 128.0f) * s.Window[n];
    // Input still holds the previous frame, so the tail past a short one must be cleared.
    std::fill(s.Input.begin() + static_cast<std::ptrdiff_t>(count), s.Input.end(), 0.0f);
    s.Transform->Transform(s.Input.data(), s.Output.data());
    constexpr float norm = 2.0f / FrameSize;
    // Output holds BinCount + 1 pairs; the loop stops before the last, the Nyquist bin.
    for (int k = 0; k < BinCount; ++k)
        Spectrum[k] = std::hypot(s.Output[2 * k], s.Output[2 * k + 1]) * norm;
}
