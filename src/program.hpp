#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Running another program and waiting for its end.
namespace shell {

/// Runs `program` (an absolute path) with `args` and waits for it; its exit status, or nothing
/// when it could not be started or waited for, or was ended by a signal.
using ProgramRunner = std::function<std::optional<int>(const std::string& program,
                                                       const std::vector<std::string>& args)>;

/// Starts `program` without a shell or a search of PATH, stdin on /dev/null, stdout and stderr
/// read to their end and discarded, and waits for it without a time limit.
std::optional<int> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace shell
