// canlink_show IFACE...: the CAN link reader's record of each interface, one
// line each, for the transcript checks in the test machine:
//   IFACE ok kind=K controller=0|1 up=0|1 running=0|1 [state=S] bitrate=N
//         sample-point=N data-bitrate=N clock=N ctrlmode=HEX [txerr=N rxerr=N]
//         [bus-error=N error-warning=N error-passive=N bus-off=N
//          arbitration-lost=N restarts=N] [tx-dropped=N tx-errors=N]
//   IFACE failed REASON
// (the bracketed parts only when the record has them).

#include "can_link.h"

#include <cstdio>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        can_link_info info{};
        const can_link_result result = read_can_link(argv[i], &info);
        if (!result.ok) {
            printf("%s failed %s\n", argv[i], result.reason);
            continue;
        }
        printf("%s ok kind=%s controller=%d up=%d running=%d", argv[i], info.kind,
               info.is_controller, info.up, info.running);
        if (info.have_state)
            printf(" state=%s", can_state_name(info.state));
        printf(" bitrate=%u sample-point=%u data-bitrate=%u clock=%u ctrlmode=%#x", info.bitrate,
               info.sample_point, info.data_bitrate, info.clock, info.ctrlmode);
        if (info.have_error_counters)
            printf(" txerr=%u rxerr=%u", info.tx_errors_counter, info.rx_errors_counter);
        if (info.have_device_stats) {
            const can_device_stats &d = info.device_stats;
            printf(" bus-error=%u error-warning=%u error-passive=%u bus-off=%u"
                   " arbitration-lost=%u restarts=%u",
                   d.bus_error, d.error_warning, d.error_passive, d.bus_off, d.arbitration_lost,
                   d.restarts);
        }
        if (info.have_link_stats)
            printf(" tx-dropped=%llu tx-errors=%llu",
                   static_cast<unsigned long long>(info.tx_dropped),
                   static_cast<unsigned long long>(info.tx_errors));
        printf("\n");
    }
    return 0;
}
