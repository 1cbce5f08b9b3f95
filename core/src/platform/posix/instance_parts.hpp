#pragma once

#include <chrono>
#include <filesystem>

#include "base/result.hpp"
#include "platform/single_instance.hpp"
#include "platform/unique_fd.hpp"

// The pieces of the single-instance guard, one file each: the lock file (instance_lock.cpp),
// the owner's server (instance_server.cpp), the client with its take-over
// (instance_client.cpp).
namespace varnel::platform::instance {

// How long one connection to the owner may take, on either side.
inline constexpr std::chrono::milliseconds kPeerTimeout{2000};

// Opens (or makes) the lock file at `lock_path` in `folder`: a plain file of this user's,
// never followed through a link. Whatever else is found there is moved out of the way first.
Result<UniqueFd> open_lock_file(const std::filesystem::path& folder,
                                const std::filesystem::path& lock_path);

// Takes the lock without waiting: true when taken, false when another process holds it.
Result<bool> try_lock(int lock_fd, const std::filesystem::path& lock_path);

// Listens on the guard's socket, for the holder of the lock only. Fails with the system's
// text.
Result<UniqueFd> listen_as_owner(const std::filesystem::path& socket_path);

// Hands the request to the owner; true only once the owner acknowledged it.
bool hand_over(const std::filesystem::path& socket_path, const LaunchRequest& request);

}  // namespace varnel::platform::instance
