/*
 * Makes the random UID and token of a new device, and the hash a token is stored and looked up by.
 * Both generators draw on OpenSSL's random source and throw if it fails, so a partly filled buffer
 * never becomes a credential.
 */
#include "store/credentials.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zantrel::relayserver {

namespace {

template<std::size_t N>
std::array<unsigned char, N> randomBytes()
{
    std::array<unsigned char, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the random number generator failed");
    }
    return bytes;
}

} // namespace

std::string newDeviceUid()
{
    auto bytes = randomBytes<16>();
    // The high four bits become the version, 4, and the low four stay random: 0xAB turns into
    // 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, the UUID variant, so this byte's first digit is 8, 9, a or b:
    // 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string uid;
    uid.reserve(36);
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            uid += '-';
        }
        uid += digits[bytes[i] >> 4];
        uid += digits[bytes[i] & 0x0F];
    }
    return uid;
}

std::string newAuthToken()
{
    const auto bytes = randomBytes<32>();
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    token.reserve(43);
    unsigned buffer = 0;
    int bits = 0;
    for (const unsigned char byte : bytes) {
        // Bits already used shift out at the top of the unsigned value, and the 0x3F mask below
        // ignores those still there.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            token += alphabet[(buffer >> bits) & 0x3F];
        }
    }
    // 256 bits make 42 full characters with 4 bits over; two zero bits fill these up to the 43rd.
    if (bits > 0) {
        token += alphabet[(buffer << (6 - bits)) & 0x3F];
    }
    return token;
}

TokenHash hashToken(std::string_view token)
{
    TokenHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 || length != hash.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hash;
}

} // namespace zantrel::relayserver
