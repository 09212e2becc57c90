#pragma once
// SHA-256 and random bytes from the system's own cryptographic provider: OpenSSL's libcrypto on
// Linux, Windows' CNG (bcrypt.dll) on Windows, so the Windows build carries no OpenSSL.
// A Sha256 belongs to one thread at a time; random_bytes may be called from any thread.
#include <array>
#include <cstddef>
#include <memory>

namespace ombrelis {

class Sha256 final {
public:
    using Digest = std::array<unsigned char, 32>;
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const unsigned char* data, std::size_t size);
    // The digest of everything given so far; the object is spent afterwards.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Fills `out` with bytes from the system's secure generator; throws OsError when it has none.
void random_bytes(unsigned char* out, std::size_t size);

}  // namespace ombrelis
