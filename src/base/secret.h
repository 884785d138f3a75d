#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
 public:
  using value_type = CharT;
  using Storage = std::vector<CharT, WipingAllocator<CharT>>;

  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t n) : data_(n) {}
  SecretBuffer(const CharT* p, std::size_t n) : data_(p, p + n) {}
  explicit SecretBuffer(std::span<const CharT> s) : data_(s.begin(), s.end()) {}
  explicit SecretBuffer(std::basic_string_view<CharT> s) : data_(s.begin(), s.end()) {}

  SecretBuffer(const SecretBuffer& o) : data_(o.data_) {}
  SecretBuffer(SecretBuffer&& o) noexcept : data_(std::move(o.data_)) { o.data_ = Storage{}; }
  SecretBuffer& operator=(const SecretBuffer& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      wipe_all();
      data_ = Storage{};
      data_.swap(o.data_);
    }
    return *this;
  }
  ~SecretBuffer() { wipe_all(); }

  CharT* data() noexcept { return data_.data(); }
  const CharT* data() const noexcept { return data_.data(); }
  std::size_t size() const noexcept { return data_.size(); }
  std::size_t capacity() const noexcept { return data_.capacity(); }
  bool empty() const noexcept { return data_.empty(); }
  CharT& operator[](std::size_t i) noexcept { return data_[i]; }
  const CharT& operator[](std::size_t i) const noexcept { return data_[i]; }
  CharT* begin() noexcept { return data_.data(); }
  CharT* end() noexcept { return data_.data() + data_.size(); }
  const CharT* begin() const noexcept { return data_.data(); }
  const CharT* end() const noexcept { return data_.data() + data_.size(); }

  std::span<const CharT> span() const noexcept { return {data_.data(), data_.size()}; }
  std::span<CharT> span() noexcept { return {data_.data(), data_.size()}; }
  std::basic_string_view<CharT> view() const noexcept { return {data_.data(), data_.size()}; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size() * sizeof(CharT)};
  }

  void reserve(std::size_t n) { data_.reserve(n); }
  void push_back(CharT c) { data_.push_back(c); }
  void append(const CharT* p, std::size_t n) { data_.insert(data_.end(), p, p + n); }
  void append(std::basic_string_view<CharT> s) { append(s.data(), s.size()); }
  void append(std::span<const CharT> s) { append(s.data(), s.size()); }
  SecretBuffer& operator+=(std::basic_string_view<CharT> s) { append(s); return *this; }
  SecretBuffer& operator+=(CharT c) { push_back(c); return *this; }

  void assign(const CharT* p, std::size_t n) {
    clear();
    append(p, n);
  }
  // Shrinks or grows; bytes cut off are wiped.
  void resize(std::size_t n) {
    if (n < data_.size()) secure_wipe(data_.data() + n, (data_.size() - n) * sizeof(CharT));
    data_.resize(n);
  }
  // Wipes the whole capacity and leaves the buffer empty (capacity kept).
  void clear() noexcept {
    wipe_all();
    data_.clear();
  }

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SecretBuffer& a, std::basic_string_view<CharT> b) noexcept { return a.view() == b; }

 private:
  void wipe_all() noexcept {
    if (data_.capacity() != 0) secure_wipe(data_.data(), data_.capacity() * sizeof(CharT));
  }
  Storage data_;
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
