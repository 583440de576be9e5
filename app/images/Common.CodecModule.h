#pragma once

// The codec libraries (FFmpeg, TagLib, libjpeg, libpng, libheif, Exiv2) live
// in a module of their own, korvane_codecs, loaded on first use: together with
// what they pull in they cost about 22 MB and 70 ms at every start, and a scan
// by content needs none of them. LibRaw, which a damaged file can make write
// past its buffers, runs in a helper process instead (Common.RawDecoder),
// installed beside the module and found the same way.
//
// The module holds only the code that calls those libraries; it hands it out
// through the abstract classes below, made by one exported factory that checks
// the interface version. It links none of our static layers, so there is one
// log and one set of settings per process: what it needs of us comes in
// through TCodecHost.
//
// Nothing here throws across the module's border: failures come back as
// values (an error code, a reason, a null result).
//
// The module never opens a listed file itself: it reads a descriptor the
// caller opened and checked (Common.ContentHandle), or a path that names one
// ("/proc/self/fd/N"), so what a library reads is the file that was checked.

#include "Common.AppLog.h"
#include "Common.ImageDecoders.Linux.h"
#include "Common.ImageMetadata.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace Codecs {

// Raised whenever a class below changes shape.
inline constexpr int InterfaceVersion = 4;

// The exported factory: the module for a host of InterfaceVersion, or null when
// the module was built for another version.
inline constexpr char FactoryName[] = "KorvaneCreateCodecModule";
// The exported version query, asked before the factory is called.
inline constexpr char VersionName[] = "KorvaneCodecModuleVersion";

// What the module may use of the program.
class TCodecHost
{
public:
    virtual void WriteLog(const QString& Text, TLogLevel Level) = 0;
    // Whether the work on the calling thread is no longer wanted (a stopped
    // scan, a preview that was replaced): a long decode ends at once.
    virtual bool Stopped() = 0;

protected:
    ~TCodecHost() = default;
};

// ---- Audio (FFmpeg) -------------------------------------------------------

// A decoding stream of one file's best audio stream.
class TAudioDecoder
{
public:
    virtual ~TAudioDecoder() = default;

    // The decoder's sample rate (0 when unknown) and whether it has channels.
    virtual int SampleRate() const = 0;
    virtual bool HasChannels() const = 0;
    // The stream's average bit rate, else the file's; 0 when neither says.
    virtual std::int64_t BitRate() const = 0;
    // The playing time in samples at Frequency; -1 when the file does not say.
    virtual std::int64_t LengthSamples(int Frequency) const = 0;
    // From now on Read hands out mono unsigned 8-bit samples at Frequency.
    virtual bool StartOutput(int Frequency) = 0;
    // Up to Count samples; fewer only at the end. -1 on data the decoder
    // cannot get past, with FFmpeg's error code and the reason.
    virtual std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count, int& ErrorCode, QString& ErrorText) = 0;
    virtual int DamagedPackets() const = 0;
};

// A real-to-complex FFT of a fixed size (FFmpeg's av_tx).
class TRealTransform
{
public:
    virtual ~TRealTransform() = default;
    // Input: Size floats. Output: Size / 2 + 1 complex values, real and
    // imaginary parts interleaved.
    virtual void Transform(float* Input, float* Output) = 0;
};

// ---- Music tags (TagLib) --------------------------------------------------

struct TMusicTagValues
{
    QString Title, Artist, Album, Track, Year, Genre;
};

// ---- PNG (libpng) ----------------------------------------------------------

// A PNG file read row by row: the picture is never held whole.
class TPngRows
{
public:
    virtual ~TPngRows() = default;
    // Reads the header: false with libpng's reason.
    virtual bool Open(QString& Error) = 0;
    virtual QSize Size() const = 0;
    // Whether Rows can hand the picture over as it is read: samples of 8
    // bits or fewer, not interlaced (an interlaced picture is complete only
    // after its last pass, and 16-bit samples are Qt's to round).
    virtual bool Streams() const = 0;
    // Every row, top to bottom, as Qt's reader would deliver it (RGB32, or
    // ARGB32 with the picture's transparency): false with the reason when the
    // data is damaged, the sink refuses a row, the work is no longer wanted
    // or it takes longer than MaxSeconds.
    virtual bool Rows(const ImageDecoders::TRowSink& Row, int MaxSeconds, QString& Error) = 0;
};

// ---- The module -----------------------------------------------------------

class TCodecModule
{
public:
    virtual ~TCodecModule() = default;

    // Audio of the open file Handle, read with offsets of the decoder's own
    // (the decoder keeps a duplicate of Handle); Name only tells the format
    // by its extension. Null on failure with FFmpeg's (negative) error code.
    virtual std::unique_ptr<TAudioDecoder> OpenAudio(int Handle, const QString& Name, int MaxConsecutiveErrors,
                                                     int& ErrorCode) = 0;
    virtual QString AudioErrorText(int Code) = 0;
    virtual std::unique_ptr<TRealTransform> CreateRealTransform(int Size) = 0;

    // The tags of the open file Handle (Name tells the format by its
    // extension). False when TagLib cannot read the file.
    virtual bool ReadMusicTags(int Handle, const QString& Name, TMusicTagValues& Values) = 0;

    // Pictures. Path names a checked descriptor ("/proc/self/fd/N").
    // Whether a file that begins with Head is a HEIF or AVIF file libheif reads.
    virtual bool IsHeifData(const QByteArray& Head) = 0;
    virtual QStringList HeifExtensions() = 0;
    virtual std::unique_ptr<ImageDecoders::TImageDecoder> CreateHeifDecoder(const QString& Path) = 0;
    virtual ImageDecoders::THeifMetadataBlocks ReadHeifMetadata(const QString& Path) = 0;
    // JPEG through libjpeg, of the open file Handle (read at offsets of the
    // decoder's own) or of Data: decoded scaled as Qt's reader decodes it,
    // within ImageDecoders::MaxJpegScans, MaxDecodeSeconds and the memory
    // given to LimitMemory, and ended when the work is no longer wanted.
    virtual std::unique_ptr<ImageDecoders::TImageDecoder> CreateJpegDecoder(int Handle) = 0;
    virtual std::unique_ptr<ImageDecoders::TImageDecoder> CreateJpegDataDecoder(const QByteArray& Data) = 0;
    // The open file Handle as PNG rows (offsets of its own).
    virtual std::unique_ptr<TPngRows> OpenPngRows(int Handle) = 0;

    // Exiv2.
    virtual void InitializeImageMetadata() = 0;
    // Heif: the file is a HEIF file (its Exif and XMP come through libheif).
    virtual std::vector<TMetadataTag> ReadMetadataTags(const QString& Path, bool Heif) = 0;
};

// ---- Loading ----------------------------------------------------------------

// The outcome of one attempt to load the module.
struct TLoadResult
{
    TCodecModule* Module = nullptr;  // lives until the process ends
    QString Path;                    // the file loaded, when one was
    QString Error;                   // why none was, when none was
};

// The module file's name.
QString ModuleFileName();
// Where the module is looked for, in order: beside the executable, in
// <executable dir>/../lib/korvane and ../lib/<multiarch>/korvane, then in the
// build tree's own output folder.
QStringList SearchFolders();
// Loads the module from the first of Folders that holds it. Not cached: each
// call tries again (a module loaded stays loaded).
TLoadResult LoadModule(const QStringList& Folders);

// The process-wide module, loaded by the first call on any thread; null when
// it cannot be loaded, with Error (when given) set to "Failed to load the
// codec module: <reason>". The failure is logged once.
TCodecModule* Module(QString* Error = nullptr);

// The helper executable Name (the camera RAW helper) from the first folder
// the module is looked for in (or a test's, below) that holds it; empty,
// with Error (when given) saying where it was looked for, when none does.
QString FindHelper(const QString& Name, QString* Error = nullptr);

// For tests: while alive, Module() and FindHelper() answer as if they had
// looked in Folders only. Not for use while other threads ask for them.
class TScopedSearchFolders final
{
public:
    explicit TScopedSearchFolders(const QStringList& Folders);
    ~TScopedSearchFolders();
    TScopedSearchFolders(const TScopedSearchFolders&) = delete;
    TScopedSearchFolders& operator=(const TScopedSearchFolders&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace Codecs

extern "C" {
// The module's exports (see FactoryName and VersionName).
using TCodecModuleVersionFn = int (*)();
using TCreateCodecModuleFn = Codecs::TCodecModule* (*)(int Version, Codecs::TCodecHost* Host);
}
