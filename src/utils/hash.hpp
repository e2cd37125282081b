#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t hash_text_size = 64;
using HashText = std::array<char, hash_text_size>;

// BLAKE3 of the bytes as 64 lowercase hexadecimal digits.
HashText hashText(std::string_view bytes);
