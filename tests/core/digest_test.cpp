// SHA-256 and random bytes from the system's provider (OpenSSL on Linux, CNG on Windows).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/digest.hpp"

using namespace ombrelis;

TEST(Digest, Sha256AndRandomBytesFromTheSystemsProvider) {
    // Known SHA-256 values, given in one piece and in pieces.
    auto hex = [](const Sha256::Digest& d) {
        std::string out;
        char two[3];
        for (unsigned char c : d) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    Sha256 empty;
    EXPECT_EQ(hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 pieces;
    for (char c : std::string("abc")) pieces.update(reinterpret_cast<const unsigned char*>(&c), 1);
    EXPECT_EQ(hex(pieces.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes, over several blocks and a large single update.
    std::string million(1'000'000, 'a');
    Sha256 large;
    large.update(reinterpret_cast<const unsigned char*>(million.data()), 999'999);
    large.update(reinterpret_cast<const unsigned char*>(million.data()), 1);
    EXPECT_EQ(hex(large.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    unsigned char a[32] = {}, b[32] = {};
    random_bytes(a, sizeof a);
    random_bytes(b, sizeof b);
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    EXPECT_NE(std::string(a, a + 32), std::string(32, '\0'));
}
