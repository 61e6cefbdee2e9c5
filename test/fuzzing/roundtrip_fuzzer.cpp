// Print, parse, print gives the same text for every text the parser accepts,
// with and without separators: the printer's output is a fixed point of the
// parser.

#include "echoprobe/lib.h"

#include <cstdlib>
#include <cstring>

#include "fuzz_target.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto text = fuzz_text(data, size);
    struct canfd_frame cf;
    const int result = parse_canframe(text.get(), &cf);
    if (result == 0)
        return 0;
    const int maxdlen = result == CANFD_MTU ? CANFD_MAX_DLEN : CAN_MAX_DLEN;

    for (int sep = 0; sep <= 1; ++sep) {
        char first[280];
        sprint_canframe(first, &cf, sep, maxdlen);
        struct canfd_frame again;
        if (parse_canframe(first, &again) != result)
            std::abort();
        char second[280];
        sprint_canframe(second, &again, sep, maxdlen);
        if (std::strcmp(first, second) != 0)
            std::abort();
    }
    return 0;
}
