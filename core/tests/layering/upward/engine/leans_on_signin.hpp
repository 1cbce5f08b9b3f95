#pragma once

#include "signin/pkce.hpp"
