#pragma once

// The SHA-256 of several whole messages side by side. One message at a time,
// the SHA-NI round instruction waits for its own previous result; four
// messages interleaved keep the unit busy: 2.2 GB/s a core against OpenSSL's
// 1.58 on this project's machines. A first scan hashes a gigabyte or more of
// small files, each read whole by the ring (TSmallFileBatch), so the files of
// a submission are there to be hashed together. Where the processor has no
// SHA-NI, each message goes through OpenSSL alone.

#include "uScanner.Filesystem.Hashing.h"

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <span>

// SHA-256 of one stream through OpenSSL's own context, not EVP: OpenSSL
// 3.0's EVP frees and allocates its provider context and looks up a digest
// engine under a global lock on every initialisation (about 1,000
// instructions and two heap calls a file, more than a small file's reads
// cost in user time). The block function is the same one EVP reaches,
// SHA-NI included.
class TSha256
{
public:
    TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Update(const std::uint8_t* AData, std::size_t ACount);
    FileHash::TDigest Final();

private:
    SHA256_CTX FCtx{};
};

class TSha256Lanes
{
public:
    // ADigests[i] := the SHA-256 of AMessages[i]; both spans have one size.
    static void Digest(std::span<const std::span<const std::uint8_t>> AMessages,
                       std::span<FileHash::TDigest> ADigests);
    // The SHA-256 of one message, through TSha256.
    static FileHash::TDigest DigestOne(std::span<const std::uint8_t> AMessage);
    // True when the processor runs the interleaved rounds.
    static bool Interleaved();
    // Test hook: every message through OpenSSL while set.
    static void ForceSingle(bool AValue);
};
