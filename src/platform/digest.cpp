/*
 * Wraps OpenSSL's EVP digest API behind Digest, whose hidden Context owns the EVP context and a
 * finished flag. create picks the algorithm and initialises it, update may run any number of
 * times, and finish_hex ends the digest once; after that, or on a moved-from Digest, both calls
 * fail. digest_hex runs that sequence over one buffer, and same_hex_digest compares two
 * hexadecimal results.
 */
#include "platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cctype>
#include <utility>

namespace kc::platform {

namespace {

// Appends the oldest queued OpenSSL error to what, then clears the queue so leftovers cannot be
// blamed on a later failure.
std::string crypto_error(std::string_view what) {
    std::string text(what);
    if (unsigned long e = ERR_get_error(); e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

const EVP_MD* method_of(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256: return EVP_sha256();
        case DigestAlgorithm::Blake2b512: return EVP_blake2b512();
    }
    // Reached only for a value outside the enum; create then reports it as a context failure.
    return nullptr;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

struct Digest::Context {
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> md;
    bool finished = false;
};

Digest::Digest(std::unique_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

std::expected<Digest, std::string> Digest::create(DigestAlgorithm algorithm) {
    auto ctx = std::make_unique<Context>();
    ctx->md.reset(EVP_MD_CTX_new());
    const EVP_MD* md = method_of(algorithm);
    if (!ctx->md || md == nullptr) return std::unexpected(crypto_error("cannot create a digest context"));
    if (EVP_DigestInit_ex(ctx->md.get(), md, nullptr) != 1)
        return std::unexpected(crypto_error("cannot initialise the digest"));
    return Digest(std::move(ctx));
}

std::expected<void, std::string> Digest::update(std::string_view bytes) {
    // A moved-from Digest has no context and is treated as finished.
    if (!ctx_ || ctx_->finished) return std::unexpected(std::string("the digest is already finished"));
    if (EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1)
        return std::unexpected(crypto_error("cannot update the digest"));
    return {};
}

std::expected<std::string, std::string> Digest::finish_hex() {
    if (!ctx_ || ctx_->finished) return std::unexpected(std::string("the digest is already finished"));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Marked before finalising, so a failed finish also forbids further use.
    ctx_->finished = true;
    if (EVP_DigestFinal_ex(ctx_->md.get(), out, &len) != 1)
        return std::unexpected(crypto_error("cannot finish the digest"));
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first: the byte 0xA5 becomes a5.
        hex.push_back(digits[out[i] >> 4]);
        hex.push_back(digits[out[i] & 0xF]);
    }
    return hex;
}

std::expected<std::string, std::string> digest_hex(DigestAlgorithm algorithm, std::string_view bytes) {
    auto d = Digest::create(algorithm);
    if (!d) return std::unexpected(d.error());
    if (auto r = d->update(bytes); !r) return std::unexpected(r.error());
    return d->finish_hex();
}

bool same_hex_digest(std::string_view a, std::string_view b) {
    // Empty values never match, not even each other.
    if (a.empty() || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Both characters must be hex before case is folded: ab12 and AB12 match, while ab1g
        // matches nothing.
        if (!is_hex(a[i]) || !is_hex(b[i])) return false;
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace kc::platform
