#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace vesk {

// The allocator of byte buffers. A buffer grown without a value is left unfilled: every
// such buffer here is read into or written over at once, and filling it first would touch
// every page twice. Large buffers (package blobs, payload files) are mapped
// with their pages filled in at once: touching fresh memory one page at a time costs a
// fault per 4 KiB, which dominates reading a large package into memory. Small buffers
// come from the ordinary heap. Under AddressSanitizer everything stays on the heap, so
// every buffer keeps its overflow checks.
template <class T>
class BufferAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kMapThreshold = 1 << 20;

  BufferAllocator() noexcept = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (maps(bytes)) {
      void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(bytes));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (maps(bytes)) {
      ::munmap(p, bytes);
    } else {
      ::operator delete(p);
    }
  }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const BufferAllocator&, const BufferAllocator&) noexcept { return true; }

 private:
  static bool maps(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#else
    return bytes >= kMapThreshold;
#endif
  }
};

}  // namespace vesk
