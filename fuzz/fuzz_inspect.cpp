// tessaband-inspect's parser and renderer on arbitrary streams: never a
// crash or a read past the input, in strict and in lenient mode.
#include <cstdint>
#include <string>
#include <vector>

#include "render.h"
#include "stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the input is caught.
  std::vector<uint8_t> stream(data, data + size);
  for (bool lenient : {false, true}) {
    tessaband::inspect::stream_model model;
    std::vector<tessaband::inspect::violation> violations;
    tessaband::inspect::parse_stream(stream.data(), stream.size(), lenient, model, violations);
    for (const auto& page : model.pages) {
      tessaband::inspect::page_bitmap bitmap;
      std::string error;
      tessaband::inspect::render_page(stream.data(), page, bitmap, error);
    }
  }
  return 0;
}
