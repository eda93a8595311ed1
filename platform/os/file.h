// Opening files that come from outside (a path a user stored or passed in).
#pragma once

#include <string>

namespace plat {

// Opens path for reading and returns its descriptor (close-on-exec, blocking reads), or -1 when
// it cannot be opened or is not a regular file. The open itself never blocks: a FIFO, whose open
// would wait for a writer, or a device is refused before anything is read from it.
int OpenRegularFile(const std::string& path);

}  // namespace plat
