#include "exchange.h"

#include "bus_load.h"
#include "error_frames.h"
#include "frame_check.h"
#include "frame_origin.h"
#include "run.h"
#include "socket_calls.h"

#include <linux/can.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

// offsetof on the watcher members, below, is defined for standard-layout types.
static_assert(std::is_standard_layout_v<probe> && std::is_standard_layout_v<receiver>);
static_assert(offsetof(struct canfd_frame, flags) == 5 && offsetof(struct canfd_frame, data) == 8);

namespace {

// Frames one probe writes in one pass of the loop, and rounds of writing and
// reading it makes in one callback, before the loop's turn: the loop's timers
// (the status line, the deadline, -w) and the other probes' sockets wait no
// longer than that. A probe beside it on the bus reads its frames in that
// pass or the next, so the frames it keeps after their echo (SENT_RING) must
// outlast what it writes in two.
constexpr unsigned PASS_FRAMES = 64;
constexpr unsigned PUMP_ROUNDS = 64;
static_assert(SENT_RING >= 2 * PASS_FRAMES + MAX_WINDOW);

// A receiver whose frame was not there straight after the write (a real
// controller echoes once the frame has crossed the bus) is then waited for
// in the loop; every so many writes a read straight after one is tried
// again, in case its frames come at once now.
constexpr unsigned RETRY_AT_ONCE_EVERY = 32;

// A transmit queue full with nothing of the probe's in flight (another
// sender fills it): the write is tried again after this pause.
constexpr double QUEUE_RETRY_SECONDS = 0.001;

// What the deadline's callback reads of a receiver at most before it
// judges: a late wake-up finds at most a window of frames and whatever other
// traffic came beside them.
constexpr unsigned DRAIN_READS = 4 * SENT_RING;

// The kernel marks every CAN FD frame it delivers with CANFD_FDF (Linux 6.1
// does, on vcan as on the third socket; older kernels do not). It is not the
// sender's choice, so it is neither compared nor shown.
constexpr __u8 KERNEL_SET_FD_FLAGS = CANFD_FDF;

// The frames one read brings.
struct canfd_frame m_inbox[MAX_WINDOW];

// The clock read after the pump's last read, while nothing has waited since:
// a write straight after it counts from there, which spares the frame a
// clock read of its own (an emulated machine may have no fast clock). A
// deadline then starts a moment early, never late. Negative: none.
double m_read_clock = -1;

double clock_for_write()
{
    const double now = m_read_clock >= 0 ? m_read_clock : monotonic_seconds();
    m_read_clock = -1;
    return now;
}

double clock_after_read()
{
    m_read_clock = monotonic_seconds();
    return m_read_clock;
}

// The watchers are members of their probe or receiver: a callback steps back
// from the watcher it is handed to the record that holds it. That address is
// the record's own, so aligned for it: the step goes through void * to say so.
template <typename Owner, typename Watcher>
Owner *owner_of(Watcher *watcher, std::size_t member_offset)
{
    void *owner = reinterpret_cast<char *>(watcher) - member_offset;
    return static_cast<Owner *>(owner);
}

unsigned window()
{
    return m_run.options.window;
}

// Frames one read takes at most: a window's; beside other probes, whose
// frames come too, as many as a read can hold, so that a probe reads the
// others' frames as fast as they come.
unsigned receive_batch()
{
    return m_run.several ? MAX_WINDOW : window();
}

template <typename Each>
void for_each_receiver(probe &p, Each each)
{
    each(p.echo);
    for (unsigned i = 0; i < p.peer_count; ++i)
        each(p.peers[i]);
}

// The echo socket tells frames from the bus by recvmsg's flags, with -o and
// beside other probes; a peer's frames are checked by their content alone.
bool needs_origin(const receiver &r)
{
    return r.is_echo && (m_run.options.other_traffic || m_run.several);
}

bool is_same(const struct canfd_frame &sent, const struct canfd_frame &rx, bool same_kind)
{
    return first_difference(sent, rx, m_run.options.fd_frames, same_kind) == frame_difference::none;
}

void draw_next(probe &p)
{
    draw_frame(&p.stream, &p.draft, m_run.options.fd_frames);
    ++p.drawn;
    frame_number(p, p.drawn).frame = p.draft;
}

// ---- Pauses and the deadline --------------------------------------------------

// -i, or a full transmit queue: the next write waits for the timer. From now,
// not from the loop's last wake-up: the pause is never shorter than asked.
void start_pause(struct ev_loop *loop, probe &p, double seconds)
{
    ev_timer_stop(loop, &p.pacing_watcher);
    ev_now_update(loop);
    ev_timer_set(&p.pacing_watcher, seconds, 0.0);
    ev_timer_start(loop, &p.pacing_watcher);
    p.pausing = true;
}

// The deadline watcher runs while frames are in flight, set for the oldest
// when it starts; it is not moved as frames come (its callback sets it anew
// for the oldest then), which spares a timer change per frame.
void arm_deadline(struct ev_loop *loop, probe &p)
{
    if (m_run.options.timeout <= 0 || ev_is_active(&p.deadline_watcher) || p.retired == p.sent)
        return;
    const double due_at = frame_number(p, p.retired + 1).written_at + m_run.options.timeout;
    ev_timer_set(&p.deadline_watcher, std::max(due_at - monotonic_seconds(), 0.0), 0.0);
    ev_timer_start(loop, &p.deadline_watcher);
}

void set_active(struct ev_loop *loop, ev_io *watcher, bool active)
{
    if (active && !ev_is_active(watcher))
        ev_io_start(loop, watcher);
    else if (!active && ev_is_active(watcher))
        ev_io_stop(loop, watcher);
}

// ---- Writing -------------------------------------------------------------------

bool may_write(const probe &p)
{
    return p.state == probe_state::running && !p.write_blocked && !p.queue_full && !p.pausing;
}

// Frames the probe may write now: the window's room, no more than -n leaves,
// one at a time when paced.
unsigned room_to_write(const probe &p)
{
    const std::uint64_t in_flight = p.sent - p.retired;
    std::uint64_t room = window() > in_flight ? window() - in_flight : 0;
    const std::uint64_t count = m_run.options.count;
    if (count != 0)
        room = std::min(room, count > p.sent ? count - p.sent : 0);
    if (m_run.options.interval > 0)
        room = std::min<std::uint64_t>(room, 1);
    return static_cast<unsigned>(room);
}

// A write the kernel refused for now. A socket whose buffer is full
// (EAGAIN) waits in the loop for room. A full transmit queue (ENOBUFS) is no
// failure: with frames in flight the next write waits for an echo; with none
// (another sender fills the queue) it is tried again shortly, until the
// echo deadline has passed. Returns false for any other error.
bool write_refused(struct ev_loop *loop, probe &p, int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK) {
        p.write_blocked = true;
        return true;
    }
    if (error != ENOBUFS)
        return false;
    ++p.queue_full_count;
    if (p.sent > p.retired) {
        p.queue_full = true;
        return true;
    }
    const double now = monotonic_seconds();
    if (p.queue_full_since == 0) {
        p.queue_full_since = now;
    } else if (m_run.options.timeout > 0 && now - p.queue_full_since >= m_run.options.timeout) {
        printf("%s: transmit queue full for %s s\n", p.name, m_run.options.timeout_text);
        end_probe(loop, &p, probe_state::failed, p.name);
        return true;
    }
    start_pause(loop, p, QUEUE_RETRY_SECONDS);
    return true;
}

// What a write call did: the frames that went out whole, and whether one
// after them went out short (the call's result then says no more).
struct write_result {
    int written;  // -1: the call failed, errno says why
    bool short_write;
};

// The next `count` frames in one call: write for one, sendmmsg for more.
write_result write_next(const probe &p, unsigned count)
{
    const std::size_t mtu = frame_mtu();
    if (count == 1) {
        const ssize_t result = socket_layer->write(p.send_fd, &frame_number(p, p.sent + 1).frame, mtu);
        if (result < 0)
            return {-1, false};
        return {result == static_cast<ssize_t>(mtu) ? 1 : 0, result != static_cast<ssize_t>(mtu)};
    }
    struct mmsghdr messages[MAX_WINDOW];
    struct iovec parts[MAX_WINDOW];
    for (unsigned i = 0; i < count; ++i) {
        parts[i] = {const_cast<struct canfd_frame *>(&frame_number(p, p.sent + 1 + i).frame), mtu};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int result = socket_layer->sendmmsg(p.send_fd, messages, count, 0);
    if (result < 0)
        return {-1, false};
    int whole = 0;
    while (whole < result && messages[whole].msg_len == mtu)
        ++whole;
    return {whole, whole < result};
}

// Writes as many frames as the probe may, no more than most. Returns
// whether any went out.
bool write_frames(struct ev_loop *loop, probe &p, std::uint64_t most)
{
    if (!may_write(p))
        return false;
    const auto room = static_cast<unsigned>(std::min<std::uint64_t>(room_to_write(p), most));
    if (room == 0)
        return false;
    while (p.drawn < p.sent + room)
        draw_next(p);

    // A deadline counts from just before the write, when the run clocks its
    // frames.
    const double now = frames_clocked() ? clock_for_write() : 0;
    const write_result result = write_next(p, room);
    if (result.written < 0) {
        if (!write_refused(loop, p, errno))
            transfer_failed(loop, &p, "write", -1);
        return false;
    }
    for (int i = 0; i < result.written; ++i) {
        sent_frame &sent = frame_number(p, p.sent + 1 + static_cast<unsigned>(i));
        sent.written_at = now;
        if (m_run.options.summary)
            add_frame_bits(&p.bits, sent.frame, m_run.options.fd_frames);
    }
    p.sent += static_cast<unsigned>(result.written);
    p.queue_full_since = 0;
    if (result.short_write) {
        transfer_failed(loop, &p, "write", 0);
        return false;
    }
    arm_deadline(loop, p);
    if (m_run.options.interval > 0)
        start_pause(loop, p, m_run.options.interval);
    return true;
}

// ---- Checking --------------------------------------------------------------------

// Frames every receiver has leave the window: the end of a bounded run, or
// room for the next write, after the pause of -i when asked for.
void retire(struct ev_loop *loop, probe &p)
{
    std::uint64_t done = p.echo.next - 1;
    for (unsigned i = 0; i < p.peer_count; ++i)
        done = std::min(done, p.peers[i].next - 1);
    if (done == p.retired)
        return;
    p.retired = done;
    if (m_run.options.count != 0 && p.retired >= m_run.options.count) {
        end_probe(loop, &p, probe_state::passed, nullptr);
        return;
    }
    if (m_run.options.interval > 0)
        start_pause(loop, p, m_run.options.interval);
}

void accept_frame(struct ev_loop *loop, probe &p, receiver &r, double read_at)
{
    const std::uint64_t number = r.next++;
    ++r.received;
    if (r.is_echo) {
        p.queue_full = false;  // the frame left the transmit queue
        if (m_run.options.summary) {
            const double seconds = read_at - frame_number(p, number).written_at;
            add_echo_time(&p.times, static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6)));
        }
    }
    retire(loop, p);
}

// Whether rx is a frame that another probe of the run wrote: the first equal
// one after the last recognised here, since a probe's frames cross the bus in
// the order written (and the other controller's copy may come after the
// echo: the frames verified last are still kept). With note, remembered as
// recognised.
bool is_other_probes_frame(const probe &p, receiver &r, const struct canfd_frame &rx,
                           bool same_kind, bool note)
{
    for (unsigned i = 0; i < m_run.probe_count; ++i) {
        const probe &other = m_run.probes[i];
        if (&other == &p || other.sent == 0)
            continue;
        std::uint64_t from = r.seen_of[i] + 1;
        if (!is_kept(other, from))
            from = other.drawn >= SENT_RING ? other.drawn - SENT_RING + 1 : 1;
        for (std::uint64_t n = from; n <= other.sent; ++n) {
            if (is_same(frame_number(other, n).frame, rx, same_kind)) {
                if (note)
                    r.seen_of[i] = n;
                return true;
            }
        }
    }
    return false;
}

void fail_on(struct ev_loop *loop, probe &p, const receiver &r)
{
    end_probe(loop, &p, probe_state::failed, r.name);
}

// A frame where frame `number` was due, and not it. With a window another
// frame of the probe's out of its place is told as such; any other frame is
// reported by its first difference from the one due.
void report_unexpected(struct ev_loop *loop, probe &p, receiver &r, const struct canfd_frame &rx,
                       bool same_kind, std::uint64_t number, frame_difference difference)
{
    const bool fd = m_run.options.fd_frames;
    const struct canfd_frame &due = frame_number(p, number).frame;
    if (window() == 1) {
        print_difference(r.name, difference, due, rx, fd, same_kind);
        fail_on(loop, p, r);
        return;
    }
    const auto ull = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    for (std::uint64_t later = number + 1; later <= p.sent; ++later) {
        if (is_same(frame_number(p, later).frame, rx, same_kind)) {
            printf("%s: frame %llu came before frame %llu\n", r.name, ull(later), ull(number));
            fail_on(loop, p, r);
            return;
        }
    }
    for (std::uint64_t earlier = number - 1; is_kept(p, earlier); --earlier) {
        if (is_same(frame_number(p, earlier).frame, rx, same_kind)) {
            printf("%s: extra copy of frame %llu\n", r.name, ull(earlier));
            fail_on(loop, p, r);
            return;
        }
    }
    char lead[IFNAMSIZ + 32];
    (void)snprintf(lead, sizeof lead, "%s: frame %llu", r.name, ull(number));
    print_difference(lead, difference, due, rx, fd, same_kind);
    fail_on(loop, p, r);
}

// A frame from the bus on the echo socket, which is never the echo: only
// frames that a socket of this host sent are taken for it (known with -o
// and beside other probes). Returns whether it was passed over.
bool passed_over_from_bus(const probe &p, receiver &r, const struct canfd_frame &rx, bool same_kind)
{
    if (m_run.several && is_other_probes_frame(p, r, rx, same_kind, true)) {
        ++r.other_probes;
        return true;
    }
    if (m_run.options.other_traffic) {
        ++r.other_traffic;
        return true;
    }
    return false;  // without -o compared as ever
}

// A frame on a peer that is not the one due there. Beside other probes it
// may be theirs: the second copy of a frame equal to one of theirs that was
// taken as ours, or one of theirs. With -o any other frame on the peer's bus
// is traffic to pass over, from the bus or from this host alike. Returns
// whether it was passed over.
bool passed_over_on_peer(const probe &p, receiver &r, const struct canfd_frame &rx, bool same_kind)
{
    if (m_run.several) {
        if (r.ambiguous != 0 && is_kept(p, r.ambiguous) &&
            is_same(frame_number(p, r.ambiguous).frame, rx, same_kind)) {
            r.ambiguous = 0;
            ++r.other_probes;
            return true;
        }
        if (is_other_probes_frame(p, r, rx, same_kind, true)) {
            ++r.other_probes;
            return true;
        }
    }
    if (m_run.options.other_traffic) {
        ++r.other_traffic;
        return true;
    }
    return false;
}

// A frame read on the receiver: checked against the oldest frame due there.
void check_frame(struct ev_loop *loop, probe &p, receiver &r, struct canfd_frame &rx,
                 ssize_t size, bool from_this_host, double read_at)
{
    // An FD socket also receives classic frames, as 16 bytes: another
    // sender's frame, and a difference rather than a failed read; any other
    // size is a failed read.
    const bool fd = m_run.options.fd_frames;
    const bool same_kind = size == static_cast<ssize_t>(frame_mtu());
    if (!same_kind && !(fd && size == static_cast<ssize_t>(CAN_MTU))) {
        transfer_failed(loop, &p, "read", size, r.is_echo ? nullptr : r.name);
        return;
    }
    if (fd)
        rx.flags &= static_cast<__u8>(~KERNEL_SET_FD_FLAGS);
    if (needs_origin(r) && !from_this_host && passed_over_from_bus(p, r, rx, same_kind))
        return;

    // A receiver that listens beside other probes may get a frame while none
    // of its own is due: it is then held against the next frame to write.
    const bool due = r.next <= p.sent;
    if (!due && p.drawn == p.sent)
        draw_next(p);
    const std::uint64_t number = r.next;
    frame_difference difference = first_difference(frame_number(p, number).frame, rx, fd, same_kind);
    if (difference == frame_difference::none && due) {
        // The peer's frame is checked by its content alone: another probe's
        // frame in flight may be equal to it; the second copy then passes.
        if (!r.is_echo && m_run.several && is_other_probes_frame(p, r, rx, same_kind, false))
            r.ambiguous = number;
        accept_frame(loop, p, r, read_at);
        return;
    }
    if (difference == frame_difference::none)
        difference = frame_difference::data;  // equal to a frame not yet written: none of ours
    if (!r.is_echo && passed_over_on_peer(p, r, rx, same_kind))
        return;
    report_unexpected(loop, p, r, rx, same_kind, number, difference);
}

// ---- Reading -------------------------------------------------------------------

// A read that found nothing, or failed. A peer that is down (from the start
// or since) receives nothing: the kernel says so once (ENETDOWN), and the
// deadline reports the frame that never came.
void read_refused(struct ev_loop *loop, probe &p, const receiver &r, int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return;
    if (!r.is_echo && error == ENETDOWN)
        return;
    transfer_failed(loop, &p, "read", -1, r.is_echo ? nullptr : r.name);
}

// One read on the receiver: a frame with read (or recvmsg, where its origin
// counts), a window's frames with recvmmsg. Each is checked. Returns the
// frames read.
unsigned read_frames(struct ev_loop *loop, probe &p, receiver &r)
{
    const std::size_t mtu = frame_mtu();
    const unsigned batch = receive_batch();
    if (batch == 1) {
        // Only the origin needs recvmsg, which tells it; a plain read costs less.
        const received_frame got =
            needs_origin(r) ? receive_frame(r.watcher.fd, &m_inbox[0], mtu)
                            : received_frame{socket_layer->read(r.watcher.fd, &m_inbox[0], mtu), true};
        if (got.size < 0) {
            read_refused(loop, p, r, errno);
            return 0;
        }
        const double read_at = frames_clocked() ? clock_after_read() : 0;
        check_frame(loop, p, r, m_inbox[0], got.size, got.from_this_host, read_at);
        return 1;
    }
    struct mmsghdr messages[MAX_WINDOW];
    struct iovec parts[MAX_WINDOW];
    for (unsigned i = 0; i < batch; ++i) {
        parts[i] = {&m_inbox[i], mtu};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = socket_layer->recvmmsg(r.watcher.fd, messages, batch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
        read_refused(loop, p, r, errno);
        return 0;
    }
    const double read_at = frames_clocked() ? clock_after_read() : 0;
    for (int i = 0; i < got && p.state == probe_state::running; ++i)
        check_frame(loop, p, r, m_inbox[i], static_cast<ssize_t>(messages[i].msg_len),
                    is_from_this_host(messages[i].msg_hdr), read_at);
    return static_cast<unsigned>(got);
}

// Reads what has come on every receiver that waits for frames, before the
// deadline judges.
void drain(struct ev_loop *loop, probe &p)
{
    for_each_receiver(p, [&](receiver &r) {
        for (unsigned reads = 0; reads < DRAIN_READS && p.state == probe_state::running &&
                                 listens(p, r) && read_frames(loop, p, r) > 0;
             ++reads) {
        }
    });
}

void report_missing(struct ev_loop *loop, probe &p, std::uint64_t number)
{
    const receiver *r = &p.echo;
    for (unsigned i = 0; r->next > number && i < p.peer_count; ++i)
        r = &p.peers[i];
    const char *text = m_run.options.timeout_text;
    const auto n = static_cast<unsigned long long>(number);
    if (r->is_echo && window() == 1)
        printf("%s: no echo within %s s\n", r->name, text);
    else if (r->is_echo)
        printf("%s: no echo of frame %llu within %s s\n", r->name, n, text);
    else if (window() == 1)
        printf("%s: no frame within %s s\n", r->name, text);
    else
        printf("%s: frame %llu not received within %s s\n", r->name, n, text);
    fail_on(loop, p, *r);
}

// One read of the receiver in the pump's round, when something may be there:
// the loop said so, or a write just went out. Returns whether it read any.
bool read_in_turn(struct ev_loop *loop, probe &p, receiver &r, bool wrote)
{
    if (p.state != probe_state::running)
        return false;
    if (!listens(p, r)) {
        r.maybe_ready = false;
        return false;
    }
    // Straight after a write the frame may be there at once (vcan, QEMU's
    // controllers); a read finds out, and says whether to try so next time.
    const bool after_write = !r.maybe_ready && wrote &&
                             (r.echo_at_once || ++r.late_writes % RETRY_AT_ONCE_EVERY == 0);
    if (!r.maybe_ready && !after_write)
        return false;
    const unsigned got = read_frames(loop, p, r);
    if (after_write)
        r.echo_at_once = got > 0;
    // More may wait behind what came: after a full batch, or after one frame
    // that was not the last due (other traffic, say).
    const unsigned batch = receive_batch();
    r.maybe_ready = got > 0 && (batch == 1 ? listens(p, r) : got == batch);
    return got > 0;
}

void arm_watchers(struct ev_loop *loop, probe &p)
{
    if (p.state != probe_state::running)
        return;
    // The sender's watcher only when a write would block, or when the pump
    // gave the loop its turn with frames still to write.
    set_active(loop, &p.write_watcher,
               p.write_blocked || (may_write(p) && room_to_write(p) > 0));
    for_each_receiver(p, [&](receiver &r) { set_active(loop, &r.watcher, listens(p, r)); });
}

void prepare_receiver(receiver *r, probe *owner, const char *name, int fd, bool is_echo)
{
    *r = receiver{};
    ev_io_init(&r->watcher, receiver_cb, fd, EV_READ);
    (void)snprintf(r->name, sizeof r->name, "%s", name);
    r->owner = owner;
    r->is_echo = is_echo;
    r->echo_at_once = true;
    r->next = 1;
}

}  // namespace

double monotonic_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool listens(const probe &p, const receiver &r)
{
    return p.state == probe_state::running && (m_run.several || r.next <= p.sent);
}

void prepare_probe(probe *p, unsigned index, const char *name, const probe_sockets &sockets,
                   const char *const *peers, unsigned peer_count)
{
    (void)snprintf(p->name, sizeof p->name, "%s", name);
    p->index = index;
    p->ifindex = sockets.index;
    p->state = probe_state::running;
    p->send_fd = sockets.send;
    ev_io_init(&p->write_watcher, write_ready_cb, sockets.send, EV_WRITE);
    prepare_receiver(&p->echo, p, name, sockets.receive, true);
    p->peer_count = peer_count;
    for (unsigned i = 0; i < peer_count; ++i)
        prepare_receiver(&p->peers[i], p, peers[i], sockets.peers[i], false);
    ev_init(&p->deadline_watcher, deadline_cb);
    ev_init(&p->pacing_watcher, pacing_cb);
    ev_io_init(&p->error_watcher, error_frame_cb, sockets.error, EV_READ);
    start_frame_stream(&p->stream, index + 1);
}

void start_exchange(struct ev_loop *loop, probe *p)
{
    if (p->error_watcher.fd >= 0)
        ev_io_start(loop, &p->error_watcher);
    ev_io_start(loop, &p->write_watcher);
}

void stop_exchange(struct ev_loop *loop, probe *p, bool close_sockets)
{
    ev_io_stop(loop, &p->write_watcher);
    ev_io_stop(loop, &p->error_watcher);
    ev_timer_stop(loop, &p->deadline_watcher);
    ev_timer_stop(loop, &p->pacing_watcher);
    for_each_receiver(*p, [&](receiver &r) { ev_io_stop(loop, &r.watcher); });
    if (!close_sockets)
        return;
    for (const int fd : {p->send_fd, p->echo.watcher.fd, p->error_watcher.fd})
        if (fd >= 0)
            (void)socket_layer->close(fd);
    for (unsigned i = 0; i < p->peer_count; ++i)
        (void)socket_layer->close(p->peers[i].watcher.fd);
}

void pump(struct ev_loop *loop, probe *p)
{
    // The frames of this pass of the loop, however many of the probe's
    // watchers call here in it.
    const unsigned pass = ev_iteration(loop) + 1;
    if (p->pass != pass) {
        p->pass = pass;
        p->pass_end = p->sent + PASS_FRAMES;
    }
    m_read_clock = -1;  // the loop may have waited
    for (unsigned round = 0; round < PUMP_ROUNDS; ++round) {
        const bool wrote =
            p->sent < p->pass_end && write_frames(loop, *p, p->pass_end - p->sent);
        bool read_any = false;
        for_each_receiver(*p, [&](receiver &r) { read_any = read_in_turn(loop, *p, r, wrote) || read_any; });
        if (p->state != probe_state::running || (!wrote && !read_any))
            break;
    }
    m_read_clock = -1;
    arm_watchers(loop, *p);
}

void write_ready_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    probe *p = owner_of<probe>(watcher, offsetof(probe, write_watcher));
    p->write_blocked = false;
    pump(loop, p);
}

void receiver_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    receiver *r = owner_of<receiver>(watcher, offsetof(receiver, watcher));
    r->maybe_ready = true;
    pump(loop, r->owner);
}

void pacing_cb(struct ev_loop *loop, ev_timer *watcher, int /*events*/)
{
    probe *p = owner_of<probe>(watcher, offsetof(probe, pacing_watcher));
    p->pausing = false;
    pump(loop, p);
}

void deadline_cb(struct ev_loop *loop, ev_timer *watcher, int /*events*/)
{
    probe *p = owner_of<probe>(watcher, offsetof(probe, deadline_watcher));
    // A loop that wakes late (the process was stopped and continued, or the
    // machine is loaded) finds the expired deadline and the frames in the
    // same pass, and may run the timer first: what has come is read and
    // checked first. With -o other frames may wait before them.
    drain(loop, *p);
    if (p->state != probe_state::running)
        return;
    if (p->retired < p->sent) {
        const std::uint64_t oldest = p->retired + 1;
        const double due_at = frame_number(*p, oldest).written_at + m_run.options.timeout;
        const double now = monotonic_seconds();
        if (now < due_at) {
            ev_timer_set(watcher, due_at - now, 0.0);
            ev_timer_start(loop, watcher);
        } else {
            report_missing(loop, *p, oldest);
            return;
        }
    }
    pump(loop, p);
}

void error_frame_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    probe *p = owner_of<probe>(watcher, offsetof(probe, error_watcher));
    struct can_frame frame;
    const ssize_t got = socket_layer->read(watcher->fd, &frame, sizeof frame);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got != static_cast<ssize_t>(sizeof frame)) {
        transfer_failed(loop, p, "read", got);
        return;
    }
    ++p->error_frames;
    char line[ERROR_FRAME_LINE_SIZE];
    format_error_frame_line(line, sizeof line, p->name, frame);
    printf("%s\n", line);
    if (is_bus_off(frame))
        end_probe(loop, p, probe_state::failed, p->name);
}
