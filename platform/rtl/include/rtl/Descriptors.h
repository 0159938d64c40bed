// The process's budget of open files (descriptors).
#pragma once

namespace rtl {

// Raises the soft limit of open files to the hard limit. The soft limit in force afterwards
// (unchanged when it cannot be raised).
long RaiseOpenFileLimit();

// How many more descriptors the process can open now: the soft limit less the descriptors in
// use below it (the system hands out the lowest free number, so one above the limit takes no
// room). 0 when none is left.
long FreeDescriptorCount();

} // namespace rtl
