// Sheet sequencing: the last-page flags, the E record and the dropping of
// the filler page after a two-sided set of an odd number of sides.
#pragma once

#include <cstdint>

#include "filter/settings.h"
#include "stream/writer.h"

namespace tessaband {

// The job record: counters and settings that live for the whole job.
struct job_state {
  int32_t page_count = 0;
  bool end_of_stream = false;
  bool skip_page = false;
  int32_t duplex_mode = 0;
  job_settings settings;
  int32_t sides_per_set = 0;  // 0: the job has no sets
};

// The page just counted in page_count closes a set.
bool page_closes_set(const job_state& job);

// The F record's flag for the page that ends now.
uint32_t last_page_flag(const job_state& job);

// Runs after every page's end, dropped pages included: may write the E
// record, and sets or clears skip_page for the next page.
void sequence_pages(job_state& job, stream_writer& out);

}  // namespace tessaband
