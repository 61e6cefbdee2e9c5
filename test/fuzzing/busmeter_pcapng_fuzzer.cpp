// busmeter's pcapng reader on arbitrary bytes.

#include "pcapng_reader.h"

#include "busmeter_run_check.h"
#include "fuzz_target.h"
#include "record_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace busmeter;
    static byte_stream stream;
    static pcapng_reader reader;
    memory_bytes bytes{data, size, 0};
    start_stream(&stream, memory_source(&bytes));
    open_pcapng_reader(&reader, &stream, "fuzz.pcapng");
    check_reader(&reader, next_pcapng_record, size, reader.fault);
    // And the same bytes as a log the program reads.
    busmeter_fuzz::check_both_ways(data, size, {"1", "0.001"});
    return 0;
}
