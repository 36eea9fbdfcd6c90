// brindor-mesh: meshes the case of a data file from the command line.
#include <cstdio>
#include <cstring>

#include "brindor/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", brindor::version());
      return 0;
    }
  }
  std::fprintf(stderr, "usage: brindor-mesh [options] INPUT [OUTPUT]\n");
  return 2;
}
