// bridge-script-dump TOKEN_FILE [API_ROOT]: writes the bridge script carrying
// the token (the file's exact bytes) to standard output.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/bridge_script.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TOKEN_FILE [API_ROOT]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto origins = nuvra::build_command_origins();
  const std::string api_root = argc > 2 ? argv[2] : nuvra::default_api_root(origins);
  std::cout << nuvra::build_bridge_script(token, api_root);
  return std::cout.good() ? 0 : 1;
}
