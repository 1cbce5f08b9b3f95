#pragma once

// A module reaching past the interface into the POSIX implementation.
#include "platform/posix/os.hpp"
