// A stand-in for the resident service in end-to-end tests. It does what the shell relies on:
// listens on 127.0.0.1, then writes control.json into its configuration folder, and serves a
// page under /ui/. It records each request line so a test can see what the window asked for.
//
//   fake_agentd --config <path of agentd.toml>    (as launchd starts the real one)
//   fake_agentd --config-dir <folder>
//
// Knobs, from the environment:
//   FAKE_AGENTD_TOKEN          token written to control.json (default "fake-agentd-token")
//   FAKE_AGENTD_DELAY_MS       wait this long before listening and writing control.json
//   FAKE_AGENTD_REQUEST_LOG    append "<CLOCK_REALTIME ns> <request line>\n" per request
//   FAKE_AGENTD_NO_LISTEN=1    name a port on which nothing listens, and keep running
//   FAKE_AGENTD_READY_FILE     created once control.json is in place
//   FAKE_AGENTD_EXIT_AFTER_MS  end with status 0 this long after the start; a copy that a
//                              launchctl stand-in started detached then cannot outlive a test
//                              that died before it could stop it
//   FAKE_AGENTD_PAGE           serve this file under /ui/ in place of the plain test page
//   TEST_PROGRAM_PID           end with status 0 when this process ends: the test program,
//                              which cannot tie a copy that a launchctl stand-in started
//                              detached to itself in any other way
//
// Besides /ui/ it answers /redirect?status=<3xx>&to=<address>[&delay_ms=<n>] (any method) with
// that redirect, after the delay, so a page can send its own window elsewhere the way a hostile
// server would; and /report?<text> with 204, so a page can leave what it saw in the request log.
// Each connection is served on a thread of its own: a delayed answer holds up no other request.
//
// Ends with status 0 on SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "loopback.hpp"
#include "test_support.hpp"

namespace {

constexpr std::string_view kDefaultToken = "fake-agentd-token";
// A client that connects and stays silent holds the loop no longer than this.
constexpr int kClientTimeoutMs = 1000;
constexpr std::size_t kMaxRequestHead = 64 * 1024;

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>agentd test page</title>\n"
    "<style>html,body{margin:0;width:100%;height:100%;background:#2e7d32;color:#ffffff;"
    "font:24px sans-serif}</style></head>\n"
    "<body><p style=\"margin:0;padding:24px\">agentd test page</p></body></html>\n";

int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 's';
    [[maybe_unused]] const auto n = ::write(stop_pipe[1], &byte, 1);
    errno = saved;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fake_agentd: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string config_folder(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--config-dir") return argv[2];
    if (argc == 3 && std::string_view(argv[1]) == "--config") {
        const auto folder = std::filesystem::path(argv[2]).parent_path();
        return folder.empty() ? "." : folder.string();
    }
    std::fprintf(stderr, "usage: fake_agentd --config <agentd.toml> | --config-dir <folder>\n");
    std::exit(2);
}

// Binds 127.0.0.1 at an ephemeral port; listens unless asked not to. Yields the socket and port.
std::pair<int, std::uint16_t> open_socket(bool listen) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const auto address = test::loopback(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("bind");
    }
    if (listen && ::listen(fd, 16) != 0) fail("listen");
    return {fd, test::local_port(fd)};
}

void write_control_file(const std::string& folder, std::uint16_t port, const std::string& token) {
    std::filesystem::create_directories(folder);
    const nlohmann::json record = {{"port", port}, {"token", token}, {"pid", ::getpid()}};
    const std::string text =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::string path = folder + "/control.json";
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) fail("open " + temp);
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        fail("write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("rename to " + path);
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("create " + path);
    ::close(fd);
}

std::int64_t realtime_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void log_request(const std::optional<std::string>& log_path, std::string_view request_line) {
    if (!log_path) return;
    const std::string entry =
        std::to_string(realtime_ns()) + " " + std::string(request_line) + "\n";
    const int fd = ::open(log_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::write(fd, entry.data(), entry.size());
    ::close(fd);
}

// Reads up to the end of the request head; nothing when the client closes first or stays silent.
std::optional<std::string> read_request_head(int fd) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(kClientTimeoutMs);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0 || head.size() > kMaxRequestHead) return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, kClientTimeoutMs) <= 0) return;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string response(std::string_view status, std::string_view type, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::map<std::string, std::string> query_of(std::string_view target) {
    std::map<std::string, std::string> query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return query;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        query[test::percent_decoded(pair.substr(0, eq))] =
            eq == std::string_view::npos ? "" : test::percent_decoded(pair.substr(eq + 1));
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return query;
}

// A request body is read and dropped, so the client never sees its upload cut off by a reset.
void drain_body(int client, const std::string& head) {
    static const std::string name = "content-length:";
    std::string lower(head.size(), '\0');
    std::transform(head.begin(), head.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find(name);
    if (at == std::string::npos) return;
    const auto end_of_head = head.find("\r\n\r\n");
    const std::size_t have = end_of_head == std::string::npos ? 0 : head.size() - (end_of_head + 4);
    std::size_t left = std::strtoull(head.c_str() + at + name.size(), nullptr, 10);
    left = left > have ? left - have : 0;
    char buffer[4096];
    while (left > 0) {
        pollfd entry{client, POLLIN, 0};
        if (::poll(&entry, 1, kClientTimeoutMs) <= 0) return;
        const ssize_t n = ::recv(client, buffer, std::min(left, sizeof buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        left -= static_cast<std::size_t>(n);
    }
}

std::string redirect(const std::map<std::string, std::string>& query) {
    const auto status = query.contains("status") ? query.at("status") : "302";
    const auto to = query.contains("to") ? query.at("to") : "/";
    return "HTTP/1.1 " + status + " Redirect\r\nLocation: " + to +
           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

struct Site {
    std::optional<std::string> log_path;
    std::string page;
};

void serve(int client, const Site& site) {
    const auto head = read_request_head(client);
    if (!head) return;
    std::string_view line(*head);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    log_request(site.log_path, line);
    drain_body(client, *head);

    const auto first_space = line.find(' ');
    const auto method = line.substr(0, first_space);
    const auto rest =
        first_space == std::string_view::npos ? std::string_view() : line.substr(first_space + 1);
    const auto target = rest.substr(0, rest.find(' '));
    if (method == "GET" && target.starts_with("/ui/")) {
        send_all(client, response("200 OK", "text/html; charset=utf-8", site.page));
    } else if (target.starts_with("/redirect?")) {
        const auto query = query_of(target);
        if (query.contains("delay_ms")) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::atoll(query.at("delay_ms").c_str())));
        }
        send_all(client, redirect(query));
    } else if (target.starts_with("/report?")) {
        send_all(client,
                 "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\n"
                 "Connection: close\r\n\r\n");
    } else {
        send_all(client, response("404 Not Found", "text/plain; charset=utf-8", "not found\n"));
    }
    ::shutdown(client, SHUT_WR);
}

std::string page_text() {
    const auto path = env("FAKE_AGENTD_PAGE");
    if (!path) return std::string(kPage);
    std::string text = test::read_file(*path);
    if (text.empty()) fail("read " + *path);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    const std::string folder = config_folder(argc, argv);
    const std::string token = env("FAKE_AGENTD_TOKEN").value_or(std::string(kDefaultToken));
    const Site site{env("FAKE_AGENTD_REQUEST_LOG"), page_text()};
    const bool no_listen = env("FAKE_AGENTD_NO_LISTEN") == "1";
    std::optional<std::chrono::steady_clock::time_point> end_of_life;
    if (const auto after = env("FAKE_AGENTD_EXIT_AFTER_MS")) {
        end_of_life = started + std::chrono::milliseconds(std::atoll(after->c_str()));
    }

    const int test_program_end = test::test_program_end();
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) fail("pipe");
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (const auto delay = env("FAKE_AGENTD_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(delay->c_str())));
    }

    const auto [listener, port] = open_socket(!no_listen);
    if (no_listen) ::close(listener);
    write_control_file(folder, port, token);
    if (const auto ready = env("FAKE_AGENTD_READY_FILE")) touch(*ready);
    std::printf("fake_agentd: pid %d, port %u%s, folder %s\n", static_cast<int>(::getpid()), port,
                no_listen ? " (not listening)" : "", folder.c_str());
    std::fflush(stdout);

    for (;;) {
        int timeout_ms = -1;
        if (end_of_life) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *end_of_life - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        pollfd entries[3] = {{stop_pipe[0], POLLIN, 0},
                             {no_listen ? -1 : listener, POLLIN, 0},
                             {test_program_end, POLLIN, 0}};
        const int ready = ::poll(entries, 3, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (entries[0].revents != 0 || entries[2].revents != 0) return 0;
        if (entries[1].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread([client, &site] {
                serve(client, site);
                ::close(client);
            }).detach();
        }
    }
}
