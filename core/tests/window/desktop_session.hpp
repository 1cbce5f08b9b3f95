#pragma once

#include <memory>
#include <string>

#include "spawned_process.hpp"
#include "test_support.hpp"

namespace varnel::testing {

// A private desktop for a GUI process under test: an Xvfb display and a session message bus
// of its own, plus fresh home and XDG folders, so tests neither need nor touch the user's
// desktop and can run side by side. Both servers end with the session.
class DesktopSession {
 public:
  static Result<std::unique_ptr<DesktopSession>> start();

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  // The environment for a process on this desktop, with `extra` applied on top.
  std::vector<std::string> environment(const EnvChanges& extra = {}) const;

 private:
  DesktopSession() = default;
  TempDir folders_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<SpawnedProcess> x_server_;
  std::unique_ptr<SpawnedProcess> bus_;
};

}  // namespace varnel::testing
