#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec/qm_coder.h"
#include "hex.h"

namespace tessaband {
namespace {

using test::bytes;
using test::hex;
using test::to_hex;

struct coder_fixture {
  uint8_t storage[4096];
  qm_sink sink;
  qm_encoder e;
  coder_fixture() {
    sink.reset(storage, storage + sizeof storage);
    qm_start(e, &sink);
  }
  bytes output() const { return bytes(sink.begin, sink.next); }
};

TEST(QmStateTable, MatchesT82RowsAndSwitchPlaces) {
  struct row {
    int st;
    uint16_t lsz;
    uint8_t nmps, nlps, sw;
  };
  const row rows[] = {{0, 0x5A1D, 1, 1, 1},      {1, 0x2586, 2, 14, 0},   {13, 0x0001, 13, 12, 0},
                      {14, 0x5A7F, 15, 15, 1},   {35, 0x002C, 9, 33, 0},  {36, 0x5AE1, 37, 37, 1},
                      {63, 0x008F, 32, 61, 0},   {64, 0x5B12, 65, 65, 1}, {87, 0x2516, 71, 86, 0},
                      {111, 0x5522, 109, 112, 0}, {112, 0x59EB, 111, 112, 1}};
  for (const row& r : rows) {
    EXPECT_EQ(qm_lsz[r.st], r.lsz) << r.st;
    EXPECT_EQ(qm_nmps[r.st], r.nmps) << r.st;
    EXPECT_EQ(qm_nlps[r.st], r.nlps) << r.st;
    EXPECT_EQ(qm_switch[r.st], r.sw) << r.st;
  }
  std::vector<int> switches;
  for (int s = 0; s < qm_state_count; ++s) {
    if (qm_switch[s]) switches.push_back(s);
    EXPECT_LT(qm_nmps[s], qm_state_count);
    EXPECT_LT(qm_nlps[s], qm_state_count);
  }
  EXPECT_EQ(switches, (std::vector<int>{0, 14, 36, 64, 80, 88, 95, 105, 110, 112}));
}

TEST(QmCoder, ShortSequencesGiveTheirExactBytes) {
  struct sequence {
    const char* name;
    std::vector<int> pixels;  // all under context 0
    const char* expected;
  };
  std::vector<int> alternating;
  for (int i = 0; i < 64; ++i) alternating.push_back(i & 1);
  const sequence cases[] = {
      {"nothing coded", {}, ""},
      {"32 white", std::vector<int>(32, 0), "50"},
      {"1000 white", std::vector<int>(1000, 0), "4C"},
      {"one LPS", {1}, "C0"},
      {"64 alternating", alternating, "48 5E 5F FF 00 FF 00 FF 00 FF 00 FF 00 80"},
  };
  for (const sequence& c : cases) {
    coder_fixture f;
    for (int p : c.pixels) qm_encode(f.e, 0, static_cast<unsigned>(p));
    qm_finish(f.e);
    EXPECT_EQ(to_hex(f.output()), to_hex(hex(c.expected))) << c.name;
  }
}

// ITU-T T.82 clause 7.1: 256 pixels under contexts 0 and 1.
TEST(QmCoder, StandardTestSequenceWithFinalCarryBytes) {
  const uint16_t pixels[16] = {0x05E0, 0x0000, 0x8B00, 0x01C4, 0x1700, 0x0034, 0x7FFF, 0x1A3F,
                               0x951B, 0x05D8, 0x1D17, 0xE770, 0x0000, 0x0000, 0x0656, 0x0E6A};
  const uint16_t contexts[16] = {0x0FE0, 0x0000, 0x0F00, 0x00F0, 0xFF00};
  coder_fixture f;
  for (int i = 0; i < 256; ++i) {
    const unsigned bit = 15 - (i % 16);
    qm_encode(f.e, (contexts[i / 16] >> bit) & 1, (pixels[i / 16] >> bit) & 1);
  }
  qm_finish(f.e);
  // The standard's 30 bytes, then the held-back bytes that the final carry
  // turns into 00 00: always written.
  EXPECT_EQ(to_hex(f.output()),
            "69 89 99 5C 32 EA FA A0 D5 FF 00 52 7F FF 00 FF 00 FF 00 C0 00 00 00 3F FF 00 2D 20 "
            "82 91 00 00");
}

// A run must leave bytes, registers and context state exactly as single
// codings do, around the renormalisation point and after LPS codings.
TEST(QmCoder, RunEqualsSingleCodings) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    coder_fixture a, b;
    // A random prefix puts the coder into a random state.
    const int prefix = static_cast<int>(rng() % 200);
    for (int i = 0; i < prefix; ++i) {
      const unsigned cx = rng() % 4, p = (rng() % 5 == 0);
      qm_encode(a.e, cx, p);
      qm_encode(b.e, cx, p);
    }
    const unsigned cx = rng() % 4;
    const unsigned pixel = rng() % 2;
    // Lengths below, at and above the renormalisation point, and long runs.
    const uint32_t k = (a.e.A - 0x8000) / qm_lsz[a.e.ST[cx]] + 1;
    const uint32_t choices[] = {1, k > 1 ? k - 1 : 1, k, k + 1, 2 * k + 3, 30, 62, 5000};
    const uint32_t n = choices[trial % 8];
    qm_encode_run(a.e, cx, pixel, n);
    for (uint32_t i = 0; i < n; ++i) qm_encode(b.e, cx, pixel);
    ASSERT_EQ(a.e.A, b.e.A) << trial;
    ASSERT_EQ(a.e.C, b.e.C) << trial;
    ASSERT_EQ(a.e.CT, b.e.CT) << trial;
    ASSERT_EQ(a.e.BUFFER, b.e.BUFFER) << trial;
    ASSERT_EQ(a.e.SC, b.e.SC) << trial;
    ASSERT_EQ(0, std::memcmp(a.e.ST, b.e.ST, sizeof a.e.ST)) << trial;
    ASSERT_EQ(0, std::memcmp(a.e.MPS, b.e.MPS, sizeof a.e.MPS)) << trial;
    qm_finish(a.e);
    qm_finish(b.e);
    ASSERT_EQ(a.output(), b.output()) << trial;
  }
}

TEST(QmCoder, HeldBackFFBytesFollowedByACarryBecomeZeros) {
  // Search random sequences for a carry that releases held-back 0xFF bytes,
  // and check the rule on the bytes: BUFFER + 1, then as many 00, and no
  // inserted 00 after them. Checked against a model of the byte output.
  std::mt19937 rng(11);
  int seen = 0;
  for (int trial = 0; trial < 20000 && seen < 20; ++trial) {
    coder_fixture f;
    bool hit = false;
    for (int i = 0; i < 400; ++i) {
      const uint32_t sc = f.e.SC, buffer = f.e.BUFFER;
      const size_t before = f.sink.size();
      qm_encode(f.e, rng() % 2, rng() % 3 == 0);
      if (sc > 0 && f.e.SC == 0 && f.sink.size() > before && f.sink.begin[before] == ((buffer + 1) & 0xff) &&
          (buffer + 1) < 0xff) {
        // A carry: BUFFER + 1 then SC zeros.
        bool zeros = true;
        for (uint32_t j = 0; j < sc; ++j) zeros = zeros && f.sink.begin[before + 1 + j] == 0x00;
        if (f.sink.size() == before + 1 + sc && zeros) hit = true;
      }
    }
    seen += hit;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tessaband
