/*
 * Checks the two digest algorithms against fixed expected hex strings, both through the one-shot
 * digest_hex and through an incremental Digest fed one byte at a time. It then compares both
 * algorithms with precomputed digests of every archive in the shared test catalog. Finally it pins
 * down how same_hex_digest decides that two hex strings are equal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/release_fixture.h"
#include "platform/digest.h"

namespace kc::platform {
namespace {

struct KnownAnswer {
    DigestAlgorithm algorithm;
    std::string input;
    std::string hex;
};

// Published test vectors: FIPS 180-2 for SHA-256, RFC 7693 for BLAKE2b-512.
const std::vector<KnownAnswer> known_answers{
    {DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::Blake2b512, "abc",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
};

TEST(Digest, MatchesPublishedVectorsWholeAndInPieces) {
    for (const auto& k : known_answers) {
        SCOPED_TRACE(k.input);
        auto whole = digest_hex(k.algorithm, k.input);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(*whole, k.hex);

        auto d = Digest::create(k.algorithm);
        ASSERT_TRUE(d) << d.error();
        // Each byte goes in through its own update call. For the empty input no update happens at
        // all, so finish_hex runs on a fresh digest.
        for (char c : k.input) ASSERT_TRUE(d->update(std::string_view(&c, 1)));
        auto pieces = d->finish_hex();
        ASSERT_TRUE(pieces) << pieces.error();
        EXPECT_EQ(*pieces, k.hex);
        // Once finish_hex has been called, further input must be refused.
        EXPECT_FALSE(d->update("more")) << "a finished digest takes no more input";
    }
}

TEST(Digest, AgreesWithPythonOnEveryCatalogArchive) {
    const auto& cat = test::ArchiveCatalog::get();
    for (const auto& [name, digests] : cat.manifest.items()) {
        SCOPED_TRACE(name);
        const std::string bytes = test::slurp(cat.archive(name));
        // value_or("") turns a failed digest into a plain mismatch instead of throwing from
        // value().
        EXPECT_EQ(digest_hex(DigestAlgorithm::Sha256, bytes).value_or(""), digests.at("sha256"));
        EXPECT_EQ(digest_hex(DigestAlgorithm::Blake2b512, bytes).value_or(""), digests.at("blake2b512"));
    }
}

TEST(Digest, HexComparisonIgnoresCaseAndNothingElse) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // Only letter case is ignored. Differing lengths, empty strings, non-hex text such as "zz" and
    // trailing blanks never compare equal, not even to themselves.
    const std::vector<Case> cases{
        {"ba7816bf", "ba7816bf", true},  {"ba7816bf", "BA7816BF", true}, {"ba7816bf", "ba7816be", false},
        {"ba7816bf", "ba7816b", false},  {"", "", false},                {"zz", "zz", false},
        {"ba7816bf ", "ba7816bf ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(same_hex_digest(c.a, c.b), c.same);
    }
}

}  // namespace
}  // namespace kc::platform
