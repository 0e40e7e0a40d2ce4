/*
 * The helpers that return bool all end in fail, which overwrites kind, fault and message together,
 * so nothing of an earlier error survives; a failed read carries Fault::None, and its kind tells
 * the patch from the image.
 */
#include "ppf/error.h"

namespace ppf {

bool fail(Error& error, ErrorKind kind, Fault fault, std::string message) {
    error.kind = kind;
    error.fault = fault;
    error.message = std::move(message);
    return false;
}

std::string readFailedText(const std::string& detail) { return "reading failed: " + detail; }

bool readFailed(Error& error, ErrorKind kind, const std::string& detail) {
    return fail(error, kind, Fault::None, readFailedText(detail));
}

bool patchChanged(Error& error) {
    return fail(error, ErrorKind::PatchRead, Fault::Changed, kChangedText);
}

bool formatError(Error& error, Fault fault, std::string message) {
    return fail(error, ErrorKind::PatchFormat, fault, std::move(message));
}

}  // namespace ppf
