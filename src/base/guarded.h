#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace keldra {

// Shared state behind a mutex: an optional value (empty while, say, the vault
// is locked) and a poisoned flag. The flag is set when a guard is destroyed
// while an exception unwinds through it, i.e. an operation stopped halfway
// with the lock held; it is never cleared.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->publish();  // before lock_ lets go
    }

    bool poisoned() const noexcept { return owner_->poisoned_; }
    std::optional<T>& slot() noexcept { return owner_->value_; }
    bool has_value() const noexcept { return owner_->value_.has_value(); }
    T& operator*() noexcept { return *owner_->value_; }
    T* operator->() noexcept { return &*owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() { return Guard(this); }

  bool poisoned() {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

  // Without the lock: holds a value and is not poisoned, as the last guard
  // left it. An operation still running is not seen until it ends.
  bool usable() const noexcept { return usable_.load(std::memory_order_acquire); }

  // For tests of the poisoned paths.
  void poison_for_test() {
    std::lock_guard<std::mutex> l(mutex_);
    poisoned_ = true;
    publish();
  }

 private:
  void publish() noexcept { usable_.store(!poisoned_ && value_.has_value(), std::memory_order_release); }

  std::mutex mutex_;
  std::optional<T> value_;
  bool poisoned_ = false;
  std::atomic<bool> usable_{false};
};

}  // namespace keldra
