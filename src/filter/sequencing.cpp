#include "filter/sequencing.h"

#include "stream/records.h"

namespace tessaband {

bool page_closes_set(const job_state& job) {
  return job.sides_per_set > 0 && job.page_count % job.sides_per_set == 0;
}

uint32_t last_page_flag(const job_state& job) {
  return page_closes_set(job) || job.end_of_stream ? 1 : 0;
}

void sequence_pages(job_state& job, stream_writer& out) {
  if (job.sides_per_set <= 0) {
    if (job.end_of_stream) write_end_record(out);
    return;
  }
  if (!page_closes_set(job)) return;
  if (job.skip_page) {
    if (job.end_of_stream) write_end_record(out);
    job.skip_page = false;
    return;
  }
  if (job.end_of_stream) {
    write_end_record(out);
  } else if (job.duplex_mode != 0 && job.page_count != 1 && job.sides_per_set % 2 == 1) {
    // The back of the set's last sheet stays blank: the next raster page is
    // its filler and is dropped.
    job.skip_page = true;
    --job.page_count;
  }
}

}  // namespace tessaband
