// Large buffers that are filled right after they are allocated: the whole stored log, read at
// start-up. Each first touch of a 4 KB page costs a page fault, and on virtual machines a fault is
// slow enough that faulting in a 100 MB text took longer than reading it from the store. Asking
// for 2 MB pages makes that 512 times fewer faults where the kernel grants them.
#pragma once

#include <QString>

#include <cstddef>

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes) with huge pages from
// their next first touch on. Only advice: nothing changes where the kernel does not offer them.
void adviseHugePages(const void* data, std::size_t bytes);

// The same for a string's whole allocation, the part not yet written included. Worth calling
// after each growth of a string that is about to be filled with megabytes.
void adviseHugePages(const QString& text);
