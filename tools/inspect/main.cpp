// tessaband-inspect: reads a printer command stream, validates it, lists its
// records and renders its pages.
//
//   tessaband-inspect [--json] [--lenient] [--render DIR [--pbm]] [FILE]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render.h"
#include "stream_parser.h"

using namespace tessaband::inspect;

namespace {

// Help goes to standard output with exit 0; usage errors print the same text to standard error.
void usage(FILE* f) {
  std::fputs(
      "Usage: tessaband-inspect [OPTIONS] [FILE]\n"
      "Reads a tessaband printer command stream (standard input without FILE),\n"
      "checks it, and prints one line per record and a summary.\n"
      "\n"
      "  --json          print JSON lines instead of text\n"
      "  --lenient       list every violation and go on where possible\n"
      "  -o, --render DIR  decode every page into DIR/page-N.png\n"
      "  --pbm           with --render, write PBM files instead of PNG\n"
      "  -q, --quiet     print only the summary and violations\n"
      "  -h, --help      show this help\n"
      "\n"
      "Exit status: 0 valid stream, 1 invalid stream or undecodable page, 2 usage or I/O error.\n",
      f);
}

// A null path reads standard input, which is left open. Chunks are appended until fread returns 0,
// and ferror then tells a read error from end of input. A failed fopen is reported with errno's
// text.
bool read_all(const char* path, std::vector<uint8_t>& data, std::string& error) {
  FILE* f = path ? std::fopen(path, "rb") : stdin;
  if (f == nullptr) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  const bool bad = std::ferror(f);
  if (path) std::fclose(f);
  if (bad) {
    error = std::string("cannot read ") + (path ? path : "standard input");
    return false;
  }
  return true;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Uses the same byte ranges as json_string, shown as \xNN for text output.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Only duplex codes 0 to 2 have names.
const char* duplex_words(uint16_t d) {
  switch (d) {
    case 0: return "one-sided";
    case 1: return "two-sided long edge";
    case 2: return "two-sided short edge";
    default: return "unknown";
  }
}

// Only these four landscape/rotation pairs have names; any other pair prints as unknown.
const char* orientation_words(uint16_t landscape, uint16_t rotation) {
  if (landscape == 1 && rotation == 3) return "landscape";
  if (landscape == 1 && rotation == 1) return "reverse landscape";
  if (landscape == 0 && rotation == 2) return "reverse portrait";
  if (landscape == 0 && rotation == 0) return "portrait";
  return "unknown";
}

// Codes 0 and 19 are named here. Any other code goes to media_name_for_code, whose null result
// prints as unknown.
std::string media_words(uint16_t code) {
  if (code == 0) return "none";
  if (code == 19) return "other";
  const char* name = media_name_for_code(code);
  return name ? name : "unknown";
}

// Holds a reference to the model, which must outlive it. quiet silences line, so records prints
// nothing, but summary writes directly and is never silenced.
struct printer {
  bool json;
  bool quiet;
  const stream_model& m;

  void line(const std::string& text, const std::string& json_fields) const {
    if (quiet) return;
    if (json) {
      std::printf("{%s}\n", json_fields.c_str());
    } else {
      std::printf("%s\n", text.c_str());
    }
  }

  // Pages and bands are indexed by offset so each record entry can be matched to what the parser
  // made of it; a P, B or R entry with no match prints nothing. page_number and page carry the
  // last matched P forward to the bands and F records after it. Pages are numbered from 1 in model
  // order.
  void records() const {
    std::map<size_t, std::pair<int, const page_info*>> pages;  // offset -> page number
    std::map<size_t, const band_info*> bands;
    std::map<size_t, int> page_of_f;
    int n = 0;
    for (const page_info& p : m.pages) {
      pages[p.offset] = {++n, &p};
      // Bands of all pages share one map, keyed by their offset in the stream.
      for (const band_info& b : p.bands) bands[b.offset] = &b;
    }
    char buf[512];
    // The magic gets a line only when the model recorded one, and it has no index.
    if (m.magic) line("@0 magic HXNV", "\"offset\":0,\"record\":\"magic\"");
    int page_number = 0;
    const page_info* page = nullptr;
    for (size_t i = 0; i < m.records.size(); ++i) {
      const record_entry& r = m.records[i];
      // Text lines start with #index @offset letter; JSON lines carry the same three values as
      // fields.
      std::string head = "#" + std::to_string(i) + " @" + std::to_string(r.offset) + " " + r.letter + " ";
      std::string j = "\"index\":" + std::to_string(i) + ",\"offset\":" + std::to_string(r.offset) +
                      ",\"record\":\"" + std::string(1, r.letter) + "\"";
      switch (r.letter) {
        // User, date and title go through printable or json_string because they may hold any
        // bytes.
        case 'J':
          line(head + "job: user \"" + printable(m.job.user) + "\", date " + printable(m.job.date),
               j + ",\"user\":" + json_string(m.job.user) + ",\"date\":" + json_string(m.job.date));
          break;
        case 'D':
          line(head + "title \"" + printable(m.job.title) + "\"", j + ",\"title\":" + json_string(m.job.title));
          break;
        case 'C':
          std::snprintf(buf, sizeof buf, "copies %u, %s", m.job.copies, m.job.collate ? "collated" : "not collated");
          line(head + buf, j + ",\"copies\":" + std::to_string(m.job.copies) + ",\"collate\":" + std::to_string(m.job.collate));
          break;
        case 'S':
          std::snprintf(buf, sizeof buf, "media position %u, %s, feeding %s, engine speed %s", m.job.media_position,
                        duplex_words(m.job.duplex), m.job.feeding ? "on" : "off", m.job.engine_speed ? "on" : "off");
          line(head + buf, j + ",\"media_position\":" + std::to_string(m.job.media_position) +
                               ",\"duplex\":" + std::to_string(m.job.duplex) + ",\"feeding\":" +
                               std::to_string(m.job.feeding) + ",\"engine_speed\":" + std::to_string(m.job.engine_speed));
          break;
        case 'G':
          line(head + "resolution " + std::to_string(m.job.resolution) + " dpi",
               j + ",\"resolution\":" + std::to_string(m.job.resolution));
          break;
        case 'P': {
          auto it = pages.find(r.offset);
          // A P record the parser kept no page for leaves page_number and page as they were.
          if (it == pages.end()) break;
          page_number = it->second.first;
          page = it->second.second;
          std::snprintf(buf, sizeof buf, "page %d: %s, %.1f x %.1f mm, media %s (%u), media type %u", page_number,
                        orientation_words(page->landscape, page->rotation), page->width_tenth_mm / 10.0,
                        page->length_tenth_mm / 10.0, media_words(page->media_code).c_str(), page->media_code,
                        page->media_type);
          line(head + buf, j + ",\"page\":" + std::to_string(page_number) + ",\"landscape\":" +
                               std::to_string(page->landscape) + ",\"rotation\":" + std::to_string(page->rotation) +
                               ",\"width_tenth_mm\":" + std::to_string(page->width_tenth_mm) +
                               ",\"length_tenth_mm\":" + std::to_string(page->length_tenth_mm) +
                               ",\"media_code\":" + std::to_string(page->media_code) + ",\"media\":" +
                               json_string(media_words(page->media_code)) + ",\"media_type\":" +
                               std::to_string(page->media_type));
          break;
        }
        case 'B':
        case 'R': {
          auto it = bands.find(r.offset);
          if (it == bands.end()) break;
          const band_info& b = *it->second;
          const int64_t first = static_cast<int64_t>(b.position) + 256 - b.lines;
          std::string fields = j + ",\"page\":" + std::to_string(page_number) + ",\"position\":" +
                               std::to_string(b.position) + ",\"first_line\":" + std::to_string(first) +
                               ",\"lines\":" + std::to_string(b.lines) + ",\"width\":" + std::to_string(b.width) +
                               ",\"raw_size\":" + std::to_string(b.raw_size);
          if (b.kind == 'B') {
            // A compressed length of 0 prints a ratio of 0 instead of dividing.
            std::snprintf(buf, sizeof buf,
                          "band at position %d (lines %" PRId64 "-%" PRId64 "), %u lines x %u px, compressed %u of %u bytes (%.1f:1)",
                          b.position, first, first + b.lines - 1, b.lines, b.width, b.compressed_length, b.raw_size,
                          b.compressed_length ? static_cast<double>(b.raw_size) / b.compressed_length : 0.0);
            fields += ",\"compressed_length\":" + std::to_string(b.compressed_length) + ",\"padded_length\":" +
                      std::to_string(b.padded_length);
          } else {
            std::snprintf(buf, sizeof buf, "band at position %d (lines %" PRId64 "-%" PRId64 "), %u lines x %u px, raw %u bytes",
                          b.position, first, first + b.lines - 1, b.lines, b.width, b.raw_size);
          }
          line(head + buf, fields);
          break;
        }
        // Before any matched P, page is null, so the last-page flag prints as 0, and page_number
        // is 0 as well.
        case 'F':
          line(head + "end of page " + std::to_string(page_number) + ", last page " +
                   std::to_string(page ? page->last_page_flag : 0),
               j + ",\"page\":" + std::to_string(page_number) + ",\"last_page\":" +
                   std::to_string(page ? page->last_page_flag : 0));
          break;
        case 'E':
          line(head + "end of document", j);
          break;
        case 'T':
          line(head + "end of job", j);
          break;
        default:
          // Unknown letters show only their word count.
          line(head + "unknown record, " + std::to_string(r.words) + " words", j);
      }
    }
  }

  // B bands count their compressed length as sent bytes and R bands their raw size. The ratio is
  // raw over sent across all bands, so 1000 raw bytes sent as 250 give 4.00. With nothing sent the
  // ratio is 0.
  void summary() const {
    uint64_t raw = 0, sent = 0;
    size_t nbands = 0, compressed = 0;
    for (const page_info& p : m.pages) {
      for (const band_info& b : p.bands) {
        ++nbands;
        raw += b.raw_size;
        sent += b.kind == 'B' ? b.compressed_length : b.raw_size;
        compressed += b.kind == 'B';
      }
    }
    const double ratio = sent ? static_cast<double>(raw) / static_cast<double>(sent) : 0.0;
    if (json) {
      std::printf("{\"summary\":true,\"pages\":%zu,\"bands\":%zu,\"compressed_bands\":%zu,\"raw_bands\":%zu,"
                  "\"bytes\":%zu,\"band_bytes_raw\":%" PRIu64 ",\"band_bytes_sent\":%" PRIu64 ",\"ratio\":%.2f}\n",
                  m.pages.size(), nbands, compressed, nbands - compressed, m.size, raw, sent, ratio);
    } else {
      std::printf("summary: %zu pages, %zu bands (%zu compressed, %zu raw), %zu bytes, band data %.1f:1\n",
                  m.pages.size(), nbands, compressed, nbands - compressed, m.size, ratio);
    }
  }
};

// A negative record index means the magic, and the letter is added only when printable. In JSON
// mode the violation is also printed as a JSON line on standard output; the message always goes to
// standard error.
void report(const violation& v, bool json) {
  std::string where = v.record_index < 0 ? std::string("magic")
                                          : "record " + std::to_string(v.record_index) +
                                                (v.letter >= 32 && v.letter < 127 ? std::string(" ") + v.letter : std::string());
  if (json) {
    std::printf("{\"violation\":true,\"offset\":%zu,\"index\":%d,\"what\":%s}\n", v.offset, v.record_index,
                json_string(v.what).c_str());
  }
  std::fprintf(stderr, "tessaband-inspect: invalid stream at offset %zu (%s): %s\n", v.offset, where.c_str(),
               v.what.c_str());
}

}  // namespace

// Options may come in any order around FILE. --render or -o with no following argument falls
// through to the unknown-option check and exits 2, as does a second FILE.
int main(int argc, char* argv[]) {
  bool json = false, lenient = false, pbm = false, quiet = false;
  const char* render_dir = nullptr;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--lenient") {
      lenient = true;
    } else if (a == "--pbm") {
      pbm = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if ((a == "--render" || a == "-o") && i + 1 < argc) {
      render_dir = argv[++i];
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      usage(stderr);
      return 2;
    } else if (path == nullptr) {
      // - keeps path null, so read_all uses standard input.
      path = a == "-" ? nullptr : argv[i];
      if (a == "-") continue;
    } else {
      usage(stderr);
      return 2;
    }
  }
  std::vector<uint8_t> data;
  std::string error;
  if (!read_all(path, data, error)) {
    std::fprintf(stderr, "tessaband-inspect: %s\n", error.c_str());
    return 2;
  }
  stream_model model;
  std::vector<violation> violations;
  // Output order is record lines, then violations, then the summary; lenient is passed on to the
  // parser.
  const bool valid = parse_stream(data.data(), data.size(), lenient, model, violations);
  printer p{json, quiet, model};
  p.records();
  for (const violation& v : violations) report(v, json);
  p.summary();
  // The exit status starts from validity. Render failures can raise it to 1, and write or
  // directory failures return 2 at once, skipping any remaining pages.
  int status = valid ? 0 : 1;
  if (render_dir != nullptr) {
    // An existing entry of that name is accepted, so an existing directory is reused.
    if (mkdir(render_dir, 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "tessaband-inspect: cannot create %s: %s\n", render_dir, std::strerror(errno));
      return 2;
    }
    int n = 0;
    for (const page_info& page : model.pages) {
      ++n;
      page_bitmap bitmap;
      // Without --lenient the first page that fails to render ends rendering; with it the
      // remaining pages are still tried.
      if (!render_page(data.data(), page, bitmap, error)) {
        std::fprintf(stderr, "tessaband-inspect: page %d: %s\n", n, error.c_str());
        status = 1;
        if (!lenient) break;
        continue;
      }
      // A zero-height page writes no file but still uses its number, so file names follow page
      // order in the stream.
      if (bitmap.height == 0) continue;
      // N counts pages from 1.
      const std::string file = std::string(render_dir) + "/page-" + std::to_string(n) + (pbm ? ".pbm" : ".png");
      if (!(pbm ? write_pbm(file, bitmap, error) : write_png(file, bitmap, error))) {
        std::fprintf(stderr, "tessaband-inspect: %s\n", error.c_str());
        return 2;
      }
      // Skipped in JSON mode so standard output holds only JSON lines.
      if (!quiet && !json) std::printf("wrote %s (%u x %u)\n", file.c_str(), bitmap.width, bitmap.height);
    }
  }
  return status;
}
