/*
 * Holds the coder's probability-state tables and the encoder steps kept out of line: start, byte
 * output with carry resolution, run coding and the final flush. qm_start must come first; it puts
 * every context in state 0 with MPS 0 and leaves a placeholder in BUFFER. Each coding narrows A
 * and may add to C. renormalise doubles both and calls byte_out every eighth shift, and byte_out
 * emits BUFFER once the next byte shows no carry can still reach it. Every byte passes through
 * put, which drops what does not fit.
 */
#include "codec/qm_coder.h"

#include <cstring>

namespace tessaband {

// Probability estimation table, ITU-T T.82 Table 24 (the same state machine
// as Table D.2 of ITU-T T.81): LSZ, NMPS, NLPS and SWITCH for each state.
const uint16_t qm_lsz[qm_state_count] = {
    0x5a1d, 0x2586, 0x1114, 0x080b, 0x03d8, 0x01da, 0x00e5, 0x006f, 0x0036, 0x001a,  //   0
    0x000d, 0x0006, 0x0003, 0x0001, 0x5a7f, 0x3f25, 0x2cf2, 0x207c, 0x17b9, 0x1182,  //  10
    0x0cef, 0x09a1, 0x072f, 0x055c, 0x0406, 0x0303, 0x0240, 0x01b1, 0x0144, 0x00f5,  //  20
    0x00b7, 0x008a, 0x0068, 0x004e, 0x003b, 0x002c, 0x5ae1, 0x484c, 0x3a0d, 0x2ef1,  //  30
    0x261f, 0x1f33, 0x19a8, 0x1518, 0x1177, 0x0e74, 0x0bfb, 0x09f8, 0x0861, 0x0706,  //  40
    0x05cd, 0x04de, 0x040f, 0x0363, 0x02d4, 0x025c, 0x01f8, 0x01a4, 0x0160, 0x0125,  //  50
    0x00f6, 0x00cb, 0x00ab, 0x008f, 0x5b12, 0x4d04, 0x412c, 0x37d8, 0x2fe8, 0x293c,  //  60
    0x2379, 0x1edf, 0x1aa9, 0x174e, 0x1424, 0x119c, 0x0f6b, 0x0d51, 0x0bb6, 0x0a40,  //  70
    0x5832, 0x4d1c, 0x438e, 0x3bdd, 0x34ee, 0x2eae, 0x299a, 0x2516, 0x5570, 0x4ca9,  //  80
    0x44d9, 0x3e22, 0x3824, 0x32b4, 0x2e17, 0x56a8, 0x4f46, 0x47e5, 0x41cf, 0x3c3d,  //  90
    0x375e, 0x5231, 0x4c0f, 0x4639, 0x415e, 0x5627, 0x50e7, 0x4b85, 0x5597, 0x504f,  // 100
    0x5a10, 0x5522, 0x59eb,                                                          // 110
};

const uint8_t qm_nmps[qm_state_count] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,   //   0
    11,  12,  13,  13,  15,  16,  17,  18,  19,  20,   //  10
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,   //  20
    31,  32,  33,  34,  35,  9,   37,  38,  39,  40,   //  30
    41,  42,  43,  44,  45,  46,  47,  48,  49,  50,   //  40
    51,  52,  53,  54,  55,  56,  57,  58,  59,  60,   //  50
    61,  62,  63,  32,  65,  66,  67,  68,  69,  70,   //  60
    71,  72,  73,  74,  75,  76,  77,  78,  79,  48,   //  70
    81,  82,  83,  84,  85,  86,  87,  71,  89,  90,   //  80
    91,  92,  93,  94,  86,  96,  97,  98,  99,  100,  //  90
    93,  102, 103, 104, 99,  106, 107, 103, 109, 107,  // 100
    111, 109, 111,                                     // 110
};

const uint8_t qm_nlps[qm_state_count] = {
    1,   14,  16,  18,  20,  23,  25,  28,  30,  33,   //   0
    35,  9,   10,  12,  15,  36,  38,  39,  40,  42,   //  10
    43,  45,  46,  48,  49,  51,  52,  54,  56,  57,   //  20
    59,  60,  62,  63,  32,  33,  37,  64,  65,  67,   //  30
    68,  69,  70,  72,  73,  74,  75,  77,  78,  79,   //  40
    48,  50,  50,  51,  52,  53,  54,  55,  56,  57,   //  50
    58,  59,  61,  61,  65,  80,  81,  82,  83,  84,   //  60
    86,  87,  87,  72,  72,  74,  74,  75,  77,  77,   //  70
    80,  88,  89,  90,  91,  92,  93,  86,  88,  95,   //  80
    96,  97,  99,  99,  93,  95,  101, 102, 103, 104,  //  90
    99,  105, 106, 107, 103, 105, 108, 109, 110, 111,  // 100
    110, 112, 112,                                     // 110
};

const uint8_t qm_switch[qm_state_count] = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //   0
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  //  10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  20
    0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  //  30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  50
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  //  60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  70
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0,  //  80
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  //  90
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // 100
    1, 0, 1,                       // 110
};

namespace {

// Past the sink's end a byte is dropped and only the overflow flag records it, so coding goes on
// and the caller checks the flag afterwards.
inline void put(qm_sink& s, uint32_t byte) {
  if (s.next < s.end) {
    *s.next++ = static_cast<uint8_t>(byte);
  } else {
    s.overflow = true;
  }
}

// Writes a byte that is not a held-back 0xFF: BUFFER, or BUFFER + 1 after a
// carry. The very first such byte is the placeholder and is suppressed.
inline void put_buffer(qm_encoder& e, uint32_t byte) {
  // BUFFER starts at 0 before any real byte exists, so the first byte due out is that start value
  // and is skipped.
  if (e.placeholder) {
    e.placeholder = false;
    return;
  }
  byte &= 0xff;
  put(*e.sink, byte);
  // Each 0xFF written is followed by a 0x00 stuffing byte.
  if (byte == 0xff) put(*e.sink, 0x00);
}

}  // namespace

namespace qm_detail {

uint32_t byte_out(qm_encoder& e, uint32_t C) {
  // Example: C = 0x8123456 gives t = 0x102. Bit 8 is a carry, so BUFFER + 1 goes out, any held
  // 0xFF bytes become 0x00, and 0x02 becomes the new BUFFER.
  const uint32_t t = C >> 19;
  if (t > 0xff) {
    put_buffer(e, e.BUFFER + 1);
    // The carry turns every held-back 0xFF into 0x00, which needs no stuffing byte.
    for (; e.SC; --e.SC) put(*e.sink, 0x00);
    e.BUFFER = t & 0xff;
  } else if (t == 0xff) {
    ++e.SC;  // held back: a later carry would turn it into 0x00
  } else {
    put_buffer(e, e.BUFFER);
    // No carry can reach them any more, so each held-back 0xFF is written as is, with its 0x00.
    for (; e.SC; --e.SC) {
      put(*e.sink, 0xff);
      put(*e.sink, 0x00);
    }
    e.BUFFER = t;
  }
  return C & 0x7ffff;
}

}  // namespace qm_detail

void qm_start(qm_encoder& e, qm_sink* sink) {
  e.A = 0x10000;
  e.C = 0;
  // With CT at 11 the first byte leaves C after eleven shifts instead of eight.
  e.CT = 11;
  e.BUFFER = 0;
  e.SC = 0;
  e.placeholder = true;
  e.sink = sink;
  std::memset(e.ST, 0, sizeof e.ST);
  std::memset(e.MPS, 0, sizeof e.MPS);
  // Every context is in state 0 with MPS 0, so each cached value is qm_lsz[0] shifted, with its
  // low MPS bit clear.
  for (uint16_t& c : e.lsz_mps) c = static_cast<uint16_t>(qm_lsz[0] << 1);
}

void qm_encode_run(qm_encoder& e, unsigned cx, unsigned pixel, uint32_t n) {
  while (n > 0) {
    // An LPS takes the full single-pixel path; if it switches the MPS, the remaining pixels may
    // then count as MPS codings.
    if (pixel != e.MPS[cx]) {
      qm_encode(e, cx, pixel);  // an LPS
      --n;
      continue;
    }
    const unsigned s = e.ST[cx];
    const uint32_t lsz = qm_lsz[s];
    // MPS codings after which A first falls below 0x8000.
    const uint32_t k = (e.A - 0x8000) / lsz + 1;
    // The rest of the run never takes A below 0x8000, so no state changes and no renormalisation
    // happen.
    if (n < k) {
      e.A -= n * lsz;
      return;
    }
    // The first k - 1 codings are plain subtractions; the k-th renormalises, with the same
    // conditional exchange and state step as the MPS path of encode.
    e.A -= k * lsz;
    if (e.A < lsz) {
      e.C += e.A;
      e.A = lsz;
    }
    e.ST[cx] = qm_nmps[s];
    // lsz_mps must follow every ST change, since the fast path of encode reads only it.
    e.lsz_mps[cx] = static_cast<uint16_t>(qm_lsz[e.ST[cx]] << 1 | e.MPS[cx]);
    qm_detail::renormalise(e, e.A, e.C, e.CT);
    n -= k;
  }
}

void qm_finish(qm_encoder& e) {
  // The value in the final interval with the most trailing zero bits.
  const uint32_t t = (e.A - 1 + e.C) & 0xffff0000u;
  // When rounding down fell below C, the halfway value t + 0x8000 is taken instead.
  e.C = t < e.C ? t + 0x8000 : t;
  // Moves the pending bits to where byte_out expects them: a byte in bits 19 to 26 and a carry in
  // bit 27.
  e.C <<= e.CT;
  // Bit 27 set is a carry into BUFFER, resolved as in byte_out.
  if (e.C > 0x7ffffff) {
    put_buffer(e, e.BUFFER + 1);
    for (; e.SC; --e.SC) put(*e.sink, 0x00);
  } else {
    put_buffer(e, e.BUFFER);
    for (; e.SC; --e.SC) {
      put(*e.sink, 0xff);
      put(*e.sink, 0x00);
    }
  }
  // These are the two bytes after BUFFER; trailing zero bytes are left out.
  const uint32_t b1 = (e.C >> 19) & 0xff;
  const uint32_t b2 = (e.C >> 11) & 0xff;
  if (b1 != 0) {
    put(*e.sink, b1);
    if (b1 == 0xff) put(*e.sink, 0x00);
    if (b2 != 0) put(*e.sink, b2);
  } else if (b2 != 0) {
    put(*e.sink, 0x00);
    put(*e.sink, b2);
  }
}

}  // namespace tessaband
