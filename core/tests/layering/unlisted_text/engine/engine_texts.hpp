#pragma once

// A texts header with a failure text the page table forgot.
namespace varnel {

inline constexpr const char* kListed = "listed";
inline constexpr const char* kForgotten = "forgotten";

inline constexpr PageText kEnginePageTexts[] = {
    {"engine.listed", kListed},
};

// Not for the page: a diagnostic line.
inline constexpr const char* kDiagnostic = "diagnostic: ";

}  // namespace varnel
