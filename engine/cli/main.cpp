// drusk: a small command-line driver over the engine's operations.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: drusk <command> [args]\n");
    return argc < 2 ? 1 : 0;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 1;
}
