#pragma once
// Hashes, MACs, Base64 and randomness (OpenSSL libcrypto). Keys and messages are raw bytes.

#include <string>
#include <string_view>

namespace kestovan::core {

std::string hmac_sha256_base64(std::string_view key, std::string_view message);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha512_hex(std::string_view key, std::string_view message);
std::string sha512_hex(std::string_view message);
std::string base64_encode(std::string_view bytes);
std::string hex_encode(std::string_view bytes);  // lower-case

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" from the operating system's random source.
std::string uuid4();
// Uniform over [low, high], both bounds included. Thread-safe.
double uniform_real(double low, double high);

}  // namespace kestovan::core
