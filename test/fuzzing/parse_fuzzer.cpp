// parse_canframe on arbitrary text: it must stay inside the text and the
// record, answer 0, 16 or 72, leave a well-formed record on success, and
// agree with the plain reader of support/compact_parse_model.h on the result
// and on all 72 bytes of the record, after a failure too; and
// parse_canframe_len must give the same of the input by its length, with
// nothing readable behind it.

#include "echoprobe/lib.h"
#include "support/compact_parse_model.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "fuzz_text.h"

namespace {

bool all_zero(const unsigned char *bytes, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    const auto cf = std::make_unique<struct canfd_frame>();
    std::memset(cf.get(), 0xA5, sizeof *cf);
    const int result = parse_canframe(text.get(), cf.get());
    const auto model = std::make_unique<struct canfd_frame>();
    std::memset(model.get(), 0x5A, sizeof *model);
    if (model_parse_canframe(text.get(), model.get()) != result ||
        std::memcmp(cf.get(), model.get(), sizeof *cf) != 0)
        std::abort();
    // The input in a block of its exact size: a read past it is seen.
    const auto exact = std::make_unique<char[]>(size);
    if (size > 0)
        std::memcpy(exact.get(), data, size);
    const auto sized = std::make_unique<struct canfd_frame>();
    std::memset(sized.get(), 0x3C, sizeof *sized);
    if (parse_canframe_len(exact.get(), size, sized.get()) != result ||
        std::memcmp(sized.get(), cf.get(), sizeof *cf) != 0)
        std::abort();
    if (result == 0)
        return 0;
    if (result != CAN_MTU && result != CANFD_MTU)
        std::abort();

    unsigned char bytes[CANFD_MTU];
    std::memcpy(bytes, cf.get(), sizeof bytes);
    const std::size_t len = bytes[4];
    const std::size_t max = result == CAN_MTU ? CAN_MAX_DLEN : CANFD_MAX_DLEN;
    // The reserved bytes, the data past the length and, for a classic frame,
    // the flags byte and everything past its 16 bytes are zero.
    if (len > max || !all_zero(bytes, 6, 8) || !all_zero(bytes, 8 + len, sizeof bytes))
        std::abort();
    if (result == CAN_MTU ? bytes[5] != 0 : bytes[5] > 15)
        std::abort();
    return 0;
}
