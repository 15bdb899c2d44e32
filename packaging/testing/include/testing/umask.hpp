#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vesk::testing {

// Sets the process's file mode creation mask while alive.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

}  // namespace vesk::testing
