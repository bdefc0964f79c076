/*
 * Plugs a raster driver for the printers into PAPPL and turns print jobs into the printer's
 * command stream. driver_callback registers the callbacks. PAPPL, or pdf_filter for PDF documents,
 * then calls start_job, start_page, write_line for each raster line, end_page and end_job in that
 * order, all sharing one job_data attached to the PAPPL job. The job records go out with the first
 * page. Each page's F record waits until the next page or the end of the job shows whether it was
 * the last. Documents already in the printer's format are copied to the device unchanged by
 * print_raw.
 */
#include "driver.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "stream/job_stream.h"

// Passed to posix_spawnp, so Ghostscript inherits this process's environment.
extern char** environ;

namespace tessaband::app {

namespace {

// Pairs a PWG size name with the printer's name. One table both lists the supported media and maps
// a job's size in media_name_for_pwg.
struct media_entry {
  const char* pwg;
  const char* name;  // the printer's media name
};
// Every media size of the printers, under its PWG name.
constexpr media_entry media_table[] = {
    {"iso_a4_210x297mm", "A4"},
    {"na_letter_8.5x11in", "Letter"},
    {"na_legal_8.5x14in", "Legal"},
    {"na_executive_7.25x10.5in", "Executive"},
    {"iso_a3_297x420mm", "A3"},
    {"iso_a5_148x210mm", "A5"},
    {"iso_a6_105x148mm", "A6"},
    {"jis_b4_257x364mm", "B4"},
    {"jis_b5_182x257mm", "B5"},
    {"jis_b6_128x182mm", "B6"},
    {"iso_b5_176x250mm", "ISOB5"},
    {"na_ledger_11x17in", "Tabloid"},
    {"na_invoice_5.5x8.5in", "Statement"},
    {"om_folio_210x330mm", "Folio"},
    {"na_foolscap_8.5x13in", "OficioII"},
    {"na_oficio_8.5x13.4in", "OficioMX"},
    {"prc_16k_146x215mm", "P16K"},
    {"na_monarch_3.875x7.5in", "EnvMonarch"},
    {"na_number-9_3.875x8.875in", "Env9"},
    {"na_number-10_4.125x9.5in", "Env10"},
    {"iso_dl_110x220mm", "EnvDL"},
    {"iso_c4_229x324mm", "EnvC4"},
    {"iso_c5_162x229mm", "EnvC5"},
    {"na_personal_3.625x6.5in", "EnvPersonal"},
};

// Media sources in the order of the printer's media positions.
constexpr const char* sources[] = {"auto", "tray-1", "tray-2", "tray-3", "manual"};
// Media types in the order of the printer's media type codes.
constexpr const char* types[] = {"stationery",   "stationery-heavyweight", "stationery-lightweight", "transparency",
                                 "envelope",     "labels",                 "stationery-recycled"};

// Index of value in list. A null or unlisted value falls back to 0, which is "auto" for sources
// and "stationery" for types.
template <size_t N>
int index_of(const char* const (&list)[N], const char* value) {
  for (size_t i = 0; i < N; ++i) {
    if (value != nullptr && std::strcmp(list[i], value) == 0) return static_cast<int>(i);
  }
  return 0;
}

// A printer setting: the job's attribute, else the printer's default (set
// in the web interface or with the xxx-default attributes).
std::string vendor_option(pappl_job_t* job, const pappl_pr_options_t* options, const char* name) {
  // The job's own vendor option wins. Otherwise "<name>-default" is looked up in the driver
  // attributes, and failing that the result is an empty string.
  if (const char* v = cupsGetOption(name, options->num_vendor, options->vendor)) return v;
  const std::string default_name = std::string(name) + "-default";
  ipp_t* attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
  std::string value;
  if (ipp_attribute_t* a = ippFindAttribute(attrs, default_name.c_str(), IPP_TAG_ZERO)) {
    char buffer[256];
    // ippAttributeString renders any value type as text, truncated to the buffer, so integer
    // defaults come back as decimal strings.
    ippAttributeString(a, buffer, sizeof buffer);
    value = buffer;
  }
  ippDelete(attrs);
  return value;
}

int vendor_integer(pappl_job_t* job, const pappl_pr_options_t* options, const char* name) {
  // An empty or non-numeric setting gives 0, the neutral value of both ranges.
  return static_cast<int>(std::strtol(vendor_option(job, options, name).c_str(), nullptr, 10));
}

bool vendor_on(pappl_job_t* job, const pappl_pr_options_t* options, const char* name) {
  // Only the exact keyword "on" enables a setting; a missing setting reads as off.
  return vendor_option(job, options, name) == "on";
}

// Bytes to the printer through PAPPL's device (file, socket, USB).
bool write_to_device(void* device, const uint8_t* data, size_t n) {
  // A short write counts as a failure.
  return papplDeviceWrite(static_cast<pappl_device_t*>(device), data, n) == static_cast<ssize_t>(n);
}

// One job's state, kept with the PAPPL job.
struct job_data {
  // out is declared before stream, so it is built first and stream can take it.
  explicit job_data(pappl_device_t* device) : out(write_to_device, device), stream(out) {}
  stream_writer out;
  job_stream stream;
  std::string user, title;
  // Set at the first page, so a job that never starts a page sends no records at all.
  bool started = false;
  bool page_open = false;  // a page waits for its F record
};

job_data* data_of(pappl_job_t* job) { return static_cast<job_data*>(papplJobGetData(job)); }

bool start_job(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  // The job_data stays attached to the PAPPL job until end_job detaches and deletes it.
  auto* d = new job_data(device);
  // Null names become empty strings, so the c_str() pointers handed to job_record_fields always
  // point at text.
  d->user = papplJobGetUsername(job) ? papplJobGetUsername(job) : "";
  d->title = papplJobGetName(job) ? papplJobGetName(job) : "";
  papplJobSetData(job, d);
  return true;
}

// The F record is written when it is known whether another page follows:
// at the next page's start (flag 0) or at the end of the job (flag 1), as
// the filter does with its look-ahead.
void close_open_page(job_data* d, uint32_t last_page) {
  if (!d->page_open) return;
  d->stream.end_page(last_page);
  d->page_open = false;
}

bool start_page(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
  job_data* d = data_of(job);
  if (d == nullptr) return false;
  // A page follows, so any earlier page ends with last-page flag 0.
  close_open_page(d, 0);
  const cups_page_header2_t& h = options->header;
  // The job records are written once, at the first page, because they need that page's raster
  // header for the resolution.
  if (!d->started) {
    job_record_fields fields;
    fields.user = d->user.c_str();
    fields.title = d->title.c_str();
    // Zero or negative copies become 1.
    fields.copies = options->copies > 0 ? options->copies : 1;
    fields.collate = 1;
    fields.media_position = static_cast<uint32_t>(index_of(sources, options->media.source));
    // Long edge maps to 1, short edge to 2, and one-sided to 0.
    fields.duplex_mode = options->sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE    ? 1
                         : options->sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE ? 2
                                                                               : 0;
    fields.feeding = vendor_on(job, options, "tessaband-feeding") ? 1 : 0;
    fields.engine_speed = vendor_on(job, options, "tessaband-engine-speed") ? 1 : 0;
    // The resolution of the raster the printer receives.
    fields.resolution = h.HWResolution[0] == 300 ? 300 : 600;
    // Brightness as the printer's settings take it: positive is lighter.
    const tone_settings tone{vendor_integer(job, options, "tessaband-contrast"),
                             -vendor_integer(job, options, "tessaband-brightness")};
    // The current time is passed for the J record's date field.
    d->stream.start_job(fields, tone, std::time(nullptr));
    d->started = true;
  }
  page_request request;
  request.width = h.cupsWidth;
  request.height = h.cupsHeight;
  request.bytes_per_line = h.cupsBytesPerLine;
  request.media_type = static_cast<uint32_t>(index_of(types, options->media.type));
  request.page_size[0] = h.PageSize[0];
  request.page_size[1] = h.PageSize[1];
  request.orientation = options->orientation_requested;
  request.media_name = media_name_for_pwg(options->media.size_name);
  // Accepted raster: 8 bits and one byte per pixel, width from 1 to max_page_width, height from 1
  // to INT32_MAX. The job records are already out by this point, so a refused first page still
  // leaves started set for end_job.
  if (h.cupsBitsPerPixel != 8 || h.cupsBytesPerLine != h.cupsWidth || h.cupsWidth == 0 ||
      h.cupsWidth > max_page_width || h.cupsHeight == 0 || h.cupsHeight > INT32_MAX) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unsupported raster page %u: %ux%u, %u bits per pixel.", page,
                h.cupsWidth, h.cupsHeight, h.cupsBitsPerPixel);
    return false;
  }
  if (!d->stream.start_page(request, false)) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not enough memory for page %u.", page);
    return false;
  }
  // Set only after a successful start, so close_open_page never ends a page that was never begun.
  d->page_open = true;
  return true;
}

bool write_line(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned, const unsigned char* line) {
  job_data* d = data_of(job);
  if (d == nullptr || !d->page_open) return false;
  // Lines beyond the page's line count are dropped. Returning true keeps the raster being read to
  // its end.
  if (d->stream.lines_taken() >= d->stream.page().page_lines) return true;
  d->stream.write_line(line, options->header.cupsBytesPerLine);
  // Device errors stay recorded in out and are checked after every line.
  return !d->out.failed();
}

bool end_page(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  job_data* d = data_of(job);
  // Writes nothing, because the F record waits for close_open_page; it only reports whether
  // writing has failed.
  return d != nullptr && !d->out.failed();
}

bool end_job(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  job_data* d = data_of(job);
  if (d == nullptr) return false;
  bool ok = true;
  if (d->started) {
    // The last page gets flag 1 before the document and job end records.
    close_open_page(d, 1);
    d->stream.end_document();
    d->stream.end_job();
    ok = !d->out.failed();
  }
  // Reached for jobs with no pages too, so their data is still freed.
  papplDeviceFlush(device);
  // Detached before deletion, so later callbacks find null and fail instead of touching freed
  // data.
  papplJobSetData(job, nullptr);
  delete d;
  return ok;
}

// Documents already in the printer's language go through unchanged.
bool print_raw(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  // Copies the document file to the device in 64 KiB chunks, stopping at the first failed write.
  const int fd = open(papplJobGetFilename(job), O_RDONLY);
  if (fd < 0) return false;
  uint8_t buffer[65536];
  ssize_t n;
  bool ok = true;
  while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) ok = write_to_device(device, buffer, static_cast<size_t>(n));
  close(fd);
  return ok;
}

bool status(pappl_printer_t*) { return true; }

}  // namespace

const char* media_name_for_pwg(const char* pwg_name) {
  if (pwg_name == nullptr) return nullptr;
  for (const media_entry& m : media_table) {
    if (std::strcmp(m.pwg, pwg_name) == 0) return m.name;
  }
  return nullptr;
}

bool driver_callback(pappl_system_t*, const char* name, const char*, const char*, pappl_pr_driver_data_t* data,
                     ipp_t** attrs, void*) {
  // Returning false for other names leaves those drivers unhandled here.
  if (std::strcmp(name, driver_name) != 0) return false;
  data->printfile_cb = print_raw;
  data->rstartjob_cb = start_job;
  data->rstartpage_cb = start_page;
  data->rwriteline_cb = write_line;
  data->rendpage_cb = end_page;
  data->rendjob_cb = end_job;
  data->status_cb = status;
  data->format = "application/vnd.tessaband";
  std::strncpy(data->make_and_model, make_and_model, sizeof data->make_and_model - 1);
  data->ppm = 20;
  data->kind = PAPPL_KIND_DOCUMENT;
  data->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  // Forces 8-bit black raster, the only form start_page accepts.
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_8;
  data->duplex = PAPPL_DUPLEX_NORMAL;
  data->sides_supported = static_cast<pappl_sides_t>(PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE |
                                                     PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  // Two resolutions; start_page and pdf_filter treat anything other than 300 as 600.
  data->num_resolution = 2;
  data->x_resolution[0] = data->y_resolution[0] = 300;
  data->x_resolution[1] = data->y_resolution[1] = 600;
  data->x_default = data->y_default = 600;
  // The raster covers the whole sheet.
  data->borderless = true;
  data->left_right = 0;
  data->bottom_top = 0;
  data->num_media = static_cast<int>(std::size(media_table));
  for (int i = 0; i < data->num_media; ++i) data->media[i] = media_table[i].pwg;
  data->num_source = static_cast<int>(std::size(sources));
  for (int i = 0; i < data->num_source; ++i) {
    data->source[i] = sources[i];
    // Every source reports A4 stationery loaded. PWG sizes are in hundredths of a millimetre, so
    // 21000 is 210 mm.
    pappl_media_col_t& ready = data->media_ready[i];
    std::memset(&ready, 0, sizeof ready);
    std::strncpy(ready.size_name, "iso_a4_210x297mm", sizeof ready.size_name - 1);
    ready.size_width = 21000;
    ready.size_length = 29700;
    std::strncpy(ready.source, sources[i], sizeof ready.source - 1);
    std::strncpy(ready.type, "stationery", sizeof ready.type - 1);
  }
  // The default media is the first source's, "auto".
  data->media_default = data->media_ready[0];
  data->num_type = static_cast<int>(std::size(types));
  for (int i = 0; i < data->num_type; ++i) data->type[i] = types[i];
  data->orient_default = IPP_ORIENT_NONE;
  data->quality_default = IPP_QUALITY_NORMAL;

  // The printer's own settings, as vendor attributes with their supported
  // and default values.
  data->num_vendor = 4;
  // These names are what vendor_option looks up, both directly and with "-default" appended.
  data->vendor[0] = "tessaband-brightness";
  data->vendor[1] = "tessaband-contrast";
  data->vendor[2] = "tessaband-feeding";
  data->vendor[3] = "tessaband-engine-speed";
  *attrs = ippNew();
  // Brightness and contrast range from -100 to 100; start_page negates brightness before use.
  ippAddRange(*attrs, IPP_TAG_PRINTER, "tessaband-brightness-supported", -100, 100);
  ippAddInteger(*attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "tessaband-brightness-default", 0);
  ippAddRange(*attrs, IPP_TAG_PRINTER, "tessaband-contrast-supported", -100, 100);
  ippAddInteger(*attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "tessaband-contrast-default", 0);
  static const char* const on_off[] = {"off", "on"};
  ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "tessaband-feeding-supported", 2, nullptr, on_off);
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "tessaband-feeding-default", nullptr, "off");
  ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "tessaband-engine-speed-supported", 2, nullptr, on_off);
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "tessaband-engine-speed-default", nullptr, "off");
  return true;
}

namespace {

// Ends the raster stream at the close of its block in pdf_filter, ahead of close(out[0]).
struct raster_reader {
  cups_raster_t* raster = nullptr;
  ~raster_reader() {
    if (raster) cupsRasterClose(raster);
  }
};

// Frees the print options on every return from pdf_filter.
struct options_holder {
  pappl_pr_options_t* options;
  ~options_holder() { papplJobDeletePrintOptions(options); }
};

}  // namespace

bool pdf_filter(pappl_job_t* job, pappl_device_t* device, void*) {
  options_holder opts{papplJobCreatePrintOptions(job, 0, false)};
  pappl_pr_options_t* options = opts.options;
  if (options == nullptr) return false;
  // Ghostscript renders the PDF, page for page, into 8-bit black CUPS raster
  // of the job's media and resolution. Its arguments are a vector: no shell.
  const int dpi = options->printer_resolution[0] == 300 ? 300 : 600;
  // Hundredths of a millimetre to points, rounded: A4's 21000 gives 595.3, so 595.
  const double width_pt = options->media.size_width * 72.0 / 2540.0;
  const double length_pt = options->media.size_length * 72.0 / 2540.0;
  std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
                                   "-sDEVICE=cups", "-dcupsColorSpace=3", "-dcupsBitsPerColor=8",
                                   "-dcupsColorOrder=0", "-r" + std::to_string(dpi),
                                   "-dDEVICEWIDTHPOINTS=" + std::to_string(static_cast<int>(width_pt + 0.5)),
                                   "-dDEVICEHEIGHTPOINTS=" + std::to_string(static_cast<int>(length_pt + 0.5)),
                                   "-dFIXEDMEDIA", "-dPDFFitPage", "-sstdout=%stderr", "-sOutputFile=%stdout",
                                   "-f", papplJobGetFilename(job)};
  std::vector<char*> argv;
  // The argv pointers point into args, which outlives the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end, the read end is closed and stdin reads
  // /dev/null. Ghostscript's own messages go to stderr through -sstdout=%stderr, so only raster
  // enters the pipe.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so reading sees end of file once Ghostscript exits.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to start Ghostscript: %s", std::strerror(rc));
    return false;
  }
  // pdf_filter calls the same callbacks itself, in the order PAPPL's raster path uses.
  bool ok = start_job(job, options, device);
  {
    raster_reader reader{cupsRasterOpen(out[0], CUPS_RASTER_READ)};
    unsigned page = 0;
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    // The loop ends at the end of the raster, on cancellation, or when a callback fails.
    while (ok && !papplJobIsCanceled(job) && cupsRasterReadHeader2(reader.raster, &header)) {
      ++page;
      options->header = header;
      ok = start_page(job, options, device, page);
      line.assign(header.cupsBytesPerLine, 0);
      for (unsigned y = 0; ok && y < header.cupsHeight; ++y) {
        // A short read ends the page early; the remaining lines are not written.
        if (cupsRasterReadPixels(reader.raster, line.data(), header.cupsBytesPerLine) == 0) break;
        ok = write_line(job, options, device, y, line.data());
      }
      ok = ok && end_page(job, options, device, page);
      papplJobSetImpressionsCompleted(job, 1);
    }
  }
  // The read end is closed before waitpid, so a Ghostscript still writing gets a broken pipe
  // instead of blocking on a full pipe.
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // end_job runs even after a failure, so the stream is closed and job_data freed.
  ok = end_job(job, options, device) && ok;
  // A nonzero or abnormal Ghostscript exit fails the job even when every page was sent.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript failed on the document.");
    ok = false;
  }
  return ok;
}

}  // namespace tessaband::app
