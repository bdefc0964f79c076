/*
 * Buffers bytes in a fixed 64 KiB array and sends them to the one destination chosen by the
 * constructor: a memory vector, a sink callback, or a descriptor written until done. total_ counts
 * every byte handed to put, even after an error, while error_ stops all further output.
 */
#include "stream/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaband {

void stream_writer::put(const void* data, size_t n) {
  total_ += n;
  if (error_) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (used_ + n <= capacity) {
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
    return;
  }
  flush();
  // After the flush, data of at least a full buffer goes straight out, keeping byte order.
  if (n >= capacity) {
    write_out(p, n);
  } else {
    std::memcpy(buffer_, p, n);
    used_ = n;
  }
}

void stream_writer::put_zeros(size_t n) {
  static const uint8_t zeros[256] = {};
  while (n > 0) {
    const size_t k = n < sizeof zeros ? n : sizeof zeros;
    put(zeros, k);
    n -= k;
  }
}

void stream_writer::rewind() {
  flush();
  if (memory_ == nullptr && sink_ == nullptr && fd_ >= 0) (void)lseek(fd_, 0, SEEK_SET);
}

void stream_writer::flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  // Cleared before writing, so a failed write leaves nothing behind to resend.
  used_ = 0;
  write_out(buffer_, n);
}

void stream_writer::write_out(const uint8_t* p, size_t n) {
  if (error_) return;
  if (memory_ != nullptr) {
    memory_->insert(memory_->end(), p, p + n);
    return;
  }
  if (sink_ != nullptr) {
    if (!sink_(sink_context_, p, n)) error_ = EIO;
    return;
  }
  while (n > 0) {
    const ssize_t k = ::write(fd_, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
    // A write of zero bytes counts as an error instead of looping.
    if (k == 0) {
      error_ = EIO;
      return;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

}  // namespace tessaband
