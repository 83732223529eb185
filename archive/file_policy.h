// Reporting the system's error for a name: the name made printable
// (platform/printable.h), then the system's text for errno, on standard
// error; the fatal form then ends the run with failure (platform/stop.h).
// Where extraction puts files is platform/extraction_target.h.
#pragma once

#include <string>

#include "platform/printable.h"

namespace kelzo {

// Prints "name: system text" for errno on standard error, with the name made
// printable; the fatal form then ends the run with failure.
void report_name_error(const std::string& name);
[[noreturn]] void fatal_name_error(const std::string& name);

}  // namespace kelzo
