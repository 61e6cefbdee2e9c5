/*
 * kernel_helper: runs echoprobe inside the test machine and reports what it
 * did, one tagged line per observation, for the host to check.
 *
 *   kernel_helper [--for MS] [--sockets-at MS] [--run-at MS CMD] [--record]
 *                 [--intrude KIND@MS] [--bus IFACE] [--wire-from IFACE] [--fd]
 *                 [--error-frame ID:DATA@MS] [--signal NUMBER@MS] [--pause LEN@MS]
 *                 [--up-to-length] -- PROGRAM [ARGS...]
 *
 * PROGRAM runs with its standard output and standard error on two pipes, and
 * every line it writes is passed on with the milliseconds since its start:
 *
 *   O <ms> <text>          a line on standard output
 *   E <ms> <text>          a line on standard error
 *   o / e <ms> <text>      text left without a line end when the stream closed
 *   F <ms> <n>             the number of sockets PROGRAM holds (--sockets-at)
 *   A <ms> <status> <cmd>  a shell command run beside it, e.g. to take can0
 *                          down, and its exit status (--run-at)
 *   I <ms> <id>:<data>     an error frame written to the bus (--error-frame:
 *                          identifier word and 8 data bytes in hex, from the
 *                          third socket, which opens for it)
 *   S <ms> <number>        a signal sent to PROGRAM (--signal)
 *   W <ms> <len>           PROGRAM stopped for len ms and continued (--pause),
 *                          a late wake-up on demand
 *   P <text>               a report line PROGRAM is expected to print (--intrude)
 *   R <frames> <dropped> <bad> [<index> <got> <expected>]
 *                          frames seen on the bus by a third raw socket,
 *                          checked against PROGRAM's own sequence (--record);
 *                          the first bad one is shown as its bytes in hex
 *   K <flags> <brs>        with --fd: the flag bits (hex) that frames came
 *                          with beyond those drawn, set by the kernel (they
 *                          are left out of the comparison), and the number
 *                          of frames seen with the bit-rate switch set
 *   B <ms> <error text>    an error the third socket got from the kernel
 *   X <ms> exit <n> | X <ms> signal <n>
 *                          how PROGRAM ended; after --for MS (default 5000) it
 *                          gets SIGTERM
 *
 * The third socket binds to the interface IFACE (--bus; default can0). With
 * --fd it takes CAN FD frames and expects echoprobe -f's sequence.
 *
 * The expected frames are drawn as the program draws them (echoprobe_frames.h).
 * The record is compared whole, 16 bytes (72 with --fd), so reserved bytes
 * (zero) and data bytes from the length onwards (left over from earlier
 * frames) are checked too.
 *
 * --wire-from IFACE names PROGRAM's interface when the bus socket listens on
 * another controller of the same bus: a frame crosses the wire with only the
 * data bytes its length covers, and the receiver's record has zeros in the
 * others. The predicted reports (P) name IFACE.
 *
 * --up-to-length leaves the data bytes past each frame's length out of the
 * comparison. QEMU's CTU CAN FD model carries a frame's bytes up to the end
 * of its last 32-bit word across its bus, the sender's leftovers past the
 * length included, where a real bus carries the length's bytes alone; what
 * arrives there is the model's, not the kernel's or the program's.
 *
 * --intrude KIND@MS pauses PROGRAM at MS, waits for the bus to settle, and
 * sends from the third socket a frame that differs from the next one PROGRAM
 * will send: in its length code (KIND len), identifier word (id) or one data
 * byte (data). Paused, PROGRAM has either sent frame k and not yet read its
 * echo, or read it and not yet sent k + 1; either way the foreign frame is
 * queued before the echo of k + 1 and is compared with k + 1.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "echoprobe_frames.h"

#define MAX_ACTIONS 24

enum action_kind { SOCKETS, RUN, INTRUDE, ERROR_FRAME, SIGNAL, PAUSE };
struct action {
    long at_ms;
    enum action_kind kind;
    const char *arg;
    int done;
};

static struct action actions[MAX_ACTIONS];
static int n_actions;
static struct timespec started;
static pid_t child;

static const char *bus_name = "can0";
static const char *wire_from;  /* PROGRAM's interface, across the wire from the bus */
static int fd_frames;
static int up_to_length;

static void usage(void);
static long ms_arg(const char *text);

static void fail(const char *what)
{
    perror(what);
    exit(2);
}

static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - started.tv_sec) * 1000 + (t.tv_nsec - started.tv_nsec) / 1000000;
}

/* ---- The expected sequence ------------------------------------------------ */

/* The two records agree in their first 16 bytes; classic frames use those. */
union frame {
    struct can_frame classic;
    struct canfd_frame fd;
};

static union frame drawn;      /* like the program's record: never cleared */
static union frame lookahead;
static int have_lookahead;

static size_t frame_size(void)
{
    return fd_frames ? CANFD_MTU : CAN_MTU;
}

static const union frame *peek_expected(void)
{
    if (!have_lookahead) {
        if (fd_frames)
            echoprobe_draw_fd_frame(&drawn.fd);
        else
            echoprobe_draw_frame(&drawn.classic);
        lookahead = drawn;
        have_lookahead = 1;
    }
    return &lookahead;
}

static union frame take_expected(void)
{
    union frame f = *peek_expected();
    have_lookahead = 0;
    return f;
}

/* ---- The third socket ---------------------------------------------------- */

static int bus = -1;
static unsigned long long seen, dropped, bad;
static unsigned long long first_bad_index;
static union frame first_bad_got, first_bad_expected;
static uint32_t drop_counter;
static unsigned kernel_flags;
static unsigned long long switched;  /* frames seen with CANFD_BRS */

static void hex_frame(char *out, const union frame *f)
{
    const unsigned char *b = (const unsigned char *)f;
    for (size_t i = 0; i < frame_size(); ++i)
        out += sprintf(out, "%02x", b[i]);
}

static void open_bus(void)
{
    bus = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (bus < 0)
        fail("bus socket");
    int size = 16 << 20;
    int on = 1;
    if (setsockopt(bus, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
        (void)setsockopt(bus, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(bus, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) < 0)
        fail("SO_RXQ_OVFL");
    if (fd_frames && setsockopt(bus, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) < 0)
        fail("CAN_RAW_FD_FRAMES");
    struct sockaddr_can addr = {.can_family = AF_CAN,
                                .can_ifindex = (int)if_nametoindex(bus_name)};
    if (addr.can_ifindex == 0)
        fail(bus_name);
    if (bind(bus, (struct sockaddr *)&addr, sizeof addr) < 0)
        fail("bus bind");
    fcntl(bus, F_SETFL, O_NONBLOCK);
}

/* Frames the socket had to drop, as the count in msg tells: skips as many
 * expected ones. */
static void skip_dropped(struct msghdr *msg)
{
    for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            uint32_t total;
            memcpy(&total, CMSG_DATA(c), sizeof total);
            for (; drop_counter != total; ++drop_counter, ++dropped)
                (void)take_expected();
        }
    }
}

/* Reads what the bus has queued and checks it frame by frame. */
static void drain_bus(void)
{
    for (;;) {
        union frame f;
        char control[CMSG_SPACE(sizeof(uint32_t))];
        struct iovec iov = {.iov_base = &f, .iov_len = frame_size()};
        struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1,
                             .msg_control = control, .msg_controllen = sizeof control};
        ssize_t n = recvmsg(bus, &msg, 0);
        if (n < 0) {
            /* A pending socket error (can0 went down, say) is reported once. */
            if (errno != EAGAIN && errno != EINTR)
                printf("B %ld %s\n", now_ms(), strerror(errno));
            return;
        }
        skip_dropped(&msg);
        union frame expected = take_expected();
        const size_t room = fd_frames ? CANFD_MAX_DLEN : CAN_MAX_DLEN;
        if (wire_from)
            memset(expected.fd.data + expected.fd.len, 0, room - expected.fd.len);
        if (up_to_length && n == (ssize_t)frame_size())
            memset(f.fd.data + expected.fd.len, 0, room - expected.fd.len);
        if (fd_frames && n == (ssize_t)CANFD_MTU) {
            const unsigned added = f.fd.flags & ~expected.fd.flags & 0xFFu;
            kernel_flags |= added;
            f.fd.flags = (__u8)(f.fd.flags & ~added);
            switched += (f.fd.flags & CANFD_BRS) != 0;
        }
        if (n != (ssize_t)frame_size() || memcmp(&f, &expected, frame_size()) != 0) {
            if (bad++ == 0) {
                first_bad_index = seen + dropped;
                first_bad_got = f;
                first_bad_expected = expected;
            }
        }
        ++seen;
    }
}

static void report_bus(void)
{
    if (fd_frames)
        printf("K %02x %llu\n", kernel_flags, switched);
    if (bad) {
        char got[2 * CANFD_MTU + 1];
        char want[2 * CANFD_MTU + 1];
        hex_frame(got, &first_bad_got);
        hex_frame(want, &first_bad_expected);
        printf("R %llu %llu %llu %llu %s %s\n", seen, dropped, bad, first_bad_index, got, want);
    } else {
        printf("R %llu %llu 0\n", seen, dropped);
    }
}

/* ---- The program's streams ------------------------------------------------ */

struct stream {
    int fd;
    char tag;
    char line[4096];
    size_t used;
};

static void emit(struct stream *s, char tag, size_t len)
{
    printf("%c %ld %.*s\n", tag, now_ms(), (int)len, s->line);
}

/* Returns 0 once the stream is closed. */
static int pump_stream(struct stream *s)
{
    if (s->fd < 0)
        return 0;
    ssize_t n = read(s->fd, s->line + s->used, sizeof s->line - s->used);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0) {
        if (s->used)
            emit(s, (char)(s->tag + ('a' - 'A')), s->used);
        close(s->fd);
        s->fd = -1;
        return 0;
    }
    s->used += (size_t)n;
    char *nl;
    while ((nl = memchr(s->line, '\n', s->used)) != NULL) {
        size_t len = (size_t)(nl - s->line);
        emit(s, s->tag, len);
        memmove(s->line, nl + 1, s->used - len - 1);
        s->used -= len + 1;
    }
    if (s->used == sizeof s->line) {
        emit(s, s->tag, s->used);
        s->used = 0;
    }
    return 1;
}

static struct stream out = {.fd = -1, .tag = 'O'}, err = {.fd = -1, .tag = 'E'};

/* Waits up to ms for input on the program's streams and the bus. */
static void pump(long ms)
{
    struct pollfd p[3] = {{.fd = out.fd, .events = POLLIN},
                          {.fd = err.fd, .events = POLLIN},
                          {.fd = bus, .events = POLLIN}};
    if (poll(p, 3, (int)(ms < 0 ? 0 : ms)) <= 0)
        return;
    if (p[0].revents)
        pump_stream(&out);
    if (p[1].revents)
        pump_stream(&err);
    if (p[2].revents)
        drain_bus();
}

static void pump_for(long ms)
{
    long until = now_ms() + ms;
    for (long left = ms; left > 0; left = until - now_ms())
        pump(left);
}

/* ---- Actions --------------------------------------------------------------- */

static void count_sockets(void)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", (int)child); /* NOLINT(cert-err33-c): a pid fits */
    DIR *d = opendir(path);
    int n = 0;
    if (d) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            char target[256];
            ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
            if (len > 0) {
                target[len] = 0;
                n += strncmp(target, "socket:", 7) == 0;
            }
        }
        closedir(d);
    }
    printf("F %ld %d\n", now_ms(), d ? n : -1);
}

static void run_command(const char *cmd)
{
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd, (char *)NULL);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    printf("A %ld %d %s\n", now_ms(), WIFEXITED(status) ? WEXITSTATUS(status) : 128, cmd);
}

/* The compact text of a frame, written out independently: classic, or the
 * FD form with its flags digit. */
static void compact(char *out_text, const union frame *frame)
{
    const struct canfd_frame *f = &frame->fd;
    int n = f->can_id & CAN_EFF_FLAG ? sprintf(out_text, "%08X#", f->can_id & CAN_EFF_MASK)
                                     : sprintf(out_text, "%03X#", f->can_id & CAN_SFF_MASK);
    if (fd_frames)
        n += sprintf(out_text + n, "#%X", f->flags & 0xF);
    else if (f->can_id & CAN_RTR_FLAG) {
        out_text[n++] = 'R';
        if (f->len >= 1 && f->len <= 8)
            out_text[n++] = (char)('0' + f->len);
        out_text[n] = 0;
        return;
    }
    for (int i = 0; i < f->len; ++i)
        n += sprintf(out_text + n, "%02X", f->data[i]);
}

/* Lets the loopback deliver what the program sent before it stopped: pumps
 * until the bus has been quiet for 200 ms. */
static void settle_bus(void)
{
    for (long quiet = now_ms(); now_ms() - quiet < 200;) {
        unsigned long long before = seen;
        pump(50);
        if (seen != before)
            quiet = now_ms();
    }
}

/* Another valid length than len: classic 0 to 8, FD 0 to 8 or 12 to 64. */
static __u8 other_length(__u8 len)
{
    if (fd_frames)
        return len == 64 ? 48 : 64;
    return (__u8)(len == 8 ? 7 : len + 1);
}

static int intrude(const char *kind)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        /* WNOWAIT: should the program have ended, its status stays to be reaped. */
        siginfo_t info;
        if (kill(child, SIGSTOP) < 0 ||
            waitid(P_PID, (id_t)child, &info, WSTOPPED | WEXITED | WNOWAIT) < 0 ||
            info.si_code != CLD_STOPPED)
            return -1;
        settle_bus();
        const union frame next = *peek_expected();
        union frame foreign = next;
        const __u8 len = next.fd.len;
        const char *iface = wire_from ? wire_from : bus_name;
        if (strcmp(kind, "len") == 0) {
            foreign.fd.len = other_length(len);
            /* QEMU's SJA1000 loses its place in the receive buffer on a
             * remote request with a length code above 0: send data instead. */
            if (wire_from)
                foreign.fd.can_id &= ~(canid_t)CAN_RTR_FLAG;
            printf("P %s: data len mismatch: %d %d\n", iface, len, foreign.fd.len);
        } else if (strcmp(kind, "id") == 0) {
            foreign.fd.can_id ^= 1;
            printf("P %s: id error: %x %x\n", iface, next.fd.can_id, foreign.fd.can_id);
        } else if (len > 0) {
            char tx[2 * CANFD_MAX_DLEN + 16];
            char rx[2 * CANFD_MAX_DLEN + 16];
            foreign.fd.data[len - 1] ^= 0xFF;
            compact(tx, &next);
            compact(rx, &foreign);
            printf("P %s: data error\nP TX: %s\nP RX: %s\n", iface, tx, rx);
        } else {
            /* A remote request has no data to differ in: try the next frame. */
            kill(child, SIGCONT);
            pump_for(20);
            continue;
        }
        if (write(bus, &foreign, frame_size()) != (ssize_t)frame_size())
            fail("foreign frame");
        kill(child, SIGCONT);
        return 0;
    }
    return -1;
}

/* Writes the error frame ID:DATA (hex identifier word, 16 hex digits of
 * data) from the bus socket, as a user-space sender may on a vcan. */
static void send_error_frame(const char *frame_text)
{
    struct can_frame f;
    memset(&f, 0, sizeof f);
    char *end;
    errno = 0;
    const unsigned long id = strtoul(frame_text, &end, 16);
    if (errno != 0 || end == frame_text || *end != ':' ||
        strlen(end + 1) != (size_t)2 * CAN_MAX_DLEN)
        usage();
    f.can_id = (canid_t)id;
    f.can_dlc = CAN_ERR_DLC;
    for (size_t i = 0; i < CAN_MAX_DLEN; ++i) {
        const char byte[3] = {end[1 + 2 * i], end[2 + 2 * i], 0};
        char *byte_end;
        const unsigned long value = strtoul(byte, &byte_end, 16);
        if (*byte_end != 0)
            usage();
        f.data[i] = (__u8)value;
    }
    if (write(bus, &f, sizeof f) != (ssize_t)sizeof f)
        fail("error frame");
    printf("I %ld %s\n", now_ms(), frame_text);
}

/* Stops PROGRAM for len ms, then lets it go on: its loop wakes late. */
static void pause_program(const char *len_text)
{
    const long len = ms_arg(len_text);
    if (kill(child, SIGSTOP) < 0)
        return;
    const long until = now_ms() + len;
    for (long left = len; left > 0; left = until - now_ms())
        pump(left);
    kill(child, SIGCONT);
    printf("W %ld %ld\n", now_ms(), len);
}

/* ---- Main ----------------------------------------------------------------- */

static void usage(void)
{
    fprintf(stderr, "usage: kernel_helper [--for MS] [--sockets-at MS] [--run-at MS CMD] "
                    "[--record] [--intrude len|id|data@MS] [--bus IFACE] "
                    "[--wire-from IFACE] [--fd] [--up-to-length] [--error-frame ID:DATA@MS] "
                    "[--signal N@MS] [--pause LEN@MS] -- PROGRAM [ARGS...]\n");
    exit(2);
}

static void add_action(long at_ms, enum action_kind kind, const char *arg)
{
    if (n_actions == MAX_ACTIONS)
        usage();
    actions[n_actions++] = (struct action){.at_ms = at_ms, .kind = kind, .arg = arg};
}

/* Milliseconds on the command line: a decimal number, or a usage error. */
static long ms_arg(const char *text)
{
    char *end;
    errno = 0;
    const long ms = strtol(text, &end, 10);
    if (end == text || *end != 0 || errno != 0)
        usage();
    return ms;
}

/* The options that take ARG@MS: the kind of their action, or -1. */
static int timed_option(const char *option)
{
    static const struct {
        const char *option;
        enum action_kind kind;
    } timed[] = {{"--intrude", INTRUDE}, {"--error-frame", ERROR_FRAME},
                 {"--signal", SIGNAL}, {"--pause", PAUSE}};
    for (size_t k = 0; k < sizeof timed / sizeof timed[0]; ++k)
        if (strcmp(option, timed[k].option) == 0)
            return (int)timed[k].kind;
    return -1;
}

/* ARG@MS: the action with its argument, at MS. */
static void add_timed_action(char *action_text, enum action_kind kind)
{
    char *at = strchr(action_text, '@');
    if (!at)
        usage();
    *at = 0;
    add_action(ms_arg(at + 1), kind, action_text);
}

static long run_for = 5000;
static int record;

/* Reads the options before "--"; returns the index of "--", after which
 * PROGRAM and its arguments must follow. */
static int parse_options(int argc, char **argv)
{
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--for") == 0 && i + 1 < argc) {
            run_for = ms_arg(argv[++i]);
        } else if (strcmp(argv[i], "--sockets-at") == 0 && i + 1 < argc) {
            add_action(ms_arg(argv[++i]), SOCKETS, NULL);
        } else if (strcmp(argv[i], "--run-at") == 0 && i + 2 < argc) {
            add_action(ms_arg(argv[i + 1]), RUN, argv[i + 2]);
            i += 2;
        } else if (strcmp(argv[i], "--record") == 0) {
            record = 1;
        } else if (strcmp(argv[i], "--bus") == 0 && i + 1 < argc) {
            bus_name = argv[++i];
        } else if (strcmp(argv[i], "--wire-from") == 0 && i + 1 < argc) {
            wire_from = argv[++i];
        } else if (strcmp(argv[i], "--fd") == 0) {
            fd_frames = 1;
        } else if (strcmp(argv[i], "--up-to-length") == 0) {
            up_to_length = 1;
        } else if (timed_option(argv[i]) >= 0 && i + 1 < argc) {
            const enum action_kind kind = (enum action_kind)timed_option(argv[i]);
            add_timed_action(argv[++i], kind);
            record = record || kind == INTRUDE || kind == ERROR_FRAME;
        } else {
            usage();
        }
    }
    if (i + 1 >= argc)
        usage();
    return i;
}

/* Runs the actions whose time, t ms, has come. */
static void run_due_actions(long t)
{
    for (int a = 0; a < n_actions; ++a) {
        struct action *act = &actions[a];
        if (act->done || act->at_ms > t)
            continue;
        act->done = 1;
        if (act->kind == SOCKETS)
            count_sockets();
        else if (act->kind == RUN)
            run_command(act->arg);
        else if (act->kind == ERROR_FRAME)
            send_error_frame(act->arg);
        else if (act->kind == SIGNAL) {
            kill(child, (int)ms_arg(act->arg));
            printf("S %ld %s\n", now_ms(), act->arg);
        } else if (act->kind == PAUSE)
            pause_program(act->arg);
        else if (intrude(act->arg) < 0)
            printf("P (could not intrude)\n");
    }
}

/* Starts the clock and PROGRAM (program[0]), its standard output and error
 * on the pipes of `out` and `err`. */
static void start_program(char **program)
{
    int o[2];
    int e[2];
    if (pipe2(o, O_CLOEXEC) < 0 || pipe2(e, O_CLOEXEC) < 0)
        fail("pipe");
    clock_gettime(CLOCK_MONOTONIC, &started);
    child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        dup2(o[1], STDOUT_FILENO);
        dup2(e[1], STDERR_FILENO);
        if (bus >= 0)
            close(bus);
        execv(program[0], program);
        perror(program[0]);
        _exit(127);
    }
    close(o[1]);
    close(e[1]);
    out.fd = o[0];
    err.fd = e[0];
    fcntl(out.fd, F_SETFL, O_NONBLOCK);
    fcntl(err.fd, F_SETFL, O_NONBLOCK);
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0); /* NOLINT(cert-err33-c): fails only for a bad mode */
    const int i = parse_options(argc, argv);
    if (record)
        open_bus();
    start_program(argv + i + 1);

    int terminated = 0;
    while (out.fd >= 0 || err.fd >= 0) {
        long t = now_ms();
        long next = terminated ? t + 3000 : run_for;
        for (int a = 0; a < n_actions; ++a)
            if (!actions[a].done && actions[a].at_ms < next)
                next = actions[a].at_ms;
        pump(next - t);
        t = now_ms();
        run_due_actions(t);
        if (t >= run_for && terminated < 2 && t >= run_for + 3000L * terminated) {
            /* Streams that stay open after SIGTERM get SIGKILL 3 s later. */
            kill(child, terminated ? SIGKILL : SIGTERM);
            ++terminated;
        }
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        ;
    long ended = now_ms();
    if (bus >= 0) {
        pump_for(200);
        report_bus();
    }
    if (WIFEXITED(status))
        printf("X %ld exit %d\n", ended, WEXITSTATUS(status));
    else
        printf("X %ld signal %d\n", ended, WTERMSIG(status));
    return 0;
}
