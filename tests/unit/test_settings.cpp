/*
 * Tests how CUPS option text becomes job_settings. parse runs the text through cupsParseOptions
 * and then read_job_settings, which also receives the raw text. The tests compare single fields
 * through member pointers. sides_per_set is tested on hand-filled settings.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "filter/settings.h"

namespace tessaband {
namespace {

job_settings parse(const std::string& text) {
  cups_option_t* options = nullptr;
  const int n = cupsParseOptions(text.c_str(), 0, &options);
  job_settings s = read_job_settings(n, options, text.c_str());
  // The media name points into the option list: copy before freeing.
  static std::string media;
  // The static string is overwritten by each call, so a returned media_name stays valid only until
  // the next parse; "(none)" stands for a null name.
  media = s.media_name ? s.media_name : "(none)";
  cupsFreeOptions(n, options);
  s.media_name = media.c_str();
  return s;
}

// Collate and layout default to 1 and resolution to 600 when no option names them.
TEST(JobSettings, NoOptionsGiveTheDefaults) {
  const job_settings s = parse("");
  EXPECT_EQ(s.brightness, 0);
  EXPECT_EQ(s.contrast, 0);
  EXPECT_FALSE(s.total_pages_given);
  EXPECT_EQ(s.total_pages, 1);
  EXPECT_EQ(s.collate, 1);
  EXPECT_EQ(s.layout_pages, 1);
  EXPECT_FALSE(s.duplex_given);
  EXPECT_EQ(s.feeding, 0);
  EXPECT_EQ(s.engine_speed, 0);
  EXPECT_EQ(s.resolution, 600);
  EXPECT_STREQ(s.media_name, "(none)");
  EXPECT_EQ(s.orientation, 0);
}

TEST(JobSettings, OptionTextsBecomeTheirValues) {
  struct example {
    std::string options;
    int32_t job_settings::*field;
    int32_t expected;
  };
  const std::string tp = "com.apple.print.PrintSettings.PMTotalBeginPages..n.";
  const std::string cols = "com.apple.print.PrintSettings.PMLayoutColumns..n.";
  const std::string rows = "com.apple.print.PrintSettings.PMLayoutRows..n.";
  const std::string dup = "com.apple.print.PrintSettings.PMDuplexing..n.";
  // Brightness is stored negated and read as a leading number: 15abc gives 15 and abc gives 0. It
  // is then cut to 32 bits, so 2^32 + 1 becomes 1 and is stored as -1. Contrast keeps its sign.
  // PMLayoutColumns and PMLayoutRows multiply. PMDuplexing 1 gives 0 and 3 gives 2.
  const example cases[] = {
      {"CaBrightness=20", &job_settings::brightness, -20},
      {"CaBrightness=-20", &job_settings::brightness, 20},
      {"CaBrightness=15abc", &job_settings::brightness, -15},
      {"CaBrightness=abc", &job_settings::brightness, 0},
      {"CaBrightness=", &job_settings::brightness, 0},
      {"cabrightness=7", &job_settings::brightness, -7},  // names are looked up without case
      {"CaBrightness=4294967297", &job_settings::brightness, -1},  // low 32 bits of 2^32 + 1
      {"CaContrast=-30", &job_settings::contrast, -30},
      {"CaContrast=' 12'", &job_settings::contrast, 12},
      {"CaContrast=99999999999999999999", &job_settings::contrast, -1},  // strtol saturates to LONG_MAX
      {tp + "=3", &job_settings::total_pages, 3},
      {"noColl media=A4", &job_settings::collate, 0},
      {"media=A4 noColl", &job_settings::collate, 1},
      {"noColl=true media=A4", &job_settings::collate, 1},
      {"xnoColl media=A4", &job_settings::collate, 0},
      {"nocoll media=A4", &job_settings::collate, 1},
      {cols + "=2", &job_settings::layout_pages, 2},
      {cols + "=2 " + rows + "=3", &job_settings::layout_pages, 6},
      {dup + "=1", &job_settings::duplex_option, 0},
      {dup + "=3", &job_settings::duplex_option, 2},
      {"Feeding=On", &job_settings::feeding, 1},
      {"Feeding=on", &job_settings::feeding, 0},
      {"Feeding=True", &job_settings::feeding, 0},
      {"EngineSpeed=On", &job_settings::engine_speed, 1},
      {"EngineSpeed", &job_settings::engine_speed, 0},  // a bare name means "true"
      {"Resolution=300dpi", &job_settings::resolution, 300},
      {"Resolution=300DPI", &job_settings::resolution, 600},
      {"Resolution=300", &job_settings::resolution, 600},
      {"orientation-requested=4", &job_settings::orientation, 4},
      {"orientation-requested=landscape", &job_settings::orientation, 0},
  };
  // In these cases noColl clears collate only when it starts the text with no value, even behind
  // another letter, and only in this exact case. Feeding and EngineSpeed need exactly On.
  // Resolution needs a lowercase dpi suffix, otherwise 600 stays. orientation-requested is read
  // only as a number.
  for (const example& e : cases) EXPECT_EQ(parse(e.options).*e.field, e.expected) << e.options;
}

TEST(JobSettings, MediaNamePrefersPageSize) {
  // PageSize wins over media, and the name is kept as written, case and tray suffix included.
  EXPECT_STREQ(parse("media=Letter PageSize=A4").media_name, "A4");
  EXPECT_STREQ(parse("media=Letter").media_name, "Letter");
  EXPECT_STREQ(parse("media=a4,tray1").media_name, "a4,tray1");
}

TEST(JobSettings, SidesPerSetIsTheCeilingOrNoSets) {
  struct example {
    int32_t total, layout;
    bool given;
    int32_t sides;
  };
  // The result is total divided by layout, rounded up (5 / 2 gives 3). It is 0 when the total was
  // not given or when either value is zero or negative.
  const example cases[] = {
      {3, 1, true, 3}, {5, 4, true, 2}, {4, 2, true, 2}, {1, 4, true, 1}, {5, 2, true, 3},
      {3, 1, false, 0},                      // no PMTotalBeginPages: no sets
      {0, 1, true, 0}, {-1, 4, true, 0},     // no pages: no sets rather than a division by zero
      {3, 0, true, 0}, {3, -2, true, 0},     // no layout
      {-8, 2, true, 0},                      // negative
      {INT32_MAX, 1, true, INT32_MAX},
  };
  for (const example& e : cases) {
    job_settings s;
    s.total_pages = e.total;
    s.layout_pages = e.layout;
    s.total_pages_given = e.given;
    EXPECT_EQ(sides_per_set(s), e.sides) << e.total << " / " << e.layout;
  }
}

}  // namespace
}  // namespace tessaband
