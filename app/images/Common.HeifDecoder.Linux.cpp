#include "Common.ImageDecoders.Linux.h"

#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"

#include <cerrno>

#include <unistd.h>

// HEIF and AVIF pictures: libheif, in the codec module. Without the module no
// file counts as HEIF, and a decoder asked for anyway fails to open with the
// reason the module did not load.

namespace ImageDecoders {

namespace {

class TUnavailableDecoder final : public TImageDecoder
{
public:
    TUnavailableDecoder(QString Format, QString Reason) : FFormat(std::move(Format)), FReason(std::move(Reason)) {}

    QString Format() const override { return FFormat; }
    bool IsThreadSafe() const override { return true; }
    bool Open(QString& Error) override
    {
        Error = FReason;
        return false;
    }
    QSize Size() const override { return {}; }
    bool AppliesOrientation() const override { return false; }
    std::int64_t PeakBytes(QSize, bool) const override { return 0; }
    QImage Decode(QSize, bool, QString& Error) override
    {
        Error = FReason;
        return {};
    }

private:
    QString FFormat;
    QString FReason;
};

} // namespace

std::unique_ptr<TImageDecoder> CreateUnavailableDecoder(const QString& Format, const QString& Reason)
{
    return std::make_unique<TUnavailableDecoder>(Format, Reason);
}

bool IsHeifFile(const TContentHandle& Content)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    if (!codecs || !Content.IsOpen())
        return false;
    // What libheif needs to tell its files, at the start, whatever the offset.
    QByteArray head(64, Qt::Uninitialized);
    ssize_t n = -1;
    do
        n = ::pread(Content.Handle(), head.data(), static_cast<std::size_t>(head.size()), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    head.truncate(n);
    return codecs->IsHeifData(head);
}

bool IsHeifFile(const QString& Path)
{
    return IsHeifFile(TContentHandle(Path, TContentIdentity{.FollowLinks = true}));
}

QStringList HeifExtensions()
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs ? codecs->HeifExtensions() : QStringList();
}

std::unique_ptr<TImageDecoder> CreateHeifDecoder(const TContentHandle& Content)
{
    QString error;
    if (Codecs::TCodecModule* codecs = Codecs::Module(&error))
        return codecs->CreateHeifDecoder(Content.ProcPath());
    return CreateUnavailableDecoder(QStringLiteral("heif"), error);
}

THeifMetadataBlocks ReadHeifMetadata(const TContentHandle& Content)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs && Content.IsOpen() ? codecs->ReadHeifMetadata(Content.ProcPath()) : THeifMetadataBlocks();
}

} // namespace ImageDecoders
