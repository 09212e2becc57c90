// SHA-256 and random bytes through OpenSSL's libcrypto (hardware-accelerated where it can be).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <new>
#include <string>

#include "core/digest.hpp"
#include "core/failures.hpp"

namespace ombrelis {

// Holds the libcrypto digest context, freed through EVP_MD_CTX_free when the Sha256 goes away.
struct Sha256::State {
    struct Deleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // A context that could not be made or set up for SHA-256 is reported as bad_alloc.
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* data, std::size_t size) {
    EVP_DigestUpdate(state_->context.get(), data, size);
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length);
    return digest;
}

void random_bytes(unsigned char* out, std::size_t size) {
    while (size > 0) {
        // RAND_bytes takes an int count, so larger requests go in pieces: 3,000,000,000 bytes
        // become 2,147,483,647 and then 852,516,353.
        int chunk = size > INT_MAX ? INT_MAX : int(size);
        if (RAND_bytes(out, chunk) != 1) throw OsError(std::string("no random bytes available"));
        out += chunk;
        size -= std::size_t(chunk);
    }
}

}  // namespace ombrelis
