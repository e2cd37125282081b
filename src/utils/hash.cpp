/*
 * Hashes a text in one call and spells the digest out in a fixed-size array.
 */
#include "utils/hash.hpp"

#include "blake3.h"

HashText hashText(std::string_view bytes) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    std::array<unsigned char, BLAKE3_OUT_LEN> hash{};
    blake3_hasher_finalize(&hasher, hash.data(), hash.size());
    static_assert(BLAKE3_OUT_LEN * 2 == hash_text_size);
    constexpr std::string_view digits = "0123456789abcdef";
    HashText text{};
    for (std::size_t i = 0; i < hash.size(); ++i) {
        // The high half goes first: 0x3f at i = 1 gives '3' at text[2], then 'f'.
        text[2 * i] = digits[hash[i] >> 4];
        text[2 * i + 1] = digits[hash[i] & 0xf];
    }
    return text;
}
