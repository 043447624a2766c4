// The fixed facts about the daemon this application manages. The release
// host, the archive digest and the wallet servers are settings that go with
// the release; they live here, in one place.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kc::daemon {

inline constexpr std::string_view api_host = "127.0.0.1";
inline constexpr std::uint16_t api_port = 5279;

inline constexpr std::string_view release_version = "0.113.0";
inline constexpr std::string_view release_asset = "lbrynet-linux.zip";
inline constexpr std::string_view release_host = "github.com";

enum class DigestAlgorithm { Sha256, Blake2b512 };
struct ExpectedDigest {
    DigestAlgorithm algorithm;
    std::string_view hex;
};
// No SHA-256 of the 0.113.0 asset is published; the pin on record is the
// BLAKE2b-512 of lbrynet-linux.zip from the public packaging recipe.
inline constexpr ExpectedDigest release_digest{
    DigestAlgorithm::Blake2b512,
    "2d6e4632bc67ced3e54cb39dccd74895e49feed38364c0d91d3b26d7fcf67cf8944af28ed3c90afdc472c7d9859d3cfe1663ba010b2b0818f4c1853dbb94dc1c"};

// The first two of the daemon's own default wallet servers.
inline constexpr std::array<std::string_view, 2> spv_servers{"spv11.lbry.com:50001", "spv12.lbry.com:50001"};

inline constexpr std::string_view extension_origin = "chrome-extension://kestrow-companion";

}  // namespace kc::daemon
