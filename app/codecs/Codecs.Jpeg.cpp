#include "Codecs.Module.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <chrono>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <unistd.h>

// JPEG through libjpeg itself rather than Qt's reader, which sets no limit:
// a progressive picture of 30 KB that declares 2,000 scans kept a worker for
// a minute, and nothing could end it. Here a progress monitor counts the
// scans, watches the clock and asks whether the work is still wanted, and
// libjpeg may allocate only what the decode was given.
//
// The picture comes out as Qt's reader makes it (libjpeg's default DCT and
// upsampling, RGB32 or Grayscale8, the same reductions), so a picture's
// fingerprint does not change with the decoder.
//
// libjpeg reports errors by a jump: the functions that set one up hold
// nothing that a jump past them would leak.

namespace Codecs::Inside {

using namespace ImageDecoders;

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t SourceBufferSize = 64 * 1024;
// Rows libjpeg keeps besides the coefficients: the context rows of its
// upsampling and colour conversion, a few dozen a component at most.
constexpr int WorkingRows = 64;

// Our own reasons to end a decode.
enum class TAbort { None, Scans, Stopped, Time };

struct TErrors : jpeg_error_mgr
{
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX] = {};
    char Warning[JMSG_LENGTH_MAX] = {};  // the first warning of corrupt data
    TAbort Abort = TAbort::None;         // set before the jump
};

void ExitWithError(j_common_ptr Info)
{
    auto* errors = static_cast<TErrors*>(Info->err);
    if (errors->Abort == TAbort::None)
        (*Info->err->format_message)(Info, errors->Message);
    std::longjmp(errors->Jump, 1);
}

// Damaged data is common and libjpeg goes on past it, as Qt's reader does:
// the picture comes out, but not as it was made, and a copy with one bit
// changed would pass for its original. Its first warning is kept for the
// caller to tell; trace messages are dropped.
void KeepWarning(j_common_ptr Info, int Level)
{
    auto* errors = static_cast<TErrors*>(Info->err);
    if (Level >= 0)
        return;
    if (errors->num_warnings == 0)
        (*Info->err->format_message)(Info, errors->Warning);
    ++errors->num_warnings;
}

void IgnoreMessage(j_common_ptr) {}

struct TProgress : jpeg_progress_mgr
{
    TClock::time_point Deadline;
};

void Abort(j_common_ptr Info, TAbort Why)
{
    static_cast<TErrors*>(Info->err)->Abort = Why;
    (*Info->err->error_exit)(Info);
}

// Called for every row of blocks read and every row of pixels written.
void MonitorProgress(j_common_ptr Info)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(Info);
    if (decompress->input_scan_number > MaxJpegScans)
        Abort(Info, TAbort::Scans);
    else if (Stopped())
        Abort(Info, TAbort::Stopped);
    else if (TClock::now() > static_cast<TProgress*>(Info->progress)->Deadline)
        Abort(Info, TAbort::Time);
}

// The file, read at offsets of our own: the descriptor's offset is its owner's.
struct TFileSource : jpeg_source_mgr
{
    int Handle = -1;
    off_t Offset = 0;
    JOCTET Buffer[SourceBufferSize];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr Info)
{
    auto* source = static_cast<TFileSource*>(Info->src);
    ssize_t n = -1;
    do
        n = ::pread(source->Handle, source->Buffer, SourceBufferSize, source->Offset);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The end before the end marker: a fake one, as libjpeg advises.
        WARNMS(Info, JWRN_JPEG_EOF);
        source->Buffer[0] = 0xFF;
        source->Buffer[1] = JPEG_EOI;
        n = 2;
    } else {
        source->Offset += n;
    }
    source->next_input_byte = source->Buffer;
    source->bytes_in_buffer = static_cast<std::size_t>(n);
    return TRUE;
}

void SkipInput(j_decompress_ptr Info, long Count)
{
    auto* source = static_cast<TFileSource*>(Info->src);
    if (Count <= 0)
        return;
    if (static_cast<std::size_t>(Count) <= source->bytes_in_buffer) {
        source->next_input_byte += Count;
        source->bytes_in_buffer -= static_cast<std::size_t>(Count);
        return;
    }
    source->Offset += Count - static_cast<long>(source->bytes_in_buffer);
    source->bytes_in_buffer = 0;
}

bool ReadHeader(j_decompress_ptr Info, TErrors& Errors)
{
    if (setjmp(Errors.Jump))
        return false;
    jpeg_read_header(Info, TRUE);
    return true;
}

bool CalcOutput(j_decompress_ptr Info, TErrors& Errors)
{
    if (setjmp(Errors.Jump))
        return false;
    jpeg_calc_output_dimensions(Info);
    return true;
}

// Rows 0 .. Height - 1, columns 0 .. Width - 1 of the decoded picture into
// Bits, as RGB32 for colour (CMYK turned to RGB as Qt's reader does) and
// Grayscale8 for one component.
bool ReadScanlines(j_decompress_ptr Info, TErrors& Errors, uchar* Bits, qsizetype BytesPerLine, int Width, int Height)
{
    if (setjmp(Errors.Jump))
        return false;
    jpeg_start_decompress(Info);
    JSAMPARRAY rows = (*Info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(Info), JPOOL_IMAGE,
                                                 Info->output_width * Info->output_components, 1);
    while (Info->output_scanline < static_cast<JDIMENSION>(Height)) {
        uchar* out = Bits + qsizetype(Info->output_scanline) * BytesPerLine;
        jpeg_read_scanlines(Info, rows, 1);
        const JSAMPLE* in = rows[0];
        if (Info->output_components == 1) {
            std::memcpy(out, in, static_cast<std::size_t>(Width));
        } else if (Info->out_color_space == JCS_CMYK) {
            auto* pixel = reinterpret_cast<QRgb*>(out);
            for (int x = 0; x < Width; ++x, in += 4) {
                const int k = in[3];
                pixel[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        } else {
            auto* pixel = reinterpret_cast<QRgb*>(out);
            for (int x = 0; x < Width; ++x, in += 3)
                pixel[x] = qRgb(in[0], in[1], in[2]);
        }
    }
    if (Info->output_scanline == Info->output_height)
        jpeg_finish_decompress(Info);
    return true;
}

class TJpegDecoder final : public TImageDecoder
{
public:
    explicit TJpegDecoder(int Handle) : FHandle(Handle) {}
    explicit TJpegDecoder(QByteArray Data) : FData(std::move(Data)) {}

    ~TJpegDecoder() override
    {
        if (FCreated)
            jpeg_destroy_decompress(&FInfo);
    }

    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;

    QString Format() const override { return QStringLiteral("jpeg"); }
    bool IsThreadSafe() const override { return true; }
    QSize Size() const override { return FSize; }
    bool AppliesOrientation() const override { return false; }

    QString Damage() const override
    {
        if (FErrors.num_warnings == 0)
            return {};
        const QString first = QString::fromLocal8Bit(FErrors.Warning);
        return FErrors.num_warnings == 1 ? first
                                         : first + QStringLiteral(" (%1 warnings in all)").arg(FErrors.num_warnings);
    }

    bool Open(QString& Error) override
    {
        FInfo.err = jpeg_std_error(&FErrors);
        FErrors.error_exit = ExitWithError;
        FErrors.emit_message = KeepWarning;
        FErrors.output_message = IgnoreMessage;
        jpeg_create_decompress(&FInfo);
        FCreated = true;
        if (FHandle >= 0) {
            FSource.Handle = FHandle;
            FSource.init_source = InitSource;
            FSource.fill_input_buffer = FillInput;
            FSource.skip_input_data = SkipInput;
            FSource.resync_to_restart = jpeg_resync_to_restart;
            FSource.term_source = TermSource;
            FSource.bytes_in_buffer = 0;
            FSource.next_input_byte = nullptr;
            FInfo.src = &FSource;
        } else {
            jpeg_mem_src(&FInfo, reinterpret_cast<const unsigned char*>(FData.constData()),
                         static_cast<unsigned long>(FData.size()));
        }
        FProgress.progress_monitor = MonitorProgress;
        FInfo.progress = &FProgress;
        StartClock();
        if (!ReadHeader(&FInfo, FErrors)) {
            Error = Failure();
            return false;
        }
        FSize = QSize(int(FInfo.image_width), int(FInfo.image_height));
        if (!WithinLimits(FSize, &Error))
            return false;
        if (FInfo.num_components != 1 && FInfo.num_components != 3 && FInfo.num_components != 4) {
            Error = QStringLiteral("a JPEG picture of %1 components").arg(FInfo.num_components);
            return false;
        }
        // A picture of several scans is gathered whole, as coefficients, before
        // any row comes out: 2 bytes a coefficient, 64 to a block.
        if (jpeg_has_multiple_scans(&FInfo)) {
            for (int c = 0; c < FInfo.num_components; ++c) {
                const jpeg_component_info& component = FInfo.comp_info[c];
                const auto roundUp = [](std::int64_t Value, std::int64_t Step) {
                    return Step > 0 ? (Value + Step - 1) / Step * Step : Value;
                };
                FCoefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                                     roundUp(component.height_in_blocks, component.v_samp_factor) *
                                     std::int64_t(sizeof(JBLOCK));
            }
        }
        return true;
    }

    int FileOrientation() const override
    {
        // Qt's reading of the Exif orientation, as for the other formats.
        QBuffer buffer;
        QFile file;
        QImageReader reader;
        if (FHandle >= 0) {
            file.setFileName(QStringLiteral("/proc/self/fd/%1").arg(FHandle));
            if (!file.open(QIODevice::ReadOnly))
                return 0;
            reader.setDevice(&file);
        } else {
            buffer.setData(FData);
            buffer.open(QIODevice::ReadOnly);
            reader.setDevice(&buffer);
        }
        reader.setFormat("jpeg");
        const int orientation = ExifOrientationOf(reader.transformation());
        return orientation == 1 ? 0 : orientation;
    }

    std::int64_t PeakBytes(QSize ScaledSize, bool) const override
    {
        const std::int64_t rows = std::int64_t(FSize.width()) * FInfo.num_components * WorkingRows;
        return FCoefficientBytes + PixelBytes(OutputSize(ScaledSize), 4) + rows;
    }

    void LimitMemory(std::int64_t Bytes) override { FMemoryLimit = Bytes; }

    QImage Decode(QSize ScaledSize, bool, QString& Error) override
    {
        StartClock();
        const QSize out = OutputSize(ScaledSize);
        FInfo.scale_num = 1;
        FInfo.scale_denom = static_cast<unsigned>(JpegReduction(FSize, ScaledSize));
        if (FMemoryLimit > 0) {
            // libjpeg's own allocations: all but the picture, which is ours.
            FInfo.mem->max_memory_to_use =
                static_cast<long>(std::max<std::int64_t>(FMemoryLimit - PixelBytes(out, 4), 16 << 20));
        }
        if (!CalcOutput(&FInfo, FErrors)) {
            Error = Failure();
            return {};
        }
        if (FInfo.out_color_space != JCS_RGB && FInfo.out_color_space != JCS_GRAYSCALE &&
            FInfo.out_color_space != JCS_CMYK) {
            Error = QStringLiteral("a JPEG picture of an unknown colour space");
            return {};
        }
        QImage image(out, FInfo.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        if (image.isNull()) {
            Error = QStringLiteral("out of memory for a %1 x %2 picture").arg(out.width()).arg(out.height());
            return {};
        }
        if (!ReadScanlines(&FInfo, FErrors, image.bits(), image.bytesPerLine(), out.width(), out.height())) {
            Error = Failure();
            return {};
        }
        return image;
    }

private:
    void StartClock() { FProgress.Deadline = TClock::now() + std::chrono::seconds(MaxDecodeSeconds); }

    // An inexact reduction is rounded up by libjpeg; its last, partial row
    // and column are left out, as Qt's reader leaves them out.
    QSize OutputSize(QSize ScaledSize) const
    {
        const int reduction = JpegReduction(FSize, ScaledSize);
        return {FSize.width() / reduction, FSize.height() / reduction};
    }

    QString Failure() const
    {
        switch (FErrors.Abort) {
        case TAbort::Scans:
            return QStringLiteral("the picture has more than %1 scans").arg(MaxJpegScans);
        case TAbort::Stopped:
            return QStringLiteral("the decode was stopped");
        case TAbort::Time:
            return QStringLiteral("decoding took longer than %1 s").arg(MaxDecodeSeconds);
        case TAbort::None:
            break;
        }
        QString text = QString::fromLocal8Bit(FErrors.Message);
        // The words libjpeg has for the memory it was refused.
        if (FErrors.msg_code == JERR_NO_BACKING_STORE || FErrors.msg_code == JERR_OUT_OF_MEMORY)
            text = QStringLiteral("the picture needs more memory than its decode may take");
        return text.isEmpty() ? QStringLiteral("libjpeg could not decode the picture") : text;
    }

    int FHandle = -1;
    QByteArray FData;
    jpeg_decompress_struct FInfo{};
    TErrors FErrors{};
    TProgress FProgress{};
    TFileSource FSource{};
    bool FCreated = false;
    QSize FSize;
    std::int64_t FCoefficientBytes = 0;
    std::int64_t FMemoryLimit = 0;
};

} // namespace

std::unique_ptr<TImageDecoder> CreateJpegDecoder(int Handle)
{
    return std::make_unique<TJpegDecoder>(Handle);
}

std::unique_ptr<TImageDecoder> CreateJpegDataDecoder(const QByteArray& Data)
{
    return std::make_unique<TJpegDecoder>(Data);
}

} // namespace Codecs::Inside
