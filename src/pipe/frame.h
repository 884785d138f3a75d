#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/secret.h"

namespace keldra {

// Native messaging frames on the relay's standard input and output: a
// 4-byte little-endian length, then that many bytes of UTF-8 JSON.

std::array<std::uint8_t, 4> frame_header(std::uint32_t length) noexcept;
std::uint32_t frame_length(const std::array<std::uint8_t, 4>& header) noexcept;

// Why reading frames ends.
enum class FrameEnd : std::uint8_t {
  Closed,     // input ended or failed, possibly inside a frame
  BadLength,  // 0 or over kMaxMessage; the message is not read
};

// Reads one whole frame's message from `fd`.
std::expected<SecretBytes, FrameEnd> read_frame(int fd);

// Writes the header, then the message; false at the first failed write.
bool write_frame(int fd, std::string_view message);

}  // namespace keldra
