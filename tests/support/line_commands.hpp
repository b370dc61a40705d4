#pragma once
// The loop of a fake server run as a process of its own: its address on the first line of standard
// output, then one answer line per command line read from standard input ("error: ..." when the
// command throws), until end of input or "quit".
#include <exception>
#include <iostream>
#include <string>

namespace kestro::testing {

template <class Run>
int serve_line_commands(const std::string& address, Run run) {
  std::cout << address << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (line == "quit") break;
    std::string answer;
    try {
      answer = run(line);
    } catch (const std::exception& failure) {
      answer = std::string("error: ") + failure.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

}  // namespace kestro::testing
