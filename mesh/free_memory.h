// Giving freed heap memory back to the system between the large phases of a run.
//
// The allocator keeps the pages of freed blocks that lie inside its heap (only blocks
// large enough to be mapped on their own go back when freed), so a phase that frees its
// scratch still holds those pages while the next phase builds its own structures, and
// the run's peak memory is the sum of both. Where the C library can be asked to release
// the free pages of its heap (glibc), this does so; elsewhere it does nothing.
#pragma once

namespace brindor {

// Returns the free pages of the heap to the system; contents of live blocks are unchanged.
void return_free_memory() noexcept;

}  // namespace brindor
