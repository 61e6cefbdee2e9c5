// busmeter: the SVG chart of the load over time.

#include "svg_chart.h"

#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace busmeter {

namespace {

// Gathers per-interval loads into a fixed table of points, one row of the table per interface, and
// draws them as an SVG line chart. start_chart empties the table, chart_add puts each closed
// interval into it, and merge_pairs halves the resolution of all series together when time
// outgrows the room. The output has its own path: open_chart_file settles the target early and
// makes a temporary file beside a regular one, then write_chart scales the axes, draws, and
// renames that file into place. discard_chart_file undoes the temporary file, both for a caller
// that gives up and for write_chart when a step fails.
constexpr int WIDTH = 960;
constexpr int HEIGHT = 480;
constexpr int LEFT = 72;
constexpr int RIGHT = 24;
constexpr int TOP = 48;
constexpr int BOTTOM = 56;
// The margins leave a plot of 960 - 72 - 24 = 864 by 480 - 48 - 56 = 376 pixels.
constexpr int PLOT_W = WIDTH - LEFT - RIGHT;
constexpr int PLOT_H = HEIGHT - TOP - BOTTOM;

// Colours that stay apart for the usual few interfaces, then repeat.
const char *const COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                               "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
constexpr std::size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];

// Works in place: point i is made from points 2i and 2i + 1, which lie at or beyond i, so no point
// is overwritten before it is read. Sums and counts are added, not averaged, so that the mean
// taken when drawing still weighs each interval alike.
void merge_pairs(chart *c)
{
    for (std::size_t s = 0; s < c->series_count; ++s) {
        chart_point *points = c->series[s];
        for (std::size_t i = 0; i < CHART_POINTS / 2; ++i) {
            const chart_point &a = points[2 * i];
            const chart_point &b = points[2 * i + 1];
            points[i] = chart_point{a.load_sum + b.load_sum, a.worst_sum + b.worst_sum,
                                    a.count + b.count};
        }
        // The upper half must be zero again, since chart_add adds to whatever a point already
        // holds.
        for (std::size_t i = CHART_POINTS / 2; i < CHART_POINTS; ++i)
            points[i] = chart_point{};
    }
    // The step and the number of points belong to the whole chart, which is why the series are
    // merged together. An odd count rounds up: 2047 points become 1024, the last of them paired
    // with an empty one.
    c->step *= 2;
    c->points = (c->points + 1) / 2;
}

// A step of 1, 2 or 5 times a power of ten that gives about five ticks.
double tick_step(double span)
{
    // The span must be above zero for the logarithm. A span of 105 gives rough 21, power 10 and
    // scaled 2.1, hence a step of 20.
    const double rough = span / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double scaled = rough / power;
    const double nice = scaled < 1.5 ? 1.0 : scaled < 3.5 ? 2.0 : scaled < 7.5 ? 5.0 : 10.0;
    return nice * power;
}

// Interface names go into the chart as text, so the characters with a meaning in XML are written
// as entities; a bare & or < would make the document malformed.
void put_xml_text(FILE *out, const char *text)
{
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case '&':
            std::fputs("&amp;", out);
            break;
        case '<':
            std::fputs("&lt;", out);
            break;
        case '>':
            std::fputs("&gt;", out);
            break;
        case '"':
            std::fputs("&quot;", out);
            break;
        default:
            std::fputc(*c, out);
        }
    }
}

// The scale that the grid and the curves share, so that both place a value alike. x_per_point is
// in pixels: with 10 points in use, 86.4 each.
struct axes {
    double seconds; // the time axis, from 0
    double top;     // percent at the top of the plot
    double x_per_point;
};

// SVG counts y downwards, so the load is taken off the bottom edge at 424. With the top at 120
// percent, a load of 100 stands at 424 - 313.3 = 110.7.
double y_of(const axes &a, double percent)
{
    return TOP + PLOT_H - percent / a.top * PLOT_H;
}

// Draws one curve of an interface, worst case or exact, as a single path. Colours are taken modulo
// their number, so the ninth series has the first one's colour again.
void draw_series(FILE *out, const chart *c, const axes &a, std::size_t s, bool worst)
{
    const chart_point *points = c->series[s];
    std::fprintf(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"%s\"%s d=\"",
                 COLOURS[s % COLOUR_COUNT], worst ? "1" : "1.8",
                 worst ? " stroke-dasharray=\"5,3\" stroke-opacity=\"0.7\"" : "");
    bool drawing = false;
    for (std::size_t i = 0; i < c->points; ++i) {
        // An empty point ends the line, and the next one that holds something starts afresh with M
        // instead of L. The test also keeps the division below from a count of zero.
        if (points[i].count == 0) {
            drawing = false;
            continue;
        }
        // The mean is over the intervals really added, which may be fewer than the step where the
        // interface had gaps.
        const double value = (worst ? points[i].worst_sum : points[i].load_sum) / points[i].count;
        // Half a point further, so that the value stands in the middle of the time it covers.
        const double x = LEFT + (static_cast<double>(i) + 0.5) * a.x_per_point;
        std::fprintf(out, "%s%.1f,%.1f ", drawing ? "L" : "M", x, y_of(a, value));
        drawing = true;
    }
    std::fputs("\"/>\n", out);
    // A lone point draws no line: a dot shows it.
    if (c->points <= 64 && !worst)
        for (std::size_t i = 0; i < c->points; ++i)
            if (points[i].count > 0)
                std::fprintf(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>\n",
                             LEFT + (static_cast<double>(i) + 0.5) * a.x_per_point,
                             y_of(a, points[i].load_sum / points[i].count),
                             COLOURS[s % COLOUR_COUNT]);
}

} // namespace

void start_chart(chart *c)
{
    // All zeros is an empty chart, save for the step: chart_add divides by it, so it must start at
    // 1.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->step = 1;
}

void chart_add(chart *c, const meter *m, const interval_row &row)
{
    // A gap has no point: the line breaks there.
    if (row.gap)
        return;
    // The row points into the meter's own array of interfaces, so its offset there is the series
    // index; the row and the meter must belong together.
    const auto s = static_cast<std::size_t>(row.interface - m->interfaces);
    const std::int64_t k = (row.start_ns - m->origin_ns) / m->interval_ns;
    if (!c->started) {
        c->started = true;
        c->first_interval = k;
    }
    // The first row added fixes the left edge. An earlier interval would give a negative
    // difference, which turns into a huge index once cast and would set off needless merging.
    if (k < c->first_interval)
        return;
    if (s + 1 > c->series_count)
        c->series_count = s + 1;
    auto p = static_cast<std::size_t>((k - c->first_interval) / c->step);
    // A loop, because one merge may not do after a long silence: 10000 intervals from the first
    // give index 10000, then 5000, 2500 and, with a step of 8, 1250.
    while (p >= CHART_POINTS) {
        merge_pairs(c);
        p = static_cast<std::size_t>((k - c->first_interval) / c->step);
    }
    chart_point &point = c->series[s][p];
    point.load_sum += row.load;
    point.worst_sum += row.worst;
    ++point.count;
    if (p + 1 > c->points)
        c->points = p + 1;
}

namespace {

// Compares the files themselves, not their paths, so that a link or another spelling of the path
// is recognised too.
bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Returns false whatever happens, so that a caller can give the reason and fail in one statement.
bool say(char *why, std::size_t why_size, const char *path, const char *what)
{
    (void)std::snprintf(why, why_size, "%s: %s", path, what);
    return false;
}

} // namespace

bool open_chart_file(chart_file *f, const char *path, const char *const *inputs,
                     std::size_t input_count, char *why, std::size_t why_size)
{
    f->path = path;
    f->in_place = false;
    // Set before the early return for a target written in place, so that discard_chart_file then
    // finds no descriptor to close and no name to remove.
    f->fd = -1;
    f->temporary[0] = '\0';
    struct stat target {};
    const bool exists = stat(path, &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) {
        f->in_place = true; // a device or a pipe, which holds no log to lose
        return true;
    }
    if (exists) {
        struct stat input {};
        // Catches a log that the shell redirected to standard input, for which no path is known
        // here.
        if (fstat(STDIN_FILENO, &input) == 0 && same_file(input, target))
            return say(why, why_size, path, "is standard input's file: refused, it would be overwritten");
        // The name "-" stands for standard input, compared above. An input that cannot be looked
        // up is passed over here.
        for (std::size_t i = 0; i < input_count; ++i)
            if (std::strcmp(inputs[i], "-") != 0 && stat(inputs[i], &input) == 0 &&
                same_file(input, target))
                return say(why, why_size, path, "is one of the logs read: refused, it would be overwritten");
        f->mode = target.st_mode & 07777;
    } else {
        // umask tells the mask only by replacing it, so the old one is put back at once. With a
        // mask of 022 a new chart gets mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        f->mode = 0666 & ~mask;
    }
    // The new file in the target's folder, so that the rename stays within
    // one file system: ".NAME.XXXXXX" beside NAME.
    const char *slash = std::strrchr(path, '/');
    // The length of the folder part with its slash: "out/load.svg" gives 4 and the name
    // "out/.load.svg.XXXXXX". Without a slash it is 0, the current folder.
    const int folder = slash ? static_cast<int>(slash - path + 1) : 0;
    const int written = std::snprintf(f->temporary, sizeof f->temporary, "%.*s.%s.XXXXXX", folder,
                                      path, path + folder);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof f->temporary)
        return say(why, why_size, path, "name too long");
    // mkstemp fills in the XXXXXX and creates the file for its owner alone; write_chart sets the
    // mode chosen above before the rename.
    f->fd = mkstemp(f->temporary);
    if (f->fd < 0) {
        // No file was made, so the name is emptied: discard_chart_file unlinks whatever name
        // stands here.
        f->temporary[0] = '\0';
        char reason[200];
        (void)std::snprintf(reason, sizeof reason, "cannot make a new file beside it: %s",
                            std::strerror(errno));
        return say(why, why_size, path, reason);
    }
    return true;
}

// Clears what it releases, so a second call does nothing, nor does a call after write_chart has
// succeeded.
void discard_chart_file(chart_file *f)
{
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
    if (f->temporary[0])
        (void)unlink(f->temporary);
    f->temporary[0] = '\0';
}

// Needs a chart_file that open_chart_file has accepted, and uses it up: on either outcome no
// descriptor or temporary name is left in it.
bool write_chart(const chart *c, const meter *m, chart_file *f, char *why, std::size_t why_size)
{
    FILE *out = f->in_place ? std::fopen(f->path, "w") : fdopen(f->fd, "w");
    if (!out) {
        (void)std::snprintf(why, why_size, "%s: %s", f->path, std::strerror(errno));
        discard_chart_file(f);
        return false;
    }
    // fclose will close the descriptor; were it kept here, discard_chart_file would close the same
    // number a second time.
    if (!f->in_place)
        f->fd = -1; // the stream's now
    axes a{};
    const double interval_s = static_cast<double>(m->interval_ns) / 1e9;
    // A chart without any point still gets axes one step wide, instead of a division by zero.
    const std::size_t points = c->points ? c->points : 1;
    a.seconds = static_cast<double>(points) * static_cast<double>(c->step) * interval_s;
    a.x_per_point = static_cast<double>(PLOT_W) / static_cast<double>(points);
    // Starting at 100 keeps the line of full load within the plot, however low the loads are.
    double highest = 100.0;
    for (std::size_t s = 0; s < c->series_count; ++s)
        for (std::size_t i = 0; i < c->points; ++i) {
            const chart_point &p = c->series[s][i];
            if (p.count && p.worst_sum / p.count > highest)
                highest = p.worst_sum / p.count;
            if (p.count && p.load_sum / p.count > highest)
                highest = p.load_sum / p.count;
        }
    // Five percent of headroom, then up to a whole tick: a highest of 100 gives 105, a step of 20
    // and a top of 120.
    const double y_step = tick_step(highest * 1.05);
    a.top = std::ceil(highest * 1.05 / y_step) * y_step;

    char start[40];
    format_time(start, m->origin_ns + c->first_interval * m->interval_ns,
                time_digits_for(m->interval_ns));
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n"
                 "<text x=\"%d\" y=\"24\" font-size=\"16\">Bus load: exact (solid) and worst "
                 "case (dashed)</text>\n",
                 WIDTH, HEIGHT, WIDTH, HEIGHT, WIDTH, HEIGHT, LEFT);

    // Grid and ticks.
    const auto y_ticks = static_cast<int>(std::lround(a.top / y_step));
    // Counted in whole ticks and multiplied out, so that no rounding error adds up along the axis.
    for (int tick = 0; tick <= y_ticks; ++tick) {
        const double v = tick * y_step;
        const double y = y_of(a, v);
        std::fprintf(out,
                     "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n"
                     "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
                     LEFT, y, LEFT + PLOT_W, y, LEFT - 6, y + 4, v);
    }
    const double x_step = tick_step(a.seconds);
    // The tiny factor saves the last tick when the quotient falls just short of a whole number, as
    // 2.9999999999999996 for 3.
    const auto x_ticks = static_cast<int>(std::floor(a.seconds / x_step * (1 + 1e-9)));
    for (int tick = 0; tick <= x_ticks; ++tick) {
        const double t = tick * x_step;
        const double x = LEFT + t / a.seconds * PLOT_W;
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ddd\"/>\n"
                     "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%g</text>\n",
                     x, TOP, x, TOP + PLOT_H, x, TOP + PLOT_H + 16, t);
    }
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                 "stroke=\"#333\"/>\n"
                 "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#000\" "
                 "stroke-width=\"1.2\" stroke-dasharray=\"8,4\"/>\n"
                 "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">100%%</text>\n"
                 "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">time since %s (s)</text>\n"
                 "<text x=\"18\" y=\"%d\" text-anchor=\"middle\" "
                 "transform=\"rotate(-90 18 %d)\">load (%%)</text>\n",
                 LEFT, TOP, PLOT_W, PLOT_H, LEFT, y_of(a, 100), LEFT + PLOT_W, y_of(a, 100),
                 LEFT + PLOT_W - 4, y_of(a, 100) - 4, LEFT + PLOT_W / 2, HEIGHT - 14, start,
                 TOP + PLOT_H / 2, TOP + PLOT_H / 2);

    // The dashed worst case goes first, so that the solid exact curve lies on top where they meet.
    for (std::size_t s = 0; s < c->series_count; ++s) {
        draw_series(out, c, a, s, true);
        draw_series(out, c, a, s, false);
        const int legend_x = LEFT + PLOT_W - 150;
        const int legend_y = TOP + 16 + static_cast<int>(s % 16) * 16;
        std::fprintf(out,
                     "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" "
                     "stroke-width=\"2\"/>\n<text x=\"%d\" y=\"%d\">",
                     legend_x, legend_y - 4, legend_x + 20, legend_y - 4,
                     COLOURS[s % COLOUR_COUNT], legend_x + 26, legend_y);
        put_xml_text(out, m->interfaces[s].name);
        std::fputs("</text>\n", out);
    }
    std::fputs("</svg>\n", out);
    // ferror remembers a failure of any earlier write to the stream; the flush brings out those
    // still waiting in the buffer, such as a full disk.
    bool written = !std::ferror(out) && std::fflush(out) == 0;
    if (written && !f->in_place)
        written = fchmod(fileno(out), static_cast<mode_t>(f->mode)) == 0;
    // fclose stands first in the condition so that the stream is closed even when the writing had
    // already failed.
    if (std::fclose(out) != 0 || !written) {
        (void)std::snprintf(why, why_size, "%s: write failed", f->path);
        discard_chart_file(f);
        return false;
    }
    // The rename comes last, after the stream is closed without error, so the target's name passes
    // to a complete file in one step.
    if (!f->in_place && rename(f->temporary, f->path) != 0) {
        (void)std::snprintf(why, why_size, "%s: %s", f->path, std::strerror(errno));
        discard_chart_file(f);
        return false;
    }
    // The temporary name is gone after the rename; emptied, it gives a later discard_chart_file
    // nothing to unlink.
    f->temporary[0] = '\0';
    return true;
}

} // namespace busmeter
