// Inside the platform layer only: a thread-safe table from handle values
// to the objects they name, so that a stale or foreign handle is refused
// instead of being used. The kernel's handle table and other libraries'
// handle kinds (compression streams ...) are each one of these.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace winport {

template <class T>
class HandleRegistry {
 public:
  // A fresh value, a multiple of 4 as on Windows, never 0 or -1.
  uintptr_t Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> guard(lock_);
    uintptr_t value;
    do {
      value = next_;
      next_ += kStep;
      if (next_ >= kWrapAt) next_ = kStep;
    } while (objects_.count(value));
    objects_.emplace(value, std::move(object));
    return value;
  }

  std::shared_ptr<T> Find(uintptr_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(value);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Removes the entry; the object lives on while a caller still holds it.
  std::shared_ptr<T> Remove(uintptr_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(value);
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  static constexpr uintptr_t kStep = 4;
  static constexpr uintptr_t kWrapAt = uintptr_t(1) << 62;

  std::mutex lock_;
  std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
  uintptr_t next_ = kStep;
};

}  // namespace winport
