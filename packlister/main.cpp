// packlister: lists and extracts the entries of a PFF archive.
#include <iostream>
#include <string>
#include <vector>

#include "packlister/packlister_app.h"
#include "platform/common_options.h"

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = rp::RunPacklister(args, std::cout, std::cerr);
  std::cout.flush();
  return rc;
}
