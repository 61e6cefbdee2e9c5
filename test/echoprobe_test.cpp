// echoprobe on the host, which has no SocketCAN. A probe's exchange runs on
// sockets of its own that the test hands it: datagram socket pairs, one that
// echoes every frame written to it at once, or a wire whose frames the test
// echoes when it chooses. The set-up and main run against the stand-in for
// the kernel's raw CAN sockets, and the controller line against the
// stand-in for the CAN link reader (echoprobe_fakes.h). What needs the
// kernel is in test/kernel/.

#include "echoprobe_fakes.h"
#include "exchange.h"
#include "frame_builder.h"
#include "frame_stream.h"
#include "run.h"
#include "set_up.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

namespace {

int nonblocking_pair(int pair[2])
{
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair);
}

// ---- The exchange ------------------------------------------------------------

// Place 3 of the run's table, so that it shows the callbacks reach their
// probe from the watcher and never touch place 0; its stream is that of seed
// 4. Its send and receive sockets are the two ends of one pair (an echo at
// once), or with hold_echoes() a wire the test reads and a socket it feeds.
class Exchange : public testing::Test {
protected:
    void SetUp() override
    {
        m_run.options = plain_options();
        m_run.several = false;
        m_run.probe_count = 0;
        loop = ev_loop_new(EVENT_LOOP_FLAGS);
        ASSERT_NE(loop, nullptr);
        for (int *pair : {bus, wire, echoes})
            ASSERT_EQ(nonblocking_pair(pair), 0);
        p = &m_run.probes[3];
        prepare(bus[0], bus[1]);
        feed = bus[0];
    }
    void TearDown() override
    {
        stop_exchange(loop, p, false);
        ev_loop_destroy(loop);
        reset_fake_link();
        for (int *pair : {bus, wire, echoes}) {
            close(pair[0]);
            close(pair[1]);
        }
        *p = probe{};
        m_run.options = run_options{};
        fake_write_refusal = FakeWriteRefusal{};
        fake_receive_error = FakeReceiveError{};
    }

    void prepare(int send, int receive, int error = -1,
                 std::initializer_list<std::pair<const char *, int>> peers = {})
    {
        *p = probe{};
        probe_sockets sockets{send, receive, error, {-1, -1, -1, -1}, 7};
        const char *names[MAX_PEERS] = {};
        unsigned count = 0;
        for (const auto &[name, fd] : peers) {
            names[count] = name;
            sockets.peers[count++] = fd;
        }
        prepare_probe(p, 3, "can3", sockets, names, count);
    }
    // Frames written go to the wire; their echoes come when the test says.
    void hold_echoes(int error = -1, std::initializer_list<std::pair<const char *, int>> peers = {})
    {
        prepare(wire[0], echoes[1], error, peers);
        feed = echoes[0];
    }

    void start() { start_exchange(loop, p); }
    void step() { ev_run(loop, EVRUN_ONCE); }

    // Sends the frame, as another sender would, ahead of any echo.
    void inject(const struct canfd_frame &cf, std::size_t size = CAN_MTU) const
    {
        ASSERT_EQ(write(feed, &cf, size), ssize_t(size));
    }

    // The frames written to the wire since the last call, as they stand on
    // it; with echo, each sent back as its echo.
    std::vector<std::string> take_written(bool echo = false)
    {
        std::vector<std::string> frames;
        char frame[128];
        for (ssize_t n; (n = recv(wire[1], frame, sizeof frame, 0)) > 0;) {
            frames.emplace_back(frame, std::size_t(n));
            if (echo) {
                EXPECT_EQ(write(echoes[0], frame, std::size_t(n)), n);
            }
        }
        return frames;
    }
    std::size_t echo_written() { return take_written(true).size(); }

    // The frame as the next one in flight, as if just written.
    void put_in_flight(const struct canfd_frame &tx)
    {
        const std::uint64_t number = p->sent + 1;
        p->drawn = number;
        frame_number(*p, number).frame = tx;
        frame_number(*p, number).written_at = monotonic_seconds();
        p->sent = number;
    }

    // Reads a frame that arrives while tx is in flight, and returns what the
    // process printed before it exited with the given status.
    std::string check_until_exit(const struct canfd_frame &tx, const struct canfd_frame &rx,
                                 std::size_t rx_size, int status)
    {
        put_in_flight(tx);
        inject(rx, rx_size);
        const Ended ended =
            run_until_exit([this] { receiver_cb(loop, &p->echo.watcher, EV_READ); }, status);
        p->drawn = --p->sent;  // the child read it: here it is as before
        return ended.out;
    }

    struct ev_loop *loop = nullptr;
    int bus[2] = {-1, -1};
    int wire[2] = {-1, -1};
    int echoes[2] = {-1, -1};
    int feed = -1;
    probe *p = nullptr;
};

bool all_zero(const probe &d)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&d);
    for (std::size_t i = 0; i < sizeof d; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// 1000 frames through the program's own loop backend, with one frame in
// flight and with a window of 8: never more in flight at a write than the
// window holds. bench/run-echo-bench.sh counts these tests' system calls per
// frame.
class Frames1000 : public Exchange, public testing::WithParamInterface<unsigned> {};

TEST_P(Frames1000, NoMoreInFlightThanTheWindow)
{
    m_run.options.window = GetParam();
    prepare(bus[0], bus[1]);
    fake_write_refusal = {1000000, EAGAIN, 1000};  // from the 1001st every write would block
    start();
    while (p->retired < 1000) {
        step();
        ASSERT_LE(p->sent - p->retired, GetParam());
        ASSERT_EQ(p->echo.received, p->retired);
    }
    EXPECT_EQ(p->sent, 1000U);
    EXPECT_TRUE(all_zero(m_run.probes[0]));
}

INSTANTIATE_TEST_SUITE_P(Windows, Frames1000, testing::Values(1U, 8U),
                         [](const testing::TestParamInfo<unsigned> &window) {
                             return "Window" + std::to_string(window.param);
                         });

// Each frame: kind, identifier, length code 0 to 8, and a remote request
// exactly when the length code is 0; reserved bytes zero, and the bytes from
// the length code onwards left as earlier frames put them.
TEST_F(Exchange, FramesFollowTheirDrawRules)
{
    hold_echoes();
    start();
    struct canfd_frame previous {};
    unsigned draws = 0;
    bool lengths[9] = {};
    bool standard = false;
    bool extended = false;
    for (int n = 0; n < 5000;) {
        step();
        for (const std::string &wire_frame : take_written(true)) {
            ++n;
            ASSERT_EQ(wire_frame.size(), std::size_t(CAN_MTU));
            const struct canfd_frame cf = DrawModel::as_frame(wire_frame);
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
        }
    }
    EXPECT_TRUE(standard && extended);
    for (bool seen : lengths)
        EXPECT_TRUE(seen);

    // Exactly 3 + length code numbers per frame were taken from the stream
    // (none drawn ahead: every frame was written).
    ASSERT_EQ(p->drawn, p->sent);
    frame_stream replay;
    start_frame_stream(&replay, 4);
    for (unsigned i = 0; i < draws; ++i)
        (void)next_number(&replay);
    EXPECT_EQ(next_number(&replay), next_number(&p->stream));
}

// The first 10,000 frames on the wire, every byte of the record written, are
// those of the model, and the model takes as many numbers from rand.
class Wire : public Exchange, public testing::WithParamInterface<bool> {};

TEST_P(Wire, FramesEqualTheDrawModel)
{
    constexpr std::size_t frames = 10000;
    m_run.options.fd_frames = GetParam();
    hold_echoes();
    std::vector<std::string> written;
    start();
    while (written.size() < frames) {
        step();
        for (std::string &frame : take_written(true))
            written.push_back(std::move(frame));
    }
    ASSERT_EQ(p->drawn, p->sent);
    const int next_after_program = next_number(&p->stream);

    DrawModel model(GetParam(), 4);
    for (std::size_t n = 0; n < frames; ++n)
        ASSERT_EQ(written[n], model.next()) << "frame " << n;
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
        m_run.options.fd_frames = c.fd;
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
    hold_echoes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_run.options.fd_frames = c.fd;
        put_in_flight(make_frame(c.tx));
        inject(make_frame(c.rx), frame_mtu());
        const std::uint64_t before = p->echo.received;
        receiver_cb(loop, &p->echo.watcher, EV_READ);
        EXPECT_EQ(p->echo.received, before + 1);
        EXPECT_EQ(p->retired, before + 1);
        take_written();  // the next frame, written at once
        p->sent = p->retired;
        p->drawn = p->sent;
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

    p->send_fd = read_only;
    expect_failure([this] { pump(loop, p); }, "write: Bad file descriptor\n");
    p->send_fd = bus[0];

    put_in_flight(make_frame({0x123, 0, {}}));
    ev_io_set(&p->echo.watcher, write_only, EV_READ);
    expect_failure([this] { receiver_cb(loop, &p->echo.watcher, EV_READ); },
                   "read: Bad file descriptor\n");
    // With -o the echo is read with recvmsg, which a file refuses outright.
    m_run.options.other_traffic = true;
    expect_failure([this] { receiver_cb(loop, &p->echo.watcher, EV_READ); },
                   "read: Socket operation on non-socket\n");
    m_run.options.other_traffic = false;

    ev_io_set(&p->echo.watcher, bus[1], EV_READ);
    inject(make_frame({0x123, 0, {}}), 8);
    expect_failure([this] { receiver_cb(loop, &p->echo.watcher, EV_READ); },
                   "read: Input/output error\n");

    // An FD run takes 16 bytes for a classic frame, and nothing else short.
    m_run.options.fd_frames = true;
    inject(make_frame({0x123, 0, {}}), 40);
    expect_failure([this] { receiver_cb(loop, &p->echo.watcher, EV_READ); },
                   "read: Input/output error\n");

    close(read_only);
    close(write_only);
}

// -t: each frame has its own deadline, from its write: echoes that each come
// within it pass however long the run, one that comes late ends it.
TEST_F(Exchange, EachFrameHasItsDeadline)
{
    m_run.options.timeout = 0.25;
    m_run.options.timeout_text = "0.25";
    hold_echoes();
    start();
    step();  // the first write
    for (std::uint64_t n = 1; n <= 3; ++n) {
        usleep(150000);
        ASSERT_EQ(echo_written(), 1U);
        step();  // the echo, then the next write
        ASSERT_EQ(p->state, probe_state::running);
        ASSERT_EQ(p->echo.received, n);
        ASSERT_EQ(p->sent, n + 1);
    }
    take_written();  // the fourth frame, whose echo never comes
    const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: no echo within 0.25 s\n") + VCAN_CONTROLLER_LINE);
}

// A bus that does not echo: the receive socket is one end of a pair of its own.
TEST_F(Exchange, NoEchoWithinTheDeadlineEndsTheRunWithOne)
{
    hold_echoes();
    m_run.options.timeout = 0.05;
    m_run.options.timeout_text = ".05";
    start();
    const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: no echo within .05 s\n") + VCAN_CONTROLLER_LINE);
    EXPECT_EQ(ended.err, "");
}

// A loop that wakes late (the process stopped and continued, a loaded
// machine) finds the expired deadline and the echo in the same pass, and may
// run the timer first: the echo that is there is read and checked, and the
// run goes on. Its time counts the whole wait.
TEST_F(Exchange, ExpiredDeadlineWithTheEchoWaitingReadsTheEcho)
{
    m_run.options.timeout = 0.05;
    m_run.options.timeout_text = ".05";
    m_run.options.summary = true;
    hold_echoes();
    start();
    step();  // the write
    ASSERT_TRUE(ev_is_active(&p->deadline_watcher));
    ASSERT_EQ(echo_written(), 1U);  // the echo waits in the socket
    usleep(120000);
    const Ended ended = run_until_exit(
        [this] {
            step();  // one pass: the deadline expired, the echo readable
            const bool verified = p->echo.received == 1 && p->state == probe_state::running;
            exit(verified && p->times.min_us >= 50000 ? STATUS_PASSED : 3);
        },
        STATUS_PASSED);
    EXPECT_EQ(ended.out, "");
}

// Each echo's time from just before the write to its read, also without a
// deadline (-s alone).
TEST_F(Exchange, EchoTimesAreTakenForTheSummary)
{
    for (const double timeout : {0.0, 2.0}) {
        SCOPED_TRACE(timeout);
        m_run.options.timeout = timeout;
        m_run.options.timeout_text = "2";
        m_run.options.summary = true;
        hold_echoes();
        start();
        for (int n = 0; n < 50; ++n) {
            step();  // the write (after the previous echo)
            if (n == 0)
                usleep(20000);
            ASSERT_EQ(echo_written(), 1U);
        }
        step();  // the last echo
        EXPECT_EQ(p->times.count, 50U);
        EXPECT_GE(p->times.max_us, 20000U);
        EXPECT_LT(p->times.max_us, 1000000U);
        EXPECT_LT(p->times.min_us, 20000U);
        stop_exchange(loop, p, false);
        take_written();
    }
}

// -e: each error frame is one line, the interface's name and the library's
// description; a frame of the bus-off class ends the run with status 1 after
// the controller line.
TEST_F(Exchange, ErrorFramesAreDescribedAndBusOffEndsTheRun)
{
    int errors[2];
    ASSERT_EQ(nonblocking_pair(errors), 0);
    m_run.options.error_frames = true;
    hold_echoes(errors[0]);
    ev_io_start(loop, &p->error_watcher);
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
    EXPECT_EQ(p->error_frames, std::size(cases));

    const struct canfd_frame bus_off = make_frame({0x20000040, 8, {}});
    ASSERT_EQ(write(errors[1], &bus_off, CAN_MTU), ssize_t(CAN_MTU));
    const Ended ended = run_until_exit([this] { step(); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: bus-off\n") + VCAN_CONTROLLER_LINE);
    ev_io_stop(loop, &p->error_watcher);
    close(errors[0]);
    close(errors[1]);
}

// A summary closes every way a run ends with a report, the controller line
// last; with -q it is the only thing a bounded run prints.
TEST_F(Exchange, SummaryFollowsTheReport)
{
    m_run.options.summary = true;
    m_run.options.error_frames = true;
    p->sent = p->drawn = p->retired = 3;
    p->echo.next = 4;
    p->echo.received = 3;
    add_echo_time(&p->times, 10);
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
    m_run.options.count = 3;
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

    m_run.options.other_traffic = true;
    hold_echoes();
    put_in_flight(tx);
    ev_io_start(loop, &p->echo.watcher);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(send_from_bus(feed, &other, CAN_MTU));
    inject(tx);  // the echo, from this host
    step();
    EXPECT_EQ(p->echo.other_traffic, 3U);
    EXPECT_EQ(p->echo.received, 1U);
    EXPECT_EQ(take_written().size(), 1U) << "the next frame";

    struct Case {
        const char *what;
        bool other_traffic;
        bool from_bus;
    };
    for (const Case &c : {Case{"another program on this host, with -o", true, false},
                          Case{"another node, without -o", false, true}}) {
        SCOPED_TRACE(c.what);
        m_run.options.other_traffic = c.other_traffic;
        frame_number(*p, p->sent).frame = tx;
        if (c.from_bus)
            ASSERT_TRUE(send_from_bus(feed, &other, CAN_MTU));
        else
            inject(other);
        const Ended ended = run_until_exit(
            [this] { receiver_cb(loop, &p->echo.watcher, EV_READ); }, STATUS_FAILED);
        EXPECT_EQ(ended.out, std::string("can3: data len mismatch: 2 8\n") + VCAN_CONTROLLER_LINE);
    }
}

// The peer (-p): can2, whose socket is one end of a pair; the test sends the
// frames that reach it across the bus into the other.
class SharedBus : public Exchange {
protected:
    void SetUp() override
    {
        Exchange::SetUp();
        ASSERT_EQ(nonblocking_pair(peer_wire), 0);
        hold_echoes(-1, {{"can2", peer_wire[1]}});
        peer = &p->peers[0];
    }
    void TearDown() override
    {
        Exchange::TearDown();
        close(peer_wire[0]);
        close(peer_wire[1]);
    }

    // The frame last written crosses the bus to the peer.
    void cross_the_bus()
    {
        ASSERT_TRUE(send_from_bus(peer_wire[0], &frame_number(*p, p->sent).frame, CAN_MTU));
    }

    int peer_wire[2] = {-1, -1};
    receiver *peer = nullptr;
};

constexpr const char PEER_CONTROLLER_LINE[] = "can2: controller none (virtual vcan interface)\n";

// Each frame must reach the peer before the next is written; the echo alone
// does not do, nor the peer's frame alone.
TEST_F(SharedBus, EachFrameWaitsForTheEchoAndThePeer)
{
    start();
    step();  // the first write
    for (std::uint64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(take_written(n != 2).size(), 1U);  // the echo now, but for frame 2
        EXPECT_TRUE(listens(*p, p->echo));
        EXPECT_TRUE(listens(*p, *peer));
        if (n == 2) {
            cross_the_bus();  // the peer's frame before the echo
            step();
            EXPECT_EQ(p->sent, n) << "written before the echo";
            ASSERT_EQ(write(echoes[0], &frame_number(*p, n).frame, CAN_MTU), ssize_t(CAN_MTU));
            step();
        } else {
            step();  // the echo
            EXPECT_EQ(p->echo.received, n);
            EXPECT_EQ(p->sent, n) << "written before the peer's frame";
            cross_the_bus();
            step();
        }
        EXPECT_EQ(peer->received, n);
        EXPECT_EQ(p->sent, n + 1);
    }
    EXPECT_TRUE(all_zero(m_run.probes[0]));
    EXPECT_TRUE(all_zero(m_run.probes[1]));
}

// -n ends the run once the last frame reached the peer too.
TEST_F(SharedBus, BoundedRunEndsWithThePeersLastFrame)
{
    m_run.options.count = 1;
    start();
    step();  // the write
    ASSERT_EQ(echo_written(), 1U);
    step();  // the echo, the count reached
    EXPECT_EQ(p->state, probe_state::running);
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
    put_in_flight(tx);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const struct canfd_frame rx = make_frame(c.rx);
        ASSERT_TRUE(send_from_bus(peer_wire[0], &rx, CAN_MTU));
        const Ended ended = run_until_exit(
            [this] { receiver_cb(loop, &peer->watcher, EV_READ); }, STATUS_FAILED);
        EXPECT_EQ(ended.out, std::string(c.report) + PEER_CONTROLLER_LINE);
    }

    m_run.options.other_traffic = true;
    ev_io_start(loop, &peer->watcher);
    for (const Case &c : cases) {
        const struct canfd_frame rx = make_frame(c.rx);
        ASSERT_TRUE(send_from_bus(peer_wire[0], &rx, CAN_MTU));
    }
    cross_the_bus();
    step();
    EXPECT_EQ(peer->other_traffic, std::size(cases));
    EXPECT_EQ(peer->received, 1U);
    EXPECT_EQ(p->echo.other_traffic, 0U);
    EXPECT_FALSE(listens(*p, *peer));
}

// The deadline covers the peer: the echo came, the peer's frame did not. A
// peer that is down says so once (ENETDOWN), which is passed over: the
// deadline reports it. Without the echo, the echo's report comes first.
TEST_F(SharedBus, DeadlineCoversThePeer)
{
    m_run.options.timeout = 0.05;
    m_run.options.timeout_text = ".05";
    for (const bool peer_down : {false, true}) {
        SCOPED_TRACE(peer_down ? "peer down" : "peer silent");
        const Ended ended = run_until_exit(
            [this, peer_down] {
                if (peer_down)
                    fake_receive_error = {peer_wire[1], ENETDOWN};
                start();
                step();  // the write, and the peer read at once
                if (fake_receive_error.error != 0)
                    _exit(4);  // the kernel's word was not read
                (void)echo_written();
                ev_run(loop, 0);
            },
            STATUS_FAILED);
        EXPECT_EQ(ended.out, std::string("can2: no frame within .05 s\n") + PEER_CONTROLLER_LINE);
        EXPECT_EQ(ended.err, "");
    }

    start();
    const Ended ended = run_until_exit([this] { ev_run(loop, 0); }, STATUS_FAILED);
    EXPECT_EQ(ended.out, std::string("can3: no echo within .05 s\n") + VCAN_CONTROLLER_LINE);
}

// A late wake-up finds the expired deadline and the peer's frame in the same
// pass: the frame is read and checked, and the run goes on.
TEST_F(SharedBus, ExpiredDeadlineWithThePeersFrameWaitingReadsIt)
{
    m_run.options.timeout = 0.05;
    m_run.options.timeout_text = ".05";
    start();
    step();  // the write
    ASSERT_EQ(echo_written(), 1U);
    step();  // the echo
    cross_the_bus();
    usleep(120000);
    const Ended ended = run_until_exit(
        [this] {
            step();  // one pass: the deadline expired, the peer's frame readable
            exit(peer->received == 1 && p->sent == 2 ? STATUS_PASSED : 3);
        },
        STATUS_PASSED);
    EXPECT_EQ(ended.out, "");
}

// -i: after each verified frame the pause, then the next write; the echo
// times start at the write and leave the pause out.
TEST_F(SharedBus, PacingPausesBeforeTheNextWriteOutsideTheEchoTimes)
{
    m_run.options.interval = 0.03;
    m_run.options.summary = true;
    struct timespec began;
    clock_gettime(CLOCK_MONOTONIC, &began);
    start();
    step();  // the first write
    for (std::uint64_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(echo_written(), 1U);
        step();  // the echo
        cross_the_bus();
        step();  // the peer's frame
        EXPECT_EQ(p->sent, n);
        ASSERT_TRUE(ev_is_active(&p->pacing_watcher));
        EXPECT_NEAR(ev_timer_remaining(loop, &p->pacing_watcher), 0.03, 0.005);
        step();  // the pause ends: the next write
        EXPECT_EQ(p->sent, n + 1);
    }
    EXPECT_GE(elapsed_us_since(began), 90000U);
    EXPECT_EQ(p->times.count, 3U);
    EXPECT_LT(p->times.max_us, 30000U);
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

// The rate is the verified echoes over the time since the probe's start.
TEST(StatusLine, RateCountsFromTheStartOfTheExchange)
{
    probe slot{};
    ASSERT_LT(snprintf(slot.name, sizeof slot.name, "can0"), IFNAMSIZ);
    slot.sent = 1001;
    slot.echo.received = 1000;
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

// Each probe still at work, as it stands, in the order of the run; one that
// never was set up shows its zeros, one that ended none.
TEST(StatusLine, ShowsEachProbeAsItStands)
{
    struct Shown {
        const char *name;
        probe_state state;
        std::uint64_t sent, received;
    };
    const Shown probes[] = {{"can0", probe_state::running, 5, 4},
                            {"can1", probe_state::failed, 9, 8},
                            {"can2", probe_state::unprepared, 0, 0}};
    for (unsigned i = 0; i < std::size(probes); ++i) {
        probe &shown = m_run.probes[i];
        shown = probe{};
        ASSERT_LT(snprintf(shown.name, sizeof shown.name, "%s", probes[i].name), IFNAMSIZ);
        shown.state = probes[i].state;
        shown.sent = probes[i].sent;
        shown.echo.received = probes[i].received;
        gettimeofday(&shown.start_time, nullptr);
        shown.start_time.tv_sec += 3600;  // clock set back: rate 0
    }
    testing::internal::CaptureStdout();
    status_cb(nullptr, &m_run.status_watcher, EV_TIMER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can0: 5 4 0\ncan2: 0 0 0\n");
    for (unsigned i = 0; i < std::size(probes); ++i)
        m_run.probes[i] = probe{};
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
    Parsed parsed{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.status = parse_command_line(args.argc(), args.argv(), &parsed.options);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

std::vector<std::string> interfaces_of(const run_options &options)
{
    return {options.interfaces, options.interfaces + options.interface_count};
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
        const Parsed parsed = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        EXPECT_EQ(parsed.status, PROCEED);
        EXPECT_EQ(interfaces_of(parsed.options), std::vector<std::string>{c.interface});
        EXPECT_EQ(parsed.options.fd_frames, c.fd);
        EXPECT_EQ(parsed.options.count, c.count);
        EXPECT_EQ(parsed.options.timeout, c.timeout);
        EXPECT_EQ(parsed.options.window, 1U);
        EXPECT_EQ(parsed.out + parsed.err, "");
    }
    const Parsed parsed = parse({"-t", "0.50"});
    EXPECT_STREQ(parsed.options.timeout_text, "0.50") << "the report shows it as given";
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
        {{"can0", ""}, "invalid interface name '' (1 to 15 bytes)"},
        {{"can0", "can1", "can0"}, "invalid interface 'can0' (named twice)"},
        {{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"},
         "unexpected argument 'c8' (at most 8 interfaces)"},
        {{"-x"}, "unknown option '-x'"},
        {{"-fx"}, "unknown option '-x'"},
        {{"--fd", "-xf"}, "unknown option '-x'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--fd=1"}, "option '--fd=1' takes no argument"},
        {{"-n"}, "option '-n' needs an argument"},
        {{"-fn"}, "option '-n' needs an argument"},
        {{"--timeout"}, "option '--timeout' needs an argument"},
        {{"-W", "0"}, "invalid window '0' (a whole number from 1 to 64)"},
        {{"--window=65"}, "invalid window '65' (a whole number from 1 to 64)"},
        {{"-W", "8k"}, "invalid window '8k' (a whole number from 1 to 64)"},
        {{"-W"}, "option '-W' needs an argument"},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> args(c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, STATUS_NOT_RUN);
        EXPECT_EQ(parsed.out, "");
        if (c.message)
            EXPECT_EQ(parsed.err, std::string("echoprobe: ") + c.message + "\n" + USAGE);
        else
            EXPECT_TRUE(parsed.err.starts_with("echoprobe: invalid timeout '999")) << parsed.err;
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
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, PROCEED);
        EXPECT_EQ(parsed.options.duration, c.duration);
        EXPECT_EQ(parsed.options.timeout, c.timeout);
        EXPECT_EQ(parsed.options.error_frames, c.errors);
        EXPECT_EQ(parsed.options.summary, c.summary);
        EXPECT_EQ(parsed.options.quiet, c.quiet);
        EXPECT_EQ(parsed.out + parsed.err, "");
    }
    EXPECT_STREQ(parse({"-w", "1"}).options.timeout_text, "1") << "the default deadline's report";

    for (const auto &args : {std::initializer_list<const char *>{"-w", "0"},
                             std::initializer_list<const char *>{"--duration", "1e3"}}) {
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.status, STATUS_NOT_RUN);
        EXPECT_TRUE(parsed.err.starts_with("echoprobe: invalid duration '")) << parsed.err;
        EXPECT_TRUE(parsed.err.ends_with(USAGE)) << parsed.err;
    }
    EXPECT_EQ(parse({"--quiet=1"}).err, std::string("echoprobe: option '--quiet=1' takes no argument\n") + USAGE);
}

// The peers of each interface, in the order given: those given for every
// interface, and its own.
std::vector<std::string> peers_of_interface(const run_options &options, const char *interface)
{
    const char *peers[MAX_PEERS] = {};
    const unsigned count = peers_of(options, interface, peers);
    return {peers, peers + count};
}

// The shared-bus options: -o, -p [IFACE=]PEER (another interface than the one
// under test, repeatable), -i SECONDS (the form of -t), -W N.
TEST(CommandLine, AcceptsTheSharedBusOptions)
{
    using Names = std::vector<std::string>;
    struct Case {
        std::initializer_list<const char *> args;
        bool other_traffic;
        Names can0_peers;
        double interval;
    };
    const Case cases[] = {
        {{}, false, {}, 0},
        {{"-o", "-p", "can1", "-i", "0.001", "can0"}, true, {"can1"}, 0.001},
        {{"--other-traffic", "--peer=vcan9", "--interval", "2"}, true, {"vcan9"}, 2},
        {{"can0", "-op", "can3", "-i.5"}, true, {"can3"}, 0.5},
        {{"--peer", "abcdefghijklmno"}, false, {"abcdefghijklmno"}, 0},
        {{"-p", "can1", "-p", "can2"}, false, {"can1", "can2"}, 0},
        {{"-p", "can0=can5", "-p", "can6", "can0", "can1"}, false, {"can5", "can6"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, PROCEED) << parsed.err;
        EXPECT_EQ(parsed.options.other_traffic, c.other_traffic);
        EXPECT_EQ(peers_of_interface(parsed.options, "can0"), c.can0_peers);
        EXPECT_EQ(parsed.options.interval, c.interval);
        EXPECT_EQ(parsed.out + parsed.err, "");
    }
    const Parsed own = parse({"-p", "can0=can2", "-p", "can1=can3", "-p", "can4", "can0", "can1"});
    EXPECT_EQ(peers_of_interface(own.options, "can0"), (Names{"can2", "can4"}));
    EXPECT_EQ(peers_of_interface(own.options, "can1"), (Names{"can3", "can4"}));
    const Parsed crossed = parse({"-p", "can0=can1", "-p", "can1=can0", "can0", "can1"});
    EXPECT_EQ(crossed.status, PROCEED) << crossed.err;
    EXPECT_EQ(peers_of_interface(crossed.options, "can1"), Names{"can0"});
    EXPECT_EQ(parse({"-W", "64"}).options.window, 64U);
    EXPECT_EQ(parse({"--window", "8"}).options.window, 8U);

    struct Refused {
        std::initializer_list<const char *> args;
        const char *message;
    };
    const Refused refused[] = {
        {{"-p", "can0"}, "invalid peer 'can0' (the interface under test itself)"},
        {{"--peer=can1", "can1"}, "invalid peer 'can1' (the interface under test itself)"},
        {{"-p", "can1", "can0", "can1"}, "invalid peer 'can1' (the interface under test itself)"},
        {{"-p", "can0=can0"}, "invalid peer 'can0=can0' (the interface under test itself)"},
        {{"-p", "can1=can2", "can0"}, "invalid peer 'can1=can2' (IFACE is not under test)"},
        {{"-p", "=can2"}, "invalid peer '=can2' (IFACE=PEER: IFACE of 1 to 15 bytes)"},
        {{"-p", "can0="}, "invalid peer name '' (1 to 15 bytes)"},
        {{"-p", "can2", "-p", "can0=can2"}, "invalid peer 'can2' (named twice)"},
        {{"-p", "c1", "-p", "c2", "-p", "c3", "-p", "c4", "-p", "c5"},
         "invalid peer 'c5' (at most 4 for one interface)"},
        {{"-p", ""}, "invalid peer name '' (1 to 15 bytes)"},
        {{"-p", "abcdefghijklmnop"}, "invalid peer name 'abcdefghijklmnop' (1 to 15 bytes)"},
        {{"-p"}, "option '-p' needs an argument"},
        {{"-i", "0"}, "invalid interval '0' (a decimal number of seconds above 0, such as 0.5)"},
        {{"--interval", "1ms"}, "invalid interval '1ms' (a decimal number of seconds above 0, such as 0.5)"},
        {{"--other-traffic=yes"}, "option '--other-traffic=yes' takes no argument"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(r.args.begin(), r.args.end())));
        const Parsed parsed = parse(r.args);
        EXPECT_EQ(parsed.status, STATUS_NOT_RUN);
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, std::string("echoprobe: ") + r.message + "\n" + USAGE);
    }
}

// Several interfaces, in their order, among the options anywhere; the
// interfaces may come before the options also where POSIXLY_CORRECT would
// end the options at the first operand.
TEST(CommandLine, InterfacesAmongTheOptionsAlsoUnderPosixlyCorrect)
{
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    const Parsed parsed = parse({"can1", "-n", "5"});
    const Parsed several = parse({"can1", "-n", "5", "can2", "--", "-can3"});
    ASSERT_EQ(unsetenv("POSIXLY_CORRECT"), 0);
    EXPECT_EQ(parsed.status, PROCEED) << parsed.err;
    EXPECT_EQ(interfaces_of(parsed.options), std::vector<std::string>{"can1"});
    EXPECT_EQ(parsed.options.count, 5U);
    EXPECT_EQ(several.status, PROCEED) << several.err;
    EXPECT_EQ(interfaces_of(several.options), (std::vector<std::string>{"can1", "can2", "-can3"}));
    const Parsed eight = parse({"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"});
    EXPECT_EQ(eight.options.interface_count, MAX_INTERFACES);
}

TEST(CommandLine, HelpAndVersionOnStandardOutputWithZero)
{
    for (const char *help : {"-h", "--help"}) {
        const Parsed parsed = parse({"-n", "5", help, "--bogus"});
        EXPECT_EQ(parsed.status, STATUS_PASSED);
        EXPECT_TRUE(parsed.out.starts_with(USAGE)) << parsed.out;
        for (const char *option : {"--fd", "--count N", "--timeout SECONDS", "--duration SECONDS",
                                   "--errors", "--summary", "--quiet", "--other-traffic",
                                   "--peer [IFACE=]PEER", "--interval SECONDS", "--window N",
                                   "--help", "--version"})
            EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
        EXPECT_EQ(parsed.err, "");
    }
    for (const char *version : {"-V", "--version"}) {
        const Parsed parsed = parse({version});
        EXPECT_EQ(parsed.status, STATUS_PASSED);
        EXPECT_EQ(parsed.out, "echoprobe " ECHOPROBE_VERSION "\n");
        EXPECT_EQ(parsed.err, "");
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
        reset_fake();
        fake.enabled = true;
        m_run.options = plain_options();
        m_run.options.interfaces[0] = "fake0";
    }
    void TearDown() override
    {
        for (int fd : fake.handed)
            if (fd >= 0 && is_open(fd))
                close(fd);
        reset_fake();
        m_run.options = run_options{};
    }

    // The probe's sockets as the set-up makes them for the options.
    static bool set_up(probe_sockets *sockets, std::initializer_list<const char *> peers = {})
    {
        const std::vector<const char *> names(peers);
        return open_probe_sockets("fake0", names.data(), unsigned(names.size()),
                                  m_run.options.error_frames, m_run.options.fd_frames, false,
                                  sockets);
    }
};

bool all_closed(const probe_sockets &sockets)
{
    return sockets.send < 0 && sockets.receive < 0 && sockets.error < 0 &&
           std::all_of(std::begin(sockets.peers), std::end(sockets.peers), [](int fd) { return fd < 0; });
}

// The first failure ends the set-up: the failed step reported, every socket
// made so far closed, the probe left without sockets, the next socket never
// made.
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
        m_run.options.fd_frames = c.fd;
        probe_sockets sockets;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(set_up(&sockets));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(fake.made, c.made);
        for (int fd : fake.handed)
            EXPECT_LT(fd, 0) << "socket " << fd << " left open";
        EXPECT_TRUE(all_closed(sockets));
    }
}

// Both sockets non-blocking, bound to the interface for the frames' kind.
TEST_F(FakeInterface, SetUpBindsBothSocketsNonBlocking)
{
    for (const bool fd : {false, true}) {
        SCOPED_TRACE(fd ? "FD" : "classic");
        reset_fake();
        fake.enabled = true;
        fake.mtu = fd ? 72 : 16;
        m_run.options.fd_frames = fd;
        probe_sockets sockets;
        ASSERT_TRUE(set_up(&sockets));
        EXPECT_EQ(sockets.send, fake.handed[0]);
        EXPECT_EQ(sockets.receive, fake.handed[1]);
        EXPECT_EQ(sockets.error, -1);
        EXPECT_EQ(sockets.index, fake.ifaces[0].ifindex);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(is_open(fake.handed[i]));
            EXPECT_NE(fcntl(fake.handed[i], F_GETFL) & O_NONBLOCK, 0);
            EXPECT_EQ(fake.bound[i].can_family, AF_CAN);
            EXPECT_EQ(fake.bound[i].can_ifindex, fake.ifaces[0].ifindex);
            EXPECT_EQ(fake.bound_len[i], 16U);
            EXPECT_EQ(fake.loopback[i], 1);
            EXPECT_EQ(fake.fd_frames[i], fd ? 1 : 0);
            close(fake.handed[i]);
        }
    }
}

// -p: the peers' sockets come last, in their order, each bound to its
// interface, for the frames' kind.
TEST_F(FakeInterface, SetUpBindsThePeersSocketsLast)
{
    for (const bool errors : {false, true}) {
        SCOPED_TRACE(errors ? "with -e" : "without -e");
        reset_fake();
        fake.enabled = true;
        m_run.options.fd_frames = true;
        m_run.options.error_frames = errors;
        probe_sockets sockets;
        ASSERT_TRUE(set_up(&sockets, {"fake1", "fake2"}));
        const int first = errors ? 3 : 2;
        EXPECT_EQ(fake.made, first + 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(sockets.peers[i], fake.handed[first + i]);
            EXPECT_EQ(fake.bound[first + i].can_ifindex, fake.ifaces[1 + i].ifindex);
            EXPECT_EQ(fake.fd_frames[first + i], 1);
        }
        for (int fd : fake.handed)
            if (fd >= 0)
                close(fd);
    }
}

// A failure on a peer's socket is named with the peer and closes every
// socket made, the probe's included; so does a peer that is the interface
// under test by another name.
TEST_F(FakeInterface, FailedPeerSetUpClosesEverySocket)
{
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
        fake.ifaces[1].ifindex = c.peer_index;
        probe_sockets sockets;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(set_up(&sockets, {c.peer}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(fake.made, 3);
        for (int fd : fake.handed)
            EXPECT_LT(fd, 0) << "socket " << fd << " left open";
        EXPECT_TRUE(all_closed(sockets));
    }
}

// The status line first 2 s after the start, then every second; the first
// frame waits for the send socket.
TEST_F(FakeInterface, StartArmsTheStatusTimerAndTheFirstFrame)
{
    struct ev_loop *loop = ev_loop_new(EVENT_LOOP_FLAGS);
    ASSERT_NE(loop, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start_run(loop));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "device: fake0\n");
    EXPECT_TRUE(ev_is_active(&m_run.status_watcher));
    EXPECT_NEAR(ev_timer_remaining(loop, &m_run.status_watcher), 2.0, 0.05);
    EXPECT_EQ(m_run.status_watcher.repeat, 1.0);
    probe &first = m_run.probes[0];
    EXPECT_EQ(first.state, probe_state::running);
    EXPECT_TRUE(ev_is_active(&first.write_watcher));
    EXPECT_FALSE(ev_is_active(&first.echo.watcher));
    ev_timer_stop(loop, &m_run.status_watcher);
    stop_exchange(loop, &first, false);
    ev_loop_destroy(loop);
    first = probe{};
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

    fake.ifaces[1].bus = 9;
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
    m_run.options.error_frames = true;
    probe_sockets sockets;
    ASSERT_TRUE(set_up(&sockets));
    EXPECT_EQ(sockets.error, fake.handed[2]);
    EXPECT_EQ(fake.filters[2], 0);
    EXPECT_EQ(fake.error_mask[2], CAN_ERR_MASK);
    EXPECT_EQ(fake.bound[2].can_ifindex, fake.ifaces[0].ifindex);
    EXPECT_EQ(fake.filters[0], -1) << "the data sockets keep their default filter";
    EXPECT_EQ(fake.error_mask[1], 0U);
    for (int fd : fake.handed)
        if (fd >= 0)
            close(fd);

    for (const char *step : {"socket", "SIOCGIFINDEX", "CAN_RAW_FILTER", "CAN_RAW_ERR_FILTER", "bind"}) {
        SCOPED_TRACE(step);
        reset_fake();
        fake.enabled = true;
        fake.fail_step = step;
        fake.fail_socket = 3;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(set_up(&sockets));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(step) + ": No such device\n");
        EXPECT_EQ(fake.made, 3);
        for (int fd : fake.handed)
            EXPECT_LT(fd, 0) << "socket " << fd << " left open";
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
