// echoprobe on the host, which has no SocketCAN: the program's own source with
// main renamed. The callbacks run on a slot whose two sockets are a datagram
// socket pair that echoes every frame written to it; the set-up and main run
// against a stand-in for the kernel's raw CAN sockets, and the controller line
// against a stand-in for the CAN link reader (below). What needs the kernel is
// in test/kernel/.

#include "can_link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

// ---- A stand-in for the kernel's raw CAN sockets ---------------------------
// These definitions take the place of the C library's in this program.
// socket(PF_CAN, ...) hands out ends of sequenced-packet socket pairs: with
// an echo, the send and the receive socket are the two ends of one pair;
// without, each is one end of a pair of its own whose other end the stand-in
// keeps. A third socket (the error-frame socket of -e) is always one end of a
// pair of its own; the test writes error frames into the other end. ioctl, setsockopt and bind answer for those sockets as the kernel
// does for a CAN interface of the given name and MTU, or fail at a chosen
// step of a chosen socket. A socket bound to the second interface (the peer
// of -p, one end of a pair of its own) gets a copy of every frame the send
// socket writes, from the bus, when the two interfaces share a bus. recvmsg
// gives the flags the kernel gives (see "Where a frame came from"). Every
// other call goes to the system.

namespace {

struct FakeCan {
    bool enabled = false;
    const char *interface = "fake0";
    int ifindex = 7;
    const char *peer_interface = "fake1";  // a second CAN interface
    int peer_ifindex = 8;
    bool peer_on_bus = true;  // on the bus of the first: it receives what the first sends
    int mtu = static_cast<int>(CANFD_MTU);
    bool echo = true;
    const char *fail_step = nullptr;  // "socket", "SIOCGIFINDEX", "SIOCGIFMTU", ...
    int fail_socket = 1;  // 1 the send socket, 2 the receive socket, then the error socket, the peer's
    int fail_errno = ENODEV;

    int made = 0;             // sockets asked for
    int handed[4] = {-1, -1, -1, -1};
    int kept[5] = {-1, -1, -1, -1, -1};
    int far_end[4] = {-1, -1, -1, -1};  // the kept end of each handed socket's own pair
    int error_peer = -1;      // the other end of the error socket
    int fd_frames[4] = {};    // CAN_RAW_FD_FRAMES as set
    int loopback[4] = {};     // CAN_RAW_LOOPBACK as set
    int filters[4] = {-1, -1, -1, -1};  // CAN_RAW_FILTER: the number of filters set; -1 none set
    can_err_mask_t error_mask[4] = {};  // CAN_RAW_ERR_FILTER as set
    struct sockaddr_can bound[4] = {};
    socklen_t bound_len[4] = {};
};

FakeCan fake;

int fake_socket_index(int fd)
{
    if (!fake.enabled || fd < 0)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (fake.handed[i] == fd)
            return i;
    return -1;
}

bool fake_fails(const char *step, int index)
{
    if (fake.fail_step == nullptr || std::strcmp(fake.fail_step, step) != 0 ||
        fake.fail_socket != index + 1)
        return false;
    errno = fake.fail_errno;
    return true;
}

void keep(int fd)
{
    for (int &slot : fake.kept)
        if (slot < 0) {
            slot = fd;
            return;
        }
    std::abort();
}

// Closes what the stand-in kept and forgets what it handed out (its owner
// closes that).
void reset_fake()
{
    for (int fd : fake.kept)
        if (fd >= 0)
            close(fd);
    fake = FakeCan{};
}

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept
{
    if (!fake.enabled || domain != PF_CAN)
        return static_cast<int>(syscall(SYS_socket, domain, type, protocol));
    const int index = fake.made++;
    if (index > 3 || fake_fails("socket", index))
        return -1;
    int pair[2];
    if (index == 1 && fake.echo) {
        fake.handed[1] = fake.kept[0];  // the other end of the send socket
        fake.kept[0] = -1;
        return fake.handed[1];
    }
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0)
        return -1;
    keep(pair[1]);
    if (index == 2)
        fake.error_peer = pair[1];
    fake.far_end[index] = pair[1];
    fake.handed[index] = pair[0];
    return pair[0];
}

// NOLINTNEXTLINE(cert-dcl50-cpp): the C library's own signature
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const int index = fake_socket_index(fd);
    if (index < 0)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    auto *ifr = static_cast<struct ifreq *>(arg);
    if (request == SIOCGIFINDEX) {
        if (fake_fails("SIOCGIFINDEX", index))
            return -1;
        if (std::strncmp(ifr->ifr_name, fake.interface, IFNAMSIZ) == 0) {
            ifr->ifr_ifindex = fake.ifindex;
            return 0;
        }
        if (fake.peer_interface != nullptr &&
            std::strncmp(ifr->ifr_name, fake.peer_interface, IFNAMSIZ) == 0) {
            ifr->ifr_ifindex = fake.peer_ifindex;
            return 0;
        }
        errno = ENODEV;
        return -1;
    }
    if (request == SIOCGIFMTU) {
        if (fake_fails("SIOCGIFMTU", index))
            return -1;
        ifr->ifr_mtu = fake.mtu;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t length) noexcept
{
    const int index = fake_socket_index(fd);
    if (index < 0 || level != SOL_CAN_RAW)
        return static_cast<int>(syscall(SYS_setsockopt, fd, level, name, value, length));
    int on = 0;
    if (value != nullptr)  // CAN_RAW_FILTER takes none for no filter at all
        std::memcpy(&on, value, std::min<std::size_t>(length, sizeof on));
    if (name == CAN_RAW_FD_FRAMES) {
        if (fake_fails("CAN_RAW_FD_FRAMES", index))
            return -1;
        fake.fd_frames[index] = on;
    } else if (name == CAN_RAW_LOOPBACK) {
        fake.loopback[index] = on;
    } else if (name == CAN_RAW_FILTER) {
        if (fake_fails("CAN_RAW_FILTER", index))
            return -1;
        fake.filters[index] = static_cast<int>(length / sizeof(struct can_filter));
    } else if (name == CAN_RAW_ERR_FILTER && value != nullptr) {
        if (fake_fails("CAN_RAW_ERR_FILTER", index))
            return -1;
        std::memcpy(&fake.error_mask[index], value, sizeof fake.error_mask[index]);
    }
    return 0;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" int bind(int fd, const struct sockaddr *address, socklen_t length) noexcept
{
    const int index = fake_socket_index(fd);
    if (index < 0)
        return static_cast<int>(syscall(SYS_bind, fd, address, length));
    if (fake_fails("bind", index))
        return -1;
    std::memcpy(&fake.bound[index], address, std::min<std::size_t>(length, sizeof fake.bound[0]));
    fake.bound_len[index] = length;
    return 0;
}

// ---- Where a frame came from ---------------------------------------------------
// The kernel gives a frame that a socket of this host sent MSG_DONTROUTE in
// recvmsg's flags, and a frame from the bus none. Here every frame is one of
// this host but those sent with send_from_bus: they travel with a descriptor
// attached (SCM_RIGHTS), a mark that no frame the program writes carries.
// recvmsg takes the mark off and gives the flags the kernel would give (read
// drops it with the descriptor). A test may also make one read on a
// descriptor fail with an error of its choosing, as the kernel reports a link
// that went down.

namespace {

struct FakeReceiveError {
    int fd = -1;
    int error = 0;
};

FakeReceiveError fake_receive_error;

bool send_from_bus(int fd, const void *frame, std::size_t size)
{
    struct iovec part = {const_cast<void *>(frame), size};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr *mark = CMSG_FIRSTHDR(&message);
    mark->cmsg_level = SOL_SOCKET;
    mark->cmsg_type = SCM_RIGHTS;
    mark->cmsg_len = CMSG_LEN(sizeof(int));
    const int any_descriptor = STDERR_FILENO;
    std::memcpy(CMSG_DATA(mark), &any_descriptor, sizeof any_descriptor);
    return sendmsg(fd, &message, 0) == static_cast<ssize_t>(size);
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" ssize_t recvmsg(int fd, struct msghdr *message, int flags)
{
    alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    struct msghdr taken = *message;
    taken.msg_control = control;
    taken.msg_controllen = sizeof control;
    const auto got = static_cast<ssize_t>(syscall(SYS_recvmsg, fd, &taken, flags));
    if (got < 0)
        return got;
    bool from_bus = false;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&taken); c != nullptr; c = CMSG_NXTHDR(&taken, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        from_bus = true;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
            close(passed);
        }
    }
    message->msg_namelen = taken.msg_namelen;
    message->msg_controllen = 0;
    message->msg_flags = (taken.msg_flags & ~MSG_CTRUNC) | (from_bus ? 0 : MSG_DONTROUTE);
    return got;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" ssize_t read(int fd, void *data, std::size_t size)
{
    if (fd == fake_receive_error.fd && fake_receive_error.error != 0) {
        errno = fake_receive_error.error;
        fake_receive_error = FakeReceiveError{};
        return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_read, fd, data, size));
}

// What the send socket writes also crosses the bus to the peer's socket.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" ssize_t write(int fd, const void *data, std::size_t size)
{
    const auto written = static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
    if (written <= 0 || !fake.enabled || !fake.peer_on_bus || fd != fake.handed[0])
        return written;
    for (int i = 2; i < 4; ++i)
        if (fake.bound[i].can_ifindex == fake.peer_ifindex && fake.far_end[i] >= 0 &&
            !send_from_bus(fake.far_end[i], data, static_cast<std::size_t>(written)))
            std::abort();
    return written;
}

// ---- A stand-in for the CAN link reader ---------------------------------------
// Answers with the chosen result and record, and counts the requests.

namespace {

struct FakeLink {
    can_link_result result{true, ""};
    can_link_info info{};
    int requests = 0;
    std::string asked;
};

FakeLink fake_link;

void reset_fake_link()
{
    fake_link = FakeLink{};
    std::strcpy(fake_link.info.kind, "vcan");
}

const int fake_link_ready = (reset_fake_link(), 0);

}  // namespace

can_link_result read_can_link(const char *interface, can_link_info *info)
{
    ++fake_link.requests;
    fake_link.asked = interface;
    *info = fake_link.info;
    return fake_link.result;
}

int echoprobe_main(int argc, char **argv);
#define main echoprobe_main
#include "echoprobe.cpp" // NOLINT(bugprone-suspicious-include): the program itself, main renamed
#undef main

#include "frame_builder.h"

namespace {

// ---- Helpers -----------------------------------------------------------------

std::string slurp(std::FILE *file)
{
    std::string text;
    char buf[512];
    std::rewind(file);
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
        text.append(buf, n);
    return text;
}

struct Ended {
    std::string out, err;
};

// Runs body in a child process with its standard output and error in files,
// expects it to end as the predicate of its wait status says, and returns what
// it printed. A run that should have ended and did not is ended by SIGALRM.
Ended run_until_end(const std::function<void()> &body, const std::function<bool(int)> &ended_as)
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    EXPECT_TRUE(out && err);
    if (!out || !err)
        return {};
    std::fflush(stdout);  // nothing of ours may be flushed twice, by the child too
    std::fflush(stderr);
    EXPECT_EXIT(
        {
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(err), STDERR_FILENO);
            alarm(20);
            body();
        },
        ended_as, "");
    Ended ended{slurp(out), slurp(err)};
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(std::fclose(err), 0);
    return ended;
}

Ended run_until_exit(const std::function<void()> &body, int status)
{
    return run_until_end(body, testing::ExitedWithCode(status));
}

// An argument vector as main gets it, pointing at the strings given, which
// outlive it (getopt reorders the pointers, never the strings); getopt scans
// afresh for each.
class Args {
public:
    Args(std::initializer_list<const char *> args)
    {
        argv_.push_back(const_cast<char *>("echoprobe"));
        for (const char *arg : args)
            argv_.push_back(const_cast<char *>(arg));
        argv_.push_back(nullptr);
        optind = 0;
    }
    int argc() const { return static_cast<int>(argv_.size() - 1); }
    char **argv() { return argv_.data(); }

private:
    std::vector<char *> argv_;
};

// The frames as they go onto the wire from the draws of seed 1, built byte by
// byte from the rules, without the program's records or masks: identifier
// word in host order at 0 (as the kernel's record holds it, big-endian on
// s390x), length at 4, flags at 5, data from
// 8; a classic frame is the first 16 bytes. The record is never cleared, so
// bytes past the length keep what earlier frames left there.
class DrawModel {
public:
    explicit DrawModel(bool fd) : fd_(fd) {}

    std::string next()
    {
        const bool extended = rand() % 2 == 1;
        const auto identifier = static_cast<std::uint32_t>(rand());
        std::uint32_t word = extended ? 0x80000000U + identifier % 0x20000000U : identifier % 0x800U;
        unsigned length = 0;
        if (fd_) {
            static constexpr unsigned fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                        12, 16, 20, 24, 32, 48, 64};
            length = fd_lengths[rand() % 16];
            bytes_[5] = rand() % 2 == 1 ? 0x01 : 0x00;  // bit-rate switch
        } else {
            length = static_cast<unsigned>(rand() % 9);
            if (length == 0)
                word += 0x40000000U;  // remote request
        }
        std::memcpy(bytes_, &word, sizeof word);
        bytes_[4] = static_cast<char>(length);
        for (unsigned i = 0; i < length; ++i)
            bytes_[8 + i] = static_cast<char>(rand() % 256);
        return std::string(bytes_, fd_ ? 72 : 16);
    }

private:
    bool fd_;
    char bytes_[72] = {};
};

// ---- The exchange ------------------------------------------------------------

// Slot 3 of the table, so that it shows the callbacks reach their slot from
// the watcher and never touch slot 0.
class Exchange : public testing::Test {
protected:
    void SetUp() override
    {
        srand(1);  // the program never seeds: its sequence is that of seed 1
        m_options = run_options{};
        loop = ev_loop_new(EVENT_LOOP_FLAGS);
        ASSERT_NE(loop, nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, bus), 0);
        slot = &m_device[3];
        *slot = device{};
        ASSERT_LT(snprintf(slot->name, sizeof slot->name, "can3"), IFNAMSIZ);
        prepare_slot(slot, bus[0], bus[1]);
    }
    void TearDown() override
    {
        ev_io_stop(loop, &slot->write_watcher);
        ev_io_stop(loop, &slot->read_watcher);
        ev_timer_stop(loop, &slot->deadline_watcher);
        ev_io_stop(loop, &slot->error_watcher);
        ev_loop_destroy(loop);
        reset_fake_link();
        close(bus[0]);
        close(bus[1]);
        m_options = run_options{};
    }

    void start() { ev_io_start(loop, &slot->write_watcher); }
    void step() { ev_run(loop, EVRUN_ONCE); }

    // Sends the frame, as another node would, ahead of any echo.
    void inject(const struct canfd_frame &cf, std::size_t size = CAN_MTU)
    {
        ASSERT_EQ(write(bus[0], &cf, size), ssize_t(size));
    }

    // The frame written and not yet read, as it stands on the wire.
    std::string peek_written()
    {
        char wire[128];
        const ssize_t n = recv(bus[1], wire, sizeof wire, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(wire, std::size_t(n));
    }

    // Runs read_cb on a frame that arrives while tx is in flight, and returns
    // what the process printed before it exited with the given status.
    std::string check_until_exit(const struct canfd_frame &tx, const struct canfd_frame &rx,
                                 std::size_t rx_size, int status)
    {
        slot->tx_frame = tx;
        inject(rx, rx_size);
        return run_until_exit([this] { read_cb(loop, &slot->read_watcher, EV_READ); }, status).out;
    }

    struct ev_loop *loop = nullptr;
    int bus[2] = {-1, -1};
    device *slot = nullptr;
};

bool all_zero(const device &d)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&d);
    for (std::size_t i = 0; i < sizeof d; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// 1000 frames through the program's own loop backend; bench/run-echo-bench.sh
// counts this test's system calls per frame.
TEST_F(Exchange, OneFrameInFlightAtATime)
{
    start();
    for (int i = 1; i <= 2000; ++i) {
        step();
        const bool sent = i % 2 == 1;
        ASSERT_EQ(slot->tx_count, std::uint64_t((i + 1) / 2));
        ASSERT_EQ(slot->rx_count, std::uint64_t(i / 2));
        ASSERT_EQ(ev_is_active(&slot->read_watcher) != 0, sent);
        ASSERT_EQ(ev_is_active(&slot->write_watcher) != 0, !sent);
    }
    EXPECT_TRUE(all_zero(m_device[0]));
}

// Each frame: kind, identifier, length code 0 to 8, and a remote request
// exactly when the length code is 0; reserved bytes zero, and the bytes from
// the length code onwards left as earlier frames put them.
TEST_F(Exchange, FramesFollowTheirDrawRules)
{
    start();
    struct canfd_frame previous {};
    unsigned draws = 0;
    bool lengths[9] = {};
    bool standard = false;
    bool extended = false;
    for (int n = 0; n < 5000; ++n) {
        step();  // write_cb
        const struct canfd_frame &cf = slot->tx_frame;
        ASSERT_LE(cf.len, 8);
        EXPECT_EQ((cf.can_id & CAN_RTR_FLAG) != 0, cf.len == 0) << std::hex << cf.can_id;
        EXPECT_EQ(cf.can_id & CAN_ERR_FLAG, 0U);
        if (cf.can_id & CAN_EFF_FLAG)
            extended = true;
        else
            EXPECT_EQ(cf.can_id & ~CAN_RTR_FLAG & ~CAN_SFF_MASK, 0U) << std::hex << cf.can_id;
        standard = standard || !(cf.can_id & CAN_EFF_FLAG);
        lengths[cf.len] = true;
        EXPECT_EQ(cf.flags | cf.__res0 | cf.__res1, 0);
        for (int i = cf.len; i < CAN_MAX_DLEN; ++i)
            EXPECT_EQ(cf.data[i], previous.data[i]) << "byte " << i << " was cleared or drawn";
        previous = cf;
        draws += 3U + cf.len;
        step();  // read_cb
    }
    EXPECT_TRUE(standard && extended);
    for (bool seen : lengths)
        EXPECT_TRUE(seen);

    // Exactly 3 + length code numbers per frame were taken from rand.
    const int next = rand();
    srand(1);
    for (unsigned i = 0; i < draws; ++i)
        (void)rand();
    EXPECT_EQ(rand(), next);
}

// The first 10,000 frames on the wire, every byte of the record written, are
// those of the model, and the model takes as many numbers from rand.
class Wire : public Exchange, public testing::WithParamInterface<bool> {};

TEST_P(Wire, FramesEqualTheDrawModel)
{
    constexpr int frames = 10000;
    m_options.fd_frames = GetParam();
    std::vector<std::string> written;
    start();
    for (int n = 0; n < frames; ++n) {
        step();  // write_cb
        written.push_back(peek_written());
        step();  // read_cb
        ASSERT_EQ(slot->rx_count, std::uint64_t(n + 1)) << "frame " << n;
    }
    const int next_after_program = rand();

    srand(1);
    DrawModel model(GetParam());
    for (int n = 0; n < frames; ++n)
        ASSERT_EQ(written[std::size_t(n)], model.next()) << "frame " << n;
    EXPECT_EQ(rand(), next_after_program) << "other numbers of draws";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Wire, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &kind) {
                             return kind.param ? "Fd" : "Classic";
                         });

// The stand-in reader's default answer: a virtual interface.
constexpr const char VCAN_CONTROLLER_LINE[] = "can3: controller none (virtual vcan interface)\n";

// The checks in their order: length, identifier word, then flags (FD) and
// data; each difference ends the run with status 1, the controller line after
// its report.
TEST_F(Exchange, FirstDifferenceIsReportedWithOne)
{
    struct Case {
        const char *what;
        bool fd;
        Frame tx, rx;
        std::size_t rx_size;
        const char *report;
    };
    const canid_t eff = CAN_EFF_FLAG;
    const __u8 brs = CANFD_BRS;
    const Case cases[] = {
        {"length code", false, {0x123, 3, {0xDE, 0xAD, 0xBE}}, {0x123, 5, {0xDE, 0xAD, 0xBE}}, 16,
         "can3: data len mismatch: 3 5\n"},
        {"length code before identifier", false, {0x123, 3, {1, 2, 3}}, {0x456, 4, {1, 2, 3, 4}},
         16, "can3: data len mismatch: 3 4\n"},
        {"remote request against data", false, {0x40000123, 0, {}}, {0x123, 1, {0}}, 16,
         "can3: data len mismatch: 0 1\n"},
        {"flag bits count", false, {0x123, 2, {1, 2}}, {eff | 0x123, 2, {1, 2}}, 16,
         "can3: id error: 123 80000123\n"},
        {"identifier before data", false, {eff | 0x12345678, 1, {0x11}},
         {eff | 0x12345679, 1, {0x22}}, 16, "can3: id error: 92345678 92345679\n"},
        {"data", false, {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}, {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEE}},
         16, "can3: data error\nTX: 123#DEADBEEF\nRX: 123#DEADBEEE\n"},
        {"data, extended frame", false,
         {eff | 0x12345678, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
         {eff | 0x12345678, 8, {0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, 16,
         "can3: data error\nTX: 12345678#1122334455667788\nRX: 12345678#1022334455667788\n"},
        {"FD length", true, {0x123, 12, {}, brs}, {0x123, 16, {}, brs}, 72,
         "can3: data len mismatch: 12 16\n"},
        {"FD identifier", true, {0x123, 1, {7}, brs}, {0x124, 1, {7}, brs}, 72,
         "can3: id error: 123 124\n"},
        {"FD data, in the FD form", true, {eff | 0x1ABCDEF, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, brs},
         {eff | 0x1ABCDEF, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}, brs | CANFD_FDF}, 72,
         "can3: data error\nTX: 01ABCDEF##10102030405060708090A0B0C\n"
         "RX: 01ABCDEF##10102030405060708090A0B00\n"},
        {"FD bit-rate switch", true, {0x123, 2, {1, 2}, brs}, {0x123, 2, {1, 2}, 0}, 72,
         "can3: data error\nTX: 123##10102\nRX: 123##00102\n"},
        {"FD error state indicator", true, {0x123, 0, {}, 0}, {0x123, 0, {}, CANFD_ESI}, 72,
         "can3: data error\nTX: 123##0\nRX: 123##2\n"},
        {"classic frame in an FD run", true, {0x123, 2, {1, 2}, 0}, {0x123, 2, {1, 2}}, 16,
         "can3: data error\nTX: 123##00102\nRX: 123#0102\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_options.fd_frames = c.fd;
        EXPECT_EQ(check_until_exit(make_frame(c.tx), make_frame(c.rx), c.rx_size, STATUS_FAILED),
                  std::string(c.report) + VCAN_CONTROLLER_LINE);
    }
}

// Only the length, the identifier word, the first length data bytes and, for
// FD, the flags the sender chose are compared.
TEST_F(Exchange, BytesOutsideTheComparisonDoNotCount)
{
    struct Case {
        const char *what;
        bool fd;
        Frame tx, rx;
    };
    const Case cases[] = {
        {"data past the length code", false, {0x123, 2, {1, 2, 3, 4}}, {0x123, 2, {1, 2, 9, 9}}},
        {"remote request", false, {0x40000123, 0, {1}}, {0x40000123, 0, {7}}},
        {"byte 5, reserved in classic frames", false, {0x123, 1, {1}}, {0x123, 1, {1}, 0xAA}},
        {"FD data past the length", true, {0x123, 12, {}, CANFD_BRS},
         {0x123, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, CANFD_BRS}},
        {"FD flag set by the kernel", true, {0x123, 1, {1}, CANFD_BRS},
         {0x123, 1, {1}, CANFD_BRS | CANFD_FDF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_options.fd_frames = c.fd;
        slot->tx_frame = make_frame(c.tx);
        inject(make_frame(c.rx), frame_mtu());
        const std::uint64_t before = slot->rx_count;
        ev_io_start(loop, &slot->read_watcher);
        step();
        EXPECT_EQ(slot->rx_count, before + 1);
        EXPECT_FALSE(ev_is_active(&slot->read_watcher));
        EXPECT_TRUE(ev_is_active(&slot->write_watcher));
        ev_io_stop(loop, &slot->write_watcher);
    }
}

// A frame that did not go out, or an echo that was not read whole, ends the
// run with the failed call and status 2 instead of a count or a comparison.
TEST_F(Exchange, FailedTransfersEndTheRunWithTwo)
{
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    ASSERT_GE(write_only, 0);
    const auto expect_failure = [](const std::function<void()> &call, const char *message) {
        EXPECT_EQ(run_until_exit(call, STATUS_NOT_RUN).err, message);
    };

    ev_io_set(&slot->write_watcher, read_only, EV_WRITE);
    expect_failure([this] { write_cb(loop, &slot->write_watcher, EV_WRITE); },
                   "write: Bad file descriptor\n");

    ev_io_set(&slot->read_watcher, write_only, EV_READ);
    expect_failure([this] { read_cb(loop, &slot->read_watcher, EV_READ); },
                   "read: Bad file descriptor\n");
    // With -o the echo is read with recvmsg, which a file refuses outright.
    m_options.other_traffic = true;
    expect_failure([this] { read_cb(loop, &slot->read_watcher, EV_READ); },
                   "read: Socket operation on non-socket\n");
    m_options.other_traffic = false;

    ev_io_set(&slot->read_watcher, bus[1], EV_READ);
    inject(make_frame({0x123, 0, {}}), 8);
    expect_failure([this] { read_cb(loop, &slot->read_watcher, EV_READ); },
                   "read: Input/output error\n");

    // An FD run takes 16 bytes for a classic frame, and nothing else short.
    m_options.fd_frames = true;
    inject(make_frame({0x123, 0, {}}), 40);
    expect_failure([this] { read_cb(loop, &slot->read_watcher, EV_READ); },
                   "read: Input/output error\n");

    close(read_only);
    close(write_only);
}

// -t: each frame written starts its own deadline, which its echo stops.
TEST_F(Exchange, EachFrameHasItsDeadline)
{
    m_options.timeout = 0.25;
    m_options.timeout_text = "0.25";
    start();
    for (int n = 0; n < 3; ++n) {
        step();  // write_cb
        ASSERT_TRUE(ev_is_active(&slot->deadline_watcher));
        EXPECT_NEAR(ev_timer_remaining(loop, &slot->deadline_watcher), 0.25, 0.02);
        EXPECT_EQ(slot->deadline_watcher.repeat, 0.0);
        step();  // read_cb
        EXPECT_FALSE(ev_is_active(&slot->deadline_watcher));
    }
}

// A bus that does not echo: the receive socket is one end of a pair of its own.
TEST_F(Exchange, NoEchoWithinTheDeadlineEndsTheRunWithOne)
{
    int silent[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, silent), 0);
    ev_io_set(&slot->read_watcher, silent[0], EV_READ);
    m_options.timeout = 0.05;
    m_options.timeout_text = ".05";
    start();
    const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: no echo within .05 s\n") + VCAN_CONTROLLER_LINE);
    EXPECT_EQ(ended.err, "");
    close(silent[0]);
    close(silent[1]);
}

// A loop that wakes late (the process stopped and continued, a loaded
// machine) finds the expired deadline and the echo in the same pass, and libev
// runs the timer first: the echo that is there is read and checked, and the
// run goes on. Its time counts the whole wait.
TEST_F(Exchange, ExpiredDeadlineWithTheEchoWaitingReadsTheEcho)
{
    m_options.timeout = 0.05;
    m_options.timeout_text = ".05";
    m_options.summary = true;
    start();
    step();  // write_cb: the echo waits in the socket
    ASSERT_TRUE(ev_is_active(&slot->deadline_watcher));
    usleep(120000);
    const Ended ended = run_until_exit(
        [this] {
            step();  // one pass: the deadline expired, the echo readable
            const bool verified = slot->rx_count == 1 && ev_is_active(&slot->write_watcher);
            exit(verified && slot->times.min_us >= 50000 ? STATUS_PASSED : 3);
        },
        STATUS_PASSED);
    EXPECT_EQ(ended.out, "");
}

// Each echo's time from just before the write to the wake-up for the echo,
// through the deadline watcher's clock, also without a deadline (-s alone).
TEST_F(Exchange, EchoTimesAreTakenForTheSummary)
{
    for (const double timeout : {0.0, 2.0}) {
        SCOPED_TRACE(timeout);
        slot->times = echo_times{};
        m_options.timeout = timeout;
        m_options.timeout_text = "2";
        m_options.summary = true;
        start();
        for (int n = 0; n < 50; ++n) {
            step();  // write_cb
            EXPECT_TRUE(ev_is_active(&slot->deadline_watcher));
            if (n == 0)
                usleep(20000);
            step();  // read_cb
            EXPECT_FALSE(ev_is_active(&slot->deadline_watcher));
        }
        ev_io_stop(loop, &slot->write_watcher);
        EXPECT_EQ(slot->times.count, 50U);
        EXPECT_GE(slot->times.max_us, 20000U);
        EXPECT_LT(slot->times.max_us, 1000000U);
        EXPECT_LT(slot->times.min_us, 20000U);
    }
}

// -e: each error frame is one line, the interface's name and the library's
// description; a frame of the bus-off class ends the run with status 1 after
// the controller line.
TEST_F(Exchange, ErrorFramesAreDescribedAndBusOffEndsTheRun)
{
    int errors[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, errors), 0);
    m_options.error_frames = true;
    prepare_slot(slot, bus[0], bus[1], errors[0]);
    ev_io_start(loop, &slot->error_watcher);
    struct Case {
        Frame frame;
        const char *line;
    };
    const Case cases[] = {
        {{0x20000004, 8, {0, 0x04}}, "can3: controller-problem{rx-error-warning}\n"},
        {{0x20000088, 8, {0, 0, 0x84, 0x18, 0, 0, 0x80, 0}},
         "can3: protocol-violation{{bit-stuffing-error,error-on-tx}{crc-delimiter}},bus-error,"
         "error-counter-tx-rx{{128}{0}}\n"},
        {{0x20000020, 8, {}}, "can3: no-acknowledgement-on-tx\n"},
        {{0x20000200, 8, {}}, "can3: error frame, class 0x200\n"},
    };
    for (const Case &c : cases) {
        const struct canfd_frame frame = make_frame(c.frame);
        ASSERT_EQ(write(errors[1], &frame, CAN_MTU), ssize_t(CAN_MTU));
        testing::internal::CaptureStdout();
        step();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    EXPECT_EQ(slot->error_frames, std::size(cases));

    const struct canfd_frame bus_off = make_frame({0x20000040, 8, {}});
    ASSERT_EQ(write(errors[1], &bus_off, CAN_MTU), ssize_t(CAN_MTU));
    const Ended ended = run_until_exit([this] { step(); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: bus-off\n") + VCAN_CONTROLLER_LINE);
    close(errors[0]);
    close(errors[1]);
}

// A summary closes every way a run ends with a report, the controller line
// last; with -q it is the only thing a bounded run prints.
TEST_F(Exchange, SummaryFollowsTheReport)
{
    m_options.summary = true;
    m_options.error_frames = true;
    slot->tx_count = 4;
    slot->rx_count = 3;
    add_echo_time(&slot->times, 10);
    const std::string out = check_until_exit(make_frame({0x123, 1, {1}}), make_frame({0x124, 1, {1}}),
                                             CAN_MTU, STATUS_FAILED);
    const std::regex expected("can3: id error: 123 124\n"
                              "--- can3 echoprobe statistics ---\n"
                              "4 frames sent, 3 echoes verified, time \\d+ ms, rate \\d+ echoes/s\n"
                              "echo time min/avg/max/p99 = 10/10/10/10 us\n"
                              "0 error frames\n"
                              "can3: controller none \\(virtual vcan interface\\)\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

// -n: the run ends after its last verified echo with one more status line.
TEST_F(Exchange, BoundedRunEndsWithAStatusLine)
{
    m_options.count = 3;
    start();
    const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_PASSED);
    EXPECT_EQ(ended.out, "can3: 3 3 0\n");  // start time zero: three frames in decades
}

// ---- A shared bus ---------------------------------------------------------------

// -o: frames that came from the bus are passed over and counted; one of this
// host that differs from the frame in flight still ends the run, as every
// frame does without the option.
TEST_F(Exchange, OtherTrafficFromTheBusIsPassedOverWithTheOption)
{
    const struct canfd_frame tx = make_frame({0x123, 2, {1, 2}});
    const struct canfd_frame other = make_frame({0x2A5, 8, {9, 9, 9, 9, 0, 0, 0, 1}});

    m_options.other_traffic = true;
    slot->tx_frame = tx;
    ev_io_start(loop, &slot->read_watcher);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(send_from_bus(bus[0], &other, CAN_MTU));
    inject(tx);  // the echo, from this host
    for (int i = 0; i < 4; ++i)
        step();
    EXPECT_EQ(slot->other_traffic, 3U);
    EXPECT_EQ(slot->rx_count, 1U);
    EXPECT_TRUE(ev_is_active(&slot->write_watcher));
    ev_io_stop(loop, &slot->write_watcher);

    struct Case {
        const char *what;
        bool other_traffic;
        bool from_bus;
    };
    for (const Case &c : {Case{"another program on this host, with -o", true, false},
                          Case{"another node, without -o", false, true}}) {
        SCOPED_TRACE(c.what);
        m_options.other_traffic = c.other_traffic;
        slot->tx_frame = tx;
        if (c.from_bus)
            ASSERT_TRUE(send_from_bus(bus[0], &other, CAN_MTU));
        else
            inject(other);
        const Ended ended =
            run_until_exit([this] { read_cb(loop, &slot->read_watcher, EV_READ); }, STATUS_FAILED);
        EXPECT_EQ(ended.out, std::string("can3: data len mismatch: 2 8\n") + VCAN_CONTROLLER_LINE);
    }
}

// The peer (-p): slot 2 of the table here, whose socket is one end of a pair;
// the test sends the frames that reach it across the bus into the other.
class SharedBus : public Exchange {
protected:
    void SetUp() override
    {
        Exchange::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, wire), 0);
        peer = &m_device[2];
        *peer = device{};
        ASSERT_LT(snprintf(peer->name, sizeof peer->name, "can2"), IFNAMSIZ);
        prepare_peer(slot, peer, wire[1]);
    }
    void TearDown() override
    {
        ev_io_stop(loop, &peer->read_watcher);
        ev_timer_stop(loop, &slot->pacing_watcher);
        close(wire[0]);
        close(wire[1]);
        *peer = device{};
        fake_receive_error = FakeReceiveError{};
        Exchange::TearDown();
    }

    // The frame in flight crosses the bus to the peer.
    void cross_the_bus() { ASSERT_TRUE(send_from_bus(wire[0], &slot->tx_frame, CAN_MTU)); }

    int wire[2] = {-1, -1};
    device *peer = nullptr;
};

constexpr const char PEER_CONTROLLER_LINE[] = "can2: controller none (virtual vcan interface)\n";

// Each frame must reach the peer before the next is written; the echo alone
// does not do, nor the peer's frame alone.
TEST_F(SharedBus, EachFrameWaitsForTheEchoAndThePeer)
{
    start();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        step();  // write_cb
        EXPECT_TRUE(ev_is_active(&slot->read_watcher));
        EXPECT_TRUE(ev_is_active(&peer->read_watcher));
        if (n == 2) {
            cross_the_bus();  // the peer's frame read before the echo
            peer_read_cb(loop, &peer->read_watcher, EV_READ);
            EXPECT_FALSE(ev_is_active(&slot->write_watcher)) << "written before the echo";
            step();  // read_cb: the echo
        } else {
            step();  // read_cb: the echo
            EXPECT_EQ(slot->rx_count, std::uint64_t(n));
            EXPECT_FALSE(ev_is_active(&slot->write_watcher)) << "written before the peer's frame";
            cross_the_bus();
            step();
        }
        EXPECT_EQ(peer->rx_count, std::uint64_t(n));
        EXPECT_FALSE(ev_is_active(&peer->read_watcher));
        EXPECT_TRUE(ev_is_active(&slot->write_watcher));
    }
    EXPECT_TRUE(all_zero(m_device[0]));
    EXPECT_TRUE(all_zero(m_device[1]));
}

// -n ends the run once the last frame reached the peer too.
TEST_F(SharedBus, BoundedRunEndsWithThePeersLastFrame)
{
    m_options.count = 1;
    start();
    step();  // write_cb
    step();  // read_cb: the echo, the count reached
    EXPECT_FALSE(ev_is_active(&slot->write_watcher));
    cross_the_bus();
    const Ended ended = run_until_exit([this] { step(); }, STATUS_PASSED);
    EXPECT_EQ(ended.out, "can3: 1 1 0\n");
}

// A frame on the peer is checked as the echo is, and a difference is reported
// under the peer's name, with its controller line; with -o, frames that are
// not the one in flight are passed over and counted until it comes.
TEST_F(SharedBus, PeerFrameIsCheckedAndReportedUnderItsName)
{
    const struct canfd_frame tx = make_frame({0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}});
    struct Case {
        const char *what;
        Frame rx;
        const char *report;
    };
    const Case cases[] = {
        {"length", {0x123, 3, {0xDE, 0xAD, 0xBE}}, "can2: data len mismatch: 4 3\n"},
        {"identifier", {0x80000123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}, "can2: id error: 123 80000123\n"},
        {"data", {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEE}},
         "can2: data error\nTX: 123#DEADBEEF\nRX: 123#DEADBEEE\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        slot->tx_frame = tx;
        const struct canfd_frame rx = make_frame(c.rx);
        ASSERT_TRUE(send_from_bus(wire[0], &rx, CAN_MTU));
        const Ended ended = run_until_exit(
            [this] { peer_read_cb(loop, &peer->read_watcher, EV_READ); }, STATUS_FAILED);
        EXPECT_EQ(ended.out, std::string(c.report) + PEER_CONTROLLER_LINE);
    }

    m_options.other_traffic = true;
    slot->tx_frame = tx;
    ev_io_start(loop, &peer->read_watcher);
    for (const Case &c : cases) {
        const struct canfd_frame rx = make_frame(c.rx);
        ASSERT_TRUE(send_from_bus(wire[0], &rx, CAN_MTU));
    }
    cross_the_bus();
    for (int i = 0; i < 4; ++i)
        step();
    EXPECT_EQ(peer->other_traffic, std::size(cases));
    EXPECT_EQ(peer->rx_count, 1U);
    EXPECT_EQ(slot->other_traffic, 0U);
    EXPECT_FALSE(ev_is_active(&peer->read_watcher));
}

// The deadline covers the peer: the echo came, the peer's frame did not. A
// peer that is down says so once (ENETDOWN), which is passed over: the
// deadline reports it. Without the echo, the echo's report comes first.
TEST_F(SharedBus, DeadlineCoversThePeer)
{
    m_options.timeout = 0.05;
    m_options.timeout_text = ".05";
    for (const bool peer_down : {false, true}) {
        SCOPED_TRACE(peer_down ? "peer down" : "peer silent");
        if (peer_down)
            fake_receive_error = {wire[1], ENETDOWN};
        start();
        step();  // write_cb
        if (peer_down) {
            ASSERT_TRUE(send_from_bus(wire[0], &slot->tx_frame, CAN_MTU));  // readable
        }
        const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_FAILED);
        EXPECT_EQ(ended.out, std::string("can2: no frame within .05 s\n") + PEER_CONTROLLER_LINE);
        EXPECT_EQ(ended.err, "");
        ev_io_stop(loop, &slot->read_watcher);
        ev_io_stop(loop, &peer->read_watcher);
        ev_timer_stop(loop, &slot->deadline_watcher);
        char drain[CANFD_MTU];
        while (recv(bus[1], drain, sizeof drain, MSG_DONTWAIT) > 0 ||
               recv(wire[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        fake_receive_error = FakeReceiveError{};
    }

    int silent[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, silent), 0);
    ev_io_set(&slot->read_watcher, silent[0], EV_READ);
    start();
    const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: no echo within .05 s\n") + VCAN_CONTROLLER_LINE);
    close(silent[0]);
    close(silent[1]);
}

// A late wake-up finds the expired deadline and the peer's frame in the same
// pass: the frame is read and checked, and the run goes on.
TEST_F(SharedBus, ExpiredDeadlineWithThePeersFrameWaitingReadsIt)
{
    m_options.timeout = 0.05;
    m_options.timeout_text = ".05";
    start();
    step();  // write_cb
    step();  // read_cb: the echo
    cross_the_bus();
    usleep(120000);
    const Ended ended = run_until_exit(
        [this] {
            step();  // one pass: the deadline expired, the peer's frame readable
            exit(peer->rx_count == 1 && ev_is_active(&slot->write_watcher) ? STATUS_PASSED : 3);
        },
        STATUS_PASSED);
    EXPECT_EQ(ended.out, "");
}

// -i: after each verified frame the pause, then the next write; the echo
// times start at the write and leave the pause out.
TEST_F(SharedBus, PacingPausesBeforeTheNextWriteOutsideTheEchoTimes)
{
    m_options.interval = 0.03;
    m_options.summary = true;
    struct timespec began;
    clock_gettime(CLOCK_MONOTONIC, &began);
    start();
    for (int n = 0; n < 3; ++n) {
        step();  // write_cb
        step();  // read_cb: the echo
        cross_the_bus();
        step();  // peer_read_cb
        EXPECT_FALSE(ev_is_active(&slot->write_watcher));
        ASSERT_TRUE(ev_is_active(&slot->pacing_watcher));
        EXPECT_NEAR(ev_timer_remaining(loop, &slot->pacing_watcher), 0.03, 0.005);
        step();  // the pause ends
        EXPECT_TRUE(ev_is_active(&slot->write_watcher));
        EXPECT_FALSE(ev_is_active(&slot->pacing_watcher));
    }
    EXPECT_GE(elapsed_us_since(began), 90000U);
    EXPECT_EQ(slot->times.count, 3U);
    EXPECT_LT(slot->times.max_us, 30000U);
}

// ---- The status line -----------------------------------------------------------

TEST(StatusRate, IsCumulativeTruncatedAndLow32BitsSigned)
{
    struct Case {
        const char *what;
        std::uint64_t rx;
        struct timeval start, now;
        int rate;
    };
    const Case cases[] = {
        {"1000 frames in 2.5 s", 1000, {100, 0}, {102, 500000}, 400},
        {"truncated", 999, {100, 0}, {101, 1}, 998},
        {"microseconds borrow", 300, {10, 900000}, {12, 400000}, 200},
        {"nothing received", 0, {100, 0}, {105, 0}, 0},
        {"no time elapsed", 50, {100, 250}, {100, 250}, 0},
        {"clock set back", 1000, {200, 0}, {100, 0}, 0},
        {"clock set back by a microsecond", 1000, {200, 1}, {200, 0}, 0},
        {"low 32 bits as signed", 2200, {100, 0}, {100, 1}, -2094967296},
    };
    for (const Case &c : cases)
        EXPECT_EQ(status_rate(c.rx, c.start, c.now), c.rate) << c.what;
}

// The rate is the verified echoes over the time since the slot's start.
TEST(StatusLine, RateCountsFromTheStartOfTheExchange)
{
    device slot{};
    ASSERT_LT(snprintf(slot.name, sizeof slot.name, "can0"), IFNAMSIZ);
    slot.tx_count = 1001;
    slot.rx_count = 1000;
    gettimeofday(&slot.start_time, nullptr);
    slot.start_time.tv_sec -= 2;  // started two seconds ago: 500 a second
    testing::internal::CaptureStdout();
    print_status(slot);
    const std::string line = testing::internal::GetCapturedStdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(can0: 1001 1000 (\d+)\n)"))) << line;
    const int rate = std::stoi(m[1]);
    EXPECT_LE(rate, 500);
    EXPECT_GE(rate, 490);
}

TEST(StatusLine, ShowsSlotZeroAsItStands)
{
    const device saved = m_device[0];
    ASSERT_LT(snprintf(m_device[0].name, sizeof m_device[0].name, "can0"), IFNAMSIZ);
    m_device[0].tx_count = 5;
    m_device[0].rx_count = 4;
    gettimeofday(&m_device[0].start_time, nullptr);
    m_device[0].start_time.tv_sec += 3600;  // clock set back: rate 0
    testing::internal::CaptureStdout();
    show_status_timer_cb(nullptr, &show_status_watcher, EV_TIMER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can0: 5 4 0\n");
    m_device[0] = saved;
}

// ---- The command line --------------------------------------------------------

struct Parsed {
    int status;
    run_options options;
    std::string out, err;
};

Parsed parse(std::initializer_list<const char *> list)
{
    Args args(list);
    Parsed p{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = parse_command_line(args.argc(), args.argv(), &p.options);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

TEST(CommandLine, AcceptsEachOptionInBothForms)
{
    struct Case {
        std::initializer_list<const char *> args;
        const char *interface;
        bool fd;
        std::uint64_t count;
        double timeout;
    };
    const Case cases[] = {
        {{}, "can0", false, 0, 0},
        {{"vcan1"}, "vcan1", false, 0, 0},
        {{"-f", "-n", "1000", "-t", "0.5", "can1"}, "can1", true, 1000, 0.5},
        {{"--fd", "--count", "7", "--timeout", "2"}, "can0", true, 7, 2},
        {{"--count=18446744073709551615", "--timeout=.25"}, "can0", false, UINT64_MAX, 0.25},
        {{"-fn5", "-t3."}, "can0", true, 5, 3},
        {{"can7", "-n", "007"}, "can7", false, 7, 1},  // a bounded run's default deadline
        {{"--", "-dash"}, "-dash", false, 0, 0},
        {{"abcdefghijklmno"}, "abcdefghijklmno", false, 0, 0},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        EXPECT_EQ(p.status, PROCEED);
        EXPECT_STREQ(p.options.interface, c.interface);
        EXPECT_EQ(p.options.fd_frames, c.fd);
        EXPECT_EQ(p.options.count, c.count);
        EXPECT_EQ(p.options.timeout, c.timeout);
        EXPECT_EQ(p.out + p.err, "");
    }
    const Parsed p = parse({"-t", "0.50"});
    EXPECT_STREQ(p.options.timeout_text, "0.50") << "the report shows it as given";
}

TEST(CommandLine, RefusesMalformedArgumentsWithTwo)
{
    struct Case {
        std::initializer_list<const char *> args;
        const char *message;
    };
    const std::string overflow(400, '9');
    const Case cases[] = {
        {{"-n", "0"}, "invalid count '0' (a whole number from 1 to 18446744073709551615)"},
        {{"-n", "-1"}, "invalid count '-1' (a whole number from 1 to 18446744073709551615)"},
        {{"-n", "+5"}, "invalid count '+5' (a whole number from 1 to 18446744073709551615)"},
        {{"-n", "5x"}, "invalid count '5x' (a whole number from 1 to 18446744073709551615)"},
        {{"-n", " 5"}, "invalid count ' 5' (a whole number from 1 to 18446744073709551615)"},
        {{"-n", ""}, "invalid count '' (a whole number from 1 to 18446744073709551615)"},
        {{"--count=18446744073709551616"},
         "invalid count '18446744073709551616' (a whole number from 1 to 18446744073709551615)"},
        {{"-n", "0x10"}, "invalid count '0x10' (a whole number from 1 to 18446744073709551615)"},
        {{"-t", "0"}, "invalid timeout '0' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "0.000"}, "invalid timeout '0.000' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "-1"}, "invalid timeout '-1' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "abc"}, "invalid timeout 'abc' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "1e"}, "invalid timeout '1e' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "1e3"}, "invalid timeout '1e3' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "0x1p3"}, "invalid timeout '0x1p3' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", ""}, "invalid timeout '' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "."}, "invalid timeout '.' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "1.2.3"}, "invalid timeout '1.2.3' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "inf"}, "invalid timeout 'inf' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", "nan"}, "invalid timeout 'nan' (a decimal number of seconds above 0, such as 0.5)"},
        {{"-t", overflow.c_str()}, nullptr},  // overflow; message checked apart
        {{""}, "invalid interface name '' (1 to 15 bytes)"},
        {{"abcdefghijklmnop"}, "invalid interface name 'abcdefghijklmnop' (1 to 15 bytes)"},
        {{"can0", "can1"}, "unexpected argument 'can1' (one interface only)"},
        {{"-x"}, "unknown option '-x'"},
        {{"-fx"}, "unknown option '-x'"},
        {{"--fd", "-xf"}, "unknown option '-x'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--fd=1"}, "option '--fd=1' takes no argument"},
        {{"-n"}, "option '-n' needs an argument"},
        {{"-fn"}, "option '-n' needs an argument"},
        {{"--timeout"}, "option '--timeout' needs an argument"},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> args(c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, STATUS_NOT_RUN);
        EXPECT_EQ(p.out, "");
        if (c.message)
            EXPECT_EQ(p.err, std::string("echoprobe: ") + c.message + "\n" + USAGE);
        else
            EXPECT_TRUE(p.err.starts_with("echoprobe: invalid timeout '999")) << p.err;
    }
}

TEST(CommandLine, AcceptsTheRunEndAndReportOptions)
{
    struct Case {
        std::initializer_list<const char *> args;
        double duration, timeout;
        bool errors, summary, quiet;
    };
    const Case cases[] = {
        {{"-e", "-s", "-w", "2.5", "can1"}, 2.5, 1, true, true, false},
        {{"--errors", "--summary", "--duration=3", "-t", ".2"}, 3, 0.2, true, true, false},
        {{"--quiet"}, 0, 0, false, true, true},
        {{"-qe", "-n", "9"}, 0, 1, true, true, true},
        {{"-n", "5", "-t", "0.25"}, 0, 0.25, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, PROCEED);
        EXPECT_EQ(p.options.duration, c.duration);
        EXPECT_EQ(p.options.timeout, c.timeout);
        EXPECT_EQ(p.options.error_frames, c.errors);
        EXPECT_EQ(p.options.summary, c.summary);
        EXPECT_EQ(p.options.quiet, c.quiet);
        EXPECT_EQ(p.out + p.err, "");
    }
    EXPECT_STREQ(parse({"-w", "1"}).options.timeout_text, "1") << "the default deadline's report";

    for (const auto &args : {std::initializer_list<const char *>{"-w", "0"},
                             std::initializer_list<const char *>{"--duration", "1e3"}}) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.status, STATUS_NOT_RUN);
        EXPECT_TRUE(p.err.starts_with("echoprobe: invalid duration '")) << p.err;
        EXPECT_TRUE(p.err.ends_with(USAGE)) << p.err;
    }
    EXPECT_EQ(parse({"--quiet=1"}).err, std::string("echoprobe: option '--quiet=1' takes no argument\n") + USAGE);
}

// The shared-bus options: -o, -p IFACE (another interface than the one under
// test), -i SECONDS (the form of -t).
TEST(CommandLine, AcceptsTheSharedBusOptions)
{
    struct Case {
        std::initializer_list<const char *> args;
        bool other_traffic;
        const char *peer;
        double interval;
    };
    const Case cases[] = {
        {{}, false, nullptr, 0},
        {{"-o", "-p", "can1", "-i", "0.001", "can0"}, true, "can1", 0.001},
        {{"--other-traffic", "--peer=vcan9", "--interval", "2"}, true, "vcan9", 2},
        {{"can1", "-op", "can0", "-i.5"}, true, "can0", 0.5},
        {{"--peer", "abcdefghijklmno"}, false, "abcdefghijklmno", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, PROCEED) << p.err;
        EXPECT_EQ(p.options.other_traffic, c.other_traffic);
        if (c.peer == nullptr)
            EXPECT_EQ(p.options.peer, nullptr);
        else
            EXPECT_STREQ(p.options.peer, c.peer);
        EXPECT_EQ(p.options.interval, c.interval);
        EXPECT_EQ(p.out + p.err, "");
    }

    struct Refused {
        std::initializer_list<const char *> args;
        const char *message;
    };
    const Refused refused[] = {
        {{"-p", "can0"}, "invalid peer 'can0' (the interface under test itself)"},
        {{"--peer=can1", "can1"}, "invalid peer 'can1' (the interface under test itself)"},
        {{"-p", ""}, "invalid peer name '' (1 to 15 bytes)"},
        {{"-p", "abcdefghijklmnop"}, "invalid peer name 'abcdefghijklmnop' (1 to 15 bytes)"},
        {{"-p"}, "option '-p' needs an argument"},
        {{"-i", "0"}, "invalid interval '0' (a decimal number of seconds above 0, such as 0.5)"},
        {{"--interval", "1ms"}, "invalid interval '1ms' (a decimal number of seconds above 0, such as 0.5)"},
        {{"--other-traffic=yes"}, "option '--other-traffic=yes' takes no argument"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(r.args.begin(), r.args.end())));
        const Parsed p = parse(r.args);
        EXPECT_EQ(p.status, STATUS_NOT_RUN);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, std::string("echoprobe: ") + r.message + "\n" + USAGE);
    }
}

// The interface may come before the options also where POSIXLY_CORRECT would
// end the options at the first operand.
TEST(CommandLine, InterfaceFirstUnderPosixlyCorrect)
{
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    const Parsed p = parse({"can1", "-n", "5"});
    const Parsed twice = parse({"can1", "-n", "5", "can2"});
    ASSERT_EQ(unsetenv("POSIXLY_CORRECT"), 0);
    EXPECT_EQ(p.status, PROCEED) << p.err;
    EXPECT_STREQ(p.options.interface, "can1");
    EXPECT_EQ(p.options.count, 5U);
    EXPECT_EQ(twice.err, std::string("echoprobe: unexpected argument 'can2' (one interface only)\n") + USAGE);
}

TEST(CommandLine, HelpAndVersionOnStandardOutputWithZero)
{
    for (const char *help : {"-h", "--help"}) {
        const Parsed p = parse({"-n", "5", help, "--bogus"});
        EXPECT_EQ(p.status, STATUS_PASSED);
        EXPECT_TRUE(p.out.starts_with(USAGE)) << p.out;
        for (const char *option : {"--fd", "--count N", "--timeout SECONDS", "--duration SECONDS",
                                   "--errors", "--summary", "--quiet", "--other-traffic",
                                   "--peer IFACE", "--interval SECONDS", "--help", "--version"})
            EXPECT_NE(p.out.find(option), std::string::npos) << option;
        EXPECT_EQ(p.err, "");
    }
    for (const char *version : {"-V", "--version"}) {
        const Parsed p = parse({version});
        EXPECT_EQ(p.status, STATUS_PASSED);
        EXPECT_EQ(p.out, "echoprobe " ECHOPROBE_VERSION "\n");
        EXPECT_EQ(p.err, "");
    }
}

// The manual page's header carries the version the program prints.
TEST(ManPage, HeaderCarriesTheVersion)
{
    std::ifstream page(ECHOPROBE_MAN_PAGE);
    std::string header;
    ASSERT_TRUE(std::getline(page, header)) << ECHOPROBE_MAN_PAGE;
    EXPECT_TRUE(header.starts_with(".TH ECHOPROBE 1 ")) << header;
    EXPECT_NE(header.find("\"echoprobe " ECHOPROBE_VERSION "\""), std::string::npos) << header;
}

// ---- Set-up and main, against the stand-in ------------------------------------

class FakeInterface : public testing::Test {
protected:
    void SetUp() override
    {
        fake = FakeCan{};
        fake.enabled = true;
        m_options = run_options{};
        m_options.interface = fake.interface;
        slot = &m_device[2];
        *slot = device{};
        ASSERT_LT(snprintf(slot->name, sizeof slot->name, "%s", fake.interface), IFNAMSIZ);
    }
    void TearDown() override
    {
        for (int fd : fake.handed)
            if (fd >= 0 && is_open(fd))
                close(fd);
        reset_fake();
        m_options = run_options{};
        *slot = device{};
    }

    device *slot = nullptr;
};

// The first failure ends the set-up: the failed step reported, every socket
// made so far closed, the slot left unprepared, the next socket never made.
TEST_F(FakeInterface, FailedSetUpClosesWhatItOpened)
{
    struct Case {
        const char *step;
        int socket;
        bool fd;
        int mtu;
        const char *message;
        int made;  // sockets asked for
    };
    const Case cases[] = {
        {"socket", 1, false, 72, "socket: No such device\n", 1},
        {"SIOCGIFINDEX", 1, false, 72, "SIOCGIFINDEX: No such device\n", 1},
        {"bind", 1, false, 72, "bind: No such device\n", 1},
        {"socket", 2, false, 72, "socket: No such device\n", 2},
        {"SIOCGIFINDEX", 2, false, 72, "SIOCGIFINDEX: No such device\n", 2},
        {"bind", 2, true, 72, "bind: No such device\n", 2},
        {"SIOCGIFMTU", 1, true, 72, "SIOCGIFMTU: No such device\n", 1},
        {"CAN_RAW_FD_FRAMES", 2, true, 72, "CAN_RAW_FD_FRAMES: No such device\n", 2},
        {nullptr, 0, true, 16, "echoprobe: fake0 is no CAN FD interface (MTU 16, not 72)\n", 1},
        {nullptr, 0, true, 65536, "echoprobe: fake0 is no CAN FD interface (MTU 65536, not 72)\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.step ? c.step : "MTU") + " of socket " + std::to_string(c.socket));
        reset_fake();
        fake.enabled = true;
        fake.fail_step = c.step;
        fake.fail_socket = c.socket;
        fake.mtu = c.mtu;
        m_options.fd_frames = c.fd;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(set_up_slot(slot));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(fake.made, c.made);
        for (int fd : fake.handed)
            EXPECT_FALSE(fd >= 0 && is_open(fd)) << "socket " << fd << " left open";
        EXPECT_EQ(slot->write_watcher.cb, nullptr);
        EXPECT_EQ(slot->read_watcher.cb, nullptr);
    }
}

TEST_F(FakeInterface, SetUpBindsBothSocketsAndPreparesTheSlot)
{
    for (const bool fd : {false, true}) {
        SCOPED_TRACE(fd ? "FD" : "classic");
        reset_fake();
        fake.enabled = true;
        fake.mtu = fd ? 72 : 16;
        m_options.fd_frames = fd;
        ASSERT_TRUE(set_up_slot(slot));
        EXPECT_EQ(slot->write_watcher.fd, fake.handed[0]);
        EXPECT_EQ(slot->read_watcher.fd, fake.handed[1]);
        EXPECT_EQ(slot->write_watcher.events & EV_WRITE, EV_WRITE);
        EXPECT_EQ(slot->read_watcher.events & EV_READ, EV_READ);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(is_open(fake.handed[i]));
            EXPECT_EQ(fake.bound[i].can_family, AF_CAN);
            EXPECT_EQ(fake.bound[i].can_ifindex, fake.ifindex);
            EXPECT_EQ(fake.bound_len[i], 16U);
            EXPECT_EQ(fake.loopback[i], 1);
            EXPECT_EQ(fake.fd_frames[i], fd ? 1 : 0);
            close(fake.handed[i]);
        }
        *slot = device{};
        ASSERT_LT(snprintf(slot->name, sizeof slot->name, "%s", fake.interface), IFNAMSIZ);
    }
}

// -p: the peer's socket comes last, bound to the peer's interface, for the
// frames' kind; the two slots reach each other.
TEST_F(FakeInterface, SetUpBindsThePeersSocketLast)
{
    device *peer = &m_device[3];
    for (const bool errors : {false, true}) {
        SCOPED_TRACE(errors ? "with -e" : "without -e");
        reset_fake();
        fake.enabled = true;
        m_options.fd_frames = true;
        m_options.error_frames = errors;
        *peer = device{};
        ASSERT_LT(snprintf(peer->name, sizeof peer->name, "%s", fake.peer_interface), IFNAMSIZ);
        ASSERT_TRUE(set_up_slot(slot, peer));
        const int last = errors ? 3 : 2;
        EXPECT_EQ(fake.made, last + 1);
        EXPECT_EQ(peer->read_watcher.fd, fake.handed[last]);
        EXPECT_EQ(peer->read_watcher.cb, peer_read_cb);
        EXPECT_EQ(fake.bound[last].can_ifindex, fake.peer_ifindex);
        EXPECT_EQ(fake.fd_frames[last], 1);
        EXPECT_EQ(slot->partner, peer);
        EXPECT_EQ(peer->partner, slot);
        EXPECT_EQ(peer->write_watcher.cb, nullptr) << "the peer sends nothing";
        for (int fd : fake.handed)
            if (fd >= 0)
                close(fd);
        *slot = device{};
        ASSERT_LT(snprintf(slot->name, sizeof slot->name, "%s", fake.interface), IFNAMSIZ);
    }
    *peer = device{};
}

// A failure on the peer's socket is named with the peer and closes every
// socket made, the slot's included; so does a peer that is the interface
// under test by another name.
TEST_F(FakeInterface, FailedPeerSetUpClosesEverySocket)
{
    device *peer = &m_device[3];
    struct Case {
        const char *what;
        const char *peer;
        const char *step;
        int peer_index;
        const char *message;
    };
    const Case cases[] = {
        {"socket", "fake1", "socket", 8, "fake1: socket: No such device\n"},
        {"no such interface", "nosuch1", nullptr, 8, "nosuch1: SIOCGIFINDEX: No such device\n"},
        {"no CAN interface", "fake1", "bind", 8, "fake1: bind: No such device\n"},
        {"the same interface", "fake1", nullptr, 7,
         "echoprobe: peer fake1 is the interface under test (index 7)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        fake.enabled = true;
        fake.fail_step = c.step;
        fake.fail_socket = 3;
        fake.peer_ifindex = c.peer_index;
        *peer = device{};
        ASSERT_LT(snprintf(peer->name, sizeof peer->name, "%s", c.peer), IFNAMSIZ);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(set_up_slot(slot, peer));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(fake.made, 3);
        for (int fd : fake.handed)
            EXPECT_FALSE(fd >= 0 && is_open(fd)) << "socket " << fd << " left open";
        EXPECT_EQ(slot->write_watcher.cb, nullptr);
        EXPECT_EQ(peer->read_watcher.cb, nullptr);
        EXPECT_EQ(slot->partner, nullptr);
    }
    *peer = device{};
}

// The status line first 2 s after the start, then every second; the first
// frame waits for the send socket.
TEST_F(FakeInterface, StartArmsTheStatusTimerAndTheFirstFrame)
{
    struct ev_loop *loop = ev_loop_new(EVENT_LOOP_FLAGS);
    ASSERT_NE(loop, nullptr);
    const device saved = m_device[0];
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start_probe(loop));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "device: fake0\n");
    EXPECT_TRUE(ev_is_active(&show_status_watcher));
    EXPECT_NEAR(ev_timer_remaining(loop, &show_status_watcher), 2.0, 0.05);
    EXPECT_EQ(show_status_watcher.repeat, 1.0);
    EXPECT_TRUE(ev_is_active(&m_device[0].write_watcher));
    EXPECT_FALSE(ev_is_active(&m_device[0].read_watcher));
    ev_timer_stop(loop, &show_status_watcher);
    ev_io_stop(loop, &m_device[0].write_watcher);
    ev_loop_destroy(loop);
    m_device[0] = saved;
}

// main from the command line to the exit status, in a child process.
Ended run_main(std::initializer_list<const char *> args, int status)
{
    return run_until_exit(
        [&args] {
            Args a(args);
            exit(echoprobe_main(a.argc(), a.argv()));
        },
        status);
}

TEST_F(FakeInterface, BoundedRunsEndWithZero)
{
    const std::regex final_line(R"(device: fake0\nfake0: 500 500 \d+\n)");
    for (const Ended &ended : {run_main({"-t", "5", "--count=500", "fake0"}, STATUS_PASSED),
                               run_main({"-f", "-n", "500", "fake0"}, STATUS_PASSED)}) {
        EXPECT_TRUE(std::regex_match(ended.out, final_line)) << ended.out;
        EXPECT_EQ(ended.err, "");
    }
}

TEST_F(FakeInterface, EchoThatNeverComesEndsTheRunWithOne)
{
    fake.echo = false;
    const Ended ended = run_main({"--timeout", "0.1", "fake0"}, STATUS_FAILED);
    EXPECT_EQ(ended.out, "device: fake0\nfake0: no echo within 0.1 s\n"
                         "fake0: controller none (virtual vcan interface)\n");
    EXPECT_EQ(ended.err, "");
}

// From the command line: a peer on the bus receives every frame, and the
// summary says so, with its controller line after the interface's; a peer on
// another bus receives none, and the deadline names it.
TEST_F(FakeInterface, PeerRunsFromTheCommandLine)
{
    const std::regex passed("device: fake0\n"
                            "--- fake0 echoprobe statistics ---\n"
                            "500 frames sent, 500 echoes verified, time \\d+ ms, rate \\d+ echoes/s\n"
                            "echo time min/avg/max/p99 = [0-9/]+ us\n"
                            "0 frames of other traffic\n"
                            "fake1: 500 frames received, 0 frames of other traffic\n"
                            "fake0: controller none \\(virtual vcan interface\\)\n"
                            "fake1: controller none \\(virtual vcan interface\\)\n");
    for (const bool fd : {false, true}) {
        const Ended ended = run_main(fd ? std::initializer_list<const char *>{"-f", "-o", "-p", "fake1", "-q", "-n", "500", "fake0"}
                                        : std::initializer_list<const char *>{"-o", "-p", "fake1", "-q", "-n", "500", "fake0"},
                                     STATUS_PASSED);
        EXPECT_TRUE(std::regex_match(ended.out, passed)) << ended.out;
        EXPECT_EQ(ended.err, "");
    }

    fake.peer_on_bus = false;
    const Ended ended = run_main({"-p", "fake1", "-t", "0.1", "fake0"}, STATUS_FAILED);
    EXPECT_EQ(ended.out, "device: fake0\nfake1: no frame within 0.1 s\n"
                         "fake1: controller none (virtual vcan interface)\n");
    EXPECT_EQ(ended.err, "");
}

// The closing summary after a bounded run: counts, time, rate, echo times
// that hold together, the controller line; -q leaves out the status lines.
TEST_F(FakeInterface, SummaryClosesABoundedRun)
{
    struct Case {
        std::initializer_list<const char *> args;
        const char *status;  // the final status line, or none
        const char *errors;  // the error frame line, or none
    };
    const Case cases[] = {
        {{"-s", "-n", "500", "fake0"}, "fake0: 500 500 \\d+\\n", ""},
        {{"-q", "-n", "500", "fake0"}, "", ""},
        {{"-e", "-q", "-n", "500", "fake0"}, "", "0 error frames\\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        const Ended ended = run_main(c.args, STATUS_PASSED);
        const std::regex summary(std::string("device: fake0\\n") + c.status +
                                 "--- fake0 echoprobe statistics ---\\n"
                                 "500 frames sent, 500 echoes verified, time \\d+ ms, rate \\d+ echoes/s\\n"
                                 "echo time min/avg/max/p99 = (\\d+)/(\\d+)/(\\d+)/(\\d+) us\\n" +
                                 c.errors + "fake0: controller none \\(virtual vcan interface\\)\\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(ended.out, m, summary)) << ended.out << ended.err;
        const unsigned long min = std::stoul(m[1]);
        const unsigned long mean = std::stoul(m[2]);
        const unsigned long max = std::stoul(m[3]);
        const unsigned long p99 = std::stoul(m[4]);
        EXPECT_LE(min, mean);
        EXPECT_LE(mean, max);
        EXPECT_LE(min, p99);
        EXPECT_LE(p99, max);
        EXPECT_EQ(ended.err, "");
    }
}

// -w: the run ends after its time with status 0 and the status line once
// more (the summary too, when asked).
TEST_F(FakeInterface, DurationEndsTheRunWithZero)
{
    const Ended plain = run_main({"-w", "0.3", "fake0"}, STATUS_PASSED);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(plain.out, m, std::regex(R"(device: fake0\nfake0: (\d+) (\d+) \d+\n)")))
        << plain.out;
    EXPECT_GT(std::stoull(m[2]), 0U);
    const Ended summary = run_main({"-s", "--duration", "0.3", "fake0"}, STATUS_PASSED);
    EXPECT_TRUE(std::regex_search(summary.out,
                                  std::regex(R"(\n--- fake0 echoprobe statistics ---\n\d+ frames sent, \d+ echoes verified, time (2|3)\d\d ms)")))
        << summary.out;
}

// SIGINT, SIGTERM and SIGHUP end a run with a summary, then as the signal
// would: the shell sees 130, 143 and 129. Also a quiet run whose echo never
// comes, whose loop sleeps in its poll when the signal comes.
TEST_F(FakeInterface, SignalsEndTheRunWithTheSummaryAndTheSignal)
{
    struct Case {
        int signal_number;
        const char *option;
        bool echo;
    };
    for (const Case &c : {Case{SIGINT, "-s", true}, Case{SIGTERM, "-s", true},
                          Case{SIGHUP, "-s", true}, Case{SIGINT, "-q", false}}) {
        const int signal_number = c.signal_number;
        const char *option = c.option;
        SCOPED_TRACE(std::to_string(signal_number) + " " + option);
        fake.echo = c.echo;
        const Ended ended = run_until_end(
            [signal_number, option] {
                const pid_t run = getpid();
                if (fork() == 0) {
                    usleep(300000);
                    kill(run, signal_number);
                    _exit(0);
                }
                Args args{option, "fake0"};
                exit(echoprobe_main(args.argc(), args.argv()));
            },
            testing::KilledBySignal(signal_number));
        EXPECT_TRUE(std::regex_search(ended.out, std::regex(R"(--- fake0 echoprobe statistics ---\n\d+ frames sent)")))
            << ended.out;
        EXPECT_TRUE(ended.out.ends_with("fake0: controller none (virtual vcan interface)\n")) << ended.out;
    }
}

// -e: a third socket, taking error frames alone (no data filter, every error
// class); a failure at any of its steps closes all three.
TEST_F(FakeInterface, ErrorSocketTakesEveryErrorClassAndNoData)
{
    m_options.error_frames = true;
    ASSERT_TRUE(set_up_slot(slot));
    EXPECT_EQ(slot->error_watcher.fd, fake.handed[2]);
    EXPECT_EQ(fake.filters[2], 0);
    EXPECT_EQ(fake.error_mask[2], CAN_ERR_MASK);
    EXPECT_EQ(fake.bound[2].can_ifindex, fake.ifindex);
    EXPECT_EQ(fake.filters[0], -1) << "the data sockets keep their default filter";
    EXPECT_EQ(fake.error_mask[1], 0U);
    for (int fd : fake.handed)
        close(fd);

    for (const char *step : {"socket", "SIOCGIFINDEX", "CAN_RAW_FILTER", "CAN_RAW_ERR_FILTER", "bind"}) {
        SCOPED_TRACE(step);
        reset_fake();
        fake.enabled = true;
        fake.fail_step = step;
        fake.fail_socket = 3;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(set_up_slot(slot));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(step) + ": No such device\n");
        EXPECT_EQ(fake.made, 3);
        for (int fd : fake.handed)
            EXPECT_FALSE(fd >= 0 && is_open(fd)) << "socket " << fd << " left open";
    }
}

// Under -n or -t a failed set-up ends the run at once: it cannot succeed.
TEST_F(FakeInterface, FailedSetUpEndsABoundedRunWithTwo)
{
    for (const char *option : {"-n", "-t"}) {
        const Ended ended = run_main({option, "1", "nosuch0"}, STATUS_NOT_RUN);
        EXPECT_EQ(ended.out, "device: nosuch0\n") << option;
        EXPECT_EQ(ended.err, "SIOCGIFINDEX: No such device\n") << option;
    }
}

TEST_F(FakeInterface, UsageErrorOpensNoSocket)
{
    Args args{"-n", "0", "fake0"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(echoprobe_main(args.argc(), args.argv()), STATUS_NOT_RUN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fake.made, 0);
}

// ---- The event loop ----------------------------------------------------------

// The default loop is made once per process: each case in a child of its own.
TEST(EventLoop, PollUnlessLibevFlagsSaysOtherwise)
{
    struct Case {
        const char *libev_flags;
        unsigned backend;
    };
    for (const Case &c : {Case{nullptr, EVBACKEND_POLL}, Case{"1", EVBACKEND_SELECT}}) {
        run_until_exit(
            [&c] {
                if (c.libev_flags)
                    setenv("LIBEV_FLAGS", c.libev_flags, 1);
                else
                    unsetenv("LIBEV_FLAGS");
                struct ev_loop *loop = make_event_loop();
                exit(loop ? static_cast<int>(ev_backend(loop)) : 100);
            },
            static_cast<int>(c.backend));
    }
}

TEST(EventLoop, NoUsableLoopEndsTheRunWithTwo)
{
    const Ended ended = run_until_exit(
        [] {
            setenv("LIBEV_FLAGS", "16", 1);  // EVBACKEND_PORT: Solaris only
            Args args{};
            exit(echoprobe_main(args.argc(), args.argv()));
        },
        STATUS_NOT_RUN);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "echoprobe: no usable event loop\n");
}

}  // namespace
