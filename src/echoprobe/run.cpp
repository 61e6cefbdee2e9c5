#include "run.h"

#include "bus_load.h"
#include "controller.h"
#include "exchange.h"
#include "set_up.h"
#include "socket_calls.h"
#include "summary.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

run_state m_run;
volatile sig_atomic_t m_ending_signal;

namespace {

bool is_left(const probe &p)
{
    return p.state == probe_state::running || p.state == probe_state::unprepared;
}

bool any_left()
{
    for (unsigned i = 0; i < MAX_INTERFACES; ++i)
        if (is_left(m_run.probes[i]))
            return true;
    return false;
}

std::uint64_t probe_elapsed_us(const probe &p)
{
    return is_left(p) ? elapsed_us_since(p.started) : p.elapsed_us;
}

// A probe's section of the summary, then its controller line and those of
// its peers. One link request serves the bus load's bit rates and the
// controller line.
void print_probe_summary(const probe &p)
{
    const run_options &options = m_run.options;
    const std::uint64_t elapsed_us = probe_elapsed_us(p);
    can_link_info info;
    const can_link_result link = read_can_link(p.name, &info);
    char load[LOAD_LINE_SIZE] = "";
    if (link.ok)
        (void)format_load_line(load, sizeof load, p.bits, elapsed_us, info, options.fd_frames);
    peer_totals peers[MAX_PEERS];
    for (unsigned i = 0; i < p.peer_count; ++i)
        peers[i] = {p.peers[i].name, p.peers[i].received, p.peers[i].other_traffic,
                    p.peers[i].other_probes};
    const run_totals totals{p.name,
                            p.sent,
                            p.echo.received,
                            elapsed_us,
                            &p.times,
                            options.error_frames,
                            p.error_frames,
                            options.other_traffic,
                            p.echo.other_traffic,
                            peers,
                            p.peer_count,
                            load,
                            options.window > 1,
                            p.queue_full_count,
                            m_run.several,
                            p.echo.other_probes};
    print_summary(totals);
    char line[CONTROLLER_LINE_SIZE];
    format_controller_line(line, sizeof line, p.name, link, info);
    printf("%s\n", line);
    for (unsigned i = 0; i < p.peer_count; ++i)
        print_controller_line(p.peers[i].name);
}

// The summaries of every probe that was named and, beside others, the total.
void print_closing()
{
    run_outcomes outcomes{};
    for (unsigned i = 0; i < MAX_INTERFACES; ++i) {
        const probe &p = m_run.probes[i];
        if (p.state == probe_state::unused)
            continue;
        if (m_run.options.summary)
            print_probe_summary(p);
        ++outcomes.interfaces;
        switch (p.state) {
        case probe_state::passed:
            ++outcomes.passed;
            break;
        case probe_state::failed:
            outcomes.failed[outcomes.failed_count++] = p.name;
            break;
        case probe_state::running:
            outcomes.stopped[outcomes.stopped_count++] = p.name;
            break;
        case probe_state::unused:
        case probe_state::unprepared:
        case probe_state::not_run:
            outcomes.not_run[outcomes.not_run_count++] = p.name;
            break;
        }
    }
    if (m_run.several)
        print_total(outcomes);
}

void note_ending_signal(int signal_number)
{
    m_ending_signal = signal_number;
}

// After every wake-up of the loop: a signal noted ends the run with the
// summary, then as the signal would have, by its default action.
void end_by_signal_cb(struct ev_loop * /*loop*/, ev_check * /*watcher*/, int /*events*/)
{
    const int signal_number = m_ending_signal;
    if (signal_number == 0)
        return;
    print_closing();
    (void)fflush(stdout);
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
    _exit(128 + signal_number);  // were the signal's action ever not to end
}

void signal_wake_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/, int /*events*/) {}

// With a summary, the signals that end a run from outside print it first.
// Not libev's signal watchers: they put one more descriptor into every poll,
// which costs the exchange some of its rate. A plain handler notes the
// signal instead; it interrupts the poll (which is never restarted), and a
// check watcher acts on it right after. A signal that comes between that
// check and the next poll waits for the loop's next wake-up: the next frame,
// or at the latest the status line or, without one (-q), a timer of one
// second that does nothing else.
void watch_ending_signals(struct ev_loop *loop)
{
    struct sigaction noting;
    std::memset(&noting, 0, sizeof noting);
    noting.sa_handler = note_ending_signal;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = SA_RESTART;  // reads and writes go on; poll returns
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaction(signal_number, &noting, nullptr);
    ev_check_init(&m_run.ending_signal_watcher, end_by_signal_cb);
    ev_check_start(loop, &m_run.ending_signal_watcher);
    if (m_run.options.quiet) {
        ev_timer_init(&m_run.signal_wake_watcher, signal_wake_cb, 1.0, 1.0);
        ev_timer_start(loop, &m_run.signal_wake_watcher);
    }
}

// Another name of an interface already tested: its frames would pass for
// the other's echoes.
bool is_tested_already(unsigned index, const probe_sockets &sockets, const char *name)
{
    for (unsigned i = 0; i < index; ++i) {
        const probe &other = m_run.probes[i];
        if (other.state == probe_state::running && other.ifindex == sockets.index) {
            fprintf(stderr, "echoprobe: %s is %s, tested already (index %d)\n", name, other.name,
                    sockets.index);
            return true;
        }
    }
    return false;
}

// Sets up the probe of the interface at that place; returns whether it runs.
bool set_up_probe(unsigned index)
{
    const run_options &options = m_run.options;
    probe &p = m_run.probes[index];
    p = probe{};
    (void)snprintf(p.name, sizeof p.name, "%s", options.interfaces[index]);
    p.index = index;
    p.state = probe_state::unprepared;
    printf("device: %s\n", p.name);
    const char *peers[MAX_PEERS];
    const unsigned peer_count = peers_of(options, p.name, peers);
    probe_sockets sockets;
    if (!open_probe_sockets(p.name, peers, peer_count, options.error_frames, options.fd_frames,
                            m_run.several, &sockets))
        return false;
    if (is_tested_already(index, sockets, p.name)) {
        close_probe_sockets(&sockets);
        return false;
    }
    prepare_probe(&p, index, options.interfaces[index], sockets, peers, peer_count);
    return true;
}

}  // namespace

struct ev_loop *make_event_loop()
{
    return ev_default_loop(EVENT_LOOP_FLAGS);
}

bool start_run(struct ev_loop *loop)
{
    const run_options &options = m_run.options;
    m_run.several = options.interface_count > 1;
    m_run.probe_count = options.interface_count;
    ev_timer_init(&m_run.status_watcher, status_cb, 2.0, 1.0);

    bool all_prepared = true;
    for (unsigned i = 0; i < options.interface_count; ++i)
        all_prepared = set_up_probe(i) && all_prepared;
    if (!all_prepared && (is_bounded(options) || options.timeout > 0))
        return false;

    if (!options.quiet)
        ev_timer_start(loop, &m_run.status_watcher);
    if (options.summary)
        watch_ending_signals(loop);

    for (unsigned i = 0; i < m_run.probe_count; ++i) {
        probe &p = m_run.probes[i];
        gettimeofday(&p.start_time, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &p.started);
    }
    if (options.duration > 0) {
        ev_now_update(loop);
        ev_timer_init(&m_run.duration_watcher, duration_cb, options.duration, 0.0);
        ev_timer_start(loop, &m_run.duration_watcher);
    }
    for (unsigned i = 0; i < m_run.probe_count; ++i)
        if (m_run.probes[i].state == probe_state::running)
            start_exchange(loop, &m_run.probes[i]);
    return true;
}

void end_probe(struct ev_loop *loop, probe *p, probe_state outcome, const char *controller_of)
{
    if (p->state != probe_state::running)
        return;
    p->elapsed_us = elapsed_us_since(p->started);
    p->state = outcome;
    // Beside other probes its sockets are closed, so that the kernel queues
    // no more frames for them; alone the process ends.
    stop_exchange(loop, p, m_run.several);
    if (outcome == probe_state::passed && !m_run.options.quiet)
        print_status(*p);
    if (!m_run.options.summary && controller_of != nullptr)
        print_controller_line(controller_of);
    if (!any_left())
        finish_run();
}

void transfer_failed(struct ev_loop *loop, probe *p, const char *call, ssize_t result,
                     const char *peer)
{
    if (result >= 0)
        errno = EIO;  // short transfer: the call itself set no error
    if (peer != nullptr || m_run.several)
        fprintf(stderr, "%s: %s: %s\n", peer != nullptr ? peer : p->name, call, std::strerror(errno));
    else
        perror(call);
    end_probe(loop, p, probe_state::not_run, nullptr);
}

int run_status()
{
    bool not_run = false;
    for (const probe &p : m_run.probes) {
        if (p.state == probe_state::failed)
            return STATUS_FAILED;
        not_run = not_run || p.state == probe_state::not_run || p.state == probe_state::unprepared;
    }
    return not_run ? STATUS_NOT_RUN : STATUS_PASSED;
}

void finish_run()
{
    print_closing();
    exit(run_status());
}

int status_rate(std::uint64_t rx_count, const struct timeval &start, const struct timeval &now)
{
    const std::int64_t elapsed_us =
        (static_cast<std::int64_t>(now.tv_sec) - start.tv_sec) * 1000000 +
        (now.tv_usec - start.tv_usec);
    const auto divisor = static_cast<std::uint64_t>(elapsed_us);
    if (divisor == 0)
        return 0;
    return static_cast<int>(static_cast<std::uint32_t>(rx_count * 1000000 / divisor));
}

void print_status(const probe &p)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    printf("%s: %llu %llu %d\n", p.name, static_cast<unsigned long long>(p.sent),
           static_cast<unsigned long long>(p.echo.received),
           status_rate(p.echo.received, p.start_time, now));
}

std::uint64_t elapsed_us_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t us = (static_cast<std::int64_t>(now.tv_sec) - start.tv_sec) * 1000000 +
                            (now.tv_nsec - start.tv_nsec) / 1000;
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

// Each probe still at work (an unprepared one with its zeros), in their order.
void status_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/, int /*events*/)
{
    for (const probe &p : m_run.probes)
        if (is_left(p))
            print_status(p);
}

// -w: every probe still running passed.
void duration_cb(struct ev_loop *loop, ev_timer * /*watcher*/, int /*events*/)
{
    for (probe &p : m_run.probes)
        end_probe(loop, &p, probe_state::passed, nullptr);
    finish_run();  // a probe that was never set up keeps no bounded run alive
}
