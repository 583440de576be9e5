#pragma once

// Inside the codec module: the parts behind TCodecModule, one source file per
// library. Nothing here is visible outside the module.

#include "Common.CodecModule.h"

namespace Codecs::Inside {

// The program's log (set by the factory before anything else runs).
void WriteLog(const QString& Text, TLogLevel Level);
// Whether the host no longer wants the work of the calling thread.
bool Stopped();

// FFmpeg (Codecs.Audio).
void InitializeAudio();
std::unique_ptr<TAudioDecoder> OpenAudio(int Handle, const QString& Name, int MaxConsecutiveErrors, int& ErrorCode);
QString AudioErrorText(int Code);
std::unique_ptr<TRealTransform> CreateRealTransform(int Size);

// TagLib (Codecs.TagLib).
bool ReadMusicTags(int Handle, const QString& Name, TMusicTagValues& Values);

// libheif (Codecs.Heif).
bool IsHeifData(const QByteArray& Head);
QStringList HeifExtensions();
std::unique_ptr<ImageDecoders::TImageDecoder> CreateHeifDecoder(const QString& Path);
ImageDecoders::THeifMetadataBlocks ReadHeifMetadata(const QString& Path);

// libjpeg (Codecs.Jpeg).
std::unique_ptr<ImageDecoders::TImageDecoder> CreateJpegDecoder(int Handle);
std::unique_ptr<ImageDecoders::TImageDecoder> CreateJpegDataDecoder(const QByteArray& Data);

// libpng (Codecs.Png).
std::unique_ptr<TPngRows> OpenPngRows(int Handle);

// Exiv2 (Codecs.Exiv2).
void InitializeImageMetadata();
std::vector<TMetadataTag> ReadMetadataTags(const QString& Path, bool Heif);

} // namespace Codecs::Inside
