// The adaptive binary arithmetic coder of ITU-T T.82 (the QM coder).
//
// One qm_encoder codes exactly one band: qm_start, any number of qm_encode
// and qm_encode_run calls, then qm_finish. Bytes go to a caller-supplied
// sink that the caller empties; the coder itself never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaband {

// Probability estimation table of the QM coder: 113 states.
inline constexpr int qm_state_count = 113;
extern const uint16_t qm_lsz[qm_state_count];
extern const uint8_t qm_nmps[qm_state_count];
extern const uint8_t qm_nlps[qm_state_count];
extern const uint8_t qm_switch[qm_state_count];

inline constexpr int qm_context_count = 1024;

// Where the coder puts its bytes. Writing stops at `end`; a byte that does
// not fit sets `overflow` and is dropped, so a sink can never be overrun.
struct qm_sink {
  uint8_t* begin = nullptr;
  uint8_t* next = nullptr;
  uint8_t* end = nullptr;
  bool overflow = false;

  void reset(uint8_t* b, uint8_t* e) {
    begin = next = b;
    end = e;
    overflow = false;
  }
  size_t size() const { return static_cast<size_t>(next - begin); }
  void clear() {
    next = begin;
    overflow = false;
  }
};

struct qm_encoder {
  // Registers, named as in T.82.
  uint32_t A;
  uint32_t C;
  uint32_t CT;
  uint32_t BUFFER;
  uint32_t SC;
  // True until the placeholder byte (the start value of BUFFER) has fallen
  // due; that one byte is never written.
  bool placeholder;
  qm_sink* sink;
  // Per-context probability state.
  uint8_t ST[qm_context_count];
  uint8_t MPS[qm_context_count];
  // Derived from ST and MPS, kept in step with them: LSZ[ST] << 1 | MPS, so
  // that the common path of a coding reads one value.
  uint16_t lsz_mps[qm_context_count];
};

void qm_start(qm_encoder& e, qm_sink* sink);
void qm_finish(qm_encoder& e);
void qm_encode_run(qm_encoder& e, unsigned cx, unsigned pixel, uint32_t n);

namespace qm_detail {

// Takes a byte out of C (bits 19 to 26, bit 27 its carry) and returns C with
// only its low 19 bits. Runs once per eight shifts: kept out of line.
uint32_t byte_out(qm_encoder& e, uint32_t C);

// Doubles A and C until A is 0x8000 or more, taking a byte out of C at every
// eighth shift. The number of shifts is known in advance from A, so the
// shifts between two byte outputs are done in one step.
inline void renormalise(qm_encoder& e, uint32_t& A, uint32_t& C, uint32_t& CT) {
  uint32_t shifts = static_cast<uint32_t>(__builtin_clz(A)) - 16;  // A is 1..0x7fff here
  while (shifts >= CT) {
    A <<= CT;
    C <<= CT;
    shifts -= CT;
    C = byte_out(e, C);
    CT = 8;
  }
  A <<= shifts;
  C <<= shifts;
  CT -= shifts;
}

// One pixel, with the registers A, C and CT held by the caller (in machine
// registers, in the band compressor's inner loop). The common case, an MPS
// that leaves A at 0x8000 or more, takes one branch.
inline void encode(qm_encoder& e, uint32_t& A, uint32_t& C, uint32_t& CT, unsigned cx, unsigned pixel) {
  const unsigned cached = e.lsz_mps[cx];
  const uint32_t a = A - (cached >> 1);
  if (__builtin_expect(((pixel ^ (cached & 1)) | static_cast<unsigned>(a < 0x8000)) == 0, 1)) {
    A = a;
    return;
  }
  const unsigned s = e.ST[cx];
  const uint32_t lsz = qm_lsz[s];
  const unsigned mps = e.MPS[cx];
  unsigned next;
  if (pixel != mps) {
    // LPS, with conditional exchange.
    if (a >= lsz) {
      C += a;
      A = lsz;
    } else {
      A = a;
    }
    if (qm_switch[s]) e.MPS[cx] = static_cast<uint8_t>(1 - mps);
    next = qm_nlps[s];
  } else {
    // MPS that needs renormalisation, with conditional exchange.
    if (a < lsz) {
      C += a;
      A = lsz;
    } else {
      A = a;
    }
    next = qm_nmps[s];
  }
  e.ST[cx] = static_cast<uint8_t>(next);
  e.lsz_mps[cx] = static_cast<uint16_t>(qm_lsz[next] << 1 | e.MPS[cx]);
  renormalise(e, A, C, CT);
}

}  // namespace qm_detail

// Codes one pixel under context cx.
inline void qm_encode(qm_encoder& e, unsigned cx, unsigned pixel) {
  uint32_t A = e.A, C = e.C, CT = e.CT;
  qm_detail::encode(e, A, C, CT, cx, pixel);
  e.A = A;
  e.C = C;
  e.CT = CT;
}

}  // namespace tessaband
