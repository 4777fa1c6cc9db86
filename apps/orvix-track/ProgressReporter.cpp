/*
 * Reports the run's progress as frames arrive. update is called once per frame; on a terminal it
 * redraws one line at most every 100 ms and at the last frame of a known total, otherwise it
 * prints a line whenever the count reaches nextReport. finish closes the redrawn line. A disabled
 * reporter, or one without a stream, does nothing in any call. Rates come from the steady clock
 * started in the constructor, so frames per second are an average over the whole run so far.
 */
#include "ProgressReporter.h"

#include <algorithm>
#include <cmath>

namespace OrvixTrack {

namespace {

// Plain-mode step of about 5 %, rounded up: a total of 45 gives (45 + 19) / 20 = 3 frames; an
// unknown total gives a line every 100 frames.
long long reportStep(long long total)
{
    return total > 0 ? std::max(1LL, (total + 19) / 20) : 100;
}

}  // namespace

ProgressReporter::ProgressReporter(std::FILE* out, long long total, bool enabled, bool terminal)
    : out(out),
      total(total > 0 ? total : 0),
      enabled(enabled && out != nullptr),
      terminal(terminal),
      start(Clock::now()),
      lastDraw(start),
      nextReport(reportStep(total > 0 ? total : 0))
{
}

std::string ProgressReporter::formatDuration(double seconds)
{
    // Refuses NaN, negatives (printLine passes -1 while the rate is zero) and anything over 100
    // hours.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > 360000.0)
        return "--:--";
    // Rounded to whole seconds: 3723.4 becomes 3723, printed as 1:02:03, while 65 prints as 1:05.
    const long long s = std::llround(seconds);
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    return buffer;
}

double ProgressReporter::elapsedSeconds() const
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ProgressReporter::update(long long done)
{
    if (!enabled)
        return;
    if (terminal) {
        const Clock::time_point now = Clock::now();
        // Redraws only after 100 ms have passed, except that the final frame of a known total is
        // always drawn, so the bar ends full.
        if (now - lastDraw >= std::chrono::milliseconds(100) || (total > 0 && done >= total)) {
            lastDraw = now;
            drawTerminal(done, false);
        }
        return;
    }
    // nextReport moves past done in whole steps, so a jump over several steps prints one line, not
    // one per step passed.
    if (done >= nextReport) {
        printLine(done);
        const long long step = reportStep(total);
        while (nextReport <= done)
            nextReport += step;
    }
}

void ProgressReporter::finish(long long done)
{
    if (!enabled)
        return;
    if (terminal) {
        // drawnDone avoids drawing the same count twice when the last update already showed it;
        // the newline then leaves the final line on screen.
        if (done != drawnDone)
            drawTerminal(done, true);
        std::fputc('\n', out);
        std::fflush(out);
    }
}

void ProgressReporter::drawTerminal(long long done, bool last)
{
    const double elapsed = elapsedSeconds();
    const double fps = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    char line[160];
    if (total > 0) {
        // done can exceed total; clamping keeps the bar, the percentage and the time left within
        // 100 %.
        const long long shown = std::min(done, total);
        const double fraction = static_cast<double>(shown) / static_cast<double>(total);
        const int barWidth = 30;
        // Truncated, so 7 of 45 frames (0.156) fills 4 of the 30 marks.
        const int filled = static_cast<int>(fraction * barWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(barWidth - filled), '.');
        // The last draw shows 0:00 left; with no rate yet, the format below prints --:--.
        const double left = (last || fps <= 0.0) ? 0.0 : static_cast<double>(total - shown) / fps;
        std::snprintf(line, sizeof line, "[%s] %3d %%  %lld/%lld %s  %.1f %s  %s left", bar.c_str(),
                      static_cast<int>(fraction * 100.0), shown, total, items.c_str(), fps, rate.c_str(),
                      (fps > 0.0 || last) ? formatDuration(left).c_str() : "--:--");
    } else {
        std::snprintf(line, sizeof line, "%lld %s  %.1f %s  %s elapsed", done, items.c_str(), fps, rate.c_str(),
                      formatDuration(elapsed).c_str());
    }
    // Carriage return, the line, then blanks over what a longer earlier line
    // left behind.
    const size_t width = std::char_traits<char>::length(line);
    std::fprintf(out, "\r%s", line);
    if (lastWidth > width)
        std::fprintf(out, "%*s", static_cast<int>(lastWidth - width), "");
    lastWidth = width;
    drawnDone = done;
    std::fflush(out);
}

void ProgressReporter::printLine(long long done)
{
    const double elapsed = elapsedSeconds();
    const double fps = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    if (total > 0) {
        const long long shown = std::min(done, total);
        // -1 makes formatDuration print --:-- until a rate exists.
        const double left = fps > 0.0 ? static_cast<double>(total - shown) / fps : -1.0;
        std::fprintf(out, "%s: %3d %% (%lld/%lld %s, %.1f %s, %s left)\n", program.c_str(),
                     static_cast<int>(100.0 * static_cast<double>(shown) / static_cast<double>(total)), shown,
                     total, items.c_str(), fps, rate.c_str(), formatDuration(left).c_str());
    } else {
        std::fprintf(out, "%s: %lld %s (%.1f %s)\n", program.c_str(), done, items.c_str(), fps, rate.c_str());
    }
    std::fflush(out);
}

}  // namespace OrvixTrack
