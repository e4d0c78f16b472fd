// morvfind: finds every catalogued copy of a file.
#include <iostream>
#include <string>
#include <vector>

#include "find/find.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = morv::RunFind(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
