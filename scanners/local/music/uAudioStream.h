#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

class TContentHandle;

// How the samples of a decoding stream are stored.
enum class TSampleKind { Int8, Int16, Float };

// What a decoding stream says of itself: the frequency, channel count and
// sample kind of the data it describes.
struct TAudioStreamInfo
{
    int Frequency = 0;
    int Channels = 0;
    TSampleKind Kind = TSampleKind::Int16;
};

// Broken audio data past what the decoder may skip, or a failing read.
class EAudioStreamError : public std::runtime_error
{
public:
    EAudioStreamError(int ACode, const QString& AText);
    int Code() const { return FCode; }

private:
    int FCode;
};

// The text FFmpeg gives for one of its (negative) error codes.
QString AudioErrorText(int ACode);

// A decoding stream of one audio file (FFmpeg): the file's best audio stream,
// described as a mono stream of 16-bit samples at the file's frequency, and
// once output is started, decoded, mixed down to one channel and resampled to
// unsigned 8-bit samples. One thread uses a stream at a time; different
// streams may decode at the same time on different threads.
class TAudioStream final
{
public:
    // A damaged packet is skipped, as players do; this many in a row (with no
    // good frame between them) end the decoding with an error instead.
    static constexpr int MaxConsecutiveErrors = 32;

    // The stream of the open file Content (named Name, whose extension helps
    // tell the format), or nullptr when it holds no audio that can be
    // decoded; ErrorCode (when given) then receives FFmpeg's negative error
    // code. Only that file is read: the stream keeps a descriptor of its own
    // of it, and a container that points to other resources gets none.
    static std::unique_ptr<TAudioStream> Open(const TContentHandle& Content, const QString& Name,
                                              int* ErrorCode = nullptr);
    // The same for the regular file at FileName, opened through the content
    // opener (links followed); a pipe, device or folder gives nullptr.
    static std::unique_ptr<TAudioStream> Open(const QString& FileName, int* ErrorCode = nullptr);

    ~TAudioStream();
    TAudioStream(const TAudioStream&) = delete;
    TAudioStream& operator=(const TAudioStream&) = delete;

    // The file's frequency, one channel and 16-bit samples; a frequency or
    // channel count of 0 when the file does not give them.
    TAudioStreamInfo Info() const;
    // The average bit rate in bits per second; 0 when the file does not say.
    std::int64_t BitRate() const;
    // The playing time in bytes of Info()'s format; -1 when the file does not
    // say.
    std::int64_t LengthBytes() const;

    // From now on Read hands out mono unsigned 8-bit samples at Frequency
    // (128 is silence). False when the resampler cannot be set up.
    bool StartOutput(int Frequency);
    // Reads up to Count samples into Buffer and answers how many it read:
    // fewer than Count only at the end of the stream, 0 once nothing is left.
    // Raises EAudioStreamError on data the decoder cannot get past.
    std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count);
    // How many damaged packets or frames the decoding has skipped so far.
    int DamagedPackets() const;

private:
    struct TState;
    explicit TAudioStream(std::unique_ptr<TState> AState);
    std::unique_ptr<TState> FState;
};
