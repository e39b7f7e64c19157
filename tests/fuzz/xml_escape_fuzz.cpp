// A path escaped for the launch-agent file, read back by an XML parser.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "fuzz_support.hpp"
#include "launch_agent.hpp"
#include "paths.hpp"

namespace {

void quiet(void*, const char*, ...) {}

// Nothing outside the document is ever read.
xmlParserInputPtr refuse_external(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// What a reader of the file should see: the text with each character that XML 1.0 cannot
// carry replaced by U+FFFD.
std::string expected_content(std::string_view text) {
    auto points = *fuzz::decode_utf8(text);
    for (char32_t& p : points) {
        const bool c0_control = p < 0x20 && p != '\t' && p != '\n' && p != '\r';
        if (c0_control || p == 0xFFFE || p == 0xFFFF) p = 0xFFFD;
    }
    return fuzz::encode_utf8(points);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlSetExternalEntityLoader(refuse_external);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The launch-agent writer escapes text, never raw path bytes.
    const std::string text = shell::lossy_text(fuzz::text_of(data, size));
    const std::string document = "<string>" + shell::xml_escape(text) + "</string>";
    xmlDocPtr doc =
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    fuzz::require(doc != nullptr, "the escaped text is well-formed element content");
    const xmlNode* root = xmlDocGetRootElement(doc);
    xmlChar* content = xmlNodeGetContent(root);
    const std::string read_back = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    const bool only_text = root->children == nullptr || (root->children->type == XML_TEXT_NODE &&
                                                         root->children->next == nullptr);
    xmlFreeDoc(doc);
    fuzz::require(only_text, "the escaped text stays one text node: no markup gets through");
    fuzz::require(read_back == expected_content(text),
                  "the element reads back as the text, unrepresentable characters as U+FFFD");
    return 0;
}
