// Buffers for secrets (passwords, derived keys, decrypted wallet bodies, recovery phrases): the
// bytes are overwritten with zeros before their memory goes back, no copy is made behind the owner's
// back (no small-buffer storage, growth wipes the old buffer, a move leaves nothing in the source),
// and printing one shows a placeholder, never the content.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// Zero in every byte of the buffer, in a way the compiler cannot leave out.
void wipe_bytes(void* data, std::size_t size);
// Zero in each of the 32 bytes, one store per byte.
void zero_key_bytes(std::span<std::uint8_t, 32> key);

// A growable byte buffer for one secret. Not copyable: copies are made on purpose with clone().
class Secret {
 public:
  Secret() noexcept = default;
  // `size` zero bytes.
  explicit Secret(std::size_t size);
  // A copy of `text`; the caller still owns (and wipes) the original.
  explicit Secret(std::string_view text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // Moves a std::string's content in and wipes the string over its whole capacity.
  static Secret take(std::string& text);
  Secret clone() const;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  // Growth moves the content to a larger buffer and wipes the old one.
  void reserve(std::size_t capacity);
  // New bytes are zero; bytes cut off are wiped.
  void resize(std::size_t size);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(char c);
  // Wipes the content and keeps the buffer for reuse.
  void clear() noexcept;

  // Constant-time comparison of the contents (the lengths are not hidden).
  friend bool operator==(const Secret& a, const Secret& b) noexcept;
  // Shows "<secret>": logs and test failures never reveal the content.
  friend std::ostream& operator<<(std::ostream& out, const Secret& s);

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A 32-byte key, zeroed when it goes away. Moving copies the bytes and zeroes the source.
class SecretKey {
 public:
  SecretKey() noexcept = default;
  explicit SecretKey(std::span<const std::uint8_t, 32> bytes) noexcept;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return 32; }
  std::span<std::uint8_t, 32> bytes() noexcept { return bytes_; }
  std::span<const std::uint8_t, 32> bytes() const noexcept { return bytes_; }

  friend std::ostream& operator<<(std::ostream& out, const SecretKey& k);

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// Seam for tests: sees every buffer of a Secret just before its memory is released.
namespace secret_testing {
using ReleaseObserver = void (*)(std::span<const std::uint8_t> buffer);
// For the calling thread only; nullptr removes it.
void set_release_observer(ReleaseObserver observer);
}  // namespace secret_testing

}  // namespace corvane
