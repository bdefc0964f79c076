// tessaband-printer-app: the printer family as driverless IPP Everywhere
// printers, on PAPPL. The usual Printer Application command line:
//
//   tessaband-printer-app server -o server-port=8000 -o listen-hostname=localhost
//   tessaband-printer-app add -d tessaband_mono -v socket://printer.example PRINTER
//   tessaband-printer-app submit -d PRINTER file.pdf
//   tessaband-printer-app status | devices | drivers | printers | jobs | shutdown
#include <pappl/pappl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "driver.h"

namespace {

bool save_state(pappl_system_t* system, void* path) {
  return papplSystemSaveState(system, static_cast<std::string*>(path)->c_str());
}

pappl_pr_driver_t drivers[] = {
    {tessaband::app::driver_name, tessaband::app::make_and_model, tessaband::app::device_id, nullptr},
};

// A connected printer that identifies itself as one of the family gets the
// driver.
const char* autoadd(const char*, const char*, const char* device_id, void*) {
  if (device_id == nullptr) return nullptr;
  int num = 0;
  cups_option_t* values = nullptr;
  num = papplDeviceParseID(device_id, &values);
  const char* mfg = cupsGetOption("MFG", num, values);
  if (mfg == nullptr) mfg = cupsGetOption("MANUFACTURER", num, values);
  const char* result = mfg != nullptr && strcasecmp(mfg, "Tessaband") == 0 ? tessaband::app::driver_name : nullptr;
  cupsFreeOptions(num, values);
  return result;
}

// The system, from the usual server options: server-port, listen-hostname,
// server-hostname, spool-directory, log-file, log-level, server-options
// (no-tls, no-web-interface, ...), admin-group, auth-service.
pappl_system_t* make_system(int num_options, cups_option_t* options, void*) {
  auto get = [&](const char* name) { return cupsGetOption(name, num_options, options); };
  pappl_soptions_t soptions = static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE);
  if (const char* v = get("server-options")) {
    std::string all = std::string(",") + v + ",";
    if (all.find(",no-tls,") != std::string::npos) soptions = static_cast<pappl_soptions_t>(soptions | PAPPL_SOPTIONS_NO_TLS);
    if (all.find(",no-web-interface,") != std::string::npos) {
      soptions = static_cast<pappl_soptions_t>(soptions & ~PAPPL_SOPTIONS_WEB_INTERFACE);
    }
    if (all.find(",web-security,") != std::string::npos) {
      soptions = static_cast<pappl_soptions_t>(soptions | PAPPL_SOPTIONS_WEB_SECURITY);
    }
    if (all.find(",raw-socket,") != std::string::npos) soptions = static_cast<pappl_soptions_t>(soptions | PAPPL_SOPTIONS_RAW_SOCKET);
  }
  pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;
  if (const char* v = get("log-level")) {
    const std::string l = v;
    level = l == "debug" ? PAPPL_LOGLEVEL_DEBUG : l == "info" ? PAPPL_LOGLEVEL_INFO : l == "error" ? PAPPL_LOGLEVEL_ERROR
                                                                                                  : PAPPL_LOGLEVEL_WARN;
  }
  int port = 0;
  if (const char* v = get("server-port")) port = static_cast<int>(std::strtol(v, nullptr, 10));
  std::string spool;
  if (const char* v = get("spool-directory")) {
    spool = v;
  } else {
    const char* home = getenv("HOME");
    spool = std::string(home ? home : papplGetTempDir()) + "/.config/tessaband-printer-app.d";
    mkdir((std::string(home ? home : papplGetTempDir()) + "/.config").c_str(), 0700);
  }
  mkdir(spool.c_str(), 0700);
  pappl_system_t* system = papplSystemCreate(soptions, "tessaband-printer-app", port, "_print,_universal",
                                             spool.c_str(), get("log-file"), level, get("auth-service"), false);
  if (system == nullptr) return nullptr;
  if (const char* v = get("admin-group")) papplSystemSetAdminGroup(system, v);
  if (const char* v = get("server-hostname")) papplSystemSetHostName(system, v);
  papplSystemAddListeners(system, get("listen-hostname"));
  papplSystemSetFooterHTML(system, "tessaband Printer Application");
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", tessaband::app::pdf_filter, nullptr);
  // Names of the printer's own settings in the web interface.
  papplSystemAddStringsData(system, "/en.strings", "en",
                            "\"tessaband-brightness\" = \"Brightness\";\n"
                            "\"tessaband-contrast\" = \"Contrast\";\n"
                            "\"tessaband-feeding\" = \"Feeding\";\n"
                            "\"tessaband-engine-speed\" = \"Engine Speed\";\n");
  // Keep printers and their defaults across restarts.
  static std::string state;
  state = spool + "/state";
  papplSystemLoadState(system, state.c_str());
  papplSystemSetSaveCallback(system, save_state, &state);
  return system;
}

}  // namespace

int main(int argc, char* argv[]) {
  return papplMainloop(argc, argv, "0.1.0", "tessaband Printer Application", 1, drivers, autoadd,
                       tessaband::app::driver_callback, nullptr, nullptr, make_system, nullptr, nullptr);
}
