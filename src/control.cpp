#include "control.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "file_io.hpp"
#include "paths.hpp"

namespace shell {
namespace {

using json = nlohmann::json;

// Reads the record by events rather than into a document, because the document model folds
// away what the format forbids: a repeated member keeps one value, and -0, 8080.0 and 8e3 all
// become numbers that fit a port. Nesting is tracked by a counter, so an ignored member nested
// arbitrarily deep costs no stack.
class RecordReader {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    std::optional<ControlInfo> record() const {
        if (!complete_) return std::nullopt;
        return info_;
    }

    // Negative numbers, "-0" among them, arrive here; a plain non-negative integer never does.
    bool number_integer(number_integer_t) { return scalar(Kind::other); }
    // Fractions, exponents, and integers too large for 64 bits.
    bool number_float(number_float_t, const string_t&) { return scalar(Kind::other); }
    bool number_unsigned(number_unsigned_t value) {
        unsigned_ = value;
        return scalar(Kind::unsigned_integer);
    }
    bool string(string_t& value) {
        string_ = &value;
        return scalar(Kind::string);
    }
    bool null() { return scalar(Kind::other); }
    bool boolean(bool) { return scalar(Kind::other); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Form::object); }
    bool start_array(std::size_t) { return open(Form::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (depth_ != 1) return true;
        field_ = Field::ignored;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (name == kFieldNames[i]) {
                if (seen_[i]) return false;
                seen_[i] = true;
                field_ = static_cast<Field>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

  private:
    enum class Form { none, object, array };
    enum class Field { port, token, pid, ignored };
    enum class Kind { unsigned_integer, string, other };
    static constexpr std::array<std::string_view, 3> kFieldNames = {"port", "token", "pid"};

    // The field that a value at depth 1 fills; nothing when the record has no room for it.
    std::optional<Field> next_field() {
        if (form_ == Form::object) return field_;
        if (elements_ >= 3) return std::nullopt;
        return static_cast<Field>(elements_++);
    }

    bool scalar(Kind kind) {
        if (depth_ == 0) return false;
        if (depth_ > 1) return true;
        const auto field = next_field();
        if (!field) return false;
        switch (*field) {
            case Field::ignored:
                return true;
            case Field::port:
                if (kind != Kind::unsigned_integer || unsigned_ > 0xFFFF) return false;
                info_.port = static_cast<std::uint16_t>(unsigned_);
                return true;
            case Field::pid:
                if (kind != Kind::unsigned_integer || unsigned_ > 0xFFFFFFFF) return false;
                info_.pid = static_cast<std::uint32_t>(unsigned_);
                return true;
            case Field::token:
                if (kind != Kind::string) return false;
                info_.token = std::move(*string_);
                return true;
        }
        return false;
    }

    bool open(Form form) {
        if (depth_ == 0) {
            form_ = form;
        } else if (depth_ == 1 && next_field() != Field::ignored) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (--depth_ > 0) return true;
        complete_ = form_ == Form::object ? seen_[0] && seen_[1] && seen_[2] : elements_ == 3;
        return complete_;
    }

    Form form_ = Form::none;
    std::size_t depth_ = 0;  // 1 while inside the record itself
    Field field_ = Field::ignored;
    std::size_t elements_ = 0;
    std::array<bool, 3> seen_{};
    number_unsigned_t unsigned_ = 0;
    string_t* string_ = nullptr;
    ControlInfo info_;
    bool complete_ = false;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `token` is one whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < token.size() && is_digit(token[i])) ++i;
        return i > from;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == token.size();
}

// The library refuses a number beyond the range of a double wherever it stands, yet a member
// that the record ignores may hold any valid JSON value. Such a number can only ever be an
// ignored value or a refused port or pid, and "0.0" is the same kind of number to the reader,
// so it stands in for each one: the verdict is the same everywhere but in ignored members.
// Only a whole number token outside strings is replaced, so what the lexer reads around it and
// every verdict on text that is not JSON stay as they were. Nothing when there is none.
std::optional<std::string> with_huge_numbers_replaced(std::string_view content) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && !is_digit(c)) continue;
        const auto token = content.substr(i, content.find_first_not_of("0123456789+-.eE", i) - i);
        // Of whole number tokens, the library turns down just those out of its range; only one
        // with an exponent, or with more than 308 digits before its point, can be.
        const bool may_overflow = token.size() > 308 || token.find_first_of("eE") != token.npos;
        if (may_overflow && is_json_number(token) && !json::accept(token)) {
            if (!out) out.emplace();
            out->append(content.substr(copied, i - copied)).append("0.0");
            copied = i + token.size();
        }
        i += token.size() - 1;
    }
    if (out) out->append(content.substr(copied));
    return out;
}

bool set_nonblocking(int fd, int flags, bool on) {
    return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

}  // namespace

std::optional<ControlInfo> parse_control_info(std::string_view content) {
    // The library skips a byte-order mark silently; the record must not have one.
    if (content.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The library's lexer takes a NUL byte for the end of the input, which would let any text
    // after one through; JSON text never holds a raw NUL.
    if (content.find('\0') != std::string_view::npos) return std::nullopt;
    const auto replaced = with_huge_numbers_replaced(content);
    if (replaced) content = *replaced;
    RecordReader reader;
    if (!json::sax_parse(content.begin(), content.end(), &reader, json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
        return std::nullopt;
    }
    return reader.record();
}

bool probe_port(std::uint16_t port, std::chrono::milliseconds budget, const ProbeSeams& seams) {
#ifdef SOCK_CLOEXEC
    const Descriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return false;
#else
    const Descriptor sock(::socket(AF_INET, SOCK_STREAM, 0));
    if (sock.get() < 0 || ::fcntl(sock.get(), F_SETFD, FD_CLOEXEC) != 0) return false;
#endif
#ifdef SO_NOSIGPIPE
    const int one = 1;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0) return false;
#endif

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || !set_nonblocking(sock.get(), flags, true)) return false;
    const int connected =
        ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int connect_error = errno;
    if (!set_nonblocking(sock.get(), flags, false)) return false;
    if (connected == 0) return true;
    if (connect_error != EINPROGRESS) return false;

    using namespace std::chrono;
    const auto start = seams.now();
    for (;;) {
        // The clock is monotonic, so the time spent never comes out negative.
        const auto elapsed = seams.now() - start;
        if (elapsed >= budget) return false;
        const auto remaining = std::max(duration_cast<milliseconds>(budget - elapsed), 1ms);
        pollfd entry{sock.get(), POLLOUT, 0};
        const int ready = seams.poll(&entry, 1, static_cast<int>(remaining.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) continue;
        // A refused or failed connection shows as a hang-up or an error; its pending error
        // goes with the socket.
        return (entry.revents & (POLLHUP | POLLERR)) == 0;
    }
}

std::optional<ControlInfo> read_control_info() {
    // Only a regular file is read: a FIFO or a device in the record's place would otherwise
    // hold up the main thread.
    const auto content = read_regular_file(control_file_path(), control_file_size_limit);
    if (!content) return std::nullopt;
    auto info = parse_control_info(*content);
    if (!info || info->port == 0 || info->token.empty()) return std::nullopt;
    if (!probe_port(info->port)) return std::nullopt;
    return info;
}

}  // namespace shell
