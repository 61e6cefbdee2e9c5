/*
 * Stand-ins for libpcap's D-Bus capture module in a static link.
 *
 * libpcap's table of capture sources names every module it was built with,
 * so linking its archive for pcap_fopen_offline brings pcap-dbus.o, which
 * needs libdbus and, through it, libsystemd, of which Debian ships no
 * archive. busmeter only reads capture files and never opens a capture
 * source, so the module's two entry points are defined here, saying that no
 * device is theirs: the linker then takes no pcap-dbus.o from the archive.
 * The signatures are libpcap 1.10's (pcap-dbus.h), its list type opaque.
 */
#include <pcap/pcap.h>

pcap_t *dbus_create(const char *device, char *ebuf, int *is_ours);
int dbus_findalldevs(void *devlistp, char *err_str);

/* NOLINTNEXTLINE(readability-non-const-parameter): libpcap's own signature */
pcap_t *dbus_create(const char *device, char *ebuf, int *is_ours)
{
    (void)device;
    (void)ebuf;
    *is_ours = 0;
    return NULL;
}

/* NOLINTNEXTLINE(readability-non-const-parameter): libpcap's own signature */
int dbus_findalldevs(void *devlistp, char *err_str)
{
    (void)devlistp;
    (void)err_str;
    return 0;
}
