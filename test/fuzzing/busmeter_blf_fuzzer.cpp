// busmeter's reader of BLF logs (zlib under it) on arbitrary bytes: a
// container may claim any size, compressed or inflated, and an object any
// size within it.

#include "blf_reader.h"

#include "busmeter_run_check.h"
#include "fuzz_target.h"
#include "record_reader_check.h"

#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace busmeter;
    static bool utc = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        return true;
    }();
    (void)utc;
    static byte_stream stream;
    static blf_reader reader;
    memory_bytes bytes{data, size, 0};
    start_stream(&stream, memory_source(&bytes));
    if (open_blf_reader(&reader, &stream))
        check_reader(&reader, next_blf_record, size, reader.fault);
    close_blf_reader(&reader);
    // And the same bytes as a log the program reads.
    busmeter_fuzz::check_both_ways(data, size, {"1", "0.001"});
    return 0;
}
