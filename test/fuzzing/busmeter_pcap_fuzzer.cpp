// busmeter's pcap reader (libpcap under it) on arbitrary bytes.

#include "pcap_reader.h"

#include "busmeter_run_check.h"
#include "fuzz_target.h"
#include "record_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace busmeter;
    static byte_stream stream;
    static pcap_reader reader;
    memory_bytes bytes{data, size, 0};
    start_stream(&stream, memory_source(&bytes));
    if (open_pcap_reader(&reader, &stream, "fuzz.pcap")) {
        check_reader(&reader, next_pcap_record, size, reader.fault);
        close_pcap_reader(&reader);
    }
    // And the same bytes as a log the program reads.
    busmeter_fuzz::check_both_ways(data, size, {"1", "0.001"});
    return 0;
}
