#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main(int argc, char** argv) {
  const int status = varnel::run(argc, argv);
  // Worker threads may still be inside a long task (a browser sign-in waits for minutes);
  // the launcher ends without waiting for them or running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
