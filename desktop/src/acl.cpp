#include "desktop/acl.hpp"

namespace desktop::acl {

std::string command_key(std::string_view group, std::string_view command) {
    return "plugin:" + std::string(group) + "|" + std::string(command);
}

std::optional<std::string> refuse(const AccessRules&, std::string_view key, const CallSite&) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace desktop::acl
