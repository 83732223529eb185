#include "archive/file_policy.h"

#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

void report_name_error(const std::string& name) { report_system_error(printable(name)); }

void fatal_name_error(const std::string& name) { fatal_system_error(printable(name)); }

}  // namespace kelzo
