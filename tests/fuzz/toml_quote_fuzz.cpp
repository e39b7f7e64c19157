// A path quoted for agentd.toml, read back by a TOML parser.
#include <sstream>
#include <toml.hpp>

#include "agent_config.hpp"
#include "fuzz_support.hpp"
#include "paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The configuration writer quotes text, never raw path bytes.
    const std::string text = shell::lossy_text(fuzz::text_of(data, size));
    std::istringstream document("k = " + shell::toml_quote(text) + "\n");
    std::string read_back;
    try {
        const auto table = toml::parse(document, "agentd.toml");
        read_back = toml::find<std::string>(table, "k");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::require(false, "the quoted text is a TOML basic string");
    }
    fuzz::require(read_back == text, "the TOML string reads back as the text");
    return 0;
}
