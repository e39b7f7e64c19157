// Build-time generator: turns the brand's 128 px icon into the logo data URL that the service's
// configuration file carries, so the text always follows the artwork.
//
//   embed_logo <icon.png> <header.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_logo <icon.png> <header.hpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad() || png.empty()) {
        std::cerr << "embed_logo: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::string encoded = base64(png);

    // Written aside and renamed, so an interrupted build never leaves half a header behind.
    const std::string out_path = argv[2];
    const std::string temp_path = out_path + ".tmp";
    {
        std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
        out << "// Generated from the 128 px brand icon by embed_logo; do not edit.\n"
               "#pragma once\n\n#include <string_view>\n\n"
               "namespace shell::generated {\n\n"
               "inline constexpr std::string_view logo_data_url =\n"
               "    \"data:image/png;base64,\"";
        // Base64 needs no escaping; short literals keep the header readable in an editor.
        for (std::size_t i = 0; i < encoded.size(); i += 96) {
            out << "\n    \"" << encoded.substr(i, 96) << '"';
        }
        out << ";\n\n}  // namespace shell::generated\n";
        if (!out) {
            std::cerr << "embed_logo: cannot write " << temp_path << '\n';
            return 1;
        }
    }
    if (std::rename(temp_path.c_str(), out_path.c_str()) != 0) {
        std::cerr << "embed_logo: cannot rename " << temp_path << '\n';
        return 1;
    }
    return 0;
}
