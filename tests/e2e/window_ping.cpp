/*
 * Times how long a top-level window takes to answer `_NET_WM_PING`, over a separate connection to
 * the tests' display. A loop sends numbered pings on a fixed schedule until `duration` ends,
 * collects the first answer to each number, and sleeps in `poll` on the connection between steps.
 * It stops once sending is over and either every ping is answered or `drain` has passed. The two
 * vectors, indexed by ping number minus one, then become a `PingReport`.
 */
#include "window_ping.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "harness.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the connection on every exit, including when `std::stoul` throws after it is open.
struct CloseDisplay {
    void operator()(::Display* d) const { XCloseDisplay(d); }
};

// Truncates to whole milliseconds, and is negative when `end` comes before `start`; the poll
// timeout clamps that to zero.
std::chrono::milliseconds since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
}

}  // namespace

PingReport ping_window(const std::string& window_id, std::chrono::milliseconds duration,
                       std::chrono::milliseconds interval, std::chrono::milliseconds drain) {
    std::unique_ptr<::Display, CloseDisplay> x(XOpenDisplay(Display::get().name().c_str()));
    if (!x) throw std::runtime_error("cannot open display " + Display::get().name());
    // Base 0 accepts both the hex and the decimal form of the id; text that is no number throws.
    const Window window = std::stoul(window_id, nullptr, 0);
    const Window root = DefaultRootWindow(x.get());
    const Atom protocols = XInternAtom(x.get(), "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(x.get(), "_NET_WM_PING", False);
    // The answer goes to the root window for whoever listens there; redirection is the window
    // manager's to ask for, and asking would make this program one.
    XSelectInput(x.get(), root, SubstructureNotifyMask);

    std::vector<Clock::time_point> sent;
    std::vector<std::optional<Clock::time_point>> answered;
    const auto start = Clock::now();
    const auto stop_sending = start + duration;
    auto next = start;
    for (;;) {
        const auto now = Clock::now();
        // `all_of` over an empty vector is true, so a run that sent nothing ends as soon as
        // `duration` is over.
        const bool all_in =
            std::ranges::all_of(answered, [](const auto& a) { return a.has_value(); });
        if (now >= stop_sending && (all_in || now >= stop_sending + drain)) break;
        // Advancing `next` by `interval` keeps a fixed schedule; after a stall, the next
        // iterations send one ping each, with no wait, until the schedule is met again. With
        // `duration` 1000 ms and `interval` 200 ms, pings go out at 0, 200, 400, 600 and 800 ms.
        if (now >= next && now < stop_sending) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            // The timestamp field carries the ping's number; the answer repeats it.
            event.xclient.data.l[1] = static_cast<long>(sent.size()) + 1;
            event.xclient.data.l[2] = static_cast<long>(window);
            // With no event mask, the event goes to the client that created the window.
            XSendEvent(x.get(), window, False, NoEventMask, &event);
            // Flushed at once so that `now`, stored next, is the moment the ping left.
            XFlush(x.get());
            sent.push_back(now);
            answered.emplace_back();
            next += interval;
        }
        while (XPending(x.get()) > 0) {
            XEvent event;
            XNextEvent(x.get(), &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols ||
                static_cast<Atom>(event.xclient.data.l[0]) != ping) {
                continue;
            }
            const long number = event.xclient.data.l[1];
            // Numbers this run never sent are ignored, and a repeated answer keeps the first time.
            if (number >= 1 && number <= static_cast<long>(sent.size()) && !answered[number - 1]) {
                answered[number - 1] = Clock::now();
            }
        }
        // While sending, sleep until the next ping is due; afterwards, sleep at most one interval
        // between checks for answers.
        const auto wake = Clock::now() < stop_sending ? next : Clock::now() + interval;
        pollfd fd{ConnectionNumber(x.get()), POLLIN, 0};
        // A ping due in 150 ms gives a 150 ms wait and one already due gives 0; the cap of one
        // interval keeps the end checks frequent.
        const auto wait = std::max<long>(0, since(Clock::now(), wake).count());
        ::poll(&fd, 1, static_cast<int>(std::min<long>(wait, interval.count())));
    }

    PingReport report;
    const auto end = Clock::now();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // A ping with no answer counts until `end`, so `longest` is never less than the time it
        // waited.
        const auto wait = since(sent[i], answered[i].value_or(end));
        report.waits.push_back(wait);
        report.longest = std::max(report.longest, wait);
        if (answered[i]) ++report.answered;
    }
    report.sent = static_cast<int>(sent.size());
    return report;
}

}  // namespace e2e
