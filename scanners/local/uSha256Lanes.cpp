/*
 * Hashes a batch of messages with SHA-256, four at a time where the processor allows it. Digest
 * checks the spans and picks the path: DigestInterleaved for two or more messages on a capable
 * x86-64 processor, otherwise DigestOne and OpenSSL for each. On the first path every message
 * occupies a TLane, which feeds Compress its whole blocks and then its padded tail. Lanes finish
 * in any order, so each remembers the index its digest belongs to. The one state shared between
 * calls is the ForcedSingle flag and the cached processor check.
 */
#include "uSha256Lanes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Undefined on other targets, where #if reads it as 0 and the lane code drops out.
#define KORVANE_SHA_LANES 1
#endif

namespace {

std::atomic<bool> ForcedSingle{false};

#if KORVANE_SHA_LANES

// The pointer arrays in DigestInterleaved name four lanes one by one, so they must change together
// with this.
constexpr int Lanes = 4;

// Compress loads these with the aligned _mm_load_si128, which faults without the 16-byte
// alignment.
alignas(16) constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

bool ProcessorHasShaNi()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    // Compress is built for all three instruction sets, so one missing bit must rule it out:
    // running it would be an illegal instruction.
    return ssse3 && sse41 && (b & (1u << 29));
}

// N messages' next ABlocks 64-byte blocks, each lane from its own source,
// the rounds of all lanes interleaved. AStates hold the eight words a..h.
template <int N>
__attribute__((target("sha,sse4.1,ssse3"))) void Compress(std::uint32_t* const (&AStates)[N],
                                                          const std::uint8_t* const (&ASources)[N],
                                                          std::size_t ABlocks)
{
    // SHA-256 reads its words big-endian: the bytes 61 62 63 80 load as 0x80636261 and become
    // 0x61626380.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abef[N], cdgh[N];
    for (int l = 0; l < N; ++l) {
        // The round instruction wants the state split as a, b, e, f and c, d, g, h, with a and c
        // in the highest word; these shuffles repack a..h that way.
        const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AStates[l])), 0xB1);
        const __m128i efgh =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AStates[l] + 4)), 0x1B);
        abef[l] = _mm_alignr_epi8(dcba, efgh, 8);
        cdgh[l] = _mm_blend_epi16(efgh, dcba, 0xF0);
    }
    for (std::size_t block = 0; block < ABlocks; ++block) {
        __m128i savedAbef[N], savedCdgh[N], w[N][16];
        for (int l = 0; l < N; ++l) {
            savedAbef[l] = abef[l];
            savedCdgh[l] = cdgh[l];
        }
#pragma GCC unroll 16
        // Each pass does four rounds, and w[l][i] holds schedule words 4i to 4i+3. The inner loop
        // over the lanes lets one lane's rounds run while another waits for its result.
        for (int i = 0; i < 16; ++i) {
            for (int l = 0; l < N; ++l) {
                if (i < 4) {
                    w[l][i] = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASources[l] + block * 64 + i * 16)), byteSwap);
                } else {
                    // Schedule words from 16 on: msg1 covers the words 16 and 15 back, the alignr
                    // picks those 7 back (for i = 4, words 9 to 12), and msg2 adds the part from 2
                    // back, which includes words it has just made.
                    __m128i m = _mm_sha256msg1_epu32(w[l][i - 4], w[l][i - 3]);
                    m = _mm_add_epi32(m, _mm_alignr_epi8(w[l][i - 1], w[l][i - 2], 4));
                    w[l][i] = _mm_sha256msg2_epu32(m, w[l][i - 1]);
                }
                __m128i k = _mm_add_epi32(w[l][i], _mm_load_si128(reinterpret_cast<const __m128i*>(RoundConstants + i * 4)));
                // Two rounds turn the old abef into the new cdgh, so the result goes into cdgh and
                // the roles swap; the second call, with the upper two words of k moved down, swaps
                // them back.
                cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], k);
                k = _mm_shuffle_epi32(k, 0x0E);
                abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], k);
            }
        }
        for (int l = 0; l < N; ++l) {
            abef[l] = _mm_add_epi32(abef[l], savedAbef[l]);
            cdgh[l] = _mm_add_epi32(cdgh[l], savedCdgh[l]);
        }
    }
    // Undoes the packing, so the state is in a..h order again between calls and a lane can
    // continue in a Compress of another width.
    for (int l = 0; l < N; ++l) {
        const __m128i feba = _mm_shuffle_epi32(abef[l], 0x1B);
        const __m128i dchg = _mm_shuffle_epi32(cdgh[l], 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(AStates[l]), _mm_blend_epi16(feba, dchg, 0xF0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(AStates[l] + 4), _mm_alignr_epi8(dchg, feba, 8));
    }
}

// One message in a lane: its whole blocks straight from the message, then
// its last bytes with the padding and the bit length from a block or two of
// its own.
struct TLane
{
    std::uint32_t State[8];
    // Points into the caller's message, which must outlive the run, or into this lane's own Tail.
    const std::uint8_t* Source = nullptr;
    std::size_t Left = 0;  // blocks of the current stretch
    bool InTail = false;
    std::size_t TailBlocks = 0;
    std::size_t Message = 0;
    alignas(16) std::uint8_t Tail[128];

    void Start(std::size_t AMessage, std::span<const std::uint8_t> ABytes)
    {
        Message = AMessage;
        std::memcpy(State, InitialState, sizeof State);
        const std::size_t whole = ABytes.size() / 64;
        const std::size_t rest = ABytes.size() % 64;
        // The padding needs 9 bytes, the 0x80 and the 8-byte length: a rest of 55 fits one block,
        // 56 takes two.
        TailBlocks = rest + 9 <= 64 ? 1 : 2;
        std::memset(Tail, 0, sizeof Tail);
        // An empty message may have a null data pointer, which memcpy must not be given.
        if (rest > 0)
            std::memcpy(Tail, ABytes.data() + whole * 64, rest);
        Tail[rest] = 0x80;
        // The length goes big-endian at the very end of the last tail block: 3 bytes are 24 bits,
        // so Tail[63] is 0x18 and the seven before it are 0.
        const std::uint64_t bits = static_cast<std::uint64_t>(ABytes.size()) * 8;
        for (int i = 0; i < 8; ++i)
            Tail[TailBlocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        Source = ABytes.data();
        Left = whole;
        InTail = false;
        // A message under 64 bytes has no whole block and starts in its tail, so Left is at least
        // 1 after Start.
        if (Left == 0)
            EnterTail();
    }
    void EnterTail()
    {
        Source = Tail;
        Left = TailBlocks;
        InTail = true;
    }
    // After its blocks ran: true when the message is done.
    bool Advance(std::size_t ABlocks)
    {
        // ABlocks must not exceed Left, which is unsigned and would wrap.
        Source += ABlocks * 64;
        Left -= ABlocks;
        if (Left > 0)
            return false;
        if (!InTail) {
            EnterTail();
            return false;
        }
        return true;
    }
    FileHash::TDigest Digest() const
    {
        FileHash::TDigest digest;
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b)
                digest[static_cast<std::size_t>(i * 4 + b)] = static_cast<std::uint8_t>(State[i] >> (24 - 8 * b));
        return digest;
    }
};

void DigestInterleaved(std::span<const std::span<const std::uint8_t>> AMessages, std::span<FileHash::TDigest> ADigests)
{
    TLane lanes[Lanes];
    std::size_t next = 0;
    int busy = 0;
    while (busy < Lanes && next < AMessages.size()) {
        lanes[busy].Start(next, AMessages[next]);
        ++next;
        ++busy;
    }
    // All four lanes run together while there are four messages to run;
    // a lane that finishes takes the next message.
    while (busy == Lanes) {
        // The shortest stretch sets the length of the round, so no lane reads past its source:
        // with 5, 2, 7 and 1 blocks left, one block runs.
        std::size_t blocks = lanes[0].Left;
        for (int l = 1; l < Lanes; ++l)
            blocks = std::min(blocks, lanes[l].Left);
        std::uint32_t* const states[Lanes] = {lanes[0].State, lanes[1].State, lanes[2].State, lanes[3].State};
        const std::uint8_t* const sources[Lanes] = {lanes[0].Source, lanes[1].Source, lanes[2].Source,
                                                    lanes[3].Source};
        Compress<Lanes>(states, sources, blocks);
        // The index moves on inside the body, because a lane moved into place l must still be
        // advanced for the round just run.
        for (int l = 0; l < busy;) {
            if (!lanes[l].Advance(blocks)) {
                ++l;
                continue;
            }
            ADigests[lanes[l].Message] = lanes[l].Digest();
            if (next < AMessages.size()) {
                // Runs with the others from the next round on.
                lanes[l].Start(next, AMessages[next]);
                // Steps past the restarted lane: advancing it now would skip blocks that were
                // never compressed.
                ++next;
                ++l;
            } else {
                // The last lane, not yet moved on, takes this one's place
                // (a copy: its tail stretch moves with it).
                --busy;
                if (l != busy) {
                    lanes[l] = lanes[busy];
                    // The copied Source still points into the old lane's Tail. The position is
                    // rebuilt from the counts: with two tail blocks and one left, it is Tail + 64.
                    if (lanes[l].InTail)
                        lanes[l].Source = lanes[l].Tail + (lanes[l].TailBlocks - lanes[l].Left) * 64;
                }
            }
        }
    }
    // Fewer than four left: each alone.
    for (int l = 0; l < busy; ++l) {
        TLane& lane = lanes[l];
        // At most two passes: the rest of the whole blocks, if any, then the tail.
        for (;;) {
            std::uint32_t* const states[1] = {lane.State};
            const std::uint8_t* const sources[1] = {lane.Source};
            const std::size_t blocks = lane.Left;
            Compress<1>(states, sources, blocks);
            if (lane.Advance(blocks))
                break;
        }
        ADigests[lane.Message] = lane.Digest();
    }
}

#endif

} // namespace

// The low-level calls are marked deprecated in OpenSSL 3 but kept.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TSha256::TSha256()
{
    if (SHA256_Init(&FCtx) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

void TSha256::Update(const std::uint8_t* AData, std::size_t ACount)
{
    // A zero count is skipped, so an empty message with a null pointer never reaches OpenSSL.
    if (ACount > 0 && SHA256_Update(&FCtx, AData, ACount) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

// Ends the stream; the class has no reset, so the next message needs a new object.
FileHash::TDigest TSha256::Final()
{
    FileHash::TDigest digest{};
    if (SHA256_Final(digest.data(), &FCtx) != 1)
        throw std::runtime_error("SHA-256 final failed");
    return digest;
}
#pragma GCC diagnostic pop

FileHash::TDigest TSha256Lanes::DigestOne(std::span<const std::uint8_t> AMessage)
{
    TSha256 sha;
    sha.Update(AMessage.data(), AMessage.size());
    return sha.Final();
}

bool TSha256Lanes::Interleaved()
{
#if KORVANE_SHA_LANES
    // The processor is asked once, on the first call; the flag is read every time, so ForceSingle
    // affects later calls.
    static const bool hasShaNi = ProcessorHasShaNi();
    return hasShaNi && !ForcedSingle.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void TSha256Lanes::ForceSingle(bool AValue)
{
    ForcedSingle.store(AValue, std::memory_order_relaxed);
}

void TSha256Lanes::Digest(std::span<const std::span<const std::uint8_t>> AMessages,
                          std::span<FileHash::TDigest> ADigests)
{
    if (ADigests.size() != AMessages.size())
        throw std::invalid_argument("TSha256Lanes: one digest per message");
#if KORVANE_SHA_LANES
    // Two or three messages also go this way, but never fill the four lanes and run one after
    // another through Compress<1>.
    if (AMessages.size() >= 2 && Interleaved()) {
        DigestInterleaved(AMessages, ADigests);
        return;
    }
#endif
    for (std::size_t i = 0; i < AMessages.size(); ++i)
        ADigests[i] = DigestOne(AMessages[i]);
}
