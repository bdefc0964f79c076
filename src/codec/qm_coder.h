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
};

void qm_start(qm_encoder& e, qm_sink* sink);
void qm_finish(qm_encoder& e);
void qm_encode_run(qm_encoder& e, unsigned cx, unsigned pixel, uint32_t n);

namespace qm_detail {
void renormalise(qm_encoder& e);
void encode_lps(qm_encoder& e, unsigned cx);
void encode_mps_renorm(qm_encoder& e, unsigned cx);
}  // namespace qm_detail

// Codes one pixel under context cx. Inline: this runs for every pixel.
inline void qm_encode(qm_encoder& e, unsigned cx, unsigned pixel) {
  const uint32_t lsz = qm_lsz[e.ST[cx]];
  e.A -= lsz;
  if (pixel != e.MPS[cx]) {
    e.A += lsz;  // encode_lps redoes the subtraction with its own state
    qm_detail::encode_lps(e, cx);
  } else if (e.A < 0x8000) {
    e.A += lsz;
    qm_detail::encode_mps_renorm(e, cx);
  }
}

}  // namespace tessaband
