// busmeter: a plain log file mapped, and the SIGBUS of a file that shrank
// under its mapping.

#include "mapped_input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

namespace busmeter {

namespace {

// The mapping that the SIGBUS handler may mend: its pages not yet given back,
// [start, end). One at a time: logs are read one after another.
std::atomic<std::uintptr_t> g_mapped_start{0};
std::atomic<std::uintptr_t> g_mapped_end{0};
std::size_t g_page_size = 0;
volatile std::sig_atomic_t g_shrank = 0;
struct sigaction g_action_before {};
bool g_handler_set = false;

// A read of a mapped page past the file's end: zero pages in place of the
// rest of the mapping, from the faulting page on, so that the read that
// faulted and all after it go on and find no line end there; the reader
// sees the mark at its next step. Any other SIGBUS does what it did before
// this handler was set, which for busmeter is to end the program.
void on_sigbus(int signal_number, siginfo_t *info, void * /*context*/)
{
    const std::uintptr_t start = g_mapped_start.load(std::memory_order_relaxed);
    const std::uintptr_t end = g_mapped_end.load(std::memory_order_relaxed);
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // si_code above 0: raised by the kernel for an access, not sent by kill.
    if (info->si_code > 0 && start != 0 && at >= start && at < end) {
        const std::uintptr_t page = at - (at - start) % g_page_size;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the page's address, within the mapping
        void *const zeros = mmap(reinterpret_cast<void *>(page), end - page, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            g_shrank = 1;
            return;
        }
    }
    (void)sigaction(SIGBUS, &g_action_before, nullptr);
    (void)raise(signal_number);
}

bool set_handler()
{
    if (g_handler_set)
        return true;
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &g_action_before) != 0)
        return false;
    g_handler_set = true;
    return true;
}

std::size_t pages_of(std::size_t bytes)
{
    return (bytes + g_page_size - 1) / g_page_size * g_page_size;
}

} // namespace

[[gnu::noinline]] bool map_input(mapped_input *map, const input_file *in, std::size_t min_size)
{
    *map = mapped_input{};
    if (sizeof(void *) < 8 || !in->own_fd || in->kind != input_kind::plain)
        return false;
    struct stat st {};
    if (fstat(in->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) <= min_size)
        return false;
    if (g_page_size == 0)
        g_page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (!set_handler())
        return false;
    const auto size = static_cast<std::size_t>(st.st_size);
    void *const at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, in->fd, 0);
    if (at == MAP_FAILED)
        return false;
    map->base = static_cast<char *>(at);
    map->size = size;
    g_shrank = 0;
    g_mapped_end.store(reinterpret_cast<std::uintptr_t>(map->base + pages_of(size)),
                       std::memory_order_relaxed);
    g_mapped_start.store(reinterpret_cast<std::uintptr_t>(map->base), std::memory_order_relaxed);
    return true;
}

void release_mapped(mapped_input *map, std::size_t offset)
{
    const std::size_t upto = offset / g_page_size * g_page_size;
    if (!map->base || upto <= map->released)
        return;
    g_mapped_start.store(reinterpret_cast<std::uintptr_t>(map->base + upto),
                         std::memory_order_relaxed);
    munmap(map->base + map->released, upto - map->released);
    map->released = upto;
}

namespace {

void say_shrank(input_file *in)
{
    (void)std::snprintf(in->error, sizeof in->error, "the file shrank while it was read");
}

} // namespace

bool mapped_pages_lost(const mapped_input *map, input_file *in)
{
    if (!map->base || !g_shrank)
        return false;
    say_shrank(in);
    return true;
}

bool mapped_input_shrank(const mapped_input *map, input_file *in)
{
    if (mapped_pages_lost(map, in))
        return true;
    struct stat st {};
    if (fstat(in->fd, &st) != 0 || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) >= map->size)
        return false;
    say_shrank(in);
    return true;
}

[[gnu::noinline]] void unmap_input(mapped_input *map)
{
    if (!map->base)
        return;
    g_mapped_start.store(0, std::memory_order_relaxed);
    g_mapped_end.store(0, std::memory_order_relaxed);
    const std::size_t rest = pages_of(map->size) - map->released;
    if (rest > 0)
        munmap(map->base + map->released, rest);
    *map = mapped_input{};
}

} // namespace busmeter
