// SHA-256 and random bytes through Windows' CNG (bcrypt.dll): part of every Windows since Vista,
// kept up to date by the system, using the processor's SHA instructions where present.
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <new>
#include <string>

#include "core/digest.hpp"
#include "core/failures.hpp"

namespace ombrelis {

namespace {

bool ok(NTSTATUS status) { return status >= 0; }

[[noreturn]] void fail(const char* what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    throw OsError(std::string(what) + " failed (" + code + ")");
}

// Opening the algorithm provider is slow, so it is opened once and shared by every hash; CNG
// allows one provider handle to be used from several threads.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!ok(status)) fail("BCryptOpenAlgorithmProvider(SHA256)", status);
        return handle;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // No object buffer given: CNG allocates and frees the hash's state itself.
    NTSTATUS status = BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0);
    if (!ok(status)) fail("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ULONG chunk = size > ULONG_MAX ? ULONG_MAX : ULONG(size);
        NTSTATUS status = BCryptHashData(state_->hash, const_cast<PUCHAR>(data), chunk, 0);
        if (!ok(status)) fail("BCryptHashData", status);
        data += chunk;
        size -= chunk;
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    NTSTATUS status = BCryptFinishHash(state_->hash, digest.data(), ULONG(digest.size()), 0);
    if (!ok(status)) fail("BCryptFinishHash", status);
    return digest;
}

void random_bytes(unsigned char* out, std::size_t size) {
    while (size > 0) {
        ULONG chunk = size > ULONG_MAX ? ULONG_MAX : ULONG(size);
        NTSTATUS status = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!ok(status)) throw OsError(std::string("no random bytes available"));
        out += chunk;
        size -= chunk;
    }
}

}  // namespace ombrelis
