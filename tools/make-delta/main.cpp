// varnel-make-delta --from VERSION --to VERSION OLD.app NEW.app OUT
// Writes a delta update from the bundle tree OLD.app (release VERSION --from) to NEW.app.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "delta_writer.hpp"

// Reads the command line into a request, has make_delta build the whole delta in memory and opens
// OUT only once that has succeeded, so a failed build leaves an existing OUT untouched. The exit
// status is 2 for bad usage and 1 for a failed build or write.
int main(int argc, char** argv) {
  varnel::DeltaRequest request;
  std::string out;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--from" && i + 1 < argc) {
      request.from_version = argv[++i];
    } else if (arg == "--to" && i + 1 < argc) {
      request.to_version = argv[++i];
    } else if (positional == 0) {
      request.old_bundle = argv[i], ++positional;
    } else if (positional == 1) {
      request.new_bundle = argv[i], ++positional;
    } else if (positional == 2) {
      out = argv[i], ++positional;
    } else {
      // 99 can never climb back to 3, so a fourth path ends in the usage message.
      positional = 99;
    }
  }
  if (positional != 3 || request.from_version.empty() || request.to_version.empty()) {
    std::fprintf(stderr,
                 "usage: varnel-make-delta --from VERSION --to VERSION OLD.app NEW.app OUT\n");
    return 2;
  }
  auto delta = varnel::make_delta(request);
  if (!delta) {
    std::fprintf(stderr, "varnel-make-delta: %s\n", delta.error().c_str());
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(delta.value().data(), static_cast<std::streamsize>(delta.value().size()));
  // Closing flushes buffered bytes, so the test below also catches a late write error.
  file.close();
  if (!file) {
    std::fprintf(stderr, "varnel-make-delta: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
