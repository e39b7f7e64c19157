#pragma once

#include <string_view>

// The brand as the shell's own logic knows it. The application context keeps its own copies of
// the values it shares with these; a test holds the two in step.
namespace brand {

inline constexpr std::string_view display_name = "POSMEL Assets";
inline constexpr std::string_view slug = "posmel-assets";
inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view launch_agent_label = "jp.co.kestrane.posmel-assets.agent";
inline constexpr std::string_view window_label = "main";
inline constexpr std::string_view agent_executable_name = "agentd";
inline constexpr std::string_view fallback_page = "not-running.html";
inline constexpr std::string_view brand_color = "#3d5bd9";

}  // namespace brand
