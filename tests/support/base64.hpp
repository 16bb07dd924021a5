#pragma once
// Base64 (the standard alphabet, padded) for tests that build or read what
// the configuration and the update manifests carry.

#include <string>

namespace test_support {

std::string base64(const std::string& bytes);
// Stops at the first '='; an empty text for a character outside the alphabet.
std::string base64_decode(const std::string& text);

}  // namespace test_support
