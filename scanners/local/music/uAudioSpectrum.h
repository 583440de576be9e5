#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

// The spectrum of one frame of 8192 samples, the input of an audio
// fingerprint's frame (an 8192-point FFT, 4096 magnitudes).
//
// The scale, fixed because the leading-silence test of the fingerprint reads
// it: an unsigned 8-bit sample u stands for (u - 128) / 128; the frame is
// multiplied by the periodic Hann window w[n] = 0.5 - 0.5 cos(2 pi n / 8192);
// bin k (0..4095, DC first, Nyquist left out) is |X[k]| x 2 / 8192. Every bin
// therefore lies in 0..1; a full-scale sine on a bin centre gives 0.5.
//
// A frame shorter than 8192 samples (the last one of a stream) is padded with
// silence to the full length before the window, and analysed like the others.
class TSpectrumAnalyzer final
{
public:
    static constexpr int FrameSize = 8192;
    static constexpr int BinCount = FrameSize / 2;
    using TSpectrum = std::array<float, BinCount>;

    // Raises std::runtime_error when FFmpeg cannot set up the transform.
    TSpectrumAnalyzer();
    ~TSpectrumAnalyzer();
    TSpectrumAnalyzer(const TSpectrumAnalyzer&) = delete;
    TSpectrumAnalyzer& operator=(const TSpectrumAnalyzer&) = delete;

    // The magnitudes of Samples (at most FrameSize of them) into Spectrum.
    void Compute(std::span<const std::uint8_t> Samples, TSpectrum& Spectrum);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
