// What the wizard and the patch tool agree on: the tool's file name, the
// batch file the wizard writes, the variable that makes the tool wait for a
// key before its window closes, and the tool's exit codes. Both sides take
// these from here so that they cannot drift apart.
#pragma once

namespace kit {

// The patch tool as the wizard's batch line names it.
inline constexpr const wchar_t* kToolName = L"ApplyPPF.exe";
// The one-line batch file the wizard writes and starts.
inline constexpr const wchar_t* kBatchFileName = L"APatch.bat";
// Set to "1" for the batch the wizard starts, so that the tool waits for a
// key before its window (which closes with the batch) goes away.
inline constexpr const char* kPauseVariable = "APPLYPPF_PAUSE";
inline constexpr const wchar_t* kPauseVariableW = L"APPLYPPF_PAUSE";
inline constexpr const char* kPauseOn = "1";
inline constexpr const wchar_t* kPauseOnW = L"1";

// The patch tools' exit codes.
enum ExitStatus {
    kExitDone = 0,
    kExitUsage = 1,
    kExitBadInput = 2,   // a file cannot be opened or read, or the patch is broken
    kExitMismatch = 3,   // the image does not fit the patch
    kExitPartial = 4,    // a write failed part-way
};

}  // namespace kit
