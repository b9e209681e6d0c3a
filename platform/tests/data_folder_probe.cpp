// Reports the data folder the running program chose, for the tests of the data folder rule.
#include <cstdio>

#include "platform/common_options.h"
#include "platform/data_folder.h"
#include "platform/library.h"

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  std::printf("data=%s\n", rp::platform::DataFolder().c_str());
  std::printf("mode=%d\n", static_cast<int>(rp::platform::DataFolderModeOfProgram()));
  for (const auto& dir : rp::platform::LibraryFolders()) std::printf("lib=%s\n", dir.c_str());
  std::printf("stub=%s\n", rp::platform::FindLibraryFile("linkwire.dll").c_str());
  for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
  return 0;
}
