#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/wipe.h"

namespace keldra {

// A byte or text buffer that never leaves a copy of its content behind.
// It has no small-buffer optimisation: the content always lives in a heap
// block handed out by WipingAllocator, so destruction, growth and shrinking
// wipe it, a move hands the block over and leaves the source empty, and
// clear() overwrites the whole capacity.
template <class CharT>
class SecretBuffer {
  static_assert(std::is_trivially_copyable_v<CharT> && sizeof(CharT) == 1);

 public:
  using value_type = CharT;

  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t n) { resize(n); }
  SecretBuffer(const CharT* p, std::size_t n) { append(p, n); }
  explicit SecretBuffer(std::span<const CharT> s) { append(s); }
  explicit SecretBuffer(std::basic_string_view<CharT> s) { append(s); }

  SecretBuffer(const SecretBuffer& o) { append(o.data(), o.size()); }
  SecretBuffer(SecretBuffer&& o) noexcept { take(o); }
  SecretBuffer& operator=(const SecretBuffer& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  // The whole block is wiped as it is given back.
  ~SecretBuffer() { release(); }

  CharT* data() noexcept { return data_; }
  const CharT* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  CharT& operator[](std::size_t i) noexcept { return data_[i]; }
  const CharT& operator[](std::size_t i) const noexcept { return data_[i]; }
  CharT* begin() noexcept { return data_; }
  CharT* end() noexcept { return data_ + size_; }
  const CharT* begin() const noexcept { return data_; }
  const CharT* end() const noexcept { return data_ + size_; }

  std::span<const CharT> span() const noexcept { return {data_, size_}; }
  std::span<CharT> span() noexcept { return {data_, size_}; }
  std::basic_string_view<CharT> view() const noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }

  void reserve(std::size_t n) {
    if (n > capacity_) move_to_block(n);
  }
  void push_back(CharT c) {
    if (size_ == capacity_) grow_for(1);
    data_[size_++] = c;
  }
  void append(const CharT* p, std::size_t n) {
    if (n != 0) std::memcpy(extend(n), p, n);
  }
  void append(std::basic_string_view<CharT> s) { append(s.data(), s.size()); }
  void append(std::span<const CharT> s) { append(s.data(), s.size()); }
  SecretBuffer& operator+=(std::basic_string_view<CharT> s) { append(s); return *this; }
  SecretBuffer& operator+=(CharT c) { push_back(c); return *this; }
  // Lengthens the content by `n` elements left as they are (to be written
  // at once by the caller) and returns the first of them: appending a
  // piece whose length is known without first zeroing its room.
  CharT* extend(std::size_t n) {
    if (capacity_ - size_ < n) grow_for(n);
    CharT* p = data_ + size_;
    size_ += n;
    return p;
  }

  void assign(const CharT* p, std::size_t n) {
    clear();
    append(p, n);
  }
  // Shrinks or grows; bytes cut off are wiped, bytes added are zero.
  void resize(std::size_t n) {
    if (n < size_) {
      secure_wipe(data_ + n, size_ - n);
      size_ = n;
    } else if (n > size_) {
      std::memset(extend(n - size_), 0, n - size_);
    }
  }
  // Wipes the whole capacity and leaves the buffer empty (capacity kept).
  void clear() noexcept {
    if (capacity_ != 0) secure_wipe(data_, capacity_);
    size_ = 0;
  }

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SecretBuffer& a, std::basic_string_view<CharT> b) noexcept { return a.view() == b; }

 private:
  // Growth at least doubles, so appending piece by piece stays linear.
  void grow_for(std::size_t n) {
    if (n > SIZE_MAX / 2 - size_) throw std::length_error("SecretBuffer");
    move_to_block(std::max(size_ + n, 2 * capacity_));
  }
  // The content moves to a new block of `room` elements; the old one is
  // wiped.
  void move_to_block(std::size_t room) {
    CharT* block = WipingAllocator<CharT>{}.allocate(room);
    if (size_ != 0) std::memcpy(block, data_, size_);
    release();
    data_ = block;
    capacity_ = room;
  }
  void take(SecretBuffer& o) noexcept {
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  void release() noexcept { wiping_free(data_, capacity_); }

  CharT* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Passwords, entry texts, keys in text form, decrypted JSON.
using SecretString = SecretBuffer<char>;
// Keys, nonces of secrets, decrypted payloads.
using SecretBytes = SecretBuffer<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Wipes an ordinary std::string's whole capacity, then empties it. For the few
// places where a secret had to pass through a standard type.
void wipe_string(std::string& s) noexcept;
void wipe_bytes(std::vector<std::uint8_t>& v) noexcept;

}  // namespace keldra
