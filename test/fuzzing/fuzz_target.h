// The entry point that every fuzz target defines, for libFuzzer and for
// corpus_driver.cpp alike.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
