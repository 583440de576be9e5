/*
 * Joins the program to the codec functions in both directions. Calls from the host enter through
 * the exported factory, which checks the interface version, records the host and returns a module
 * object whose methods forward to the functions in Inside. Calls back to the host, for logging and
 * for asking whether work is still wanted, go through the one shared host pointer, so the factory
 * has to run before them to have any effect.
 */
#include "Codecs.Module.h"

#include <atomic>

// The module's one export pair: its interface version and the factory that
// hands out the module object.

namespace Codecs {

namespace {

// Not owned: nothing here deletes the host, so it must outlive the work that may still call it.
std::atomic<TCodecHost*> GHost{nullptr};

class TModule final : public TCodecModule
{
public:
    std::unique_ptr<TAudioDecoder> OpenAudio(int Handle, const QString& Name, int MaxConsecutiveErrors,
                                             int& ErrorCode) override
    {
        return Inside::OpenAudio(Handle, Name, MaxConsecutiveErrors, ErrorCode);
    }
    QString AudioErrorText(int Code) override { return Inside::AudioErrorText(Code); }
    std::unique_ptr<TRealTransform> CreateRealTransform(int Size) override
    {
        return Inside::CreateRealTransform(Size);
    }

    bool ReadMusicTags(int Handle, const QString& Name, TMusicTagValues& Values) override
    {
        return Inside::ReadMusicTags(Handle, Name, Values);
    }

    bool IsHeifData(const QByteArray& Head) override { return Inside::IsHeifData(Head); }
    QStringList HeifExtensions() override { return Inside::HeifExtensions(); }
    std::unique_ptr<ImageDecoders::TImageDecoder> CreateHeifDecoder(const QString& Path) override
    {
        return Inside::CreateHeifDecoder(Path);
    }
    ImageDecoders::THeifMetadataBlocks ReadHeifMetadata(const QString& Path) override
    {
        return Inside::ReadHeifMetadata(Path);
    }
    std::unique_ptr<ImageDecoders::TImageDecoder> CreateJpegDecoder(int Handle) override
    {
        return Inside::CreateJpegDecoder(Handle);
    }
    std::unique_ptr<ImageDecoders::TImageDecoder> CreateJpegDataDecoder(const QByteArray& Data) override
    {
        return Inside::CreateJpegDataDecoder(Data);
    }
    std::unique_ptr<TPngRows> OpenPngRows(int Handle) override { return Inside::OpenPngRows(Handle); }

    void InitializeImageMetadata() override { Inside::InitializeImageMetadata(); }
    std::vector<TMetadataTag> ReadMetadataTags(const QString& Path, bool Heif) override
    {
        return Inside::ReadMetadataTags(Path, Heif);
    }
};

} // namespace

void Inside::WriteLog(const QString& Text, TLogLevel Level)
{
    // Loaded once into a local, so the pointer tested is the pointer used. With no host the text
    // is dropped.
    if (TCodecHost* host = GHost.load(std::memory_order_acquire))
        host->WriteLog(Text, Level);
}

bool Inside::Stopped()
{
    TCodecHost* host = GHost.load(std::memory_order_acquire);
    // Without a host the answer is false, so decoding goes on until it ends or meets its own
    // limits.
    return host && host->Stopped();
}

} // namespace Codecs

extern "C" {

// C linkage keeps the name unmangled, so it can be looked up as written.
__attribute__((visibility("default"))) int KorvaneCodecModuleVersion()
{
    return Codecs::InterfaceVersion;
}

// One module object for the process, however often the module is asked for.
__attribute__((visibility("default"))) Codecs::TCodecModule* KorvaneCreateCodecModule(int Version,
                                                                                     Codecs::TCodecHost* Host)
{
    // Refused before the host is stored: a mismatched caller leaves the earlier host in place.
    if (Version != Codecs::InterfaceVersion)
        return nullptr;
    // Release pairs with the acquire loads above: a thread that sees the pointer also sees what
    // was written to the host before this call. A later call replaces the host for everyone.
    Codecs::GHost.store(Host, std::memory_order_release);
    // Runs on every accepted call, after the store so that it can already log.
    Codecs::Inside::InitializeAudio();
    // Static storage: the caller must not delete it.
    static Codecs::TModule module;
    return &module;
}

}
