// Says where the shell looks for agentd beside the running program and what the lookup finds:
// two lines, each a path or "-". Tests run a copy of it from a folder of their own, so that the
// right answer is known without asking the code under test.
#include <iostream>

#include "paths.hpp"
#include "provision.hpp"

int main() {
    std::cout << shell::agent_executable_candidate().value_or("-") << '\n'
              << shell::agent_executable_path().value_or("-") << '\n';
}
