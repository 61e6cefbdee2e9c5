// echoprobe for a whole rig, on the host: several interfaces in one run,
// peers, a window of frames in flight, the system calls a frame costs, and
// the bus load the run made. Against the stand-ins of echoprobe_fakes.h.

#include "bus_load.h"
#include "echoprobe_fakes.h"
#include "exchange.h"
#include "frame_builder.h"
#include "frame_stream.h"
#include "run.h"
#include "summary.h"
#include "support/bitstream_model.h"
#include "support/fd_bitstream_model.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// ---- Each probe's stream ---------------------------------------------------------

// The stream of seed k is the sequence of the C library's rand() after
// srand(k), the generator every run of echoprobe has drawn from: seed 1, the
// first interface's, is rand() unseeded.
TEST(FrameStream, IsTheSequenceOfRandForItsSeed)
{
    for (unsigned seed = 1; seed <= MAX_INTERFACES; ++seed) {
        SCOPED_TRACE(seed);
        frame_stream stream;
        start_frame_stream(&stream, seed);
        srand(seed);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(next_number(&stream), rand()) << "number " << i;
    }
}

// ---- The run's status ----------------------------------------------------------

// 0 when every probe passed; 1 when any failed the test, whatever became of
// the others; otherwise 2 when any could not be tested.
TEST(RunStatus, FailedBeforeNotRunBeforePassed)
{
    using S = probe_state;
    struct Case {
        std::vector<S> states;
        int status;
    };
    const Case cases[] = {
        {{S::passed}, STATUS_PASSED},
        {{S::passed, S::passed, S::passed, S::passed}, STATUS_PASSED},
        {{S::passed, S::failed, S::passed}, STATUS_FAILED},
        {{S::not_run, S::failed}, STATUS_FAILED},
        {{S::passed, S::not_run}, STATUS_NOT_RUN},
        {{S::unprepared, S::passed}, STATUS_NOT_RUN},
    };
    for (const Case &c : cases) {
        for (std::size_t i = 0; i < c.states.size(); ++i)
            m_run.probes[i].state = c.states[i];
        EXPECT_EQ(run_status(), c.status) << testing::PrintToString(c.states.size());
        for (probe &p : m_run.probes)
            p = probe{};
    }
}

// ---- Several interfaces ------------------------------------------------------------

class Rig : public testing::Test {
protected:
    void SetUp() override
    {
        reset_fake();
        fake.enabled = true;
        reset_fake_link();
    }
    void TearDown() override
    {
        reset_fake();
        reset_fake_link();
    }
};

// The lines of one interface's summary section, from its head to the line
// before the next head or the total.
std::vector<std::string> section(const std::string &out, const std::string &name)
{
    std::vector<std::string> lines;
    std::size_t at = out.find("--- " + name + " echoprobe statistics ---\n");
    if (at == std::string::npos)
        return lines;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = out.substr(at, end - at);
        if (!lines.empty() && line.starts_with("--- "))
            break;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string line_starting(const std::vector<std::string> &lines, const std::string &lead)
{
    for (const std::string &line : lines)
        if (line.starts_with(lead))
            return line;
    return "";
}

unsigned long long leading_number(const std::string &line)
{
    return line.empty() ? 0 : std::stoull(line);
}

// Two interfaces on one bus: each probe reads the other's frames from the
// bus, recognises every one of them and passes over it; both pass. Each
// summary section counts them, and the total closes the run.
TEST_F(Rig, TwoProbesOnOneBusPassOverEachOthersFrames)
{
    for (const char *window : {"1", "8"}) {
        SCOPED_TRACE(window);
        const Ended ended = run_main({"-s", "-W", window, "-n", "3000", "fake0", "fake1"}, STATUS_PASSED);
        EXPECT_EQ(ended.err, "");
        EXPECT_TRUE(ended.out.starts_with("device: fake0\ndevice: fake1\n")) << ended.out;
        EXPECT_TRUE(ended.out.ends_with("--- echoprobe total of 2 interfaces ---\n2 passed, 0 failed\n"))
            << ended.out;
        for (const char *name : {"fake0", "fake1"}) {
            const auto lines = section(ended.out, name);
            ASSERT_GE(lines.size(), 4U) << ended.out;
            EXPECT_TRUE(lines[1].starts_with("3000 frames sent, 3000 echoes verified, ")) << lines[1];
            // Each saw the other's frames while both ran: at least the first
            // ones, at most every one it wrote.
            const std::string other_line = [&] {
                for (const std::string &line : lines)
                    if (line.ends_with(" frames of the other interfaces tested"))
                        return line;
                return std::string();
            }();
            ASSERT_FALSE(other_line.empty()) << ended.out;
            EXPECT_GT(leading_number(other_line), 0U);
            EXPECT_LE(leading_number(other_line), 3000U);
            EXPECT_EQ(lines.back(), std::string(name) + ": controller none (virtual vcan interface)");
        }
    }
}

// Four interfaces, each on a bus of its own: another program writes a foreign
// frame on one of them, which fails with its report and its controller line;
// the others go on and pass; the total names the failed one; status 1.
TEST_F(Rig, FourProbesOneGivenAForeignFrameFailsTheRunAlone)
{
    fake.intruder.ifindex = fake.ifaces[3].ifindex;  // fake3
    fake.intruder.before = 100;
    fake.intruder.frame = make_frame({0x7FF, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
    const Ended ended = run_main({"-q", "-n", "2000", "fake0", "fake2", "fake3", "fake5"}, STATUS_FAILED);
    EXPECT_EQ(ended.err, "");
    const std::regex report(R"(\nfake3: (data len mismatch|id error|data error)[^\n]*\n(TX: [^\n]*\nRX: [^\n]*\n)?)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ended.out, m, report)) << ended.out;
    for (const char *name : {"fake0", "fake2", "fake5"}) {
        const auto lines = section(ended.out, name);
        ASSERT_GE(lines.size(), 2U) << name;
        EXPECT_TRUE(lines[1].starts_with("2000 frames sent, 2000 echoes verified, ")) << lines[1];
    }
    const auto failed = section(ended.out, "fake3");
    ASSERT_GE(failed.size(), 2U);
    EXPECT_TRUE(failed[1].starts_with("100 frames sent, 99 echoes verified, ")) << failed[1];
    EXPECT_TRUE(ended.out.ends_with("--- echoprobe total of 4 interfaces ---\n3 passed, 1 failed (fake3)\n"))
        << ended.out;
}

// Without a summary a failing probe's controller line follows its report at
// once, while the others go on; their final status lines come at their end.
TEST_F(Rig, AFailedProbesReportAndControllerLineComeAtOnce)
{
    fake.intruder.ifindex = fake.ifaces[2].ifindex;  // fake2
    fake.intruder.before = 5;
    fake.intruder.frame = make_frame({0x123, 1, {0}});
    const Ended ended = run_main({"-n", "3000", "fake0", "fake2"}, STATUS_FAILED);
    const std::regex expected("device: fake0\ndevice: fake2\n"
                              "fake2: [^\n]*\n(TX: [^\n]*\nRX: [^\n]*\n)?"
                              "fake2: controller none \\(virtual vcan interface\\)\n"
                              "fake0: 3000 3000 \\d+\n"
                              "--- echoprobe total of 2 interfaces ---\n"
                              "1 passed, 1 failed \\(fake2\\)\n");
    EXPECT_TRUE(std::regex_match(ended.out, expected)) << ended.out;
}

// A failed set-up of any interface ends a bounded run before a frame is
// sent, with status 2, each failure named; every other set-up is still
// tried, so that one run tells them all. Another name of an interface
// already tested is refused.
TEST_F(Rig, ASetUpFailureEndsABoundedRunWithTwo)
{
    const Ended ended = run_main({"-n", "10", "fake0", "nosuch0", "fake1", "nosuch1"}, STATUS_NOT_RUN);
    EXPECT_EQ(ended.out, "device: fake0\ndevice: nosuch0\ndevice: fake1\ndevice: nosuch1\n");
    EXPECT_EQ(ended.err, "nosuch0: SIOCGIFINDEX: No such device\nnosuch1: SIOCGIFINDEX: No such device\n");
    EXPECT_EQ(fake.written_on[0], 0);

    fake.ifaces[4].ifindex = fake.ifaces[0].ifindex;  // fake4 another name of fake0
    const Ended twice = run_main({"-n", "10", "fake0", "fake4"}, STATUS_NOT_RUN);
    EXPECT_EQ(twice.err, "echoprobe: fake4 is fake0, tested already (index 7)\n");
}

// Unbounded, the interface whose set-up failed shows its zero status lines
// while the others run; a signal ends the run with every summary, and the
// total says which were not run and which were stopped.
TEST_F(Rig, AnUnboundedRunGoesOnWithoutTheInterfaceThatFailedItsSetUp)
{
    const Ended ended = run_until_end(
        [] {
            const pid_t run = getpid();
            if (fork() == 0) {
                usleep(2300000);
                kill(run, SIGINT);
                _exit(0);
            }
            Args args{"-s", "fake0", "nosuch0"};
            exit(echoprobe_main(args.argc(), args.argv()));
        },
        testing::KilledBySignal(SIGINT));
    EXPECT_TRUE(std::regex_search(ended.out, std::regex("\nfake0: \\d+ \\d+ \\d+\nnosuch0: 0 0 0\n"))) << ended.out;
    EXPECT_TRUE(std::regex_search(ended.out, std::regex("--- nosuch0 echoprobe statistics ---\n"
                                                        "0 frames sent, 0 echoes verified")))
        << ended.out;
    EXPECT_TRUE(ended.out.ends_with("--- echoprobe total of 2 interfaces ---\n"
                                    "0 passed, 0 failed, 1 not run (nosuch0), 1 stopped (fake0)\n"))
        << ended.out;
}

// ---- Peers -------------------------------------------------------------------------

// -p twice: every frame must reach both peers; the summary counts each, and
// their controller lines follow the interface's.
TEST_F(Rig, EveryFrameReachesEveryPeer)
{
    const Ended ended = run_main({"-p", "fake1", "-p", "fake4", "-q", "-n", "500", "fake0"}, STATUS_PASSED);
    const std::regex expected("device: fake0\n"
                              "--- fake0 echoprobe statistics ---\n"
                              "500 frames sent, 500 echoes verified, time \\d+ ms, rate \\d+ echoes/s\n"
                              "echo time min/avg/max/p99 = [0-9/]+ us\n"
                              "fake1: 500 frames received\n"
                              "fake4: 500 frames received\n"
                              "fake0: controller none \\(virtual vcan interface\\)\n"
                              "fake1: controller none \\(virtual vcan interface\\)\n"
                              "fake4: controller none \\(virtual vcan interface\\)\n");
    EXPECT_TRUE(std::regex_match(ended.out, expected)) << ended.out;
    EXPECT_EQ(ended.err, "");

    // One peer on another bus: it receives nothing, and its deadline says so.
    fake.ifaces[4].bus = 9;
    const Ended missed = run_main({"-p", "fake1", "-p", "fake4", "-t", "0.1", "fake0"}, STATUS_FAILED);
    EXPECT_EQ(missed.out, "device: fake0\nfake4: no frame within 0.1 s\n"
                          "fake4: controller none (virtual vcan interface)\n");
}

// IFACE=PEER gives each interface its own peers; a peer given alone serves
// every interface. Here fake0 and fake1 share bus 1, fake2 and fake3 bus 2.
TEST_F(Rig, EachInterfaceHasItsOwnPeers)
{
    fake.ifaces[3].bus = 2;
    const Ended ended = run_main({"-p", "fake0=fake1", "-p", "fake2=fake3", "-q", "-n", "300",
                                  "fake0", "fake2"},
                                 STATUS_PASSED);
    const auto first = section(ended.out, "fake0");
    const auto second = section(ended.out, "fake2");
    EXPECT_EQ(line_starting(first, "fake1: "), "fake1: 300 frames received, 0 frames of the other interfaces tested");
    EXPECT_EQ(line_starting(first, "fake3: "), "");
    EXPECT_EQ(line_starting(second, "fake3: "), "fake3: 300 frames received, 0 frames of the other interfaces tested");
    EXPECT_EQ(line_starting(second, "fake1: "), "");

    // fake2's peer on a bus of its own fails fake2 alone.
    const Ended one = run_main({"-p", "fake0=fake1", "-p", "fake2=fake5", "-n", "100", "-t", "0.1",
                                "fake0", "fake2"},
                               STATUS_FAILED);
    EXPECT_NE(one.out.find("\nfake5: no frame within 0.1 s\nfake5: controller none"), std::string::npos)
        << one.out;
    EXPECT_TRUE(one.out.ends_with("1 passed, 1 failed (fake2)\n")) << one.out;
}

// Two probes on one bus with a peer there: the peer's socket of each gets the
// other's frames too, and passes over them.
TEST_F(Rig, APeerSharedByTwoProbesTellsTheirFramesApart)
{
    const Ended ended = run_main({"-p", "fake4", "-q", "-W", "4", "-n", "2000", "fake0", "fake1"}, STATUS_PASSED);
    for (const char *name : {"fake0", "fake1"}) {
        const std::string peer = line_starting(section(ended.out, name), "fake4: ");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(peer, m, std::regex(R"(fake4: 2000 frames received, (\d+) frames of the other interfaces tested)")))
            << ended.out;
        EXPECT_GT(std::stoull(m[1]), 0U);
    }
}

// ---- A window of frames in flight ----------------------------------------------------

int nonblocking_pair(int pair[2])
{
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair);
}

// Place 0, with a window of 8: frames written to a wire the test reads,
// echoes fed when it chooses.
class Window : public testing::Test {
protected:
    void SetUp() override
    {
        m_run.options = plain_options();
        m_run.options.window = 8;
        loop = ev_loop_new(EVENT_LOOP_FLAGS);
        ASSERT_NE(loop, nullptr);
        ASSERT_EQ(nonblocking_pair(wire), 0);
        ASSERT_EQ(nonblocking_pair(echoes), 0);
        p = &m_run.probes[0];
        *p = probe{};
        const probe_sockets sockets{wire[0], echoes[1], -1, {-1, -1, -1, -1}, 7};
        prepare_probe(p, 0, "can0", sockets, nullptr, 0);
        fake_calls = FakeCallCount{};
    }
    void TearDown() override
    {
        stop_exchange(loop, p, false);
        ev_loop_destroy(loop);
        for (int *pair : {wire, echoes}) {
            close(pair[0]);
            close(pair[1]);
        }
        *p = probe{};
        m_run.options = run_options{};
        fake_write_refusal = FakeWriteRefusal{};
        reset_fake_link();
    }

    void step() { ev_run(loop, EVRUN_ONCE); }

    std::vector<struct canfd_frame> take_written()
    {
        std::vector<struct canfd_frame> frames;
        struct canfd_frame frame;
        while (recv(wire[1], &frame, sizeof frame, 0) > 0)
            frames.push_back(frame);
        return frames;
    }
    void echo(const struct canfd_frame &frame)
    {
        ASSERT_EQ(write(echoes[0], &frame, CAN_MTU), ssize_t(CAN_MTU));
    }
    std::string until_exit(int status)
    {
        return run_until_exit([this] { ev_run(loop, 0); }, status).out;
    }

    struct ev_loop *loop = nullptr;
    int wire[2] = {-1, -1};
    int echoes[2] = {-1, -1};
    probe *p = nullptr;
};

constexpr const char CONTROLLER_LINE[] = "can0: controller none (virtual vcan interface)\n";

// The window fills in one call (sendmmsg); each echo makes room for one more
// frame, which goes out without waiting for the send socket.
TEST_F(Window, FillsInOneWriteAndRefillsAsEchoesCome)
{
    start_exchange(loop, p);
    step();
    auto written = take_written();
    ASSERT_EQ(written.size(), 8U);
    EXPECT_EQ(fake_calls.writes, 1);
    echo(written[0]);
    echo(written[1]);
    step();
    EXPECT_EQ(p->echo.received, 2U);
    EXPECT_EQ(take_written().size(), 2U);
    EXPECT_EQ(p->sent - p->retired, 8U);
    EXPECT_EQ(fake_calls.writes, 2);
}

// Echoes are checked in order against the oldest frame in flight; one out of
// its place, or one again, or a frame that is none of them, is reported
// with the place in the sequence of the frame due; status 1.
TEST_F(Window, FramesOutOfTheirPlaceAreReportedByNumber)
{
    start_exchange(loop, p);
    step();
    const auto written = take_written();
    ASSERT_EQ(written.size(), 8U);
    echo(written[0]);
    echo(written[1]);
    step();  // frames 1 and 2 verified; 9 and 10 written
    ASSERT_EQ(take_written().size(), 2U);

    struct Case {
        const char *what;
        struct canfd_frame rx;
        std::string report;
    };
    struct canfd_frame foreign = written[2];
    foreign.len = static_cast<__u8>(foreign.len == 8 ? 7 : foreign.len + 1);
    const Case cases[] = {
        {"a later one first", written[5], "can0: frame 6 came before frame 3\n"},
        {"one again", written[1], "can0: extra copy of frame 2\n"},
        {"none of them", foreign,
         "can0: frame 3: data len mismatch: " + std::to_string(written[2].len) + " " +
             std::to_string(foreign.len) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        echo(c.rx);
        EXPECT_EQ(until_exit(STATUS_FAILED), c.report + CONTROLLER_LINE);
    }
}

// Each frame's deadline is its own: the oldest frame in flight that has no
// echo in time is named.
TEST_F(Window, TheFrameWithoutItsEchoIsNamed)
{
    m_run.options.timeout = 0.05;
    m_run.options.timeout_text = ".05";
    start_exchange(loop, p);
    step();
    const auto written = take_written();
    ASSERT_EQ(written.size(), 8U);
    for (int i = 0; i < 3; ++i)
        echo(written[std::size_t(i)]);
    EXPECT_EQ(until_exit(STATUS_FAILED), std::string("can0: no echo of frame 4 within .05 s\n") + CONTROLLER_LINE);
}

// A full transmit queue (ENOBUFS) is no failure: with frames in flight the
// probe waits for an echo and writes again; the summary counts the refusals.
TEST_F(Window, AFullTransmitQueueWaitsForAnEcho)
{
    // The first refusal ends the first batch short (sendmmsg says how many
    // went), the next two are the probe's to see.
    fake_write_refusal = {3, ENOBUFS, 3};
    start_exchange(loop, p);
    step();  // three frames go out, then the queue is full
    auto written = take_written();
    ASSERT_EQ(written.size(), 3U);
    EXPECT_TRUE(p->queue_full);
    EXPECT_EQ(p->queue_full_count, 1U);
    EXPECT_FALSE(ev_is_active(&p->write_watcher)) << "nothing to wait for but an echo";
    echo(written[0]);
    step();  // its echo: the write is tried again, refused once more
    EXPECT_EQ(p->queue_full_count, 2U);
    EXPECT_TRUE(take_written().empty());
    echo(written[1]);
    step();  // the next echo: now the queue takes them
    EXPECT_EQ(take_written().size(), 7U);
    EXPECT_EQ(p->sent - p->retired, 8U);
    EXPECT_EQ(p->state, probe_state::running);
}

TEST_F(Rig, TheSummaryCountsTheFullQueuesOfAWindow)
{
    fake_write_refusal = {3, ENOBUFS, 40};
    const Ended ended = run_main({"-q", "-W", "8", "-n", "1000", "fake0"}, STATUS_PASSED);
    EXPECT_EQ(line_starting(section(ended.out, "fake0"), "3 writes"),
              "3 writes found the transmit queue full")
        << ended.out;
    fake_write_refusal = FakeWriteRefusal{};
    const Ended none = run_main({"-q", "-W", "8", "-n", "100", "fake0"}, STATUS_PASSED);
    EXPECT_NE(none.out.find("\n0 writes found the transmit queue full\n"), std::string::npos) << none.out;
}

// ---- System calls ----------------------------------------------------------------------

// An echo that is there at once (vcan) costs a write and a read, and the loop
// is waited in only now and then; a window shares the calls among its frames.
// One that comes later (a real controller) is waited for in the loop without
// a read for it first.
TEST_F(Window, CallsPerFrame)
{
    struct Case {
        unsigned window;
        bool at_once;
        double most;  // system calls per frame, the loop's waits included
    };
    for (const Case &c : {Case{1, true, 2.05}, Case{8, true, 0.30}, Case{1, false, 3.05}}) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << (c.at_once ? ", at once" : ", late"));
        m_run.options.window = c.window;
        int bus[2];
        ASSERT_EQ(nonblocking_pair(bus), 0);
        *p = probe{};
        const probe_sockets sockets{c.at_once ? bus[0] : wire[0], c.at_once ? bus[1] : echoes[1],
                                    -1, {-1, -1, -1, -1}, 7};
        prepare_probe(p, 0, "can0", sockets, nullptr, 0);
        fake_calls = FakeCallCount{};
        const unsigned iterations = ev_iteration(loop);
        start_exchange(loop, p);
        while (p->retired < 3200) {
            step();
            if (!c.at_once)
                for (const struct canfd_frame &frame : take_written())
                    echo(frame);
        }
        const double frames = static_cast<double>(p->retired);
        const double calls = static_cast<double>(fake_calls.writes) +
                             static_cast<double>(fake_calls.reads) +
                             static_cast<double>(ev_iteration(loop) - iterations);
        EXPECT_LE(calls / frames, c.most);
        stop_exchange(loop, p, false);
        close(bus[0]);
        close(bus[1]);
        take_written();
    }
}

// ---- The bus load ------------------------------------------------------------------------

TEST(BusLoad, LineFromTheBitsTheRatesAndTheTime)
{
    can_link_info classic{};
    classic.bitrate = 500000;
    can_link_info fd = classic;
    fd.data_bitrate = 2000000;
    struct Case {
        const char *what;
        frame_bits bits;
        std::uint64_t elapsed_us;
        const can_link_info &info;
        bool fd_frames;
        const char *line;
    };
    const Case cases[] = {
        {"classic", {467000, 0}, 1000000, classic, false, "bus load 93.4 % at 500000 bit/s"},
        {"half a second", {100000, 0}, 500000, classic, false, "bus load 40.0 % at 500000 bit/s"},
        {"full", {500000, 0}, 1000000, classic, false, "bus load 100.0 % at 500000 bit/s"},
        {"just above, shown as 100.0", {500200, 0}, 1000000, classic, false,
         "bus load 100.0 % at 500000 bit/s"},
        {"above 100 %", {1060000, 0}, 1000000, classic, false,
         "bus load 212.0 % at 500000 bit/s (above 100 %: the link models no bit timing)"},
        // 100000 bits at 500 kbit/s are 0.2 s, 200000 at 2 Mbit/s 0.1 s.
        {"CAN FD", {100000, 200000}, 1000000, fd, true,
         "bus load 30.0 % at 500000 bit/s, data 2000000 bit/s"},
        {"classic frames on an FD link", {100000, 0}, 1000000, fd, false,
         "bus load 20.0 % at 500000 bit/s"},
        {"a data phase without a data bit rate", {100000, 200000}, 1000000, classic, true,
         "bus load 60.0 % at 500000 bit/s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char line[LOAD_LINE_SIZE];
        EXPECT_TRUE(format_load_line(line, sizeof line, c.bits, c.elapsed_us, c.info, c.fd_frames));
        EXPECT_STREQ(line, c.line);
    }
    char line[LOAD_LINE_SIZE] = "x";
    EXPECT_FALSE(format_load_line(line, sizeof line, {1000, 0}, 1000000, can_link_info{}, false))
        << "a link without a bit rate";
    EXPECT_STREQ(line, "");
    EXPECT_FALSE(format_load_line(line, sizeof line, {1000, 0}, 0, classic, false)) << "no time";
}

// The bits of a frame, and of the data phase of a CAN FD frame with the
// bit-rate switch, as the frames built bit by bit count them.
TEST(BusLoad, FrameBitsAreThoseOfTheFramesOnTheBus)
{
    for (const bool fd : {false, true}) {
        SCOPED_TRACE(fd ? "FD" : "classic");
        DrawModel model(fd, 1);
        frame_bits bits{};
        std::uint64_t nominal = 0;
        std::uint64_t data = 0;
        for (int n = 0; n < 2000; ++n) {
            const struct canfd_frame frame = DrawModel::as_frame(model.next());
            add_frame_bits(&bits, frame, fd);
            if (fd) {
                const auto measured = fd_bitstream_model::measure(frame);
                nominal += measured.bits - measured.data_rate_bits;
                data += measured.data_rate_bits;
            } else {
                struct can_frame classic;
                std::memcpy(&classic, &frame, sizeof classic);
                nominal += bitstream_model::measure(classic).bits;
            }
        }
        EXPECT_EQ(bits.nominal, nominal);
        EXPECT_EQ(bits.data, data);
    }
}

// The load line of a run at the link's bit rates, read with the controller
// line: the bits of the frames sent, recounted bit by bit, over the run's
// time as the summary shows it (whole milliseconds, cut).
TEST_F(Rig, TheSummarySaysTheLoadTheRunMade)
{
    struct Case {
        bool fd;
        std::initializer_list<const char *> args;
    };
    for (const Case &c : {Case{false, {"-q", "-n", "5000", "fake0"}},
                          Case{true, {"-f", "-q", "-n", "5000", "fake0"}}}) {
        SCOPED_TRACE(c.fd ? "FD" : "classic");
        reset_fake_link();
        std::strcpy(fake_link.info.kind, "can");
        fake_link.info.is_controller = true;
        fake_link.info.bitrate = 500000;
        if (c.fd) {
            fake_link.info.data_bitrate = 2000000;
            fake_link.info.ctrlmode = CAN_CTRLMODE_FD;
        }
        const Ended ended = run_main(c.args, STATUS_PASSED);
        const auto lines = section(ended.out, "fake0");
        std::smatch m;
        ASSERT_GE(lines.size(), 4U) << ended.out;
        ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(5000 frames sent, 5000 echoes verified, time (\d+) ms, .*)")));
        const double ms = std::stod(m[1]);
        ASSERT_GT(ms, 0) << "too quick a run to bound its load";
        ASSERT_TRUE(std::regex_match(lines[3], m, std::regex(c.fd ? R"(bus load (\d+\.\d) % at 500000 bit/s, data 2000000 bit/s( \(above 100 %: the link models no bit timing\))?)"
                                                                  : R"(bus load (\d+\.\d) % at 500000 bit/s( \(above 100 %: the link models no bit timing\))?)")))
            << lines[3];
        const double shown = std::stod(m[1]);

        DrawModel model(c.fd, 1);
        double busy_seconds = 0;
        for (int n = 0; n < 5000; ++n) {
            const struct canfd_frame frame = DrawModel::as_frame(model.next());
            if (c.fd) {
                const auto measured = fd_bitstream_model::measure(frame);
                busy_seconds += (measured.bits - measured.data_rate_bits) / 500000.0 +
                                measured.data_rate_bits / 2000000.0;
            } else {
                struct can_frame classic;
                std::memcpy(&classic, &frame, sizeof classic);
                busy_seconds += bitstream_model::measure(classic).bits / 500000.0;
            }
        }
        // The run took from ms to ms + 1 milliseconds.
        EXPECT_LE(shown, busy_seconds / (ms / 1000) * 100 + 0.05);
        EXPECT_GE(shown, busy_seconds / ((ms + 1) / 1000) * 100 - 0.05);
        EXPECT_EQ(m[2].matched, shown > 100.0);
    }
}

// A vcan has no bit rate: no load line.
TEST_F(Rig, NoLoadLineWithoutABitRate)
{
    const Ended ended = run_main({"-q", "-n", "10", "fake0"}, STATUS_PASSED);
    EXPECT_EQ(ended.out.find("bus load"), std::string::npos) << ended.out;
}

// ---- Frames of another probe -------------------------------------------------------------

// A peer is checked by its frames' content: where another probe on its bus
// has an equal frame in flight, the first copy is taken as the probe's own
// and the second, the other's, passed over.
TEST(OtherProbes, AnEqualFrameOnAPeerIsTakenOnceAndItsSecondCopyPassedOver)
{
    m_run.options = plain_options();
    m_run.several = true;
    m_run.probe_count = 2;
    struct ev_loop *loop = ev_loop_new(EVENT_LOOP_FLAGS);
    int wire[2] = {-1, -1};
    int echoes[2] = {-1, -1};
    int peer[2] = {-1, -1};
    for (int *pair : {wire, echoes, peer})
        ASSERT_EQ(nonblocking_pair(pair), 0);
    const struct canfd_frame same = make_frame({0x40000123, 0, {}});

    probe &other = m_run.probes[1];
    other = probe{};
    other.state = probe_state::running;
    other.sent = other.drawn = 1;
    frame_number(other, 1).frame = same;

    probe &p = m_run.probes[0];
    p = probe{};
    const probe_sockets sockets{wire[0], echoes[1], -1, {peer[1], -1, -1, -1}, 7};
    const char *peers[] = {"can2"};
    prepare_probe(&p, 0, "can0", sockets, peers, 1);
    p.sent = p.drawn = 1;
    frame_number(p, 1).frame = same;
    ASSERT_EQ(write(echoes[0], &same, CAN_MTU), ssize_t(CAN_MTU));  // the echo, from this host
    for (int copy = 0; copy < 2; ++copy)
        ASSERT_TRUE(send_from_bus(peer[0], &same, CAN_MTU));
    receiver_cb(loop, &p.echo.watcher, EV_READ);
    receiver_cb(loop, &p.peers[0].watcher, EV_READ);
    EXPECT_EQ(p.state, probe_state::running);
    EXPECT_EQ(p.peers[0].received, 1U);
    EXPECT_EQ(p.peers[0].other_probes, 1U);
    EXPECT_EQ(p.retired, 1U);

    stop_exchange(loop, &p, false);
    ev_loop_destroy(loop);
    for (int *pair : {wire, echoes, peer}) {
        close(pair[0]);
        close(pair[1]);
    }
    p = probe{};
    other = probe{};
    m_run = run_state{};
}

}  // namespace
