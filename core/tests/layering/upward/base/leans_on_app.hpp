#pragma once

#include "app/run.hpp"
