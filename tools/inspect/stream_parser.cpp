/*
 * Walks a printer command stream record by record, checking framing, fixed fields and record
 * order, and fills a stream_model with the job fields, pages and bands. parse_stream builds a
 * parser whose run loop reads each 12-byte record head and hands the parameter block to record.
 * record checks the J D C S G job order and the page records, and passes B and R records on to
 * band. Every check reports through fail, which appends a violation and returns the lenient flag,
 * so the same code either stops at the first fault or keeps collecting them. Page state lives in
 * the model itself: the last page without an F record is the open one.
 */
#include "stream_parser.h"

#include <cstring>

namespace tessaband::inspect {

namespace {

// Little-endian reads; p must have 2 or 4 readable bytes.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Keeps only the low byte of each 16-bit unit, stopping at the first zero unit or after `units`
// units. For example, units 0x0041, 0x0042, 0 give a two-character string.
std::string text_units(const uint8_t* p, int units) {
  std::string s;
  for (int i = 0; i < units; ++i) {
    const uint16_t u = le16(p + 2 * i);
    if (u == 0) break;
    s.push_back(static_cast<char>(u & 0xff));
  }
  return s;
}

// Fixed parameter block sizes, in words; -1 for the band records.
int fixed_words(char letter) {
  // -2 marks an unknown letter, which record reports. Non-negative sizes must match the record's
  // word count exactly.
  switch (letter) {
    case 'J': return 13;
    case 'D': return 16;
    case 'C': return 1;
    case 'S': return 2;
    case 'G': return 3;
    case 'P': return 3;
    case 'F': return 1;
    case 'E': return 0;
    case 'T': return 0;
    case 'B':
    case 'R': return -1;
    default: return -2;
  }
}

// Holds references to the caller's model and violation list, which run fills. index_ is the index
// of the record being checked.
class parser {
 public:
  parser(const uint8_t* data, size_t size, bool lenient, stream_model& model,
         std::vector<violation>& violations)
      : d_(data), n_(size), lenient_(lenient), m_(model), v_(violations) {}

  bool run();

 private:
  // Records a violation; false when parsing must stop.
  bool fail(size_t offset, char letter, std::string what) {
    // The current index_ is stored with each violation so every entry names its record.
    v_.push_back({offset, index_, letter, std::move(what)});
    return lenient_;
  }
  bool record(char letter, size_t at, const uint8_t* p, uint32_t words);
  bool band(char letter, size_t at, const uint8_t* p, uint32_t words);
  // The last page when no F record has ended it, else null. P, F, E, T and the band records all
  // test it.
  page_info* open_page() { return !m_.pages.empty() && !m_.pages.back().ended ? &m_.pages.back() : nullptr; }

  const uint8_t* d_;
  size_t n_;
  bool lenient_;
  stream_model& m_;
  std::vector<violation>& v_;
  // Stays -1 while the magic is checked, so magic violations carry -1 as stream_parser.h
  // describes.
  int index_ = -1;
  // Order: 0 before J, then the next expected job record; 5 = pages.
  int job_step_ = 0;
};

bool parser::run() {
  // The model is reset so nothing carries over from an earlier parse.
  m_ = stream_model{};
  m_.size = n_;
  // With fewer than 4 bytes there is nothing to parse, so this stops even when lenient.
  if (n_ < 4) {
    fail(0, 0, n_ == 0 ? "empty stream: expected the magic \"HXNV\"" : "stream truncated inside the magic");
    return false;
  }
  if (std::memcmp(d_, "HXNV", 4) != 0) {
    if (!fail(0, 0, "expected the magic \"HXNV\"")) return false;
  } else {
    m_.magic = true;
  }
  // Records start after the 4-byte magic, even when a lenient parse found a wrong magic.
  size_t at = 4;
  index_ = 0;
  while (at < n_) {
    // A head is 12 bytes: ESC, '$', '0', the letter, a 32-bit little-endian word count and a
    // 4-byte marker.
    if (n_ - at < 12) {
      fail(at, 0, "stream truncated inside a record head (" + std::to_string(n_ - at) + " bytes left)");
      return false;
    }
    const uint8_t* h = d_ + at;
    const char letter = static_cast<char>(h[3]);
    // A bad head always stops parsing, because record lengths come only from heads.
    if (h[0] != 0x1b || h[1] != '$' || h[2] != '0') {
      fail(at, 0, "expected a record head ESC \"$0\"");
      return false;  // no way to find the next record
    }
    const uint32_t words = le32(h + 4);
    if (std::memcmp(h + 8, "@@@@", 4) != 0) {
      if (!fail(at, letter, "expected the marker \"@@@@\" at offset " + std::to_string(at + 8))) return false;
    }
    // Computed in 64 bits so a huge word count cannot wrap. For example, a record at offset 4 of a
    // 100-byte stream with 13 words needs 52 bytes, and 84 remain.
    const uint64_t block = 4ull * words;
    if (block > n_ - at - 12) {
      fail(at, letter, "stream truncated: the record's " + std::to_string(block) +
                           "-byte parameter block ends past the end of the stream at offset " +
                           std::to_string(n_));
      return false;
    }
    // Pushed before the record's checks, so records lists every framed record, including ones
    // whose fields fail.
    m_.records.push_back({letter, at, words});
    if (!record(letter, at, h + 12, words)) return false;
    // For example, a 13-word J record advances 12 + 52 = 64 bytes.
    at += 12 + block;
    ++index_;
  }
  // A stream without T fails and stops even in lenient mode.
  if (!m_.terminated) {
    fail(n_, 0, "stream truncated: it ends without the T record");
    return false;
  }
  return v_.empty();
}

bool parser::record(char letter, size_t at, const uint8_t* p, uint32_t words) {
  const int fixed = fixed_words(letter);
  // Unprintable letters are shown as '?'.
  if (fixed == -2) return fail(at, letter, std::string("unknown record letter '") + (letter >= 32 && letter < 127 ? letter : '?') + "'");
  // A wrong length returns before any field is read and before job_step_ advances, so a J of the
  // wrong length leaves the order still waiting for J.
  if (fixed >= 0 && words != static_cast<uint32_t>(fixed)) {
    return fail(at, letter, "expected a length of " + std::to_string(fixed) + " words, found " + std::to_string(words));
  }
  if (m_.terminated) {
    if (!fail(at, letter, "record after the T record")) return false;
  }
  // The job records come first, once, in the order J D C S G.
  static const char job_order[] = "JDCSG";
  // job_step_ counts the job records met in order. Until all five are seen, each record must be
  // the next expected letter; after that, any of them counts as a repeat.
  if (job_step_ < 5) {
    if (letter != job_order[job_step_]) {
      if (!fail(at, letter, std::string("expected the ") + job_order[job_step_] + " record")) return false;
    }
  } else if (std::strchr(job_order, letter) != nullptr) {
    if (!fail(at, letter, "job record repeated")) return false;
  }
  switch (letter) {
    case 'J':
      m_.has_job = true;
      // J layout within its 52 bytes: "0100" at 0, 16 text units from 4, 14 date bytes from 36,
      // and two zero bytes at 50.
      if (std::memcmp(p, "0100", 4) != 0 && !fail(at, letter, "expected \"0100\"")) return false;
      m_.job.user = text_units(p + 4, 16);
      m_.job.date.assign(reinterpret_cast<const char*>(p + 36), 14);
      if (p[50] != 0 || p[51] != 0) {
        if (!fail(at, letter, "expected two zero bytes after the date")) return false;
      }
      // Only the first non-digit is reported.
      for (char c : m_.job.date) {
        if (c < '0' || c > '9') {
          if (!fail(at, letter, "expected 14 date digits")) return false;
          break;
        }
      }
      break;
    case 'D':
      m_.job.title = text_units(p, 32);
      break;
    case 'C':
      m_.job.copies = le16(p);
      m_.job.collate = le16(p + 2);
      break;
    case 'S':
      m_.job.media_position = le16(p);
      m_.job.duplex = le16(p + 2);
      m_.job.feeding = le16(p + 4);
      m_.job.engine_speed = le16(p + 6);
      break;
    case 'G': {
      m_.job.resolution = le16(p);
      static const uint8_t tail[8] = {1, 0, 1, 0, 32, 0, 0, 1};
      // The resolution must appear again in the second 16-bit field, followed by the fixed
      // eight-byte tail.
      if (le16(p + 2) != m_.job.resolution || std::memcmp(p + 4, tail, 8) != 0) {
        if (!fail(at, letter, "expected the resolution twice, then 1, 1, 32, 256")) return false;
      }
      break;
    }
    case 'P': {
      // In lenient mode the new page is pushed anyway; the earlier page then stays unended, and
      // open_page returns the new one.
      if (open_page() != nullptr && !fail(at, letter, "page begun before the previous page's F record")) return false;
      if (m_.end_records > 0 && !fail(at, letter, "page after the E record")) return false;
      page_info page;
      page.offset = at;
      page.record_index = index_;
      page.landscape = le16(p);
      page.rotation = le16(p + 2);
      page.width_tenth_mm = le16(p + 4);
      page.length_tenth_mm = le16(p + 6);
      page.media_code = le16(p + 8);
      page.media_type = le16(p + 10);
      m_.pages.push_back(page);
      break;
    }
    case 'B':
    case 'R':
      // band returns directly, so the job-order step below is skipped; B and R are not job
      // letters.
      return band(letter, at, p, words);
    case 'F': {
      page_info* page = open_page();
      if (page == nullptr) return fail(at, letter, "F record outside a page");
      page->ended = true;
      page->last_page_flag = le32(p);
      // The flag is stored before its range check, so the model keeps the value as read.
      if (page->last_page_flag > 1 && !fail(at, letter, "expected a last-page flag of 0 or 1")) return false;
      break;
    }
    case 'E':
      if (open_page() != nullptr && !fail(at, letter, "E record inside a page")) return false;
      // Every E is counted, repeats included.
      if (++m_.end_records > 1 && !fail(at, letter, "E record repeated")) return false;
      break;
    case 'T':
      if (open_page() != nullptr && !fail(at, letter, "T record inside a page")) return false;
      m_.terminated = true;
      break;
  }
  // job_step_ advances only on the letter expected at this step, and only once the record's checks
  // have passed or been tolerated.
  if (job_step_ < 5 && letter == job_order[job_step_]) ++job_step_;
  return true;
}

bool parser::band(char letter, size_t at, const uint8_t* p, uint32_t words) {
  page_info* page = open_page();
  if (page == nullptr) return fail(at, letter, "band record outside a page");
  // Head fields before the band data: 13 words (52 bytes) for B, 10 words (40 bytes) for R.
  const uint32_t head_words = letter == 'B' ? 13 : 10;
  if (words < head_words) return fail(at, letter, "record too short for its band fields");
  band_info b;
  b.kind = letter;
  b.offset = at;
  b.record_index = index_;
  // words is at least head_words here, so the subtraction cannot wrap. For example, a 45-word B
  // record holds 4 × 32 = 128 data bytes.
  const uint32_t data_bytes = 4 * (words - head_words);
  // Absolute stream offset: record start, plus the 12-byte head, plus the head fields.
  b.data_offset = at + 12 + 4 * head_words;
  if (letter == 'B') {
    static const uint8_t fixed0[4] = {0, 0, 1, 0};
    static const uint8_t fixed20[4] = {0, 1, 0, 0};
    if ((std::memcmp(p, fixed0, 4) != 0 || std::memcmp(p + 20, fixed20, 4) != 0) &&
        !fail(at, letter, "expected the fixed fields 00 00 01 00 and 00 01 00 00")) {
      return false;
    }
    b.width = le32(p + 4);
    b.row_bytes = le32(p + 8);
    b.lines = le32(p + 12);
    b.height = le32(p + 16);
    b.compressed_length = le32(p + 28);
    b.padded_length = le32(p + 32);
    // Read as signed because a page's first band has a negative position: a 56-line first band
    // sits at -200.
    b.position = static_cast<int32_t>(le32(p + 40));
    // B records derive raw_size from their head fields; R records carry it explicitly.
    b.raw_size = b.lines * b.row_bytes;
    if ((le32(p + 24) != 0 || le32(p + 36) != 0 || le32(p + 44) != 0 || le32(p + 48) != 1) &&
        !fail(at, letter, "expected the constant fields 0, 0, 0, 1")) {
      return false;
    }
    // For example, a compressed length of 100 needs a padded length of 128 and a record of 13 + 32
    // = 45 words. A lenient fail here still returns from band, so the band is not added to the
    // page.
    if (b.padded_length % 32 != 0 || b.padded_length != ((b.compressed_length + 31) & ~31u) ||
        b.padded_length != data_bytes) {
      return fail(at, letter, "expected a padded length of the compressed length rounded up to 32, equal to the record's data (" +
                                  std::to_string(data_bytes) + " bytes)");
    }
    b.data_size = b.compressed_length;
    const uint8_t* data = p + 52;
    // The fill between the compressed length and the padded length must be zero. This stays inside
    // the record because padded_length equals data_bytes, and only the first non-zero byte is
    // reported.
    for (uint32_t i = b.compressed_length; i < b.padded_length; ++i) {
      if (data[i] != 0) {
        if (!fail(at, letter, "expected zero fill after the compressed data")) return false;
        break;
      }
    }
    // compressed_length < 2 is tested first, so the indexes below cannot reach before data.
    if (b.compressed_length < 2 || data[b.compressed_length - 2] != 0xff || data[b.compressed_length - 1] != 0x02) {
      if (!fail(at, letter, "expected the compressed data to end in FF 02")) return false;
    }
    // The product is taken in 64 bits so lines × row bytes cannot wrap.
    if (static_cast<uint64_t>(b.padded_length) > static_cast<uint64_t>(b.lines) * b.row_bytes &&
        !fail(at, letter, "compressed band larger than the raw band")) {
      return false;
    }
  } else {
    b.width = le32(p);
    b.row_bytes = le32(p + 4);
    b.lines = le32(p + 8);
    b.height = le32(p + 12);
    b.raw_size = le32(p + 16);
    b.position = static_cast<int32_t>(le32(p + 28));
    // R head order: width, row bytes, lines, height, raw size twice, 0, position, 0, 1.
    if ((le32(p + 20) != b.raw_size || le32(p + 24) != 0 || le32(p + 32) != 0 || le32(p + 36) != 1) &&
        !fail(at, letter, "expected the raw size twice, then 0, position, 0, 1")) {
      return false;
    }
    // A data size mismatch returns from band the same way, so in lenient mode the band is left
    // out.
    if (data_bytes != b.raw_size) {
      return fail(at, letter, "expected " + std::to_string(b.raw_size) + " bytes of band data, the record holds " +
                                  std::to_string(data_bytes));
    }
    b.data_size = b.raw_size;
  }
  // In strict mode the first failing shape check ends parsing. In lenient mode fail returns true,
  // so ok stays true, every check runs and the band is still added.
  bool ok = true;
  // For example, 608 row bytes pass (608 = 19 × 32) and require a width of 4864 pixels.
  if (b.row_bytes == 0 || b.row_bytes % 32 != 0) ok = fail(at, letter, "expected row bytes a multiple of 32");
  if (ok && b.width != 8ull * b.row_bytes) ok = fail(at, letter, "expected a band width of 8 x row bytes");
  // Bands are 256 lines tall and bottom-aligned, so they can hold 1 to 256 lines.
  if (ok && (b.lines == 0 || b.lines > 256)) ok = fail(at, letter, "expected 1 to 256 band lines");
  if (ok && b.height != 256) ok = fail(at, letter, "expected a band height of 256");
  if (ok && static_cast<uint64_t>(b.lines) * b.row_bytes != b.raw_size) {
    ok = fail(at, letter, "expected a raw size of lines x row bytes");
  }
  if (!ok) return false;
  // For example, a 56-line first band at -200 covers rows 0 to 55. A following 256-line band must
  // then sit at -200 + 256 = 56 and covers rows 56 to 311.
  if (!page->bands.empty()) {
    const band_info& prev = page->bands.back();
    if (prev.width != b.width && !fail(at, letter, "band width differs from the page's previous band")) return false;
    // A band of n lines at position p covers page lines p + 256 - n to
    // p + 255, so the next band follows at the previous position + n.
    if (static_cast<int64_t>(b.position) != static_cast<int64_t>(prev.position) + b.lines) {
      if (!fail(at, letter, "band position " + std::to_string(b.position) + " does not follow the previous band at " +
                                std::to_string(prev.position) + " (expected " +
                                std::to_string(static_cast<int64_t>(prev.position) + b.lines) + ")")) {
        return false;
      }
    }
  } else if (static_cast<int64_t>(b.position) + 256 - static_cast<int64_t>(b.lines) != 0) {
    if (!fail(at, letter, "the page's first band does not start at line 0 (position " + std::to_string(b.position) + ", " +
                              std::to_string(b.lines) + " lines)")) {
      return false;
    }
  }
  page->bands.push_back(b);
  return true;
}

}  // namespace

const char* media_name_for_code(uint16_t code) {
  switch (code) {
    case 1: return "EnvMonarch";
    case 2: return "Env10";
    case 3: return "EnvDL";
    case 4: return "EnvC5";
    case 5: return "Executive";
    case 6: return "Letter";
    case 7: return "Legal";
    case 8: return "A4";
    case 9: return "B5";
    case 10: return "A3";
    case 11: return "B4";
    case 12: return "Tabloid";
    case 13: return "A5";
    case 14: return "A6";
    case 15: return "B6";
    case 16: return "Env9";
    case 17: return "EnvPersonal";
    case 18: return "ISOB5";
    case 30: return "EnvC4";
    case 33: return "OficioII";
    case 40: return "P16K";
    case 42: return "OficioMX";
    case 50: return "Statement";
    case 51: return "Folio";
    default: return nullptr;
  }
}

bool parse_stream(const uint8_t* data, size_t size, bool lenient, stream_model& model,
                  std::vector<violation>& violations) {
  // True only when run finishes and no violation was recorded. A lenient parse that collected
  // violations still returns false, while the model keeps everything read.
  parser p(data, size, lenient, model, violations);
  return p.run() && violations.empty();
}

}  // namespace tessaband::inspect
