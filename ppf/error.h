// What went wrong in a library call: the kind of failure, for a malformed
// patch the exact fault, and a one-line message. Every failing call fills in
// an Error through the helpers below, so that each message is worded once.
#pragma once

#include <string>

namespace ppf {

enum class ErrorKind {
    None,
    PatchRead,    // the patch cannot be read
    PatchFormat,  // the patch is malformed, truncated or of an unknown version
    ImageRead,    // the image cannot be read
    ImageWrite,   // writing the image failed
    Journal,      // the run's journal cannot be read, written or removed
};

// What exactly is wrong with a malformed patch; the tests assert on it.
enum class Fault {
    None,
    BadMagic,         // does not start with "PPF"
    UnknownVersion,   // "PPF" followed by something other than 10, 20, 30
    TruncatedHeader,  // shorter than its version's header
    BadHeader,        // a header field holds an impossible value
    TruncatedRecord,  // the last record is cut short
    BadRecord,        // a record's range leaves the addressable file size
    Changed,          // the patch changed between two passes
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    Fault fault = Fault::None;
    std::string message;  // one line, without the file's name
    explicit operator bool() const { return kind != ErrorKind::None; }
};

// Fills in `error` and returns false, for `return fail(...)`.
bool fail(Error& error, ErrorKind kind, Fault fault, std::string message);

// The message for a file that no longer holds what an earlier read saw.
constexpr char kChangedText[] = "the file changed while it was being read";

// The message for a read the file refused, with the file's own reason.
std::string readFailedText(const std::string& detail);

// A read of the patch or the image failed (`kind` PatchRead or ImageRead).
bool readFailed(Error& error, ErrorKind kind, const std::string& detail);

// The patch no longer holds what an earlier pass saw.
bool patchChanged(Error& error);

// The patch is malformed.
bool formatError(Error& error, Fault fault, std::string message);

}  // namespace ppf
