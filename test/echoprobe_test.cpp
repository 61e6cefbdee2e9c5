// echoprobe's exchange, checks and status line on the host, which has no
// SocketCAN: the program's own source with main renamed, a slot's two
// sockets replaced by a datagram socket pair that echoes every frame written
// to it. What needs the kernel is in test/kernel/.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

int echoprobe_main();
#define main echoprobe_main
#include "echoprobe.cpp"
#undef main

namespace {

struct Frame {
    canid_t id;
    __u8 len;
    std::vector<__u8> data;
};

struct canfd_frame make_frame(const Frame &f)
{
    struct canfd_frame cf {};
    cf.can_id = f.id;
    cf.len = f.len;
    std::copy(f.data.begin(), f.data.end(), cf.data);
    return cf;
}

std::string slurp(int fd)
{
    std::string text;
    char buf[512];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(n));
    return text;
}

// Slot 3 of the table, so that it shows the callbacks reach their slot from
// the watcher and never touch slot 0.
class Exchange : public testing::Test {
protected:
    void SetUp() override
    {
        srand(1);  // the program never seeds: its sequence is that of seed 1
        loop = ev_loop_new(EVFLAG_AUTO);
        ASSERT_NE(loop, nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, bus), 0);
        slot = &m_device[3];
        *slot = device{};
        snprintf(slot->name, sizeof slot->name, "can3");
        ev_io_init(&slot->write_watcher, write_cb, bus[0], EV_WRITE);
        ev_io_init(&slot->read_watcher, read_cb, bus[1], EV_READ);
    }
    void TearDown() override
    {
        ev_io_stop(loop, &slot->write_watcher);
        ev_io_stop(loop, &slot->read_watcher);
        ev_loop_destroy(loop);
        close(bus[0]);
        close(bus[1]);
    }

    void start() { ev_io_start(loop, &slot->write_watcher); }
    void step() { ev_run(loop, EVRUN_ONCE); }

    // Sends the frame, as another node would, ahead of any echo.
    void inject(const struct canfd_frame &cf, std::size_t size = CAN_MTU)
    {
        ASSERT_EQ(write(bus[0], &cf, size), ssize_t(size));
    }

    // Runs read_cb on a frame that arrives while tx is in flight, and returns
    // what the process printed before it exited with the given status.
    std::string check_until_exit(const struct canfd_frame &tx, const struct canfd_frame &rx,
                                 int status)
    {
        slot->tx_frame = tx;
        inject(rx);
        FILE *out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        std::fflush(stdout);  // nothing of ours may be flushed twice, by the child too
        EXPECT_EXIT(
            {
                dup2(fileno(out), STDOUT_FILENO);
                read_cb(loop, &slot->read_watcher, EV_READ);
            },
            testing::ExitedWithCode(status), "");
        std::string text = slurp(fileno(out));
        std::fclose(out);
        return text;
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

TEST_F(Exchange, SendAndCheckTakeTurnsWithOneFrameInFlight)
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
    bool lengths[9] = {}, standard = false, extended = false;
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

TEST_F(Exchange, TwoRunsSendTheSameFrames)
{
    auto run = [this] {
        std::vector<std::string> frames;
        srand(1);
        slot->tx_frame = {};
        start();
        for (int n = 0; n < 300; ++n) {
            step();
            frames.emplace_back(reinterpret_cast<const char *>(&slot->tx_frame), CAN_MTU);
            step();
        }
        ev_io_stop(loop, &slot->write_watcher);
        return frames;
    };
    const auto first = run();
    EXPECT_EQ(run(), first);
}

// The three checks in their order: length code, identifier word, data.
TEST_F(Exchange, FirstDifferenceIsReportedAndEndsTheRunWithZero)
{
    struct Case {
        const char *what;
        Frame tx, rx;
        const char *report;
    };
    const canid_t eff = CAN_EFF_FLAG;
    const Case cases[] = {
        {"length code", {0x123, 3, {0xDE, 0xAD, 0xBE}}, {0x123, 5, {0xDE, 0xAD, 0xBE}},
         "can3: data len mismatch: 3 5\n"},
        {"length code before identifier", {0x123, 3, {1, 2, 3}}, {0x456, 4, {1, 2, 3, 4}},
         "can3: data len mismatch: 3 4\n"},
        {"remote request against data", {0x40000123, 0, {}}, {0x123, 1, {0}},
         "can3: data len mismatch: 0 1\n"},
        {"flag bits count", {0x123, 2, {1, 2}}, {eff | 0x123, 2, {1, 2}},
         "can3: id error: 123 80000123\n"},
        {"identifier before data", {eff | 0x12345678, 1, {0x11}}, {eff | 0x12345679, 1, {0x22}},
         "can3: id error: 92345678 92345679\n"},
        {"data", {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}, {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEE}},
         "can3: data error\nTX: 123#DEADBEEF\nRX: 123#DEADBEEE\n"},
        {"data, extended frame", {eff | 0x12345678, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
         {eff | 0x12345678, 8, {0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
         "can3: data error\nTX: 12345678#1122334455667788\nRX: 12345678#1022334455667788\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_until_exit(make_frame(c.tx), make_frame(c.rx), 0), c.report);
    }
}

// Only the length code, the identifier word and the first length-code data
// bytes are compared.
TEST_F(Exchange, BytesOutsideTheComparisonDoNotCount)
{
    struct Case {
        const char *what;
        Frame tx, rx;
    };
    const Case cases[] = {
        {"data past the length code", {0x123, 2, {1, 2, 3, 4}}, {0x123, 2, {1, 2, 9, 9}}},
        {"remote request", {0x40000123, 0, {1}}, {0x40000123, 0, {7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        slot->tx_frame = make_frame(c.tx);
        struct canfd_frame rx = make_frame(c.rx);
        rx.flags = 0xAA;  // reserved in the classic record
        inject(rx);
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
// run with the failed call and status 1 instead of a count or a comparison.
TEST_F(Exchange, FailedTransfersEndTheRunWithOne)
{
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    ASSERT_GE(write_only, 0);

    ev_io_set(&slot->write_watcher, read_only, EV_WRITE);
    EXPECT_EXIT(write_cb(loop, &slot->write_watcher, EV_WRITE), testing::ExitedWithCode(1),
                "^write: Bad file descriptor\n$");

    ev_io_set(&slot->read_watcher, write_only, EV_READ);
    EXPECT_EXIT(read_cb(loop, &slot->read_watcher, EV_READ), testing::ExitedWithCode(1),
                "^read: Bad file descriptor\n$");

    ev_io_set(&slot->read_watcher, bus[1], EV_READ);
    inject(make_frame({0x123, 0, {}}), 8);
    EXPECT_EXIT(read_cb(loop, &slot->read_watcher, EV_READ), testing::ExitedWithCode(1),
                "^read: Input/output error\n$");

    close(read_only);
    close(write_only);
}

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

TEST(StatusLine, ShowsSlotZeroAsItStands)
{
    const device saved = m_device[0];
    snprintf(m_device[0].name, sizeof m_device[0].name, "can0");
    m_device[0].tx_count = 5;
    m_device[0].rx_count = 4;
    gettimeofday(&m_device[0].start_time, nullptr);
    m_device[0].start_time.tv_sec += 3600;  // clock set back: rate 0
    testing::internal::CaptureStdout();
    show_status_timer_cb(nullptr, &show_status_watcher, EV_TIMER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can0: 5 4 0\n");
    m_device[0] = saved;
}

}  // namespace
