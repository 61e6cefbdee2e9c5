/*
 * can_link: sets up a CAN controller's link over rtnetlink in the test
 * machine, where busybox's ip cannot set a bit rate or a control mode.
 *
 *   can_link IFACE STEP...
 *
 * The steps run in the order given, one request each; the first that fails
 * ends the program with "can_link: IFACE STEP: <error text>" on standard error
 * and status 1 (2 for a usage error). Steps:
 *
 *   bitrate BPS              the nominal bit rate; the kernel computes the
 *                            bit timing for the controller's clock
 *   listen-only on|off       CAN_CTRLMODE_LISTENONLY
 *   loopback on|off          CAN_CTRLMODE_LOOPBACK
 *   up, down                 the administrative state of the link
 *   show                     one line on standard output:
 *       IFACE up=0|1 running=0|1 state=STATE ctrlmode=MODES supported=MODES
 *             bitrate=BPS sample-point=TENTHS clock=HZ txerr=N rxerr=N
 *             tx=N rx=N tx-dropped=N rx-dropped=N tx-errors=N rx-errors=N
 *             bus-error=N error-warning=N error-passive=N bus-off=N
 *             arbitration-lost=N restarts=N
 *     (what the driver does not report is left out; MODES is a list such as
 *     "listen-only,loopback", or "none")
 *
 * The kernel refuses to bring a CAN link up before it has a bit rate, and to
 * change the bit rate or a control mode while the link is up.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* ---- Requests -------------------------------------------------------------- */

struct request {
    struct nlmsghdr header;
    struct ifinfomsg link;
    char attributes[512];
};

static const char *iface;
static const char *step_text = "";  /* the step being run, for the error line */
static int rtnl = -1;
static uint32_t sequence;

static void usage(void)
{
    fprintf(stderr, "usage: can_link IFACE [bitrate BPS | listen-only on|off | loopback on|off "
                    "| up | down | show]...\n");
    exit(2);
}

static void failed(int error, const char *detail)
{
    fprintf(stderr, "can_link: %s%s%s: %s", iface, *step_text ? " " : "", step_text,
            strerror(error));
    if (detail && *detail)
        fprintf(stderr, " (%s)", detail);
    fprintf(stderr, "\n");
    exit(1);
}

static struct rtattr *tail_of(struct request *r)
{
    /* The request is aligned and its length kept at the netlink alignment. */
    return (struct rtattr *)(void *)((char *)r + NLMSG_ALIGN(r->header.nlmsg_len));
}

static struct rtattr *add_attribute(struct request *r, unsigned short type, const void *data,
                                    size_t len)
{
    const size_t space = RTA_SPACE(len);
    if (NLMSG_ALIGN(r->header.nlmsg_len) + space > sizeof *r)
        failed(ENOBUFS, "request too large");
    struct rtattr *a = tail_of(r);
    a->rta_type = type;
    a->rta_len = (unsigned short)RTA_LENGTH(len);
    if (len)
        memcpy(RTA_DATA(a), data, len);
    r->header.nlmsg_len = (uint32_t)(NLMSG_ALIGN(r->header.nlmsg_len) + space);
    return a;
}

/* A nest's length covers what was added to the request after it. */
static void end_nest(struct request *r, struct rtattr *nest)
{
    nest->rta_len = (unsigned short)((char *)tail_of(r) - (char *)nest);
}

static void start_request(struct request *r, unsigned short type, unsigned short flags,
                          int ifindex)
{
    memset(r, 0, sizeof *r);
    r->header.nlmsg_len = NLMSG_LENGTH(sizeof r->link);
    r->header.nlmsg_type = type;
    r->header.nlmsg_flags = (unsigned short)(NLM_F_REQUEST | flags);
    r->header.nlmsg_seq = ++sequence;
    r->link.ifi_family = AF_UNSPEC;
    r->link.ifi_index = ifindex;
}

/* Steps through a run of attributes: the whole one at *pos, or NULL at the
 * end of the run. (The kernel's RTA_NEXT mixes signed and unsigned.) */
static const struct rtattr *next_attribute(const char *run, size_t len, size_t *pos)
{
    if (*pos >= len || len - *pos < sizeof(struct rtattr))
        return NULL;
    /* run is aligned and *pos advances by aligned lengths. */
    const struct rtattr *a = (const struct rtattr *)(const void *)(run + *pos);
    if (a->rta_len < sizeof *a || a->rta_len > len - *pos)
        return NULL;
    *pos += RTA_ALIGN(a->rta_len);
    return a;
}

/* The same for the messages of a reply. */
static const struct nlmsghdr *next_message(const char *run, size_t len, size_t *pos)
{
    if (*pos >= len || len - *pos < sizeof(struct nlmsghdr))
        return NULL;
    /* Aligned as in next_attribute. */
    const struct nlmsghdr *h = (const struct nlmsghdr *)(const void *)(run + *pos);
    if (h->nlmsg_len < sizeof *h || h->nlmsg_len > len - *pos)
        return NULL;
    *pos += NLMSG_ALIGN(h->nlmsg_len);
    return h;
}

/* The extended acknowledgement's message, if the kernel gave one. */
static const char *ack_message(const struct nlmsghdr *h)
{
    if (!(h->nlmsg_flags & NLM_F_ACK_TLVS))
        return NULL;
    const struct nlmsgerr *e = NLMSG_DATA(h);
    size_t offset = sizeof *e;
    if (!(h->nlmsg_flags & NLM_F_CAPPED)) {
        /* The request itself comes back between the two. */
        if (e->msg.nlmsg_len < NLMSG_HDRLEN)
            return NULL;
        offset = NLMSG_ALIGN(offset + e->msg.nlmsg_len - NLMSG_HDRLEN);
    }
    const size_t total = h->nlmsg_len - NLMSG_HDRLEN;
    if (offset >= total)
        return NULL;
    const char *run = (const char *)e;
    size_t pos = offset;
    for (const struct rtattr *a; (a = next_attribute(run, total, &pos)) != NULL;)
        if (a->rta_type == NLMSGERR_ATTR_MSG && RTA_PAYLOAD(a) > 0 &&
            memchr(RTA_DATA(a), 0, RTA_PAYLOAD(a)))
            return RTA_DATA(a);
    return NULL;
}

/* Aligned as the messages in it, which next_message steps through. */
static _Alignas(struct nlmsghdr) char reply[16384];

/* Sends the request; returns the reply to it (NLMSG_ERROR with error 0 for
 * an acknowledgement, or the answer to a query). Errors end the program. */
static const struct nlmsghdr *transact(struct request *r)
{
    if (send(rtnl, r, r->header.nlmsg_len, 0) < 0)
        failed(errno, "send");
    for (;;) {
        const ssize_t got = recv(rtnl, reply, sizeof reply, MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed(errno, "recv");
        }
        if ((size_t)got > sizeof reply)
            failed(EMSGSIZE, "reply too large");
        size_t pos = 0;
        for (const struct nlmsghdr *h; (h = next_message(reply, (size_t)got, &pos)) != NULL;) {
            if (h->nlmsg_seq != r->header.nlmsg_seq)
                continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const struct nlmsgerr *e = NLMSG_DATA(h);
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e))
                    failed(EBADMSG, "short error message");
                if (e->error != 0)
                    failed(-e->error, ack_message(h));
            }
            return h;
        }
    }
}

/* ---- Steps ----------------------------------------------------------------- */

static void set_up_down(int ifindex, int up)
{
    struct request r;
    start_request(&r, RTM_NEWLINK, NLM_F_ACK, ifindex);
    r.link.ifi_change = IFF_UP;
    r.link.ifi_flags = up ? IFF_UP : 0;
    transact(&r);
}

/* One attribute of the "can" kind's link data. */
static void set_can_attribute(int ifindex, unsigned short type, const void *data, size_t len)
{
    struct request r;
    start_request(&r, RTM_NEWLINK, NLM_F_ACK, ifindex);
    struct rtattr *info = add_attribute(&r, IFLA_LINKINFO, NULL, 0);
    add_attribute(&r, IFLA_INFO_KIND, "can", 3);
    struct rtattr *data_nest = add_attribute(&r, IFLA_INFO_DATA, NULL, 0);
    add_attribute(&r, type, data, len);
    end_nest(&r, data_nest);
    end_nest(&r, info);
    transact(&r);
}

static const struct {
    uint32_t flag;
    const char *name;
} MODES[] = {
    {CAN_CTRLMODE_LOOPBACK, "loopback"},       {CAN_CTRLMODE_LISTENONLY, "listen-only"},
    {CAN_CTRLMODE_3_SAMPLES, "triple-sampling"}, {CAN_CTRLMODE_ONE_SHOT, "one-shot"},
    {CAN_CTRLMODE_BERR_REPORTING, "berr-reporting"}, {CAN_CTRLMODE_FD, "fd"},
    {CAN_CTRLMODE_PRESUME_ACK, "presume-ack"}, {CAN_CTRLMODE_FD_NON_ISO, "fd-non-iso"},
    {CAN_CTRLMODE_CC_LEN8_DLC, "cc-len8-dlc"}, {CAN_CTRLMODE_TDC_AUTO, "tdc-auto"},
    {CAN_CTRLMODE_TDC_MANUAL, "tdc-manual"},
};

static void print_modes(const char *key, uint32_t modes)
{
    printf(" %s=", key);
    if (modes == 0) {
        printf("none");
        return;
    }
    const char *sep = "";
    for (size_t i = 0; i < sizeof MODES / sizeof MODES[0]; ++i) {
        if (modes & MODES[i].flag) {
            printf("%s%s", sep, MODES[i].name);
            modes &= ~MODES[i].flag;
            sep = ",";
        }
    }
    if (modes)
        printf("%s%#x", sep, modes);
}

static const char *const STATES[] = {"ERROR-ACTIVE", "ERROR-WARNING", "ERROR-PASSIVE",
                                     "BUS-OFF",      "STOPPED",       "SLEEPING"};

/* Attributes of a nest, indexed by type; those beyond max are ignored. */
static void index_attributes(const struct rtattr **table, unsigned max, const void *run,
                             size_t len)
{
    for (unsigned type = 0; type <= max; ++type)
        table[type] = NULL;
    size_t pos = 0;
    for (const struct rtattr *a; (a = next_attribute(run, len, &pos)) != NULL;)
        if (a->rta_type <= max)
            table[a->rta_type] = a;
}

/* The same for the attributes nested in one; none if it is missing. */
static void index_nest(const struct rtattr **table, unsigned max, const struct rtattr *nest)
{
    index_attributes(table, max, nest ? RTA_DATA(nest) : NULL, nest ? RTA_PAYLOAD(nest) : 0);
}

/* The attribute's payload, if it is at least as large as the record. */
static const void *payload(const struct rtattr *a, size_t size)
{
    return a && RTA_PAYLOAD(a) >= size ? RTA_DATA(a) : NULL;
}

static void show(int ifindex)
{
    struct request r;
    start_request(&r, RTM_GETLINK, 0, ifindex);
    const struct nlmsghdr *h = transact(&r);
    if (h->nlmsg_type != RTM_NEWLINK)
        failed(EBADMSG, "no link in the reply");
    const struct ifinfomsg *link = NLMSG_DATA(h);
    const struct rtattr *top[IFLA_MAX + 1];
    const struct rtattr *info[IFLA_INFO_MAX + 1];
    const struct rtattr *can[IFLA_CAN_MAX + 1];
    index_attributes(top, IFLA_MAX, IFLA_RTA(link), IFLA_PAYLOAD(h));
    index_nest(info, IFLA_INFO_MAX, top[IFLA_LINKINFO]);
    index_nest(can, IFLA_CAN_MAX, info[IFLA_INFO_DATA]);

    printf("%s up=%d running=%d", iface, !!(link->ifi_flags & IFF_UP),
           !!(link->ifi_flags & IFF_RUNNING));
    const uint32_t *state = payload(can[IFLA_CAN_STATE], sizeof *state);
    if (state)
        printf(" state=%s", *state < sizeof STATES / sizeof STATES[0] ? STATES[*state] : "?");
    const struct can_ctrlmode *mode = payload(can[IFLA_CAN_CTRLMODE], sizeof *mode);
    if (mode)
        print_modes("ctrlmode", mode->flags);
    const struct rtattr *ext[IFLA_CAN_CTRLMODE_MAX + 1];
    index_nest(ext, IFLA_CAN_CTRLMODE_MAX, can[IFLA_CAN_CTRLMODE_EXT]);
    const uint32_t *supported = payload(ext[IFLA_CAN_CTRLMODE_SUPPORTED], sizeof *supported);
    if (supported)
        print_modes("supported", *supported);
    const struct can_bittiming *timing = payload(can[IFLA_CAN_BITTIMING], sizeof *timing);
    if (timing)
        printf(" bitrate=%u sample-point=%u", timing->bitrate, timing->sample_point);
    const struct can_clock *clock = payload(can[IFLA_CAN_CLOCK], sizeof *clock);
    if (clock)
        printf(" clock=%u", clock->freq);
    const struct can_berr_counter *berr = payload(can[IFLA_CAN_BERR_COUNTER], sizeof *berr);
    if (berr)
        printf(" txerr=%u rxerr=%u", berr->txerr, berr->rxerr);
    const struct rtnl_link_stats64 *stats = payload(top[IFLA_STATS64], sizeof *stats);
    if (stats)
        printf(" tx=%llu rx=%llu tx-dropped=%llu rx-dropped=%llu tx-errors=%llu rx-errors=%llu",
               (unsigned long long)stats->tx_packets, (unsigned long long)stats->rx_packets,
               (unsigned long long)stats->tx_dropped, (unsigned long long)stats->rx_dropped,
               (unsigned long long)stats->tx_errors, (unsigned long long)stats->rx_errors);
    const struct can_device_stats *dev = payload(info[IFLA_INFO_XSTATS], sizeof *dev);
    if (dev)
        printf(" bus-error=%u error-warning=%u error-passive=%u bus-off=%u"
               " arbitration-lost=%u restarts=%u",
               dev->bus_error, dev->error_warning, dev->error_passive, dev->bus_off,
               dev->arbitration_lost, dev->restarts);
    printf("\n");
}

static int on_off(const char *word)
{
    if (word && strcmp(word, "on") == 0)
        return 1;
    if (word && strcmp(word, "off") == 0)
        return 0;
    usage();
    return 0;
}

static void set_mode(int ifindex, uint32_t flag, int on)
{
    const struct can_ctrlmode mode = {.mask = flag, .flags = on ? flag : 0};
    set_can_attribute(ifindex, IFLA_CAN_CTRLMODE, &mode, sizeof mode);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        usage();
    iface = argv[1];
    const int ifindex = (int)if_nametoindex(iface);
    if (ifindex == 0)
        failed(errno, NULL);

    rtnl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (rtnl < 0)
        failed(errno, "socket");
    const int on = 1;
    (void)setsockopt(rtnl, SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);

    static char text[64];
    for (int i = 2; i < argc; ++i) {
        const char *step = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        /* Only the error line shows it: cut short, it still tells. */
        (void)snprintf(text, sizeof text, "%s%s%s", step, value ? " " : "", value ? value : "");
        step_text = text;
        if (strcmp(step, "up") == 0 || strcmp(step, "down") == 0) {
            step_text = step;
            set_up_down(ifindex, strcmp(step, "up") == 0);
        } else if (strcmp(step, "show") == 0) {
            step_text = step;
            show(ifindex);
        } else if (strcmp(step, "bitrate") == 0 && value) {
            char *end;
            errno = 0;
            const unsigned long bps = strtoul(value, &end, 10);
            if (value[0] < '0' || value[0] > '9' || errno || *end || bps == 0 ||
                bps > UINT32_MAX)
                usage();
            const struct can_bittiming timing = {.bitrate = (uint32_t)bps};
            set_can_attribute(ifindex, IFLA_CAN_BITTIMING, &timing, sizeof timing);
            ++i;
        } else if (strcmp(step, "listen-only") == 0) {
            set_mode(ifindex, CAN_CTRLMODE_LISTENONLY, on_off(value));
            ++i;
        } else if (strcmp(step, "loopback") == 0) {
            set_mode(ifindex, CAN_CTRLMODE_LOOPBACK, on_off(value));
            ++i;
        } else {
            usage();
        }
    }
    close(rtnl);
    return 0;
}
