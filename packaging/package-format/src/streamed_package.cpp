#include "package_format/streamed_package.hpp"

namespace vesk {

// A payload digest that is also among the in-memory blobs is counted once.
std::size_t StreamedPackage::blob_count() const {
  std::size_t count = blobs.size();
  for (const auto& entry : payload) {
    if (!blobs.find(entry.first)) ++count;
  }
  return count;
}

}  // namespace vesk
