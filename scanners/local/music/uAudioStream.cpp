/*
 * Opens an audio file through a content handle and hands it to a decoder of the codec module,
 * which the stream's methods then forward to. Opening by name ends in the overload that takes a
 * handle, and a stream is built only once a decoder exists, so the other methods use it without a
 * null check. Opening reports failure by nullptr and a negative code, reading by an exception.
 */
#include "uAudioStream.h"

#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"

#include <cerrno>

// The decoding itself is FFmpeg's, in the codec module; this class keeps the
// stream's interface and turns the module's error values into exceptions.

namespace {

// FFmpeg's AVERROR(ENOSYS): there is no decoder to open the file with.
constexpr int NoDecoderCode = -ENOSYS;

} // namespace

EAudioStreamError::EAudioStreamError(int ACode, const QString& AText)
    : std::runtime_error(AText.toStdString()), FCode(ACode)
{
}

// Without the codec module there is nothing to translate the code, so the text says why the module
// did not load.
QString AudioErrorText(int ACode)
{
    QString error;
    if (Codecs::TCodecModule* codecs = Codecs::Module(&error))
        return codecs->AudioErrorText(ACode);
    return error;
}

struct TAudioStream::TState
{
    std::unique_ptr<Codecs::TAudioDecoder> Decoder;
};

TAudioStream::TAudioStream(std::unique_ptr<TState> AState) : FState(std::move(AState))
{
}

TAudioStream::~TAudioStream() = default;

std::unique_ptr<TAudioStream> TAudioStream::Open(const QString& FileName, int* ErrorCode)
{
    const TContentHandle content(FileName, TContentIdentity{.FollowLinks = true});
    if (!content.IsOpen()) {
        // System error numbers are negated to match FFmpeg's form: ENOENT becomes -ENOENT.
        if (ErrorCode)
            *ErrorCode = content.Refused() ? -EINVAL : -content.Error();
        return nullptr;
    }
    return Open(content, FileName, ErrorCode);
}

std::unique_ptr<TAudioStream> TAudioStream::Open(const TContentHandle& Content, const QString& Name, int* ErrorCode)
{
    int code = 0;
    std::unique_ptr<Codecs::TAudioDecoder> decoder;
    // EBADF stands in when the handle carries no error number, so a closed handle never yields
    // code 0.
    if (!Content.IsOpen())
        code = Content.Refused() ? -EINVAL : -(Content.Error() != 0 ? Content.Error() : EBADF);
    else if (Codecs::TCodecModule* codecs = Codecs::Module())
        decoder = codecs->OpenAudio(Content.Handle(), Name, MaxConsecutiveErrors, code);
    else
        code = NoDecoderCode;  // the module's failure is in the log
    if (!decoder) {
        if (ErrorCode)
            *ErrorCode = code;
        return nullptr;
    }
    auto state = std::make_unique<TState>();
    state->Decoder = std::move(decoder);
    return std::unique_ptr<TAudioStream>(new TAudioStream(std::move(state)));
}

TAudioStreamInfo TAudioStream::Info() const
{
    TAudioStreamInfo info;
    info.Frequency = FState->Decoder->SampleRate();
    // Any channel count is reported as 1, because the stream is described as mixed down to mono.
    info.Channels = FState->Decoder->HasChannels() ? 1 : 0;
    info.Kind = TSampleKind::Int16;
    return info;
}

std::int64_t TAudioStream::BitRate() const
{
    return FState->Decoder->BitRate();
}

// At 44100 Hz, 10 seconds are 441000 samples, hence 882000 bytes. This measures Info()'s 16-bit
// format, not the 8-bit samples Read delivers.
std::int64_t TAudioStream::LengthBytes() const
{
    const TAudioStreamInfo info = Info();
    if (info.Frequency <= 0)
        return -1;
    const std::int64_t samples = FState->Decoder->LengthSamples(info.Frequency);
    if (samples < 0)
        return -1;
    return samples * 2;  // one channel of 16-bit samples
}

bool TAudioStream::StartOutput(int Frequency)
{
    return FState->Decoder->StartOutput(Frequency);
}

std::int64_t TAudioStream::Read(std::uint8_t* Buffer, std::int64_t Count)
{
    int code = 0;
    QString text;
    const std::int64_t n = FState->Decoder->Read(Buffer, Count, code, text);
    // Only a negative count is an error; 0 passes through as the end of the stream.
    if (n < 0)
        throw EAudioStreamError(code, text);
    return n;
}

int TAudioStream::DamagedPackets() const
{
    return FState->Decoder->DamagedPackets();
}
