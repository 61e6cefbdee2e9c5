/*
 * Plays the kernel's part for raw CAN sockets through the calls in FAKE_SOCKET_CALLS, which a
 * static initialiser puts in socket_layer. A CAN socket made while fake.enabled is set gets a slot
 * in fake, the state these calls share. A written frame goes through deliver to the kept ends of
 * the receiving sockets' pairs, and the program reads it from the handed ends, where give_origin
 * turns the mark of send_from_bus into message flags. Sockets must be bound before frames flow
 * between them. The helpers at the end run the program in a child process and collect its output.
 */
#include "echoprobe_fakes.h"

#include "socket_calls.h"

#include <fcntl.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

FakeCan fake;
FakeWriteRefusal fake_write_refusal;
FakeReceiveError fake_receive_error;
FakeCallCount fake_calls;
// Must stay defined above fake_layer_ready, whose initialiser assigns to it: objects of one source
// file are initialised in the order of their definitions.
FakeLink fake_link;

// The three arrays start at -1 because 0 has a meaning in each: it is a valid descriptor, and a
// filter count of 0 marks a socket that takes no data frames.
FakeCan::FakeCan()
{
    std::fill(std::begin(handed), std::end(handed), -1);
    std::fill(std::begin(kept), std::end(kept), -1);
    std::fill(std::begin(filters), std::end(filters), -1);
}

namespace {

int fake_socket_index(int fd)
{
    if (!fake.enabled || fd < 0)
        return -1;
    for (int i = 0; i < FAKE_SOCKETS; ++i)
        if (fake.handed[i] == fd)
            return i;
    return -1;
}

// The slot index counts from 0 and fail_socket from 1, so fail_socket 1 picks slot 0. errno is set
// only when the step fails.
bool fake_fails(const char *step, int index)
{
    if (fake.fail_step == nullptr || std::strcmp(fake.fail_step, step) != 0 ||
        fake.fail_socket != index + 1)
        return false;
    errno = fake.fail_errno;
    return true;
}

const FakeIface *iface_of_index(int ifindex)
{
    for (const FakeIface &iface : fake.ifaces)
        if (iface.name != nullptr && iface.ifindex == ifindex)
            return &iface;
    return nullptr;
}

int fake_socket(int domain, int type, int protocol)
{
    if (!fake.enabled || domain != PF_CAN)
        return static_cast<int>(syscall(SYS_socket, domain, type, protocol));
    // The count goes up for a failed socket too, and a closed socket's slot is not used again. So
    // FAKE_SOCKETS limits the sockets asked for between two resets, not those open at once.
    const int index = fake.made++;
    if (index >= FAKE_SOCKETS || fake_fails("socket", index))
        return -1;
    int pair[2];
    // Sequenced packets keep message boundaries, so one read takes one frame, as on a CAN socket.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0)
        return -1;
    if ((type & SOCK_NONBLOCK) != 0)
        (void)fcntl(pair[0], F_SETFL, O_NONBLOCK);
    fake.handed[index] = pair[0];
    fake.kept[index] = pair[1];
    return pair[0];
}

int fake_ioctl(int fd, unsigned long request, struct ifreq *ifr)
{
    const int index = fake_socket_index(fd);
    if (index < 0)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, ifr));
    if (request == SIOCGIFINDEX) {
        if (fake_fails("SIOCGIFINDEX", index))
            return -1;
        for (const FakeIface &iface : fake.ifaces) {
            if (iface.name != nullptr && std::strncmp(ifr->ifr_name, iface.name, IFNAMSIZ) == 0) {
                ifr->ifr_ifindex = iface.ifindex;
                return 0;
            }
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

int fake_setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    const int index = fake_socket_index(fd);
    // Options of other levels are set on the underlying Unix socket by the system.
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
        // The recorded value starts at 0, so a socket's frames reach others on its own interface
        // only after the program has turned this option on.
        fake.loopback[index] = on;
    } else if (name == CAN_RAW_FILTER) {
        if (fake_fails("CAN_RAW_FILTER", index))
            return -1;
        // Filters are counted, not applied: 16 bytes hold two filters of 8, and a length of 0
        // records none, which makes deliver pass the socket over.
        fake.filters[index] = static_cast<int>(length / sizeof(struct can_filter));
    } else if (name == CAN_RAW_ERR_FILTER && value != nullptr) {
        if (fake_fails("CAN_RAW_ERR_FILTER", index))
            return -1;
        std::memcpy(&fake.error_mask[index], value, sizeof fake.error_mask[index]);
    }
    return 0;
}

int fake_bind(int fd, const struct sockaddr *address, socklen_t length)
{
    const int index = fake_socket_index(fd);
    if (index < 0)
        return static_cast<int>(syscall(SYS_bind, fd, address, length));
    if (fake_fails("bind", index))
        return -1;
    std::memcpy(&fake.bound[index], address, std::min<std::size_t>(length, sizeof fake.bound[0]));
    // A length other than 0 is what tells deliver that the socket is bound.
    fake.bound_len[index] = length;
    return 0;
}

// A frame written on socket `from` reaches the other data sockets of its
// interface (the loopback) and of its bus.
void deliver(int from, const void *data, std::size_t size);

// The intruder's frame, as a socket of this host that no test holds writes it.
void intrude_before(const FakeIface &iface)
{
    // The interface's place in fake.ifaces is its index here, so the reference must be to an
    // element of that array, not to a copy. Counting starts at 1: with before at 3 the intruder's
    // frame lands ahead of the third, and the default 0 matches no write.
    const int written = ++fake.written_on[&iface - fake.ifaces];
    if (fake.intruder.ifindex != iface.ifindex || fake.intruder.before != written)
        return;
    // The writing socket is not left out, since the frame comes from another program. It goes
    // without the mark and so reads as one of this host.
    for (int i = 0; i < FAKE_SOCKETS; ++i) {
        if (fake.handed[i] >= 0 && fake.bound[i].can_ifindex == iface.ifindex &&
            fake.filters[i] != 0)
            (void)send(fake.kept[i], &fake.intruder.frame, fake.intruder.size, MSG_DONTWAIT);
    }
}

// With the default interfaces, a frame written on fake0 reaches other sockets on fake0 as local
// and those on fake1 and fake4, also on bus 1, as from the bus; fake2 on bus 2 gets nothing. An
// unbound sender reaches nobody, though its write still succeeds.
void deliver(int from, const void *data, std::size_t size)
{
    const FakeIface *sender = iface_of_index(fake.bound[from].can_ifindex);
    if (sender == nullptr)
        return;
    intrude_before(*sender);
    for (int i = 0; i < FAKE_SOCKETS; ++i) {
        // A filter count of -1 passes: a socket that set no filter receives every frame, as in the
        // kernel.
        if (i == from || fake.handed[i] < 0 || fake.bound_len[i] == 0 || fake.filters[i] == 0)
            continue;
        if (size == CANFD_MTU && fake.fd_frames[i] == 0)
            continue;
        const FakeIface *receiver = iface_of_index(fake.bound[i].can_ifindex);
        if (receiver == nullptr)
            continue;
        // A full receive queue drops the frame, as the kernel's does.
        if (receiver == sender) {
            // The echo and loopback settings govern only this branch; frames to other interfaces
            // on the bus go out regardless.
            if (fake.echo && fake.loopback[from] != 0)
                (void)send(fake.kept[i], data, size, MSG_DONTWAIT);
        } else if (receiver->bus == sender->bus) {
            (void)send_from_bus(fake.kept[i], data, size);
        }
    }
}

// Uses up one step of the plan at each call, so it must be asked once per frame. With after at 2
// and count at 1, two writes pass, the third is refused and the fourth passes.
bool write_refused()
{
    if (fake_write_refusal.count == 0)
        return false;
    if (fake_write_refusal.after > 0) {
        --fake_write_refusal.after;
        return false;
    }
    --fake_write_refusal.count;
    errno = fake_write_refusal.error;
    return true;
}

ssize_t fake_write(int fd, const void *data, std::size_t size)
{
    ++fake_calls.writes;
    // Asked before the descriptor is looked up, so a refusal can hit a write to the system's
    // descriptors too.
    if (write_refused())
        return -1;
    const int index = fake_socket_index(fd);
    if (index < 0) {
        const auto written = static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
        fake_calls.written += written > 0;
        return written;
    }
    deliver(index, data, size);
    ++fake_calls.written;
    return static_cast<ssize_t>(size);
}

int fake_sendmmsg(int fd, struct mmsghdr *messages, unsigned count, int flags)
{
    ++fake_calls.writes;
    // The messages before the first refused go out, in one call.
    unsigned allowed = 0;
    // A refusal behind accepted messages is used up here: the call returns the shorter count, and
    // a retry of the refused message meets the next step of the plan.
    while (allowed < count && !write_refused())
        ++allowed;
    // The sends in deliver may change errno, so it is kept here and put back at the end.
    const int refusal = errno;
    if (allowed == 0)
        return -1;
    const int index = fake_socket_index(fd);
    if (index < 0) {
        const auto sent = static_cast<int>(syscall(SYS_sendmmsg, fd, messages, allowed, flags));
        fake_calls.written += sent > 0 ? sent : 0;
        return sent;
    }
    for (unsigned i = 0; i < allowed; ++i) {
        const struct iovec &part = messages[i].msg_hdr.msg_iov[0];
        deliver(index, part.iov_base, part.iov_len);
        messages[i].msg_len = static_cast<unsigned>(part.iov_len);
        ++fake_calls.written;
    }
    errno = refusal;
    return static_cast<int>(allowed);
}

// Fires once and then disarms itself. Nothing is taken from the queue, so a frame waiting there is
// still delivered by the next read.
bool receive_error(int fd)
{
    if (fd != fake_receive_error.fd || fake_receive_error.error == 0)
        return false;
    errno = fake_receive_error.error;
    fake_receive_error = FakeReceiveError{};
    return true;
}

// What the kernel's recvmsg would give for a message received with the
// stand-in's control buffer: the mark of a frame from the bus taken off
// (its descriptor closed), and the flags set as for a CAN socket.
void give_origin(struct msghdr *taken, struct msghdr *message)
{
    bool from_bus = false;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(taken); c != nullptr; c = CMSG_NXTHDR(taken, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        from_bus = true;
        // The control length includes its header; what remains, divided by the size of an int, is
        // the number of descriptors.
        const std::size_t passed_count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < passed_count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
            // Each marked frame brings a new descriptor into this process, which would stay open
            // if not closed here.
            close(passed);
        }
    }
    message->msg_namelen = taken->msg_namelen;
    message->msg_controllen = 0;
    message->msg_flags = (taken->msg_flags & ~MSG_CTRUNC) | (from_bus ? 0 : MSG_DONTROUTE);
}

constexpr std::size_t MARK_ROOM = CMSG_SPACE(4 * sizeof(int));

ssize_t receive_one(int fd, struct msghdr *message, int flags)
{
    if (receive_error(fd))
        return -1;
    alignas(struct cmsghdr) char control[MARK_ROOM];
    // The copy still points at the caller's data and address buffers, so these are filled
    // directly. Only the lengths and flags need carrying back, which give_origin does.
    struct msghdr taken = *message;
    taken.msg_control = control;
    taken.msg_controllen = sizeof control;
    const auto got = static_cast<ssize_t>(syscall(SYS_recvmsg, fd, &taken, flags));
    if (got >= 0)
        give_origin(&taken, message);
    return got;
}

ssize_t fake_recvmsg(int fd, struct msghdr *message, int flags)
{
    ++fake_calls.reads;
    return receive_one(fd, message, flags);
}

ssize_t fake_read(int fd, void *data, std::size_t size)
{
    ++fake_calls.reads;
    if (receive_error(fd))
        return -1;
    return static_cast<ssize_t>(syscall(SYS_read, fd, data, size));
}

int fake_recvmmsg(int fd, struct mmsghdr *messages, unsigned count, int flags,
                  struct timespec *timeout)
{
    ++fake_calls.reads;
    if (receive_error(fd))
        return -1;
    // One call, as the program makes it, each message with room for the mark.
    constexpr unsigned MOST = 64;
    // Static, so shared by all calls: two threads must not receive through here at once.
    alignas(struct cmsghdr) static char control[MOST][MARK_ROOM];
    struct mmsghdr taken[MOST];
    // A larger request is cut to 64 messages, which the caller sees as a short batch.
    count = std::min(count, MOST);
    for (unsigned i = 0; i < count; ++i) {
        taken[i] = messages[i];
        taken[i].msg_hdr.msg_control = control[i];
        taken[i].msg_hdr.msg_controllen = MARK_ROOM;
    }
    const auto got = static_cast<int>(syscall(SYS_recvmmsg, fd, taken, count, flags, timeout));
    // On failure got is -1, and the loop leaves the caller's messages as they were.
    for (int i = 0; i < got; ++i) {
        give_origin(&taken[i].msg_hdr, &messages[i].msg_hdr);
        messages[i].msg_len = taken[i].msg_len;
    }
    return got;
}

int fake_close(int fd)
{
    const int index = fake_socket_index(fd);
    if (index >= 0) {
        close(fake.kept[index]);
        fake.kept[index] = -1;
        // The system may give the same number to another file after the close, which would then
        // pass for a CAN socket if the slot kept it.
        fake.handed[index] = -1;
    }
    return close(fd);
}

// The entries go by position and must keep the order of the members of socket_calls.
const socket_calls FAKE_SOCKET_CALLS = {
    fake_socket, fake_ioctl,     fake_setsockopt, fake_bind,     fake_write,
    fake_sendmmsg, fake_read,    fake_recvmsg,    fake_recvmmsg, fake_close,
};

// In place before any test runs.
const int fake_layer_ready = (socket_layer = &FAKE_SOCKET_CALLS, reset_fake_link(), 0);

}  // namespace

void reset_fake()
{
    for (int fd : fake.kept)
        if (fd >= 0)
            close(fd);
    fake = FakeCan{};
    fake_write_refusal = FakeWriteRefusal{};
    fake_receive_error = FakeReceiveError{};
}

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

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
    // Any open descriptor would do, as only its presence counts; the receiver gets a duplicate.
    const int any_descriptor = STDERR_FILENO;
    std::memcpy(CMSG_DATA(mark), &any_descriptor, sizeof any_descriptor);
    // False when the frame did not go out, for instance because the receiver's queue is full.
    return sendmsg(fd, &message, MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

void reset_fake_link()
{
    fake_link = FakeLink{};
    std::strcpy(fake_link.info.kind, "vcan");
}

// Takes the place of the real reader in the test program. The record is copied whatever the result
// says, and the name must not be null, since a std::string is assigned from it.
can_link_result read_can_link(const char *interface, can_link_info *info)
{
    ++fake_link.requests;
    fake_link.asked = interface;
    *info = fake_link.info;
    return fake_link.result;
}

namespace {

std::string slurp(std::FILE *file)
{
    std::string text;
    char buf[512];
    // The child wrote through a shared file offset, which now stands at the end of its output.
    std::rewind(file);
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
        text.append(buf, n);
    return text;
}

}  // namespace

// The body must end the process itself, since returning from it fails the test. It runs in a
// child, so what it changes in fake or the counters is not seen by the caller.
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

// An end by signal, such as the alarm's, does not count as an exit, whatever the status.
Ended run_until_exit(const std::function<void()> &body, int status)
{
    return run_until_end(body, testing::ExitedWithCode(status));
}

Args::Args(std::initializer_list<const char *> args)
{
    argv_.push_back(const_cast<char *>("echoprobe"));
    for (const char *arg : args)
        argv_.push_back(const_cast<char *>(arg));
    argv_.push_back(nullptr);
    // With glibc, 0 makes getopt start over completely, its place inside a group of short options
    // included.
    optind = 0;
}

Ended run_main(std::initializer_list<const char *> args, int status)
{
    return run_until_exit(
        [&args] {
            // Built in the child, so the parent's getopt state is untouched; exit then flushes
            // stdio into the files.
            Args a(args);
            exit(echoprobe_main(a.argc(), a.argv()));
        },
        status);
}

run_options plain_options()
{
    run_options options{};
    options.interfaces[0] = "can0";
    options.interface_count = 1;
    options.window = 1;
    return options;
}

DrawModel::DrawModel(bool fd, unsigned seed) : fd_(fd)
{
    // Seeds the one generator behind rand, so a second model or any other caller of rand in
    // between would shift this stream.
    srand(seed);
}

// The order of the draws is the rule to keep: format, identifier, length, the bit-rate switch for
// FD, then one draw per data byte. One draw more or less changes all that follows.
std::string DrawModel::next()
{
    const bool extended = rand() % 2 == 1;
    const auto identifier = static_cast<std::uint32_t>(rand());
    // An identifier draw of 0x12345678 gives 0x92345678 when extended and 0x678 when standard. The
    // remainder leaves the flag bits clear, so adding a flag sets just that bit.
    std::uint32_t word = extended ? 0x80000000U + identifier % 0x20000000U : identifier % 0x800U;
    unsigned length = 0;
    if (fd_) {
        static constexpr unsigned fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                    12, 16, 20, 24, 32, 48, 64};
        length = fd_lengths[rand() % 16];
        bytes_[5] = rand() % 2 == 1 ? 0x01 : 0x00;  // bit-rate switch
    } else {
        length = static_cast<unsigned>(rand() % 9);
        // Takes no draw of its own: a classic frame without data is always a remote request.
        if (length == 0)
            word += 0x40000000U;  // remote request
    }
    std::memcpy(bytes_, &word, sizeof word);
    bytes_[4] = static_cast<char>(length);
    for (unsigned i = 0; i < length; ++i)
        bytes_[8 + i] = static_cast<char>(rand() % 256);
    // The size is passed because the bytes may hold zeros: 8 + 64 for FD, 8 + 8 for classic.
    return std::string(bytes_, fd_ ? 72 : 16);
}

struct canfd_frame DrawModel::as_frame(const std::string &wire)
{
    // Cleared first, so a 16-byte classic frame leaves the data past its eighth byte zero.
    struct canfd_frame cf = {};
    std::memcpy(&cf, wire.data(), std::min(wire.size(), sizeof cf));
    return cf;
}
