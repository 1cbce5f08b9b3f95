// A stand-in for the update host, for development and tests: serves the update manifest at
// /launcher/portable-latest.json and the release archives beside it, from one folder, on the
// loopback interface only.
//
//   stand-in-update-host --dir DIR [--port N]
//
// DIR holds portable-latest.json and the archives (as scripts/release writes them); a file
// DIR/NAME is served at /launcher/NAME. --port 0 (the default) picks a free port. The first
// line on standard output is "listening on http://127.0.0.1:PORT".
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

httplib::Server* running = nullptr;

void stop_on_signal(int) {
  if (running != nullptr) running->stop();
}

int usage(const char* problem) {
  std::cerr << "stand-in-update-host: " << problem << "\n"
            << "usage: stand-in-update-host --dir DIR [--port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (dir.empty()) return usage("--dir is required");
  if (!std::filesystem::is_directory(dir)) return usage("--dir is not a folder");

  httplib::Server server;
  server.set_file_extension_and_mimetype_mapping("gz", "application/gzip");
  if (!server.set_mount_point("/launcher", dir)) return usage("cannot serve --dir");
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::cerr << request.method << " " << request.path << " " << response.status << "\n";
  });

  const char* host = "127.0.0.1";
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "stand-in-update-host: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;

  running = &server;
  std::signal(SIGTERM, stop_on_signal);
  std::signal(SIGINT, stop_on_signal);
  server.listen_after_bind();
  return 0;
}
