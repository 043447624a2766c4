// Message digests over OpenSSL's EVP interface: fed in pieces, compared as
// hexadecimal text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kc::platform {

enum class DigestAlgorithm { Sha256, Blake2b512 };

class Digest {
public:
    // Fails only when the crypto library cannot set the algorithm up.
    static std::expected<Digest, std::string> create(DigestAlgorithm algorithm);

    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    ~Digest();

    std::expected<void, std::string> update(std::string_view bytes);
    // Lower-case hexadecimal; the digest cannot be fed afterwards.
    std::expected<std::string, std::string> finish_hex();

private:
    struct Context;
    explicit Digest(std::unique_ptr<Context> ctx);
    std::unique_ptr<Context> ctx_;
};

// The digest of a whole buffer, in lower-case hexadecimal.
std::expected<std::string, std::string> digest_hex(DigestAlgorithm algorithm, std::string_view bytes);

// Whether two hexadecimal digests are the same, letter case aside. A value
// that is not hexadecimal, or of another length, never matches.
bool same_hex_digest(std::string_view a, std::string_view b);

}  // namespace kc::platform
