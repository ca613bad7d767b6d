// Giving memory back to the system before its buffer is freed: a large
// buffer read once from front to back can shrink behind its reader.
#pragma once

#include <cstddef>

namespace quorvel::platform {

// Hands the whole pages inside [`data`, `data` + `size`) back to the system
// (the buffer stays allocated; those bytes read as zeros afterwards). Only
// for buffers of which nothing in that range is read again.
void release_pages(void* data, std::size_t size);

// Hands the allocator's free memory back to the system: after a large piece
// of work made of many middle-sized buffers (a picture's compressed strips),
// which the allocator would otherwise keep for later.
void trim_free_memory();

}  // namespace quorvel::platform
