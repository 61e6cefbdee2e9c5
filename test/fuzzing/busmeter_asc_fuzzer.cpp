// busmeter's reader of ASC logs on arbitrary bytes.

#include "asc_reader.h"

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
    static asc_reader reader;
    memory_bytes bytes{data, size, 0};
    start_stream(&stream, memory_source(&bytes));
    open_asc_reader(&reader, &stream);
    check_reader(&reader, next_asc_record, size, reader.fault);
    // And the same bytes as a log the program reads.
    busmeter_fuzz::check_both_ways(data, size, {"1", "0.001"});
    return 0;
}
