// The process-wide registry of shared state: one value per type, registered
// once at start-up and never replaced or removed.
// Thread-safety: registration and lookups may happen on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace tavrenlok {

class StateRegistry {
 public:
  // Stores `value` under T unless a T is registered already; then the new
  // value is released and the first stays. Answers whether it stored.
  template <typename T>
  bool register_value(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lk(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Ends the program when no T was ever registered: that is a start-up bug.
  template <typename T>
  std::shared_ptr<T> get() const {
    auto v = try_get<T>();
    if (!v) missing(typeid(T).name());
    return v;
  }

 private:
  [[noreturn]] static void missing(const char* type_name);

  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tavrenlok
