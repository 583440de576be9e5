/*
 * Decodes the best audio stream of an open file through FFmpeg into mono, unsigned 8-bit samples
 * at a rate the caller picks, and wraps FFmpeg's real-input Fourier transform. OpenAudio builds
 * one TState from descriptor to opened codec; StartOutput must then succeed before Read delivers
 * anything. Read loops over DecodeMore, which moves packets into the codec and frames through the
 * resampler into Pending, until enough samples wait there or the stream is drained. Decoding
 * errors travel as TDecodeError and end in Read as a code and a text. TState has no lock, so one
 * decoder serves one thread at a time.
 */
#include "Codecs.Module.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Codecs::Inside {

namespace {

// FFmpeg's free functions take the address of a pointer and null it. Here that pointer is the
// deleter's own parameter, so only the copy is nulled, while unique_ptr drops the original.
struct TFormatDeleter { void operator()(AVFormatContext* P) const { avformat_close_input(&P); } };
struct TCodecDeleter { void operator()(AVCodecContext* P) const { avcodec_free_context(&P); } };
struct TFrameDeleter { void operator()(AVFrame* P) const { av_frame_free(&P); } };
struct TPacketDeleter { void operator()(AVPacket* P) const { av_packet_free(&P); } };
struct TSwrDeleter { void operator()(SwrContext* P) const { swr_free(&P); } };

using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatDeleter>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;

// The caller's open file as FFmpeg's input, read with a position of its own
// through a duplicate of the descriptor that the decoder keeps: FFmpeg reads
// the file that was checked, never a name.
struct TDescriptorInput
{
    int Handle = -1;
    // The duplicate shares its kernel file offset with the caller's descriptor, so the position is
    // kept here and handed to pread, which leaves that shared offset alone.
    std::int64_t Pos = 0;

    // A failed duplication leaves Handle at -1; OpenAudio tests for that right after construction,
    // while errno still holds the reason.
    explicit TDescriptorInput(int AHandle) : Handle(::fcntl(AHandle, F_DUPFD_CLOEXEC, 0)) {}
    ~TDescriptorInput()
    {
        if (Handle >= 0)
            ::close(Handle);
    }
    // A copy would close the same descriptor twice.
    TDescriptorInput(const TDescriptorInput&) = delete;
    TDescriptorInput& operator=(const TDescriptorInput&) = delete;

    // FFmpeg's read callback. It may return fewer bytes than asked for, but the end of the file
    // has to be AVERROR_EOF, since FFmpeg does not take 0 as the end.
    static int Read(void* Opaque, std::uint8_t* Buffer, int Size)
    {
        auto* input = static_cast<TDescriptorInput*>(Opaque);
        for (;;) {
            const ssize_t n = ::pread(input->Handle, Buffer, static_cast<std::size_t>(Size), input->Pos);
            // A signal that interrupts the read is no damage to the file, so the same position is
            // tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return AVERROR(errno);
            if (n == 0)
                return AVERROR_EOF;
            input->Pos += n;
            return static_cast<int>(n);
        }
    }

    // FFmpeg's seek callback: it only computes and stores Pos, and the next Read uses it. In a
    // file of 1000 bytes, SEEK_END with offset -128 gives position 872. A result before the start
    // is refused and leaves Pos as it was.
    static std::int64_t Seek(void* Opaque, std::int64_t Offset, int Whence)
    {
        auto* input = static_cast<TDescriptorInput*>(Opaque);
        struct stat st {};
        if (::fstat(input->Handle, &st) != 0)
            return AVERROR(errno);
        // A question for the size and not a move, so it is answered before Pos is touched.
        if (Whence & AVSEEK_SIZE)
            return st.st_size;
        std::int64_t pos = Offset;
        // AVSEEK_FORCE is a flag that may be added to the origin; left in, it would match none of
        // the cases.
        switch (Whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            pos += input->Pos;
            break;
        case SEEK_END:
            pos += st.st_size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (pos < 0)
            return AVERROR(EINVAL);
        input->Pos = pos;
        return pos;
    }

    // A container that names further files (a playlist, a reference) gets
    // none: only the checked file is read.
    static int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        // FFmpeg passes this error on to the demuxer that asked for the further file.
        return AVERROR(EPERM);
    }
};

struct TIoDeleter
{
    void operator()(AVIOContext* P) const
    {
        // The buffer is freed through the context because FFmpeg may have replaced the one
        // OpenAudio allocated, and avio_context_free does not free it.
        av_freep(&P->buffer);
        avio_context_free(&P);
    }
};
using TIoPtr = std::unique_ptr<AVIOContext, TIoDeleter>;

// A layout FFmpeg can mix from: an unspecified order becomes the default
// layout of its channel count.
AVChannelLayout UsableLayout(const AVChannelLayout& Layout)
{
    // The caller owns the result and has to release it with av_channel_layout_uninit, since a
    // copied custom layout holds memory of its own.
    AVChannelLayout result{};
    if (Layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&Layout) == 0)
        av_channel_layout_default(&result, Layout.nb_channels);
    else
        av_channel_layout_copy(&result, &Layout);
    return result;
}

// Data the decoder cannot get past; caught at the end of Read.
class TDecodeError : public std::runtime_error
{
public:
    TDecodeError(int ACode, const QString& AText) : std::runtime_error(AText.toStdString()), FCode(ACode) {}
    // The FFmpeg error code that Read hands to its caller beside the text.
    int Code() const { return FCode; }

private:
    int FCode;
};

// All that belongs to one open file. Members are destroyed from the last to the first, so the
// codec goes before the format, then Io, then Input; a new member has to be placed with that order
// in mind.
struct TState
{
    // Freed after the format context that reads through them.
    std::unique_ptr<TDescriptorInput> Input;
    TIoPtr Io;
    // Closing it leaves Io alone, because OpenAudio supplied that I/O context itself.
    TFormatPtr Format;
    TCodecPtr Codec;
    // Borrowed from Format, which owns its streams; valid as long as Format is.
    AVStream* Stream = nullptr;
    TPacketPtr Packet{av_packet_alloc()};
    TFramePtr Frame{av_frame_alloc()};

    // Output: the resampler and the input it was set up for.
    int OutputRate = 0;
    TSwrPtr Resampler;
    AVSampleFormat ResamplerFormat = AV_SAMPLE_FMT_NONE;
    int ResamplerRate = 0;
    AVChannelLayout ResamplerLayout{};  // the input layout, as given

    // One byte is one sample here, as the output is mono and 8-bit. The bytes before PendingPos
    // are already delivered, the rest is what Available counts.
    std::vector<std::uint8_t> Pending;  // converted samples not yet read
    std::size_t PendingPos = 0;
    bool InputEnded = false;   // the demuxer is done; the decoder was told so
    bool OutputEnded = false;  // the decoder and resampler are drained
    // Errors since the last decoded frame, which sets it back to 0; Damaged keeps the total
    // instead. With a limit of 32, 31 errors in a row are skipped and the 32nd throws.
    int ErrorRun = 0;
    int Damaged = 0;
    int MaxConsecutiveErrors = 32;

    ~TState() { av_channel_layout_uninit(&ResamplerLayout); }

    std::size_t Available() const { return Pending.size() - PendingPos; }
    void Fail(int Code, const QString& What)
    {
        // Leaves by exception, so callers release a frame they hold before calling it.
        throw TDecodeError(Code, What + QStringLiteral(": ") + AudioErrorText(Code));
    }
    // A damaged packet or frame: skipped, unless too many come in a row.
    void Skip(int Code)
    {
        ++Damaged;
        if (++ErrorRun >= MaxConsecutiveErrors)
            Fail(Code, QStringLiteral("Too many damaged audio packets"));
    }

    bool SetUpResampler(AVSampleFormat InFormat, int InRate, const AVChannelLayout& InLayout);
    void Convert(const std::uint8_t* const* Data, int Count);
    void Drain();
    void DecodeMore();
};

// Makes a resampler from the given input to mono U8 at OutputRate and records that input for
// DecodeMore to compare with. Members change only after swr_init succeeded, so on false the former
// resampler and its description stay in place.
bool TState::SetUpResampler(AVSampleFormat InFormat, int InRate, const AVChannelLayout& InLayout)
{
    // Bounds a damaged header cannot push the resampler's tables past: the
    // highest rates FFmpeg decodes (DSD) and the mixer's channel limit.
    constexpr int MaxInputRate = 6'144'000;
    constexpr int MaxChannels = 64;
    if (InFormat == AV_SAMPLE_FMT_NONE || InRate <= 0 || InRate > MaxInputRate || InLayout.nb_channels <= 0
        || InLayout.nb_channels > MaxChannels || OutputRate <= 0)
        return false;
    // Only the resampler gets this usable layout. Recording it for the comparison would make a
    // stream of unspecified layout look changed at each frame and rebuild the resampler every
    // time.
    AVChannelLayout inLayout = UsableLayout(InLayout);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_U8, OutputRate, &inLayout, InFormat, InRate, 0, nullptr);
    // Owned before rc is looked at, so a context that was allocated but cannot be initialized is
    // freed on the way out.
    TSwrPtr swr(raw);
    if (rc >= 0)
        rc = swr_init(swr.get());
    if (rc < 0) {
        av_channel_layout_uninit(&inLayout);
        return false;
    }
    av_channel_layout_uninit(&inLayout);
    Resampler = std::move(swr);
    ResamplerFormat = InFormat;
    ResamplerRate = InRate;
    // Kept as the frames give it, so the next frame compares equal.
    av_channel_layout_uninit(&ResamplerLayout);
    av_channel_layout_copy(&ResamplerLayout, &InLayout);
    return true;
}

// Appends Count input samples per channel to Pending after conversion. Null data with a count of 0
// flushes what the resampler still holds back. Needs a Resampler.
void TState::Convert(const std::uint8_t* const* Data, int Count)
{
    // An upper bound, not the exact number: Pending grows by it first and is cut to what was
    // really written. With 100 bytes waiting, room 1100 and 1024 samples done, its size goes from
    // 100 to 1200 and then to 1124.
    const int room = swr_get_out_samples(Resampler.get(), Count);
    if (room <= 0)
        return;
    if (PendingPos > 0 && PendingPos == Pending.size()) {
        Pending.clear();
        PendingPos = 0;
    }
    const std::size_t start = Pending.size();
    Pending.resize(start + static_cast<std::size_t>(room));
    std::uint8_t* out = Pending.data() + start;
    const int done = swr_convert(Resampler.get(), &out, room, const_cast<const std::uint8_t**>(Data), Count);
    if (done < 0) {
        // Takes back the unwritten room, so Pending holds nothing but real samples when the
        // exception leaves.
        Pending.resize(start);
        Fail(done, QStringLiteral("Failed to resample audio"));
    }
    Pending.resize(start + static_cast<std::size_t>(done));
}

// Ends the output: the resampler's last delayed samples go to Pending, then OutputEnded stops the
// loop in ReadSamples.
void TState::Drain()
{
    if (Resampler)
        Convert(nullptr, 0);
    OutputEnded = true;
}

// One step of decoding: a frame out of the decoder, or a packet into it.
void TState::DecodeMore()
{
    AVCodecContext* codec = Codec.get();
    // The decoder is asked for a frame before it is fed, because one packet may yield several
    // frames. EAGAIN means it has none ready and accepts a packet, which is the way on to the read
    // below.
    int rc = avcodec_receive_frame(codec, Frame.get());
    if (rc == 0) {
        AVFrame* frame = Frame.get();
        const auto format = static_cast<AVSampleFormat>(frame->format);
        if (!Resampler || format != ResamplerFormat || frame->sample_rate != ResamplerRate
            || av_channel_layout_compare(&frame->ch_layout, &ResamplerLayout) != 0) {
            // A stream may change its format midway: finish what the old
            // resampler holds, then set up one for the new input.
            if (Resampler)
                Convert(nullptr, 0);
            if (!SetUpResampler(format, frame->sample_rate, frame->ch_layout)) {
                av_frame_unref(frame);
                Fail(AVERROR(EINVAL), QStringLiteral("Unsupported audio sample format"));
            }
        }
        Convert(frame->extended_data, frame->nb_samples);
        av_frame_unref(frame);
        // Progress ends a run of errors, so damage scattered over a long file does not add up to
        // the limit.
        ErrorRun = 0;
        return;
    }
    if (rc == AVERROR_EOF) {
        Drain();
        return;
    }
    if (rc != AVERROR(EAGAIN)) {
        Skip(rc);
        return;
    }
    if (InputEnded) {
        // The decoder wants input after it was told that none comes.
        Drain();
        return;
    }
    rc = av_read_frame(Format.get(), Packet.get());
    if (rc == AVERROR_EOF) {
        InputEnded = true;
        // A null packet switches the decoder to draining: later calls receive its delayed frames
        // and then AVERROR_EOF, which leads to Drain.
        avcodec_send_packet(codec, nullptr);
        return;
    }
    if (rc < 0) {
        // A failing disk or lack of memory is not a damaged packet, and reading on would not get
        // past it, so these fail at once without counting towards the limit.
        if (rc == AVERROR(EIO) || rc == AVERROR(ENOMEM))
            Fail(rc, QStringLiteral("Failed to read audio data"));
        Skip(rc);
        return;
    }
    const bool ours = Packet->stream_index == Stream->index;
    if (ours)
        rc = avcodec_send_packet(codec, Packet.get());
    // Released before Skip, which may throw. Packets of other streams are dropped here too, and
    // the next step reads on.
    av_packet_unref(Packet.get());
    if (ours && rc < 0 && rc != AVERROR(EAGAIN))
        Skip(rc);
}

class TFfmpegDecoder final : public TAudioDecoder
{
public:
    explicit TFfmpegDecoder(std::unique_ptr<TState> AState) : FState(std::move(AState)) {}

    int SampleRate() const override { return std::max(FState->Codec->sample_rate, 0); }
    bool HasChannels() const override { return FState->Codec->ch_layout.nb_channels > 0; }

    std::int64_t BitRate() const override
    {
        // The stream's own rate is preferred, as the container's covers all its streams; 0 means
        // neither is known.
        const std::int64_t stream = FState->Stream->codecpar->bit_rate;
        if (stream > 0)
            return stream;
        return std::max<std::int64_t>(FState->Format->bit_rate, 0);
    }

    // Length at the given rate, taken from the headers without decoding, or -1 if unknown. A
    // stream duration of 441000 in units of 1/44100 s is 10 s, so 80000 samples at 8000 Hz. The
    // container's duration, the second choice, counts microseconds: 2500000 gives 20000.
    std::int64_t LengthSamples(int Frequency) const override
    {
        if (Frequency <= 0)
            return -1;
        std::int64_t samples = -1;
        const AVStream* stream = FState->Stream;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
            samples = av_rescale_q(stream->duration, stream->time_base, AVRational{1, Frequency});
        else if (FState->Format->duration != AV_NOPTS_VALUE && FState->Format->duration >= 0)
            samples = av_rescale(FState->Format->duration, Frequency, AV_TIME_BASE);
        return samples < 0 ? -1 : samples;
    }

    bool StartOutput(int Frequency) override
    {
        TState& s = *FState;
        s.OutputRate = Frequency;
        const AVCodecContext* codec = s.Codec.get();
        // Set up from the codec's header values; if the first frame turns out different,
        // DecodeMore replaces the resampler. A Frequency of 0 or less is refused there, as
        // OutputRate.
        return s.SetUpResampler(codec->sample_fmt, codec->sample_rate, codec->ch_layout);
    }

    std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count, int& ErrorCode, QString& ErrorText) override
    {
        // No decoding error or failed allocation leaves as an exception: both become -1 with
        // ErrorCode and ErrorText set, which stay untouched on success.
        try {
            return ReadSamples(Buffer, Count);
        } catch (const TDecodeError& e) {
            ErrorCode = e.Code();
            ErrorText = QString::fromStdString(e.what());
        } catch (const std::bad_alloc&) {
            ErrorCode = AVERROR(ENOMEM);
            ErrorText = QStringLiteral("Failed to decode audio: ") + AudioErrorText(ErrorCode);
        }
        return -1;
    }

    int DamagedPackets() const override { return FState->Damaged; }

private:
    // Fills Buffer with up to Count samples. Fewer come back only at the end of the stream, and 0
    // once everything is read, or when StartOutput has not made a resampler.
    std::int64_t ReadSamples(std::uint8_t* Buffer, std::int64_t Count)
    {
        TState& s = *FState;
        if (!s.Resampler || Count <= 0)
            return 0;
        const auto wanted = static_cast<std::size_t>(Count);
        while (s.Available() < wanted && !s.OutputEnded)
            s.DecodeMore();
        const std::size_t n = std::min(wanted, s.Available());
        std::memcpy(Buffer, s.Pending.data() + s.PendingPos, n);
        s.PendingPos += n;
        if (s.PendingPos == s.Pending.size()) {
            s.Pending.clear();
            s.PendingPos = 0;
        } else if (s.PendingPos > (1u << 16) && s.PendingPos * 2 > s.Pending.size()) {
            s.Pending.erase(s.Pending.begin(), s.Pending.begin() + static_cast<std::ptrdiff_t>(s.PendingPos));
            s.PendingPos = 0;
        }
        return static_cast<std::int64_t>(n);
    }

    std::unique_ptr<TState> FState;
};

class TFfmpegTransform final : public TRealTransform
{
public:
    ~TFfmpegTransform() override { av_tx_uninit(&FContext); }

    bool Init(int Size)
    {
        const float scale = 1.0f;
        // A forward transform, unscaled. For a float transform the scale has to be passed as a
        // pointer to float.
        return av_tx_init(&FContext, &FTransform, AV_TX_FLOAT_RDFT, 0, Size, &scale, 0) >= 0;
    }

    // Needs a successful Init. Input holds Size floats and Output Size / 2 + 1 complex values, so
    // 1024 floats give 513 pairs, or 1026 floats. Without AV_TX_UNALIGNED both buffers need the
    // alignment FFmpeg expects.
    void Transform(float* Input, float* Output) override { FTransform(FContext, Output, Input, sizeof(float)); }

private:
    AVTXContext* FContext = nullptr;
    av_tx_fn FTransform = nullptr;
};

} // namespace

void InitializeAudio()
{
    // A damaged file makes the decoders complain on stderr, once per packet;
    // failures reach our log instead.
    av_log_set_level(AV_LOG_QUIET);
}

QString AudioErrorText(int Code)
{
    // av_strerror writes a generic text for a code it does not know, so the result names the error
    // number at least.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(Code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Opens the audio of the file behind Handle, which stays the caller's to close. Returns null with
// ErrorCode set on failure; whatever was built until then is freed with the state.
std::unique_ptr<TAudioDecoder> OpenAudio(int Handle, const QString& Name, int MaxConsecutiveErrors, int& ErrorCode)
{
    auto fail = [&ErrorCode](int Code) {
        ErrorCode = Code;
        return std::unique_ptr<TAudioDecoder>();
    };
    if (Handle < 0)
        return fail(AVERROR(EBADF));
    auto state = std::make_unique<TState>();
    state->MaxConsecutiveErrors = MaxConsecutiveErrors;
    if (!state->Packet || !state->Frame)
        return fail(AVERROR(ENOMEM));
    state->Input = std::make_unique<TDescriptorInput>(Handle);
    if (state->Input->Handle < 0)
        return fail(AVERROR(errno));
    constexpr int BufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(BufferSize));
    if (!buffer)
        return fail(AVERROR(ENOMEM));
    state->Io.reset(avio_alloc_context(buffer, BufferSize, 0, state->Input.get(), &TDescriptorInput::Read, nullptr,
                                       &TDescriptorInput::Seek));
    if (!state->Io) {
        // The buffer belongs to the I/O context only once that exists; until then it has to be
        // freed here.
        av_free(buffer);
        return fail(AVERROR(ENOMEM));
    }
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return fail(AVERROR(ENOMEM));
    format->pb = state->Io.get();
    // Set before the open call, because a demuxer may ask for further files while it reads the
    // header.
    format->io_open = &TDescriptorInput::RefuseOpen;
    // The name tells the probe the format by its extension, as a file's name would.
    int rc = avformat_open_input(&format, QFile::encodeName(Name).constData(), nullptr, nullptr);
    if (rc < 0)
        return fail(rc);
    // Taken over only now: a failed avformat_open_input frees the context itself, and owning it
    // earlier would free it twice.
    state->Format.reset(format);
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0)
        return fail(rc);
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0)
        return fail(index);
    state->Stream = format->streams[index];
    // Lets the demuxer drop the packets of other streams, such as cover pictures or video, instead
    // of returning them.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;

    state->Codec.reset(avcodec_alloc_context3(decoder));
    if (!state->Codec)
        return fail(AVERROR(ENOMEM));
    rc = avcodec_parameters_to_context(state->Codec.get(), state->Stream->codecpar);
    if (rc < 0)
        return fail(rc);
    // Gives the decoder the unit of the packets' timestamps, which the codec parameters do not
    // carry.
    state->Codec->pkt_timebase = state->Stream->time_base;
    // Files are decoded in parallel already; a decoder of one thread each
    // keeps the scan from starting threads per file.
    state->Codec->thread_count = 1;
    rc = avcodec_open2(state->Codec.get(), decoder, nullptr);
    if (rc < 0)
        return fail(rc);
    return std::make_unique<TFfmpegDecoder>(std::move(state));
}

std::unique_ptr<TRealTransform> CreateRealTransform(int Size)
{
    auto transform = std::make_unique<TFfmpegTransform>();
    // FFmpeg refuses lengths it has no transform for; the caller gets null then.
    if (!transform->Init(Size))
        return nullptr;
    return transform;
}

} // namespace Codecs::Inside
