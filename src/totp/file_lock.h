#pragma once

#include <expected>
#include <filesystem>
#include <mutex>

#include "totp/error.h"

namespace keldra {

// Serialises everything that reads the store file to decide what to write
// (create, unlock with its migration) and every save, across the threads of
// this process (a mutex) and across processes (flock on "<store>.lock"
// beside the file). Taken before the state's mutex, never after it.
class TotpFileLock {
 public:
  // Creates the store's folder (0700) when missing. Io when the lock file
  // cannot be created or locked, except in a folder that refuses writes,
  // where the process mutex alone is held.
  static std::expected<TotpFileLock, TotpError> acquire(const std::filesystem::path& store_path);
  // The lock's hold on this process's threads alone: once it is had, no
  // save of the store is under way here, and none starts while it lives
  // (for ending the process).
  static std::unique_lock<std::mutex> hold_in_process();

  TotpFileLock(TotpFileLock&& other) noexcept;
  TotpFileLock& operator=(TotpFileLock&&) = delete;
  TotpFileLock(const TotpFileLock&) = delete;
  TotpFileLock& operator=(const TotpFileLock&) = delete;
  ~TotpFileLock();

 private:
  TotpFileLock(std::unique_lock<std::mutex> held, int fd) noexcept : held_(std::move(held)), fd_(fd) {}
  std::unique_lock<std::mutex> held_;
  int fd_ = -1;
};

}  // namespace keldra
