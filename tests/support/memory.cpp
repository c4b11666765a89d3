/*
 * Reads ru_maxrss for this process from getrusage; on Linux it is in kilobytes.
 */
#include "support/memory.h"

#include <sys/resource.h>

namespace tolvane::support {

long PeakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace tolvane::support
