/*
 * Renders the per-user launch agent's property list and hands it to launchd. install_launch_agent
 * makes the agent and log folders and builds the text with launch_agent_text, where each path is
 * first made UTF-8 by lossy_text and then escaped by xml_escape. It writes the file only when its
 * bytes differ from what stands there. The path and changed flag it returns feed
 * run_launchctl_sequence, which unloads the loaded job first only when the text changed.
 */
#include "launch_agent.hpp"

#include <unistd.h>

#include "brand.hpp"
#include "file_io.hpp"
#include "utf8.hpp"

namespace shell {

std::string xml_escape(std::string_view text) {
    // One pass does what "&" first, then "<", then ">" does: no inserted "&" is seen again.
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '&') {
            escaped += "&amp;";
        } else if (c == '<') {
            escaped += "&lt;";
        } else if (c == '>') {
            escaped += "&gt;";
        } else if (c == '\r') {
            escaped += "&#13;";
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            escaped += "\uFFFD";
        } else if (text.substr(i, 3) == "\uFFFE" || text.substr(i, 3) == "\uFFFF") {
            escaped += "\uFFFD";
            // U+FFFE and U+FFFF take three bytes each; this step and the loop's ++i together move
            // past all three.
            i += 2;
        } else {
            // Every other byte, including the bytes of multibyte characters, is copied unchanged.
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

std::string launch_agent_text(std::string_view agent_executable, std::string_view config_file,
                              std::string_view log_file) {
    const std::string agent = xml_escape(lossy_text(agent_executable));
    const std::string config = xml_escape(lossy_text(config_file));
    const std::string log = xml_escape(lossy_text(log_file));
    std::string text;
    // Appends its parts in order and then ends the line.
    const auto line = [&](std::initializer_list<std::string_view> parts) {
        for (const std::string_view part : parts) text.append(part);
        text.push_back('\n');
    };
    line({R"(<?xml version="1.0" encoding="UTF-8"?>)"});
    line({R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
          R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"});
    line({R"(<plist version="1.0">)"});
    line({"<dict>"});
    line({"  <key>Label</key><string>", brand::launch_agent_label, "</string>"});
    line({"  <key>ProgramArguments</key>"});
    line({"  <array><string>", agent, "</string><string>--config</string><string>", config,
          "</string></array>"});
    line({"  <key>RunAtLoad</key><true/>"});
    // launchd starts the agent again only when it exits unsuccessfully; a clean exit leaves it
    // stopped.
    line({"  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"});
    line({"  <key>ThrottleInterval</key><integer>30</integer>"});
    line({"  <key>ProcessType</key><string>Background</string>"});
    // Standard output and standard error both go to the one log file.
    line({"  <key>StandardOutPath</key><string>", log, "</string>"});
    line({"  <key>StandardErrorPath</key><string>", log, "</string>"});
    line({"</dict>"});
    line({"</plist>"});
    return text;
}

LaunchAgentInstall install_launch_agent(std::string_view agent_executable,
                                        std::string_view config_file) {
    // Failures here surface as a failed write, and the wait decides in the end.
    (void)create_folder_all(launch_agent_folder());
    (void)create_folder_all(log_folder());
    LaunchAgentInstall install{launch_agent_file_path(), false};
    const std::string text = launch_agent_text(agent_executable, config_file, log_file_path());
    const auto existing = read_regular_file(install.path, launch_agent_file_size_limit);
    // A missing, oversized or unreadable file counts as changed, as does one that is not UTF-8 or
    // whose bytes differ.
    install.changed = !existing || !is_valid_utf8(*existing) || *existing != text;
    // The write's outcome is not checked; changed stays true either way, so the launchctl runs
    // still boot out the old job.
    if (install.changed) (void)write_regular_file(install.path, text);
    return install;
}

void run_launchctl_sequence(const Path& launch_agent_file, bool changed,
                            const std::string& launchctl, const ProgramRunner& run) {
    // The logged-in user's GUI domain, named by the real user id.
    const std::string domain = "gui/" + std::to_string(::getuid());
    const std::string target = domain + "/" + std::string(brand::launch_agent_label);
    // A changed definition only takes effect once the loaded job is gone.
    if (changed) (void)run(launchctl, {"bootout", target});
    const auto bootstrapped = run(launchctl, {"bootstrap", domain, lossy_text(launch_agent_file)});
    // bootstrap refuses a job that is already loaded; a kickstart then restarts that one.
    if (bootstrapped != 0) (void)run(launchctl, {"kickstart", "-k", target});
}

}  // namespace shell
