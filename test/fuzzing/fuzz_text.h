// The fuzz input as a text: a zero-terminated copy in a heap block of exactly
// size + 1 bytes, so that AddressSanitizer sees any read past the zero. Zero
// bytes inside the input end the text early, as they would for any caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

inline std::unique_ptr<char[]> fuzz_text(const std::uint8_t *data, std::size_t size)
{
    auto text = std::make_unique<char[]>(size + 1);
    if (size > 0)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}
