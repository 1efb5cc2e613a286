#pragma once
// Whether a descriptor the process was just given lies among the last
// `reserve` below its open-file limit (the soft RLIMIT_NOFILE). The system
// hands out the lowest free descriptor, so one numbered n says that every
// descriptor below n is taken: a server that closes such a connection at
// once leaves those last descriptors to the rest of the process (its other
// listeners, its files).
//
// Thread contract: any thread; the limit is read at each call.

#include <cstddef>

namespace tavik::platform {

bool in_descriptor_reserve(int fd, std::size_t reserve);

}  // namespace tavik::platform
