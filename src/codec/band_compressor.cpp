#include "codec/band_compressor.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/qm_coder.h"

namespace tessaband {
namespace {

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using word_buffer = std::unique_ptr<uint32_t[], free_deleter>;

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}

// Appends what the coder staged to `out`. False when it does not fit in the
// room left; `out` is then filled up to capacity with the leading part.
bool drain(qm_sink& staging, uint8_t* out, uint32_t capacity, uint32_t& used) {
  const size_t n = staging.size();
  const uint32_t room = capacity - used;
  if (staging.overflow || n > room) {
    std::memcpy(out + used, staging.begin, room < n ? room : n);
    used = capacity;
    return false;
  }
  std::memcpy(out + used, staging.begin, n);
  used += static_cast<uint32_t>(n);
  staging.clear();
  return true;
}

// Codes one line, pixel by pixel, except for white and black runs when
// `runs` is set. Rows: l2 = line y - 2, l1 = line y - 1, l0 = line y, each
// `wpl` words; pixel x is bit 31 - (x mod 32) of word x / 32.
//
// The context number of pixel x (T.82 three-line template, AT pixel at its
// default place):
//
//   line y-2:        [9] [8] [7]             x-1  x   x+1
//   line y-1:    [6] [5] [4] [3] [2]     x-2 x-1  x   x+1 x+2
//   line y:      [1] [0]  ?              x-2 x-1  x
//
// It is carried along the line: shift left, mask 0x37a, add the three pixels
// that enter the template: (y-2, x+1), (y-1, x+2) and (y, x-1).
// A white or black run starting at word w of line y (context cx at its
// first pixel): the word and the words above it are all of the run's
// colour. Returns false when no run starts here; otherwise codes the run
// (all but the last two pixels of its last word, which the caller codes
// with their own contexts) and sets `last` to its last word.
inline bool code_run(qm_encoder& e, uint32_t& A, uint32_t& C, uint32_t& CT, unsigned cx, const uint32_t* l2,
                     const uint32_t* l1, const uint32_t* l0, uint32_t w, uint32_t wpl, uint32_t& last) {
  const bool white = cx == 0 && (l0[w] | l1[w] | l2[w]) == 0;
  const bool black = cx == 1023 && (l0[w] & l1[w] & l2[w]) == 0xffffffffu;
  if (!white && !black) return false;
  const uint32_t colour = white ? 0 : 0xffffffffu;
  uint32_t length = 30;
  last = w;
  while (last + 1 < wpl && l0[last + 1] == colour && l1[last + 1] == colour && l2[last + 1] == colour) {
    ++last;
    length += 32;
  }
  e.A = A;
  e.C = C;
  e.CT = CT;
  qm_encode_run(e, cx, white ? 0 : 1, length);
  A = e.A;
  C = e.C;
  CT = e.CT;
  return true;
}

// The context number of the next pixel from the previous one: shift, mask
// 0x37a, and add the three pixels entering the template, which stand in
// the top bits of the windows of lines y-2 (x+1), y-1 (x+2) and y (x-1).
inline unsigned next_context(unsigned cx, uint64_t r2, uint64_t r1, uint64_t r0) {
  return ((cx << 1) & 0x37a) | static_cast<unsigned>(r2 >> 63) << 7 | static_cast<unsigned>(r1 >> 63) << 2 |
         static_cast<unsigned>(r0 >> 63);
}

template <bool runs>
void code_line(qm_encoder& e, const uint32_t* l2, const uint32_t* l1, const uint32_t* l0,
               uint32_t wpl) {
  // The coder's registers live in machine registers for the line.
  uint32_t A = e.A, C = e.C, CT = e.CT;
  // 64-bit windows: the current word in the high half, the next word in the
  // low half; for line y the previous word sits above the current one.
  unsigned cx = 0;
  uint32_t prev0 = 0;
  for (uint32_t w = 0; w < wpl;) {
    const uint32_t c2 = l2[w], c1 = l1[w], c0 = l0[w];
    const uint32_t n2 = w + 1 < wpl ? l2[w + 1] : 0;
    const uint32_t n1 = w + 1 < wpl ? l1[w + 1] : 0;
    // Window of line y-2 starting at pixel x+1, of line y-1 at x+2, of line y at x-1.
    uint64_t r2 = ((uint64_t{c2} << 32) | n2) << 1;
    uint64_t r1 = ((uint64_t{c1} << 32) | n1) << 2;
    uint64_t r0 = (uint64_t{prev0} << 32 | c0) << 31;
    int i = 0;
    if (w == 0) {
      // Context of pixel 0: (y-2,0)*256 + (y-2,1)*128 + (y-1,0)*16 + (y-1,1)*8 + (y-1,2)*4.
      cx = ((c2 >> 31) & 1) << 8 | ((c2 >> 30) & 1) << 7 | ((c1 >> 31) & 1) << 4 |
           ((c1 >> 30) & 1) << 3 | ((c1 >> 29) & 1) << 2;
    } else {
      cx = next_context(cx, r2, r1, r0);
    }
    uint32_t last = 0;
    if (runs && code_run(e, A, C, CT, cx, l2, l1, l0, w, wpl, last)) {
      const bool white = cx == 0;
      // The last two pixels of the run's last word reach into the next
      // word: code them one by one with their own contexts.
      if (last != w) {
        w = last;
        prev0 = white ? 0 : 0xffffffffu;  // the word before `last` is of the run's colour
      }
      const uint32_t d2 = l2[w], d1 = l1[w], d0 = l0[w];
      const uint32_t m2 = w + 1 < wpl ? l2[w + 1] : 0;
      const uint32_t m1 = w + 1 < wpl ? l1[w + 1] : 0;
      r2 = ((uint64_t{d2} << 32) | m2) << 1;
      r1 = ((uint64_t{d1} << 32) | m1) << 2;
      r0 = (uint64_t{prev0} << 32 | d0) << 31;
      // Pixel 29 had the run's context; move the windows to pixel 30.
      r2 <<= 30;
      r1 <<= 30;
      r0 <<= 30;
      cx = white ? 0 : 1023;
      for (i = 30; i < 32; ++i) {
        cx = next_context(cx, r2, r1, r0);
        qm_detail::encode(e, A, C, CT, cx, static_cast<unsigned>(r0 >> 62) & 1);
        r2 <<= 1;
        r1 <<= 1;
        r0 <<= 1;
      }
      prev0 = l0[w];
      ++w;
      continue;
    }
    // Pixel 0 of the word.
    qm_detail::encode(e, A, C, CT, cx, static_cast<unsigned>(r0 >> 62) & 1);
    r2 <<= 1;
    r1 <<= 1;
    r0 <<= 1;
    for (i = 1; i < 32; ++i) {
      cx = next_context(cx, r2, r1, r0);
      qm_detail::encode(e, A, C, CT, cx, static_cast<unsigned>(r0 >> 62) & 1);
      r2 <<= 1;
      r1 <<= 1;
      r0 <<= 1;
    }
    prev0 = c0;
    ++w;
  }
  e.A = A;
  e.C = C;
  e.CT = CT;
}


// The vector path (AVX2): every line is first spread to one byte per pixel
// (0x00 or 0xFF), and the context numbers of a whole line are formed 32 at a
// time from those bytes; the coding loop then only looks them up. The
// numbers are the same as those carried along the line one pixel at a time.
//
// Expanded lines hold pixel x at byte pad + x, with pad zero bytes (white)
// before pixel 0 and after the line's last pixel.
constexpr uint32_t pad = 32;

struct vector_scratch {
  word_buffer memory;
  uint8_t* expanded[3] = {};  // lines y - 2, y - 1, y (rotating)
  bool zero[3] = {true, true, true};  // the expanded line is all white
  uint16_t* context = nullptr;
};

bool make_scratch(vector_scratch& v, uint32_t width) {
  const size_t line = pad + width + 2 * pad;
  const size_t bytes = 3 * line + 2 * static_cast<size_t>(width) + 64;
  v.memory.reset(static_cast<uint32_t*>(std::calloc((bytes + 3) / 4, 4)));
  if (!v.memory) return false;
  uint8_t* base = reinterpret_cast<uint8_t*>(v.memory.get());
  for (int i = 0; i < 3; ++i) v.expanded[i] = base + i * line;
  v.context = reinterpret_cast<uint16_t*>(base + ((3 * line + 31) & ~size_t{31}));
  return true;
}

__attribute__((target("avx2"))) void expand_line(const uint8_t* row, uint32_t row_bytes, uint8_t* out) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_setr_epi8(
      static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,
      static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
  for (uint32_t j = 0; j < row_bytes; j += 4) {
    int32_t v;
    std::memcpy(&v, row + j, 4);
    const __m256i b = _mm256_shuffle_epi8(_mm256_set1_epi32(v), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * j),
                        _mm256_cmpeq_epi8(_mm256_and_si256(b, bit), bit));
  }
}

// 32 expanded pixels from pixel x on, each masked to one context bit.
__attribute__((target("avx2"), always_inline)) inline __m256i at(const uint8_t* line, int64_t x, int mask) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x)),
                          _mm256_set1_epi8(static_cast<char>(mask)));
}

__attribute__((target("avx2"))) void line_contexts(const uint8_t* e2, const uint8_t* e1, const uint8_t* e0,
                                                   uint32_t width, uint16_t* context) {
  for (int64_t x = 0; x < width; x += 32) {
    // Bits 0 to 7 of the 32 context numbers, then bits 8 and 9.
    __m256i low = _mm256_or_si256(at(e2, x + 1, 0x80), at(e1, x - 2, 0x40));
    low = _mm256_or_si256(low, _mm256_or_si256(at(e1, x - 1, 0x20), at(e1, x, 0x10)));
    low = _mm256_or_si256(low, _mm256_or_si256(at(e1, x + 1, 0x08), at(e1, x + 2, 0x04)));
    low = _mm256_or_si256(low, _mm256_or_si256(at(e0, x - 2, 0x02), at(e0, x - 1, 0x01)));
    // Bit 15 carries the pixel itself.
    const __m256i high = _mm256_or_si256(_mm256_or_si256(at(e2, x - 1, 0x02), at(e2, x, 0x01)), at(e0, x, 0x80));
    const __m256i a = _mm256_unpacklo_epi8(low, high);  // pixels 0-7, 16-23
    const __m256i b = _mm256_unpackhi_epi8(low, high);  // pixels 8-15, 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(context + x), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(context + x + 16), _mm256_permute2x128_si256(a, b, 0x31));
  }
}

// Bit i set where the value of pixel i is 0: white, with a white template.
__attribute__((target("avx2"))) inline uint32_t white_pixels(const uint16_t* v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), zero);
  const __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16)), zero);
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xd8)));
}

// n codings of one pixel value under one context. When they are MPS
// codings that leave A at 0x8000 or more, A drops by n * LSZ at once;
// otherwise the run coder takes them.
inline void code_short_run(qm_encoder& e, uint32_t& A, uint32_t& C, uint32_t& CT, unsigned cx, unsigned pixel,
                           uint32_t n) {
  const unsigned cached = e.lsz_mps[cx];
  const uint32_t total = n * (cached >> 1);
  if ((cached & 1) == pixel && total <= A - 0x8000) {
    A -= total;
    return;
  }
  e.A = A;
  e.C = C;
  e.CT = CT;
  qm_encode_run(e, cx, pixel, n);
  A = e.A;
  C = e.C;
  CT = e.CT;
}

// Codes one line from its context numbers (the pixel in bit 15), with the
// white and black runs of the scalar path.
__attribute__((target("avx2"))) void code_line_vector(qm_encoder& e, const uint32_t* l2, const uint32_t* l1,
                                                      const uint32_t* l0, uint32_t wpl, const uint16_t* value) {
  uint32_t A = e.A, C = e.C, CT = e.CT;
  for (uint32_t w = 0; w < wpl;) {
    const uint32_t x0 = 32 * w;
    const unsigned cx = value[x0] & 0x3ff;
    uint32_t last = 0;
    if (code_run(e, A, C, CT, cx, l2, l1, l0, w, wpl, last)) {
      const uint32_t x = 32 * last + 30;
      qm_detail::encode(e, A, C, CT, value[x] & 0x3ff, value[x] >> 15);
      qm_detail::encode(e, A, C, CT, value[x + 1] & 0x3ff, value[x + 1] >> 15);
      w = last + 1;
      continue;
    }
    const uint16_t* v = value + x0;
    // Pixels whose whole template is white (value 0: context 0, pixel 0)
    // come in stretches beside the ink of text; a stretch is one run.
    uint32_t white = white_pixels(v);
    if (__builtin_popcount(white) < 8) {
      for (int i = 0; i < 32; ++i) qm_detail::encode(e, A, C, CT, v[i] & 0x3ff, v[i] >> 15);
    } else {
      int i = 0;
      while (i < 32) {
        const uint32_t rest = white >> i;  // bit 0: pixel i
        const int same = (rest & 1) ? (~rest == 0 ? 32 - i : __builtin_ctz(~rest))
                                    : (rest == 0 ? 32 - i : __builtin_ctz(rest));
        if ((rest & 1) && same >= 2) {
          code_short_run(e, A, C, CT, 0, 0, static_cast<uint32_t>(same));
        } else {
          for (int k = i; k < i + same; ++k) qm_detail::encode(e, A, C, CT, v[k] & 0x3ff, v[k] >> 15);
        }
        i += same;
      }
    }
    ++w;
  }
  e.A = A;
  e.C = C;
  e.CT = CT;
}

bool all_zero(const uint32_t* row, uint64_t words) {
  uint32_t any = 0;
  for (uint64_t w = 0; w < words; ++w) any |= row[w];
  return any == 0;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

enum class path { pixelwise, scalar, vector };

template <path how>
unsigned compress(const band_compress_args* args, uint32_t* compressed_length) {
  if (compressed_length == nullptr || args == nullptr || args->words_per_line == 0 ||
      args->line_count == 0 || args->band == nullptr || args->out == nullptr) {
    return band_compress_bad_argument;
  }
  const uint64_t wpl = args->words_per_line;
  const uint64_t lines = args->line_count;
  const uint64_t capacity64 = 4 * wpl * lines;
  if (capacity64 > UINT32_MAX) return band_compress_bad_argument;
  const uint32_t capacity = static_cast<uint32_t>(capacity64);

  // Work buffer: two white rows, the band as big-endian words, then the
  // staging area that receives one line's coded bytes at a time.
  const uint64_t words = wpl * (3 * lines + 6);
  // Only the two white rows need zeros: the band rows are copied in and the
  // staging area is written before it is read.
  word_buffer work(static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t))));
  if (!work) return band_compress_bad_argument;
  uint32_t* rows = work.get();
  std::memset(rows, 0, 2 * wpl * sizeof(uint32_t));
  const uint8_t* src = args->band;
  for (uint64_t y = 0; y < lines; ++y) {
    uint32_t* row = rows + (y + 2) * wpl;
    for (uint64_t w = 0; w < wpl; ++w, src += 4) row[w] = load_be32(src);
  }
  uint8_t* staging_begin = reinterpret_cast<uint8_t*>(rows + (lines + 2) * wpl);
  uint8_t* staging_end = reinterpret_cast<uint8_t*>(rows + words);

  qm_sink staging;
  staging.reset(staging_begin, staging_end);
  qm_encoder coder;
  qm_start(coder, &staging);
  uint32_t used = 0;
  const uint32_t width = static_cast<uint32_t>(32 * wpl);
  vector_scratch scratch;
  if (how == path::vector && !make_scratch(scratch, width)) return band_compress_bad_argument;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint32_t* l0 = rows + (y + 2) * wpl;
    if constexpr (how == path::vector) {
      // Lines y - 2 and y - 1 were expanded for the lines before (white above line 0).
      const int slot = static_cast<int>(y % 3);
      uint8_t* e0 = scratch.expanded[slot] + pad;
      const uint8_t* e1 = scratch.expanded[(y + 2) % 3] + pad;
      const uint8_t* e2 = scratch.expanded[(y + 1) % 3] + pad;
      const bool white = all_zero(l0, wpl);
      if (white) {
        if (!scratch.zero[slot]) std::memset(e0, 0, width);
      } else {
        expand_line(args->band + y * 4 * wpl, static_cast<uint32_t>(4 * wpl), e0);
      }
      scratch.zero[slot] = white;
      if (white && scratch.zero[(y + 1) % 3] && scratch.zero[(y + 2) % 3]) {
        // Three white lines: every pixel has context 0, one white run
        // (the same as a run of all but two pixels and those two alone).
        qm_encode_run(coder, 0, 0, width);
      } else {
        line_contexts(e2, e1, e0, width, scratch.context);
        code_line_vector(coder, l0 - 2 * wpl, l0 - wpl, l0, static_cast<uint32_t>(wpl), scratch.context);
      }
    } else {
      code_line<how == path::scalar>(coder, l0 - 2 * wpl, l0 - wpl, l0, static_cast<uint32_t>(wpl));
    }
    if (!drain(staging, args->out, capacity, used)) return band_compress_too_long;
  }
  qm_finish(coder);
  uint8_t* p = staging.next;
  if (staging.end - p >= 2) {
    p[0] = 0xff;
    p[1] = 0x02;
    staging.next += 2;
  } else {
    staging.overflow = true;
  }
  if (!drain(staging, args->out, capacity, used)) return band_compress_too_long;
  *compressed_length = used;
  return band_compress_ok;
}

}  // namespace

unsigned compress_band(const band_compress_args* args, uint32_t* compressed_length) {
  return have_avx2() ? compress<path::vector>(args, compressed_length)
                     : compress<path::scalar>(args, compressed_length);
}

unsigned compress_band_scalar(const band_compress_args* args, uint32_t* compressed_length) {
  return compress<path::scalar>(args, compressed_length);
}

unsigned compress_band_pixelwise(const band_compress_args* args, uint32_t* compressed_length) {
  return compress<path::pixelwise>(args, compressed_length);
}

}  // namespace tessaband
