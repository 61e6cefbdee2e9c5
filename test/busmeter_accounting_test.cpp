// busmeter's accounting: known loads of hand-made traffic, each frame's bits
// worked out here from its bit stream, built bit by bit (test/support/), not
// taken from the code under test.

#include "accounting.h"
#include "frame_bits.h"

#include "support/bitstream_model.h"
#include "support/fd_bitstream_model.h"

#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace busmeter;

namespace {

constexpr std::int64_t MS = 1000000;
constexpr std::int64_t S = 1000000000;
constexpr std::int64_t T0 = 1700000000 * S;

struct row_copy {
    std::string interface;
    bool gap;
    std::int64_t start_ns;
    std::int64_t length_ns;
    tally counts;
    double seconds;
    double load;
    double worst;
};

void keep_row(void *context, const interval_row &row)
{
    static_cast<std::vector<row_copy> *>(context)->push_back(
        {row.interface->name, row.gap, row.start_ns, row.length_ns, row.counts, row.seconds,
         row.load, row.worst});
}

// A meter is large (its identifier table): one on the heap per test.
struct metered {
    std::unique_ptr<meter> m = std::make_unique<meter>();
    std::vector<row_copy> rows;

    explicit metered(std::int64_t interval_ns = S, std::int64_t origin_ns = 0)
    {
        start_meter(m.get(), interval_ns, origin_ns, keep_row, &rows);
    }

    // NOLINTNEXTLINE(readability-make-member-function-const): changes the meter it owns
    int add(const char *name, std::uint64_t nominal, std::uint64_t data = 0)
    {
        return add_interface(m.get(), name, std::strlen(name), nominal, data);
    }

    // NOLINTNEXTLINE(readability-make-member-function-const): changes the meter it owns
    bool frame(int iface, std::int64_t t, const struct canfd_frame &f, int mtu = CAN_MTU)
    {
        frame_bits bits{};
        frame_kind kind = frame_kind::data;
        if (f.can_id & CAN_ERR_FLAG)
            kind = frame_kind::error;
        else if (!measure_frame(&f, mtu, &bits))
            ADD_FAILURE() << "frame not measured";
        else if (mtu == CAN_MTU && (f.can_id & CAN_RTR_FLAG))
            kind = frame_kind::remote;
        return add_frame(m.get(), iface, t, kind, f.can_id, bits);
    }
};

struct canfd_frame classic(canid_t id, std::initializer_list<int> data)
{
    struct canfd_frame f = {};
    f.can_id = id;
    for (const int byte : data)
        f.data[f.len++] = static_cast<__u8>(byte);
    return f;
}

std::int64_t bits_of(const struct canfd_frame &f);

std::uint32_t model_bits(const struct canfd_frame &f)
{
    struct can_frame c = {};
    std::memcpy(&c, &f, sizeof c);
    return bitstream_model::measure(c).bits;
}

std::int64_t bits_of(const struct canfd_frame &f)
{
    return model_bits(f);
}

} // namespace

// 500 kbit/s, one 8-byte standard frame every millisecond for 3 s, each
// timestamp the end of its frame, the first on a second: each whole second
// holds the bit time of 1000 of them, each taking its bits / 500000 seconds,
// the frame that ends on its start lying before it. The first row covers the
// first frame alone, before the first second; the last ends with the log.
TEST(Accounting, OneFrameEveryMillisecondAt500k)
{
    metered run;
    const int can0 = run.add("can0", 500000);
    const struct canfd_frame f = classic(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
    const std::uint32_t bits = model_bits(f);
    ASSERT_EQ(bits, 119u); // 111 bits of fields and 8 stuff bits
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(run.frame(can0, T0 + i * MS, f));
    finish_meter(run.m.get(), 0);

    const std::int64_t frame_ns = std::int64_t{bits} * 2000; // 2 us a bit
    const double expected = 1000.0 * bits / 500000.0 * 100.0; // 23.8%
    ASSERT_EQ(run.rows.size(), 4u);
    EXPECT_EQ(run.rows[0].start_ns, T0 - S);
    EXPECT_EQ(run.rows[0].length_ns, frame_ns);
    EXPECT_EQ(run.rows[0].counts.frames, 0u);
    EXPECT_NEAR(run.rows[0].load, 100.0, 1e-9);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(run.rows[i].start_ns, T0 + static_cast<std::int64_t>(i - 1) * S);
        EXPECT_EQ(run.rows[i].length_ns, i < 3 ? S : S - MS);
        EXPECT_EQ(run.rows[i].counts.frames, 1000u);
        EXPECT_NEAR(run.rows[i].load, expected, 1e-9);
        EXPECT_NEAR(run.rows[i].worst, 1000.0 * 135 / 500000.0 * 100.0, 1e-9); // 55 + 10 * 8
    }
    EXPECT_NEAR(run.rows[3].seconds, 999.0 * bits / 500000.0, 1e-12);
    const interface_meter &iface = run.m->interfaces[can0];
    EXPECT_EQ(iface.total.frames, 3000u);
    EXPECT_EQ(iface.span_ns, 2999 * MS + frame_ns);
    EXPECT_NEAR(tally_seconds(iface, iface.total), 3000.0 * bits / 500000.0, 1e-12);
    EXPECT_NEAR(iface.peak_load, expected, 1e-9); // whole intervals only

    busiest top[TOP_IDENTIFIERS];
    ASSERT_EQ(busiest_identifiers(&iface.identifiers, top), 1u);
    EXPECT_EQ(top[0].key, 0x123u);
    EXPECT_EQ(top[0].frames, 3000u);
    EXPECT_DOUBLE_EQ(top[0].seconds, 3000.0 * bits / 500000.0);
}

// A bus full to the last bit: frames back to back, each ending where the
// next begins, across intervals of a millisecond that none of them fits:
// every whole interval is at 100%, never above.
TEST(Accounting, AFullBusIsNeverAboveAHundredPercent)
{
    metered run(MS);
    const int can0 = run.add("can0", 500000);
    const struct canfd_frame f = classic(0x7FF, {0xAA, 0x55, 0x0F});
    const std::int64_t frame_ns = std::int64_t{model_bits(f)} * 2000;
    ASSERT_NE(MS % frame_ns, 0);
    for (std::int64_t end = T0 + frame_ns; end < T0 + 50 * MS; end += frame_ns)
        ASSERT_TRUE(run.frame(can0, end, f));
    finish_meter(run.m.get(), 0);
    ASSERT_GE(run.rows.size(), 49u);
    for (const row_copy &r : run.rows) {
        EXPECT_NEAR(r.load, 100.0, 1e-6) << (r.start_ns - T0) / 1000 << " us";
        EXPECT_EQ(r.load > 100.0 + 1e-9, false);
    }
    EXPECT_EQ(run.m->interfaces[can0].over_full, 0u);
}

// CAN FD with BRS: the data-phase bits at the data rate, the rest at the
// nominal rate; without BRS every bit at the nominal rate.
TEST(Accounting, FdFramesWithBrsAtTwoRates)
{
    metered run;
    const int can0 = run.add("can0", 500000, 2000000);
    struct canfd_frame brs = {};
    brs.can_id = 0x1A5;
    brs.len = 64;
    brs.flags = CANFD_BRS;
    for (int i = 0; i < 64; ++i)
        brs.data[i] = static_cast<__u8>(i * 7);
    struct canfd_frame plain = brs;
    plain.flags = 0;
    plain.len = 12;

    const auto fd_brs = fd_bitstream_model::measure(brs);
    const auto fd_plain = fd_bitstream_model::measure(plain);
    ASSERT_GT(fd_brs.data_rate_bits, 0u);
    ASSERT_EQ(fd_plain.data_rate_bits, 0u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(run.frame(can0, T0 + MS + std::int64_t{i} * 5 * MS, brs, CANFD_MTU));
        ASSERT_TRUE(run.frame(can0, T0 + MS + std::int64_t{i} * 5 * MS + 2 * MS, plain, CANFD_MTU));
    }
    finish_meter(run.m.get(), 0);

    const double seconds = 100.0 * ((fd_brs.bits - fd_brs.data_rate_bits) / 500000.0 +
                                    fd_brs.data_rate_bits / 2000000.0) +
                           100.0 * fd_plain.bits / 500000.0;
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(run.rows[0].counts.frames, 200u);
    EXPECT_NEAR(run.rows[0].seconds, seconds, 1e-12);
    EXPECT_GE(run.rows[0].worst, run.rows[0].load);
}

// Interfaces are measured apart, each at its own rate, with rows for every
// interval from its first frame on, frames or not.
TEST(Accounting, SeveralInterfacesInOneLog)
{
    metered run;
    const int can0 = run.add("can0", 500000);
    const int can1 = run.add("can1", 125000);
    const struct canfd_frame f = classic(0x7FF, {});
    const double bits = model_bits(f);
    run.frame(can0, T0 + 100 * MS, f);
    run.frame(can1, T0 + S + 100 * MS, f);
    run.frame(can1, T0 + S + 200 * MS, f);
    run.frame(can0, T0 + 2 * S, f);
    finish_meter(run.m.get(), 0);

    // can0: 0, 1, 2; can1 from 1: 1, 2.
    ASSERT_EQ(run.rows.size(), 5u);
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (const auto &r : run.rows)
        seen.emplace_back(r.interface + "@" + std::to_string((r.start_ns - T0) / S),
                          r.counts.frames);
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"can0@0", 1}, {"can0@1", 0}, {"can1@1", 2}, {"can0@2", 1}, {"can1@2", 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_DOUBLE_EQ(run.rows[2].seconds, 2 * bits / 125000.0);
    EXPECT_EQ(run.rows[2].length_ns, 900 * MS + static_cast<std::int64_t>(bits) * 8000);
    EXPECT_DOUBLE_EQ(run.rows[0].seconds, bits / 500000.0);
    // can0's first row from its frame's start, its last to the log's end.
    EXPECT_EQ(run.rows[0].length_ns, 900 * MS + static_cast<std::int64_t>(bits) * 2000);
    EXPECT_EQ(run.rows[4].length_ns, 0);
}

// The edges: an interval holds [start, start + length); a timestamp less than
// an interval behind the latest goes to its own interval, one further behind
// is refused; a load above 100% is kept as it is.
TEST(Accounting, IntervalEdges)
{
    metered run(250 * MS);
    const int can0 = run.add("can0", 500000);
    const struct canfd_frame f = classic(0x123, {0xFF});
    const double bits = model_bits(f);

    EXPECT_TRUE(run.frame(can0, T0 + 250 * MS - 1, f));     // the last ns of interval 0
    EXPECT_TRUE(run.frame(can0, T0 + 250 * MS, f));         // the first ns of interval 1
    EXPECT_TRUE(run.frame(can0, T0 + 400 * MS, f));         // interval 1
    EXPECT_TRUE(run.frame(can0, T0 + 200 * MS, f));         // 200 ms behind: interval 0
    EXPECT_TRUE(run.frame(can0, T0 + 600 * MS, f));         // interval 2: closes 0
    EXPECT_FALSE(run.frame(can0, T0 + 340 * MS, f));        // 260 ms behind: refused
    EXPECT_TRUE(run.frame(can0, T0 + 350 * MS, f));         // exactly one interval: kept
    EXPECT_EQ(run.m->behind, 1u);
    finish_meter(run.m.get(), 0);

    // Counted by their timestamps; the bit time of the frame that ends on
    // interval 1's start lies in interval 0.
    ASSERT_EQ(run.rows.size(), 3u);
    EXPECT_EQ(run.rows[0].counts.frames, 2u);
    EXPECT_EQ(run.rows[1].counts.frames, 3u);
    EXPECT_EQ(run.rows[2].counts.frames, 1u);
    EXPECT_NEAR(run.rows[0].seconds, 3 * bits / 500000.0, 1e-12);
    EXPECT_NEAR(run.rows[1].seconds, 2 * bits / 500000.0, 1e-12);
    EXPECT_DOUBLE_EQ(run.rows[1].load, 2 * bits / 500000.0 / 0.25 * 100.0);

    // 20 frames of 60 bits each ending 10 us after the one before, at 500
    // kbit/s: overlapping on a bus that cannot hold them, shown as it is.
    metered over(MS);
    const int can1 = over.add("can1", 500000);
    for (int i = 0; i < 20; ++i)
        over.frame(can1, T0 + 500000 + std::int64_t{i} * 10000, f);
    finish_meter(over.m.get(), 0);
    ASSERT_EQ(over.rows.size(), 1u);
    const double covered = 190e-6 + bits / 500000.0;
    EXPECT_NEAR(over.rows[0].load, 20 * bits / 500000.0 / covered * 100.0, 1e-9);
    EXPECT_GT(over.rows[0].load, 100.0);
    EXPECT_EQ(over.m->interfaces[can1].over_full, 1u);
}

// Error frames are counted and take no bus time; remote requests take theirs
// without a data field.
TEST(Accounting, ErrorFramesAndRemoteRequests)
{
    metered run;
    const int can0 = run.add("can0", 250000);
    struct canfd_frame error = {};
    error.can_id = CAN_ERR_FLAG | CAN_ERR_BUSOFF;
    error.len = 8;
    struct canfd_frame remote = classic(0x123 | CAN_RTR_FLAG, {});
    remote.len = 8;
    struct canfd_frame data = classic(0x123, {});
    run.frame(can0, T0 + 10 * MS, error);
    run.frame(can0, T0 + 10 * MS + 1, remote);
    run.frame(can0, T0 + 10 * MS + 2, data);
    run.frame(can0, T0 + 10 * MS + 3, data);
    finish_meter(run.m.get(), 0);

    ASSERT_EQ(run.rows.size(), 1u);
    const tally &t = run.rows[0].counts;
    EXPECT_EQ(t.frames, 4u);
    EXPECT_EQ(t.error_frames, 1u);
    EXPECT_EQ(t.remote_frames, 1u);
    struct can_frame r = {};
    r.can_id = remote.can_id;
    r.can_dlc = 8;
    EXPECT_EQ(t.exact_bits, bitstream_model::measure(r).bits + 2 * model_bits(data));
}

// Live runs close an interval once its end has passed, and end within one.
TEST(Accounting, LiveIntervalsAndAPartialLastOne)
{
    metered run(S, T0);
    const int can0 = run.add("can0", 500000);
    advance_time(run.m.get(), T0, 0);
    const struct canfd_frame f = classic(0x123, {});
    run.frame(can0, T0 + 10 * MS, f);
    advance_time(run.m.get(), T0 + S + 5 * MS, 0);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_FALSE(run.frame(can0, T0 + 900 * MS, f)); // its interval was shown already
    run.frame(can0, T0 + S + 10 * MS, f);
    finish_meter(run.m.get(), T0 + S + 500 * MS);
    ASSERT_EQ(run.rows.size(), 2u);
    EXPECT_EQ(run.rows[1].length_ns, 500 * MS);
    EXPECT_DOUBLE_EQ(run.rows[1].load, model_bits(f) / 500000.0 / 0.5 * 100.0);
}

namespace {

// A frame counted as busmeter counts the line of a new text: inline when it
// is in the usual window, else the full way.
bool add_directly(meter *m, int iface, std::int64_t at, frame_kind kind, canid_t can_id,
                  const frame_bits &bits)
{
    if (kind != frame_kind::error && in_usual_window(m, iface, at)) {
        std::int16_t place = -1;
        add_in_usual_window(m, iface, at, kind, bits, can_id, &place);
        return true;
    }
    return add_frame(m, iface, at, kind, can_id, bits);
}

// A tally's sums, compared one by one: the record has room behind them.
auto sums_of(const tally &t)
{
    return std::tuple{t.frames,          t.error_frames, t.remote_frames,  t.exact_bits,
                      t.exact_data_bits, t.worst_bits,   t.worst_data_bits};
}

// The same rows, refusals, untracked frames and busiest identifiers.
void expect_same_counts(const metered &a, const metered &b, std::size_t interfaces)
{
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        ASSERT_EQ(a.rows[i].interface, b.rows[i].interface) << i;
        ASSERT_EQ(a.rows[i].start_ns, b.rows[i].start_ns) << i;
        ASSERT_EQ(sums_of(a.rows[i].counts), sums_of(b.rows[i].counts)) << i;
    }
    EXPECT_EQ(a.m->behind, b.m->behind);
    for (std::size_t iface = 0; iface < interfaces; ++iface) {
        const identifier_table &ta = a.m->interfaces[iface].identifiers;
        const identifier_table &tb = b.m->interfaces[iface].identifiers;
        EXPECT_EQ(ta.replaced, tb.replaced);
        busiest first[TOP_IDENTIFIERS];
        busiest second[TOP_IDENTIFIERS];
        const std::size_t n = busiest_identifiers(&ta, first);
        ASSERT_EQ(busiest_identifiers(&tb, second), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(first[i].key, second[i].key);
            EXPECT_EQ(first[i].frames, second[i].frames);
            EXPECT_EQ(first[i].seconds, second[i].seconds);
            EXPECT_EQ(first[i].error_seconds, second[i].error_seconds);
        }
    }
}

} // namespace

// The usual way (a frame counted inline, through the identifier's hint kept
// with it) and the full one count alike: the same random traffic into two
// meters, one with hints, which a text shared by interfaces may point at
// another interface's place, one without. Timestamps step on, jump intervals
// ahead, fall back within and beyond an interval; identifiers in the end
// outnumber the table.
//
// A third meter counts as busmeter counts a line of a new text: inline when
// the frame is in the usual window, its identifier's place looked up (or
// found missing in a full table), else the full way.
TEST(Accounting, TheUsualWayCountsAsTheFullOne)
{
    metered plain(100 * MS, T0);
    metered hinted(100 * MS, T0);
    metered direct(100 * MS, T0);
    const char *const names[] = {"can0", "can1", "vcan7"};
    for (const char *name : names) {
        plain.add(name, 500000, 2000000);
        hinted.add(name, 500000, 2000000);
        direct.add(name, 500000, 2000000);
    }
    std::mt19937_64 draw(21);
    constexpr std::size_t TEXTS = 40;
    struct canfd_frame texts[TEXTS];
    for (std::size_t i = 0; i < TEXTS; ++i) {
        texts[i] = classic(i % 4 == 3 ? CAN_EFF_FLAG | static_cast<canid_t>(draw() & CAN_EFF_MASK)
                                      : static_cast<canid_t>(draw() & CAN_SFF_MASK),
                           {1, 2, 3});
        texts[i].len = static_cast<__u8>(draw() % 9);
        if (i % 13 == 5)
            texts[i].can_id |= CAN_RTR_FLAG;
        if (i % 17 == 7)
            texts[i].can_id = CAN_ERR_FLAG | CAN_ERR_BUSOFF;
    }
    identifier_hint hints[TEXTS];
    std::int64_t t = T0 + 5 * MS;
    const auto count = [&](int iface, std::int64_t at, const struct canfd_frame &f,
                           identifier_hint *hint) {
        frame_bits bits{};
        frame_kind kind = frame_kind::data;
        if (f.can_id & CAN_ERR_FLAG)
            kind = frame_kind::error;
        else {
            measure_frame(&f, CAN_MTU, &bits);
            if (f.can_id & CAN_RTR_FLAG)
                kind = frame_kind::remote;
        }
        const bool full = add_frame(plain.m.get(), iface, at, kind, f.can_id, bits);
        EXPECT_EQ(add_frame(hinted.m.get(), iface, at, kind, f.can_id, bits, hint), full);
        EXPECT_EQ(add_directly(direct.m.get(), iface, at, kind, f.can_id, bits), full);
    };
    for (int n = 0; n < 200000; ++n) {
        const std::uint64_t step = draw() % 100;
        if (step < 85)
            t += static_cast<std::int64_t>(draw() % (3 * MS));
        else if (step < 92)
            t += static_cast<std::int64_t>(100 * MS + draw() % (250 * MS));
        else if (step < 97)
            t -= static_cast<std::int64_t>(draw() % (90 * MS));
        else
            t -= static_cast<std::int64_t>(100 * MS + draw() % (100 * MS));
        const auto text = static_cast<std::size_t>(draw() % TEXTS);
        count(static_cast<int>(draw() % 3), t, texts[text], &hints[text]);
    }
    // More extended identifiers than places: then places go to new ones,
    // hinted or not.
    for (canid_t id = 0; id < EXTENDED_SLOTS + 500; ++id) {
        t += 10000;
        identifier_hint hint;
        const struct canfd_frame f = classic(CAN_EFF_FLAG | (id * 7919u & CAN_EFF_MASK), {0x55});
        count(0, t, f, &hint);
        count(0, t, f, &hint);
    }
    finish_meter(plain.m.get(), 0);
    finish_meter(hinted.m.get(), 0);
    finish_meter(direct.m.get(), 0);

    {
        SCOPED_TRACE("hinted");
        expect_same_counts(plain, hinted, std::size(names));
    }
    {
        SCOPED_TRACE("direct");
        expect_same_counts(plain, direct, std::size(names));
    }
    EXPECT_GT(plain.rows.size(), 1000u);
    EXPECT_GT(plain.m->behind, 0u);
    EXPECT_GT(plain.m->interfaces[0].identifiers.replaced, 0u);
}

// A run of empty intervals longer than EMPTY_ROWS is one gap record, in one
// step however long: the rows an interface shows stay a few for each
// interval with frames. Live, every interval is a row.
TEST(Accounting, LongRunsOfEmptyIntervalsAreOneGap)
{
    metered run;
    const int can0 = run.add("can0", 500000);
    const int can1 = run.add("can1", 500000);
    const struct canfd_frame f = classic(0x123, {});
    run.frame(can0, T0 + 100 * MS, f);
    run.frame(can1, T0 + 5 * S + 100 * MS, f);
    run.frame(can0, T0 + 1000000000 * S + 100 * MS, f); // some thirty years on: one step
    finish_meter(run.m.get(), 0);

    std::vector<std::string> seen;
    for (const auto &r : run.rows)
        seen.push_back(r.interface + (r.gap ? " gap@" : "@") +
                       std::to_string((r.start_ns - T0) / S) +
                       (r.gap ? "+" + std::to_string(r.length_ns / S) : ""));
    std::vector<std::string> expected;
    for (int k = 0; k <= 10; ++k)
        expected.push_back("can0@" + std::to_string(k)); // its frame, then ten empty rows
    expected.insert(expected.begin() + 6, "can1@5");
    for (int k = 6; k <= 15; ++k)
        expected.push_back("can1@" + std::to_string(k));
    // can0's gap shows with its next frame; can1's, which has none, at the end.
    expected.emplace_back("can0 gap@11+" + std::to_string(1000000000 - 11));
    expected.emplace_back("can0@1000000000");
    expected.emplace_back("can1 gap@16+" + std::to_string(1000000000 - 16 + 1));
    // Rows of one interval come in the order of the interfaces.
    std::stable_sort(expected.begin(), expected.begin() + 21, [](const auto &a, const auto &b) {
        return std::stoi(a.substr(a.find('@') + 1)) < std::stoi(b.substr(b.find('@') + 1));
    });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(run.m->interfaces[can0].intervals, 1000000001u);
    EXPECT_EQ(run.m->interfaces[can0].span_ns, 1000000000 * S + bits_of(f) * 2000);

    metered live(S, T0);
    live.m->live = true;
    const int vcan0 = live.add("vcan0", 500000);
    advance_time(live.m.get(), T0, 0);
    live.frame(vcan0, T0 + 10 * MS, f);
    advance_time(live.m.get(), T0 + 30 * S, 0);
    EXPECT_EQ(live.rows.size(), 30u);
}
