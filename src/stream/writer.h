// The one way bytes leave the filter: a small buffered writer over a file
// descriptor, or over memory for tests. A failed write is remembered, and
// nothing more is written after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaband {

class stream_writer {
 public:
  explicit stream_writer(int fd) : fd_(fd) {}
  explicit stream_writer(std::vector<uint8_t>* memory) : memory_(memory) {}
  // Hands the bytes to `sink`, which returns false when they could not be
  // delivered (the writer then fails as on a write error).
  using sink_fn = bool (*)(void* context, const uint8_t* data, size_t n);
  stream_writer(sink_fn sink, void* context) : sink_(sink), sink_context_(context) {}
  stream_writer(const stream_writer&) = delete;
  stream_writer& operator=(const stream_writer&) = delete;
  ~stream_writer() { flush(); }

  void put(const void* data, size_t n);
  void put_zeros(size_t n);
  void u8(uint8_t v) { put(&v, 1); }
  void u16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    put(b, 2);
  }
  void u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    put(b, 4);
  }
  // Moves to the start of a seekable output; a pipe is left as it is.
  void rewind();
  // Hands everything buffered to the descriptor.
  void flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  uint64_t bytes_written() const { return total_; }

 private:
  void write_out(const uint8_t* p, size_t n);

  static constexpr size_t capacity = 64 * 1024;
  int fd_ = -1;
  std::vector<uint8_t>* memory_ = nullptr;
  sink_fn sink_ = nullptr;
  void* sink_context_ = nullptr;
  uint8_t buffer_[capacity];
  size_t used_ = 0;
  uint64_t total_ = 0;
  int error_ = 0;
};

}  // namespace tessaband
