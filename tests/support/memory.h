#pragma once

namespace tolvane::support {

// The largest resident size this process has had so far, in KiB: a test compares it before and
// after a transfer to show that memory stayed bounded.
long PeakResidentKiB();

}  // namespace tolvane::support
