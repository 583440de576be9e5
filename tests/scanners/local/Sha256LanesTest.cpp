/*
 * Checks the SHA-256 digests that TSha256Lanes makes of many messages in one call against those of
 * QCryptographicHash. The fixture runs each of its tests twice, with ForceSingle off and on, so
 * interleaved and single hashing face the same messages. Tests fill byte vectors from a seeded
 * generator and hand them to ExpectDigests, which hashes the batch and compares message by
 * message. The last test needs no fixture and checks the refusal of unequal counts.
 */
#include "uSha256Lanes.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <random>
#include <vector>

namespace {

FileHash::TDigest Expected(const std::vector<std::uint8_t>& AMessage)
{
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(AMessage.data()), static_cast<qsizetype>(AMessage.size())),
        QCryptographicHash::Sha256);
    FileHash::TDigest digest{};
    std::memcpy(digest.data(), hash.constData(), digest.size());
    return digest;
}

struct TLanesCase
{
    const char* Name;
    // 119 and 120 in the table are 55 and 56 plus one block of 64, so the same padding edge is met
    // after a full block.
    std::vector<std::size_t> Lengths;
};

// Lengths at the padding's edges (55/56 bytes fit one last block or not),
// whole blocks, messages that end in every order, and more messages than
// lanes, so that a lane takes a new message while the others run on.
const TLanesCase LanesCases[] = {
    {"one message", {1000}},
    {"empty messages among others", {0, 64, 0, 3, 0}},
    {"the padding's edges", {55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128}},
    {"four equal", {4096, 4096, 4096, 4096}},
    {"a long one among short ones", {131070, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"the longest last", {10, 200, 3000, 40000, 131070}},
    {"the longest first", {131070, 40000, 3000, 200, 10}},
};

} // namespace

// The parameter is true for interleaved hashing and false for one message at a time.
class Sha256LanesTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The switch is static and outlives the test, so TearDown sets it back even after a skip.
        TSha256Lanes::ForceSingle(!GetParam());
        if (GetParam() && !TSha256Lanes::Interleaved())
            GTEST_SKIP() << "this processor has no SHA-NI: messages are hashed one at a time";
    }
    void TearDown() override { TSha256Lanes::ForceSingle(false); }

    static void ExpectDigests(const std::vector<std::vector<std::uint8_t>>& AMessages, const char* AWhat)
    {
        std::vector<std::span<const std::uint8_t>> spans(AMessages.begin(), AMessages.end());
        // Digest throws on unequal counts, so there is one place per message.
        std::vector<FileHash::TDigest> digests(AMessages.size());
        TSha256Lanes::Digest(spans, digests);
        for (std::size_t i = 0; i < AMessages.size(); ++i)
            EXPECT_EQ(digests[i], Expected(AMessages[i])) << AWhat << ", message " << i << " of "
                                                          << AMessages[i].size() << " bytes";
    }
};

TEST_P(Sha256LanesTest, EveryMessageHasTheDigestOfItsOwnBytes)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const TLanesCase& test : LanesCases) {
        std::vector<std::vector<std::uint8_t>> messages;
        for (std::size_t length : test.Lengths) {
            std::vector<std::uint8_t> message(length);
            for (auto& byte : message)
                byte = static_cast<std::uint8_t>(random());
            messages.push_back(std::move(message));
        }
        ExpectDigests(messages, test.Name);
    }
}

TEST_P(Sha256LanesTest, RandomRunsOfMessagesAgreeWithAnotherImplementation)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        // The batch holds 0 to 39 messages, so an empty batch can occur too.
        std::vector<std::vector<std::uint8_t>> messages(random() % 40);
        for (auto& message : messages) {
            // About a third of the messages have 0 to 199 bytes, the others up to 19999, so lanes
            // finish at very different times.
            message.resize(random() % 3 == 0 ? random() % 200 : random() % 20000);
            for (auto& byte : message)
                byte = static_cast<std::uint8_t>(random());
        }
        ExpectDigests(messages, "random run");
    }
}

INSTANTIATE_TEST_SUITE_P(InterleavedAndAlone, Sha256LanesTest, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "Interleaved" : "OneAtATime"; });

TEST(Sha256Lanes, AskingForMoreOrFewerDigestsThanMessagesIsRefused)
{
    const std::vector<std::uint8_t> message(10, 1);
    const std::span<const std::uint8_t> messages[] = {message, message};
    FileHash::TDigest digests[1];
    EXPECT_THROW(TSha256Lanes::Digest(messages, digests), std::invalid_argument);
}
