#include "Common.ImageDecoders.Linux.h"

#include "Common.CodecModule.h"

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

bool IsHeifFile(const QString& Path)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs && codecs->IsHeifFile(Path);
}

QStringList HeifExtensions()
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs ? codecs->HeifExtensions() : QStringList();
}

std::unique_ptr<TImageDecoder> CreateHeifDecoder(const QString& Path)
{
    QString error;
    if (Codecs::TCodecModule* codecs = Codecs::Module(&error))
        return codecs->CreateHeifDecoder(Path);
    return CreateUnavailableDecoder(QStringLiteral("heif"), error);
}

THeifMetadataBlocks ReadHeifMetadata(const QString& Path)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs ? codecs->ReadHeifMetadata(Path) : THeifMetadataBlocks();
}

} // namespace ImageDecoders
