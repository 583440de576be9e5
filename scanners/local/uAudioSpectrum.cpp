/*
 * Turns a frame of unsigned 8-bit samples into the magnitudes of its frequency bins. The
 * constructor prepares the transform and window once; Compute reuses them and the buffers in
 * FState, so one analyzer must not serve two threads at once.
 */
#include "uAudioSpectrum.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

struct TSpectrumAnalyzer::TState
{
    AVTXContext* Context = nullptr;
    av_tx_fn Transform = nullptr;
    alignas(64) std::array<float, FrameSize> Window{};
    alignas(64) std::array<float, FrameSize> Input{};
    alignas(64) std::array<AVComplexFloat, BinCount + 1> Output{};

    ~TState() { av_tx_uninit(&Context); }
};

TSpectrumAnalyzer::TSpectrumAnalyzer() : FState(std::make_unique<TState>())
{
    const float scale = 1.0f;
    if (av_tx_init(&FState->Context, &FState->Transform, AV_TX_FLOAT_RDFT, 0, FrameSize, &scale, 0) < 0)
        throw std::runtime_error("The audio spectrum transform cannot be set up");
    // A Hann window, 0 at n = 0 and 1 in the middle, which softens the frame's edges.
    for (int n = 0; n < FrameSize; ++n)
        FState->Window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / FrameSize));
}

TSpectrumAnalyzer::~TSpectrumAnalyzer() = default;

void TSpectrumAnalyzer::Compute(std::span<const std::uint8_t> Samples, TSpectrum& Spectrum)
{
    TState& s = *FState;
    const std::size_t count = std::min<std::size_t>(Samples.size(), FrameSize);
    // Centres on 128: sample 0 becomes -1, 128 becomes 0, before windowing.
    for (std::size_t n = 0; n < count; ++n)
        s.Input[n] = (static_cast<float>(Samples[n]) - 128.0f) * (1.0f / 128.0f) * s.Window[n];
    // Overwrites what an earlier, longer frame left behind.
    std::fill(s.Input.begin() + static_cast<std::ptrdiff_t>(count), s.Input.end(), 0.0f);
    s.Transform(s.Context, s.Output.data(), s.Input.data(), sizeof(float));
    constexpr float norm = 2.0f / FrameSize;
    for (int k = 0; k < BinCount; ++k)
        Spectrum[k] = std::hypot(s.Output[k].re, s.Output[k].im) * norm;
}
