// The camera RAW helper: LibRaw in a process of its own, so that a file that
// makes it write past its buffers (a damaged thumbnail entry did, in
// unpack_thumb) costs that file and never the scan or the window. It runs
// within a limit of memory and of processor time, dies with its parent and
// writes no core file. Protocol: RawHelper.Protocol.h.

#include "RawHelper.Protocol.h"

#include <libraw/libraw.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace RawHelper;

void SetText(char (&Target)[ErrorTextSize], const char* Text)
{
    std::snprintf(Target, ErrorTextSize, "%s", Text ? Text : "");
}

// Size bytes through Call (a read or a write of the standard stream), all of them.
template <typename TCall>
bool Whole(char* Bytes, std::size_t Size, TCall Call)
{
    while (Size > 0) {
        const ssize_t n = Call(Bytes, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Bytes += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(const void* Data, std::size_t Size)
{
    return Whole(static_cast<char*>(const_cast<void*>(Data)), Size,
                 [](char* Bytes, std::size_t Count) { return ::write(STDOUT_FILENO, Bytes, Count); });
}

bool ReadAll(void* Data, std::size_t Size)
{
    return Whole(static_cast<char*>(Data), Size,
                 [](char* Bytes, std::size_t Count) { return ::read(STDIN_FILENO, Bytes, Count); });
}

bool Send(TReply Reply, const void* Data)
{
    return WriteAll(&Reply, sizeof Reply) && (Reply.Bytes == 0 || WriteAll(Data, Reply.Bytes));
}

bool SendFailure(const char* Text)
{
    TReply reply{};
    reply.Kind = TReplyKind::None;
    SetText(reply.Error, Text);
    return Send(reply, nullptr);
}

struct TProcessedDeleter
{
    void operator()(libraw_processed_image_t* Image) const { LibRaw::dcraw_clear_mem(Image); }
};
using TProcessed = std::unique_ptr<libraw_processed_image_t, TProcessedDeleter>;

// An 8-bit bitmap LibRaw made (RGB or gray, rows packed).
bool SendBitmap(const libraw_processed_image_t& Image)
{
    if (Image.bits != 8 || (Image.colors != 3 && Image.colors != 1) || Image.width == 0 || Image.height == 0 ||
        std::uint64_t(Image.width) * Image.height * Image.colors > Image.data_size)
        return SendFailure("LibRaw delivered an unexpected bitmap");
    TReply reply{};
    reply.Kind = TReplyKind::Bitmap;
    reply.Width = Image.width;
    reply.Height = Image.height;
    reply.Colors = Image.colors;
    reply.Bytes = std::uint64_t(Image.width) * Image.height * Image.colors;
    return Send(reply, Image.data);
}

bool SendPreview(LibRaw& Raw, std::uint32_t MaxBytes)
{
    const libraw_thumbnail_t& thumb = Raw.imgdata.thumbnail;
    if (thumb.tlength == 0 || thumb.tlength > MaxBytes)
        return SendFailure("no preview of a usable size");
    if (Raw.unpack_thumb() != LIBRAW_SUCCESS)
        return SendFailure("the preview could not be unpacked");
    int rc = LIBRAW_SUCCESS;
    const TProcessed made(Raw.dcraw_make_mem_thumb(&rc));
    if (!made || rc != LIBRAW_SUCCESS)
        return SendFailure(libraw_strerror(rc));
    if (made->type == LIBRAW_IMAGE_JPEG) {
        TReply reply{};
        reply.Kind = TReplyKind::Jpeg;
        reply.Bytes = made->data_size;
        return Send(reply, made->data);
    }
    if (made->type == LIBRAW_IMAGE_BITMAP)
        return SendBitmap(*made);
    return SendFailure("a preview of an unknown kind");
}

bool SendDeveloped(LibRaw& Raw)
{
    libraw_output_params_t& params = Raw.imgdata.params;
    params.half_size = 1;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    int rc = Raw.unpack();
    if (rc == LIBRAW_SUCCESS)
        rc = Raw.dcraw_process();
    if (rc != LIBRAW_SUCCESS)
        return SendFailure(libraw_strerror(rc));
    const TProcessed made(Raw.dcraw_make_mem_image(&rc));
    if (!made || rc != LIBRAW_SUCCESS)
        return SendFailure(libraw_strerror(rc));
    return SendBitmap(*made);
}

void Limit(int Resource, rlim_t Value)
{
    const rlimit limit{Value, Value};
    ::setrlimit(Resource, &limit);
}

} // namespace

// korvane-raw-helper MEMORY-MB CPU-SECONDS
int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Nobody to answer once the program is gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 3;
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_CPU, static_cast<rlim_t>(std::strtoul(argv[2], nullptr, 10)));
    const unsigned memoryMB = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
#if !defined(__SANITIZE_ADDRESS__)
    // What LibRaw may use, and room for the helper itself and its libraries.
    Limit(RLIMIT_AS, (rlim_t(memoryMB) + 256) << 20);
#endif

    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    raw->imgdata.params.max_raw_memory_mb = memoryMB;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", FileDescriptor);
    THeader header{};
    header.Result = raw->open_file(path);
    if (header.Result == LIBRAW_SUCCESS) {
        header.RawWidth = raw->imgdata.sizes.raw_width;
        header.RawHeight = raw->imgdata.sizes.raw_height;
        header.Width = raw->imgdata.sizes.width;
        header.Height = raw->imgdata.sizes.height;
        header.Flip = raw->imgdata.sizes.flip;
    } else {
        header.NotRaw = header.Result == LIBRAW_FILE_UNSUPPORTED;
        SetText(header.Error, libraw_strerror(header.Result));
    }
    if (!WriteAll(&header, sizeof header) || header.Result != LIBRAW_SUCCESS)
        return 0;

    TCommand command{};
    while (ReadAll(&command, sizeof command)) {
        const bool sent = command.Kind == TCommandKind::Preview ? SendPreview(*raw, command.MaxPreviewBytes)
                          : command.Kind == TCommandKind::Develop ? SendDeveloped(*raw)
                                                                  : SendFailure("an unknown command");
        if (!sent)
            return 0;
    }
    return 0;
}
