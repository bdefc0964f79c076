// The printer family as a PAPPL driver: capabilities, the mapping of IPP job
// settings to the printer's job and page settings, and raster callbacks
// over the same job stream as the CUPS filter.
#pragma once

#include <pappl/pappl.h>

namespace tessaband::app {

inline constexpr const char* driver_name = "tessaband_mono";
inline constexpr const char* make_and_model = "Tessaband Mono Laser";
inline constexpr const char* device_id = "MFG:Tessaband;MDL:Mono Laser;CMD:HXNV;";

bool driver_callback(pappl_system_t* system, const char* driver_name, const char* device_uri,
                     const char* device_id, pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);

// PDF documents: rendered by Ghostscript into 8-bit black raster and fed to
// the raster callbacks.
bool pdf_filter(pappl_job_t* job, pappl_device_t* device, void* context);

// The printer's media name for a PWG media size name, or nullptr.
const char* media_name_for_pwg(const char* pwg_name);

}  // namespace tessaband::app
