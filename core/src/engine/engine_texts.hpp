#pragma once

#include "base/page_text.hpp"

// Every text the engine module gives out, in one place: the error texts its commands answer
// the page with, in the page's table at the end, and the prefixes of its diagnostic lines.

namespace varnel {

// A send while no engine is held.
inline constexpr const char* kEngineNotRunning = "엔진이 실행 중이 아닙니다.";
// A send that finds the engine's input queue full: the engine has stopped reading.
inline constexpr const char* kEngineNotTakingInput = "엔진이 입력을 받지 않고 있습니다.";
// A send after a fault while holding the engine lock left it unusable.
inline constexpr const char* kEngineLockBroken = "engine lock";

// The page's table of this module. A new failure text gets a row here (see docs/architecture.md).
inline constexpr PageText kEnginePageTexts[] = {
    {"engine.not_running", kEngineNotRunning},
    {"engine.not_taking_input", kEngineNotTakingInput},
    {"engine.lock_broken", kEngineLockBroken},
};

// Not for the page: diagnostic lines, followed by the cause.
inline constexpr const char* kEngineLocationUnknown = "sidecar 정의 없음: ";
inline constexpr const char* kEngineStartFailed = "엔진 기동 실패: ";

}  // namespace varnel
