#pragma once

// What the camera RAW helper (korvane-raw-helper) and the program say to each
// other over the socket that is the helper's standard input and output. Both
// ends are built together, for one machine: records go as they lie in memory.
//
// The helper is started with the checked file as descriptor 3 and opens it
// once. It answers with a THeader, then serves one command at a time (a
// TCommand) with a TReply and the reply's bytes, until its input ends.

#include <cstdint>

namespace RawHelper {

inline constexpr char ExecutableName[] = "korvane-raw-helper";
// The descriptor the file is handed over as.
inline constexpr int FileDescriptor = 3;

inline constexpr int ErrorTextSize = 240;

struct THeader
{
    std::int32_t Result;   // LibRaw's code: 0 when the file was opened
    std::int32_t NotRaw;   // LibRaw does not know the format at all
    std::int32_t RawWidth, RawHeight;
    std::int32_t Width, Height;  // the developed picture, as stored (before Flip)
    std::int32_t Flip;           // bit 0 mirror, bit 1 flip, bit 2 transpose
    char Error[ErrorTextSize];
};

enum class TCommandKind : std::int32_t { Preview = 1, Develop = 2 };

struct TCommand
{
    TCommandKind Kind;
    std::uint32_t MaxPreviewBytes;  // Preview: a larger one is none
};

enum class TReplyKind : std::int32_t { None = 0, Jpeg = 1, Bitmap = 2 };

// A Bitmap is 8-bit, Colors (1 or 3) samples a pixel, rows packed.
struct TReply
{
    TReplyKind Kind;
    std::int32_t Width, Height, Colors;
    std::uint64_t Bytes;  // that follow
    char Error[ErrorTextSize];
};

} // namespace RawHelper
