#pragma once

// The SHA-256 of several whole messages side by side. One message at a time,
// the SHA-NI round instruction waits for its own previous result; four
// messages interleaved keep the unit busy: 2.2 GB/s a core against OpenSSL's
// 1.58 on this project's machines. A first scan hashes a gigabyte or more of
// small files, each read whole by the ring (TSmallFileBatch), so the files of
// a submission are there to be hashed together. Where the processor has no
// SHA-NI, each message goes through OpenSSL alone.

#include "uScanner.Filesystem.Hashing.h"

#include <cstdint>
#include <span>

class TSha256Lanes
{
public:
    // ADigests[i] := the SHA-256 of AMessages[i]; both spans have one size.
    static void Digest(std::span<const std::span<const std::uint8_t>> AMessages,
                       std::span<FileHash::TDigest> ADigests);
    // The SHA-256 of one message, through OpenSSL.
    static FileHash::TDigest DigestOne(std::span<const std::uint8_t> AMessage);
    // True when the processor runs the interleaved rounds.
    static bool Interleaved();
    // Test hook: every message through OpenSSL while set.
    static void ForceSingle(bool AValue);
};
