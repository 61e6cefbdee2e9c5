// What echoprobe's host tests run it against, the host having no SocketCAN:
// a stand-in for the kernel's raw CAN sockets behind the program's socket
// layer (socket_calls.h), a stand-in for the CAN link reader, and the
// helpers that run the program in a child process and read what it printed.
#pragma once

#include "can_link.h"
#include "command_line.h"

#include <gtest/gtest.h>

#include <linux/can.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// ---- The raw CAN sockets ---------------------------------------------------
// socket(PF_CAN, ...) hands out one end of a sequenced-packet socket pair of
// its own; the stand-in keeps the other end and writes into it the frames
// the socket receives. ioctl, setsockopt and bind answer as the kernel does
// for the CAN interfaces below (their names, indexes, buses and MTU), or fail
// at a chosen step of a chosen socket. A frame written on a data socket goes
// to every other data socket bound to the same interface, as the kernel's
// local loopback (from this host; none with echo off, as a controller in
// listen-only mode), and to every data socket bound to another interface on
// the same bus, from the bus; an error-frame socket (no data filter) gets
// none, a socket without CAN FD frames no FD frame. recvmsg gives the flags
// the kernel gives (see send_from_bus). Every other descriptor goes to the
// system; a test may refuse the next writes (ENOBUFS, EAGAIN) or make one
// read of a descriptor fail.

struct FakeIface {
    const char *name;
    int ifindex;
    int bus;
};

inline constexpr int FAKE_SOCKETS = 48;
inline constexpr int FAKE_IFACES = 6;

struct FakeCan {
    bool enabled = false;
    FakeIface ifaces[FAKE_IFACES] = {{"fake0", 7, 1}, {"fake1", 8, 1}, {"fake2", 9, 2},
                                     {"fake3", 10, 3}, {"fake4", 11, 1}, {"fake5", 12, 4}};
    int mtu = static_cast<int>(CANFD_MTU);
    bool echo = true;  // the local loopback of every interface
    const char *fail_step = nullptr;  // "socket", "SIOCGIFINDEX", "SIOCGIFMTU", ...
    int fail_socket = 1;  // the socket that fails, from 1 in the order made
    int fail_errno = ENODEV;

    // Another program on this host that writes one frame on an interface
    // just before the frame of that number (from 1) written there.
    struct {
        int ifindex = 0;
        int before = 0;
        struct canfd_frame frame = {};
        std::size_t size = CAN_MTU;
    } intruder;
    int written_on[FAKE_IFACES] = {};  // frames written on each interface

    int made = 0;  // sockets asked for
    int handed[FAKE_SOCKETS];
    int kept[FAKE_SOCKETS];  // the other end of each handed socket's pair
    int fd_frames[FAKE_SOCKETS] = {};  // CAN_RAW_FD_FRAMES as set
    int loopback[FAKE_SOCKETS] = {};   // CAN_RAW_LOOPBACK as set
    int filters[FAKE_SOCKETS];         // CAN_RAW_FILTER: the number of filters set; -1 none set
    can_err_mask_t error_mask[FAKE_SOCKETS] = {};  // CAN_RAW_ERR_FILTER as set
    struct sockaddr_can bound[FAKE_SOCKETS] = {};
    socklen_t bound_len[FAKE_SOCKETS] = {};

    FakeCan();
};

extern FakeCan fake;

// Closes what the stand-in kept and forgets what it handed out (its owner
// closes that), and sets it up afresh.
void reset_fake();

// The next writes of any descriptor refused, with this error, then passed.
struct FakeWriteRefusal {
    int count = 0;
    int error = ENOBUFS;
    int after = 0;  // writes let through before the first refused
};
extern FakeWriteRefusal fake_write_refusal;

// A test may make one read of a descriptor fail with an error of its
// choosing, as the kernel reports a link that went down.
struct FakeReceiveError {
    int fd = -1;
    int error = 0;
};
extern FakeReceiveError fake_receive_error;

// The socket layer's calls made, by kind, since the last reset.
struct FakeCallCount {
    long writes = 0;    // write, and sendmmsg once per call
    long reads = 0;     // read, recvmsg and recvmmsg once per call
    long written = 0;   // frames that went out
};
extern FakeCallCount fake_calls;

bool is_open(int fd);

// The kernel gives a frame that a socket of this host sent MSG_DONTROUTE in
// recvmsg's flags, and a frame from the bus none. Here every frame is one of
// this host but those sent with send_from_bus: they travel with a descriptor
// attached (SCM_RIGHTS), a mark that no frame the program writes carries.
// The stand-in's recvmsg takes the mark off and gives the flags the kernel
// would give (read drops it with the descriptor).
bool send_from_bus(int fd, const void *frame, std::size_t size);

// ---- The CAN link reader ----------------------------------------------------
// Answers with the chosen result and record, and counts the requests.

struct FakeLink {
    can_link_result result{true, ""};
    can_link_info info{};
    int requests = 0;
    std::string asked;
};

extern FakeLink fake_link;
void reset_fake_link();  // a vcan

// ---- Runs and what they printed ------------------------------------------------

struct Ended {
    std::string out, err;
};

// Runs body in a child process with its standard output and error in files,
// expects it to end as the predicate of its wait status says, and returns what
// it printed. A run that should have ended and did not is ended by SIGALRM.
Ended run_until_end(const std::function<void()> &body, const std::function<bool(int)> &ended_as);
Ended run_until_exit(const std::function<void()> &body, int status);

// An argument vector as main gets it, pointing at the strings given, which
// outlive it (getopt reorders the pointers, never the strings); getopt scans
// afresh for each.
class Args {
public:
    Args(std::initializer_list<const char *> args);
    int argc() const { return static_cast<int>(argv_.size() - 1); }
    char **argv() { return argv_.data(); }

private:
    std::vector<char *> argv_;
};

int echoprobe_main(int argc, char **argv);

// main from the command line to the exit status, in a child process.
Ended run_main(std::initializer_list<const char *> args, int status);

// The options as the command line leaves them with nothing given.
run_options plain_options();

// The frames as they go onto the wire from the draws of the stream of that
// seed (probe k of a run draws seed k + 1), built byte by byte from the
// rules with rand, without the program's records, masks or generator:
// identifier word in host order at 0 (as the kernel's record holds it,
// big-endian on s390x), length at 4, flags at 5, data from 8; a classic frame
// is the first 16 bytes. The record is never cleared, so bytes past the
// length keep what earlier frames left there.
class DrawModel {
public:
    DrawModel(bool fd, unsigned seed);
    std::string next();
    static struct canfd_frame as_frame(const std::string &wire);

private:
    bool fd_;
    char bytes_[72] = {};
};
