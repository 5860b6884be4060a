/*
 * Keeps secret bytes in buffers that are zeroed before they are freed or reused. Secret's
 * constructors and copies add bytes through append() or resize(), which grow through reserve();
 * buffers that are replaced or released go through free_wiped(), the one place that frees.
 * SecretKey allocates nothing, so it only has to zero its fixed array after a move and on
 * destruction.
 */
#include "node/common/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

namespace corvane {
namespace {

thread_local secret_testing::ReleaseObserver t_release_observer = nullptr;

void free_wiped(std::uint8_t* data, std::size_t capacity) noexcept {
  if (data == nullptr) return;
  wipe_bytes(data, capacity);
  // The observer runs after the wipe and before the delete, so it sees zeros in memory that is
  // still valid.
  if (t_release_observer != nullptr) t_release_observer({data, capacity});
  delete[] data;
}

}  // namespace

void wipe_bytes(void* data, std::size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

void zero_key_bytes(std::span<std::uint8_t, 32> key) {
  volatile std::uint8_t* p = key.data();
  for (std::size_t i = 0; i < key.size(); ++i) p[i] = 0;
}

Secret::Secret(std::size_t size) {
  resize(size);
}

Secret::Secret(std::string_view text) {
  append(text);
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // Our own buffer is wiped and freed first, or taking the other pointer would leak it unwiped.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { release(); }

void Secret::release() noexcept {
  free_wiped(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Secret Secret::take(std::string& text) {
  Secret s;
  // A failed allocation still leaves the source wiped.
  struct WipeSource {
    std::string& text;
    ~WipeSource() {
      // Growing the size to the capacity brings the spare bytes, which may hold older text, inside
      // the wiped range; it cannot reallocate.
      text.resize(text.capacity());
      wipe_bytes(text.data(), text.size());
      text.clear();
    }
  } wipe{text};
  s.append(text);
  return s;
}

Secret Secret::clone() const {
  Secret s;
  s.append(bytes());
  return s;
}

void Secret::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // The allocation comes before any change, so a throw leaves the old content whole.
  auto* fresh = new std::uint8_t[capacity];
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  std::memset(fresh + size_, 0, capacity - size_);
  free_wiped(data_, capacity_);
  data_ = fresh;
  capacity_ = capacity;
}

void Secret::resize(std::size_t size) {
  if (size > capacity_) reserve(std::max(size, capacity_ * 2));
  if (size < size_) {
    wipe_bytes(data_ + size, size_ - size);
  } else if (size > size_) {
    std::memset(data_ + size_, 0, size - size_);
  }
  size_ = size;
}

void Secret::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t at = size_;
  // At least doubling keeps byte-by-byte appends cheap: the first byte gets a capacity of 32, the
  // 33rd gets max(33, 64, 32) = 64. The input must not point into this buffer, because growth
  // frees it before the copy.
  if (at + bytes.size() > capacity_) reserve(std::max({at + bytes.size(), capacity_ * 2, std::size_t{32}}));
  std::memcpy(data_ + at, bytes.data(), bytes.size());
  size_ = at + bytes.size();
}

void Secret::append(std::string_view text) {
  append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Secret::push_back(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  append(std::span(&b, 1));
}

void Secret::clear() noexcept {
  if (data_ != nullptr) wipe_bytes(data_, capacity_);
  size_ = 0;
}

bool operator==(const Secret& a, const Secret& b) noexcept {
  if (a.size_ != b.size_) return false;
  // Two empty secrets are equal even when a buffer is null, so null never reaches the comparison
  // below.
  if (a.size_ == 0) return true;
  return sodium_memcmp(a.data_, b.data_, a.size_) == 0;
}

std::ostream& operator<<(std::ostream& out, const Secret&) { return out << "<secret>"; }

SecretKey::SecretKey(std::span<const std::uint8_t, 32> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
  zero_key_bytes(other.bytes_);
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    zero_key_bytes(other.bytes_);
  }
  return *this;
}

SecretKey::~SecretKey() { zero_key_bytes(bytes_); }

std::ostream& operator<<(std::ostream& out, const SecretKey&) { return out << "<secret key>"; }

namespace secret_testing {
void set_release_observer(ReleaseObserver observer) { t_release_observer = observer; }
}  // namespace secret_testing

}  // namespace corvane
