#include "Codecs.Module.h"

#include <chrono>
#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <png.h>
#include <unistd.h>

// PNG rows through libpng, one at a time, for a picture that is shrunk as it
// is read: eight workers holding a 16000 x 16000 picture of 750 KB each held
// 8 GB. Each row comes out as Qt's reader would have put it into the
// picture, so shrinking it gives what shrinking Qt's picture gave.
//
// libpng reports errors by a jump: the functions that set one up hold
// nothing that a jump past them would leak.

namespace Codecs::Inside {

using namespace ImageDecoders;

namespace {

using TClock = std::chrono::steady_clock;

// Beyond this an ancillary chunk (a profile, a text) is no picture's.
constexpr png_alloc_size_t MaxChunkBytes = 16u << 20;

struct TState
{
    int Handle = -1;
    off_t Offset = 0;
    std::jmp_buf Jump;
    char Message[256] = {};
};

TState& StateOf(png_structp Png)
{
    return *static_cast<TState*>(png_get_error_ptr(Png));
}

void Fail(png_structp Png, png_const_charp Message)
{
    TState& state = StateOf(Png);
    std::snprintf(state.Message, sizeof state.Message, "%s", Message ? Message : "libpng error");
    std::longjmp(state.Jump, 1);
}

void Warn(png_structp, png_const_charp) {}

void ReadData(png_structp Png, png_bytep Data, png_size_t Length)
{
    TState& state = *static_cast<TState*>(png_get_io_ptr(Png));
    while (Length > 0) {
        ssize_t n = -1;
        do
            n = ::pread(state.Handle, Data, Length, state.Offset);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            png_error(Png, n == 0 ? "the file ends before the picture" : "the file could not be read");
        state.Offset += n;
        Data += n;
        Length -= static_cast<png_size_t>(n);
    }
}

bool ReadInfo(png_structp Png, png_infop Info, TState& State)
{
    if (setjmp(State.Jump))
        return false;
    png_read_info(Png, Info);
    return true;
}

// The transformations that make every row 8-bit B, G, R, A bytes (a QRgb
// each), as Qt's reader makes them: palettes and gray expanded, the
// transparent colour made alpha, opaque pictures filled with 0xff.
bool SetUpRows(png_structp Png, png_infop Info, TState& State, bool& Alpha)
{
    if (setjmp(State.Jump))
        return false;
    const int type = png_get_color_type(Png, Info);
    const int depth = png_get_bit_depth(Png, Info);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(Png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(Png);
    Alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_valid(Png, Info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(Png);
        Alpha = true;
    }
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(Png);
    png_set_bgr(Png);
    if (!Alpha)
        png_set_filler(Png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(Png, Info);
    return true;
}

bool ReadRow(png_structp Png, TState& State, png_bytep Row)
{
    if (setjmp(State.Jump))
        return false;
    png_read_row(Png, Row, nullptr);
    return true;
}

class TPngReader final : public TPngRows
{
public:
    explicit TPngReader(int Handle) { FState.Handle = Handle; }

    ~TPngReader() override
    {
        if (FPng)
            png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr);
    }

    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;

    bool Open(QString& Error) override
    {
        FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &FState, Fail, Warn);
        FInfo = FPng ? png_create_info_struct(FPng) : nullptr;
        if (!FPng || !FInfo) {
            Error = QStringLiteral("libpng could not start");
            return false;
        }
        png_set_read_fn(FPng, &FState, ReadData);
        png_set_user_limits(FPng, MaxImageSide, MaxImageSide);
        png_set_chunk_malloc_max(FPng, MaxChunkBytes);
        if (!ReadInfo(FPng, FInfo, FState)) {
            Error = QString::fromUtf8(FState.Message);
            return false;
        }
        FSize = QSize(int(png_get_image_width(FPng, FInfo)), int(png_get_image_height(FPng, FInfo)));
        return WithinLimits(FSize, &Error);
    }

    QSize Size() const override { return FSize; }

    bool Streams() const override
    {
        return png_get_bit_depth(FPng, FInfo) <= 8 && png_get_interlace_type(FPng, FInfo) == PNG_INTERLACE_NONE;
    }

    bool Rows(const TRowSink& Row, int MaxSeconds, QString& Error) override
    {
        bool alpha = false;
        if (!Streams() || !SetUpRows(FPng, FInfo, FState, alpha)) {
            Error = Streams() ? QString::fromUtf8(FState.Message) : QStringLiteral("the picture cannot be read by rows");
            return false;
        }
        QImage row(FSize.width(), 1, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (row.isNull() || png_get_rowbytes(FPng, FInfo) != static_cast<png_size_t>(row.bytesPerLine())) {
            Error = QStringLiteral("libpng's rows are not the picture's");
            return false;
        }
        const auto deadline = TClock::now() + std::chrono::seconds(MaxSeconds);
        for (int y = 0; y < FSize.height(); ++y) {
            if (Stopped()) {
                Error = QStringLiteral("the decode was stopped");
                return false;
            }
            if (TClock::now() > deadline) {
                Error = QStringLiteral("decoding took longer than %1 s").arg(MaxSeconds);
                return false;
            }
            if (!ReadRow(FPng, FState, row.bits())) {
                Error = QString::fromUtf8(FState.Message);
                return false;
            }
            if (!Row(row)) {
                Error = QStringLiteral("the picture was not wanted whole");
                return false;
            }
        }
        return true;
    }

private:
    TState FState;
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
    QSize FSize;
};

} // namespace

std::unique_ptr<TPngRows> OpenPngRows(int Handle)
{
    return std::make_unique<TPngReader>(Handle);
}

} // namespace Codecs::Inside
